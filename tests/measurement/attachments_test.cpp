// The patient's attachment list, the measurement's 3D-view list, their menus and the opening of a chosen
// file, over a temporary patients base.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "measurement/attachments.h"
#include "platform/filecopy.h"
#include "platform/ini.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"
#include "tests/common/failingdisk.h"
#include "tests/common/killedsave.h"
#include "tests/common/scriptedmessages.h"
#include "tests/measurement/panel_fixture.h"
#include "tests/platform/filecallhooks.h"

namespace {

// Remembers what would have been opened.
class RecordingOpener : public TFileOpener {
public:
    // Construction puts this opener in place and keeps whatever SetFileOpener hands back;
    // destruction puts that one back. The object must therefore stay alive as long as a menu
    // action may be triggered, and a test that declares it first thing in a block gets the former
    // opener back at the block's end.
    RecordingOpener() : Previous(SetFileOpener(this)) {}
    ~RecordingOpener() override { SetFileOpener(Previous); }
    void Open(const QString &path) override { Opened << path; }
    QStringList Opened;
    TFileOpener *Previous;
};

// File contents count in these tests, not only names: these bytes pass as a picture, while kScript
// under a .jpg name has to be refused.
const QByteArray kJpeg = QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000FFDB") + QByteArray(64, '\0');
// The length 16 is given because the literal holds zero bytes and would otherwise end at the first
// one: 4 bytes of RIFF, 4 of size, 8 of "AVI LIST". The literal is in two parts because the A of
// AVI is a hex digit and would be read into the \x00 escape before it.
const QByteArray kAvi = QByteArray("RIFF\x24\x00\x00\x00" "AVI LIST", 16) + QByteArray(64, '\0');
const QByteArray kScript = "#!/bin/sh\necho owned\n";

// Creates the parent folders and replaces an existing file. It returns void because ASSERT_TRUE
// needs that, and a failed open leaves only this function: the calling test goes on. The bytes are
// on the file once f closes at the return, so the caller can read them straight away.
void Put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened reads as empty, the same as an empty file, so a comparison with
// expected non-empty bytes fails in both cases.
QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Menu items as "Title/Sub/file=tag" lines, in menu order.
void Walk(const QMenu *menu, const QString &prefix, QStringList &out)
{
    // The prefix grows by one title per level, so a picture two submenus down comes out as
    // "Ultrasound/Image/u1.jpg=1000". The tag is whatever the action carries as data, and submenu
    // titles never get a line of their own.
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            out << prefix + QStringLiteral("-");
        else if (a->menu())
            Walk(a->menu(), prefix + a->text() + QLatin1Char('/'), out);
        else
            out << prefix + a->text() + QLatin1Char('=') + a->data().toString();
    }
}
QStringList Structure(const QMenu *menu)
{
    QStringList out;
    Walk(menu, QString(), out);
    return out;
}

// Searches depth first in menu order and returns the first match, or null. An action that opens a
// submenu is only searched through, never returned. An action without data reads as tag 0, so 0 is
// no use as a tag to look for.
QAction *ActionWithTag(const QMenu *menu, int tag)
{
    for (QAction *a : menu->actions()) {
        if (a->menu()) {
            if (QAction *found = ActionWithTag(a->menu(), tag))
                return found;
        } else if (!a->isSeparator() && a->data().toInt() == tag) {
            return a;
        }
    }
    return nullptr;
}

class Attachments : public PanelTest {
protected:
    // Only builds the path; the folder comes into being when Put writes into it.
    QString Att(const QString &name) const { return Base.filePath(QStringLiteral("Attachment/") + name); }
    QString View(const QString &name) const { return Base.filePath(QStringLiteral("3DView/") + name); }
    // The opener receives paths with links resolved, so expected values must be resolved too, or a
    // temporary folder reached through a link would differ. A file that does not exist gives an
    // empty string, so the file has to be there when this is called.
    QString Canonical(const QString &path) const { return QFileInfo(path).canonicalFilePath(); }
    // A second temporary folder beside the patients base, for files that are real pictures but lie
    // where no list may reach.
    QTemporaryDir Outside;
};

} // namespace

