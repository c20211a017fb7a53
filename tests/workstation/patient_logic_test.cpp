// Rules of the patient dialogs: type-ahead, rescan, birth-date and code checks, the recent code, field
// limits, key filters and the patient search.
#include "tests/workstation/patient_fixtures.h"
#include "measurement/patientlogic.h"

#include "platform/codepage.h"
#include "tests/common/scriptedmessages.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Checks the rules behind the patient dialogs without opening a dialog. Tests that need patients
// write small measurement files into a temporary folder, scan that folder into a TPatientsList and
// pass the list to the function under test; the others feed plain strings or a record buffer. A
// list knows only what its last scan found, so a test that writes files later has to scan again,
// or call RescanWhenFilesChanged, before it checks the list. Most rules are tables of cases run in
// a loop, and the current year is passed in as a number so that results don't depend on the clock.
QString Cn(const char *utf8) { return QString::fromUtf8(utf8); }
} // namespace

// TypeAheadStep takes the prefix by reference: it adds the typed character, returns the index of
// the first item that starts with the result, or -1, and empties the prefix on a failure.
TEST(PatientTypeAhead, PrefixGrowsUntilASearchFailsAndIgnoresCase)
{
    // Order matters here, because the expected numbers are positions in this list. "12" stands
    // before "123" and "125", so typing 1 and 2 stops at index 1, and only the 5 moves on to index
    // 3.
    const QStringList items{"10", "12", "123", "125", "N7", "N70"};
    struct Step {
        char typed;
        int selected;
        const char *prefixAfter;
    };
    // The steps share one prefix, so each row depends on the rows before it. The failing 9 is
    // dropped together with "125" and does not start a new search itself; the next 1 does. The
    // prefix keeps the case as typed: "n7" finds "N7" at index 4.
    const Step steps[] = {
        {'1', 0, "1"}, {'2', 1, "12"}, {'5', 3, "125"}, {'9', -1, ""}, // no code continues "1259"
        {'1', 0, "1"},                                                  // a fresh search
        {'x', -1, ""}, {'n', 4, "n"}, {'7', 4, "n7"}, {'0', 5, "n70"},
    };
    QString prefix;
    for (const Step &s : steps) {
        EXPECT_EQ(TypeAheadStep(prefix, QLatin1Char(s.typed), items), s.selected) << s.typed;
        EXPECT_EQ(prefix, QLatin1String(s.prefixAfter));
    }
    // An empty list: every character fails.
    EXPECT_EQ(TypeAheadStep(prefix, QLatin1Char('1'), {}), -1);
    // The prefix still held "n70" from the last step, so this also shows that a failure on an
    // empty list clears it.
    EXPECT_TRUE(prefix.isEmpty());
}

TEST(PatientTypeAhead, ProgramWidePrefixSurvivesBetweenOpenings)
{
    const QStringList items{"1", "12", "2"};
    // The prefix is shared by the whole program, so it is cleared before and after the test;
    // otherwise characters left by one test would lead the search of another.
    TypeAheadPrefix().clear();
    EXPECT_EQ(TypeAheadStep(TypeAheadPrefix(), QLatin1Char('1'), items), 0);
    // The dialog closes and opens again: the same prefix goes on.
    EXPECT_EQ(TypeAheadStep(TypeAheadPrefix(), QLatin1Char('2'), items), 1);
    EXPECT_EQ(TypeAheadPrefix(), QStringLiteral("12"));
    TypeAheadPrefix().clear();
}

