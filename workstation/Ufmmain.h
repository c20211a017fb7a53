#pragma once
// The main window: top bar with the layer captions, the command column laid out at run time for the
// working mode, the status lines over a gradient background, the band list of the open panels, and along
// the bottom the simulated-device notice when the program runs with the simulated device.
// A new main window is built for every mode choice of the start window and frees itself on closing.
#include "acquisition/stationframe.h"
#include "acquisition/vexoapi.h"
#include "export/protocolcommand.h"
#include "measurement/izmerdata.h"
#include "measurement/patientpanels.h"
#include "settings/gradientbackground.h"
#include "workstation/mainlogic.h"

#include <QEvent>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class CDeviceLink;
class QLabel;
class QMenu;
class TIzmerPanel;
class TPanelsHost;
class QToolButton;
class TCommandButton;
class QPrinter;
class QTimer;
class THelpViewer;

// The station frame (top bar, captions, notice, status lines, band list) with the workstation's command
// column, its top bar buttons and its commands.
class TfmMain : public TStationWindow {
    Q_OBJECT
public:
    // screenSize: the size the window is built for (the primary screen's work area when empty).
    explicit TfmMain(QSize screenSize = QSize(), QWidget *owner = nullptr);
    ~TfmMain() override;

    // Own fields.
    bool Busy = false;
    QString HelpFile;
    std::int32_t PoorContactCount = 0;
    std::uint8_t StartFlags = 0;
    // The examination under way: record 1 takes the patient of the New command, the conditions dialog
    // fills the headers, the reconstruction the bodies.
    IZMER_DATA Measurements[3];
    bool SelectingMeasurement = false;
    bool ComparingMeasurements = false;
    std::int32_t ReconstructionVariant = 0;
    QString NewArchiveName;

    // Top bar buttons.
    TCommandButton *albnAbout = nullptr;
    QToolButton *algrbnSettings = nullptr;
    QToolButton *algrbnWhatThis = nullptr;
    // Command column, in column order (Command enumeration).
    std::array<TCommandButton *, CommandCount> Commands{};
    TCommandButton *Button(Command c) const { return Commands[int(c)]; }
    // The popup menu of the panels' attachment and 3D-view buttons.
    QMenu *advpopmnuAttachment = nullptr;

    // Enables and shows the commands, captions and panels' tools for the current state.
    void ApplyMode() override;
    // The command column and the top bar's buttons for the window's size.
    void Arrange() override;
    // Rewrites the status lines, the view buttons' hints and captions and the scale window's visibility.
    void UpdateStatus();
    // The state ApplyMode works from.
    ModeState CurrentModeState() const;
    // Closes the panel a WM_PANELS_COMMAND carries.
    void WMPanelsCommand(void *panel);

    // Commands. Those whose work lives elsewhere are hooks here.
    void albnPatientListClick();
    void albnPatientSearchClick();
    void albnPatientNewClick();
    // The patient's medical card, over the highlighted bands of the patient.
    void albnMedCardClick();
    // The archive command; at the first showing it works off StartFlags.
    void albnPatientArchiveClick();
    void albnMeasuringClick();
    void albnMeasuringInformationClick();
    void albnPatientEditClick();
    void albnMultiWindowModeClick();
    void albnSelectRegionClick();
    void albnContrastClick();
    void albnColorScaleClick();
    void albnShowParemetersClick();
    void albnHistogrStatClick();
    void albnHistogrammSettingsClick();
    void albnCompareNormaClick();
    // Pairs two histogram windows, or opens the comparison of two panels, or asks for the second one.
    void albnCompareClick();
    // PROTOCOL: the patient's saved protocol, or a new one from the open measurements (protocolcommands.cpp).
    void albnProtoClick();
    // The protocol command's work area and the records it read of the open panels.
    TProtocolData ProtocolData;
    std::vector<TProtocolSource> ProtocolSources;
    void albnPrintClick();
    // The screening report: the archive form, then the burn of what it staged for the CD.
    void albnOtchetClick();
    void albnCopyClick();
    void albnCopyNormaClick();
    void albnClosePatientsClick();
    void albnExitClick();
    void albnAboutClick();
    void algrbnSettingsClick();
    void algrbnWhatThisClick();
    void lContrastClick();