TEST_F(Attachments, PatientListTakesOnlyPicturesAndFilmsInsideItsFolder)
{
    Put(Att("a.jpg"), kJpeg);
    Put(Att("d.jpg"), kJpeg);
    Put(Att("sub/m.avi"), kAvi);
    Put(Att("x1.jpg"), kJpeg);
    Put(Att("script.jpg"), kScript);
    Put(Outside.filePath("outside.jpg"), kJpeg);
    // The link itself sits in the attachment folder and leads to a real picture, so neither its
    // name nor its contents give a reason to refuse it, only the place it leads to.
    ASSERT_TRUE(QFile::link(Outside.filePath("outside.jpg"), Att("link.jpg")));
    // Opening a pipe for reading blocks until a writer comes. If the list opened this entry to
    // look at its contents, the test would hang instead of failing.
    ASSERT_EQ(mkfifo(Att("fifo.jpg").toLocal8Bit().constData(), 0600), 0);
    // This file and x.jpg exist one level above the attachment folder, so the entries ..\x.sh and
    // sub/../../x.jpg are refused for where they lead and not for being missing.
    Put(Base.filePath("x.sh"), kScript);
    Put(Base.filePath("x.jpg"), kJpeg);
    // Each entry tries one rule. The key under [Other] and the key "Other" are not taken; a key
    // naming two kinds goes by its beginning, so d.jpg is an ultrasound image; backslashes count
    // as slashes, so sub\m.avi is found. Entries 1 and 3 both name a.jpg, and C:\x1.jpg and x1.jpg
    // come to the same file, yet each picture is expected once.
    const QByteArray prt = "[Other]\r\nUltrasound_Image_9=a.jpg\r\n"
                           "[Attachment]\r\n"
                           "Ultrasound_Image_1=a.jpg\r\n"
                           "X-ray_Movie_1=b.avi\r\n"
                           "Other=c\r\n"
                           "Ultrasound_Image_X-ray_Movie_2=d.jpg\r\n"
                           "Ultrasound_Movie_1=sub\\m.avi\r\n"
                           "ultrasound_image_3=a.jpg\r\n"
                           "X-ray_Image_1=..\\x.sh\r\n"
                           "X-ray_Image_2=/bin/sh\r\n"
                           "X-ray_Image_3=sub/../../x.jpg\r\n"
                           "X-ray_Image_4=link.jpg\r\n"
                           "X-ray_Image_5=script.jpg\r\n"
                           "X-ray_Image_6=fifo.jpg\r\n"
                           "X-ray_Image_7=C:\\x1.jpg\r\n"
                           "X-ray_Image_8=x1.jpg\r\n";
    const QString path = Base.filePath("P7.prt");
    Put(path, prt);

    ScriptedMessages boxes;
    TPatientAttachments list(path);
    EXPECT_EQ(list.UltrasoundImages, QStringList({Att("a.jpg"), Att("d.jpg")}));
    EXPECT_EQ(list.UltrasoundMovies, QStringList({Att("sub/m.avi")}));
    EXPECT_EQ(list.XrayImages, QStringList({Att("x1.jpg")}));
    EXPECT_TRUE(list.XrayMovies.isEmpty());
    // The missing film is reported (and so is the absolute name, taken inside the folder); nothing else.
    EXPECT_EQ(boxes.Texts(), QStringList({QStringLiteral("Attachment file is not found\n%1.").arg(Att("b.avi")),
                                          QStringLiteral("Attachment file is not found\n%1.").arg(Att("bin/sh"))}));
    // Once per path and run; the list file is never written.
    TPatientAttachments again(path);
    EXPECT_EQ(boxes.Texts().size(), 2u);
    // The comparison is byte for byte, so even the refused and missing entries must still stand in
    // the file after two readings.
    EXPECT_EQ(Bytes(path), prt);

    // No file, or no list: empty lists, no message.
    TPatientAttachments none(Base.filePath("none.prt")), empty{QString()};
    EXPECT_FALSE(none.HasEntries());
    EXPECT_FALSE(empty.HasEntries());
    EXPECT_EQ(boxes.Texts().size(), 2u);
}

TEST_F(Attachments, ListFileOfACodeInAnyLetterCase)
{
    // With no list on the disk the answer is still a path, spelt with the code's own letters:
    // "ab7.2" is cut at its first dot to "ab7" and gives ab7.prt.
    EXPECT_EQ(TPatientAttachments::ListPathFor(Base.path(), QStringLiteral("ab7.2")), Base.filePath("ab7.prt"));
    Put(Base.filePath("AB7.prt"), "[Attachment]\r\n");
    EXPECT_EQ(TPatientAttachments::ListPathFor(Base.path(), QStringLiteral("ab7.2")), Base.filePath("AB7.prt"));
    Put(Base.filePath("ab7.prt"), "[Attachment]\r\n");
    // Both AB7.prt and ab7.prt exist now, and the exact spelling wins over the one that differs in
    // case.
    EXPECT_EQ(TPatientAttachments::ListPathFor(Base.path(), QStringLiteral("ab7")), Base.filePath("ab7.prt"));
    EXPECT_TRUE(TPatientAttachments::ListPathFor(Base.path(), QStringLiteral("../ab7")).isEmpty())
        << "cut at its first dot, the code names no file";
    // A slash in the code becomes an underscore, so a code cannot lead into another folder.
    EXPECT_EQ(TPatientAttachments::ListPathFor(Base.path(), QStringLiteral("a/b")), Base.filePath("a_b.prt"));
    EXPECT_TRUE(TPatientAttachments::ListPathFor(Base.path(), QString()).isEmpty());
}