// RescanWhenFilesChanged returns true when it scanned again and false when the folder still
// matches the last scan. The steps build on each other: every change to the folder is followed by
// one call that must notice it.
TEST(PatientListRescan, WhenAMeasurementFileChangedAndOnlyThen)
{
    ScriptedMessages boxes;
    QTemporaryDir dir;
    const QString base = dir.path();
    const QString a = WriteTestPatient(base, {"1", "A", 1, 1, 1960, 1000});
    WriteTestPatient(base, {"2", "B", 1, 1, 1960, 2000});
    TPatientsList list;
    list.ScanFolder(base, 0);
    ASSERT_EQ(list.Count(), 2);
    list.SelectedIndex = list.IndexOf("2");

    // Nothing has changed since ScanFolder, so that scan must already have set the state which
    // later calls compare with.
    EXPECT_FALSE(RescanWhenFilesChanged(list, base));
    // One file added and one removed: the count is unchanged, yet the list is scanned again; the patient
    // chosen last stays chosen.
    WriteTestPatient(base, {"3", "C", 1, 1, 1960, 3000});
    // Patient 1 goes and patient 3 comes, so there are two files before and two after. A
    // comparison of counts alone would miss this.
    ASSERT_TRUE(QFile::remove(a));
    EXPECT_TRUE(RescanWhenFilesChanged(list, base));
    EXPECT_LT(list.IndexOf("1"), 0);
    EXPECT_GE(list.IndexOf("3"), 0);
    // The selection is compared through the code, since a rescan may move patient 2 to another
    // index.
    EXPECT_EQ(list.SelectedIndex, list.IndexOf("2"));
    // The rescan has taken the new state as its reference; without that, every later call would
    // scan again.
    EXPECT_FALSE(RescanWhenFilesChanged(list, base));
    // A file copied in under an upper-case name counts too.
    WriteTestPatient(base, {"4", "D", 1, 1, 1960, 4000});
    ASSERT_TRUE(QFile::rename(base + "/4000.tdb", base + "/4000.TDB"));
    // Files 2000, 3000 and 4000 are left, the last one with the upper-case extension.
    EXPECT_EQ(CountMeasurementFiles(base), 3);
    EXPECT_TRUE(RescanWhenFilesChanged(list, base));
    EXPECT_GE(list.IndexOf("4"), 0);
    // A missing folder has no measurement files.
    EXPECT_EQ(CountMeasurementFiles(base + "/missing"), 0);
    // None of the scans, nor the count in the missing folder, may have put up a message.
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

// The dialog shows a sorted copy of the codes, so the position returned belongs to that copy and
// not to the list. Sorting is by text: "12" comes before "9", which puts "9" at position 1.
TEST(PatientListRescan, InitialItemIsTheSelectedCodeInTheSortedList)
{
    ScriptedMessages boxes;
    QTemporaryDir dir;
    WriteTestPatient(dir.path(), {"9", "A", 1, 1, 1960, 1000});
    WriteTestPatient(dir.path(), {"12", "B", 1, 1, 1960, 2000});
    TPatientsList list;
    list.ScanFolder(dir.path(), 0);
    QStringList sorted = list.Strings();
    sorted.sort();
    // No patient has been chosen yet, so the first row is expected.
    EXPECT_EQ(InitialPatientItem(sorted, list), 0);
    list.SelectedIndex = list.IndexOf("9");
    EXPECT_EQ(InitialPatientItem(sorted, list), sorted.indexOf("9"));
}

// CheckBirthDate returns one problem for each wrong part, in the order day, month, year, and does
// not stop at the first.
TEST(PatientData, BirthDateChecksRunAllAndInOrder)
{
    const int thisYear = 2026;
    struct Case {
        const char *day, *month, *year;
        std::vector<int> texts;
    };
    // The accepted ranges are 1 to 31, 1 to 12 and 1900 to thisYear, ends included. Empty and
    // non-numeric text counts as out of range, so a birth date can't be left blank, unlike the
    // date parts of a search.
    const Case cases[] = {
        {"1", "1", "1900", {}},
        {"31", "2", "2026", {}}, // no calendar test
        {"0", "1", "1960", {505}},
        {"32", "12", "1960", {505}},
        {"", "1", "1960", {505}},
        {"x", "1", "1960", {505}},
        {"5", "0", "1960", {506}},
        {"5", "13", "1960", {506}},
        {"5", "5", "1899", {507}},
        {"5", "5", "2027", {507}},
        {"0", "13", "1899", {505, 506, 507}},
    };
    for (const Case &c : cases) {
        std::vector<int> got;
        for (const FieldProblem &p : CheckBirthDate(c.day, c.month, c.year, thisYear))
            got.push_back(p.TextId);
        // Comparing whole vectors checks the number and the order of the problems as well as their
        // texts.
        EXPECT_EQ(got, c.texts) << c.day << "." << c.month << "." << c.year;
    }
    const auto all = CheckBirthDate("0", "0", "0", thisYear);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].Field, PatientField::Day);
    EXPECT_EQ(all[1].Field, PatientField::Month);
    EXPECT_EQ(all[2].Field, PatientField::Year);
}

