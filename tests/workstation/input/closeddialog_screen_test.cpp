// A dialog closed by the answer that starts a long work leaves nothing of itself on the screen when the work
// starts, however busy the machine, and a sign moves meanwhile: pictures of the whole X screen (not of a
// window: what the X server shows) taken where the work starts, 1.5 s after it started (or went on) after the
// answer, and every 0.3 s from 1.2 s into the work by a thread of the test with its own X connection, while
// the program's GUI thread is busy. The cases: the opening of 100 bands from the patient list, the image copy
// of 100 bands, ADD TO NORM of 100 bands, PRINT ALL of many pages behind the print dialog, and EDITING of the
// patient of 100 bands in a large base, with the question it asks in the middle of its work. And a window
// manager held still as the dialog closes: the work waits for it to take the frame away.
#include "export/Ufmcopy.h"
#include "measurement/Upatientdata.h"
#include "measurement/Ufmpatientselect.h"
#include "measurement/patientpanels.h"
#include "reports/Ufmotchetresult.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/Ufmsetproto.h"
#include "settings/commondialogs.h"
#include "platform/xconnection.h"
#include "settings/longwork.h"
#include "tests/common/rootgrabs.h"
#include "tests/common/scriptedmessages.h"
#include "tests/platform/filecallhooks.h"
#include "tests/reports/report_fixture.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmpatientdata.h"

#include <QApplication>
#include <QDialog>
#include <QPalette>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QListWidget>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

namespace {
constexpr int kBands = 100;

// A slow medium: each write waits 20 ms, so that a copy of the bands (or their addition to the norm) outlasts the pictures however fast
// the machine's disk is.
ssize_t SlowWrite(int fd, const void *data, size_t size)
{
    ::usleep(20000);
    return ::write(fd, data, size);
}
// The same medium where the kernel copies a file's bytes (a copy's files).
ssize_t SlowCopyRange(int in, int out, size_t size)
{
    ::usleep(20000);
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}
const QString kCode = QStringLiteral("7001");

// The cursor the program showed at the first write (the cursor the work shows); the first 400 writes (some
// 60 measurements' new versions) wait 5 ms each, so that the change outlasts the pictures and the test
// stays short.
Qt::CursorShape g_cursorAtFirstWrite = Qt::BlankCursor;
int g_writes = 0;
ssize_t SlowWriteSeeingCursor(int fd, const void *data, size_t size)
{
    if (g_writes++ == 0) {
        const QCursor *c = QGuiApplication::overrideCursor();
        g_cursorAtFirstWrite = c ? c->shape() : Qt::ArrowCursor;
    }
    if (g_writes <= 400)
        ::usleep(5000);
    return ::write(fd, data, size);
}

// The modal window as T; a failure, and the window closed, when it is another.
template <class T> T *Expected(QWidget *modal)
{
    auto *t = qobject_cast<T *>(modal);
    if (!t) {
        ADD_FAILURE() << "another window came: " << modal->metaObject()->className();
        if (auto *d = qobject_cast<QDialog *>(modal))
            d->reject();
    }
    return t;
}

// A dialog as the screen showed it, and where.
struct DialogPicture {
    QString Name;
    QImage Picture;
    QRect Place;
};

// The dialog's picture once the screen shows it drawn: its place on the screen shows something else than
// before it came and stays the same from one look to the next.
DialogPicture PictureOf(QWidget *dialog, const QImage &before)
{
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QImage screen, last;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QRect place = dialog->frameGeometry();
        screen = GrabRootWindow();
        const bool still = !last.isNull() && screen.copy(place) == last.copy(place) &&
                           screen.copy(place) != before.copy(place);
        last = screen;
        return still;
    }, 20000)) << "the dialog never showed on the screen";
    return {QString::fromLatin1(dialog->metaObject()->className()), screen, dialog->frameGeometry()};
}

