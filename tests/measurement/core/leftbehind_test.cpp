// The measurements a change of code leaves under the old code, and the patient's files it takes along,
// found before the change writes anything.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <unistd.h>

#include "measurement/leftbehind.h"
#include "measurement/measurementfile.h"
#include "measurement/patientchange.h"
#include "measurement/recorddates.h"
#include "reports/protocolfile.h"
#include "settings/texthelpers.h"
#include "tests/measurement/mfile_fixtures.h"

namespace {

void WriteMeasurement(const QString &path, const char *code, uint32_t stamp)
{
    auto data = std::make_unique<IZMER_DATA>();
    data->Clear();
    SetIzmerMagic(data->Header);
    SetFieldText(data->Header.PatientCode, QByteArray(code));
    SetFieldText(data->Header.PatientName, QByteArray("Name"));
    data->Header.MeasurementStamp = stamp;
    WriteMeasurementFile(path, *data, nullptr, nullptr);
}

QByteArray ProtocolOf(const char *code)
{
    TProtocolDocument doc;
    doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("stCODE")))] = QString::fromLatin1(code);
    return WriteProtocolXml(doc);
}

class LeftBehindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Base.isValid());
        SetPatientChangeSeam({});
        // "120" shares the first characters but not the stem; "ab.5" has the stem of "Ab" in another case.
        const std::pair<const char *, const char *> files[] = {
            {"100.tdb", "12"}, {"200.TDB", "12"}, {"300.tdb", "12.1"}, {"400.tdb", "Ab"},
            {"500.tdb", "13"}, {"600.tdb", "120"}, {"700.tdb", "ab.5"}};
        uint32_t stamp = 100;
        for (const auto &[name, code] : files)
            WriteMeasurement(Path(name), code, stamp += 100);
    }
    QString Path(const QString &name) const { return Base.filePath(name); }
    PatientChangeRequest Request(const char *oldCode, const char *newCode, const QStringList &names) const
    {
        PatientChangeRequest r;
        r.OldCode = QString::fromLatin1(oldCode);
        r.NewCode = QString::fromLatin1(newCode);
        r.Entries.Code = r.NewCode;
        r.Entries.Name = QStringLiteral("Name");
        r.Entries.Day = 5;
        r.Entries.Month = 6;
        r.Entries.Year = 1970;
        r.CardFolder = Base.path();
        r.ProtocolCode = ProtocolWithCode;
        for (const QString &name : names)
            r.Files << Path(name);
        return r;
    }
    QStringList Names(const QStringList &paths) const
    {
        QStringList names;
        for (const QString &p : paths)
            names << QFileInfo(p).fileName();
        return names;
    }
    QTemporaryDir Base;
};

} // namespace

TEST_F(LeftBehindTest, AMeasurementOfTheOldStemNotInTheChangeStaysBehind)
{
    ASSERT_EQ(::symlink(QFile::encodeName(Path("100.tdb")).constData(), QFile::encodeName(Path("link.tdb")).constData()),
              0);
    struct Case {
        const char *oldCode, *newCode;
        QStringList changed, left, codes;
    };
    const Case cases[] = {
        // One of the patient's two measurements; the code of the same stem stays too.
        {"12", "13", {"100.tdb"}, {"200.TDB", "300.tdb"}, {"12", "12.1"}},
        // Every measurement of the code: what keeps a code of the stem is the shared code alone.
        {"12", "13", {"100.tdb", "200.TDB"}, {"300.tdb"}, {"12.1"}},
        {"12", "13", {"100.tdb", "200.TDB", "300.tdb"}, {}, {}},
        // A file named through a link alone: the link takes the new version, the file behind it stays.
        {"12", "13", {"link.tdb", "200.TDB", "300.tdb"}, {"100.tdb"}, {"12"}},
        // Named by its own name too: the file takes it, and the link leads there.
        {"12", "13", {"link.tdb", "100.tdb", "200.TDB", "300.tdb"}, {}, {}},
        // A shared code leaves the other codes of its stem behind.
        {"12.1", "14", {"300.tdb"}, {"100.tdb", "200.TDB", "link.tdb"}, {"12"}},
        // The stem is compared in any letter case.
        {"Ab", "cd", {"400.tdb"}, {"700.tdb"}, {"ab.5"}},
        {"AB", "cd", {}, {"400.tdb", "700.tdb"}, {"Ab", "ab.5"}},
        // A measurement that holds the new code already stays with it.
        {"12", "12.1", {"100.tdb"}, {"200.TDB"}, {"12"}},
        // No change of code, no stem: nothing is looked at.
        {"12", "12", {"100.tdb"}, {}, {}},
        {"", "13", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.oldCode) + " -> " + c.newCode + " of " + c.changed.join(',').toStdString());
        const TLeftBehind left = MeasurementsLeftBehind(Request(c.oldCode, c.newCode, c.changed));
        EXPECT_EQ(Names(left.Measurements), c.left);
        EXPECT_EQ(left.Codes, c.codes);
    }
    PatientChangeRequest noFolder = Request("12", "13", {"100.tdb"});
    noFolder.CardFolder.clear();
    EXPECT_TRUE(MeasurementsLeftBehind(noFolder).Measurements.isEmpty());
}

