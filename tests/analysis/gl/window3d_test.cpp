// The 3D window: its controls, placement, caption, keys and closing; the picture and film buttons with
// their files and lists.
#include "tests/analysis/gl/gl_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "measurement/attachments.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "platform/oserror.h"
#include "tests/platform/filecallhooks.h"
#include "tests/common/failingdisk.h"
#include "settings/ALControls.h"
#include "settings/commondialogs.h"
#include "settings/messagesink.h"
#include "settings/windowstacking.h"
#include "settings/longwork.h"
#include "platform/xconnection.h"
#include "tests/analysis/gl/refusinggl.h"
#include "tests/analysis/gl/screencursor.h"
#include "tests/common/pixels.h"

#include <QAbstractNativeEventFilter>
#include <cstring>

#include <QScopeGuard>
#include <xcb/xcb.h>

namespace {
// The save dialog answers with the given names in turn (empty: cancelled) and notes what it proposed.
struct ScriptedSaveDialog {
    ScriptedSaveDialog() : Saved(Save3DFileName())
    {
        Save3DFileName() = [this](QWidget *, const QString &filter, const QString &proposed, const QString &suffix) {
            Proposed << proposed;
            Filters << filter;
            Suffixes << suffix;
            return Answers.isEmpty() ? QString() : Answers.takeFirst();
        };
    }
    ~ScriptedSaveDialog() { Save3DFileName() = Saved; }
    QStringList Answers, Proposed, Filters, Suffixes;
    SaveNameAsker Saved;
};

// A film writer that fails to write frame `failAt` (counted from 0).
class FailingFilm : public CAviFile {
public:
    FailingFilm(const QString &name, int fps, int w, int h, int bits, int failAt)
        : CAviFile(name, fps, w, h, bits), FailAt(failAt)
    {
    }
    void AddFrame() override
    {
        if (FrameCount == FailAt)
            throw EOSError(QStringLiteral("AVIStreamWrite::Error"));
        CAviFile::AddFrame();
    }
    int FailAt;
};

QString Caption(int id) { return LoadText(id); }
} // namespace

TEST_F(View3DTest, WindowControlsCaptionsAndPlaces)
{
    TIzmerPanel *p = NewPanel();
    p->ColorScale = false;
    p->ColorCount = 0;
    p->Palette = Palette16.data();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w);
    EXPECT_EQ(p->ColorCount, 2) << "the band turns 64 colours";
    EXPECT_TRUE(p->ColorScale);
    EXPECT_EQ(w->Palette, Palette64.data());
    EXPECT_EQ(w->size(), QSize(602, 715));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(KeptAboveMainWindow(w)) << "a window manager keeps it over the full-screen main window";
    EXPECT_EQ(w->objectName(), "fm3DList");
    EXPECT_EQ(w->rzpl3D->geometry(), QRect(1, 20, 600, 600));
    EXPECT_EQ(w->rzplButons->geometry(), QRect(1, 621, 600, 94));
    const QString turn = Caption(2900) + ' ';
    struct Control {
        QAbstractButton *button;
        QString caption, hint;
        QRect place;
        int tag;
    };
    const Control controls[] = {
        {w->albnSaveBitmap, Caption(504) + ' ' + Caption(2003).toUpper(), "", QRect(401, 1, 198, 23), 0},
        {w->albnSaveVideo, Caption(2912) + ' ' + Caption(198).toUpper(), "", QRect(401, 24, 198, 23), 0},
        {w->albnPrint, Caption(120), "", QRect(401, 47, 198, 23), 0},
        {w->albnClose, Caption(700), "", QRect(401, 70, 198, 23), 0},
        {w->albnRotateUp, QString(QChar(0x2191)), turn + Caption(2901), QRect(28, 3, 52, 22), 1},
        {w->albnRotateRight, QString(QChar(0x2192)), turn + Caption(1821), QRect(79, 24, 26, 47), 2},
        {w->albnRotateDown, QString(QChar(0x2193)), turn + Caption(2902), QRect(28, 70, 52, 22), 3},
        {w->albnRotateLeft, QString(QChar(0x2190)), turn + Caption(1820), QRect(3, 24, 26, 47), 4},
        {w->albnZoomIn, "+", Caption(2905), QRect(29, 25, 25, 45), 5},
        {w->albnZoomOut, "-", Caption(2906), QRect(54, 25, 25, 45), 6},
        {w->alchbxImageOutsideContacts, Caption(2911), "", QRect(119, 45, 270, 17), 0},
    };
    for (const Control &c : controls) {
        EXPECT_EQ(c.button->text(), c.caption) << c.button->objectName().toStdString();
        EXPECT_EQ(c.button->toolTip(), c.hint) << c.button->objectName().toStdString();
        EXPECT_EQ(c.button->geometry(), c.place) << c.button->objectName().toStdString();
        if (auto *b = qobject_cast<TALButtonBase *>(c.button)) {
            EXPECT_EQ(b->Tag, c.tag) << c.button->objectName().toStdString();
        }
    }
    EXPECT_EQ(w->lVisibleLayer->text(), Caption(2907));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(w->LayerBoxes[size_t(i)]->text(), QString::number(i + 1));
        EXPECT_TRUE(w->LayerBoxes[size_t(i)]->isChecked());
    }
    EXPECT_FALSE(w->lRecord->isVisible());
    EXPECT_EQ(w->alchbxImageOutsideContacts->isChecked(), ProgramSettings->Show3DOutsideContacts);
    EXPECT_EQ(w->View->OutsideContacts, ProgramSettings->Show3DOutsideContacts);
    SaveShot(w, "window3d.png");

    // A second panel's window would open at the same place: 20 pixels right and down. Its long caption
    // is cut to fit 596 pixels with "...".
    TIzmerPanel *q = NewPanel("V.2", 1700003100);
    q->lDescription->setText(QStringLiteral("Date: 14.11.2023 10:00. Comment: ") + QString(200, QLatin1Char('w')));
    Tfm3DList *second = Open(q);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pos(), w->pos() + QPoint(20, 20));
    const QString text = second->lDescription->text();
    EXPECT_TRUE(text.endsWith("...")) << text.toStdString();
    const QFontMetrics metrics(second->lDescription->font());
    EXPECT_LE(metrics.horizontalAdvance(text), 596);
    EXPECT_GT(metrics.horizontalAdvance(text.chopped(3) + QStringLiteral("w...")), 596) << "cut no more than needed";
    EXPECT_EQ(w->lDescription->text(), p->lDescription->text()) << "a short caption stays whole";
}

