// The start window, the main window's frame and the About box, driven as the user would.
#include "measurement/bandlist.h"
#include "settings/lookcolours.h"
#include "settings/Ucommon.h"
#include "settings/longwork.h"
#include "measurement/patientpanels.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/stationlayout.h"
#include "settings/Ufmabout.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmsplash.h"
#include "settings/commandbutton.h"
#include "settings/splashart.h"

#include <QApplication>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void PressKey(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent down(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &down);
}
void ReleaseKey(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent up(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &up);
}

// A program folder of its own for one test: the settings object of a program file inside a fresh
// folder, so that the settings file and "measurements.zip" of parallel tests never meet.
class ProgramFolder {
public:
    ProgramFolder()
    {
        previous_ = ProgramSettings;
        ProgramSettings = new CProgramSettings(dir_.filePath(QStringLiteral("zirastation")), QStringLiteral("5.6.0.0"));
        // A placeholder help file: main windows built here find their help.
        QFile(dir_.filePath(QStringLiteral("ZIRA.chm"))).open(QIODevice::WriteOnly);
    }
    ~ProgramFolder()
    {
        delete ProgramSettings;
        ProgramSettings = previous_;
    }
    QString Path(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    CProgramSettings *previous_;
};

// Closes the main window left by a test.
void CloseMain()
{
    if (fmMain)
        fmMain->close();
    Settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

TEST(SplashPictures, DarkLampCutOutCoversTheLitLampExactly)
{
    const QImage lit = RenderProductPicture(false, true);
    const QImage dark = RenderProductPicture(false, false);
    const QImage cut = RenderLampCutOut();
    ASSERT_EQ(lit.size(), QSize(718, 575));
    ASSERT_EQ(cut.size(), QSize(260, 360));
    EXPECT_TRUE(LampCutOutRect.contains(LampRect));
    // The lamp region differs between lit and dark ...
    EXPECT_NE(lit.copy(LampRect), dark.copy(LampRect));
    // ... and the picture with the cut-out laid over it is the dark picture, pixel for pixel.
    QImage covered = lit.copy();
    for (int y = 0; y < cut.height(); ++y)
        for (int x = 0; x < cut.width(); ++x)
            covered.setPixel(LampCutOutRect.x() + x, LampCutOutRect.y() + y, cut.pixel(x, y));
    EXPECT_EQ(covered, dark);
    // The two lettering variants differ only outside the cut-out.
    const QImage russian = RenderProductPicture(true, false);
    EXPECT_NE(russian, dark);
    EXPECT_EQ(russian.copy(LampCutOutRect), cut);
}

TEST(Splash, ShowsVersionCaptionsAndBlinks)
{
    TfmSplash splash;
    EXPECT_EQ(splash.size(), QSize(718, 575));
    EXPECT_EQ(splash.lVersion->text(), QStringLiteral("Version 5.6 Class A"));
    EXPECT_EQ(splash.lSelectMode->text(), QStringLiteral("Choose an operating mode"));
    EXPECT_EQ(splash.albnSkrinning->text(), QStringLiteral("Screening"));
    EXPECT_EQ(splash.albnDiagnostika->text(), QStringLiteral("Diagnostics"));
    EXPECT_EQ(splash.albnExit->text(), QStringLiteral("Exit"));
    EXPECT_EQ(splash.imOff->geometry(), LampCutOutRect);
    EXPECT_EQ(splash.Timer1->interval(), 1000);
    EXPECT_TRUE(splash.Timer1->isActive());
    splash.show();
    EXPECT_TRUE(splash.imEng->isVisible());
    EXPECT_FALSE(splash.imRus->isVisible());
    EXPECT_TRUE(splash.imOff->isVisible());
    splash.Timer1Timer();
    EXPECT_FALSE(splash.imOff->isVisible());
    splash.Timer1Timer();
    EXPECT_TRUE(splash.imOff->isVisible());
}

// A start that reads a large patients base shows on the start window how many of its files have been read:
// a bar whose count moves, in pictures of the start window taken while the reading goes on. The main window
// comes once the reading is done and the bar is gone.
TEST(Splash, AStartThatReadsALargeBaseShowsTheCountOnTheStartWindow)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base"));
    ASSERT_TRUE(QDir().mkpath(base));
    // Sparse files as large as a measurement's header: the reading opens and reads each one.
    const int files = 3000;
    for (int i = 0; i < files; ++i) {
        QFile f(QDir(base).filePath(QStringLiteral("%1.tdb").arg(1600000000 + i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(4096));
    }
    CProgramSettings *previous = ProgramSettings;
    ProgramSettings = new CProgramSettings(dir.filePath(QStringLiteral("zirastation")), QStringLiteral("5.6.0.0"));
    const auto restore = qScopeGuard([previous] {
        delete ProgramSettings;
        ProgramSettings = previous;
    });
    ProgramSettings->LoadFromIni(true);
    ProgramSettings->ScreeningMode = true;
    ProgramSettings->PatientsBase = base;
    ProgramSettings->NormBase = dir.filePath(QStringLiteral("NORM"));
    QDir().mkpath(ProgramSettings->NormBase);
    ProgramSettings->SaveToIni();
    ScriptedMessages boxes;
    const QScopedValueRollback delay(TLongWork::ProgressDelayMs, 0);

    TfmSplash splash;
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    // Each paint of the bar on the start window: its text and, now and then, the start window's picture.
    struct Watch : QObject {
        TfmSplash *Splash = nullptr;
        QStringList Texts;
        std::vector<QImage> Pictures;
        bool Grabbing = false;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            auto *bar = qobject_cast<QProgressBar *>(o);
            if (Grabbing || e->type() != QEvent::Paint || !bar || bar->window() != Splash)
                return false;
            Texts << bar->text();
            if (Texts.size() % 20 == 2) {
                Grabbing = true;
                Pictures.push_back(Splash->grab().toImage());
                Grabbing = false;
            }
            return false;
        }
    } watch;
    watch.Splash = &splash;
    qApp->installEventFilter(&watch);
    splash.albnSkrinningClick(splash.albnSkrinning);
    qApp->removeEventFilter(&watch);
    QPointer<TfmMain> main(fmMain);
    const auto closeMain = qScopeGuard([&main] { delete main.data(); });
    ASSERT_TRUE(main);
    EXPECT_EQ(main->Panels->PatientsList.FileCount, files);

    ASSERT_GE(watch.Texts.size(), 3) << "no count on the start window";
    QList<int> counts;
    const QRegularExpression re(QStringLiteral("^Reading the patients base: (\\d+) of %1 files$").arg(files));
    for (const QString &t : watch.Texts) {
        const QRegularExpressionMatch m = re.match(t);
        ASSERT_TRUE(m.hasMatch()) << t.toStdString();
        counts << m.captured(1).toInt();
    }
    for (qsizetype i = 1; i < counts.size(); ++i)
        EXPECT_GT(counts[i], counts[i - 1]);
    EXPECT_LE(counts.size(), 102) << "the bar is drawn at most once a hundredth";
    ASSERT_GE(watch.Pictures.size(), 2u);
    const QImage &first = watch.Pictures.front(), &last = watch.Pictures.back();
    EXPECT_NE(first, last) << "the count on the start window does not move";
    if (qEnvironmentVariableIsSet("ZIRA_KEEP_PICTURES")) {
        first.save(QStringLiteral("/tmp/splash-count-first.png"));
        last.save(QStringLiteral("/tmp/splash-count-last.png"));
    }
    EXPECT_EQ(splash.findChild<QProgressBar *>(QStringLiteral("LongWorkProgress")), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Splash, EscEndsTheProgramWhateverHasTheFocus)
{
    TfmSplash splash;
    QSignalSpy end(&splash, &TfmSplash::ProgramEnd);
    splash.show();
    splash.albnDiagnostika->setFocus();
    PressKey(splash.albnDiagnostika, Qt::Key_Escape);
    EXPECT_EQ(end.count(), 1);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(fmMain, nullptr);
}

TEST(Splash, ModeChoiceBuildsANewMainWindowEachTime)
{
    ScriptedMessages boxes;
    ProgramFolder folder;
    // The settings file holds different contrasts for the two modes.
    ProgramSettings->LoadFromIni(true);
    ProgramSettings->ScreeningMode = true;
    ProgramSettings->ContrastLeft = 0.5;
    ProgramSettings->SaveToIni();
    ProgramSettings->ScreeningMode = false;
    ProgramSettings->ContrastLeft = 0.25;
    ProgramSettings->SaveToIni();
    ProgramSettings->ContrastLeft = 0.75;
    TfmSplash splash;
    QSignalSpy end(&splash, &TfmSplash::ProgramEnd);
    splash.show();

    // Enter on Screening chooses screening mode.
    PressKey(splash.albnSkrinning, Qt::Key_Return);
    ASSERT_NE(fmMain, nullptr);
    EXPECT_TRUE(ProgramSettings->ScreeningMode);
    EXPECT_EQ(ProgramSettings->ContrastLeft, 0.5) << "the Screening keys were read";
    EXPECT_FALSE(splash.isVisible());
    EXPECT_TRUE(fmMain->isVisible());
    EXPECT_TRUE(fmMain->Button(Command::Otchet)->isVisibleTo(fmMain));
    EXPECT_FALSE(fmMain->Button(Command::Contrast)->isVisibleTo(fmMain));
    QPointer<TfmMain> first = fmMain;

    // The mail attachment of the session goes with the main window.
    const QString zip = folder.Path(QStringLiteral("measurements.zip"));
    {
        QFile f(zip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PK");
    }
    // Closing saves the settings (here a changed contrast of screening mode).
    ProgramSettings->ContrastLeft = 0.65;
    fmMain->Button(Command::Exit)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the main window frees itself";
    EXPECT_EQ(fmMain, nullptr);
    EXPECT_FALSE(QFile::exists(zip));
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(end.count(), 0);

    // Diagnostics now: a new window in diagnostics mode.
    splash.albnDiagnostika->click();
    ASSERT_NE(fmMain, nullptr);
    EXPECT_FALSE(ProgramSettings->ScreeningMode);
    EXPECT_EQ(ProgramSettings->ContrastLeft, 0.25) << "the Diagnostics keys were read anew";
    EXPECT_FALSE(fmMain->Button(Command::Otchet)->isVisibleTo(fmMain));
    EXPECT_TRUE(fmMain->Button(Command::Contrast)->isVisibleTo(fmMain));
    CloseMain();
    EXPECT_TRUE(splash.isVisible());
    ProgramSettings->ScreeningMode = true;
    ProgramSettings->LoadFromIni(false);
    EXPECT_EQ(ProgramSettings->ContrastLeft, 0.65) << "the screening window saved its settings when it closed";
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
}

// The main window is maximized: the window manager gives it the work area, the screen less the desktop's
// panels, and sizes it again when a panel comes or goes. Its layout follows: at every such size it is the
// layout of a window built for it, whole, down to 1024 x 768 less a 32-pixel panel (GNOME's top bar) or a
// 40-pixel taskbar.
TEST(MainWindow, LayoutFollowsTheSizeTheWindowManagerGivesIt)
{
    ScriptedMessages boxes;
    ProgramFolder folder;
    ProgramSettings->LoadFromIni(true);
    for (bool screening : {false, true}) {
        ProgramSettings->ScreeningMode = screening;
        for (QSize size : {QSize(1024, 736), QSize(1024, 728), QSize(1280, 992), QSize(1232, 1024)}) {
            SCOPED_TRACE(QStringLiteral("%1 x %2%3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(screening ? QStringLiteral(", screening") : QString())
                             .toStdString());
            QPointer<TfmMain> built = new TfmMain(size);
            const QMap<QString, QRect> expected = StationControlPlaces(built, built->jvscrmaxPatientData);
            CloseMain();
            delete built.data();

            QPointer<TfmMain> w = new TfmMain(QSize(1280, 1024));
            w->show();
            Settle();
            w->resize(size);
            Settle();
            ASSERT_EQ(w->size(), size);
            const QMap<QString, QRect> places = StationControlPlaces(w, w->jvscrmaxPatientData);
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                EXPECT_EQ(places.value(it.key()), it.value()) << it.key().toStdString() << " at "
                                                           << RectText(places.value(it.key())) << ", built at "
                                                           << RectText(it.value());
            std::vector<const QWidget *> column(w->Commands.begin(), w->Commands.end());
            ExpectWholeStationLayout(w, column, {w->albnAbout, w->algrbnSettings, w->algrbnWhatThis});
            EXPECT_EQ(w->jvscrmaxPatientData->geometry(),
                      QRect(CommandColumnWidth, TopBarHeight, size.width() - CommandColumnWidth,
                            size.height() - TopBarHeight));
            EXPECT_EQ(w->lNormaDir->width(), size.width() - 200);
            CloseMain();
            delete w.data();
        }
    }
    ProgramSettings->ScreeningMode = false;
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
}

TEST(MainWindow, MissingBaseFoldersAreReportedAtConstruction)
{
    ScriptedMessages boxes;
    ProgramFolder folder;
    ProgramSettings->LoadFromIni(true);
    ProgramSettings->ScreeningMode = false;
    ProgramSettings->NormBase = folder.Path(QStringLiteral("no-norm"));
    ProgramSettings->PatientsBase = folder.Path(QStringLiteral("no-patients"));
    auto *w = new TfmMain(QSize(1024, 768));
    EXPECT_EQ(boxes.Texts(), (QStringList{QStringLiteral("No folder with norm base is found."),
                                          QStringLiteral("No folder with current base is found.")}));
    EXPECT_EQ(w->StartFlags & ~(StartFlag::NoHelpFile | StartFlag::NoHtmlHelp),
              StartFlag::NoNormBase | StartFlag::NoPatientsBase);
    CloseMain();
}

TEST(MainWindow, ColumnGeometryCtrlCaptionAndEmptyState)
{
    ScriptedMessages boxes;
    ProgramFolder folder;
    ProgramSettings->LoadFromIni(true);
    ProgramSettings->ScreeningMode = false;
    auto *w = new TfmMain(QSize(1024, 768));
    TCommandButton *exit = w->Button(Command::Exit);
    EXPECT_EQ(exit->geometry(), QRect(0, 715, 128, 53));
    EXPECT_EQ(exit->Tag, 301);
    EXPECT_EQ(w->Button(Command::Compare)->geometry(), QRect(0, 21 * 23 + 25, 128, 46));
    EXPECT_EQ(w->Button(Command::MultiWindowMode)->Caption(), QStringLiteral("  MULTIWINDOW@          MODE"));
    EXPECT_EQ(w->lLayer[0]->text(), QStringLiteral("# 1 (4 mm)"));
    EXPECT_EQ(w->lLayer[6]->text(), QStringLiteral("# 7 (46 mm)"));
    EXPECT_EQ(w->albnAbout->text(), QStringLiteral("ABOUT..."));
    EXPECT_EQ(w->algrbnWhatThis->x(), 1024 - 26);
    EXPECT_EQ(w->algrbnSettings->geometry().right() + 1, w->algrbnWhatThis->x());
    EXPECT_EQ(w->albnAbout->geometry().right() + 1, w->algrbnSettings->x());
    EXPECT_EQ(w->jvscrmaxPatientData->width(), 1024 - 128);

    // No panel: the commands that need one are off, the About button shows.
    w->show();
    Settle();
    for (Command c : {Command::MedCard, Command::Measuring, Command::MeasuringInformation, Command::PatientEdit,
                      Command::Proto, Command::Print, Command::CopyNorma, Command::ClosePatients})
        EXPECT_FALSE(w->Button(c)->isEnabled()) << CommandInfoOf(c).Name;
    EXPECT_TRUE(w->Button(Command::PatientList)->isEnabled());
    EXPECT_TRUE(w->albnAbout->isVisible());
    EXPECT_FALSE(w->lSimulatedDevice->isVisible()) << "started without the simulated-device option";
    EXPECT_EQ(w->lSimulatedDevice->palette().color(QPalette::WindowText).rgb(),
              0xFF000000u | look::SimulatedDeviceNotice);
    EXPECT_TRUE(w->rzBackground->isVisible());
    EXPECT_FALSE(w->jvscrmaxPatientData->isVisible());

    // Ctrl turns ARCHIVE into NORM while held. (Qt reports the modifier state after the key's own change
    // for the modifier keys, as the system does: Ctrl down carries Ctrl, Ctrl up does not.)
    TCommandButton *archive = w->Button(Command::PatientArchive);
    EXPECT_EQ(archive->text(), QStringLiteral("ARCHIVE"));
    PressKey(w, Qt::Key_Control, Qt::NoModifier);
    EXPECT_EQ(archive->text(), QStringLiteral("NORM"));
    ReleaseKey(w, Qt::Key_A, Qt::ControlModifier); // another key up, Ctrl still held
    EXPECT_EQ(archive->text(), QStringLiteral("NORM"));
    ReleaseKey(w, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(archive->text(), QStringLiteral("ARCHIVE"));
    CloseMain();
}

TEST(MainWindow, FirstShowingWorksOffStartFlagsThroughTheArchiveCommand)
{
    ScriptedMessages boxes;
    ProgramFolder folder;
    auto *w = new TfmMain(QSize(1024, 768));
    boxes.Clear(); // the construction's own reports of the missing folders
    std::vector<ArchiveQuestion> asked;
    w->StartFlags = StartFlag::NoNormBase | StartFlag::NoPatientsBase;
    w->ArchiveCommand = [&asked](std::uint8_t &flags) {
        const ArchiveQuestion q = ArchiveQuestionFor(flags);
        asked.push_back(q);
        flags = ArchiveAnswered(flags, q, true);
    };
    w->show();
    Settle();
    EXPECT_EQ(asked, (std::vector<ArchiveQuestion>{ArchiveQuestion::NormFolder, ArchiveQuestion::PatientsFolder}));
    EXPECT_EQ(w->StartFlags, 0);
    EXPECT_TRUE(boxes.Texts().isEmpty());
    // A busy window ignores the command.
    w->Busy = true;
    w->Button(Command::PatientArchive)->click();
    EXPECT_EQ(asked.size(), 2u);
    w->Busy = false;
    CloseMain();
}

TEST(MainWindow, HelpProblemsAreReportedFirstAtTheFirstShowing)
{
    ScriptedMessages boxes;
    ProgramFolder folder;
    ProgramSettings->LoadFromIni(true);
    auto *w = new TfmMain(QSize(1024, 768));
    boxes.Clear();
    w->StartFlags = StartFlag::NoHelpFile | StartFlag::NoHtmlHelp | StartFlag::NewMonth;
    w->HelpFile = QStringLiteral("/opt/zira/ZIRA_ENG.chm");
    std::vector<ArchiveQuestion> asked;
    w->ArchiveCommand = [&asked](std::uint8_t &flags) {
        asked.push_back(ArchiveQuestionFor(flags));
        flags = ArchiveAnswered(flags, asked.back(), false);
    };
    w->show();
    Settle();
    EXPECT_EQ(boxes.Texts(), (QStringList{QStringLiteral("HTML Help is not installed on this PC."),
                                          QStringLiteral("Help file not found\n /opt/zira/ZIRA_ENG.chm.")}));
    EXPECT_EQ(asked, std::vector<ArchiveQuestion>{ArchiveQuestion::NewMonth});
    EXPECT_EQ(w->StartFlags, StartFlag::NoHelpFile | StartFlag::NoHtmlHelp) << "help bits stay";
    // A second showing asks nothing again.
    w->hide();
    w->show();
    Settle();
    EXPECT_EQ(asked.size(), 1u);
    CloseMain();
}

TEST(MainWindow, PanelsCommandForNoOpenPanelChangesNothing)
{
    ScriptedMessages boxes;
    ProgramFolder folder;
    QPointer<TfmMain> w = new TfmMain(QSize(1024, 768));
    const int messages = boxes.Texts().size();
    int stranger = 0;
    QCoreApplication::postEvent(w, new TPanelsCommandEvent(nullptr));
    QCoreApplication::postEvent(w, new TPanelsCommandEvent(&stranger));
    Settle();
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(fmMain, w.data());
    ASSERT_NE(w->Panels, nullptr);
    EXPECT_TRUE(w->Panels->PanelList.isEmpty());
    EXPECT_EQ(boxes.Texts().size(), messages);
    CloseMain();
}

namespace {
QList<QUrl> Opened;
bool RecordUrl(const QUrl &u)
{
    Opened << u;
    return false; // as when no program is registered for it
}
} // namespace

TEST(About, VersionLinksAndKeys)
{
    Opened.clear();
    UrlOpener previous = SetUrlOpener(&RecordUrl);
    {
        TfmAbout about;
        EXPECT_EQ(about.size(), QSize(559, 258));
        EXPECT_EQ(about.lVersion->text(), QStringLiteral("Version 5.6.0.0"));
        EXPECT_EQ(about.lFileDescription->text(),
                  QStringLiteral("Electroimpedance computer mammograph software for screening examination of mammary "
                                 "gland  \"ZIRA\""));
        EXPECT_FALSE(about.lCopyRight->text().isEmpty());
        EXPECT_EQ(about.albnCancel->text(), QStringLiteral("CLOSE"));
        // The link labels hold addresses without their scheme.
        EXPECT_FALSE(about.lAddress->text().contains(QLatin1Char(':')));
        about.show();
        QTest::mouseClick(about.lAddress, Qt::LeftButton);
        QTest::mouseClick(about.lMail, Qt::LeftButton);
        ASSERT_EQ(Opened.size(), 2);
        EXPECT_EQ(Opened[0], QUrl(QStringLiteral("http://") + LoadText(2303)));
        EXPECT_EQ(Opened[0].scheme(), QStringLiteral("http"));
        EXPECT_EQ(Opened[1], QUrl(QStringLiteral("mailto:") + LoadText(2304)));
        EXPECT_TRUE(about.isVisible()) << "a link that opens nothing leaves the box open";
    }
    // Esc and Enter both close it, with Cancel.
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        TfmAbout about;
        QTimer::singleShot(0, &about, [&about, key] { PressKey(&about, key); });
        EXPECT_EQ(about.ShowModal(), mrCancel) << key;
    }
    SetUrlOpener(previous);
}