// Where the program drew its progress signs (the long work's bar, the opening's bar, the page PRINT ALL
// prints) on the screen.
class ProgressPlaces : public QObject {
public:
    ProgressPlaces() { qApp->installEventFilter(this); }
    ~ProgressPlaces() override { qApp->removeEventFilter(this); }
    QRegion Places;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *w = qobject_cast<QWidget *>(o);
        static const QStringList names{QStringLiteral("LongWorkProgress"), QStringLiteral("OpeningProgress"),
                                       QStringLiteral("lPrintProgress")};
        if (w && e->type() == QEvent::Paint && names.contains(w->objectName()))
            Places += QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        return false;
    }
};

// The screen where the work starts (and goes on after a box answered in it), at 1.2 s and 1.5 s after the
// work started (or went on) after the last answer, and every 0.3 s from 1.2 s after the work started.
class WorkScreens {
public:
    WorkScreens()
    {
        TLongWork::ScreenUpToDate = [this] {
            AtWork.push_back({GrabRootWindow(), Dialogs.size()});
            // The pictures after the answer are timed from the work's (re)start it led to: the wait for the
            // window manager to take the answered dialog's frame away comes first, as long as a loaded
            // machine makes it.
            if (std::exchange(GrabsDue, false))
                Grabs.Start();
            // The work's own sign is looked at from the work's start on: the wait for the window manager to
            // take the answered dialog's frame away comes before it, as long as a loaded machine makes it.
            if (!Dialogs.empty() && !WorkClock.isValid()) {
                WorkGrabs.Start();
                WorkClock.start();
            }
        };
    }
    ~WorkScreens() { TLongWork::ScreenUpToDate = nullptr; }
    WorkScreens(const WorkScreens &) = delete;
    WorkScreens &operator=(const WorkScreens &) = delete;