TEST_F(Attachments, ManyCodesAtOnceFindTheirListsFromOneListingOfTheBase)
{
    Put(Base.filePath("AB7.prt"), "[Attachment]\r\n");
    Put(Base.filePath("Cd8.PRT"), "[Attachment]\r\n");
    Put(Base.filePath("ef9.prt"), "[Attachment]\r\n");
    QTemporaryDir other;
    Put(QDir(other.path()).filePath("AB7.Prt"), "[Attachment]\r\n");
    // The questions go from the first base to another one and back, with the same code in both. A
    // listing kept for the wrong base would answer the fifth or sixth with the other folder's
    // file. "gh1" has no list, and the empty code must give an empty path.
    const struct {
        QString base;
        const char *code;
    } asked[] = {{Base.path(), "ab7.2"}, {Base.path(), "cd8"}, {Base.path(), "EF9"}, {Base.path(), "gh1"},
                 {other.path(), "ab7"}, {Base.path(), "AB7.3"}, {Base.path(), ""}};
    QStringList alone, reused;
    for (const auto &a : asked)
        alone << TPatientAttachments::ListPathFor(a.base, QLatin1String(a.code));
    {
        // The reuse lasts as long as this object, so the block's closing brace is what ends it.
        // Every lookup inside the block may be answered from a listing taken earlier in it.
        const TPatientAttachments::TFolderListingReuse reuse;
        for (const auto &a : asked)
            reused << TPatientAttachments::ListPathFor(a.base, QLatin1String(a.code));
        EXPECT_EQ(reused, alone);
        // The listing of a base is taken once: a list named in another case since is seen after the reuse
        // ends.
        EXPECT_EQ(TPatientAttachments::ListPathFor(Base.path(), "gh1"), Base.filePath("gh1.prt"));
        Put(Base.filePath("GH1.prt"), "[Attachment]\r\n");
        // GH1.prt is on the disk by now, but the listing taken before it still answers, so the
        // path keeps the code's own letters. Code that creates lists must not rely on finding them
        // within a reuse.
        EXPECT_EQ(TPatientAttachments::ListPathFor(Base.path(), "gh1"), Base.filePath("gh1.prt"));
    }
    EXPECT_EQ(alone, (QStringList{Base.filePath("AB7.prt"), Base.filePath("Cd8.PRT"), Base.filePath("ef9.prt"),
                                  Base.filePath("gh1.prt"), QDir(other.path()).filePath("AB7.Prt"),
                                  Base.filePath("AB7.prt"), QString()}));
    // The same question outside the block looks at the folder afresh and finds the file in its
    // other case.
    EXPECT_EQ(TPatientAttachments::ListPathFor(Base.path(), "gh1"), Base.filePath("GH1.prt"));
}