TEST_F(View3DTest, KeysStepAndMoveTheFocusButtonsStepEscCloses)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w);
    CImage3D7Layer *v = w->View;
    struct Key {
        int code;
        QAbstractButton *button;
        float dx, dy, dz;
    };
    const Key keys[] = {{0x26, w->albnRotateUp, -5, 0, 0},  {0x28, w->albnRotateDown, 5, 0, 0},
                        {0x25, w->albnRotateLeft, 0, -5, 0}, {0x27, w->albnRotateRight, 0, 5, 0},
                        {0x6B, w->albnZoomIn, 0, 0, 5},      {0x6D, w->albnZoomOut, 0, 0, -5}};
    for (const Key &k : keys) {
        const CCamera3D before = v->Camera;
        w->Key3D(k.code);
        EXPECT_FLOAT_EQ(v->Camera.AngleX, before.AngleX + k.dx) << k.code;
        EXPECT_FLOAT_EQ(v->Camera.AngleY, before.AngleY + k.dy) << k.code;
        EXPECT_FLOAT_EQ(v->Camera.Zoom, before.Zoom + k.dz) << k.code;
        EXPECT_EQ(w->focusWidget(), k.button) << k.code;
    }
    const CCamera3D before = v->Camera;
    w->Key3D(0x41); // another key does nothing
    EXPECT_FLOAT_EQ(v->Camera.AngleX, before.AngleX);
    EXPECT_FLOAT_EQ(v->Camera.Zoom, before.Zoom);

    // A press on a button makes one step; so does the space bar, also repeating.
    QTest::mousePress(w->albnRotateRight, Qt::LeftButton);
    QTest::mouseRelease(w->albnRotateRight, Qt::LeftButton);
    EXPECT_FLOAT_EQ(v->Camera.AngleY, before.AngleY + 5);
    w->albnZoomIn->setFocus();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(w->albnZoomIn, &space);
    QApplication::sendEvent(w->albnZoomIn, &space);
    EXPECT_FLOAT_EQ(v->Camera.Zoom, before.Zoom + 10);

    QPointer<Tfm3DList> guard = w;
    QTest::keyClick(w, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_FALSE(p->View3DShown);
    EXPECT_FALSE(p->View3D);
}

TEST_F(View3DTest, PictureButtonProposesUniqueNamesAndListsOnlyThe3DViewFolder)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w);
    ScriptedSaveDialog dialog;
    const QString folder = QDir(Base.path()).filePath("3DView");
    const QString stem = QFileInfo(p->FilePath).completeBaseName();
    ASSERT_FALSE(QDir(folder).exists());
    dialog.Answers << folder + '/' + stem + ".jpg";
    w->albnSaveBitmap->click();
    ASSERT_EQ(dialog.Proposed.size(), 1);
    EXPECT_EQ(dialog.Proposed[0], folder + '/' + stem + ".jpg");
    EXPECT_EQ(dialog.Filters[0], "JPEG Image File (*.jpg)");
    EXPECT_EQ(dialog.Suffixes[0], "jpg");
    EXPECT_TRUE(QFile::exists(folder + '/' + stem + ".jpg"));
    ASSERT_TRUE(p->ViewFiles);
    EXPECT_EQ(p->ViewFiles->ViewImages.size(), 1);

    // The second proposal has "_1"; the same name saved again is listed once; no extension: ".jpg".
    dialog.Answers << folder + '/' + stem + ".jpg" << folder + "/typed";
    w->albnSaveBitmap->click();
    w->albnSaveBitmap->click();
    EXPECT_EQ(dialog.Proposed[1], folder + '/' + stem + "_1.jpg");
    EXPECT_TRUE(QFile::exists(folder + "/typed.jpg"));
    EXPECT_EQ(p->ViewFiles->ViewImages.size(), 2);

    // Saved outside the 3D-view folder: written, not listed. Another extension: nothing, text 157.
    QTemporaryDir outside;
    dialog.Answers << outside.filePath("elsewhere.jpg") << outside.filePath("picture.png");
    w->albnSaveBitmap->click();
    EXPECT_TRUE(QFile::exists(outside.filePath("elsewhere.jpg")));
    EXPECT_EQ(p->ViewFiles->ViewImages.size(), 2);
    EXPECT_TRUE(Boxes.Texts().isEmpty());
    w->albnSaveBitmap->click();
    EXPECT_FALSE(QFile::exists(outside.filePath("picture.png")));
    EXPECT_EQ(Boxes.Texts(), QStringList{LoadText(157).replace("%s", outside.filePath("picture.png"))});
    // Cancelled: nothing.
    w->albnSaveBitmap->click();
    EXPECT_EQ(p->ViewFiles->ViewImages.size(), 2);
}

namespace {
// Notes each folder flushed, by its path; the one named fails with EIO (a failing disk).
std::vector<std::string> g_flushed;
std::string g_failingFolder;
int NotedFlush(int fd)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    g_flushed.emplace_back(path, n > 0 ? size_t(n) : 0);
    if (g_flushed.back() == g_failingFolder) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
} // namespace

// The picture button makes the 3D-view folder in the patients base: the base is flushed (the new folder's
// name on the disk) before the picture is saved in it. When that flush fails, the save stops with the
// reason: no picture, nothing listed; the next click, with the disk answering, saves.
TEST_F(View3DTest, PictureButtonFlushesTheFolderItMakesInItsParent)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w);
    ScriptedSaveDialog dialog;
    const QString base = QFileInfo(Base.path()).canonicalFilePath();
    const QString folder = QDir(Base.path()).filePath("3DView");
    const QString picture = folder + '/' + QFileInfo(p->FilePath).completeBaseName() + ".jpg";
    ASSERT_FALSE(QDir(folder).exists());
    TFileCallHooks hooks;
    hooks.FsyncFolder = NotedFlush;
    const TInstalledFileCallHooks noted(hooks);
    g_failingFolder = base.toStdString();
    g_flushed.clear();
    dialog.Answers << picture;
    w->albnSaveBitmap->click();
    EXPECT_EQ(Boxes.Texts(), QStringList{LoadText(1507).replace("%s", folder) + '\n' + SystemErrorReason(EIO)});
    EXPECT_TRUE(dialog.Proposed.isEmpty()) << "stopped before the dialog";
    EXPECT_FALSE(QFile::exists(picture));
    ASSERT_TRUE(p->ViewFiles);
    EXPECT_TRUE(p->ViewFiles->ViewImages.isEmpty());

    // Made anew where the disk answers: the base first, then the picture's folder once it has its name.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    Boxes.Clear();
    g_failingFolder.clear();
    g_flushed.clear();
    w->albnSaveBitmap->click();
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(QFile::exists(picture));
    EXPECT_EQ(p->ViewFiles->ViewImages.size(), 1);
    ASSERT_GE(g_flushed.size(), 2u);
    EXPECT_EQ(g_flushed[0], base.toStdString());
    EXPECT_EQ(g_flushed[1], (base + "/3DView").toStdString());
}

