#pragma once
// The frame both stations' main windows are built in. The window covers the work area (it is maximized) in
// grey; across its top the black bar with the patient code, the captions of the seven layer columns and of the integral image,
// and, in a strip of its own at the bottom of the window, the notice that the simulated device, not a real one,
// is selected; right of the command column and under the bar the band
// list of the open measurements, over a gradient background and the status lines.
// The frame builds these once for both stations and answers the panels' host calls about them; a
// station passes in what it shows differently (TStationLook: fonts, where the captions and the code
// stand, the code's colour, the scroll bar's width) and adds its own command column, buttons and rules.
#include "acquisition/stationgeometry.h"
#include "settings/pathline.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <array>

class QLabel;
class TBandList;
class TGradientBackground;
class TPatientPanels;
class TWindowWheel;

// What one station's frame looks like.
struct TStationLook {
    QFont CaptionFont; // the layer and integral captions and the simulated-device notice
    QFont CodeFont;    // the selected patient's code
    QColor CodeInk;
    Qt::Alignment CodeAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    QRect CodePlace;
    std::array<QRect, 7> LayerPlaces{};
    QRect IntegralPlace;
    int ScrollBarWidth = 0; // the band list's vertical scroll bar
};

class TStationWindow : public QWidget {
public:
    // screenSize: the size the window is built for (the primary screen's work area when empty); it follows
    // the size the window manager gives it.
    explicit TStationWindow(QSize screenSize, QWidget *owner);
    ~TStationWindow() override;

    // Top bar.
    QWidget *plMeasuringLayer = nullptr;
    QLabel *lSelectedPaientCode = nullptr;
    std::array<QLabel *, 7> lLayer{};
    QLabel *lIntegral = nullptr;
    // Shown while the program runs with the simulated device (command-line option), hidden otherwise.
    QLabel *lSimulatedDevice = nullptr;
    // Shows or hides the simulated-device notice. Shown, it has a black strip of its own along the bottom
    // of the window right of the command column, where no caption, band or status line goes (the top bar
    // is the captions' whenever a band shows its layers in one row), and its text is whole; the band list
    // ends above the strip. Each station shows it when the program was started with the simulated device.
    void ShowSimulatedDeviceNotice(bool shown);
    // The height of the notice's strip.
    static constexpr int SimulatedDeviceStripHeight = 20;
    // Status lines (at x 140, 24 pixels apart, from y 28), the gradient background, the band list. The two
    // base lines name a folder each: too narrow, they leave out the path's start (settings/pathline.h).
    TPathLine *lNormaDir = nullptr, *lArchiveDir = nullptr;
    QLabel *lSelection = nullptr, *lContrast = nullptr, *lDebugInfo = nullptr;
    TGradientBackground *rzBackground = nullptr;
    TBandList *jvscrmaxPatientData = nullptr;
    // The set of open panels in the band list (owned by the station).
    TPatientPanels *Panels = nullptr;

    // Enables and shows the commands, captions and panels' tools for the current state.
    virtual void ApplyMode() = 0;
    // Asks for the patient of the measurement just added; saves it or closes its unconfirmed panels.
    virtual void ConfirmNewMeasurementPatient() = 0;
    // Shows the window maximized: a window manager keeps it to the work area, the screen less the desktop's
    // panels, so no panel ever covers a button or status line of it whatever window has the focus (full
    // screen, it is covered wherever the window manager lifts the panels over an inactive full-screen window).
    void ShowMaximized();
    // The panels' host call: the selected patient's code shown, or hidden.
    void ShowSelectedPatientCode(const QString &code, bool visible);
    // The caption of a layer column (0..6), or null.
    QLabel *ColumnCaption(int layer) const;

protected:
    // The window's width and height: the size it is laid out for (at first the one it was built for, then the
    // size the window manager gives it).
    QSize ScreenSize() const { return FScreen; }
    // Lays out the station's own controls (its command column and top bar buttons) for ScreenSize(); called
    // after the frame's whenever the window's size changes.
    virtual void Arrange() {}
    void resizeEvent(QResizeEvent *e) override;
    // Builds the frame's controls, in this order: background, status lines, band list, then the top bar with
    // the captions, the code and the notice. The band list's wheel comes with InstallWindowWheel.
    void BuildFrame(const TStationLook &look);
    // The wheel over any widget of the window moves the band list from now on.
    void InstallWindowWheel();
    void wheelEvent(QWheelEvent *e) override;

private:
    // Lays out the frame's controls (the top bar, the body, the notice's strip) for ScreenSize().
    void ArrangeFrame();
    QSize FScreen;
    bool FNoticeShown = false;
    // Moves the band list by the wheel over the whole window (a child of the window).
    TWindowWheel *FWheel = nullptr;
};

// The panels' host calls about the frame, for both stations' hosts (Base: the panels' host class the
// station's host derives from).
template <class Base> class TStationPanelsHost : public Base {
public:
    explicit TStationPanelsHost(TStationWindow *window) : Window(window) {}
    QLabel *ColumnCaption(int layer) override { return Window->ColumnCaption(layer); }
    QLabel *IntegralCaption() override { return Window->lIntegral; }
    void ApplyMode() override { Window->ApplyMode(); }
    void ConfirmNewMeasurementPatient() override { Window->ConfirmNewMeasurementPatient(); }
    void ShowSelectedPatientCode(const QString &code, bool visible) override
    {
        Window->ShowSelectedPatientCode(code, visible);
    }
    QWidget *MainWindow() override { return Window; }

private:
    TStationWindow *Window;
};