TEST_F(Attachments, AttachmentMenuOpensTheChosenFileOnly)
{
    Put(Att("u1.jpg"), kJpeg);
    Put(Att("u2.jpg"), kJpeg);
    Put(Att("um.avi"), kAvi);
    Put(Att("x1.jpg"), kJpeg);
    Put(Att("xm.avi"), kAvi);
    const QString path = Base.filePath("P8.prt");
    Put(path, "[Attachment]\r\nUltrasound_Image_1=u1.jpg\r\nUltrasound_Image_2=u2.jpg\r\nUltrasound_Movie_1=um.avi\r\n"
              "X-ray_Image_1=x1.jpg\r\nX-ray_Movie_1=xm.avi\r\n");
    TPatientAttachments list(path);
    QMenu menu;
    // Stands for what an earlier use left in the menu; BuildMenu has to clear it, since the
    // structure below does not list it.
    menu.addAction(QStringLiteral("left over"));
    list.BuildMenu(&menu);
    // A tag is the start of its group plus the place in the list: 1000 for ultrasound images, 2000
    // for ultrasound movies, 3000 for X-ray images, 4000 for X-ray movies. The second ultrasound
    // image is thus 1000 + 1 = 1001.
    EXPECT_EQ(Structure(&menu), QStringList({"Ultrasound/Image/u1.jpg=1000", "Ultrasound/Image/u2.jpg=1001",
                                             "Ultrasound/Movie/um.avi=2000", "X-ray/Image/x1.jpg=3000",
                                             "X-ray/Movie/xm.avi=4000"}));
    RecordingOpener opener;
    const struct {
        int tag;
        const char *file;
    } clicks[] = {{1001, "u2.jpg"}, {1000, "u1.jpg"}, {2000, "um.avi"}, {3000, "x1.jpg"}, {4000, "xm.avi"}};
    for (const auto &c : clicks) {
        QAction *a = ActionWithTag(&menu, c.tag);
        ASSERT_NE(a, nullptr) << c.tag;
        a->trigger();
        EXPECT_EQ(opener.Opened.last(), Canonical(Att(QString::fromLatin1(c.file)))) << c.tag;
    }
    EXPECT_EQ(opener.Opened.size(), 5);
    // Tags that name nothing open nothing.
    for (int tag : {0, 999, 1002, 2001, 5000, -1})
        list.OpenFile(tag);
    // 1002 is one past the two ultrasound images and 2001 one past the only ultrasound movie; the
    // others lie outside the four groups. Each must be turned down by the range check, leaving the
    // count at 5.
    EXPECT_EQ(opener.Opened.size(), 5);
    // Checked again at the click: a picture replaced by a script meanwhile is not opened.
    ASSERT_TRUE(QFile::remove(Att("x1.jpg")));
    Put(Att("x1.jpg"), kScript);
    // The action was built while x1.jpg still held a picture, and the same tag opened it a moment
    // ago. The contents are therefore looked at when the file is opened, not only when the list is
    // read.
    ActionWithTag(&menu, 3000)->trigger();
    EXPECT_EQ(opener.Opened.size(), 5);

    // Only lists with entries get their group; an empty set of lists gives an empty menu.
    Put(path, "[Attachment]\r\nX-ray_Movie_1=xm.avi\r\n");
    // Reading again replaces the lists: nothing of the five entries read before may remain, or
    // their groups would still show in the menu.
    list.ReadList(path);
    list.BuildMenu(&menu);
    EXPECT_EQ(Structure(&menu), QStringList({"X-ray/Movie/xm.avi=4000"}));
    TPatientAttachments none{QString()};
    none.BuildMenu(&menu);
    EXPECT_TRUE(menu.actions().isEmpty());
}