// SAVE IMAGE on a failing disk: the flush of the picture's bytes fails (it never gets its name: no picture,
// nothing listed, text 157), or the flush of its folder after the rename (the picture has its name, the
// disk did not confirm it: said so, and listed as the file it is). Each box says the system's reason.
TEST_F(View3DTest, AFailedFlushOfThePictureSaysWhatIsOnDiskAndWhy)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w);
    ScriptedSaveDialog dialog;
    const QString folder = QDir(Base.path()).filePath("3DView");
    const QString picture = folder + '/' + QFileInfo(p->FilePath).completeBaseName() + ".jpg";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char *what;
        bool folderFlush;
        int text;
        bool named;
    } const cases[] = {
        {"the picture's own flush", false, 157, false},
        {"its folder's flush", true, 30632, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(picture);
        if (p->ViewFiles)
            p->ViewFiles->ViewImages.clear();
        Boxes.Clear();
        TFileCallHooks hooks;
        if (c.folderFlush) {
            g_failingFolder = QFileInfo(folder).canonicalFilePath().toStdString();
            hooks.FsyncFolder = NotedFlush;
        } else {
            hooks.Fsync = FlushFailsWithEio;
        }
        {
            const TInstalledFileCallHooks failing(hooks);
            dialog.Answers << picture;
            w->albnSaveBitmap->click();
        }
        g_failingFolder.clear();
        EXPECT_EQ(Boxes.Texts(), QStringList{LoadText(c.text).replace("%s", picture) + '\n' + SystemErrorReason(EIO)});
        EXPECT_EQ(QFile::exists(picture), c.named);
        ASSERT_TRUE(p->ViewFiles);
        EXPECT_EQ(p->ViewFiles->ViewImages.size(), c.named ? 1 : 0);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), c.named ? 1 : 0) << "no temporary left";
    }
}

namespace {
class FilmTest : public View3DTest {
protected:
    void SetUp() override
    {
        View3DTest::SetUp();
        if (IsSkipped())
            return;
        SavedCodec = AskFilmCodec();
        SavedMaker = MakeFilmWriter();
        AskFilmCodec() = [this](QWidget *) { return Codec; };
        MakeFilmWriter() = [this](const QString &name, int fps, int w, int h, int bits) -> std::unique_ptr<CAviFile> {
            Fps = fps;
            return std::make_unique<FailingFilm>(name, fps, w, h, bits, FailAt);
        };
        Folder = QDir(Base.path()).filePath("3DView");
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            AskFilmCodec() = SavedCodec;
            MakeFilmWriter() = SavedMaker;
        }
        View3DTest::TearDown();
    }
    // Ticks of the recording timer by hand, the clock moved 100 ms each.
    void Tick(Tfm3DList *w, int n)
    {
        for (int i = 0; i < n; ++i) {
            Now += 100;
            w->tmrAVIRecTimer();
        }
    }
    Tfm3DList *OpenWithClock(TIzmerPanel *p)
    {
        Tfm3DList *w = Open(p);
        if (w)
            w->Clock = [this] { return Now; };
        return w;
    }
    QStringList FolderFiles() const { return QDir(Folder).entryList(QDir::Files | QDir::Hidden); }

    std::optional<AviCodec> Codec = AviCodec::MotionJpeg;
    int FailAt = -1;
    int Fps = 0;
    qint64 Now = 1000000;
    QString Folder;
    ScriptedSaveDialog Dialog;
    FilmCodecAsker SavedCodec;
    FilmWriterMaker SavedMaker;
};
} // namespace

TEST_F(FilmTest, IdlePreparedRecordingIdleFramesFollowTheClockClosingCompletes)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = OpenWithClock(p);
    ASSERT_TRUE(w);
    const QString stem = QFileInfo(p->FilePath).completeBaseName();
    Dialog.Answers << Folder + "/film";
    w->albnSaveVideo->click();
    EXPECT_EQ(Dialog.Proposed[0], Folder + '/' + stem + ".avi");
    EXPECT_EQ(Dialog.Filters[0], "Video file (*.avi)");
    EXPECT_EQ(w->Film(), Tfm3DList::FilmState::Prepared);
    EXPECT_EQ(w->albnSaveVideo->text(), Caption(2913) + ' ' + Caption(198).toUpper());
    EXPECT_EQ(Fps, 10);
    ASSERT_TRUE(w->AviWriter);
    EXPECT_EQ(w->AviWriter->FileName, Folder + "/film.avi") << "a film without extension gets .avi";
    EXPECT_EQ(w->AviWriter->Width, 600);
    EXPECT_EQ(w->AviWriter->Height, 600);

    w->albnSaveVideo->click();
    w->tmrAVIRec->stop(); // ticks by hand
    EXPECT_EQ(w->Film(), Tfm3DList::FilmState::Recording);
    EXPECT_EQ(w->albnSaveVideo->text(), Caption(504) + ' ' + Caption(198).toUpper());
    EXPECT_TRUE(w->albnSaveVideo->isDown());
    EXPECT_TRUE(w->lRecord->isVisible());
    EXPECT_EQ(w->lRecord->text(), "");
    Tick(w, 3);
    EXPECT_EQ(w->lRecord->text(), Caption(2908) + " 00:00");
    EXPECT_EQ(w->lRecord->palette().color(QPalette::WindowText).rgb(), 0xFFFF0000u) << "red";
    Now += 65000 - 300;
    Tick(w, 1);
    EXPECT_EQ(w->lRecord->text(), Caption(2908) + " 01:05");
    Tick(w, 2);
    // The film keeps the recording's clock: 65.3 s at 10 frames a second, the jump filled by the picture shown.
    EXPECT_EQ(w->AviWriter->FrameCount, 653);
    EXPECT_FALSE(QFile::exists(Folder + "/film.avi")) << "complete only when recording ends";

    w->albnSaveVideo->click();
    EXPECT_EQ(w->Film(), Tfm3DList::FilmState::Idle);
    EXPECT_EQ(w->albnSaveVideo->text(), Caption(2912) + ' ' + Caption(198).toUpper());
    EXPECT_FALSE(w->albnSaveVideo->isDown());
    EXPECT_FALSE(w->lRecord->isVisible());
    EXPECT_FALSE(w->AviWriter);
    EXPECT_EQ(FolderFiles(), QStringList{"film.avi"});
    EXPECT_EQ(p->ViewFiles->ViewMovies.size(), 1);

    // Closing the window while recording completes the film and lists it before the window goes.
    Codec = AviCodec::Uncompressed;
    Dialog.Answers << Folder + "/closing.avi";
    w->albnSaveVideo->click();
    EXPECT_EQ(Dialog.Proposed[1], Folder + '/' + stem + ".avi") << "the name proposed is still free";
    w->albnSaveVideo->click();
    w->tmrAVIRec->stop();
    Tick(w, 4);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FolderFiles(), (QStringList{"closing.avi", "film.avi"}));
    EXPECT_GT(QFileInfo(Folder + "/closing.avi").size(), 4 * 1440000);
    EXPECT_EQ(p->ViewFiles->ViewMovies.size(), 2);
    EXPECT_FALSE(p->View3DShown);
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
}