    // Before the command: the screen the dialogs will cover, once nothing changes in the place of the
    // program's windows from one look to the next (a desktop's clock or load meter elsewhere may).
    void Begin()
    {
        QRect ours;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                ours |= w->frameGeometry();
        QImage last;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            Before = GrabRootWindow();
            const bool still = !last.isNull() && Before.copy(ours) == last.copy(ours);
            last = Before;
            return still;
        }, 20000)) << "the screen never settled";
        ASSERT_FALSE(Before.isNull()) << "no picture of the X screen";
        AtWork.clear();
    }
    // Pictures the dialog, then the clock of the later pictures starts and answer closes it.
    void Answer(QWidget *dialog, const std::function<void()> &answer)
    {
        Dialogs.push_back(PictureOf(dialog, Before));
        GrabsDue = true;
        answer();
    }
    // After the command: the screen showed no closed dialog where the work started (nor where it went on
    // after a box), nor 1.5 s after the work started after the answer, and it changed between two of the
    // pictures taken every 0.3 s from 1.2 s after the work started while the work ran (a sign moves).
    void Expect(const QString &what)
    {
        const qint64 took = WorkClock.isValid() ? WorkClock.elapsed() : 0;
        const std::vector<QImage> &shots = Grabs.Wait();
        const std::vector<QImage> &working = WorkGrabs.Wait();
        ASSERT_EQ(shots.size(), 2u);
        ASSERT_FALSE(GrabsDue) << what.toStdString() << ": no work started after the answer";
        const QDir out(ScreenBuildDir());
        const QString stem = QStringLiteral("closed-dialog-") + what;
        for (size_t i = 0; i < shots.size(); ++i)
            shots[i].save(out.filePath(stem + QStringLiteral("-%1.png").arg(i)));
        for (size_t i = 0; i < AtWork.size(); ++i)
            AtWork[i].Screen.save(out.filePath(stem + QStringLiteral("-atwork-%1.png").arg(i)));
        for (const DialogPicture &d : Dialogs)
            d.Picture.copy(d.Place).save(out.filePath(stem + QStringLiteral("-dialog-") + d.Name + ".png"));
        ASSERT_FALSE(Dialogs.empty());
        // Each start of the work, and each going on after a box, after a dialog was answered.
        bool looked = false;
        for (const TAtWork &a : AtWork)
            for (size_t d = 0; d < a.Answered; ++d) {
                looked = true;
                EXPECT_LT(DialogPixelsLeft(Before, Dialogs[d].Picture, a.Screen, Dialogs[d].Place), 0.05)
                    << what.toStdString() << ": " << Dialogs[d].Name.toStdString()
                    << " still on the screen where the work starts";
            }
        EXPECT_TRUE(looked) << what.toStdString() << ": no work started after the answer";
        for (const DialogPicture &d : Dialogs)
            EXPECT_LT(DialogPixelsLeft(Before, d.Picture, shots[1], d.Place, Signs.Places), 0.05)
                << what.toStdString() << ": " << d.Name.toStdString() << " still on the screen 1.5 s into the work";
        // The sign, which shows after a second, moves from one picture to a later one taken while the work ran
        // (a fast machine may copy 100 bands in less than two pictures; a loaded one, or a box the work waits
        // on, may hold the sign still between two of them).
        ASSERT_EQ(working.size(), kWorkGrabsMs.size());
        qint64 most = 0;
        int during = 0;
        for (size_t i = 0; i < kWorkGrabsMs.size() && kWorkGrabsMs[i] + 100 < took; ++i, ++during)
            if (i > 0)
                most = std::max(most, ChangedPixels(working[i - 1], working[i]));
        if (during >= 2) {
            EXPECT_GT(most, 20) << what.toStdString() << ": nothing moves";
        }
    }

    QImage Before;
    std::vector<DialogPicture> Dialogs;
    // The screen where a work brought it up to date, and how many dialogs had been answered then.
    struct TAtWork {
        QImage Screen;
        size_t Answered = 0;
    };
    std::vector<TAtWork> AtWork;
    TimedRootGrabs Grabs{{1200, 1500}};
    bool GrabsDue = false; // an answer was given, its work has not brought the screen up to date yet
    // From 1.2 s after the work started, every 0.3 s.
    static inline const std::vector<int> kWorkGrabsMs{1200, 1500, 1800, 2100, 2400, 2700, 3000};
    TimedRootGrabs WorkGrabs{kWorkGrabsMs};
    QElapsedTimer WorkClock;
    ProgressPlaces Signs;
};

class ClosedDialogScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_NO_FATAL_FAILURE(folder.Make());
        // One patient with kBands measurements.
        TestPatient p{kCode, QStringLiteral("Many Bands"), 3, 4, 1971, 0, QStringLiteral("Screen")};
        for (int i = 0; i < kBands; ++i) {
            p.Stamp = StampFromWallClock(QDate(2026, 11, 1 + i % 28), QTime(8 + i / 28, 0));
            auto d = TestRecord(p);
            FillTestLayers(*d);
            WriteMeasurementFile(QDir(folder.Base).filePath(MeasurementFileName(p.Stamp)), *d, nullptr, nullptr);
        }
        w = new TfmMain(QGuiApplication::primaryScreen()->geometry().size());
        w->ShowMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        w->Panels->PatientsList.ScanFolder(folder.Base);
        w->activateWindow();
        w->raise();
        (void)QTest::qWaitForWindowActive(w); // the screen's settling is waited for before each picture
    }
    void TearDown() override
    {
        CancelModalHooks();
        if (w) {
            w->close();
            delete w.data();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        folder.RestoreSettings();
    }

    // The patient's bands opened the short way.
    void OpenTheBands()
    {
        TPatientsList &list = w->Panels->PatientsList;
        const int i = list.IndexOf(kCode);
        ASSERT_GE(i, 0);
        w->Panels->OpenChosenPatient(kCode, QString());
        w->ApplyMode();
        ASSERT_EQ(w->Panels->PanelList.size(), kBands);
    }

    ExampleProgramFolder folder;
    ScriptedMessages boxes;
    QPointer<TfmMain> w;
};
// The fixture's parts for a shared test body.
class ClosedDialogScreenEditing : public ClosedDialogScreen {
public:
    using ClosedDialogScreen::OpenTheBands;
    using ClosedDialogScreen::folder;
    using ClosedDialogScreen::w;
};
} // namespace