TEST_F(Attachments, ViewListKeepsMissingReferencesAndWritesOnlyWhatWasAdded)
{
    Put(View("p1.jpg"), kJpeg);
    Put(View("p3.jpg"), kJpeg);
    Put(View("p4.jpg"), kJpeg);
    Put(View("f1.avi"), kAvi);
    const QString att = Base.filePath("1700000000.att");
    // p2.jpg is never created, so Image_2 is the missing reference. Image_3 is a full path from
    // another machine, of which only the 3DView folder and the name are of use: it is found as
    // p3.jpg in this base's own folder.
    const QByteArray text = QStringLiteral("[Attachment]\r\nImage_1=%1\r\nImage_2=%2\r\nImage_3=C:\\ZIRA\\01_2024\\3DView\\p3.jpg\r\n"
                                           "Movie_1=%3\r\nNote=kept\r\n[Other]\r\nImage_1=x\r\n")
                                .arg(View("p1.jpg"), View("p2.jpg"), View("f1.avi"))
                                .toUtf8();
    Put(att, text);
    ScriptedMessages boxes;
    {
        // The list is saved when the object is destroyed, so the braces around each object matter:
        // the file may be compared only after the block has ended.
        TIzmerViewFiles files(nullptr, att);
        EXPECT_EQ(files.ViewImages, QStringList({View("p1.jpg"), View("p3.jpg")}));
        EXPECT_EQ(files.ViewMovies, QStringList({View("f1.avi")}));
        EXPECT_EQ(boxes.Texts(), QStringList({QStringLiteral("The file of 3D view is not found\n%1.").arg(View("p2.jpg"))}));
    }
    EXPECT_EQ(Bytes(att), text) << "nothing added: the list stays as it was";
    {
        TIzmerViewFiles files(nullptr, att);
        EXPECT_EQ(boxes.Texts().size(), 1u) << "reported once per run";
        files.AddImage(View("p4.jpg"));
        files.AddImage(View("p4.jpg"));
        // Two pictures were found and p4.jpg was added twice, which makes 3: a picture already in
        // the list is not added again.
        EXPECT_EQ(files.ViewImages.size(), 3);
    }
    const CIniFile ini(att);
    // The new picture becomes Image_4 although only two pictures were found before it, because the
    // missing one keeps its number 2. Image_3 stays in its foreign spelling, and keys such as Note
    // that belong to no group stay as well.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Attachment")),
              QStringList({"Note", "Image_1", "Image_2", "Image_3", "Image_4", "Movie_1"}));
    EXPECT_EQ(ini.ReadString("Attachment", "Image_2", QString()), View("p2.jpg")) << "the missing one is kept";
    EXPECT_EQ(ini.ReadString("Attachment", "Image_3", QString()), QStringLiteral("C:\\ZIRA\\01_2024\\3DView\\p3.jpg"));
    EXPECT_EQ(ini.ReadString("Attachment", "Image_4", QString()), View("p4.jpg"));
    EXPECT_EQ(ini.ReadString("Other", "Image_1", QString()), QStringLiteral("x"));
    // Read back: every picture once.
    TIzmerViewFiles back(nullptr, att);
    EXPECT_EQ(back.ViewImages, QStringList({View("p1.jpg"), View("p3.jpg"), View("p4.jpg")}));

    // A derived view never writes; a list without a file writes nothing and creates nothing.
    {
        TIzmerViewFiles derived(nullptr, att, true);
        derived.AddMovie(View("f1.avi") + "x");
    }
    // The same six keys as before: the movie added to the derived view did not become a seventh.
    EXPECT_EQ(CIniFile(att).ReadSection("Attachment").size(), 6);
    const QString fresh = Base.filePath("2.att");
    { TIzmerViewFiles files(nullptr, fresh); }
    // Opening and closing a list with nothing added must not leave an empty file behind.
    EXPECT_FALSE(QFile::exists(fresh));
    {
        TIzmerViewFiles files(nullptr, fresh);
        files.AddMovie(View("f1.avi"));
    }
    EXPECT_EQ(CIniFile(fresh).ReadString("Attachment", "Movie_1", QString()), View("f1.avi"));

    // Values outside the 3D-view folders or no pictures are never offered.
    Put(Outside.filePath("o.jpg"), kJpeg);
    Put(View("s.jpg"), kScript);
    // Each value fails in its own way: a real picture in a foreign folder, a script inside the
    // right folder, a path that starts in the 3D-view folder but climbs out of it, and a file
    // elsewhere on the system.
    Put(att, QStringLiteral("[Attachment]\r\nImage_1=%1\r\nImage_2=%2\r\nImage_3=%3/../x.jpg\r\nImage_4=/etc/passwd\r\n")
                 .arg(Outside.filePath("o.jpg"), View("s.jpg"), View(""))
                 .toUtf8());
    TIzmerViewFiles refused(nullptr, att);
    EXPECT_TRUE(refused.ViewImages.isEmpty());
}