// The patient data dialogs also refuse a birth date the calendar does not have, after the range checks.
TEST(PatientData, EnteredBirthDateMustExist)
{
    // The February rows cover the leap-year rule: 2024 has a 29th, 2023 has not, and 1900 has not
    // either, since it divides by 100 but not by 400. 1900 is also the lowest year the range check
    // lets through, so that row does reach the calendar check.
    const struct {
        const char *day, *month, *year;
        std::vector<int> texts;
    } cases[] = {
        {"31", "2", "1970", {1124}}, {"29", "2", "2023", {1124}}, {"29", "2", "2024", {}}, {"29", "2", "1900", {1124}},
        {"31", "11", "1970", {1124}}, {"30", "11", "1970", {}}, {"31", "1", "2026", {}},
        {"32", "2", "1970", {505}},   // the range checks first; the calendar only when they pass
        {"31", "2", "1899", {507}},
    };
    for (const auto &c : cases) {
        std::vector<int> got;
        for (const FieldProblem &p : CheckEnteredBirthDate(c.day, c.month, c.year, 2026))
            got.push_back(p.TextId);
        EXPECT_EQ(got, c.texts) << c.day << "." << c.month << "." << c.year;
    }
    // A date the calendar lacks is reported against the day field. value(0) gives a default
    // element if the list is empty, where plain indexing would go out of bounds.
    EXPECT_EQ(CheckEnteredBirthDate("31", "2", "1970", 2026).value(0).Field, PatientField::Day);
}

// Typing a sequence of characters into the code: each as a key, refused ones doing nothing.
TEST(PatientData, TypedPatientCodeTakesWhatTheKeysWould)
{
    // Each character is judged against the code as it stands by then, and a refused one leaves
    // both text and caret alone. In "12.5.6" the second dot is refused and the 6 still goes in,
    // giving "12.56" with the caret at 5. An N is refused in "5" even with the caret in front,
    // because it may only start an empty code.
    const struct {
        const char *text;
        int pos;
        const char *typed, *code;
        int caret;
    } cases[] = {
        {"", 0, "ab12", "12", 2}, {"", 0, "12.5.6", "12.56", 5}, {"", 0, "N12", "N12", 3},
        {"5", 0, "N", "5", 0},    {"12", 1, ".", "1.2", 2},      {"1.2", 3, ".3", "1.23", 4},
    };
    for (const auto &c : cases) {
        // Starts at a value no case expects, so a caret that was never written shows up as a
        // failure.
        int caret = -1;
        EXPECT_EQ(TypedPatientCode(c.text, c.pos, c.typed, &caret), QLatin1String(c.code)) << c.typed;
        EXPECT_EQ(caret, c.caret) << c.typed;
    }
}

TEST(PatientData, RecentCodeIsTheNumericallyHighestCutAtTheDot)
{
    ScriptedMessages boxes;
    QTemporaryDir dir;
    TPatientsList list;
    list.ScanFolder(dir.path(), 0);
    // An empty archive gives an empty code. Qt treats a null and an empty QString as equal, so
    // this does not tell the two apart.
    EXPECT_EQ(RecentCode(list), QString());
    WriteTestPatient(dir.path(), {"2", "A", 1, 1, 1960, 1000});
    WriteTestPatient(dir.path(), {"9", "B", 1, 1, 1960, 2000});
    WriteTestPatient(dir.path(), {"10.2", "C", 1, 1, 1960, 3000});
    list.ScanFolder(dir.path(), 0);
    // Compared as text, "9" would be the highest. As numbers 10.2 wins over 9 and 2, and the part
    // before the dot is returned.
    EXPECT_EQ(RecentCode(list), QStringLiteral("10"));
}

