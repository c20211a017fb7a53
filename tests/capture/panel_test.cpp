// The capture panel and its set: the result file of every rendering, the delete of a measurement's files,
// the arrangement, the bands of one patient and a new measurement.
#include "tests/capture/capture_fixture.h"
#include "tests/platform/testfiles.h"

#include "capture/Ufmpatientdata.h"
#include "capture/computerizedresult.h"
#include "measurement/bandlist.h"
#include "measurement/measurementfile.h"

#include <QCryptographicHash>
#include <QMap>
#include <QDirIterator>
#include <QLabel>
#include <QScrollBar>

using namespace capture;

namespace {
// Every file of a folder with the hash of its contents.
QMap<QString, QByteArray> Hashes(const QString &folder)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        out.insert(name, QCryptographicHash::hash(ReadAll(folder + u'/' + name), QCryptographicHash::Sha256));
    return out;
}

void SaveShot(QWidget *w, const char *name)
{
    const QString dir = QString::fromLocal8Bit(qgetenv("ZIRA_BUILD_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + QLatin1String(name));
}
} // namespace

class CapturePanels : public CaptureWindowTest {
protected:
    void Start(QSize screen = QSize(1024, 768))
    {
        Card(QStringLiteral("A"));
        Open(screen);
        ASSERT_TRUE(window);
    }
    void OpenFiles(const QString &code)
    {
        TPatientsList &list = Panels().PatientsList;
        list.ScanFolder(work.path());
        Panels().OpenPatient(list, list.IndexOf(code));
        SettleEvents();
    }
    // A panel for a file, in band order, as the set opens a file.
    TIzmerPanel *Add(const QString &path)
    {
        auto *p = new TIzmerPanel(path, window->jvscrmaxPatientData, 0);
        SettleEvents();
        return p;
    }
};

TEST_F(CapturePanels, OpeningAFileWritesItsResultAndAnUnchangedRenderWritesNothing)
{
    Start();
    const QString path = Measurement(QStringLiteral("A"), 1700000000);
    OpenFiles(QStringLiteral("A"));
    ASSERT_EQ(Panels().PanelList.size(), 1);
    TIzmerPanel *p = Panel(0);
    EXPECT_TRUE(p->Capture);
    const QByteArray xml = ReadAll(Xml(1700000000));
    EXPECT_EQ(xml.size(), 9373);
    EXPECT_EQ(xml, ComputerizedResultBytes(p->Data, ProgramSettings->ConductivityCorrection));
    EXPECT_TRUE(xml.contains("<Breast>L</Breast>"));
    QFile::remove(Xml(1700000000));
    p->RenderLayerImages(false);
    EXPECT_FALSE(QFile::exists(Xml(1700000000)));
    // A new display state renders again and so writes the same file again.
    ProgramSettings->ContrastLeft = 0.25;
    Panels().ApplyDisplaySettings();
    EXPECT_EQ(ReadAll(Xml(1700000000)), xml);
    EXPECT_TRUE(boxes.Texts().isEmpty());
    // The capture panel has no tool bar, no expand button and no info texts.
    for (QWidget *w : std::initializer_list<QWidget *>{p->albnExpand, p->algbnZoom, p->algbnHistogramm, p->algbnIN,
                                                       p->algbn3D, p->plUprIzobr, p->lIzmerenie})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_EQ(p->albnClose->text(), QStringLiteral("X"));
    EXPECT_EQ(p->albnClose->toolTip(), LoadText(2631));
    EXPECT_EQ(p->albnClose->geometry().size(), QSize(16, 16));
}

TEST_F(CapturePanels, NoDataNoResultAndAFailedSaveShowsErrorImaging)
{
    Start();
    Measurement(QStringLiteral("A"), 1700000000, false);
    OpenFiles(QStringLiteral("A"));
    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_FALSE(QFile::exists(Xml(1700000000)));
    EXPECT_TRUE(Panel(0)->imMeasuring[0]->isHidden());
    EXPECT_TRUE(boxes.Texts().isEmpty());
    // The work folder gone: the rendering's save fails with text 2636 and, on its next line, the result file
    // and why; the panel stays.
    Measurement(QStringLiteral("A"), 1700000100);
    QTemporaryDir elsewhere;
    const QString moved = elsewhere.filePath("1700000100.tdb");
    ASSERT_TRUE(QFile::rename(work.filePath("1700000100.tdb"), moved));
    ProgramSettings->PatientsBase = work.filePath("gone");
    Add(moved);
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(2636) + "\n" + work.filePath("gone/1700000100.xml") +
                                          ": No such file or directory"}));
    EXPECT_EQ(Panels().PanelList.size(), 2);
}

