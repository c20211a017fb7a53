// Files that travel with a patients base are never written through a symbolic link: a link in place of a
// card, an attachment list or a protocol is replaced by a regular file and its target stays as it was; a
// list or card that is a link is not read either, a protocol may be.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include "measurement/attachments.h"
#include "platform/ini.h"
#include "reports/protocolfile.h"
#include "settings/texthelpers.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "workstation/patientcard.h"

namespace {
QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

TEST(ArchiveLinks, WritersReplaceALinkAndLeaveItsTargetAlone)
{
    struct Writer {
        const char *Name;
        std::function<void(const QString &path, const QString &base)> Write;
        QByteArray Expected; // what the new file holds
    };
    const QString viewImage = QStringLiteral("/base/3DView/9_1.bmp");
    const QByteArray protocol = "<protocol><FIO>Li</FIO></protocol>";
    const Writer writers[] = {
        {"9.att",
         [&](const QString &path, const QString &) {
             TIzmerViewFiles files(nullptr, path);
             files.AddImage(viewImage);
             files.WriteList();
         },
         LoadText(2003).toUtf8() + "_1=" + viewImage.toUtf8()},
        {"9.crd", [](const QString &path, const QString &) { SavePatientCard(path, DefaultPatientCard()); },
         QByteArray()}, // read back as a card below
        {"9.xml", [&](const QString &path, const QString &) { WriteProtocolFile(path, protocol); }, protocol},
    };
    for (const Writer &w : writers) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(w.Name) + (dangling ? " dangling" : ""));
            ScriptedMessages boxes;
            QTemporaryDir base, outside;
            ASSERT_TRUE(base.isValid() && outside.isValid());
            const QString victim = outside.filePath("victim.txt");
            if (!dangling) {
                ASSERT_TRUE(Put(victim, "system file\n"));
            }
            const QString path = base.filePath(QString::fromLatin1(w.Name));
            ASSERT_TRUE(QFile::link(victim, path));
            ASSERT_NO_THROW(w.Write(path, base.path()));
            if (dangling) {
                EXPECT_FALSE(QFileInfo::exists(victim));
            } else {
                EXPECT_EQ(Bytes(victim), "system file\n");
            }
            EXPECT_FALSE(QFileInfo(path).isSymLink());
            EXPECT_TRUE(QFileInfo(path).isFile());
            const QByteArray now = Bytes(path);
            EXPECT_FALSE(now.contains("system file"));
            if (!w.Expected.isEmpty()) {
                EXPECT_TRUE(now.contains(w.Expected)) << now.toStdString();
            } else {
                EXPECT_EQ(LoadPatientCard(path).Card, DefaultPatientCard());
            }
            EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QString::fromLatin1(w.Name)});
        }
    }
}

TEST(ArchiveLinks, ListsAndCardsAreNotReadThroughALinkProtocolsAre)
{
    ScriptedMessages boxes;
    QTemporaryDir base, outside;
    ASSERT_TRUE(base.isValid() && outside.isValid());
    const QString section = LoadText(2802);
    const QByteArray list = "[" + section.toUtf8() + "]\r\n" + LoadText(1252).toUtf8() + "_" +
                            LoadText(2003).toUtf8() + "_1=a.jpg\r\n";
    ASSERT_TRUE(Put(outside.filePath("list.prt"), list));
    ASSERT_TRUE(Put(outside.filePath("card.crd"), Bytes(outside.filePath("list.prt"))));
    ASSERT_TRUE(QFile::link(outside.filePath("list.prt"), base.filePath("9.prt")));
    ASSERT_TRUE(QFile::link(outside.filePath("list.prt"), base.filePath("9.att")));
    ASSERT_TRUE(QFile::link(outside.filePath("card.crd"), base.filePath("9.crd")));

    // The list that is a link is reported once, as a file that cannot be opened, and read as empty.
    const QString cannotOpen = FormatNumberedText(LoadText(158), {base.filePath("9.prt")});
    for (int i = 0; i < 2; ++i) {
        TPatientAttachments attachments(base.filePath("9.prt"));
        EXPECT_FALSE(attachments.HasEntries());
    }
    EXPECT_EQ(boxes.Texts().count(cannotOpen), 1);
    {
        TIzmerViewFiles views(nullptr, base.filePath("9.att"), true);
        EXPECT_FALSE(views.HasFiles());
    }
    EXPECT_EQ(boxes.Texts().count(FormatNumberedText(LoadText(158), {base.filePath("9.att")})), 1);

    const TCardLoad card = LoadPatientCard(base.filePath("9.crd"));
    EXPECT_TRUE(card.Exists);
    EXPECT_TRUE(card.Unreadable);
    EXPECT_EQ(card.Card, DefaultPatientCard());

    // A protocol must parse as one to be shown: it may be read through a link.
    ASSERT_TRUE(Put(outside.filePath("p.xml"), "<protocol/>"));
    ASSERT_TRUE(QFile::link(outside.filePath("p.xml"), base.filePath("9.xml")));
    EXPECT_EQ(ReadProtocolFile(base.filePath("9.xml")), "<protocol/>");
}
