#pragma once
// The analysis windows as the set of panels reaches them: the histogram windows, the 3D view and the
// norm selection. The main window's host of the set of panels derives from TAnalysisPanelsHost and opens
// and updates a panel's windows with the functions below.
#include <QPoint>
#include <optional>

#include "measurement/patientpanels.h"

class QWidget;
class TIzmerPanel;
class TfmHistogram;

class TAnalysisPanelsHost : public TPanelsHost {
public:
    void HistogramFollowCommonSettings(QWidget *window) override;
    void HistogramComputeStatistics(QWidget *window, bool force) override;
    void HistogramUpdateDescription(QWidget *window) override;
    TIzmerPanel *HistogramPanel(QWidget *window) override;
    QWidget *OpenView3D(TIzmerPanel *panel) override;
    void ReleaseView3D(QWidget *view) override;
    bool View3DOpening(QWidget *view) override;
    bool SelectNormFilters(TIzmerPanel *panel) override;
};

// The histogram window of a panel's layer: an open one is brought to the front; otherwise a new one is
// filled from the panel, rendered, placed with its top-left corner at topLeft (or centred on centreOn, or
// the screen, when empty) and shown, then moved 20 pixels right and down while another histogram window
// has the same place.
TfmHistogram *ShowLayerHistogram(TPatientPanels &set, TIzmerPanel *panel, int layer, std::optional<QPoint> topLeft,
                                 QWidget *centreOn);

// The panel's histogram windows and its 3D window take the display values named by `fields`
// (PanelDisplayField bits) and draw again.
void PushPanelDisplay(TPatientPanels &set, TIzmerPanel *panel, unsigned fields);

// The panel's histogram windows recompute their statistics.
void RecomputePanelHistograms(TPatientPanels &set, TIzmerPanel *panel);

// The host's norm comparison of a panel: its cells (display rows and columns, both ends included) compared
// with the files of its NormList under the settings' curve style, the result shown by the panel. An empty
// list only switches the panel's norm comparison off.
void CompareWithNorma(TIzmerPanel *panel, int firstColumn, int lastRow, int lastColumn, int firstRow);