// The measurement's 3D-view list (named like its measurement, up to the longest name a folder takes) saved
// with a kill at each step: the old list or the new one whole; the next save of the list removes what the
// killed one left (also under a long name, which the scan of the base cannot tell by its form).
TEST_F(Attachments, AKillAtEachStepOfTheViewListsSaveLeavesTheOldOrTheNewListWhole)
{
    ScriptedMessages boxes;
    // Adds one picture and saves at once through WriteList, so the write happens inside the call.
    // The picture is created first, as the list is meant to name a file that exists.
    const auto add = [](const QString &folder, const QByteArray &name, const char *picture) {
        const QString view = QDir(folder).filePath(QStringLiteral("3DView/") + QLatin1String(picture));
        Put(view, kJpeg);
        TIzmerViewFiles files(nullptr, QDir(folder).filePath(QString::fromLatin1(name)));
        files.AddImage(view);
        files.WriteList();
    };
    TKilledSave kind;
    // 255 bytes is the longest name the usual Linux file systems take, so for that list a
    // temporary name cannot be made by adding to the end of the list's own.
    kind.Names = {"1700000000.att", NameOfBytes(237, ".att"), NameOfBytes(255, ".att")};
    // Lays down the old list that a killed save must leave whole, and returns its path. The Note
    // line shows whether a save carries over what it does not manage.
    kind.Prepare = [](const QString &folder, const QByteArray &name) {
        const QString view = QDir(folder).filePath(QStringLiteral("3DView/p1.jpg"));
        Put(view, kJpeg);
        const QString list = QDir(folder).filePath(QString::fromLatin1(name));
        Put(list, QStringLiteral("[Attachment]\r\nImage_1=%1\r\nNote=kept\r\n").arg(view).toUtf8());
        return list;
    };
    kind.Save = [&](const QString &folder, const QByteArray &name) { add(folder, name, "p2.jpg"); };
    kind.Next = [&](const QString &folder, const QByteArray &name) { add(folder, name, "p3.jpg"); };
    // The list names its pictures by their full paths: the folder of each run is taken out.
    kind.Normal = [](const QByteArray &list) {
        // Each run has its own folder, so lists are compared with it cut out:
        // "=/some/run/3DView/p1.jpg" becomes "=3DView/p1.jpg". The match stops at the carriage
        // return, so each entry is shortened by itself and none is swallowed by the next.
        static const QRegularExpression folder(QStringLiteral("=[^\\r]*/3DView/"));
        return QString::fromUtf8(list).replace(folder, QStringLiteral("=3DView/")).toUtf8();
    };
    ExpectAKillAtEachStepLeavesAWholeFile(kind);
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// A save of the 3D-view list that fails (its band closing on a failing stick) leaves the list on the disk as
// it was and keeps the views it added: the box names them, and the list's next opening lists them at once,
// so that a later save names them beside the newer ones. A derived view never takes them; a list whose name
// was given but not confirmed holds them already.
TEST_F(Attachments, AViewListThatCouldNotBeSavedIsKeptAndWrittenAtItsNextOpening)
{
    for (const char *name : {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "f2.avi"})
        Put(View(name), kJpeg);
    const QString att = Base.filePath("1700000001.att");
    const QByteArray before = QStringLiteral("[Attachment]\r\nImage_1=%1\r\n").arg(View("p1.jpg")).toUtf8();
    Put(att, before);
    ScriptedMessages boxes;
    {
        // Declared before the list on purpose of order: locals are destroyed in reverse, so the
        // list saves in its destructor while the failing calls are still installed. Swapped, the
        // save would succeed and the test would check nothing.
        const TInstalledFileCallHooks failing(kFailingSaves[1].Hooks); // its rename fails
        TIzmerViewFiles files(nullptr, att);
        files.AddImage(View("p2.jpg"));
        files.AddMovie(View("f2.avi"));
    }
    // One box for the whole save: the path, the system's reason, then the names of the views that
    // were added, images before movies. p1.jpg is not named, as it already stands in the file.
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("Unable to write to ") + att + '\n' + SystemErrorReason(EIO) +
                                         '\n' + FormatNumberedText(LoadText(30960), {"p2.jpg, f2.avi"})});
    EXPECT_EQ(Bytes(att), before) << "the list on the disk as it was";
    {
        TIzmerViewFiles derived(nullptr, att, true);
        // Only what the file holds: the derived view neither shows the kept p2.jpg nor uses it up,
        // as the next ordinary opening still finds it.
        EXPECT_EQ(derived.ViewImages, QStringList{View("p1.jpg")});
    }
    EXPECT_EQ(Bytes(att), before);

    // Opened again on a stick that fails once more: told again, and still kept.
    boxes.Clear();
    {
        const TInstalledFileCallHooks failing(kFailingSaves[1].Hooks);
        TIzmerViewFiles files(nullptr, att);
        // The kept image is listed even though the file names only p1.jpg and the write at this
        // opening has failed.
        EXPECT_EQ(files.ViewImages, (QStringList{View("p1.jpg"), View("p2.jpg")}));
    }
    EXPECT_EQ(boxes.Texts().size(), 2) << "at its opening and at its close";
    EXPECT_EQ(Bytes(att), before);

    boxes.Clear();
    {
        TIzmerViewFiles files(nullptr, att);
        EXPECT_EQ(files.ViewImages, (QStringList{View("p1.jpg"), View("p2.jpg")}));
        EXPECT_EQ(files.ViewMovies, QStringList{View("f2.avi")});
        // Read while the list object is still alive, so these entries can only come from the write
        // at its opening, not from the one at its close.
        const CIniFile written(att);
        EXPECT_EQ(written.ReadString("Attachment", "Image_2", QString()), View("p2.jpg")) << "written at its opening";
        EXPECT_EQ(written.ReadString("Attachment", "Movie_1", QString()), View("f2.avi"));
        files.AddImage(View("p3.jpg"));
    }
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    const CIniFile ini(att);
    EXPECT_EQ(ini.ReadString("Attachment", "Image_1", QString()), View("p1.jpg"));
    EXPECT_EQ(ini.ReadString("Attachment", "Image_2", QString()), View("p2.jpg"));
    // p3.jpg was added after the kept p2.jpg had taken number 2, so it gets number 3 and neither
    // replaces the other.
    EXPECT_EQ(ini.ReadString("Attachment", "Image_3", QString()), View("p3.jpg"));
    EXPECT_EQ(ini.ReadString("Attachment", "Movie_1", QString()), View("f2.avi"));

    // Only its folder's flush failing: the list holds the new view (told as not confirmed), nothing is kept.
    boxes.Clear();
    const QByteArray listed = Bytes(att);
    {
        const TInstalledFileCallHooks failing(kFailingSaves[0].Hooks);
        TIzmerViewFiles files(nullptr, att);
        files.AddImage(View("p4.jpg"));
    }
    ASSERT_EQ(boxes.Texts().size(), 1);
    // Text 30960 is the sentence that names kept views. Its part before the placeholder is looked
    // for, since the names filled in after it would differ; it must be absent, because the new
    // list is already in place.
    EXPECT_FALSE(boxes.Texts()[0].contains(LoadText(30960).section(QStringLiteral("%s"), 0, 0)));
    boxes.Clear();
    { TIzmerViewFiles files(nullptr, att); }
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    // The file changed even though the save was reported, which tells this case from the failed
    // rename above, where the bytes stayed the same.
    EXPECT_NE(Bytes(att), listed);
    EXPECT_EQ(CIniFile(att).ReadString("Attachment", "Image_4", QString()), View("p4.jpg"));
}

