#pragma once
// TPatientPanels: the one set of open layer panels of the main window, the current panel, the open
// histogram and heterogeneity-map windows, the patients of the patients base and the print order.
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <QPoint>

#include "measurement/bandlist.h"
#include "measurement/izmerdata.h"
#include "measurement/layerrender.h"
#include "measurement/patientslist.h"

class TIzmerPanel;

// Posted to the main window by a panel's close button; the panel's address travels with it and the
// panel is closed once the button's handler has returned.
constexpr QEvent::Type WM_PANELS_COMMAND = QEvent::Type(QEvent::User + 103);

class TPanelsCommandEvent : public QEvent {
public:
    explicit TPanelsCommandEvent(void *panel) : QEvent(WM_PANELS_COMMAND), Panel(panel) {}
    void *const Panel;
};

class TfmIN;
class QMenu;

// Which program's panels the set holds, chosen when the set is made. The capture station's panel shows
// only its caption line, the layers and a close button that deletes the measurement's files; a new
// measurement opens as exactly one panel; every rendering is reported to the host (its result file).
enum class TPanelVariant { Workstation, Capture };

// What the set of panels needs of the main window. The main window implements it; without one
// (tests, tools) the panels use their own defaults. The histogram, 3D and norm windows belong to the
// analysis windows: the panels reach them only through these hooks, never by their types.
class TPanelsHost {
public:
    virtual ~TPanelsHost() = default;
    // The main window's column captions lLayer1 .. lLayer7 (layer 0..6) and lIntegral; may be null.
    virtual QLabel *ColumnCaption(int layer) { return nullptr; }
    virtual QLabel *IntegralCaption() { return nullptr; }
    // The compound-histogram button albnHistogrStat is down; puts it down or up (the state alone).
    virtual bool HistogrStatDown() const { return false; }
    virtual void SetHistogrStatDown(bool down) {}
    // A select-measurement prompt is up.
    virtual bool SelectingMeasurement() const { return false; }
    // The help-pointer button algrbnWhatThis is down.
    virtual bool WhatThisDown() const { return false; }
    // Re-applies the main window's mode to its commands and the panels' controls.
    virtual void ApplyMode() {}
    // Asks for the patient of a new measurement; on cancel closes the unconfirmed panels.
    virtual void ConfirmNewMeasurementPatient() {}
    // The label lSelectedPaientCode: shown with the code, or hidden.
    virtual void ShowSelectedPatientCode(const QString &code, bool visible) {}
    // Hides the measurement information window when it exists.
    virtual void HideMeasurementInfo() {}
    // The window the 3D view is centred on; may be null.
    virtual QWidget *MainWindow() { return nullptr; }
    // Refreshes the conductivity-scale window from a panel's display values (null: from the settings).
    virtual void UpdateScaleInfo(TIzmerPanel *current) {}
    // A capture panel has drawn its layers anew (a rendering neither skipped nor failed). Throws EOSError
    // when what the host writes of it cannot be written; the panel then shows text 2636.
    virtual void LayersRendered(TIzmerPanel *panel) {}
    // Refills a visible measurement information window with the panel that became the current one.
    virtual void ShowMeasurementInfo(TIzmerPanel *panel) {}

    // Histogram windows (kept in TPatientPanels::HistogramWindows): the window takes the common display
    // values again and redraws; recomputes its statistics (force: even with an unchanged selection);
    // renews its description; the panel it shows (null: none or unknown).
    virtual void HistogramFollowCommonSettings(QWidget *window) {}
    virtual void HistogramComputeStatistics(QWidget *window, bool force) {}
    virtual void HistogramUpdateDescription(QWidget *window) {}
    virtual TIzmerPanel *HistogramPanel(QWidget *window) { return nullptr; }
    // Creates and shows the 3D view of a panel with the panel's display values; returns it (null: none).
    virtual QWidget *OpenView3D(TIzmerPanel *panel) { return nullptr; }
    // The panel is going: its 3D view no longer tells it anything and closes.
    virtual void ReleaseView3D(QWidget *view) {}
    // The 3D view is still opening (its first picture not drawn yet): the band's 3D command leaves it open.
    virtual bool View3DOpening(QWidget *view) { return false; }
    // The histogram window of a panel's layer: an open one is brought to the front; otherwise a new one
    // is opened with its top-left corner at the screen point topLeft (centred on the main window when
    // empty) and moved 20 pixels right and down while another histogram window has the same place.
    virtual void ShowLayerHistogram(TIzmerPanel *panel, int layer, std::optional<QPoint> topLeft) {}
    // The panel's display values named by `fields` (PanelDisplayField bits) changed: its histogram windows
    // and its 3D window take them and draw again.
    virtual void PanelDisplayChanged(TIzmerPanel *panel, unsigned fields) {}
    // The panel's norm comparison changed: its histogram windows recompute their statistics.
    virtual void RecomputeLayerHistograms(TIzmerPanel *panel) {}
    // The norm selection form bound to the panel (which fills the panel's NormList when it has none);
    // true when it was closed with OK and the panel's NormList holds files.
    virtual bool SelectNormFilters(TIzmerPanel *panel) { return false; }
    // Compares the cells (display rows and columns, both ends included, disc cells only) with the panel's
    // NormList: the norm's statistics, curves and distributions discrepancy in the panel's labels.
    virtual void CompareWithNorma(TIzmerPanel *panel, int firstColumn, int lastRow, int lastColumn, int firstRow) {}

