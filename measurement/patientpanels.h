#pragma once
// TPatientPanels: the one set of open layer panels of the main window, the current panel, the open
// histogram and heterogeneity-map windows, the patients of the patients base and the print order.
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>

#include "measurement/bandlist.h"
#include "measurement/izmerdata.h"
#include "measurement/patientslist.h"

class TIzmerPanel;
class TfmHistogram;
class TfmIN;
class QMenu;

// Which program's panels the set holds, chosen when the set is made. The capture station's panel shows
// only its caption line, the layers and a close button that deletes the measurement's files; a new
// measurement opens as exactly one panel; every rendering is reported to the host (its result file).
enum class TPanelVariant { Workstation, Capture };

// What the set of panels needs of the main window. The main window implements it; without one
// (tests, tools) the panels use their own defaults.
class TPanelsHost {
public:
    virtual ~TPanelsHost() = default;
    // The main window's column captions lLayer1 .. lLayer7 (layer 0..6) and lIntegral; may be null.
    virtual QLabel *ColumnCaption(int layer) { return nullptr; }
    virtual QLabel *IntegralCaption() { return nullptr; }
    // The compound-histogram button albnHistogrStat is down.
    virtual bool HistogrStatDown() const { return false; }
    // A select-measurement prompt is up.
    virtual bool SelectingMeasurement() const { return false; }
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
    void CloseAll();
    void ClosePanel(TIzmerPanel *panel);
    // The close button's way in: closes the panel from the event queue, after the click has returned.
    void PostClosePanel(TIzmerPanel *panel);
    void UpdatePatientGroups();
    void RecomputeAll();
    void UpdateAllInfoTexts();
    void NumberForReport();

    // Lets the event queue run once from inside a loop over the panels: a panel closed meanwhile
    // (its close button) is closed from the queue again once the outermost loop has finished.
    void LetQueueRun();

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
    QList<TfmHistogram *> HistogramWindows;
    QList<TfmIN *> IndexMapWindows; // each window adds and removes itself
    int CurrentIndex = -1;
    int PatientCount = 0;
    int PickedCount = 0;
    // Enables the print prompt's OK button (the prompt installs it while it is up).
    std::function<void(bool)> EnablePromptOk;

private:
    friend class TPanelsLoop;
    void RemoveAndDestroy(TIzmerPanel *panel);
    void RunPendingCloses();
    TIzmerPanel *NewPanel(const QString &path, uint8_t derived);
    void FinishNewPanel(TIzmerPanel *panel, uint32_t stamp);

    TPanelsHost *HostWindow;
    std::unique_ptr<TPanelsHost> OwnHost;
    // While a loop over the panels runs (and lets the event queue run), closing is deferred until it ends.
    int LoopDepth = 0;
    QList<QPointer<TIzmerPanel>> PendingClose;
    QList<TIzmerPanel *> Closing; // panels whose ClosePanel is running
};

// The set of panels of the main window (null while there is none).
extern TPatientPanels *PatientPanels;

// Fills a histogram background: grey 0xA0A0A0 with a white 10 x 10 grid.
QImage MakeHistogramPlaceholder(int width, int height);