TEST_F(Attachments, ViewMenuAndItsOpening)
{
    Put(View("p1.jpg"), kJpeg);
    Put(View("f1.avi"), kAvi);
    const QString att = Base.filePath("3.att");
    Put(att, QStringLiteral("[Attachment]\r\nImage_1=%1\r\nMovie_1=%2\r\n").arg(View("p1.jpg"), View("f1.avi")).toUtf8());
    TIzmerViewFiles files(nullptr, att);
    QMenu menu;
    files.BuildMenu(&menu, QStringLiteral("Show 3D"));
    // Images count from 1000 and movies from 2000, as in the attachment menu, but 3000 is here the
    // action that shows the 3D window, set off by a separator.
    EXPECT_EQ(Structure(&menu), QStringList({"Image/p1.jpg=1000", "Movie/f1.avi=2000", "-", "Show 3D=3000"}));
    RecordingOpener opener;
    ActionWithTag(&menu, 2000)->trigger();
    ActionWithTag(&menu, 1000)->trigger();
    EXPECT_EQ(opener.Opened, QStringList({Canonical(View("f1.avi")), Canonical(View("p1.jpg"))}));
}

TEST(UniqueFileNames, FreeNamesBeforeTheExtension)
{
    QTemporaryDir dir;
    // The folder's own name has a dot, so a search for the last dot in the whole path would cut
    // "a.b/p" in the wrong place.
    const QString folder = dir.filePath("a.b");
    QDir().mkpath(folder);
    auto touch = [](const QString &p) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    const QString p = folder + "/p.jpg";
    EXPECT_EQ(UniqueFileName(p), p);
    touch(p);
    // The number goes before the extension and counts up from 1 until a name is free: p.jpg, then
    // p_1.jpg, then p_2.jpg.
    EXPECT_EQ(UniqueFileName(p), folder + "/p_1.jpg");
    touch(folder + "/p_1.jpg");
    EXPECT_EQ(UniqueFileName(p), folder + "/p_2.jpg");
    touch(folder + "/p");
    EXPECT_EQ(UniqueFileName(folder + "/p"), folder + "/p_1") << "the dot of the folder is no extension";
    // A dangling link takes its name too.
    ASSERT_TRUE(QFile::link(folder + "/nowhere", folder + "/q.avi"));
    // The link's target does not exist, and QFile::exists follows links, so that check alone would
    // call q.avi free.
    EXPECT_EQ(UniqueFileName(folder + "/q.avi"), folder + "/q_1.avi");
}