// A new entry may reuse a code only if name, day, month and year all match the patient who has it.
// The rejected rows each change just one of these, so each comparison is tested on its own.
TEST(PatientData, NewPatientWithAnExistingCodeMustBeThatPatient)
{
    ScriptedMessages boxes;
    QTemporaryDir dir;
    WriteTestPatient(dir.path(), {"7", Cn("王芳"), 3, 4, 1961, 1000});
    TPatientsList list;
    list.ScanFolder(dir.path(), 0);
    struct Case {
        PatientEntries entries;
        bool accepted;
    };
    const Case cases[] = {
        {{"8", Cn("李"), 1, 1, 1970}, true},        // a code nobody has
        {{"7", Cn("王芳"), 3, 4, 1961}, true},      // the same patient
        {{"7", Cn("王"), 3, 4, 1961}, false},       // another name
        {{"7", Cn("王芳"), 4, 4, 1961}, false},     // another birth day
        {{"7", Cn("王芳"), 3, 5, 1961}, false},
        {{"7", Cn("王芳"), 3, 4, 1962}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NewPatientCodeAccepted(list, c.entries), c.accepted)
            << c.entries.Code.toStdString() << " " << c.entries.Name.toStdString() << " " << c.entries.Day;
    // The second argument is the newly entered code and the third the code the patient had before.
    // A question is needed only if the new code is in the list and is not the patient's own.
    EXPECT_FALSE(EditedCodeNeedsQuestion(list, "7", "7"));  // code kept
    EXPECT_FALSE(EditedCodeNeedsQuestion(list, "8", "7"));  // a new code
    EXPECT_TRUE(EditedCodeNeedsQuestion(list, "7", "5"));   // changed to an existing one
    // The list finds codes in any letter case: another spelling of the patient's own code is hers.
    WriteTestPatient(dir.path(), {"ab12", Cn("李"), 1, 1, 1970, 2000});
    // The file for "ab12" was written after the last scan, so the list would not know that code
    // yet.
    list.ScanFolder(dir.path(), 0);
    EXPECT_FALSE(EditedCodeNeedsQuestion(list, "AB12", "ab12"));
    EXPECT_TRUE(EditedCodeNeedsQuestion(list, "AB12", "7"));
    EXPECT_TRUE(EditedCodeNeedsQuestion(list, "7", "AB12"));
}

// FitToField applies two limits, characters and code page bytes, and whichever is reached first
// decides. The byte limit passed is one less than the field size, which leaves room for the
// closing zero.
TEST(PatientData, EntriesAreCutAtCharacterBoundariesAndNeverLeaveTheirField)
{
    const QString han(64, QChar(0x738B)); // 王, two bytes in code page 936
    // Name: 49 characters and 97 bytes; comment: 64 characters and 127 bytes; code: 11 bytes.
    EXPECT_EQ(FitToField(han, kNameMaxChars, kNameFieldSize - 1), QString(48, QChar(0x738B)));
    // Single-byte letters reach the limit of 49 characters first. The Chinese text above stops at
    // 48, that is 96 bytes, because a 49th character would need 98 of the 97 bytes.
    EXPECT_EQ(FitToField(QString(60, 'a'), kNameMaxChars, kNameFieldSize - 1), QString(49, 'a'));
    EXPECT_EQ(FitToField(han, kCommentMaxChars, kCommentFieldSize - 1), QString(63, QChar(0x738B)));
    // Both limits are met exactly: 64 characters, and 1 + 63 * 2 = 127 bytes.
    EXPECT_EQ(FitToField("a" + han, kCommentMaxChars, kCommentFieldSize - 1), "a" + QString(63, QChar(0x738B)));
    // A character outside the BMP is one character and is never split.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The emoji takes two QChars, so the text has size 4 but counts as 3 characters. Counting
    // QChars would cut it in half.
    EXPECT_EQ(FitToField("ab" + emoji, 3, 10), "ab" + emoji);
    EXPECT_EQ(FitToField("ab" + emoji, 2, 10), QStringLiteral("ab"));

    auto data = std::make_unique<IZMER_DATA>();
    // Filling the record with 0xAA makes a missing closing zero, or a write outside a field,
    // visible in the checks below.
    std::memset(data->Bytes(), 0xAA, kIzmerDataSize);
    PatientEntries e{"123456789012345", "a" + han, 31, 12, 1999};
    // The leading single-byte letters make the lengths odd, so that name and comment fill their
    // fields up to the last byte before the zero: 1 + 48 * 2 = 97 and 1 + 63 * 2 = 127.
    WritePatientIdentity(data->Header, e, "b" + han + han);
    const uint8_t *b = data->Bytes();
    // Name: "a" and 48 characters (97 bytes), then its zero at 109.
    EXPECT_EQ(FieldText(data->Header.PatientName).size(), 97);
    EXPECT_EQ(b[109], 0);
    EXPECT_EQ(FieldText(data->Header.PatientCode), QByteArray("12345678901"));
    EXPECT_EQ(b[128], 0);
    EXPECT_EQ(FieldText(data->Header.Comment).size(), 127);
    EXPECT_EQ(b[256], 0);
    EXPECT_EQ(b[257], 0xAA); // the field after the comment is untouched
    EXPECT_EQ(data->Header.BirthDay.Get(), 31);
    EXPECT_EQ(data->Header.BirthMonth, 12);
    EXPECT_EQ(data->Header.BirthYear.Get(), 1999);

    // Without a comment the comment field stays as it was.
    std::memset(data->Bytes(), 0xAA, kIzmerDataSize);
    // The comment argument is left out, which differs from passing an empty text: the comment's
    // first byte, at 129, must keep its fill value. b still points into the same record.
    WritePatientIdentity(data->Header, {"7", "x", 1, 1, 1960});
    EXPECT_EQ(b[129], 0xAA);
}

// ReadPatientIdentity must return what the fields hold, which for long entries is the shortened
// text.
TEST(PatientData, TheStoredIdentityReadsBackWhatWasWritten)
{
    const QString han(64, QChar(0x738B)); // 王, two bytes in code page 936
    struct Case {
        PatientEntries entries;
        QString comment;
    };
    // The second case stores empty texts and a date of zeros. Writing does no range checks; those
    // belong to the functions that check dates.
    const Case cases[] = {
        {{"N12.3", "Wang " + han.left(2), 1, 2, 1950}, "left " + han.left(1)},
        {{"", "", 0, 0, 0}, ""},
        // Every text longer than its field: what is read is what the field kept.
        {{"123456789012345", han, 31, 12, 1999}, han + han},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries.Code.toStdString());
        auto data = std::make_unique<IZMER_DATA>();
        // With this fill, empty texts read back as empty only if their closing zeros were really
        // written.
        std::memset(data->Bytes(), 0xAA, kIzmerDataSize);
        WritePatientIdentity(data->Header, c.entries, c.comment);
        const StoredPatientIdentity s = ReadPatientIdentity(data->Header);
        EXPECT_EQ(s.Code, c.entries.Code.left(kCodeMaxChars));
        // Name and comment are compared in the form FieldBytes gives for the size of the field, so
        // the expected value is cut in the same way as the stored one.
        EXPECT_EQ(s.Name, FieldBytes(c.entries.Name, kNameFieldSize));
        EXPECT_EQ(s.Comment, FieldBytes(c.comment, kCommentFieldSize));
        EXPECT_EQ(s.Day, c.entries.Day);
        EXPECT_EQ(s.Month, c.entries.Month);
        EXPECT_EQ(s.Year, c.entries.Year);
    }
}