TEST_F(ClosedDialogScreen, OpeningBandsFromThePatientList)
{
    WorkScreens screens;
    ASSERT_NO_FATAL_FAILURE(screens.Begin());
    WhenModalShown([&](QWidget *m) {
        auto *f = Expected<TfmPatientSelect>(m);
        if (!f)
            return;
        const QList<QListWidgetItem *> items = f->allstbxPatient->findItems(kCode, Qt::MatchStartsWith);
        ASSERT_FALSE(items.isEmpty());
        f->allstbxPatient->setCurrentItem(items.first());
        items.first()->setSelected(true);
        screens.Answer(f, [f] { f->albnOk->click(); });
    });
    w->albnPatientListClick();
    EXPECT_EQ(w->Panels->PanelList.size(), kBands);
    screens.Expect(QStringLiteral("list"));
}

TEST_F(ClosedDialogScreen, ImageCopyOfManyBands)
{
    ASSERT_NO_FATAL_FAILURE(OpenTheBands());
    QTemporaryDir into;
    WorkScreens screens;
    ASSERT_NO_FATAL_FAILURE(screens.Begin());
    WhenModalShown([&](QWidget *m) {
        auto *choice = Expected<TfmSetProto>(m);
        if (!choice)
            return;
        screens.Dialogs.push_back(PictureOf(choice, screens.Before));
        WhenModalShown([&](QWidget *m2) {
            auto *f = Expected<TfmCopy>(m2);
            if (!f)
                return;
            f->alrbnAll->click();
            f->aledDestDir->setText(into.path());
            screens.Answer(f, [f] { f->albnOk->click(); });
        });
        choice->albnOk->click();
    });
    TFileCallHooks slow;
    slow.Write = SlowWrite;
    slow.CopyRange = SlowCopyRange;
    const TInstalledFileCallHooks medium(slow);
    w->albnCopyClick();
    EXPECT_GE(QDir(into.path()).entryList(QDir::Files).size(), kBands);
    screens.Expect(QStringLiteral("copy"));
}

TEST_F(ClosedDialogScreen, AddToNormOfManyBands)
{
    ASSERT_NO_FATAL_FAILURE(OpenTheBands());
    const QDir norm(ProgramSettings->NormBase);
    const qsizetype before = norm.entryList({QStringLiteral("*.tdb")}, QDir::Files).size();
    WorkScreens screens;
    ASSERT_NO_FATAL_FAILURE(screens.Begin());
    WhenModalShown([&](QWidget *m) {
        auto *f = Expected<TfmCopy>(m);
        if (!f)
            return;
        f->alrbnAll->click();
        screens.Answer(f, [f] { f->albnOk->click(); });
    });
    TFileCallHooks slow;
    slow.Write = SlowWrite;
    slow.CopyRange = SlowCopyRange;
    const TInstalledFileCallHooks medium(slow);
    w->albnCopyNormaClick();
    EXPECT_EQ(norm.entryList({QStringLiteral("*.tdb")}, QDir::Files).size(), before + kBands);
    screens.Expect(QStringLiteral("norm"));
}