TEST_F(Attachments, PanelButtonsShowTheLists)
{
    // The two values name the lists used below: the patient's code gives PA1.prt and the
    // measurement's time gives 1700000000.att.
    const IZMER_DATA d = MakeRecord("PA1", 1700000000);
    const QString path = WriteFile(d);
    auto *plain = new TIzmerPanel(path, List.get(), 0);
    EXPECT_TRUE(plain->algbnAttachment->isHidden()) << "no list, no button";
    // The button's tag tells whether the measurement has saved 3D files: 38 without them, 42 with
    // them, as the second panel shows.
    EXPECT_EQ(plain->algbn3D->Tag, 38);
    // Without saved 3D files the 3D button opens and closes the 3D window at once.
    plain->View3DButtonClick();
    EXPECT_TRUE(plain->View3DShown);
    EXPECT_TRUE(Host.Menu.actions().isEmpty());
    Panels->ClosePanel(plain);

    Put(Att("u.jpg"), kJpeg);
    Put(Base.filePath("PA1.prt"), "[Attachment]\r\nUltrasound_Image_1=u.jpg\r\n");
    Put(View("s.jpg"), kJpeg);
    Put(Base.filePath("1700000000.att"), QStringLiteral("[Attachment]\r\nImage_1=%1\r\n").arg(View("s.jpg")).toUtf8());
    // A new panel is built over the same measurement file now that both lists exist, and its
    // buttons must show them from the start.
    auto *p = new TIzmerPanel(path, List.get(), 0);
    EXPECT_FALSE(p->algbnAttachment->isHidden());
    EXPECT_EQ(p->algbn3D->Tag, 42);
    p->AttachmentButtonClick();
    EXPECT_EQ(Structure(&Host.Menu), QStringList({"Ultrasound/Image/u.jpg=1000"}));
    p->View3DButtonClick();
    // Both buttons fill the same host menu, so the attachment entries must be gone before the 3D
    // ones appear.
    EXPECT_EQ(Structure(&Host.Menu), QStringList({"Image/s.jpg=1000", "-", LoadText(2644) + "=3000"}));
    EXPECT_FALSE(p->View3DShown) << "the menu, not the window";
    ActionWithTag(&Host.Menu, 3000)->trigger();
    EXPECT_TRUE(p->View3DShown);
    // Triggering an action from code does not close a menu that is showing, as a click would.
    Host.Menu.hide();

    // A new measurement's panel has no file yet: no lists until its file is saved.
    auto *fresh = new TIzmerPanel(QString(), List.get(), 0);
    fresh->Data = d;
    // The record already carries a patient who has a list, yet the button stays hidden: the lists
    // depend on the panel having a file, not on its data alone.
    EXPECT_TRUE(fresh->algbnAttachment->isHidden());
    EXPECT_FALSE(fresh->HasSaved3DFiles());
    fresh->FilePath = Base.filePath("1700000001.tdb");
    ASSERT_TRUE(fresh->SaveToFile(false));
    // The save itself makes the panel read its lists, with no new panel needed.
    EXPECT_FALSE(fresh->algbnAttachment->isHidden());
    EXPECT_EQ(fresh->Attachments->UltrasoundImages, QStringList({Att("u.jpg")}));
}

// The pick label of a band ("Measurement 1", a print figure, "Selected") shares the caption line with the
// attachment button: whole, beside the button, whatever the band's width.
TEST_F(Attachments, ThePickLabelStandsWholeBesideTheAttachmentButton)
{
    const IZMER_DATA d = MakeRecord("PA1", 1700000000);
    const QString path = WriteFile(d);
    Put(Att("u.jpg"), kJpeg);
    Put(Base.filePath("PA1.prt"), "[Attachment]\r\nUltrasound_Image_1=u.jpg\r\n");
    auto *p = new TIzmerPanel(path, List.get(), 0);
    ASSERT_FALSE(p->algbnAttachment->isHidden());
    const QString texts[] = {LoadText(161) + QStringLiteral(" 1"), LoadText(161) + QStringLiteral(" 2"),
                             LoadText(195), FormatNumberedText(LoadText(2637), {99, 2})};
    // Width 0 stands for the band as it was built. The sizes then go up to 1100 and down to 700,
    // so the label has to be placed again in both directions.
    for (const int width : {0, 1100, 700}) {
        if (width)
            p->resize(width, p->height());
        for (const QString &text : texts) {
            SCOPED_TRACE(text.toStdString() + " in a band " + std::to_string(p->width()) + " wide");
            p->lIzmerenie->setText(text);
            // The geometry is read straight after setText, with no turn of the event loop in the
            // test, so the label must already have been fitted to its new text.
            const QRect label = p->lIzmerenie->geometry();
            const QRect button = p->algbnAttachment->geometry();
            EXPECT_FALSE(label.intersects(button));
            EXPECT_LE(label.right(), button.left());
            EXPECT_FALSE(label.intersects(p->albnExpand->geometry()));
            // The text centred in the label: its width inside the label's, its line inside its height.
            const QFontMetrics fm = p->lIzmerenie->fontMetrics();
            EXPECT_LE(fm.horizontalAdvance(text), p->lIzmerenie->contentsRect().width());
            EXPECT_LE(fm.height(), label.height());
            // The two spans overlap vertically. Without this check a label moved to another line
            // would pass the tests above.
            EXPECT_EQ(button.top() < label.bottom() && button.bottom() > label.top(), true) << "the same line";
        }
    }
    // Runs only when the variable is set and checks nothing. Its value is the folder for the
    // picture, which must exist, as saving an image creates no folders. The picture shows the
    // right end of the band at the last width tried.
    if (qEnvironmentVariableIsSet("ZIRA_SHOTS")) {
        p->lIzmerenie->setText(texts[0]);
        p->grab(QRect(p->width() - 260, 0, 260, 34))
            .save(qEnvironmentVariable("ZIRA_SHOTS") + QStringLiteral("/band_pick_label.png"));
    }
}
