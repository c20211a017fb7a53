/*
 * Checks how INI text is read, edited and saved, by putting known bytes in a file and comparing
 * values or the whole file afterwards. A CIniFile is built on a path and answers reads from what
 * it found there; its edits show in its own answers at once, and the tests call UpdateFile to
 * carry them to the disk. Several tests therefore read back through a second CIniFile, so that the
 * value has passed through the file. The profile functions take the path on every call and need no
 * object or separate save. A save that cannot be done throws EOSError, and the file tests then
 * check that what was there before is still there.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "platform/filecopy.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "settings/oserror.h"
#include "tests/platform/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder of its
// own and no test.ini until it writes one.
class IniFileTest : public ::testing::Test {
protected:
    // Must stay declared before Path: members are initialised in this order, and Path is made from
    // Dir.
    QTemporaryDir Dir;
    QString Path = Dir.filePath(QStringLiteral("test.ini"));
};

// [Main] ends its lines with CRLF and [Other] with a bare LF, so both endings are read. The
// comment stands before the first header and so belongs to no section.
const QByteArray Sample = "; comment line\r\n"
                          "[Main]\r\n"
                          "Name = Value with blanks  \r\n"
                          "Quoted=\"inside\"\r\n"
                          "Single='one'\r\n"
                          "Twice=\"\"two\"\"\r\n"
                          "Mixed=\"open'\r\n"
                          "Empty=\r\n"
                          "\r\n"
                          "[Other]\n"
                          "Unknown=kept;as it is\n"
                          "\n";
} // namespace

TEST_F(IniFileTest, ReadsLikeTheWindowsProfileFunctions)
{
    ASSERT_TRUE(WriteAll(Path, Sample));
    const CIniFile ini(Path);
    EXPECT_TRUE(ini.FileExisted());
    // One matching pair of quotes is taken off, no more: \"\"two\"\" gives \"two\", and \"open'
    // keeps its quote because the ends differ. An empty value is an answer of its own; the default
    // comes back only when the key or section is not found.
    struct Case {
        const char *Section, *Key, *Expected;
    } cases[] = {
        {"Main", "Name", "Value with blanks"}, {"MAIN", "name", "Value with blanks"},
        {"Main", "Quoted", "inside"},          {"Main", "Single", "one"},
        {"Main", "Twice", "\"two\""},          {"Main", "Mixed", "\"open'"},
        {"Main", "Empty", ""},                 {"other", "UNKNOWN", "kept;as it is"},
        {"Main", "Missing", "<def>"},          {"Nowhere", "Name", "<def>"},
        {"Main", "; comment line", "<def>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.Section), QString::fromUtf8(c.Key), QStringLiteral("<def>")),
                  QString::fromUtf8(c.Expected))
            << c.Section << "/" << c.Key;
    // The default loses its pair of quotes just as a stored value does.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Missing"), QStringLiteral("'d'")),
              QStringLiteral("d"));
    // Keys are listed in file order and with the file's spelling, whatever case the section is
    // asked in.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("main")),
              QStringList({"Name", "Quoted", "Single", "Twice", "Mixed", "Empty"}));
    EXPECT_EQ(ini.ReadSections(), QStringList({"Main", "Other"}));
}

TEST_F(IniFileTest, ValuesAreCutAt2047BytesOnACharacterBoundary)
{
    const QString ascii(3000, u'a');
    const QString chinese = u'x' + QString(1500, QChar(0x6C49));
    CIniFile ini(Path);
    ini.WriteString(QStringLiteral("S"), QStringLiteral("A"), ascii);
    ini.WriteString(QStringLiteral("S"), QStringLiteral("C"), chinese);
    ini.UpdateFile();
    const CIniFile back(Path);
    EXPECT_EQ(back.ReadString(QStringLiteral("S"), QStringLiteral("A"), {}), QString(2047, u'a'));
    // 'x' and 1023 characters of two bytes: 2047 bytes.
    EXPECT_EQ(back.ReadString(QStringLiteral("S"), QStringLiteral("C"), {}), chinese.left(1024));
    // Without the leading 'x' the limit falls inside a character: 1023 characters take 2046 bytes,
    // and the 1024th would need bytes 2047 and 2048, so it is dropped whole.
    const QString evenCut = QString(1500, QChar(0x6C49));
    ini.WriteString(QStringLiteral("S"), QStringLiteral("E"), evenCut);
    // Read from the object just written to, with no save between: the limit holds there too.
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("E"), {}), evenCut.left(1023));
}

TEST_F(IniFileTest, WritingKeepsEverythingElseByteForByte)
{
    ASSERT_TRUE(WriteAll(Path, Sample));
    CIniFile ini(Path);
    ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("name"), QStringLiteral("New"));
    ini.WriteString(QStringLiteral("Main"), QStringLiteral("Quoted"), QStringLiteral("inside")); // written as given
    ini.WriteString(QStringLiteral("Main"), QStringLiteral("Mixed"), QStringLiteral("\"open'")); // same value
    ini.WriteString(QStringLiteral("Main"), QStringLiteral("Added"), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("Fresh"), QStringLiteral("Key"), QStringLiteral("汉字"));
    ini.UpdateFile();
    // Name keeps the file's spelling though it was written as \"name\", but loses the blanks round
    // its '='. Mixed is left alone, Added goes before the blank line that closes [Main], and Fresh
    // goes to the end. The bare LF endings of [Other] come out as CRLF, so line ends are the
    // exception to what is kept. The two Chinese characters take two bytes each, not the three of
    // UTF-8.
    const QByteArray expected = "; comment line\r\n"
                                "[Main]\r\n"
                                "Name=New\r\n"
                                "Quoted=inside\r\n"
                                "Single='one'\r\n"
                                "Twice=\"\"two\"\"\r\n"
                                "Mixed=\"open'\r\n"
                                "Empty=\r\n"
                                "Added=1\r\n"
                                "\r\n"
                                "[Other]\r\n"
                                "Unknown=kept;as it is\r\n"
                                "\r\n"
                                "[Fresh]\r\n"
                                "Key=\xBA\xBA\xD7\xD6\r\n";
    EXPECT_EQ(ReadAll(Path).toStdString(), expected.toStdString());
    EXPECT_EQ(CIniFile(Path).ReadString(QStringLiteral("fresh"), QStringLiteral("key"), {}), QStringLiteral("汉字"));
}

TEST_F(IniFileTest, NewFileAndLineBreaksInsideValues)
{
    CIniFile ini(Path);
    EXPECT_FALSE(ini.FileExisted());
    // Each CR and each LF becomes one blank, so CRLF leaves two and the lone LF one. Kept as they
    // are, they would turn the rest of the value into a section [B] with a key X.
    ini.WriteString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("one\r\n[B]\nX=1"));
    ini.UpdateFile();
    EXPECT_EQ(ReadAll(Path), QByteArray("[A]\r\nK=one  [B] X=1\r\n"));
}

TEST_F(IniFileTest, DeletesKeysAndSections)
{
    ASSERT_TRUE(WriteAll(Path, Sample));
    CIniFile ini(Path);
    ini.DeleteKey(QStringLiteral("main"), QStringLiteral("QUOTED"));
    // Deleting a key that is not there changes nothing.
    ini.DeleteKey(QStringLiteral("Main"), QStringLiteral("Absent"));
    ini.EraseSection(QStringLiteral("OTHER"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Main")), QStringList({"Name", "Single", "Twice", "Mixed", "Empty"}));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Other")));
    // The section's lines must go with its header; left behind, they would fall to the section
    // before it.
    EXPECT_FALSE(ini.ToBytes().contains("Unknown"));
}

TEST_F(IniFileTest, FailedSaveReportsAndKeepsTheOldFile)
{
    ASSERT_TRUE(WriteAll(Path, Sample));
    CIniFile ini(Path);
    // Long enough to pass the 1024-byte limit below even when cut to 2047 bytes.
    ini.WriteString(QStringLiteral("Main"), QStringLiteral("Big"), QString(4000, u'b'));

    // A write that fails half-way (here: a file size limit) leaves the previous file complete.
    QString error;
    try {
        // Lives only inside the try block, so it is destroyed before the checks below run.
        FileSizeLimit limit(1024);
        ini.UpdateFile();
    } catch (const EOSError &e) {
        error = e.Text;
    }
    // If nothing was thrown, error is still empty and this comparison fails.
    EXPECT_EQ(error, QStringLiteral("Unable to write to ") + Path + '\n' + SystemErrorReason(EFBIG)); // the reason: the size limit
    EXPECT_EQ(ReadAll(Path), Sample);
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList({"test.ini"}));

    // A folder that does not exist.
    const QString nowhere = Dir.filePath(QStringLiteral("missing/test.ini"));
    EXPECT_THROW(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), nowhere),
                 EOSError);
}

TEST_F(IniFileTest, ReadOnlyFolderIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write into read-only folders";
    ASSERT_TRUE(WriteAll(Path, Sample));
    // Only the folder loses its write permission, test.ini keeps its own: the save is expected to
    // fail on the folder alone.
    QFile::setPermissions(Dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    try {
        WritePrivateProfileString(QStringLiteral("Main"), QStringLiteral("Name"), QStringLiteral("x"), Path);
        // Does not end the test, so the permissions are still restored below.
        ADD_FAILURE() << "no error";
    } catch (const EOSError &e) {
        EXPECT_EQ(e.Text, QStringLiteral("Unable to write to ") + Path + '\n' + SystemErrorReason(EACCES));
    }
    // Without write permission on the folder, its files could not be removed when Dir is
    // destroyed.
    QFile::setPermissions(Dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(ReadAll(Path), Sample);
}

TEST_F(IniFileTest, ProfileFunctionsReadAndWriteOneKeyPerCall)
{
    WritePrivateProfileString(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("1"), Path);
    // The second call must keep the A=1 of the first. The quotes are stored as given and come off
    // only on reading.
    WritePrivateProfileString(QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("\"2\""), Path);
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("s"), QStringLiteral("b"), {}, Path), QStringLiteral("2"));
    EXPECT_EQ(ReadAll(Path), QByteArray("[S]\r\nA=1\r\nB=\"2\"\r\n"));
}

TEST_F(IniFileTest, NamesAskedForAreComparedWithoutTheirBlanks)
{
    // A key whose name ends in a blank is written as given and found again by the same name: saving it
    // twice keeps one line.
    for (int round = 0; round < 2; ++round) {
        // A new object each round, so the second round finds what the first one saved.
        CIniFile ini(Path);
        EXPECT_EQ(ini.ReadString(QStringLiteral("Sec "), QStringLiteral("ovary diseases "), QStringLiteral("?")),
                  round == 0 ? QStringLiteral("?") : QStringLiteral("1"));
        ini.WriteString(QStringLiteral("Sec "), QStringLiteral("ovary diseases "), QStringLiteral("1"));
        ini.UpdateFile();
    }
    // The blanks stay in the file as they were written; they are ignored only when names are
    // compared, and the list of keys below gives the name without its blank.
    EXPECT_EQ(ReadAll(Path), QByteArray("[Sec ]\r\novary diseases =1\r\n"));
    const CIniFile ini(Path);
    EXPECT_TRUE(ini.KeyExists(QStringLiteral(" sec"), QStringLiteral(" OVARY DISEASES")));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("sec")), QStringList{QStringLiteral("ovary diseases")});
}

TEST_F(IniFileTest, SomethingOtherThanAFileIsUnreadableAndNeverReplaced)
{
    // A FIFO would block a reader that opened it; a folder has no lines.
    const QString fifo = Dir.filePath(QStringLiteral("fifo.ini"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = Dir.filePath(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString &path : {fifo, folder}) {
        CIniFile ini(path);
        EXPECT_TRUE(ini.FileExisted());
        EXPECT_TRUE(ini.Unreadable());
        // The edit itself is accepted; the refusal comes with UpdateFile.
        ini.WriteString(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"));
        EXPECT_THROW(ini.UpdateFile(), EOSError);
    }
    // Still there and still no regular file: a save that put a new file under this name would make
    // isFile() true.
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}