// Both filters take digits, backspace and a single dot that has something before it. Only the data
// dialog also takes an N, in upper case and as the first character, so a search can't be typed
// with one.
TEST(PatientKeys, CodeFiltersOfBothDialogs)
{
    struct Case {
        const char *current;
        char c;
        bool data, search;
    };
    const Case cases[] = {
        {"", 'N', true, false}, {"1", 'N', false, false}, {"", '5', true, true},  {"12", '.', true, true},
        {"", '.', false, false}, {"1.2", '.', false, false}, {"N7", '.', true, true}, {"1", 'a', false, false},
        {"1", '\b', true, true}, {"", 'n', false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PatientCodeKeyAllowed(c.current, QLatin1Char(c.c)), c.data) << c.current << " + " << c.c;
        EXPECT_EQ(SearchCodeKeyAllowed(c.current, QLatin1Char(c.c)), c.search) << c.current << " + " << c.c;
    }
}

// Writes six patients with one examination each and scans them before each test. The names and
// dates are picked so that each row of the criteria table separates patients who are nearly alike.
class PatientSearchLogic : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A GBK character whose second byte is the letter 'a'.
        trailA = cp936::ToUnicode(QByteArray("\x81\x61"));
        // The search for "a" proves something only if this character survives the way to code page
        // 936 and back. A failure here ends the setup, and the test body is not run.
        ASSERT_EQ(cp936::FromUnicode(trailA), QByteArray("\x81\x61"));
        const TestPatient patients[] = {
            {"12", "Ivanova", 1, 1, 1950, StampOf(2024, 1, 31)},
            {"0123", "Petrova", 1, 1, 1950, StampOf(2024, 3, 5)},
            {"5.12", Cn("李 (王)"), 1, 1, 1950, StampOf(2025, 5, 31)},
            {"13", "ivanova", 1, 1, 1950, StampOf(2024, 3, 31)},
            {"21", trailA, 1, 1, 1950, StampOf(2023, 3, 30)},
            {"7", "Li (Wang)", 1, 1, 1950, StampOf(2025, 3, 30)},
        };
        for (const TestPatient &p : patients)
            WriteTestPatient(dir.path(), p);
        list.ScanFolder(dir.path(), 0);
        ASSERT_EQ(list.Count(), 6);
    }
    // Sorts the codes found, so the table below compares sets and not the order of the list.
    QStringList Codes(const SearchCriteria &c) const
    {
        QStringList codes;
        for (const SearchItem &i : SearchPatients(list, c))
            codes << i.Code;
        codes.sort();
        return codes;
    }
    ScriptedMessages boxes;
    QTemporaryDir dir;
    TPatientsList list;
    QString trailA;
};