TEST_F(FilmTest, NothingIsLeftByCancelErrorsOrClosingWhilePrepared)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = OpenWithClock(p);
    ASSERT_TRUE(w);
    // Codec cancelled: no file, idle, no message.
    Codec.reset();
    Dialog.Answers << Folder + "/cancelled.avi";
    w->albnSaveVideo->click();
    EXPECT_EQ(w->Film(), Tfm3DList::FilmState::Idle);
    EXPECT_TRUE(Boxes.Texts().isEmpty());
    // A folder that cannot take the film.
    Codec = AviCodec::MotionJpeg;
    Dialog.Answers << Folder + "/missing/film.avi";
    w->albnSaveVideo->click();
    EXPECT_EQ(w->Film(), Tfm3DList::FilmState::Idle);
    EXPECT_EQ(Boxes.Texts(), QStringList{"AVIFileOpen Error"});
    Boxes.Clear();
    // A frame that cannot be written: one message 157, the film removed and not listed.
    FailAt = 2;
    Dialog.Answers << Folder + "/broken.avi";
    w->albnSaveVideo->click();
    w->albnSaveVideo->click();
    w->tmrAVIRec->stop();
    Tick(w, 5);
    EXPECT_EQ(w->Film(), Tfm3DList::FilmState::Idle);
    EXPECT_FALSE(w->tmrAVIRec->isActive());
    EXPECT_EQ(Boxes.Texts(), QStringList{LoadText(157).replace("%s", Folder + "/broken.avi")});
    // Prepared, then the window closes.
    FailAt = -1;
    Dialog.Answers << Folder + "/prepared.avi";
    w->albnSaveVideo->click();
    EXPECT_EQ(w->Film(), Tfm3DList::FilmState::Prepared);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FolderFiles(), QStringList{});
    EXPECT_TRUE(p->ViewFiles->ViewMovies.isEmpty());
    EXPECT_EQ(Boxes.Texts().size(), 1);
}

namespace {
// The frame count and the frame time (microseconds) of a film, as its main header (avih) holds them.
std::pair<quint32, quint32> FilmFramesAndStep(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray head = f.read(4096);
    const int at = head.indexOf("avih");
    if (at < 0 || at + 8 + 20 > head.size())
        return {0, 0};
    auto u32 = [&head](int i) {
        return quint32(uchar(head[i])) | quint32(uchar(head[i + 1])) << 8 | quint32(uchar(head[i + 2])) << 16 |
               quint32(uchar(head[i + 3])) << 24;
    };
    return {u32(at + 8 + 16), u32(at + 8)};
}
} // namespace

// Drawing slower than the film's rate (a busy machine: each picture takes 250 ms more than the 100 ms tick)
// never makes a film shorter than its recording: frames = seconds x rate, the late pictures repeated.
TEST_F(FilmTest, AFilmWhoseDrawingLagsLastsAsLongAsItsRecording)
{
    TIzmerPanel *p = NewPanel();
    Tfm3DList *w = OpenWithClock(p);
    ASSERT_TRUE(w);
    w->FrameDrawn = [this] { Now += 250; };
    struct Case {
        const char *Name;
        int Ticks;
        qint64 Tail; // ms between the last tick and the stop
        int Frames;
    } cases[] = {
        {"lagging.avi", 4, 0, 14},    // 4 ticks of 350 ms: 1.4 s
        {"stopped.avi", 2, 1230, 19}, // 0.7 s, then 1.23 s more before the stop: 1.93 s
        {"at-once.avi", 0, 800, 8},   // stopped before the first tick: the picture of the stop for 0.8 s
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Dialog.Answers << Folder + '/' + c.Name;
        w->albnSaveVideo->click();
        w->albnSaveVideo->click();
        w->tmrAVIRec->stop(); // ticks by hand
        Tick(w, c.Ticks);
        Now += c.Tail;
        w->albnSaveVideo->click();
        const auto [frames, step] = FilmFramesAndStep(Folder + '/' + c.Name);
        EXPECT_EQ(step, 100000u) << "10 frames a second";
        EXPECT_EQ(int(frames), c.Frames);
    }
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
}

namespace {
// The program's 3D windows that are on the screen (shown, or mapped by the X server).
int Shown3DWindows()
{
    int shown = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("fm3DList") && (w->isVisible() || w->testAttribute(Qt::WA_Mapped)))
            ++shown;
    return shown;
}
} // namespace

