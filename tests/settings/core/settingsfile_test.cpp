/*
 * Checks how CProgramSettings fills its fields from the INI file named after the program, corrects
 * what it reads and writes the file back. Typically WriteIni puts a file in a ProgramFolder,
 * LoadFromIni fills the public fields, and the test compares them with expected values; after
 * SaveToIni the file is compared as raw bytes or read by a second object. Two sets of defaults are
 * kept apart: factory values when the file is absent or the factory flag is set, and other
 * defaults for keys an existing file lacks. ScreeningMode picks the keys and some defaults, so it
 * has to be set before loading. The later tests disturb the save and look at what remains on disk.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "platform/filecopy.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/wholetext.h"
#include "settings/oserror.h"
#include "tests/common/killedsave.h"
#include "tests/settings/settingstest.h"
#include "tests/platform/testfiles.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Expects text with plain LF ends: a CR LF already in it would become CR CR LF. The ASSERT inside
// leaves only this helper, so after a failed write the calling test is marked failed but still
// runs on.
void WriteIni(const QString &path, const QString &text)
{
    QString crlf = text;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    ASSERT_TRUE(WriteAll(path, cp936::FromUnicode(crlf)));
}

// The lines of the file that hold the text, byte for byte.
QList<QByteArray> LinesWith(const QByteArray &file, const QByteArray &part)
{
    // Splitting at LF alone leaves the CR at the end of each line, so expected lines have to carry
    // "\r" too. Without a match the list is empty, and two empty lists compare equal.
    QList<QByteArray> lines;
    for (const QByteArray &l : file.split('\n'))
        if (l.contains(part))
            lines << l;
    return lines;
}

// The values of a start without a file or with the factory flag. Several differ on purpose from
// what a missing key gives: the correction is -0.15 here and -0.05 there, the integral image is on
// here and off there, Frequency3 is 80 here and 10 there. Today's date is taken again here after
// loading, so a run across midnight can fail.
void ExpectFactoryValues(const CProgramSettings &s, const QString &folder)
{
    // Both folders are absolute here, below the program's folder; in March 2024 the first would
    // end in "/03_2024". For missing keys the same names come without the folder in front.
    EXPECT_EQ(s.PatientsBase, folder + u'/' + QDate::currentDate().toString(QStringLiteral("MM_yyyy")));
    EXPECT_EQ(s.NormBase, folder + QStringLiteral("/NORM"));
    // Loading the factory values creates both folders; loading a file with missing keys does not,
    // as a later test shows with the same kind of ProgramFolder.
    EXPECT_TRUE(QFileInfo(s.PatientsBase).isDir());
    EXPECT_TRUE(QFileInfo(s.NormBase).isDir());
    EXPECT_EQ(DaysToDate(s.ArchiveChangeDate), QDate::currentDate());
    EXPECT_EQ(s.ContrastLeft, 0);
    EXPECT_EQ(s.ContrastRight, 1);
    EXPECT_EQ(s.ConductivityScale, 2);
    EXPECT_EQ(s.ConductivityCorrection, -0.15);
    EXPECT_TRUE(s.ShowIntegralImage);
    EXPECT_TRUE(s.ShowParameters);
    EXPECT_TRUE(s.HistogramGraphType);
    EXPECT_EQ(s.InterpolationCoefficient, 3);
    EXPECT_EQ(s.ScaleMin, 0);
    EXPECT_EQ(s.ScaleMax, 1);
    EXPECT_EQ(s.HeterogeneityColors[1], 0x80ffff);
    EXPECT_EQ(s.HeterogeneityColors[7], 0);
    EXPECT_EQ(s.ReportDisclaimer, LoadWholeText(25038)); // the disclaimer never cut
    EXPECT_EQ(s.ReportSignature, QStringLiteral("Computer Generated Report - No Signature Required."));
    EXPECT_EQ(s.ReportTexts[6], QStringLiteral("Focal changes conductivity it is not taped. Age-dependent conductivity < 5 pct."));
    EXPECT_EQ(s.ReportTexts[9], QStringLiteral("Focal changes conductivity it is not taped. Violation of the mammography scheme."));
    EXPECT_EQ(s.Frequency2, 20);
    EXPECT_EQ(s.Frequency3, 80);
    EXPECT_EQ(s.Current3, 80);
    EXPECT_EQ(s.GoodContactsPercent, 75);
}
} // namespace

// An absent file is the one case here where falling back to the factory values is announced to the
// user. Loading alone writes no INI file; it appears only with the explicit save.
TEST(SettingsFile, FirstStartWithoutFile)
{
    ProgramFolder folder;
    MessageRecorder messages;
    CProgramSettings s(folder.Program(), std::nullopt);
    s.ScreeningMode = true;
    s.LoadFromIni(false);
    EXPECT_EQ(messages.Texts, QStringList{QStringLiteral("Default program settings are used.")});
    ExpectFactoryValues(s, folder.Path());
    EXPECT_FALSE(QFileInfo::exists(folder.Ini()));
    s.SaveToIni();
    EXPECT_TRUE(QFileInfo::exists(folder.Ini()));
}

// The file holds a valid coefficient of 5 while the factory value is 3, so a flag that still let
// the file be read would show up in ExpectFactoryValues.
TEST(SettingsFile, FactoryFlagIgnoresTheFileSilently)
{
    ProgramFolder folder;
    WriteIni(folder.Ini(), QStringLiteral("[Histogram]\nInterpolation coefficient=5\n"));
    MessageRecorder messages;
    CProgramSettings s(folder.Program(), std::nullopt);
    s.LoadFromIni(true);
    EXPECT_TRUE(messages.Texts.isEmpty());
    ExpectFactoryValues(s, folder.Path());
}

// The file exists but has none of the known keys, so each field takes the default of its own key
// and no message appears. This is a different path from the factory values, and changing one set
// of defaults must not change the other.
TEST(SettingsFile, MissingKeysTakeTheirDefaultsAndNoFolderIsCreated)
{
    ProgramFolder folder;
    WriteIni(folder.Ini(), QStringLiteral("[Other]\nx=1\n"));
    MessageRecorder messages;
    // Both modes are run because the contrast defaults depend on the mode: 1.3 and 1.3 for
    // screening, 0 and 1 otherwise. The other fields checked here come out the same in both.
    for (bool screening : {true, false}) {
        CProgramSettings s(folder.Program(), std::nullopt);
        s.ScreeningMode = screening;
        s.LoadFromIni(false);
        EXPECT_EQ(s.PatientsBase, QDate::currentDate().toString(QStringLiteral("MM_yyyy")));
        EXPECT_EQ(s.NormBase, QStringLiteral("NORM"));
        EXPECT_EQ(DaysToDate(s.ArchiveChangeDate), QDate::currentDate());
        EXPECT_EQ(s.ContrastLeft, screening ? 1.3 : 0.0);
        EXPECT_EQ(s.ContrastRight, screening ? 1.3 : 1.0);
        EXPECT_EQ(s.ConductivityCorrection, -0.05);
        EXPECT_EQ(s.ConductivityScale, 2);
        EXPECT_FALSE(s.ShowIntegralImage);
        EXPECT_TRUE(s.ShowParameters);
        EXPECT_EQ(s.Frequency2, 10);
        EXPECT_EQ(s.Frequency3, 10);
        EXPECT_EQ(s.Current3, 10);
        EXPECT_EQ(s.HeterogeneityColors[2], 0x80ff80);
        EXPECT_EQ(s.ReportDisclaimer, LoadWholeText(25038)); // the disclaimer never cut
        EXPECT_EQ(s.ReportTexts[5], LoadText(25036));
    }
    EXPECT_TRUE(messages.Texts.isEmpty());
    // The default "NORM" is only a relative name at this point; reading it must not create the
    // folder.
    EXPECT_FALSE(QFileInfo::exists(folder.Path() + QStringLiteral("/NORM")));
}

TEST(SettingsFile, ValuesAreCheckedOnReading)
{
    using Check = std::function<void(const CProgramSettings &)>;
    // Expect takes the loaded object; the generic lambdas in the rows convert to Check, so a row
    // can test several fields at once.
    struct Case {
        const char *Name;
        QString Lines; // the file after its first line
        Check Expect;
    } cases[] = {
        {"left contrast out of range", "[Image]\nContrast left value Screening=2.00",
         [](auto &s) { EXPECT_EQ(s.ContrastLeft, 0); }},
        {"right contrast out of range", "[Image]\nContrast right value Screening=-1",
         [](auto &s) { EXPECT_EQ(s.ContrastRight, 1); }},
        {"contrast in range", "[Image]\nContrast left value Screening=-0.50\nContrast right value Screening=1.5",
         [](auto &s) { EXPECT_EQ(s.ContrastLeft, -0.5); EXPECT_EQ(s.ContrastRight, 1.5); }},
        {"other mode's key is not read", "[Image]\nContrast left value Diagnostics=0.40",
         [](auto &s) { EXPECT_EQ(s.ContrastLeft, 1.3); }},
        {"scale maximum below minimum", "[Image]\nMinimum of scale=0.80\nMaximum of scale=0.20",
         [](auto &s) { EXPECT_EQ(s.ScaleMin, 0); EXPECT_EQ(s.ScaleMax, 1); }},
        {"scale in range", "[Image]\nMinimum of scale=0.20\nMaximum of scale=0.80",
         [](auto &s) { EXPECT_EQ(s.ScaleMin, 0.2); EXPECT_EQ(s.ScaleMax, 0.8); }},
        {"decimal read from its first 20 characters", "[Image]\nMaximum of scale=1.00000000000000000005e-1",
         [](auto &s) { EXPECT_EQ(s.ScaleMax, 1.0); }},
        {"decimal with trailing text, comma, blanks", "[Image]\nConductivity coefficient correction=-0.5xyz\n"
                                                       "Highlight lower value Screening=0,75\n"
                                                       "Highlight upper value Screening=  .25",
         [](auto &s) { EXPECT_EQ(s.ConductivityCorrection, -0.5); EXPECT_EQ(s.HighlightLower, 0);
                       // Reading stops at the first character that cannot belong to the number:
                       // "-0.5xyz" gives -0.5, and "0,75" stops at the comma and gives 0. Leading
                       // blanks are skipped and the digit before the point may be absent, so "
                       // .25" gives 0.25.
                       EXPECT_EQ(s.HighlightUpper, 0.25); }},
        {"a decimal too large for a double is out of range", "[Image]\nContrast right value Screening=1e999\n"
                                                              "Maximum of scale=9e999\n"
                                                              "Contrast left value Screening=-1e999",
         [](auto &s) { EXPECT_EQ(s.ContrastRight, 1); EXPECT_EQ(s.ScaleMax, 1); EXPECT_EQ(s.ContrastLeft, 0); }},
        {"a decimal too small for a double is 0", "[Image]\nMaximum of scale=0.5\nMinimum of scale=1e-999",
         [](auto &s) { EXPECT_EQ(s.ScaleMin, 0); EXPECT_EQ(s.ScaleMax, 0.5); }},
        {"no number reads as 0", "[Image]\nHighlight upper value Screening=abc\nMaximum of scale=",
         [](auto &s) { EXPECT_EQ(s.HighlightUpper, 0); EXPECT_EQ(s.ScaleMax, 0); }},
        {"correction out of range", "[Image]\nConductivity coefficient correction=1.01",
         [](auto &s) { EXPECT_EQ(s.ConductivityCorrection, -0.15); }},
        {"negative highlight", "[Image]\nHighlight lower value Screening=-0.10",
         [](auto &s) { EXPECT_EQ(s.HighlightLower, 0); }},
        {"colour counts", "[Image]\nConductivity Scale Screening=48",
         [](auto &s) { EXPECT_EQ(s.ConductivityScale, 0); }},
        {"colour count 32", "[Image]\nConductivity Scale Screening=32",
         [](auto &s) { EXPECT_EQ(s.ConductivityScale, 1); }},
        {"flags: any nonzero integer, not a number is missing", "[Image]\nColor scale Screening=2\n"
                                                                 "Show parameters=yes\nRelative scale=0x1",
         [](auto &s) { EXPECT_TRUE(s.ColorScale); EXPECT_TRUE(s.ShowParameters); EXPECT_TRUE(s.RelativeScale); }},
        {"interpolation 4", "[Histogram]\nInterpolation coefficient=4",
         [](auto &s) { EXPECT_EQ(s.InterpolationCoefficient, 3); }},
        {"interpolation 5", "[Histogram]\nInterpolation coefficient=5",
         [](auto &s) { EXPECT_EQ(s.InterpolationCoefficient, 5); }},
        {"interpolation 9", "[Histogram]\nInterpolation coefficient=9",
         [](auto &s) { EXPECT_EQ(s.InterpolationCoefficient, 3); }},
        {"interpolation in hex", "[Histogram]\nInterpolation coefficient=0x7",
         [](auto &s) { EXPECT_EQ(s.InterpolationCoefficient, 7); }},
        {"percentage 49", "[Sounds]\nPercentage of good contacts=49",
         [](auto &s) { EXPECT_EQ(s.GoodContactsPercent, 75); }},
        {"percentage hex", "[Sounds]\nPercentage of good contacts=0x50",
         [](auto &s) { EXPECT_EQ(s.GoodContactsPercent, 80); }},
        {"percentage not a number", "[Sounds]\nPercentage of good contacts=80%",
         [](auto &s) { EXPECT_EQ(s.GoodContactsPercent, 75); }},
        {"audio file that does not exist", "[Sounds]\nAudio file good contacts=/nonexistent/good.wav",
         [](auto &s) { EXPECT_EQ(s.AudioFileGoodContacts, QString()); }},
        {"generator values", "[Additional measurements]\nFrequency #2=0\nPeriods #3=-5\nCurrent #3=101\n"
                             "Current #2=100\nPeriods #2=1",
         [](auto &s) {
             // Frequency2 is present but 0, which is refused and becomes 20; Frequency3 is absent
             // and takes the missing-key default 10.
             EXPECT_EQ(s.Frequency2, 20); EXPECT_EQ(s.Frequency3, 10);
             EXPECT_EQ(s.Periods3, 10); // negative values would not fit their one-byte fields
             // The upper limit of a current is 100 inclusive: 101 is refused and becomes 80, 100
             // is kept. A period count of 1 is accepted as well.
             EXPECT_EQ(s.Current3, 80); EXPECT_EQ(s.Current2, 100); EXPECT_EQ(s.Periods2, 1);
         }},
        {"quoted report texts", "[Report]\nConclusion Norm=\"\"Hello\"\"\nDoctor=\"Li\"\nPhone=\"123\"\n"
                                "Place='\"Room\"'",
         [](auto &s) {
             // Two layers of quotes come off: ""Hello"" loses both double pairs, and '"Room"'
             // below loses its single quotes and then the double ones. "Li" with one pair loses
             // just that.
             EXPECT_EQ(s.ReportTexts[0], QStringLiteral("Hello"));
             EXPECT_EQ(s.ReportDoctor, QStringLiteral("Li"));
             EXPECT_EQ(s.ReportPhone, QStringLiteral("123"));
             EXPECT_EQ(s.ReportPlace, QStringLiteral("Room"));
         }},
        {"colours", "[Colours of an index of heterogeneity]\n0.00-0.25=red\n0.25-0.50=0x12ab\n"
                    "0.50-0.75=0xABCDEF12\n0.75-1.00=0x80ff80zz\n1.00-1.25=80ff80\n1.25-1.50=0x1é",
         [](auto &s) {
             // "red" is no colour, so the field keeps the value the loop below put in before
             // loading. Colours therefore differ from the other fields here: bad text leaves them
             // untouched instead of giving a default.
             EXPECT_EQ(s.HeterogeneityColors[0], 0x123456); // as it was
             EXPECT_EQ(s.HeterogeneityColors[1], 0x12ab);
             // At most six hex digits count: 0xABCDEF12 gives 0xabcdef, and the trailing "zz" of
             // the next colour is dropped in the same way.
             EXPECT_EQ(s.HeterogeneityColors[2], 0xabcdef);
             EXPECT_EQ(s.HeterogeneityColors[3], 0x80ff80);
             // Without the 0x in front the text is refused, even though 80ff80 consists of hex
             // digits only.
             EXPECT_EQ(s.HeterogeneityColors[4], 0x123456);
             // One valid digit is enough; reading ends at the first character that is not a hex
             // digit.
             EXPECT_EQ(s.HeterogeneityColors[5], 0x1);
         }},
        {"date in the fixed format", "[Base]\nArchive change date=05.03.2024",
         [](auto &s) { EXPECT_EQ(DaysToDate(s.ArchiveChangeDate), QDate(2024, 3, 5)); }},
        {"date in the locale's short format",
         "[Base]\nArchive change date=" + QLocale::system().toString(QDate(2023, 11, 20), QLocale::ShortFormat),
         [](auto &s) {
             // A system locale whose short format has a two-digit year writes 2023 as "23", which
             // Qt can read back as 1923. Both years are accepted so that the test does not depend
             // on the machine's locale.
             const QDate d = DaysToDate(s.ArchiveChangeDate);
             EXPECT_TRUE(d == QDate(2023, 11, 20) || d == QDate(1923, 11, 20)) << d.toString().toStdString();
         }},
    };
    // A new folder and a new object for each row keep values and files of one row from reaching
    // the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ProgramFolder folder;
        WriteIni(folder.Ini(), QStringLiteral("; test\n") + c.Lines + u'\n');
        MessageRecorder messages;
        CProgramSettings s(folder.Program(), std::nullopt);
        // The rows name the "Screening" keys, so the mode has to be set before loading; otherwise
        // those keys would be passed over.
        s.ScreeningMode = true;
        // A marker that no row uses as a colour, so a field left alone by loading can be told from
        // one that was set.
        std::fill(std::begin(s.HeterogeneityColors), std::end(s.HeterogeneityColors), 0x123456);
        s.LoadFromIni(false);
        c.Expect(s);
        EXPECT_TRUE(messages.Texts.isEmpty());
    }
}

// 31 February has the right format but is no real day. The date becomes 0 and is reported once,
// and the keys after it, in the same section and in the next, are still read.
TEST(SettingsFile, UnconvertibleDateGivesMessage2501AndReadingGoesOn)
{
    ProgramFolder folder;
    WriteIni(folder.Ini(), QStringLiteral("[Base]\nArchive change date=31.02.2024\nNorm base=N\n"
                                          "[Sounds]\nPercentage of good contacts=90\n"));
    MessageRecorder messages;
    CProgramSettings s(folder.Program(), std::nullopt);
    s.LoadFromIni(false);
    EXPECT_EQ(messages.Texts, QStringList{QStringLiteral("Invalid date of archive change in INI file.")});
    EXPECT_EQ(s.ArchiveChangeDate, 0);
    EXPECT_EQ(s.NormBase, QStringLiteral("N"));
    EXPECT_EQ(s.GoodContactsPercent, 90);
}

TEST(SettingsFile, SavedValuesReadBackEqual)
{
    ProgramFolder folder;
    // An audio file that does not exist reads back as an empty name, so the file has to be there
    // for the comparison to hold. Its content does not matter here: it stays empty.
    QFile wav(folder.Path() + QStringLiteral("/end.wav"));
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    wav.close();
    CProgramSettings a(folder.Program(), std::nullopt);
    // Starts from the factory values, so the fields not set below also have known contents. The
    // values set below have to lie inside the ranges checked on reading, or the second object
    // would get replacements instead.
    a.LoadFromIni(true);
    a.PatientsBase = folder.Path() + QStringLiteral("/病人");
    a.ArchiveChangeDate = DateToDays(QDate(2025, 1, 31));
    a.ContrastLeft = 0.25;
    a.ContrastRight = 0.75;
    a.ColorScale = a.HighlightArea = a.SuspiciousChanges = a.InvertingScale = a.RelativeScale = true;
    a.ShowIntegralImage = a.ShowParameters = false;
    a.HighlightLower = 0.1;
    a.HighlightUpper = 0.9;
    a.ConductivityScale = 1;
    a.ScaleMin = 0.2;
    a.ScaleMax = 1.2;
    // Neither the factory value -0.15 nor the missing-key default -0.05, so a correction that was
    // not saved or not read would be noticed.
    a.ConductivityCorrection = -0.07;
    a.InterpolationCoefficient = 7;
    a.HeterogeneityColors[3] = 0x0a0b0c;
    a.ReportOrganization = QStringLiteral("医院 \"East\" No.1");
    // Semicolons and single quotes inside a text must survive, although a semicolon also begins a
    // comment line in these files.
    a.ReportDisclaimer = QStringLiteral("Line one;;Line 'two';;");
    a.ReportDoctor = QStringLiteral("王医生");
    a.ReportPhone = QStringLiteral("+86 10 1234");
    // Single quotes around the whole text are kept: the save adds double quotes outside, and
    // reading takes off those. Only double quotes at both ends get lost, as the end of this test
    // shows.
    a.ReportTexts[11] = QStringLiteral("'single'");
    a.ProtocolDoctor = QStringLiteral("Dr. \"Who");
    a.AdditionalMeasurement3 = true;
    a.Periods2 = 11;
    a.Periods3 = 12;
    a.Frequency2 = 33;
    a.Frequency3 = 44;
    a.Current2 = 55;
    a.Current3 = 66;
    a.SoundEndOfMeasurement = true;
    a.GoodContactsPercent = 60;
    a.AudioFileEndOfMeasurement = wav.fileName();
    a.SaveToIni();

    // A second object, so that the values compared can only have come from the file.
    CProgramSettings b(folder.Program(), std::nullopt);
    b.LoadFromIni(false);
    EXPECT_EQ(b.PatientsBase, a.PatientsBase);
    EXPECT_EQ(b.ArchiveChangeDate, a.ArchiveChangeDate);
    // The comparison is exact, so the decimals written must read back as the very same double. A
    // new decimal field has to be added to this list by hand, and likewise for the lists of the
    // other types below.
    for (auto field : {&CProgramSettings::ContrastLeft, &CProgramSettings::ContrastRight,
                       &CProgramSettings::HighlightLower, &CProgramSettings::HighlightUpper,
                       &CProgramSettings::ScaleMin, &CProgramSettings::ScaleMax,
                       &CProgramSettings::ConductivityCorrection})
        EXPECT_EQ(b.*field, a.*field);
    // BenignChanges, AdditionalMeasurement2 and SoundGoodContact were not changed above; they are
    // compared at their factory values.
    for (auto field : {&CProgramSettings::ColorScale, &CProgramSettings::HighlightArea,
                       &CProgramSettings::BenignChanges, &CProgramSettings::SuspiciousChanges,
                       &CProgramSettings::InvertingScale, &CProgramSettings::RelativeScale,
                       &CProgramSettings::ShowIntegralImage, &CProgramSettings::ShowParameters,
                       &CProgramSettings::AdditionalMeasurement2, &CProgramSettings::AdditionalMeasurement3,
                       &CProgramSettings::SoundEndOfMeasurement, &CProgramSettings::SoundGoodContact})
        EXPECT_EQ(b.*field, a.*field);
    for (auto field : {&CProgramSettings::ConductivityScale, &CProgramSettings::InterpolationCoefficient,
                       &CProgramSettings::Periods2, &CProgramSettings::Periods3, &CProgramSettings::Frequency2,
                       &CProgramSettings::Frequency3, &CProgramSettings::Current2, &CProgramSettings::Current3,
                       &CProgramSettings::GoodContactsPercent})
        EXPECT_EQ(b.*field, a.*field);
    for (auto field : {&CProgramSettings::ReportOrganization, &CProgramSettings::ReportDisclaimer,
                       &CProgramSettings::ReportDoctor, &CProgramSettings::ReportPhone,
                       &CProgramSettings::ProtocolDoctor, &CProgramSettings::AudioFileEndOfMeasurement,
                       &CProgramSettings::ReportSignature})
        EXPECT_EQ(b.*field, a.*field);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(b.ReportTexts[i], a.ReportTexts[i]) << i;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b.HeterogeneityColors[i], a.HeterogeneityColors[i]) << i;

    // On disk: code page 936, CR LF, '.' decimals, fixed date format, quoted texts.
    const QByteArray file = ReadAll(folder.Ini());
    EXPECT_TRUE(file.contains(cp936::FromUnicode(QStringLiteral("Doctor=\"王医生\"\r\n"))));
    EXPECT_TRUE(file.contains("Archive change date=31.01.2025\r\n"));
    EXPECT_TRUE(file.contains("Conductivity coefficient correction=-0.07\r\n"));
    // The field holds an index but the file holds a colour count: index 1 is written as 32. The
    // key ends in "Diagnostics" because ScreeningMode is not set in this test.
    EXPECT_TRUE(file.contains("Conductivity Scale Diagnostics=32\r\n"));
    // Colours are written with all six digits, so 0 becomes 0x000000.
    EXPECT_TRUE(file.contains("1.75-2.00=0x000000\r\n"));

    // A text that itself begins and ends with a double quote loses them.
    a.ReportPlace = QStringLiteral("\"Room\"");
    // The save puts its own quotes around the text, giving ""Room"", and reading removes both
    // pairs. Such a text therefore does not come back as it was set.
    a.SaveToIni();
    b.LoadFromIni(false);
    EXPECT_EQ(b.ReportPlace, QStringLiteral("Room"));
}

// Runs once per mode on the same file. The save may rewrite only the entries it owns; the other
// mode's lines and unknown entries have to stay the same byte for byte, with their blanks and
// notes.
TEST(SettingsFile, SavingOneModeLeavesTheOtherModesKeysAndUnknownEntries)
{
    ProgramFolder folder;
    const QString original = QStringLiteral("[Extra]\nMine = keep me  \n\n"
                                            "[Image]\nContrast left value Screening = 0.30 ; note\n"
                                            "Contrast left value Diagnostics=0.40\n"
                                            "Color scale Screening=1\nColor scale Diagnostics=0\n"
                                            "Unknown key=\"x\"\n");
    for (bool screening : {false, true}) {
        SCOPED_TRACE(screening);
        // Written anew in each round, since the save of the round before has changed the file.
        WriteIni(folder.Ini(), original);
        const QByteArray before = ReadAll(folder.Ini());
        CProgramSettings s(folder.Program(), std::nullopt);
        s.ScreeningMode = screening;
        s.LoadFromIni(false);
        s.ContrastLeft = 0.55;
        // Flipping the flag makes sure that the mode's own colour scale really changes, whichever
        // value the file gave it.
        s.ColorScale = !s.ColorScale;
        s.SaveToIni();
        const QByteArray after = ReadAll(folder.Ini());
        // The blank in front belongs to the key names, which end in the mode's name.
        const QByteArray other = screening ? " Diagnostics" : " Screening";
        const QByteArray mine = screening ? " Screening" : " Diagnostics";
        EXPECT_EQ(LinesWith(after, other), LinesWith(before, other));
        EXPECT_EQ(LinesWith(after, "Mine"), LinesWith(before, "Mine"));
        EXPECT_EQ(LinesWith(after, "Unknown key"), LinesWith(before, "Unknown key"));
        // Exactly one line may match: the old entry is replaced in place of a second one being
        // added. In the screening round "Screening = 0.30 ; note" becomes "Screening=0.55", so an
        // entry that is rewritten loses its blanks and its note.
        EXPECT_EQ(LinesWith(after, "Contrast left value" + mine), QList<QByteArray>{"Contrast left value" + mine + "=0.55\r"});
        // The order is kept too: the unknown section stays first, with its trailing blanks and the
        // empty line after it.
        EXPECT_TRUE(after.startsWith("[Extra]\r\nMine = keep me  \r\n\r\n[Image]\r\n"));
    }
}

// Makes the save fail in two ways, by a file size limit and by a folder that cannot be written to.
// Each time EOSError must reach the caller and the old file must keep its bytes.
TEST(SettingsFile, FailedSaveReportsAndLeavesTheFile)
{
    ProgramFolder folder;
    WriteIni(folder.Ini(), QStringLiteral("[Base]\nNorm base=N\n"));
    const QByteArray before = ReadAll(folder.Ini());
    CProgramSettings s(folder.Program(), std::nullopt);
    s.LoadFromIni(false);

    QString error;
    try {
        // The limit is a local of the try block, so its lifetime ends before the handler and the
        // checks below run.
        FileSizeLimit limit(200); // the whole settings file is larger
        s.SaveToIni();
    } catch (const EOSError &e) {
        error = e.Text;
    }
    // If nothing is thrown, the text stays empty and this comparison fails, so the missing
    // exception is noticed as well.
    EXPECT_EQ(error, QStringLiteral("Unable to write to ") + folder.Ini() + '\n' + SystemErrorReason(EFBIG)); // the reason: the size limit
    EXPECT_EQ(ReadAll(folder.Ini()), before);

    // Root is not held back by permission bits, so the save would succeed and this part would
    // prove nothing.
    if (geteuid() != 0) {
        // Only the folder loses its write permission, not the INI file. The save must still fail,
        // which it would not do if it simply overwrote the existing file in place.
        QFile::setPermissions(folder.Path(), QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_THROW(s.SaveToIni(), EOSError);
        // Write permission is given back so that the folder's contents can be removed afterwards.
        QFile::setPermissions(folder.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(ReadAll(folder.Ini()), before);
    }
}

// Both paths are derived from the program's path alone; nothing is loaded or saved, so the folder
// need not exist.
TEST(SettingsFile, IniFileIsNamedLikeTheProgram)
{
    CProgramSettings s(QStringLiteral("/opt/zira/ziracapture"), std::nullopt);
    EXPECT_EQ(s.ProgramFolder(), QStringLiteral("/opt/zira"));
    EXPECT_EQ(s.IniPath(), QStringLiteral("/opt/zira/ziracapture.ini"));
}

// A FIFO where the settings file or the language module should be: the start reads neither and goes on
// at once (the settings file is said unreadable once, the module is silently not taken); saving never
// replaces the FIFO.
TEST(SettingsFile, FifoAsSettingsFileOrLanguageModuleIsRefusedWithoutBlocking)
{
    ProgramFolder folder;
    // Nobody opens the other end of either FIFO, so an ordinary blocking open for reading would
    // wait forever and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.Ini()).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.Module()).constData(), 0600), 0);
    MessageRecorder messages;
    CProgramSettings s(folder.Program(), std::nullopt);
    EXPECT_EQ(s.LanguageModule, nullptr);
    s.LoadFromIni(false);
    // The expected message is built from the program's own text, with the path in place of %s. The
    // list must hold just this one entry, which also proves that the module was passed over
    // silently.
    QString reading = LoadText(156);
    reading.replace(QStringLiteral("%s"), folder.Ini());
    EXPECT_EQ(messages.Texts, QStringList{reading});
    EXPECT_THROW(s.SaveToIni(), EOSError);
    // Still present and still not a regular file: the refused save has put no new file in its
    // place.
    EXPECT_TRUE(QFileInfo(folder.Ini()).exists() && !QFileInfo(folder.Ini()).isFile());
}

// A settings file that is a symbolic link is saved through its target: the link stays a link.
TEST(SettingsFile, LinkedSettingsFileIsSavedThroughItsTarget)
{
    ProgramFolder folder;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("shared.ini");
    WriteIni(target, QStringLiteral("[Base]\nNorm base=N\n[Other]\nkept=1\n"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder.Ini()).constData()), 0);
    CProgramSettings s(folder.Program(), std::nullopt);
    s.LoadFromIni(false);
    EXPECT_EQ(s.NormBase, QStringLiteral("N"));
    s.NormBase = QStringLiteral("M");
    s.SaveToIni();
    // A save that renamed a new file over the link's own name would turn the link into a regular
    // file and leave the target with the old values.
    EXPECT_TRUE(QFileInfo(folder.Ini()).isSymLink());
    EXPECT_EQ(QFileInfo(folder.Ini()).symLinkTarget(), target);
    const QByteArray saved = ReadAll(target);
    EXPECT_TRUE(saved.contains("Norm base=M\r\n"));
    EXPECT_TRUE(saved.contains("kept=1\r\n"));
    // Hidden files are listed too, so a temporary file left beside the target would be found.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shared.ini"});
}

// The settings file of either station (named like its program, up to the longest name a folder takes) saved
// with a kill at each step: the old file or the new one whole, and the next save removes what the killed one
// left beside it (no scan of the program's folder knows it otherwise).
TEST(SettingsFile, AKillAtEachStepOfTheSaveLeavesTheOldOrTheNewFileWhole)
{
    // Loads before it saves, so that the [Other] entry and the rest of the file go through a
    // normal save. "M" differs from the "N" written by Prepare, which makes the old and the new
    // file distinguishable.
    const auto save = [](const QString &folder, const QByteArray &program) {
        CProgramSettings s(QDir(folder).filePath(QString::fromLatin1(program)), std::nullopt);
        s.LoadFromIni(false);
        s.NormBase = QStringLiteral("M");
        s.SaveToIni();
    };
    // ".ini" adds four bytes, so names of 233 and 251 bytes give files of 237 and 255. At 255
    // bytes, the usual limit for a file name, nothing can be appended to form the name of a
    // temporary file.
    TKilledSave kind;
    // The programs' names, and names whose settings file has 237 and 255 bytes.
    kind.Names = {"zirastation", "ziracapture", NameOfBytes(233, ""), NameOfBytes(251, "")};
    // Writes the old file for one program name and returns its path.
    kind.Prepare = [](const QString &folder, const QByteArray &program) {
        const QString ini = QDir(folder).filePath(QString::fromLatin1(program + ".ini"));
        WriteIni(ini, QStringLiteral("[Base]\nNorm base=N\n[Other]\nkept=1\n"));
        return ini;
    };
    kind.Save = save;
    // The save after the kill is the same ordinary save: cleaning up what the killed one left must
    // need no special call.
    kind.Next = save;
    ExpectAKillAtEachStepLeavesAWholeFile(kind);
}
