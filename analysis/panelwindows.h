#pragma once
// The windows of a layer panel that the main window opens and updates for the panels (through the
// panels' host): the histogram window of a layer, and the display values that follow the panel.
#include <QPoint>
#include <optional>

class QWidget;
class TIzmerPanel;
class TPatientPanels;
class TfmHistogram;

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
