#include "acquisition/stationframe.h"

#include "acquisition/deviceselect.h"
#include "measurement/bandlist.h"
#include "measurement/windowwheel.h"
#include "settings/Ucommon.h"
#include "settings/entrychecks.h"
#include "settings/formconventions.h"
#include "settings/gradientbackground.h"
#include "settings/lookcolours.h"
#include "settings/pathline.h"
#include "settings/screencentre.h"
#include "settings/windowlisting.h"
#include "settings/windowstacking.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>

namespace {
// The simulated-device notice's text (the program's own).
constexpr int kSimulatedDeviceText = 2305;
// The first layer caption's text; the integral image's follows the seventh.
constexpr int kFirstLayerCaptionText = 125;
constexpr int kIntegralCaptionText = 132;
} // namespace

TStationWindow::TStationWindow(QSize screenSize, QWidget *owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("fmMain"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The program's other windows stay above this one.
    SetMainWindow(this);
    // Every window of the program gets its title, only this one a taskbar entry, and every other one its place
    // inside the work area.
    InstallWindowListing();
    InstallWorkAreaFit();
    if (!screenSize.isValid()) {
        const QScreen *s = QGuiApplication::primaryScreen();
        screenSize = s ? s->availableGeometry().size() : QSize(MinimumScreenWidth, MinimumScreenHeight);
    }
    FScreen = screenSize;
    resize(screenSize);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(128, 128, 128));
    setPalette(pal);
}

TStationWindow::~TStationWindow() = default;

void TStationWindow::BuildFrame(const TStationLook &look)
{
    const int W = FScreen.width(), H = FScreen.height();
    const QRect body(CommandColumnWidth, TopBarHeight, W - CommandColumnWidth, H - TopBarHeight);

    // The body: background first, then the status lines, then the band list over them.
    rzBackground = new TGradientBackground(this);
    rzBackground->setObjectName(QStringLiteral("rzBackground"));
    rzBackground->setGeometry(body);
    auto status = [this](const char *name, int y, QLabel *l = nullptr) {
        if (!l)
            l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(140, y, 600, 16);
        return l;
    };
    status("lNormaDir", 28, lNormaDir = new TPathLine(this));
    status("lArchiveDir", 52, lArchiveDir = new TPathLine(this));
    lSelection = status("lSelection", 76);
    lContrast = status("lContrast", 100);
    lDebugInfo = status("lDebugInfo", 124);
    jvscrmaxPatientData = new TBandList(this);
    jvscrmaxPatientData->setObjectName(QStringLiteral("jvscrmaxPatientData"));
    jvscrmaxPatientData->setFrameShape(QFrame::NoFrame);
    jvscrmaxPatientData->setGeometry(body);
    jvscrmaxPatientData->verticalScrollBar()->setFixedWidth(look.ScrollBarWidth);

    // The top bar.
    plMeasuringLayer = new QWidget(this);
    plMeasuringLayer->setObjectName(QStringLiteral("plMeasuringLayer"));
    plMeasuringLayer->setGeometry(0, 0, W, TopBarHeight);
    plMeasuringLayer->setAutoFillBackground(true);
    QPalette bar = plMeasuringLayer->palette();
    bar.setColor(QPalette::Window, Qt::black);
    plMeasuringLayer->setPalette(bar);
    auto caption = [this, &look](const QString &name, const QRect &place, int textId) {
        auto *l = new QLabel(plMeasuringLayer);
        l->setObjectName(name);
        l->setGeometry(place);
        l->setAlignment(Qt::AlignCenter);
        l->setFont(look.CaptionFont);
        SetInk(l, Qt::white);
        l->setText(LoadText(textId));
        l->hide();
        return l;
    };
    for (int i = 0; i < 7; ++i)
        lLayer[size_t(i)] = caption(QStringLiteral("lLayer%1").arg(i + 1), look.LayerPlaces[size_t(i)],
                                    kFirstLayerCaptionText + i);
    lIntegral = caption(QStringLiteral("lIntegral"), look.IntegralPlace, kIntegralCaptionText);
    lSelectedPaientCode = new QLabel(plMeasuringLayer);
    lSelectedPaientCode->setObjectName(QStringLiteral("lSelectedPaientCode"));
    lSelectedPaientCode->setGeometry(look.CodePlace);
    lSelectedPaientCode->setAlignment(look.CodeAlignment);
    lSelectedPaientCode->setFont(look.CodeFont);
    SetInk(lSelectedPaientCode, look.CodeInk);
    lSelectedPaientCode->hide();

    lSimulatedDevice = new QLabel(plMeasuringLayer);
    lSimulatedDevice->setObjectName(QStringLiteral("lSimulatedDevice"));
    lSimulatedDevice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lSimulatedDevice->setFont(look.CaptionFont);
    SetInk(lSimulatedDevice, QColor(look::SimulatedDeviceNotice));
    lSimulatedDevice->setVisible(SimulatedDeviceSelected());
}