    // The main window's one popup menu of the attachment and 3D-view buttons; may be null.
    virtual QMenu *AttachmentMenu() { return nullptr; }
};

class TPatientPanels {
public:
    explicit TPatientPanels(TBandList *bandList, TPanelsHost *host = nullptr,
                            TPanelVariant variant = TPanelVariant::Workstation);
    virtual ~TPatientPanels();
    TPatientPanels(const TPatientPanels &) = delete;
    TPatientPanels &operator=(const TPatientPanels &) = delete;

    void ApplyDisplaySettings();
    void AddNewMeasurement(const IZMER_DATA &record);
    void OpenPatient(const TPatientsList &list, int index);
    // Opens the patients at these indexes of the list, in this order, with the bands, order, groups and
    // captions that OpenPatient gives patient after patient. What each new band would change for the bands
    // open before it (patient groups and colours, captions, info texts, the band list's layout, the main
    // window's mode) is done once, after the last band. Work of more than about a second shows its
    // progress over the band list.
    void OpenPatients(const TPatientsList &list, const QList<int> &indexes);
    // The main window's mode is applied again (TPanelsHost::ApplyMode); while bands are being opened,
    // once after the last one.
    void ApplyHostMode();
    // Opens the patient of PatientsList with this code alone and selects it there: the open panels close
    // first unless the window shows that patient already (shownCode). A code the list lacks does nothing.
    void OpenChosenPatient(const QString &code, const QString &shownCode);
    void CloseAll();
    void ClosePanel(TIzmerPanel *panel);
    // The panels ClosePanel(panel) closes: the panel and, unless it is a derived view, every other panel of
    // its file (its derived views among them).
    QList<TIzmerPanel *> PanelsClosedWith(TIzmerPanel *panel) const;
    // The close button's way in: posts WM_PANELS_COMMAND to the main window, which closes the panel once
    // the click has returned (without a main window the set closes it from the event queue itself).
    void PostClosePanel(TIzmerPanel *panel);
    void UpdatePatientGroups();
    // UpdatePatientGroups with the current panel staying the current one.
    void Regroup();
    // Every panel whose file another program changed since the panel read it reads its header again
    // (TIzmerPanel::RefreshFromFile); a changed patient code (or regroup) regroups the panels.
    void RefreshFromFiles(bool regroup = false);
    void RecomputeAll();
    void UpdateAllInfoTexts();
    void NumberForReport();
    // A derived view of `source`: a new panel without a path that shares its record and resampled layers
    // (nothing is resampled again) and takes `state` for its display; not yet rendered.
    TIzmerPanel *NewDerivedView(const TIzmerPanel &source, const LayerDisplayState &state);

    int IndexOf(const TIzmerPanel *panel) const { return PanelList.indexOf(const_cast<TIzmerPanel *>(panel)); }
    TIzmerPanel *Current() const;
    TPanelsHost *Host() const { return HostWindow; }
    // The first heterogeneity-map window of a panel, or null.
    TfmIN *IndexMapWindowOf(const TIzmerPanel *panel) const;

    TBandList *ScrollBox;
    const TPanelVariant Variant;
    std::array<bool, 4> ExtraViewOptions{}; // 64 gradations, contrast, inversion, colour scale
    QImage HistogramPlaceholder;            // 288 x 120
    QImage HistogramPlaceholderSmall;       // 144 x 60
    QPointer<TIzmerPanel> FirstComparedPanel;
    QPointer<TIzmerPanel> SecondComparedPanel;
    QList<int> ReportOrder;
    bool MultiWindowMode = false;
    TPatientsList PatientsList;
    QList<TIzmerPanel *> PanelList;
    // The open histogram windows (each adds and removes itself); reached through the host's hooks.
    QList<QWidget *> HistogramWindows;
    QList<TfmIN *> IndexMapWindows; // each window adds and removes itself
    int CurrentIndex = -1;
    int PatientCount = 0;
    int PickedCount = 0;
    // Enables the print prompt's OK button; when empty, the select prompt's own OK button is enabled.
    std::function<void(bool)> EnablePromptOk;

private:
    void RemoveAndDestroy(TIzmerPanel *panel);
    TIzmerPanel *NewPanel(const QString &path, uint8_t derived, bool keepLargePictures = true);
    void FinishNewPanel(TIzmerPanel *panel, uint32_t stamp);

    TPanelsHost *HostWindow;
    std::unique_ptr<TPanelsHost> OwnHost;
    int Opening = 0; // OpenPatients is running: the mode waits for its end
    QList<TIzmerPanel *> Closing; // panels whose ClosePanel is running
    bool Refreshing = false;      // RefreshFromFiles is running (regrouping clicks the panels again)
};

// The set of panels of the main window (null while there is none).
extern TPatientPanels *PatientPanels;

// Fills a histogram background: grey 0xA0A0A0 with a white 10 x 10 grid.
QImage MakeHistogramPlaceholder(int width, int height);