// Where no OpenGL context can be made, the band's 3D command shows the box that says the context failed and
// makes no window; a 3D window shown there all the same leaves the screen, says so and closes. The program goes
// on (the command answers again, the wait cursor is gone). Run in a child started without Qt's OpenGL on X
// (QT_XCB_GL_INTEGRATION=none), which the platform reads once.
TEST_F(View3DTest, DISABLED_WithoutOpenGLTheBoxComesAndNoWindowStays)
{
    ASSERT_FALSE(CImage3D::ContextPossible());
    TIzmerPanel *p = NewPanel();
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        Boxes.Clear();
        p->ToggleView3D();
        EXPECT_EQ(Boxes.Texts(), QStringList{QStringLiteral("wglCreateContext::Error")});
        EXPECT_EQ(p->View3D, nullptr);
        EXPECT_FALSE(p->View3DShown);
        EXPECT_EQ(Shown3DWindows(), 0);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    // A window made and shown without the command's question.
    Boxes.Clear();
    QPointer<Tfm3DList> w = new Tfm3DList(p);
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w; }, 10000)) << "the window closed";
    EXPECT_EQ(Boxes.Texts(), QStringList{QStringLiteral("wglCreateContext::Error")});
    EXPECT_EQ(Shown3DWindows(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    std::printf("child: no OpenGL checked\n");
}

namespace {
// Runs one disabled test of this program in a child of its own (a run whose first OpenGL work is the test's, or
// with another environment); it passes when the child passes it and prints what it checked (or, mayBeSkipped,
// when the child skipped it). Returns what the child wrote.
QString RunChildTest(const char *test, const char *checked, const QStringList &environment = {}, bool mayBeSkipped = false)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : environment)
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=View3DTest.") + QLatin1String(test)});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    if (mayBeSkipped && out.contains(QLatin1String("[  SKIPPED ] 1 test")))
        return out;
    EXPECT_TRUE(out.contains(QLatin1String(checked))) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << out.toStdString();
    return out;
}

// A round trip on the program's own X connection: what it asked is done.
void SyncProgram()
{
    if (xcb_connection_t *c = XConnection())
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
} // namespace

TEST_F(View3DTest, WithoutOpenGLTheCubeShowsTheBoxAndLeavesNoWindow)
{
    RunChildTest("DISABLED_WithoutOpenGLTheBoxComesAndNoWindowStays", "child: no OpenGL checked",
                 {QStringLiteral("QT_XCB_GL_INTEGRATION=none")});
}

// The first OpenGL work of a run (the check that OpenGL works, made once) takes up to seconds on a busy machine:
// a click on the cube shows the wait cursor first, and the X server has it on the screen when that work begins.
// Run in a child, whose first OpenGL context is the cube's. A window of ours lies under the pointer (the
// pointer is not moved: other programs share the X server).
TEST_F(View3DTest, DISABLED_TheCubeShowsTheWaitCursorBeforeTheFirstOpenGLWork)
{
    const ScreenCursor screen;
    ASSERT_TRUE(screen.Usable()) << "the X server tells its cursor through XFixes";
    const QPoint pointer = screen.Pointer();
    QWidget under(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    under.setGeometry(pointer.x() - 100, pointer.y() - 100, 200, 200);
    under.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&under));
    ASSERT_TRUE(QTest::qWaitFor([&] { return under.frameGeometry().contains(screen.Pointer()); }, 10000));
    // The arrow, and the wait cursor as the X server shows it over the window.
    SyncProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.Now().Pixels.empty(); }, 10000));
    const ShownCursor arrow = screen.Now();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    SyncProgram();
    // (The server may show a blank cursor of one pixel for a moment as the cursor changes.)
    ShownCursor wait;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            wait = screen.Now();
            return !(wait == arrow) && wait.Width > 1 && wait.Height > 1;
        },
        10000));
    QGuiApplication::restoreOverrideCursor();
    SyncProgram();
    ASSERT_TRUE(screen.Comes(arrow));

    int asked = 0;
    bool waitInProgram = false, waitOnScreen = false, covered = false;
    GlContextAsked() = [&] {
        if (asked++ > 0)
            return;
        const QCursor *c = QGuiApplication::overrideCursor();
        waitInProgram = c && c->shape() == Qt::WaitCursor;
        // Another program's window that came over ours under the pointer shows its own cursor.
        covered = !screen.PointerOver(under.winId());
        if (covered)
            return;
        // The program does nothing more with the X server until the context is made: only what it sent before
        // can reach the screen.
        waitOnScreen = screen.Comes(wait);
    };
    const auto unhook = qScopeGuard([] { GlContextAsked() = nullptr; });
    TIzmerPanel *p = NewPanel();
    p->ToggleView3D();
    GlContextAsked() = nullptr;
    if (covered)
        GTEST_SKIP() << "child: the pointer was over another program's window";
    EXPECT_GT(asked, 0) << "the cube's command made a context";
    EXPECT_TRUE(waitInProgram) << "the wait cursor before the first context";
    EXPECT_TRUE(waitOnScreen) << "the X server shows the wait cursor before the first context";
    auto *w = qobject_cast<Tfm3DList *>(p->View3D.data());
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Opening(); }, 30000));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    std::printf("child: wait cursor checked\n");
}

TEST_F(View3DTest, TheCubeShowsTheWaitCursorBeforeTheFirstOpenGLWork)
{
    // Tests of other programs share the X server: a window of theirs that comes over the child's under the pointer
    // leaves the check to the next child.
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE(attempt);
        const QString out = RunChildTest("DISABLED_TheCubeShowsTheWaitCursorBeforeTheFirstOpenGLWork",
                                         "child: wait cursor checked", {}, attempt < 5);
        if (attempt >= 5 || !out.contains(QLatin1String("child: the pointer was over another program's window")))
            break;
    }
}

// A driver that refuses the view's context after the start check said OpenGL works: the box, no window left
// on the screen (Qt cannot draw a window whose context failed), no crash; once the driver gives contexts again
// the command opens the view.
TEST_F(View3DTest, AContextRefusedAfterTheStartCheckShowsTheBoxAndLeavesNoWindow)
{
    ASSERT_TRUE(CImage3D::ContextPossible());
    TIzmerPanel *p = NewPanel();
    {
        const RefusedGlContexts refused;
        p->ToggleView3D();
        QPointer<QWidget> w = p->View3D.data();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Texts().isEmpty() && !w; }, 10000))
            << Boxes.Texts().join('\n').toStdString();
        EXPECT_EQ(Boxes.Texts(), QStringList{QStringLiteral("wglCreateContext::Error")});
        EXPECT_EQ(p->View3D, nullptr);
        EXPECT_FALSE(p->View3DShown);
        EXPECT_EQ(Shown3DWindows(), 0);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(TLongWork::DroppingInput());
    }
    Boxes.Clear();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->View->isValid());
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
}

namespace {
// A window of the program as the X server shows it now (over the program's own connection; all of it on the
// screen).
QImage WindowOnScreen(std::uint32_t window)
{
    xcb_connection_t *c = XConnection();
    if (!c)
        return {};
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!g)
        return {};
    const int w = g->width, h = g->height;
    std::free(g);
    xcb_get_image_reply_t *r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, std::uint16_t(w), std::uint16_t(h), ~0u), nullptr);
    if (!r)
        return {};
    QImage image;
    // 24 or 32 bits of depth in 32-bit pixels, the low byte first: the layout of Format_RGB32.
    if (xcb_get_image_data_length(r) >= w * h * 4) {
        image = QImage(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            std::memcpy(image.scanLine(y), xcb_get_image_data(r) + size_t(y) * size_t(w) * 4, size_t(w) * 4);
    }
    std::free(r);
    return image;
}