TEST_F(CapturePanels, DeleteRemovesExactlyTheNineFilesOrNothing)
{
    Start();
    const QString path = Measurement(QStringLiteral("A"), 1700000000);
    Measurement(QStringLiteral("A"), 1700000001);
    OpenFiles(QStringLiteral("A"));
    ASSERT_EQ(Panels().PanelList.size(), 2);
    for (int i = 1; i <= 7; ++i) {
        QFile f(work.filePath(QStringLiteral("1700000000_L%1.jpg").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("jpeg");
    }
    // Files that must stay: the other measurement, its result, names that only look alike.
    for (const char *name : {"1700000000_L8.jpg", "1700000000.txt", "17000000000.xml", "1700000000_L1.png"}) {
        QFile f(work.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    const auto before = Hashes(work.path());
    ASSERT_TRUE(before.contains("1700000000.xml") && before.contains("1700000001.xml"));

    // Answer 2: nothing goes, the panel stays.
    boxes.Answer({2});
    Panel(0)->albnClose->click();
    SettleEvents();
    EXPECT_EQ(Hashes(work.path()), before);
    EXPECT_EQ(Panels().PanelList.size(), 2);
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(10211)}));

    // Answer 1: the measurement file, its result and its seven pictures, nothing else; the band closes.
    boxes.Clear();
    boxes.Answer({1});
    TIzmerPanel *doomed = Panel(0);
    EXPECT_EQ(doomed->FilePath, path);
    doomed->albnClose->click();
    SettleEvents();
    auto expected = before;
    expected.remove("1700000000.tdb");
    expected.remove("1700000000.xml");
    for (int i = 1; i <= 7; ++i)
        expected.remove(QStringLiteral("1700000000_L%1.jpg").arg(i));
    EXPECT_EQ(Hashes(work.path()), expected);
    EXPECT_EQ(before.size() - expected.size(), 9);
    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(10211)}));

    // Files already gone: the band closes without a message.
    boxes.Clear();
    for (const QString &f : MeasurementFilesOf(Panel(0)->FilePath))
        QFile::remove(f);
    Panel(0)->albnClose->click();
    SettleEvents();
    EXPECT_TRUE(Panels().PanelList.isEmpty());
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(10211)}));
    EXPECT_EQ(Panels().CurrentIndex, -1);
    EXPECT_TRUE(window->rzBackground->isVisible());
    EXPECT_FALSE(window->jvscrmaxPatientData->isVisible());
    EXPECT_TRUE(window->rzbnAbout->isVisible());
}

TEST_F(CapturePanels, ArrangementOnBothScreens)
{
    // 1024 wide: the row of seven layers does not fit, the band shows its own titles and a scroll bar.
    ProgramSettings->ShowIntegralImage = false;
    WriteSettings([this](CProgramSettings &s) {
        s.PatientsBase = work.path();
        s.ShowIntegralImage = false;
    });
    Start(QSize(1024, 768));
    Measurement(QStringLiteral("A"), 1700000000);
    OpenFiles(QStringLiteral("A"));
    TIzmerPanel *p = Panel(0);
    EXPECT_FALSE(p->alscbrImages->isHidden());
    EXPECT_EQ(p->alscbrImages->height(), 12);
    EXPECT_EQ(p->ExpandedHeight(), 202);
    EXPECT_FALSE(p->lLayer[0]->isHidden());
    EXPECT_EQ(p->imMeasuring[1]->geometry(), QRect(148, 16, 144, 144));
    EXPECT_FALSE(window->lLayer[0]->isVisible());
    EXPECT_TRUE(window->rzbnAbout->isVisible());
    delete window.data();
    SettleEvents();

    // 1280 wide without the integral image: the main window's titles over the columns.
    Open(QSize(1280, 1024));
    OpenFiles(QStringLiteral("A"));
    p = Panel(0);
    EXPECT_TRUE(p->alscbrImages->isHidden());
    EXPECT_EQ(p->ExpandedHeight(), 174);
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(p->lLayer[size_t(i)]->isHidden());
        EXPECT_EQ(window->lLayer[size_t(i)]->x(), p->imMeasuring[size_t(i)]->x() + 155);
        EXPECT_EQ(window->lLayer[size_t(i)]->width(), 144);
        EXPECT_TRUE(window->lLayer[size_t(i)]->isVisible());
    }
    EXPECT_FALSE(window->lIntegral->isVisible());
    EXPECT_FALSE(window->rzbnAbout->isVisible());
    EXPECT_FALSE(window->rzbnSettings->isVisible());
}