// PRINT ALL of many pages from the report lists window over the main window, behind the system's print
// dialog (printing into a PDF file).
TEST_F(ClosedDialogScreen, PrintAllOfManyPages)
{
    ProgramSettings->ScreeningMode = true;
    MemoryArchive a;
    const int pages = 200;
    TfmOtchetResult f(&a.List);
    for (int i = 0; i < pages; ++i) {
        const QString file = QStringLiteral("%1.tdb").arg(1417600000 + i * 3600);
        const QByteArray code = "C" + QByteArray::number(i), name = "Patient " + QByteArray::number(i);
        auto r = Record(code.constData(), name.constData(), 2014, 12, 3, 1);
        r->Layer2Mean = 0.3f;
        r->Age = 40;
        r->BirthYear = 1974;
        r->BirthMonth = 2;
        r->BirthDay = 1;
        a.Add(file, std::move(r));
        f.AddToReportLists(LineOf(QString::fromLatin1(code), QString::fromLatin1(name), file), 0);
    }
    f.PrepareLists();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("all.pdf"));
    const PrintDialogHook saved = PrintDialog1();
    const auto restore = qScopeGuard([&] { PrintDialog1() = saved; });
    PrintDialog1() = [&](QWidget *parent, QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    };
    WorkScreens screens;
    ASSERT_NO_FATAL_FAILURE(screens.Begin());
    WhenModalShown([&](QWidget *m) {
        auto *d = Expected<QDialog>(m);
        if (!d)
            return;
        screens.Answer(d, [d] { d->accept(); });
    });
    f.PrintAllReports();
    EXPECT_TRUE(QFileInfo(pdf).size() > 0);
    screens.Expect(QStringLiteral("printall"));
}

// EDITING of the patient of 100 open bands to another code, in a base of many more files, on a slow medium:
// the work shows the wait cursor and the dialog does not stay on the screen. With question, a measurement of
// the patient that is not open makes EDITING ask about it in the middle of the work (after the base was
// looked through): the box answered does not stay on the screen either.
namespace {
void EditInALargeBase(ClosedDialogScreenEditing &t, bool question)
{
    ASSERT_NO_FATAL_FAILURE(t.OpenTheBands());
    TfmMain *w = t.w;
    const QDir base(t.folder.Base);
    // Many small files besides the measurements.
    for (int i = 0; i < 3000; ++i) {
        QFile f(base.filePath(QStringLiteral("note%1.txt").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    if (question) {
        TestPatient p{kCode, QStringLiteral("Many Bands"), 3, 4, 1971, 0, QStringLiteral("Screen")};
        p.Stamp = StampFromWallClock(QDate(2026, 10, 15), QTime(9, 0));
        auto d = TestRecord(p);
        FillTestLayers(*d);
        WriteMeasurementFile(base.filePath(MeasurementFileName(p.Stamp)), *d, nullptr, nullptr);
    }
    w->Panels->PatientsList.ScanFolder(t.folder.Base);

    const MessageSink scripted = SetMessageSink(ShowMessageForm); // the question as the program shows it
    const auto back = qScopeGuard([scripted] { SetMessageSink(scripted); });
    WorkScreens screens;
    ASSERT_NO_FATAL_FAILURE(screens.Begin());
    bool asked = false;
    WhenModalShown([&](QWidget *m) {
        auto *f = Expected<TfmPatientData>(m);
        if (!f)
            return;
        f->aledCode->setText(QStringLiteral("7002"));
        if (!question) {
            screens.Answer(f, [f] { f->albnOk->click(); });
            return;
        }
        screens.Dialogs.push_back(PictureOf(f, screens.Before));
        WhenModalShown([&](QWidget *m2) {
            auto *box = Expected<TfmErrorMessage>(m2);
            if (!box)
                return;
            asked = true;
            EXPECT_EQ(QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : -1,
                      Qt::ArrowCursor) << "the question is answered with the arrow";
            screens.Answer(box, [box] { box->albnOK->click(); });
        });
        f->albnOk->click();
    });
    g_writes = 0;
    g_cursorAtFirstWrite = Qt::BlankCursor;
    TFileCallHooks slow;
    slow.Write = SlowWriteSeeingCursor;
    const TInstalledFileCallHooks medium(slow);
    w->albnPatientEditClick();
    EXPECT_EQ(asked, question);
    EXPECT_EQ(g_cursorAtFirstWrite, Qt::WaitCursor);
    EXPECT_EQ(FieldText(w->Panels->PanelList.first()->Data.Header.PatientCode), QByteArray("7002"));
    screens.Expect(question ? QStringLiteral("editing-question") : QStringLiteral("editing"));
}
} // namespace

TEST_F(ClosedDialogScreenEditing, EditingInALargeBase) { EditInALargeBase(*this, false); }

TEST_F(ClosedDialogScreenEditing, EditingInALargeBaseWithAQuestionInTheMiddle) { EditInALargeBase(*this, true); }

namespace {
// The window manager's process: the client that made the window it names on the root as its own, in the X
// server's word (0 when the server does not say).
pid_t WindowManagerPid()
{
    xcb_connection_t *c = XConnection();
    if (!c)
        return 0;
    TXProperty check(c, XRootWindow(c), XAtom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 1);
    const uint32_t window = check.First();
    return window ? pid_t(XWindowClientPid(c, window)) : 0;
}

// The share of the picture's pixels that are of the colour.
double ShareOf(const QImage &picture, QRgb colour)
{
    if (picture.isNull())
        return 0;
    qsizetype same = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            same += (picture.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return double(same) / double(picture.width() * picture.height());
}
} // namespace

// A window manager that takes a closed dialog's frame away late (stopped here until the work waits for it, as a
// loaded machine holds it): the work started by the answer waits for the frame to go, and the screen at the
// work's start shows the window under the dialog where the dialog was, not the dialog's frame.
TEST(ClosedFrames, TheFrameOfADialogTheWindowManagerTakesAwayLateIsGoneWhenTheWorkBegins)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const pid_t wm = WindowManagerPid();
    if (wm <= 0 || wm == ::getpid())
        GTEST_SKIP() << "needs a window manager whose process the X server names";
    const QRgb under = qRgb(0x20, 0xa0, 0x40), over = qRgb(0xc0, 0x30, 0x30);
    const auto painted = [](QWidget &w, QRgb colour) {
        QPalette p = w.palette();
        p.setColor(QPalette::Window, QColor(colour));
        w.setPalette(p);
        w.setAutoFillBackground(true);
    };
    QWidget main;
    painted(main, under);
    main.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(0, 0, -40, -40));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QDialog dialog(&main);
    painted(dialog, over);
    dialog.resize(300, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QRect place;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            place = dialog.frameGeometry();
            return ShareOf(GrabRootWindow().copy(dialog.geometry()), over) > 0.99;
        },
        10000))
        << "the dialog is on the screen";

