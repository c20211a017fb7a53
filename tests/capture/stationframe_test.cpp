// The frame both stations' main windows are built in: the top bar, the layer captions, the simulated-device
// notice, the status lines and the band list, checked in both stations against the values they show, and
// the panels' host calls the frame answers for both.
#include "tests/capture/capture_fixture.h"
#include "tests/workstation/station_fixture.h"

#include "acquisition/stationframe.h"
#include "measurement/bandlist.h"

#include <QLabel>
#include <QScrollBar>

namespace {

// What one station shows differently in its frame (1024 x 768).
struct StationLookCase {
    const char *Station;
    QRect Code;
    QRgb CodeInk;
    Qt::Alignment CodeAlignment;
    QRect FirstLayer, LastLayer, Integral;
    const char *CaptionFamily;
    int CaptionPixels;
    int ScrollBar;
    QRect Notice; // with no panel open
    bool NoticeOnBar; // on the top bar (else in a strip of its own, on the window)
    Qt::Alignment NoticeAlignment;
    bool StatusShown;
    QRgb StatusInk;
};

const StationLookCase kCapture{"capture",          QRect(2, 2, 117, 19),   0xFFFFFF, Qt::AlignCenter,
                               QRect(163, 4, 72, 17), QRect(627, 4, 80, 17), QRect(707, 4, 123, 17),
                               "Tahoma",           13,                     15,       QRect(128, 748, 896, 20),
                               false,              Qt::AlignLeft | Qt::AlignVCenter,
                               false,              0x000000};
const StationLookCase kWorkstation{"workstation",
                                   QRect(4, 4, 120, 17),
                                   0xFFFF00,
                                   Qt::AlignLeft | Qt::AlignVCenter,
                                   QRect(132, 4, 288, 17),
                                   QRect(1884, 4, 288, 17),
                                   QRect(2176, 4, 288, 17),
                                   "SimHei",
                                   12,
                                   10,
                                   QRect(128, 748, 896, 20),
                                   false,
                                   Qt::AlignLeft | Qt::AlignVCenter,
                                   true,
                                   0xA0A0A0};

QRgb Ink(const QWidget *w) { return w->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF; }
QRgb Fill(const QWidget *w) { return w->palette().color(QPalette::Window).rgb() & 0xFFFFFF; }

// The frame as both stations show it, and the station's own look of it.
void ExpectFrame(TStationWindow &w, const StationLookCase &c)
{
    SCOPED_TRACE(c.Station);
    EXPECT_EQ(w.objectName(), QStringLiteral("fmMain"));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(w.size(), QSize(1024, 768));
    EXPECT_EQ(Fill(&w), 0x808080u);

    // The black bar across the top.
    EXPECT_EQ(w.plMeasuringLayer->geometry(), QRect(0, 0, 1024, 25));
    EXPECT_TRUE(w.plMeasuringLayer->autoFillBackground());
    EXPECT_EQ(Fill(w.plMeasuringLayer), 0x000000u);

    // The captions: white, centred, hidden until a band shows its layers.
    const QString layerTexts[7] = {QStringLiteral("# 1 (4 mm)"),  QStringLiteral("# 2 (11 mm)"),
                                   QStringLiteral("# 3 (18 mm)"), QStringLiteral("# 4 (25 mm)"),
                                   QStringLiteral("# 5 (32 mm)"), QStringLiteral("# 6 (39 mm)"),
                                   QStringLiteral("# 7 (46 mm)")};
    for (int i = 0; i < 7; ++i) {
        QLabel *l = w.lLayer[size_t(i)];
        ASSERT_TRUE(l);
        EXPECT_EQ(l->parentWidget(), w.plMeasuringLayer);
        EXPECT_EQ(l->objectName(), QStringLiteral("lLayer%1").arg(i + 1));
        EXPECT_EQ(l->text(), layerTexts[i]) << i;
        EXPECT_EQ(Ink(l), 0xFFFFFFu) << i;
        EXPECT_EQ(l->alignment(), Qt::AlignCenter) << i;
        EXPECT_EQ(l->font().family(), QLatin1String(c.CaptionFamily)) << i;
        EXPECT_EQ(l->font().pixelSize(), c.CaptionPixels) << i;
        EXPECT_TRUE(l->isHidden()) << i;
    }
    EXPECT_EQ(w.lLayer[0]->geometry(), c.FirstLayer);
    EXPECT_EQ(w.lLayer[6]->geometry(), c.LastLayer);
    EXPECT_EQ(w.lIntegral->text(), QStringLiteral("Integrated view"));
    EXPECT_EQ(w.lIntegral->geometry(), c.Integral);
    EXPECT_EQ(Ink(w.lIntegral), 0xFFFFFFu);
    EXPECT_EQ(w.lIntegral->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(w.lIntegral->isHidden());

    // The selected patient's code.
    EXPECT_EQ(w.lSelectedPaientCode->parentWidget(), w.plMeasuringLayer);
    EXPECT_EQ(w.lSelectedPaientCode->geometry(), c.Code);
    EXPECT_EQ(Ink(w.lSelectedPaientCode), c.CodeInk);
    EXPECT_EQ(w.lSelectedPaientCode->alignment(), c.CodeAlignment);

    // The simulated-device notice: red, in the captions' font, on the bar or in a strip of its own.
    QLabel *notice = w.lSimulatedDevice;
    EXPECT_EQ(notice->parentWidget(), c.NoticeOnBar ? w.plMeasuringLayer : &w);
    EXPECT_EQ(Ink(notice), 0xFF4040u);
    EXPECT_EQ(notice->alignment(), c.NoticeAlignment);
    EXPECT_EQ(notice->font().family(), QLatin1String(c.CaptionFamily));
    EXPECT_EQ(notice->font().pixelSize(), c.CaptionPixels);
    EXPECT_EQ(notice->geometry(), c.Notice);
    EXPECT_EQ(notice->text(), QStringLiteral("SIMULATED DEVICE - not for examinations"));
    EXPECT_TRUE(notice->isHidden()) << "started without the simulated-device option";

    // The body: the band list over the gradient background right of the command column, under the bar;
    // the status lines 24 pixels apart.
    EXPECT_EQ(w.rzBackground->geometry(), QRect(128, 25, 896, 743));
    EXPECT_EQ(w.jvscrmaxPatientData->geometry(), QRect(128, 25, 896, 743));
    EXPECT_EQ(w.jvscrmaxPatientData->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(w.jvscrmaxPatientData->verticalScrollBar()->maximumWidth(), c.ScrollBar);
    const QLabel *status[] = {w.lNormaDir, w.lArchiveDir, w.lSelection, w.lContrast, w.lDebugInfo};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(status[i]->parentWidget(), &w);
        EXPECT_EQ(status[i]->x(), 140) << i;
        EXPECT_EQ(status[i]->y(), 28 + 24 * i) << i;
        EXPECT_EQ(Ink(status[i]), c.StatusInk) << i;
    }
    // The debugging line is never shown.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(!status[i]->isHidden(), c.StatusShown) << i;
    EXPECT_TRUE(w.lDebugInfo->isHidden());

    // What the panels ask the window about the frame.
    ASSERT_TRUE(w.Panels && w.Panels->Host());
    TPanelsHost &host = *w.Panels->Host();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(host.ColumnCaption(i), w.lLayer[size_t(i)]) << i;
    EXPECT_EQ(host.ColumnCaption(-1), nullptr);
    EXPECT_EQ(host.ColumnCaption(7), nullptr);
    EXPECT_EQ(host.IntegralCaption(), w.lIntegral);
    EXPECT_EQ(host.MainWindow(), &w);
    host.ShowSelectedPatientCode(QStringLiteral("K-12"), true);
    EXPECT_EQ(w.lSelectedPaientCode->text(), QStringLiteral("K-12"));
    EXPECT_FALSE(w.lSelectedPaientCode->isHidden());
    host.ShowSelectedPatientCode(QString(), false);
    EXPECT_TRUE(w.lSelectedPaientCode->isHidden());
}

// The frame alone, under a look of the test's.
class TBareStation : public TStationWindow {
public:
    explicit TBareStation(const TStationLook &look) : TStationWindow(QSize(1024, 768), nullptr) { BuildFrame(look); }
    void ApplyMode() override {}
    void ConfirmNewMeasurementPatient() override {}
};

} // namespace

TEST_F(CaptureWindowTest, FrameOfTheCaptureStation)
{
    Open(QSize(1024, 768), false);
    ExpectFrame(*window, kCapture);
}

TEST_F(CaptureWindowTest, FrameOfTheWorkstation)
{
    QTemporaryDir station, base, norm;
    CProgramSettings *captureSettings = InstallTestSettings(station, base.path(), norm.path());
    {
        ScriptedMessages stationBoxes;
        QPointer<TfmMain> w = NewTestMainWindow();
        ExpectFrame(*w, kWorkstation);
        EXPECT_TRUE(stationBoxes.Texts().isEmpty());
        CloseTestMainWindow(false);
        delete w.data();
    }
    RestoreTestSettings(captureSettings);
}

// The notice has the strip at the bottom to itself, whole in a font larger than the stations' (a language
// module's longer text has room to spare too); hidden, it gives the strip back to the band list.
TEST_F(CaptureWindowTest, NoticeTakesTheBottomStripWhole)
{
    TStationLook look;
    look.CaptionFont.setFamilies({QStringLiteral("DejaVu Sans")});
    look.CaptionFont.setPixelSize(16);
    TBareStation w(look);
    const QString whole = QStringLiteral("SIMULATED DEVICE - not for examinations");
    w.ShowSimulatedDeviceNotice(true);
    QLabel *notice = w.lSimulatedDevice;
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->geometry(), QRect(128, 748, 896, 20));
    EXPECT_EQ(notice->text(), whole);
    EXPECT_LE(notice->sizeHint().width(), notice->width());
    EXPECT_EQ(w.jvscrmaxPatientData->geometry(), QRect(128, 25, 896, 723));
    EXPECT_EQ(w.rzBackground->geometry(), QRect(128, 25, 896, 723));
    w.ShowSimulatedDeviceNotice(false);
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(w.jvscrmaxPatientData->geometry(), QRect(128, 25, 896, 743));
}