TEST_F(CapturePanels, BandsOfOnePatientAndTheCurrentBand)
{
    Start(QSize(1280, 1024));
    const QString a1 = Measurement(QStringLiteral("A"), 1700000000);
    const QString a2 = Measurement(QStringLiteral("A"), 1700000001);
    const QString b1 = Measurement(QStringLiteral("B"), 1700000002);
    const QString a3 = Measurement(QStringLiteral("A"), 1700000003);
    // A, A: one patient, the code shown.
    Add(a1);
    Add(a2);
    Panels().UpdatePatientGroups();
    EXPECT_EQ(Panels().PatientCount, 1);
    EXPECT_TRUE(window->lSelectedPaientCode->isVisible());
    EXPECT_EQ(window->lSelectedPaientCode->text(), QStringLiteral("A"));
    EXPECT_EQ(Panels().CurrentIndex, 1);
    SaveShot(window, "capture_main_two_bands.png");
    // A, A, B, A: three changes of code, the code hidden.
    Add(b1);
    Add(a3);
    Panels().UpdatePatientGroups();
    EXPECT_EQ(Panels().PatientCount, 3);
    EXPECT_FALSE(window->lSelectedPaientCode->isVisible());
    EXPECT_EQ(Panels().CurrentIndex, 3);
    // Closing a band that is not current leaves the last one current.
    Panel(1)->MakeCurrent();
    EXPECT_EQ(Panels().CurrentIndex, 1);
    TIzmerPanel *last = Panel(3);
    Panels().ClosePanel(Panel(0));
    ASSERT_EQ(Panels().PanelList.size(), 3);
    EXPECT_EQ(Panels().Current(), last);
    EXPECT_TRUE(last->IsCurrent);
    EXPECT_EQ(Panels().PatientCount, 3); // A, B, A: changes of code are counted
    // Closing the current band makes the last one current as well.
    Panels().ClosePanel(last);
    EXPECT_EQ(Panels().Current(), Panel(1));
    Panels().ClosePanel(Panel(0));
    Panels().ClosePanel(Panel(0));
    EXPECT_EQ(Panels().CurrentIndex, -1);
    EXPECT_TRUE(window->rzBackground->isVisible());
    Add(a1);
    Panels().CloseAll();
    EXPECT_EQ(Panels().CurrentIndex, -1);
    EXPECT_TRUE(window->rzBackground->isVisible());
    EXPECT_FALSE(window->lSelectedPaientCode->isVisible());
}

TEST_F(CapturePanels, NewMeasurementOpensOnePanelWithItsResultButNoFile)
{
    Start();
    TestPatient p{QStringLiteral("A"), QStringLiteral("ABC"), 1, 2, 1970, 2147483648u, QString()};
    auto d = TestRecord(p);
    FillTestLayers(*d);
    d->Header.Side = 2;
    Panels().ExtraViewOptions = {true, true, true, true}; // the workstation's extra views never come here
    // While the patient is asked for: one band, current, awaiting its confirmation, its result file written
    // and no measurement file. Then the operator cancels.
    int asked = 0;
    WhenModalShown([&](QWidget *modal) {
        ++asked;
        EXPECT_TRUE(qobject_cast<TfmPatientData *>(modal));
        EXPECT_EQ(Panels().PanelList.size(), 1);
        TIzmerPanel *panel = Panel(0);
        EXPECT_TRUE(panel->Unconfirmed);
        EXPECT_TRUE(panel->IsCurrent);
        EXPECT_EQ(panel->FilePath, QDir(work.path()).filePath("2147483648.tdb"));
        EXPECT_TRUE(QFile::exists(Xml(2147483648u)));
        EXPECT_TRUE(ReadAll(Xml(2147483648u)).contains("<Breast>R</Breast>"));
        EXPECT_FALSE(QFile::exists(panel->FilePath));
        if (fmPatientData)
            fmPatientData->rzbnCancel->click();
    });
    Panels().AddNewMeasurement(*d);
    SettleEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Panels().PanelList.isEmpty());
    EXPECT_TRUE(QFile::exists(Xml(2147483648u)));
    EXPECT_FALSE(QFile::exists(QDir(work.path()).filePath("2147483648.tdb")));
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30261)})) << "only the question of CANCEL";
}