// The first picture the X server shows of a window: taken as the program hears of its map (or first exposure),
// before the program has drawn anything into it.
class FirstExposure : public QAbstractNativeEventFilter {
public:
    FirstExposure() { qApp->installNativeEventFilter(this); }
    ~FirstExposure() override { qApp->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !Window || Taken)
            return false;
        const auto *e = static_cast<const xcb_generic_event_t *>(message);
        const uint8_t kind = e->response_type & 0x7f;
        // Qt takes the map as the window's exposure and draws then: the picture is taken before.
        const bool mapped = kind == XCB_MAP_NOTIFY && reinterpret_cast<const xcb_map_notify_event_t *>(e)->window == Window;
        const bool exposed = kind == XCB_EXPOSE && reinterpret_cast<const xcb_expose_event_t *>(e)->window == Window;
        if (mapped || exposed) {
            Taken = true;
            Picture = WindowOnScreen(Window);
        }
        return false;
    }
    std::uint32_t Window = 0;
    bool Taken = false;
    QImage Picture;
};
} // namespace

// When the 3D window maps, the X server shows the window's own picture at once, with the notice over the view,
// not what lay beneath it: Qt composes the window with OpenGL, and its first picture comes a while after the map.
TEST_F(View3DTest, TheWindowsFirstPictureOnTheScreenHasTheNotice)
{
    TIzmerPanel *p = NewPanel();
    // Beneath the place the window opens at (centred over the main window): a magenta window of ours.
    QWidget beneath(nullptr, Qt::Window | Qt::FramelessWindowHint);
    beneath.setGeometry(QRect(0, 0, 700, 760).translated(Main.geometry().center() - QPoint(350, 380)));
    QPalette magenta = beneath.palette();
    magenta.setColor(QPalette::Window, QColor(0xFF, 0x00, 0xFF));
    beneath.setPalette(magenta);
    beneath.setAutoFillBackground(true);
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountColour(WindowOnScreen(std::uint32_t(beneath.winId())), 0xFF00FF) > 0; }, 10000));
    FirstExposure first;
    p->ToggleView3D();
    QPointer<Tfm3DList> w = qobject_cast<Tfm3DList *>(p->View3D.data());
    ASSERT_TRUE(w);
    first.Window = std::uint32_t(w->winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.Taken || !w; }, 30000)) << "the window was exposed";
    ASSERT_TRUE(w);
    ASSERT_FALSE(first.Picture.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Opening(); }, 30000));
    const QImage notice = w->lBuilding->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect place(w->rzpl3D->mapTo(w, QPoint(0, 0)), notice.size());
    ASSERT_TRUE(first.Picture.rect().contains(place));
    // The notice's text where the notice draws it, and nothing of the window beneath anywhere.
    qint64 text = 0, textShown = 0;
    for (int y = 0; y < notice.height(); ++y)
        for (int x = 0; x < notice.width(); ++x)
            if (At(notice, x, y) != 0) {
                ++text;
                textShown += At(notice, x, y) == At(first.Picture, place.x() + x, place.y() + y);
            }
    EXPECT_GT(text, 100) << "the notice has a text";
    EXPECT_GE(double(textShown), 0.95 * double(text)) << "the notice at the map";
    EXPECT_EQ(CountColour(first.Picture, 0xFF00FF), 0) << "what lay beneath the window";
    if (HasFailure())
        first.Picture.save(QDir(qEnvironmentVariable("ZIRA_BUILD_DIR", QStringLiteral(ZIRA_BUILD_DIR_DEFAULT)))
                               .filePath(QStringLiteral("window3d_first_exposure.png")));
}

// A driver that gives the first contexts the window asks for and refuses the next (the window's composition, the
// view's own, a later one): a working window, or the box and no window left; never a crash. The program goes on.
TEST_F(View3DTest, AContextRefusedAtAnyCallOfTheOpeningGivesAWorkingWindowOrTheBox)
{
    ASSERT_TRUE(CImage3D::ContextPossible());
    TIzmerPanel *p = NewPanel();
    for (const int passed : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(passed);
        Boxes.Clear();
        QPointer<Tfm3DList> w;
        {
            const RefusedGlContexts refused(RefusedGlContexts::Create, passed);
            p->ToggleView3D();
            w = qobject_cast<Tfm3DList *>(p->View3D.data());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w || !w->Opening(); }, 30000));
            // What it draws meanwhile is put on the screen with the driver still refusing.
            QTest::qWait(100);
        }
        if (w) {
            EXPECT_TRUE(w->View && w->View->isValid());
            EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Texts().isEmpty(); }, 10000));
            EXPECT_EQ(Boxes.Texts(), QStringList{QStringLiteral("wglCreateContext::Error")});
            EXPECT_EQ(Shown3DWindows(), 0);
        }
        EXPECT_EQ(p->View3D, nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    Boxes.Clear();
    ASSERT_TRUE(Open(p)) << "the command opens the view again";
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
}

// A context that fails once the view is up (a context made current no more), as the reliefs are built again or as
// the view draws its next picture (a turn): the box, and the window goes.
TEST_F(View3DTest, AContextThatFailsLaterShowsTheBoxAndTheWindowGoes)
{
    TIzmerPanel *p = NewPanel();
    for (const bool rebuild : {true, false}) {
        SCOPED_TRACE(rebuild ? "the reliefs built again" : "the next picture");
        Boxes.Clear();
        QPointer<Tfm3DList> w = Open(p);
        ASSERT_TRUE(w);
        {
            const RefusedGlContexts refused(RefusedGlContexts::MakeCurrent);
            if (rebuild)
                w->RebuildLists();
            else
                w->StepButton(2);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w; }, 10000)) << "the window closed";
        }
        EXPECT_EQ(Boxes.Texts(), QStringList{QStringLiteral("wglMakeCurrent::Error")});
        EXPECT_EQ(p->View3D, nullptr);
        EXPECT_EQ(Shown3DWindows(), 0);
    }
}

namespace {
// Whether the X server shows a window as the window draws itself (its view drawn with the view's own context).
bool ShownAsDrawn(QWidget *w)
{
    const QImage shown = WindowOnScreen(std::uint32_t(w->winId()));
    const QImage drawn = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return !shown.isNull() && shown.size() == drawn.size() && shown == drawn;
}
} // namespace