    // Help (the viewer of the help file, bound by the constructor). A help request of the application:
    // true when answered; from: the control or window help is asked from, whose window help stays over.
    std::unique_ptr<THelpViewer> Help;
    bool ApplicationEvents1Help(int command, int data, QWidget *from = nullptr);
    // The application's message hook: sees every event of the program before its receiver. True: handled
    // (the receiver does not get it). F1 asks for the help of the focused control; the what's-this mode
    // turns clicks into help; the 3D view's keys go to the active 3D window.
    bool ApplicationEvents1Message(QObject *receiver, QEvent *event);
    // The help of the control under a what's-this click at pos of target; false for the what's-this
    // button itself, which then gets the click.
    bool ControlHelpContext(QWidget *target, const QPoint &pos);

    // The archive command's part that the commands of the archive dialog implement; without one the
    // archive dialog asks (PatientArchiveDialog). Tests may replace it.
    std::function<void(std::uint8_t &startFlags)> ArchiveCommand;

    // The measuring command's device and reconstruction library: while MeasuringDevice is empty, the device
    // the program was started with (USB, or the simulated device when asked for); the library's own calls.
    // Tests may replace them.
    std::function<std::shared_ptr<CDeviceLink>()> MeasuringDevice;
    TVexoApi ReconstructionLibrary;

    // The archive dialog in the variant the start-up flags and the archive caption choose.
    void PatientArchiveDialog(std::uint8_t &startFlags);
    // Asks for the patient of the measurement just added; saves it or closes its unconfirmed panels.
    void ConfirmNewMeasurementPatient() override;
    // Output commands (outputcommands.cpp). Copies one panel's measurement with its patient's files into the
    // destination the running copy command was given (nothing outside such a command).
    void CopyMeasurementFiles(int index);
    // Adds one panel's measurement to the norm base as an anonymised copy.
    void AddToNormBase(int index);
    // Prints the comparison page, or the panels of the print order two to a page, on the printer the print
    // dialog set up (printcommands.cpp).
    void PrintMeasurements(QPrinter &printer);
    // The select prompt's blink: every 500 ms while a prompt is up.
    QTimer *tmSelectIzmer = nullptr;
    void tmSelectIzmerTimer();
    // The open two-measurement comparison window as printing reads it; empty until that window exists.
    std::function<class TComparisonPrintSource *()> ComparisonPrintSource;

    // Writes one panel's measurement as a row of the XLS base workbook in the destination folder. The
    // writer is made by the first export and freed on closing.
    void ExportToXlsBase(int index, const QString &destination);
    std::unique_ptr<class CXLSBaseFile> XlsBase;

    // Multi-window mode: draws attention to the current patient's bands (restore false) or restores them.
    void HighlightPatientPanels(bool samePatient, bool restore);

    // The archive button's caption as the Ctrl key is now on the keyboard (NORM while it is down): read when
    // the window is active again and when a modal dialog ends, which took the key's release meanwhile.
    void FollowCtrlKey();

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;

private:
    // A wheel event for any widget of the window moves the band list; true when it was taken.
    std::unique_ptr<TPanelsHost> FPanelsHost;
    // The copier of the copy command that is running (each patient's card is copied once per command).
    std::unique_ptr<class TMeasurementCopier> FCopier;
    void FormShow();
    void FormClose();
    // The select-prompt timer and the prompt's hooks (printcommands.cpp).
    void SetUpOutputCommands();
    // The comparison command's hooks, the comparison window's and its page's printing (comparecommands.cpp).
    void SetUpCompareCommands();
    // Closes and frees the comparison window when it is open.
    void FreeCompareWindow();
    void RunCommand(Command c);
    bool FShown = false;
    bool FClosed = false;
    // Set while the window is being destroyed: ApplyMode then does nothing.
    bool FDestroying = false;
    bool FWhatThisCursor = false;
    QObject *FApplicationEvents = nullptr;
    void EndWhatThis();
};

extern TfmMain *fmMain;

// Installs the main window's application message hook on the application, for the window's lifetime.
void InstallApplicationEvents(TfmMain *main, QObject *&holder);
// Installs on the application the answer to F1 while no main window's hook answers it (the start window,
// the messages of reading the settings and of the main window's start): the page of the control's help
// context, in a viewer of its own. Once per application; returns the hook (the application owns it).
QObject *InstallStartHelp();

// Creates the conductivity-scale window after the main window (its help context comes from one of the
// main window's buttons); frees it when the main window closes. Hooks until that window exists.
void CreateParametersInfoWindow();
void FreeParametersInfoWindow();
void SetParametersInfoVisible(bool visible);