TEST_F(PatientSearchLogic, CriteriaTable)
{
    struct Case {
        SearchCriteria criteria;
        QStringList codes;
    };
    // The criteria are name, code, day, month and year; an empty one matches everything and the
    // filled ones must all hold. Name and code match anywhere inside the text: "12" is found in
    // "0123" and "5.12". Name "Li" with 2024 finds nobody, because patient 7 was examined in 2025.
    const Case cases[] = {
        {{}, {"0123", "12", "13", "21", "5.12", "7"}},
        {{"", "12"}, {"0123", "12", "5.12"}},
        {{"ivan"}, {"13"}},                        // letter case counts
        {{"van"}, {"12", "13"}},                   // inside the name
        {{"a"}, {"12", "13", "7", "0123"}},        // never the second byte of a Chinese character
        {{Cn("王")}, {"5.12"}},
        {{"", "", "31"}, {"12", "13", "5.12"}},    // a day alone: any 31st
        {{"", "", "", "3"}, {"0123", "13", "21", "7"}},
        {{"", "", "30", "3", "2025"}, {"7"}},
        {{"", "1", "31", "", "2024"}, {"12", "13"}},
        {{"Li", "", "", "", "2024"}, {}},
    };
    for (const Case &c : cases) {
        QStringList want = c.codes;
        want.sort();
        EXPECT_EQ(Codes(c.criteria), want) << c.criteria.Name.toStdString() << "|" << c.criteria.Code.toStdString()
                                           << "|" << c.criteria.Day.toStdString();
    }
}

TEST_F(PatientSearchLogic, ItemsKeepTheirCodeWhateverTheName)
{
    // The name itself contains brackets, just like the ones the item text puts around the code.
    // The code therefore has to come from the item's own field and not from the displayed text.
    const auto items = SearchPatients(list, {"Li ("});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].Text, QStringLiteral("Li (Wang) (7)"));
    EXPECT_EQ(items[0].Code, QStringLiteral("7"));
    EXPECT_EQ(list.Strings(items[0].Index), QStringLiteral("7"));
}