// Qt's GLX plug-in answers a refused context by asking once more without the objects of the window's composition:
// a view with such a context draws pictures that never reach the screen (the window shows its own controls upside
// down in their place, and a turn changes nothing there). A driver that refuses one context, at any call of the
// cube's opening, gives a window that the X server shows as it draws itself, turns included, or the box and no
// window; the command opens the view afterwards.
TEST_F(View3DTest, AContextRefusedOnceAtAnyCallOfTheOpeningGivesAWorkingWindowOrTheBox)
{
    ASSERT_TRUE(CImage3D::ContextPossible());
    TIzmerPanel *p = NewPanel();
    int calls = 0;
    {
        const RefusedGlContexts counted(RefusedGlContexts::Create, 1000);
        Tfm3DList *w = Open(p);
        ASSERT_TRUE(w);
        calls = RefusedGlContexts::Asked();
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_GE(calls, 3) << "the window's composition and the view";
    for (int refused = 0; refused < calls; ++refused) {
        SCOPED_TRACE(refused);
        Boxes.Clear();
        QPointer<Tfm3DList> w;
        {
            const RefusedGlContexts once(RefusedGlContexts::Create, refused, 1);
            p->ToggleView3D();
            w = qobject_cast<Tfm3DList *>(p->View3D.data());
            // The window opens its view, or goes after the box.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w || (!w->Opening() && w->View); }, 30000));
        }
        if (w) {
            w->View->SpinTimer->stop();
            w->View->Camera.IntroRunning = false;
            w->View->Camera.TimerEnabled = false;
            w->View->Camera.Zoom = -882;
            w->View->update();
            EXPECT_TRUE(QTest::qWaitFor([&] { return ShownAsDrawn(w); }, 10000)) << "the view on the screen";
            const QImage before = WindowOnScreen(std::uint32_t(w->winId()));
            w->Key3D(0x27);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return ShownAsDrawn(w) && WindowOnScreen(std::uint32_t(w->winId())) != before; }, 10000))
                << "the turn on the screen";
            EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
            if (HasFailure())
                WindowOnScreen(std::uint32_t(w->winId()))
                    .save(QDir(qEnvironmentVariable("ZIRA_BUILD_DIR", QStringLiteral(ZIRA_BUILD_DIR_DEFAULT)))
                              .filePath(QStringLiteral("window3d_refused_once.png")));
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Texts().isEmpty(); }, 10000));
            EXPECT_EQ(Boxes.Texts(), QStringList{QStringLiteral("wglCreateContext::Error")});
            EXPECT_EQ(Shown3DWindows(), 0);
        }
        EXPECT_EQ(p->View3D, nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    Boxes.Clear();
    ASSERT_TRUE(Open(p)) << "the command opens the view again";
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
}

// The first contexts of a run refused (the check that OpenGL works, at the first click on the cube): the box and no
// window; the next click, with the driver giving contexts again, opens the view. Run in a child, whose first
// contexts are the cube's.
TEST_F(View3DTest, DISABLED_TheFirstContextRefusedLeavesTheCubeToTheNextClick)
{
    TIzmerPanel *p = NewPanel();
    {
        const RefusedGlContexts refused;
        p->ToggleView3D();
        EXPECT_EQ(Boxes.Texts(), QStringList{QStringLiteral("wglCreateContext::Error")});
        EXPECT_EQ(p->View3D, nullptr);
        EXPECT_EQ(Shown3DWindows(), 0);
    }
    Boxes.Clear();
    Tfm3DList *w = Open(p);
    ASSERT_TRUE(w) << "the next click opens the view";
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
    std::printf("child: first context refused checked\n");
}

TEST_F(View3DTest, TheFirstContextRefusedLeavesTheCubeToTheNextClick)
{
    RunChildTest("DISABLED_TheFirstContextRefusedLeavesTheCubeToTheNextClick", "child: first context refused checked");
}

namespace {
// The program's boxes as a doctor meets them: each is recorded and stays up while it is read, its own event loop
// running what comes meanwhile, as the program's box does; a box over another is read first, the one beneath
// after it. WhileUp, when set, runs once in the next box's loop.
class BoxesWithLoops {
public:
    static constexpr int kReadingMs = 200;
    BoxesWithLoops()
    {
        Previous = SetMessageSink([this](MessageKind, const QString &text) {
            Texts << text;
            QEventLoop box;
            QTimer reading;
            reading.setSingleShot(true);
            reading.setInterval(kReadingMs);
            QObject::connect(&reading, &QTimer::timeout, &box, &QEventLoop::quit);
            if (!Up.empty())
                Up.back()->stop();
            Up.push_back(&reading);
            reading.start();
            if (WhileUp)
                QMetaObject::invokeMethod(&box, std::exchange(WhileUp, nullptr), Qt::QueuedConnection);
            box.exec();
            Up.pop_back();
            if (!Up.empty())
                Up.back()->start();
            return 1;
        });
    }
    ~BoxesWithLoops() { SetMessageSink(Previous); }
    BoxesWithLoops(const BoxesWithLoops &) = delete;
    BoxesWithLoops &operator=(const BoxesWithLoops &) = delete;
    QStringList Texts;
    std::function<void()> WhileUp;

private:
    std::vector<QTimer *> Up;
    MessageSink Previous;
};
} // namespace