// What the question says moves is what the change then moves, and what it says stays stays.
TEST_F(LeftBehindTest, TheFilesSaidToMoveAreTheFilesTheChangeMoves)
{
    struct Case {
        const char *name;
        const char *oldCode, *newCode;
        QStringList changed;
        QStringList present; // the patient's files before the change
        bool protocolCode;
        QStringList moving, staying;
    };
    const Case cases[] = {
        {"all move", "12", "13", {"100.tdb"}, {"12.crd", "12.xml", "12.prt"}, true, {"12.crd", "12.xml", "12.prt"}, {}},
        {"the new code has a protocol", "12", "13", {"100.tdb"}, {"12.crd", "12.xml", "12.prt", "13.XML"}, true,
         {"12.crd", "12.prt"}, {"12.xml"}},
        {"a link of the new name", "12", "13", {"100.tdb"}, {"12.crd", "12.prt"}, true, {"12.prt"}, {"12.crd"}},
        {"found in another case", "12", "13", {"100.tdb"}, {"12.CRD"}, true, {"12.CRD"}, {}},
        {"a shared code moves none", "12.1", "14", {"300.tdb"}, {"12.crd", "12.xml"}, true, {}, {"12.crd", "12.xml"}},
        {"the same stem moves none", "12", "12.1", {"100.tdb"}, {"12.crd"}, true, {}, {"12.crd"}},
        {"no protocol rewrite", "12", "13", {"100.tdb"}, {"12.crd", "12.xml"}, false, {"12.crd"}, {"12.xml"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString &name : QDir(Base.path()).entryList({"*.tdb", "*.TDB"}, QDir::Files))
            ASSERT_TRUE(QFile::copy(Path(name), dir.filePath(name)));
        for (const QString &name : c.present)
            ASSERT_TRUE(WriteAll(dir.filePath(name),
                                 name.endsWith(".xml", Qt::CaseInsensitive) ? ProtocolOf(name.left(2).toLatin1())
                                                                            : QByteArray("[x]\n")));
        if (QString(c.name) == "a link of the new name") {
            ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir.filePath("13.crd")).constData()), 0);
        }
        PatientChangeRequest r = Request(c.oldCode, c.newCode, {});
        r.CardFolder = dir.path();
        for (const QString &name : c.changed)
            r.Files << dir.filePath(name);
        if (!c.protocolCode)
            r.ProtocolCode = {};
        const TLeftBehind left = MeasurementsLeftBehind(r);
        ASSERT_FALSE(left.Measurements.isEmpty());
        EXPECT_EQ(Names(left.Moving), c.moving);
        EXPECT_EQ(Names(left.Staying), c.staying);
        const PatientChangeResult result = ChangePatientFiles(r);
        ASSERT_TRUE(result.Done) << result.Message.toStdString();
        for (const QString &path : left.Moving)
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString() << " was said to move";
        for (const QString &path : left.Staying)
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString() << " was said to stay";
    }
}