TEST(PatientSearchDates, EveryExaminationDateFindsThePatientsExaminedThatDayOnce)
{
    // Patients examined on several dates; the first file of each (its key) is the earliest examination.
    ScriptedMessages boxes;
    QTemporaryDir dir;
    // The file name is made from the stamp alone, so examinations on the same day need the
    // offsets; with equal stamps, one file would take the place of the other.
    const struct {
        const char *code;
        uint32_t stamp;
    } files[] = {
        {"100001", StampOf(2024, 4, 25)},      {"100002", StampOf(2024, 4, 26)},
        {"100001", StampOf(2025, 10, 16)},     {"100001", StampOf(2025, 10, 16) + 600}, // twice that day
        {"100002", StampOf(2025, 10, 16) + 1200}, {"100003", StampOf(2025, 11, 3)},
        {"100002", StampOf(2026, 4, 25)},
    };
    for (const auto &f : files)
        WriteTestPatient(dir.path(), {f.code, QStringLiteral("Patient ") + f.code, 1, 1, 1960, f.stamp});
    TPatientsList list;
    list.ScanFolder(dir.path(), 0);
    // Seven files make three patients: files with the same code are gathered under one entry,
    // which keeps all their stamps.
    ASSERT_EQ(list.Count(), 3);
    ASSERT_EQ(list.MeasurementStamps(list.IndexOf("100001")).size(), 3u);

    struct Case {
        SearchCriteria criteria;
        QStringList codes; // in list order, each once
    };
    // Day, month and year must all fit one and the same examination. Patient 100001 was seen on
    // 25.4.2024 and 16.10.2025, so 16.4.2024 finds nobody although each part occurs in one of the
    // dates.
    const Case cases[] = {
        {{"", "", "25", "4", "2024"}, {"100001"}},
        {{"", "", "16", "10", "2025"}, {"100001", "100002"}},
        {{"", "", "3", "11", "2025"}, {"100003"}},
        {{"", "", "25", "4"}, {"100001", "100002"}},      // any year
        {{"", "", "", "", "2025"}, {"100001", "100002", "100003"}},
        {{"", "", "", "4", "2026"}, {"100002"}},          // a later examination's month and year
        {{"", "", "16", "4", "2024"}, {}},                // day of one examination, month of another
        {{"", "", "25", "10"}, {}},
        {{"", "2", "16", "10", "2025"}, {"100002"}},      // with the code
        {{"Patient 100003", "", "16", "10", "2025"}, {}}, // with the name
    };
    for (const Case &c : cases) {
        QStringList codes;
        for (const SearchItem &item : SearchPatients(list, c.criteria))
            codes << item.Code;
        // The codes are left unsorted, so this checks the list order too, and that 100001,
        // examined twice on 16.10.2025, appears once.
        EXPECT_EQ(codes, c.codes) << c.criteria.Day.toStdString() << "." << c.criteria.Month.toStdString() << "."
                                  << c.criteria.Year.toStdString();
    }
}

// CheckSearchDate returns a single problem, the first in the order day, month, year: "32" with
// "13" reports the day only. Text 0 means that nothing is wrong, and empty parts are accepted
// because they don't limit the search.
TEST(PatientSearchDates, FirstWrongPartIsReported)
{
    struct Case {
        SearchCriteria c;
        int text;
        PatientField field;
    };
    const Case cases[] = {
        {{"", "", "", "", ""}, 0, PatientField::Code},
        {{"", "", "31", "12", "2026"}, 0, PatientField::Code},
        {{"", "", "", "", "1"}, 0, PatientField::Code}, // no lower bound for the year
        {{"", "", "0"}, 416, PatientField::Day},
        {{"", "", "32", "13"}, 416, PatientField::Day},
        {{"", "", "", "13"}, 417, PatientField::Month},
        {{"", "", "", "0"}, 417, PatientField::Month},
        {{"", "", "", "", "2027"}, 418, PatientField::Year},
    };
    for (const Case &c : cases) {
        const FieldProblem p = CheckSearchDate(c.c, 2026);
        EXPECT_EQ(p.TextId, c.text) << c.c.Day.toStdString() << "." << c.c.Month.toStdString() << "." << c.c.Year.toStdString();
        // Without a problem the field has no meaning, so the Code given in the first three rows is
        // not compared.
        if (c.text) {
            EXPECT_EQ(p.Field, c.field);
        }
    }
}

// The month is padded to two digits, so March 2026 gives "03_2026"; the day plays no part.
TEST(ArchiveNames, NewMonthFolderIsMonthUnderscoreYear)
{
    EXPECT_EQ(NewMonthFolderName(QDate(2026, 3, 9)), QStringLiteral("03_2026"));
    EXPECT_EQ(NewMonthFolderName(QDate(2026, 12, 31)), QStringLiteral("12_2026"));
}