// A view that fails as the window saves a picture, draws a film's frame, ends a film or prints (the driver refusing
// every context call from then on): one box, the window goes, the program goes on. Nothing is saved or printed but
// the frames of a film drawn before; the command opens the view again.
TEST_F(FilmTest, AViewThatFailsAsItSavesOrPrintsIsToldByOneBoxAndTheWindowGoes)
{
    TIzmerPanel *p = NewPanel();
    QTemporaryDir printed;
    const QString page = printed.filePath("page.pdf");
    const PrintDialogHook savedPrint = PrintDialog1();
    const auto restore = qScopeGuard([&] { PrintDialog1() = savedPrint; });
    PrintDialog1() = [&](QWidget *, QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(page);
        return true;
    };
    enum class Step { Picture, FilmFrame, FilmEnd, Print };
    struct Case {
        const char *what;
        Step step;
        int framesBefore; // of the film, drawn before the view fails
    } const cases[] = {
        {"a picture", Step::Picture, 0},
        {"a film's first frame", Step::FilmFrame, 0},
        {"a film's next frame", Step::FilmFrame, 2},
        {"a film ended before its first frame", Step::FilmEnd, 0},
        {"a page", Step::Print, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<Tfm3DList> w = OpenWithClock(p);
        ASSERT_TRUE(w);
        const bool film = c.step == Step::FilmFrame || c.step == Step::FilmEnd;
        if (film) {
            Dialog.Answers << Folder + "/film.avi";
            w->albnSaveVideo->click();
            w->albnSaveVideo->click();
            w->tmrAVIRec->stop(); // ticks by hand
            Tick(w, c.framesBefore);
            ASSERT_EQ(w->AviWriter->FrameCount, c.framesBefore);
        }
        BoxesWithLoops boxes;
        {
            const RefusedGlContexts refused(RefusedGlContexts::All);
            switch (c.step) {
            case Step::Picture:
                Dialog.Answers << Folder + "/picture.jpg";
                w->albnSaveBitmap->click();
                break;
            case Step::FilmFrame:
                Tick(w, 1);
                break;
            case Step::FilmEnd:
                Now += 500;
                w->albnSaveVideo->click();
                break;
            case Step::Print:
                w->albnPrint->click();
                break;
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w; }, 10000)) << "the window went";
        }
        EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("wglMakeCurrent::Error")});
        EXPECT_EQ(p->View3D, nullptr);
        EXPECT_EQ(Shown3DWindows(), 0);
        EXPECT_FALSE(QFile::exists(page)) << "no page";
        if (c.framesBefore > 0) {
            EXPECT_EQ(FolderFiles(), QStringList{"film.avi"});
            EXPECT_EQ(FilmFramesAndStep(Folder + "/film.avi").first, quint32(c.framesBefore + 1))
                << "the frames drawn, the last until the failure";
            ASSERT_TRUE(p->ViewFiles);
            EXPECT_EQ(p->ViewFiles->ViewMovies.size(), 1);
        } else {
            EXPECT_EQ(FolderFiles(), QStringList{}) << "nothing saved";
        }
        QFile::remove(Folder + "/film.avi");
        if (p->ViewFiles) {
            p->ViewFiles->ViewMovies.clear();
            EXPECT_TRUE(p->ViewFiles->ViewImages.isEmpty());
        }
    }
    Boxes.Clear();
    ASSERT_TRUE(Open(p)) << "the command opens the view again";
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
}

// A view that fails while one of the window's dialogs is up (the picture's or the film's name, the film's codec, the
// printer; the window is the dialog's parent): the window leaves the screen at once and stays until the dialog has
// returned; then nothing is saved or printed, one box tells the failure and the window goes.
TEST_F(FilmTest, AViewThatFailsWhileTheWindowsDialogIsUpIsToldOnceTheDialogHasReturned)
{
    TIzmerPanel *p = NewPanel();
    QTemporaryDir printed;
    const QString page = printed.filePath("page.pdf");
    enum class During { PictureName, FilmName, FilmCodec, Printer };
    During during = During::PictureName;
    QPointer<Tfm3DList> w;
    std::optional<RefusedGlContexts> refused;
    // A modal dialog of the window, up until the view has failed and the window has left the screen.
    const auto dialogWhileTheViewFails = [&](QWidget *parent, During which) {
        if (which != during)
            return;
        QDialog dialog(parent);
        QMetaObject::invokeMethod(
            &dialog,
            [&] {
                refused.emplace(RefusedGlContexts::All);
                w->StepButton(2); // the next picture
                EXPECT_TRUE(QTest::qWaitFor([&] { return !w || !w->isVisible(); }, 10000)) << "off the screen";
                EXPECT_TRUE(w) << "the window stays while its dialog is up";
                dialog.accept();
            },
            Qt::QueuedConnection);
        dialog.exec();
    };
    Save3DFileName() = [&](QWidget *parent, const QString &, const QString &, const QString &suffix) {
        dialogWhileTheViewFails(parent, suffix == "jpg" ? During::PictureName : During::FilmName);
        return Folder + "/saved." + suffix;
    };
    AskFilmCodec() = [&](QWidget *parent) -> std::optional<AviCodec> {
        dialogWhileTheViewFails(parent, During::FilmCodec);
        return AviCodec::MotionJpeg;
    };
    const PrintDialogHook savedPrint = PrintDialog1();
    const auto restore = qScopeGuard([&] { PrintDialog1() = savedPrint; });
    PrintDialog1() = [&](QWidget *parent, QPrinter &printer) {
        dialogWhileTheViewFails(parent, During::Printer);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(page);
        return true;
    };
    struct Case {
        const char *what;
        During during;
    } const cases[] = {
        {"the picture's name", During::PictureName},
        {"the film's name", During::FilmName},
        {"the film's codec", During::FilmCodec},
        {"the printer", During::Printer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        during = c.during;
        w = OpenWithClock(p);
        ASSERT_TRUE(w);
        BoxesWithLoops boxes;
        QAbstractButton *button = c.during == During::PictureName ? w->albnSaveBitmap
                                  : c.during == During::Printer   ? w->albnPrint
                                                                  : w->albnSaveVideo;
        button->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w; }, 10000)) << "the window went";
        refused.reset();
        EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("wglMakeCurrent::Error")});
        EXPECT_EQ(p->View3D, nullptr);
        EXPECT_EQ(Shown3DWindows(), 0);
        EXPECT_EQ(FolderFiles(), QStringList{}) << "nothing saved";
        EXPECT_FALSE(QFile::exists(page)) << "no page";
    }
    Boxes.Clear();
    ASSERT_TRUE(Open(p)) << "the command opens the view again";
    EXPECT_TRUE(Boxes.Texts().isEmpty()) << Boxes.Texts().join('\n').toStdString();
}

// The band closed while the box of its 3D window's failure is up (the window goes with it): no crash, and another
// band's cube opens its view.
TEST_F(View3DTest, ABandClosedWhileItsWindowsFailureIsToldTakesTheWindowAlong)
{
    TIzmerPanel *p = NewPanel();
    QPointer<Tfm3DList> w = Open(p);
    ASSERT_TRUE(w);
    BoxesWithLoops boxes;
    boxes.WhileUp = [&] { Panels->CloseAll(); };
    {
        const RefusedGlContexts refused(RefusedGlContexts::MakeCurrent);
        w->StepButton(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w; }, 10000)) << "the window went";
    }
    EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("wglMakeCurrent::Error")});
    EXPECT_EQ(Shown3DWindows(), 0);
    TIzmerPanel *q = NewPanel("V.2", 1700003100);
    ASSERT_TRUE(Open(q)) << "another band's view";
}