    // The window manager stops before the dialog closes and goes on once the work waits for it to take the
    // frame away, or when the test ends (and, should the test crash, half a minute later: told by a child
    // process, which the test's end takes away).
    const pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) {
        const struct timespec halfAMinute {30, 0};
        ::nanosleep(&halfAMinute, nullptr);
        ::kill(wm, SIGCONT);
        ::_exit(0);
    }
    const auto resumeAtEnd = qScopeGuard([wm, keeper] {
        ::kill(wm, SIGCONT);
        ::kill(keeper, SIGKILL);
        ::waitpid(keeper, nullptr, 0);
    });
    ASSERT_EQ(::kill(wm, SIGSTOP), 0);
    bool waited = false;
    TLongWork::WaitingForClosedFrames = [&] {
        waited = true;
        ::kill(wm, SIGCONT);
    };
    QImage atStart;
    TLongWork::ScreenUpToDate = [&] { atStart = GrabRootWindow(); };
    dialog.hide();
    {
        TLongWork work(&main);
    }
    TLongWork::ScreenUpToDate = nullptr;
    TLongWork::WaitingForClosedFrames = nullptr;
    EXPECT_TRUE(waited) << "the work did not wait for the frame the stopped window manager kept on the screen";
    EXPECT_GT(ShareOf(atStart.copy(place), under), 0.99)
        << "where the dialog and its frame were, the screen at the work's start shows "
        << int(ShareOf(atStart.copy(place), under) * 100) << "% of the window under it";
}