void TStationWindow::InstallWindowWheel()
{
    if (!FWheel)
        FWheel = new TWindowWheel(this, jvscrmaxPatientData);
}

void TStationWindow::ShowSimulatedDeviceNotice(bool shown)
{
    FNoticeShown = shown;
    const int W = FScreen.width(), H = FScreen.height();
    const int strip = shown ? SimulatedDeviceStripHeight : 0;
    const QRect body(CommandColumnWidth, TopBarHeight, W - CommandColumnWidth, H - TopBarHeight - strip);
    jvscrmaxPatientData->setGeometry(body);
    rzBackground->setGeometry(body);
    if (lSimulatedDevice->parentWidget() != this) {
        lSimulatedDevice->setParent(this);
        // At the strip's left end, where the scale window (bottom right at first) does not cover it.
        lSimulatedDevice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        lSimulatedDevice->setIndent(12);
        lSimulatedDevice->setAutoFillBackground(true);
        QPalette pal = lSimulatedDevice->palette();
        pal.setColor(QPalette::Window, Qt::black);
        lSimulatedDevice->setPalette(pal);
        lSimulatedDevice->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    lSimulatedDevice->setGeometry(CommandColumnWidth, H - SimulatedDeviceStripHeight, W - CommandColumnWidth,
                                  SimulatedDeviceStripHeight);
    // Never cut: the strip is the notice's alone and as wide as the band list.
    lSimulatedDevice->setText(LoadText(kSimulatedDeviceText));
    lSimulatedDevice->setVisible(shown);
    lSimulatedDevice->raise();
}

void TStationWindow::ShowMaximized()
{
    // Where no window manager maximizes it (none runs), the window covers the work area all the same.
    if (const QScreen *s = QGuiApplication::primaryScreen())
        setGeometry(s->availableGeometry());
    showMaximized();
}

void TStationWindow::ArrangeFrame()
{
    plMeasuringLayer->resize(FScreen.width(), TopBarHeight);
    ShowSimulatedDeviceNotice(FNoticeShown);
}

void TStationWindow::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // The window manager maximizes the window to the work area, and sizes it again when a panel comes, goes
    // or changes: the frame and the station's own controls follow.
    if (size() == FScreen || size().isEmpty())
        return;
    FScreen = size();
    ArrangeFrame();
    Arrange();
}

void TStationWindow::ShowSelectedPatientCode(const QString &code, bool visible)
{
    lSelectedPaientCode->setText(code);
    lSelectedPaientCode->setVisible(visible);
}

QLabel *TStationWindow::ColumnCaption(int layer) const
{
    return layer >= 0 && layer < 7 ? lLayer[size_t(layer)] : nullptr;
}

void TStationWindow::wheelEvent(QWheelEvent *e)
{
    if (FWheel)
        FWheel->Step(e);
}
