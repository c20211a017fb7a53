// The patients' files of a folder found from one listing (TPatientFileLookup): the same answers as the
// lookups of one file (PatientCodeFilePath, PatientFilePath) for every kind of entry, letter case ignored,
// and a listing taken once per lookup object.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "measurement/codefilename.h"
#include "tests/platform/testfiles.h"

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// An entry of a folder: a file ("name"), a folder ("name/"), a link ("name->target").
void Make(const QString &folder, const QString &entry)
{
    const qsizetype arrow = entry.indexOf(QStringLiteral("->"));
    if (arrow >= 0) {
        ASSERT_EQ(::symlink(QFile::encodeName(entry.mid(arrow + 2)).constData(),
                            QFile::encodeName(QDir(folder).filePath(entry.left(arrow))).constData()),
                  0);
    } else if (entry.endsWith(QLatin1Char('/'))) {
        ASSERT_TRUE(QDir(folder).mkpath(entry));
    } else {
        ASSERT_TRUE(WriteAll(QDir(folder).filePath(entry), "[x]\r\n"));
    }
}

TEST(PatientFileLookup, AnswersAsTheLookupOfOneFile)
{
    const struct {
        const char *What;
        QStringList Entries;
        const char *Code, *Extension;
        const char *Path;     // CodeFilePath's name in the folder ("" when the code names no file)
        const char *Existing; // ExistingFile's name ("" for none)
    } cases[] = {
        {"the exact name", {"12.crd", "12.CRD"}, "12", ".crd", "12.crd", "12.crd"},
        {"another letter case", {"AB7.Prt"}, "ab7.2", ".prt", "AB7.Prt", "AB7.Prt"},
        {"the first of several other cases", {"12.Crd", "12.CRD", "12.cRD"}, "12", ".crd", "12.CRD", "12.CRD"},
        {"none: the exact name for a new file", {"13.crd", "120.crd"}, "12", ".crd", "12.crd", ""},
        {"a folder of the exact name stays the answer", {"12.crd/", "12.CRD"}, "12", ".crd", "12.crd", ""},
        {"a folder in another case is no file", {"12.CRD/"}, "12", ".crd", "12.crd", ""},
        {"a dangling link of the exact name gives way", {"12.crd->nowhere", "12.CRD"}, "12", ".crd", "12.CRD", "12.CRD"},
        {"a dangling link alone", {"12.CRD->nowhere"}, "12", ".crd", "12.CRD", ""},
        {"a link to a folder is passed over", {"sub/", "12.CRD->sub", "12.cRd"}, "12", ".crd", "12.cRd", "12.cRd"},
        {"a link to a file", {"real", "12.CRD->real"}, "12", ".crd", "12.CRD", "12.CRD"},
        {"the code's separators", {"a_b.xml"}, "a/b", ".xml", "a_b.xml", "a_b.xml"},
        {"the code is no pattern", {"12.crd"}, "*", ".crd", "*.crd", ""},
        {"an empty code", {"12.crd"}, "", ".crd", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir dir;
        for (const QString &e : c.Entries)
            ASSERT_NO_FATAL_FAILURE(Make(dir.path(), e));
        const QString code = QLatin1String(c.Code), extension = QLatin1String(c.Extension);
        const QString path = *c.Path ? QDir(dir.path()).filePath(QLatin1String(c.Path)) : QString();
        const QString existing = *c.Existing ? QDir(dir.path()).filePath(QLatin1String(c.Existing)) : QString();
        TPatientFileLookup lookup;
        EXPECT_EQ(lookup.CodeFilePath(dir.path(), code, extension), path);
        EXPECT_EQ(lookup.ExistingFile(dir.path(), code, extension), existing);
        EXPECT_EQ(PatientCodeFilePath(dir.path(), code, extension), path);
        EXPECT_EQ(PatientFilePath(dir.path(), code, extension), existing);
    }
}

// A folder is listed at its first lookup and answers from that listing until the lookup is dropped: a file
// made meanwhile is seen by the next command's lookup. Each folder has its own listing.
TEST(PatientFileLookup, OneListingPerFolderAndLookup)
{
    QTemporaryDir a, b;
    ASSERT_TRUE(WriteAll(QDir(a.path()).filePath("AB.crd"), "[x]\r\n"));
    ASSERT_TRUE(WriteAll(QDir(b.path()).filePath("ab.CRD"), "[x]\r\n"));
    TPatientFileLookup lookup;
    EXPECT_EQ(lookup.ExistingFile(a.path(), "ab", ".crd"), QDir(a.path()).filePath("AB.crd"));
    EXPECT_EQ(lookup.ExistingFile(b.path(), "ab", ".crd"), QDir(b.path()).filePath("ab.CRD"));
    ASSERT_TRUE(WriteAll(QDir(a.path()).filePath("CD.prt"), "[x]\r\n"));
    EXPECT_EQ(lookup.ExistingFile(a.path(), "cd", ".prt"), QString());
    EXPECT_EQ(TPatientFileLookup().ExistingFile(a.path(), "cd", ".prt"), QDir(a.path()).filePath("CD.prt"));
    // A folder that is not there has no files.
    const QString none = QDir(a.path()).filePath("none");
    EXPECT_EQ(lookup.ExistingFile(none, "ab", ".crd"), QString());
    EXPECT_EQ(lookup.CodeFilePath(none, "ab", ".crd"), QDir(none).filePath("ab.crd"));
}

} // namespace