TEST_F(CapturePanels, ApplyDisplaySettingsRewritesEveryResult)
{
    Start();
    Measurement(QStringLiteral("A"), 1700000000);
    Measurement(QStringLiteral("A"), 1700000001);
    OpenFiles(QStringLiteral("A"));
    ASSERT_EQ(Panels().PanelList.size(), 2);
    QFile::remove(Xml(1700000000));
    QFile::remove(Xml(1700000001));
    ProgramSettings->ContrastRight = 0.75;
    Panels().ApplyDisplaySettings();
    EXPECT_TRUE(QFile::exists(Xml(1700000000)));
    EXPECT_TRUE(QFile::exists(Xml(1700000001)));
}

TEST(CaptureMeasurementFiles, NamesBesideTheMeasurementFile)
{
    const QStringList files = MeasurementFilesOf(QStringLiteral("/w/a.b/123.tdb"));
    EXPECT_EQ(files, QStringList({"/w/a.b/123.tdb", "/w/a.b/123.xml", "/w/a.b/123_L1.jpg", "/w/a.b/123_L2.jpg",
                                  "/w/a.b/123_L3.jpg", "/w/a.b/123_L4.jpg", "/w/a.b/123_L5.jpg", "/w/a.b/123_L6.jpg",
                                  "/w/a.b/123_L7.jpg"}));
    EXPECT_EQ(MeasurementFilesOf(QStringLiteral("/w/a.b/123")).at(1), QStringLiteral("/w/a.b/123.xml"));
}

// With the simulated device the notice stays whole however the top bar fills: bands open with the layer
// captions on the bar (1280 wide) or in the bands (1024 wide), in one or several rows. The window's picture
// of the strip is the notice's own: red letters on black, nothing over them.
TEST_F(CapturePanels, SimulatedDeviceNoticeStaysWholeWithBandsOpen)
{
    const QString whole = QStringLiteral("SIMULATED DEVICE - not for examinations");
    Measurement(QStringLiteral("A"), 1700000000);
    Measurement(QStringLiteral("A"), 1700000600);
    for (const QSize screen : {QSize(1024, 768), QSize(1280, 1024)}) {
        SCOPED_TRACE(screen.width());
        if (window) {
            delete window.data();
            SettleEvents();
        }
        Start(screen);
        window->ShowSimulatedDeviceNotice(true); // as the simulated-device option does at the start
        OpenFiles(QStringLiteral("A"));
        ASSERT_EQ(Panels().PanelList.size(), 2);
        window->ApplyMode();
        SettleEvents();
        QLabel *notice = window->lSimulatedDevice;
        ASSERT_TRUE(notice->isVisible());
        const QRect place = notice->geometry();
        EXPECT_EQ(place, QRect(128, screen.height() - 20, screen.width() - 128, 20));
        EXPECT_EQ(notice->text(), whole);
        EXPECT_LE(notice->indent() + notice->fontMetrics().horizontalAdvance(whole), place.width());
        for (QWidget *on : {static_cast<QWidget *>(window->jvscrmaxPatientData),
                            static_cast<QWidget *>(window->plMeasuringLayer)})
            EXPECT_FALSE(on->geometry().intersects(place)) << on->objectName().toStdString();
        SaveShot(window, screen.width() == 1024 ? "capture_notice_1024.png" : "capture_notice_1280.png");
        const QImage shot = window->grab().toImage();
        const QImage own = notice->grab().toImage().convertToFormat(shot.format());
        EXPECT_TRUE(shot.copy(place) == own);
        // The letters reach past the half of the text's width: not cut after a few letters.
        int lastRed = -1;
        for (int x = 0; x < own.width(); ++x)
            for (int y = 0; y < own.height(); ++y) {
                const QColor c = own.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 120 && c.blue() < 120)
                    lastRed = x;
            }
        EXPECT_GT(lastRed, notice->indent() + notice->fontMetrics().horizontalAdvance(whole) * 9 / 10);
    }
}
