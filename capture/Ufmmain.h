#pragma once
// The capture station's main window: the top bar with the patient code, the layer captions and the ABOUT
// and SETTINGS buttons, the column of 24 command buttons of which LIST, MEASUREMENT, CONTRAST and EXIT
// work, and the band list of the open measurements. Its first showing picks up the patient card of the
// work folder; closing it saves the settings and ends the program.
#include "acquisition/stationframe.h"
#include "capture/capturelogic.h"
#include "capture/computerizedresult.h"
#include "measurement/izmerdata.h"
#include "settings/ALControls.h"
#include "settings/gradientbackground.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class CDeviceLink;
class QLabel;
class TPanelsHost;
class TIzmerPanel;

namespace capture {

// The station's command button: a flat face and frame, its caption shown as the text stands (a '@' too).
// ColorCommandButtons sets face and caption colour; the mouse over a button turns its caption white, and
// the caption takes its own colour back when the mouse leaves (grey on an enabled button's black face,
// black on a disabled button's grey face, where a grey caption would vanish).
class TRzButton : public TALButton {
    Q_OBJECT
public:
    explicit TRzButton(QWidget *parent = nullptr);
    QRgb FaceColor = look::Black;
    QRgb CaptionColor = look::Grey;
    // The caption's colour while the mouse is not over the button.
    QRgb RestingCaptionColor = look::Grey;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *) override;
};

// The station frame (top bar, captions, notice, band list) with the capture station's command column.
class TfmMain : public TStationWindow {
    Q_OBJECT
public:
    // screenSize: the size the window is built for (the primary screen's work area when empty).
    explicit TfmMain(QSize screenSize = QSize(), QWidget *owner = nullptr);
    ~TfmMain() override;

    bool Busy = false;
    std::int32_t PoorContactCount = 0;
    std::uint8_t StartFlags = 0; // bit 0: the work folder was missing at the first showing
    // Record 1 takes the patient of the card; 2 and 3 the additional measurements.
    IZMER_DATA Measurements[3];
    std::int32_t ReconstructionVariant = 0;
    // The device MEASUREMENT opens; empty: the one the program was started with (tests set a simulator).
    std::shared_ptr<CDeviceLink> DeviceLink;

    TRzButton *rzbnAbout = nullptr;
    TRzButton *rzbnSettings = nullptr;
    std::array<TRzButton *, CommandCount> Commands{};
    TRzButton *Button(Command c) const { return Commands[size_t(c)]; }

    // The work folder: the settings' patients base, a relative one taken from the program folder.
    QString WorkFolder() const;

    void ApplyMode() override;
    // The command column and the top bar's buttons for the window's size.
    void Arrange() override;
    void ColorCommandButtons();

    // Commands.
    void rzbnPatientListClick();
    void rzbnMeasuringClick();
    void rzbnContrastClick();
    void rzbnSettingsClick();
    void rzbnAboutClick();
    void rzbnExitClick();
    // Asks for the patient of the measurement just added; saves it or closes its unconfirmed panels.
    void ConfirmNewMeasurementPatient() override;
    // Writes the computerized result of a panel just rendered (throws EOSError when it cannot).
    void WriteComputerizedResult(TIzmerPanel *panel);

    // The card pick-up of the first showing (runs once).
    void FormShow();

protected:
    // Takes the close requests the panels post (WM_PANELS_COMMAND).
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void FormClose();
    void RunCommand(Command c);
    std::unique_ptr<TPanelsHost> FPanelsHost;
    // The result files the bands wrote, so that each is rewritten or removed only while it is ours.
    CComputerizedResults FResults;
    bool FShown = false;
    bool FClosed = false;
};

extern TfmMain *fmMain;

} // namespace capture