TEST_F(LeftBehindTest, TheQuestionNamesHowManyStayAndWhatMovesOrStays)
{
    ASSERT_TRUE(WriteAll(Path("12.crd"), "[x]\n"));
    ASSERT_TRUE(WriteAll(Path("12.prt"), "[x]\n"));
    ASSERT_TRUE(WriteAll(Path("13.prt"), "[y]\n"));
    const PatientChangeRequest r = Request("12", "13", {"100.tdb"});
    const TLeftBehind left = MeasurementsLeftBehind(r);
    EXPECT_EQ(LeftBehindQuestion(left, r),
              FormatNumberedText(LoadText(30250), {2, QStringLiteral("12, 12.1"), QStringLiteral("12")}) + '\n' +
                  // Each measurement that keeps its code by its date and time, the earliest first.
                  FormatNumberedText(LoadText(30507), {MeasurementDateText(300), QStringLiteral("12")}) + '\n' +
                  FormatNumberedText(LoadText(30507), {MeasurementDateText(400), QStringLiteral("12.1")}) + '\n' +
                  FormatNumberedText(LoadText(30251), {QStringLiteral("13"), Path("12.crd")}) + '\n' +
                  FormatNumberedText(LoadText(30252), {Path("12.prt")}) + '\n' + LoadText(30253));
    // The count in words that agree with it.
    EXPECT_TRUE(FormatNumberedText(LoadText(30250), {2, QStringLiteral("12, 12.1"), QStringLiteral("12")})
                    .startsWith("2 measurements in the patients base keep their code (12, 12.1)"));
    EXPECT_TRUE(FormatNumberedText(LoadText(30250), {1, QStringLiteral("ab.5"), QStringLiteral("Ab")})
                    .startsWith("1 measurement in the patients base keeps its code (ab.5)"));
    // Nothing behind: no question.
    const PatientChangeRequest all = Request("12", "13", {"100.tdb", "200.TDB", "300.tdb"});
    EXPECT_EQ(LeftBehindQuestion(MeasurementsLeftBehind(all), all), QString());
    // Behind, but the patient has no files named by the code: how many and the question only.
    const PatientChangeRequest ab = Request("Ab", "cd", {"400.tdb"});
    EXPECT_EQ(LeftBehindQuestion(MeasurementsLeftBehind(ab), ab),
              FormatNumberedText(LoadText(30250), {1, QStringLiteral("ab.5"), QStringLiteral("Ab")}) + '\n' +
                  FormatNumberedText(LoadText(30507), {MeasurementDateText(800), QStringLiteral("ab.5")}) + '\n' +
                  LoadText(30253));
    EXPECT_EQ(LoadText(30507), QStringLiteral("Measurement of %s, code %s"));
}

// Whatever links lead to the patient's measurements, the question lists exactly the measurement files of
// the base that keep the old code once the change has run: the file behind a band that is a link, a second
// name (hard link) of a band's file; a link that leads to a file the change writes is not listed.
TEST_F(LeftBehindTest, EveryNameThatKeepsTheOldCodeAfterTheChangeIsListed)
{
    struct Case {
        const char *what;
        QStringList changed, left;
    };
    const Case cases[] = {
        // The measurement of code 12.1 (300.tdb) stays behind in every case.
        {"bands through links", {"link.tdb", "200.TDB"}, {"100.tdb", "300.tdb", "second.tdb"}},
        {"every name a band", {"100.tdb", "link.tdb", "200.TDB", "second.tdb", "back.tdb"}, {"300.tdb", "second.tdb"}},
        {"the second name a band", {"100.tdb", "second.tdb"}, {"200.TDB", "300.tdb", "back.tdb"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString &name : QDir(Base.path()).entryList({"*.tdb", "*.TDB"}, QDir::Files))
            ASSERT_TRUE(QFile::copy(Path(name), dir.filePath(name)));
        const auto at = [&](const char *name) { return QFile::encodeName(dir.filePath(name)); };
        ASSERT_EQ(::symlink("100.tdb", at("link.tdb").constData()), 0);
        ASSERT_EQ(::link(at("200.TDB").constData(), at("second.tdb").constData()), 0);
        ASSERT_EQ(::symlink(at("200.TDB").constData(), at("back.tdb").constData()), 0);
        PatientChangeRequest r = Request("12", "13", {});
        r.CardFolder = dir.path();
        for (const QString &name : c.changed)
            r.Files << dir.filePath(name);
        QStringList listed = Names(MeasurementsLeftBehind(r).Measurements);
        listed.sort();
        EXPECT_EQ(listed, c.left);

        const PatientChangeResult result = ChangePatientFiles(r);
        ASSERT_TRUE(result.Done) << result.Message.toStdString();
        QStringList kept;
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::System))
            if (const std::optional<QString> code = PatientCodeInFile(dir.filePath(name));
                code && (*code == "12" || *code == "12.1"))
                kept << name;
        kept.sort();
        EXPECT_EQ(listed, kept) << "listed: " << listed.join(' ').toStdString();
    }
}
