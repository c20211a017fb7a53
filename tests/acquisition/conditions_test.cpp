// The measurement conditions: what START writes into the three records byte for byte, the phase
// suggested from the last menses, the checks of the edits and what the dialog shows when it opens.
#include "acquisition/Ufmizmersettings.h"
#include "acquisition/conditions.h"
#include "measurement/izmerdata.h"
#include "platform/codepage.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QButtonGroup>
#include <QLabel>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Today is passed into the code under test, so the day counts do not depend on the real date. From
// 9 December, the last menses in Example, to this day are 5 days.
const QDate kToday(2026, 12, 14);
// A set value in place of the clock: the dialogs get it through a lambda, the direct calls as an
// argument, so the stamp in the records can be compared exactly.
constexpr uint32_t kStamp = 1797000000u;

// Saves and restores the settings the dialog writes back.
struct SettingsGuard {
    // Must stay the first member: the initialisers below read the old settings through it, and
    // members are initialised in the order they are declared.
    CProgramSettings &s = *ProgramSettings;
    // These copies are taken before the constructor's body runs, so they hold the values from
    // before the test, not the ones set below.
    bool a2 = s.AdditionalMeasurement2, a3 = s.AdditionalMeasurement3;
    int p2 = s.Periods2, f2 = s.Frequency2, c2 = s.Current2, p3 = s.Periods3, f3 = s.Frequency3, c3 = s.Current3;
    // Starts each test from known oscillator settings with measurements 2 and 3 off. The expected
    // comments ("20 kHz 10 mA/100", "80 kHz 80 mA/100") and the disabled defaults button count on
    // these values.
    SettingsGuard()
    {
        s.AdditionalMeasurement2 = s.AdditionalMeasurement3 = false;
        s.Periods2 = s.Periods3 = 10;
        s.Frequency2 = s.Current2 = 20;
        s.Frequency2 = 20, s.Current2 = 10, s.Frequency3 = 80, s.Current3 = 80;
    }
    // Runs also when an ASSERT leaves the test early. The tests declare the guard before the
    // dialog, so the dialog is destroyed first and the settings are put back last.
    ~SettingsGuard()
    {
        s.AdditionalMeasurement2 = a2, s.AdditionalMeasurement3 = a3;
        s.Periods2 = p2, s.Frequency2 = f2, s.Current2 = c2, s.Periods3 = p3, s.Frequency3 = f3, s.Current3 = c3;
    }
};

// The example of the conditions: left, lying, upper segment, phase 1 with 5 days.
TConditionsInput Example()
{
    // The day texts and the date agree: 9 December is 5 days before kToday, the "5" in the first
    // special edit. A test that changes one of them does not get the other adjusted, since filling
    // the records writes the texts as they stand.
    TConditionsInput in;
    in.SideLeft = true;
    in.PositionLay = true;
    in.Segment[0] = true;
    in.LastMensesDay = "9", in.LastMensesMonth = "12", in.LastMensesYear = "2026";
    in.Special[TSpecialCondition::Phase1] = true;
    in.Special.Edit = {"5", "0", "0", "0", "0", "0"};
    in.Oscillator = DefaultOscillatorTexts();
    return in;
}

// Takes the whole field, not the text up to its zero, so a comparison also finds bytes of an older
// comment left behind the new one.
QByteArray CommentBytes(const IZMER_DATA &r) { return QByteArray(r.Header.Comment, sizeof r.Header.Comment); }

// The text with zeros up to the 128 bytes of the comment field. The text must not be longer than
// that, as the number of zeros is 128 less its length.
QByteArray Padded(const char *text)
{
    QByteArray b(text);
    b.append(QByteArray(128 - b.size(), '\0'));
    return b;
}

// Three records with each byte set to the fill, so that a test can tell a byte that was written
// from one left alone. The cast to void pointer states that overwriting the class object byte by
// byte is meant.
std::unique_ptr<IZMER_DATA[]> Records(uint8_t fill)
{
    std::unique_ptr<IZMER_DATA[]> r(new IZMER_DATA[3]);
    std::memset(static_cast<void *>(r.get()), fill, 3 * sizeof(IZMER_DATA));
    return r;
}

} // namespace

TEST(ConditionsStart, ExampleGivesTheCommentsAndHeaderBytesOfAllThreeRecords)
{
    SettingsGuard guard;
    auto records = Records(0xAA); // what an earlier examination left behind
    // No current panel is given (nullptr), so the patient block has to keep its 0xAA, while the
    // fields after it are written or cleared.
    ASSERT_TRUE(FillMeasurementRecords(Example(), kToday, kStamp, nullptr, records.get(), *ProgramSettings));

    // The first record's comment names no oscillator values; the second and third add theirs to
    // the same summary.
    EXPECT_EQ(CommentBytes(records[0]), Padded("left, lying, upper segment, 1 phase 5 days"));
    EXPECT_EQ(CommentBytes(records[1]), Padded("left, lying, upper segment, 1 phase 5 days 20 kHz 10 mA/100"));
    EXPECT_EQ(CommentBytes(records[2]), Padded("left, lying, upper segment, 1 phase 5 days 80 kHz 80 mA/100"));

    // One row for each measurement: periods, frequency, current. They are the default texts as
    // numbers, found at bytes 358, 359 and 360.
    const uint8_t generator[3][3] = {{10, 50, 50}, {10, 20, 10}, {10, 80, 80}};
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        // The checks go by byte offset rather than by field name, so a shift in the layout of the
        // record shows up even when writer and reader agree on the fields.
        const uint8_t *b = records[m].Bytes();
        // Twelve bytes: the eleven characters and their closing zero, which fills the record up to
        // the patient block at byte 12.
        EXPECT_EQ(0, std::memcmp(b, "ZIRUDO v2.0", 12));
        EXPECT_EQ(b[301], 2);  // lying
        EXPECT_EQ(b[302], 1);  // left
        EXPECT_EQ(b[357], 1);  // upper segment
        EXPECT_EQ(b[358], generator[m][0]);
        EXPECT_EQ(b[359], generator[m][1]);
        EXPECT_EQ(b[360], generator[m][2]);
        EXPECT_EQ(records[m].Header.MeasurementStamp.Get(), kStamp);
        EXPECT_EQ(b[389], 0); // DataPresent
        // ASSERT ends the test at the first byte that is not zero, where EXPECT would report up to
        // 24 of them.
        for (int i = 361; i <= 384; ++i)
            ASSERT_EQ(b[i], 0) << i;
        EXPECT_EQ(records[m].Header.Phase1.Get(), 1);
        EXPECT_EQ(records[m].Header.Phase1Days.Get(), 5);
        // The date is kept as a number of days: 9 December 2026 is 46365, counted from the zero
        // day checked below.
        EXPECT_EQ(records[m].Header.LastMensesDate.Get(), DateSerial(QDate(2026, 12, 9)));
        // Everything from the comment on was cleared: the body holds no old data.
        for (size_t i = 390; i < sizeof(IZMER_DATA); ++i)
            ASSERT_EQ(b[i], 0) << i;
        // The patient block keeps what the new-patient command put there.
        EXPECT_EQ(b[12], 0xAA);
        // Bytes 12 and 128 are the two ends of the patient block, so a clearing that starts too
        // early or a header text that runs too far is noticed.
        EXPECT_EQ(b[128], 0xAA);
    }
    // The day count starts at 30 December 1899. The second value, 36526 for 1 January 2000, pins
    // the scale, so that a wrong leap year rule or another zero day fails here.
    EXPECT_EQ(DateSerial(QDate(1899, 12, 30)), 0);
    EXPECT_EQ(DateSerial(QDate(2000, 1, 1)), 36526);
    // The oscillator values of measurements 2 and 3 go back into the settings.
    EXPECT_EQ(ProgramSettings->Frequency2, 20);
    EXPECT_EQ(ProgramSettings->Current3, 80);
}

TEST(ConditionsStart, PatientBlockComesFromTheCurrentPanelAndOscillatorTextsFallBack)
{
    SettingsGuard guard;
    auto records = Records(0);
    IZMER_DATA panel{};
    panel.Clear();
    // A byte value that occurs nowhere in the zeroed records, so each 0x5C found there must have
    // been copied from the panel.
    std::memset(panel.Bytes(), 0x5C, sizeof panel);
    TConditionsInput in = Example();
    in.PositionStand = true, in.PositionLay = false;
    in.SideLeft = false, in.SideRight = true;
    // The fourth choice is stored as segment 4 below, as the first one is stored as 1: the index
    // plus one.
    in.Segment = {false, false, false, true};
    // Clears the radio of phase 1 but leaves its "5" in the edit, which the check of Phase1Days
    // further down needs.
    in.Special.Selected.fill(false);
    in.Special[TSpecialCondition::Lactation] = true;
    in.Special.Edit[seMonthsLactation] = "3";
    in.Special.Edit[seDaysLactation] = "12";
    in.Births = true;
    in.Izmer2 = true;
    // The periods become 10 and the frequency 20, the values of measurement 2. The current is cut
    // to one byte: 300 - 256 = 44, both in the record and in the settings.
    in.Oscillator[1] = {"abc", "", "300"}; // no number: the defaults; 300 keeps its low byte
    ASSERT_TRUE(FillMeasurementRecords(in, kToday, kStamp, &panel, records.get(), *ProgramSettings));

    const uint8_t *b = records[0].Bytes();
    // The range includes both ends, 12 and 128, the same block that is left alone when no panel is
    // given.
    for (int i = 12; i <= 128; ++i)
        ASSERT_EQ(b[i], 0x5C) << i;
    EXPECT_EQ(b[129 - 1], 0x5C);
    // Compared byte for byte, so the space before the comma and the singular "month" belong to the
    // expected text.
    EXPECT_EQ(CommentBytes(records[0]), Padded("right, standing, internal segment ,lactation 3 month 12 days"));
    EXPECT_EQ(b[301], 1);
    EXPECT_EQ(b[302], 2);
    EXPECT_EQ(b[357], 4);
    EXPECT_EQ(records[0].Header.Births.Get(), 1);
    EXPECT_EQ(records[0].Header.Lactation.Get(), 1);
    EXPECT_EQ(records[0].Header.LactationMonths.Get(), 3);
    EXPECT_EQ(records[0].Header.LactationDays.Get(), 12);
    EXPECT_EQ(records[0].Header.Phase1Days.Get(), 5); // numbers are written whether or not their radio is set
    EXPECT_EQ(records[1].Bytes()[358], 10);
    EXPECT_EQ(records[1].Bytes()[359], 20);
    EXPECT_EQ(records[1].Bytes()[360], 300 & 0xFF);
    // Ticking No. 2 for the START is what sets this; No. 3 was not ticked in the input and its
    // setting stays off.
    EXPECT_TRUE(ProgramSettings->AdditionalMeasurement2);
    EXPECT_FALSE(ProgramSettings->AdditionalMeasurement3);
    EXPECT_EQ(ProgramSettings->Current2, 300 & 0xFF);
}

TEST(ConditionsStart, LongSummaryIsCutAtACharacterBoundaryWithItsZero)
{
    SettingsGuard guard;
    auto records = Records(0);
    TConditionsInput in = Example();
    in.Special[TSpecialCondition::Phase1] = false;
    in.Special[TSpecialCondition::Pregnancy] = true;
    // Two bytes for each character make it possible for the limit of 127 bytes to fall inside a
    // character, which text of single bytes could not test.
    in.Special.Edit[seWeeksPregnancy] = QString(70, QChar(0x4E73)); // 140 bytes in code page 936
    ASSERT_TRUE(FillMeasurementRecords(in, kToday, kStamp, nullptr, records.get(), *ProgramSettings));
    // The full text is built with the program's own summary, so this test is about the cut and not
    // about the wording.
    const QByteArray full = cp936::FromUnicode(ConditionsSummary(in));
    // Without this the test would pass for a summary that fits and is never cut.
    ASSERT_GT(full.size(), 127);
    // At most 127 bytes of text, as the last of the 128 must hold the closing zero. The result may
    // be a byte shorter where a two-byte character would be split.
    const QByteArray kept = cp936::Cut(full, 127);
    // Reading the field as a C string stops at its first zero, so equality also shows that the
    // zero stands right behind the kept text.
    EXPECT_EQ(QByteArray(records[0].Header.Comment), kept);
    EXPECT_EQ(records[0].Header.Comment[127], 0);
    // Records 2 and 3 begin with the same cut summary; their oscillator part does not fit.
    EXPECT_EQ(records[1].Header.Comment[127], 0);
}

TEST(ConditionsStart, ImpossibleDateWritesNothing)
{
    SettingsGuard guard;
    auto records = Records(0x33);
    // A second set with the same fill serves as the picture of the untouched records.
    auto before = Records(0x33);
    TConditionsInput in = Example();
    // 31 April: each part passes its own range check (a day up to 31, a month up to 12), and only
    // together do they form no date.
    in.LastMensesDay = "31", in.LastMensesMonth = "4";
    // Ticked so that the last check can tell: the setting must stay off, which shows that the date
    // is judged before the settings are written too.
    in.Izmer2 = true;
    EXPECT_FALSE(FillMeasurementRecords(in, kToday, kStamp, nullptr, records.get(), *ProgramSettings));
    EXPECT_EQ(0, std::memcmp(records.get(), before.get(), 3 * sizeof(IZMER_DATA)));
    EXPECT_FALSE(ProgramSettings->AdditionalMeasurement2);
}

TEST(ConditionsPhase, SuggestedFromTheDaysSinceTheLastMenses)
{
    // The days d since the last menses and what the form holds after the suggestion. Each row
    // starts from pregnancy chosen with 12 weeks, so a row that expects pregnancy and "12" expects
    // no new choice.
    struct Case {
        int d;
        TSpecialCondition selected; // Pregnancy = the earlier choice kept
        bool anySelected;
        QString phase1, phase2, years, weeks;
    };
    // The rows sit on the borders: 0 to 10 days give phase 1, 11 to 17 leave the choice, 18 to 364
    // give phase 2, and from 365 on it is postmenopause in whole years, 800 / 365 = 2. A new
    // choice sets the weeks of pregnancy back to "0".
    const std::vector<Case> cases = {
        {-1, TSpecialCondition::Pregnancy, true, "0", "0", "0", "12"}, // pregnancy is not touched
        {0, TSpecialCondition::Phase1, true, "0", "0", "0", "0"},
        {10, TSpecialCondition::Phase1, true, "10", "0", "0", "0"},
        {11, TSpecialCondition::Pregnancy, true, "0", "0", "0", "12"},
        {17, TSpecialCondition::Pregnancy, true, "0", "0", "0", "12"},
        {18, TSpecialCondition::Phase2, true, "0", "18", "0", "0"},
        {364, TSpecialCondition::Phase2, true, "0", "364", "0", "0"},
        {365, TSpecialCondition::Postmenopause, true, "0", "0", "1", "0"},
        {800, TSpecialCondition::Postmenopause, true, "0", "0", "2", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.d);
        TConditionsInput in;
        in.Special[TSpecialCondition::Pregnancy] = true;
        in.Special.Edit = {"0", "0", "0", "12", "0", "0"};
        // A negative d lies in the future: -1 gives 15 December.
        const QDate menses = kToday.addDays(-c.d);
        in.LastMensesDay = QString::number(menses.day());
        in.LastMensesMonth = QString::number(menses.month());
        in.LastMensesYear = QString::number(menses.year());
        ASSERT_TRUE(SuggestPhaseFromLastMenses(in, kToday));
        // Looks at the five radios one by one, so a second radio left on fails as well as a
        // missing one.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(in.Special.Selected[size_t(i)], TSpecialCondition(i) == c.selected) << i;
        EXPECT_EQ(in.Special.Edit[seDaysPhase1], c.phase1);
        EXPECT_EQ(in.Special.Edit[seDaysPhase2], c.phase2);
        EXPECT_EQ(in.Special.Edit[seYearsPostmenopause], c.years);
        EXPECT_EQ(in.Special.Edit[seWeeksPregnancy], c.weeks);
        // Only the selected condition's edits can be typed into.
        for (int e = 0; e < seSpecialEditCount; ++e) {
            // The first four edits have the same index as their radio. The last two, months and
            // days, both belong to lactation, so the index cannot simply be turned into a
            // condition for them.
            const bool lactation = e == seDaysLactation || e == seMonthsLactation;
            const TSpecialCondition radio = lactation ? TSpecialCondition::Lactation : TSpecialCondition(e);
            EXPECT_EQ(in.Special.ReadOnly[size_t(e)], radio != c.selected) << e;
        }
    }
    // A future date with nothing else selected leaves no radio and "0" in the phase edits.
    TConditionsInput future;
    // Unlike pregnancy above, a phase is not kept for a future date: 20 December is 6 days ahead,
    // and no condition is left chosen.
    future.Special[TSpecialCondition::Phase2] = true;
    future.LastMensesDay = "20", future.LastMensesMonth = "12", future.LastMensesYear = "2026";
    ASSERT_TRUE(SuggestPhaseFromLastMenses(future, kToday));
    for (bool s : future.Special.Selected)
        EXPECT_FALSE(s);
    EXPECT_EQ(future.Special.Edit[seDaysPhase2], "0");
    // Parts that are no number count as today's; parts that form no date change nothing.
    TConditionsInput blank;
    // With all three texts empty the date becomes today, so d is 0 and phase 1 is suggested.
    EXPECT_TRUE(SuggestPhaseFromLastMenses(blank, kToday));
    EXPECT_TRUE(blank.Special[TSpecialCondition::Phase1]);
    TConditionsInput feb29;
    // 2026 is no leap year, so these three numbers form no date; the call returns false and the
    // radios stay as they were.
    feb29.LastMensesDay = "29", feb29.LastMensesMonth = "2", feb29.LastMensesYear = "2026";
    EXPECT_FALSE(SuggestPhaseFromLastMenses(feb29, kToday));
    EXPECT_FALSE(feb29.Special[TSpecialCondition::Phase1]);
}

TEST(ConditionsChecks, LastMensesAndOscillatorRanges)
{
    // The expected textId is 0 for a part that passes, else the number of the message to show.
    struct Case {
        TMensesPart part;
        QString text;
        int textId;
    };
    // Each part is judged alone: day 31 passes whatever the month, and the year is held only
    // against that of kToday, so 2026 passes and 2027 does not. Dates such as 31 April are turned
    // down later, at START.
    for (const Case &c : std::vector<Case>{{TMensesPart::Day, "", 232},
                                           {TMensesPart::Day, "0", 232},
                                           {TMensesPart::Day, "1", 0},
                                           {TMensesPart::Day, "31", 0},
                                           {TMensesPart::Day, "32", 232},
                                           {TMensesPart::Month, "0", 233},
                                           {TMensesPart::Month, "12", 0},
                                           {TMensesPart::Month, "13", 233},
                                           {TMensesPart::Year, "2026", 0},
                                           {TMensesPart::Year, "2027", 234},
                                           {TMensesPart::Year, "1", 0}})
        EXPECT_EQ(LastMensesCheck(c.part, c.text, kToday), c.textId) << c.text.toStdString();

    // The first index is the measurement, the second the field: 0 periods, 1 frequency, 2 current.
    TOscillatorTexts t = DefaultOscillatorTexts();
    EXPECT_TRUE(CheckOscillator(t).empty());
    EXPECT_FALSE(RestoreEnabled(t));
    t[0][2] = "0";
    t[1][1] = "101";
    t[2][0] = "x";
    // The upper end of the range is still valid, so the four changed fields give three errors.
    t[2][2] = "100";
    EXPECT_TRUE(RestoreEnabled(t));
    // The errors come by measurement and then by field: the current of the first, the frequency of
    // the second, the periods of the third.
    const std::vector<TOscillatorError> errors = CheckOscillator(t);
    // An ASSERT, since the lines below index the list and must not run on a shorter one.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].Measurement, 0);
    EXPECT_EQ(errors[0].Field, 2);
    EXPECT_EQ(errors[0].Text, "Invalid current.\nValid values from 1 to 100.");
    EXPECT_EQ(errors[1].Text, "Invalid frequency.\nValid values from 1 to 100.");
    EXPECT_EQ(errors[2].Text, "Invalid number of periods.\nValid values from 1 to 100.");
    t = DefaultOscillatorTexts();
    // The restore button goes by the text and not by the value, so "010" counts as changed
    // although it also means 10.
    t[1][0] = "010"; // differs as text although the same number
    EXPECT_TRUE(RestoreEnabled(t));
}

TEST(ConditionsOpen, FromAnEmptyRecordAndFromThePreviousStart)
{
    SettingsGuard guard;
    ProgramSettings->AdditionalMeasurement3 = true;
    ProgramSettings->Frequency3 = 70;
    IZMER_DATA r;
    r.Clear();
    // The cleared header holds no date and no condition, so today is filled in (d = 0, phase 1
    // with "0" days), together with lying and left.
    TConditionsInput in = ConditionsOnOpen(r.Header, *ProgramSettings, kToday);
    EXPECT_EQ(in.LastMensesDay, "14");
    EXPECT_EQ(in.LastMensesMonth, "12");
    EXPECT_EQ(in.LastMensesYear, "2026");
    EXPECT_TRUE(in.Special[TSpecialCondition::Phase1]);
    EXPECT_EQ(in.Special.Edit[seDaysPhase1], "0");
    EXPECT_TRUE(in.PositionLay && in.SideLeft);
    EXPECT_TRUE(in.Izmer3);
    // Measurement 3 takes its frequency from the settings, here 70 instead of the default 80.
    EXPECT_EQ(in.Oscillator[2][1], "70");
    EXPECT_EQ(in.Oscillator[0][0], "10");

    r.Header.Position = 1;
    r.Header.Side = 2;
    r.Header.Segment = 3;
    // 43 days before kToday. By the day rule that would suggest phase 2, which makes the stored
    // postmenopause below a real test of which one wins.
    r.Header.LastMensesDate = DateSerial(QDate(2026, 11, 1));
    r.Header.Postmenopause = 1;
    r.Header.PostmenopauseYears = 4;
    r.Header.Births = 1;
    in = ConditionsOnOpen(r.Header, *ProgramSettings, kToday);
    // Opening writes to the header it is given: the stored 3 is set to 0, so the segment has to be
    // chosen anew for each examination.
    EXPECT_EQ(r.Header.Segment, 0); // never carried over
    EXPECT_TRUE(in.PositionStand && !in.PositionLay);
    EXPECT_TRUE(in.SideRight && !in.SideLeft);
    EXPECT_EQ(in.LastMensesDay, "1");
    EXPECT_EQ(in.LastMensesMonth, "11");
    EXPECT_TRUE(in.Special[TSpecialCondition::Postmenopause]); // kept: no suggestion over it
    EXPECT_FALSE(in.Special[TSpecialCondition::Phase2]);
    EXPECT_EQ(in.Special.Edit[seYearsPostmenopause], "4");
    EXPECT_TRUE(in.Births);
}

TEST(ConditionsDialog, StartFillsTheRecordsAndReopensWithThemButNoSegment)
{
    SettingsGuard guard;
    ScriptedMessages messages;
    auto records = Records(0);
    {
        // The inner block ends this dialog before the second one is built, so the second can take
        // its contents only from the records and the settings.
        TfmIzmerSettings dialog(records.get(), nullptr, kToday, [] { return kStamp; });
        EXPECT_EQ(dialog.width(), 267);
        // Grabbing draws the dialog into a pixmap without showing it.
        EXPECT_FALSE(dialog.grab().isNull()); // every paint hook with the headings runs once
        EXPECT_TRUE(dialog.alrbnPhaze1->isChecked()); // d = 0 from today's date
        EXPECT_TRUE(dialog.aledDaysPhaze2->isReadOnly());
        dialog.aledLastMensesDate->setText("9");
        // Called by hand, as setText moves no focus and this layout checks the date on leaving the
        // edit. The handler also derives the phase again: 14 - 9 = 5 days.
        dialog.aledLastMensesDateExit();
        EXPECT_EQ(dialog.aledDaysPhaze1->text(), "5");
        dialog.albnSegment->click();
        EXPECT_EQ(dialog.width(), 585);
        EXPECT_EQ(dialog.albnSegment->text(), "-");
        // The window has grown to 585, but its mask leaves out the lower right part; the second
        // point, higher up at y = 40, lies in the segment strip.
        EXPECT_FALSE(dialog.mask().contains(QPoint(400, 200))); // the oscillator section stays unseen
        EXPECT_TRUE(dialog.mask().contains(QPoint(400, 40)));
        dialog.alrbnSegmVerhn->click();
        dialog.aledFreq2->setText("20");
        dialog.albnStart->click();
        EXPECT_EQ(dialog.ModalResult, mrOk);
        EXPECT_TRUE(messages.Texts().isEmpty());
    }
    EXPECT_EQ(CommentBytes(records[0]), Padded("left, lying, upper segment, 1 phase 5 days"));
    EXPECT_EQ(CommentBytes(records[1]), Padded("left, lying, upper segment, 1 phase 5 days 20 kHz 10 mA/100"));

    TfmIzmerSettings again(records.get(), nullptr, kToday, [] { return kStamp; });
    // The first dialog stored the upper segment in record 1; the second clears it on opening, in
    // the form and in the record alike.
    EXPECT_FALSE(again.alrbnSegmVerhn->isChecked());
    EXPECT_EQ(records[0].Header.Segment, 0);
    EXPECT_TRUE(again.alrbnPhaze1->isChecked());
    EXPECT_EQ(again.aledDaysPhaze1->text(), "5");
    EXPECT_EQ(again.aledLastMensesDate->text(), "9");
}

// The device makes measurement 1 only: a START with No. 2 or No. 3 ticked says so once, closes with OK
// and keeps the ticks; a START that keeps the dialog open says nothing of it yet.
TEST(ConditionsDialog, StartWithNumberTwoOrThreeTellsOnceThatOnlyMeasurementOneIsMade)
{
    // The ticks and the missing side, and the exact list of messages that START is to show for
    // them.
    struct Case {
        bool two, three, sideMissing;
        QStringList texts;
    };
    const QString only1 = LoadText(2490), notFilled = LoadText(226);
    // Makes sure that the text exists, so that the comparisons below cannot agree on an empty one.
    ASSERT_FALSE(only1.isEmpty());
    const Case cases[] = {
        {false, false, false, {}},
        {true, false, false, {only1}},
        {false, true, false, {only1}},
        {true, true, false, {only1}},
        {true, true, true, {notFilled}},
    };
    for (const Case &c : cases) {
        // Inside the loop, so that both boxes start unticked in each case. A click toggles, and
        // ticks left by the case before would be turned off.
        SettingsGuard guard;
        ScriptedMessages messages;
        auto records = Records(0);
        TfmIzmerSettings dialog(records.get(), nullptr, kToday, [] { return kStamp; });
        if (c.two)
            dialog.alchbxIzmer2->click();
        if (c.three)
            dialog.alchbxIzmer3->click();
        if (c.sideMissing) {
            // A radio button in an exclusive group cannot be unchecked, so the group's rule and
            // the button's own are both switched off first. This builds a state that clicks cannot
            // reach, to get at the message for a missing choice.
            for (TALRadioButton *side : {dialog.alrbnSideLeft, dialog.alrbnSideRight}) {
                if (side->group())
                    side->group()->setExclusive(false);
                side->setAutoExclusive(false);
                side->setChecked(false);
            }
            ASSERT_FALSE(dialog.alrbnSideLeft->isChecked() || dialog.alrbnSideRight->isChecked());
        }
        dialog.albnStart->click();
        EXPECT_EQ(messages.Texts(), c.texts) << c.two << c.three << c.sideMissing;
        // 0 means that START has not closed the dialog, which is expected only when the side is
        // missing.
        EXPECT_EQ(dialog.ModalResult, c.sideMissing ? 0 : mrOk);
        // The settings follow the ticks in the last case too, where the dialog stays open.
        EXPECT_EQ(ProgramSettings->AdditionalMeasurement2, c.two);
        EXPECT_EQ(ProgramSettings->AdditionalMeasurement3, c.three);
    }
}

// The position and the side always have one choice: clicks and keys on their radio buttons, the chosen one
// included, never leave a pair without one, so START never finds them missing.
TEST(ConditionsDialog, PositionAndSideCannotBeLeftUnchosen)
{
    SettingsGuard guard;
    ScriptedMessages messages;
    auto records = Records(0);
    TfmIzmerSettings dialog(records.get(), nullptr, kToday, [] { return kStamp; });
    const std::pair<TALRadioButton *, TALRadioButton *> pairs[] = {
        {dialog.alrbnPositionStand, dialog.alrbnPositionLay}, {dialog.alrbnSideLeft, dialog.alrbnSideRight}};
    for (const auto &[a, b] : pairs) {
        // Each button is used while unchosen and again while chosen, and the choice then goes back
        // to the first: a click on the chosen one must not clear it.
        for (TALRadioButton *r : {a, a, b, b, a}) {
            r->click(); // as the mouse's click does it
            EXPECT_TRUE(r->isChecked());
            EXPECT_NE(a->isChecked(), b->isChecked());
            // Qt clicks a button when the space bar is released, so both events are needed. They
            // are sent straight to the button and need no focus.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(r, &press);
            QCoreApplication::sendEvent(r, &release);
            EXPECT_TRUE(r->isChecked());
            EXPECT_NE(a->isChecked(), b->isChecked());
        }
    }
    dialog.albnStart->click();
    // Looks only for the message about missing choices; others would not matter here.
    EXPECT_FALSE(messages.Texts().contains(LoadText(226))) << messages.Texts().join(u'|').toStdString();
}

TEST(ConditionsDialog, ChecksShowTheirTextsAndAnImpossibleDateKeepsTheDialogOpen)
{
    SettingsGuard guard;
    ScriptedMessages messages;
    auto records = Records(0x11);
    TfmIzmerSettings dialog(records.get(), nullptr, kToday, [] { return kStamp; });
    dialog.aledLastMensesMonth->setText("13");
    dialog.aledLastMensesMonthExit();
    // Back to a valid month before the year is tried, so each wrong part gives one message. The
    // month stays at 4, which the end of the test needs for 31 April.
    dialog.aledLastMensesMonth->setText("4");
    dialog.aledLastMensesYear->setText("2027");
    dialog.aledLastMensesYearExit();
    dialog.aledLastMensesYear->setText("2026");
    EXPECT_EQ(messages.Texts(), QStringList({"Last menses incorrect month.", "Last menses incorrect year."}));

    messages.Clear();
    // Disabled because the opening texts equal the defaults: the guard has set the settings to the
    // same numbers.
    EXPECT_FALSE(dialog.albnDefault->isEnabled());
    dialog.aledPeriods2->setText("0");
    dialog.aledCurrent3->setText("101");
    EXPECT_TRUE(dialog.albnDefault->isEnabled());
    // One call checks the fields of the three measurements, so the periods of No. 2 and the
    // current of No. 3 give one message each.
    dialog.aledPeriodsExit();
    EXPECT_EQ(messages.Texts().size(), 2);
    dialog.albnDefault->click();
    EXPECT_EQ(dialog.aledPeriods2->text(), "10");
    EXPECT_EQ(dialog.aledCurrent3->text(), "80");
    EXPECT_FALSE(dialog.albnDefault->isEnabled());
    EXPECT_EQ(messages.Texts().size(), 2); // the defaults pass

    // The edits take digits only.
    dialog.alrbnPregancy->click();
    // A read-only edit would swallow the keys below and the test would say nothing about digits.
    ASSERT_FALSE(dialog.aledWeeksPregancy->isReadOnly());
    dialog.aledWeeksPregancy->clear();
    for (auto [key, text] : {std::pair{Qt::Key_1, "1"}, std::pair{Qt::Key_A, "a"}, std::pair{Qt::Key_Minus, "-"},
                             std::pair{Qt::Key_2, "2"}}) {
        // The letter and the minus sign are dropped and the digits kept, which leaves "12".
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
        QCoreApplication::sendEvent(dialog.aledWeeksPregancy, &press);
    }
    EXPECT_EQ(dialog.aledWeeksPregancy->text(), "12");
    EXPECT_EQ(dialog.aledDaysPhaze1->text(), "0"); // the radio rule
    EXPECT_TRUE(dialog.aledDaysPhaze1->isReadOnly());

    // Edits of measurements 2 and 3 are visible with their boxes.
    dialog.alchbxIzmer2->click();
    // Uses isHidden and not isVisible: the dialog is never shown here, and a child of a window
    // that is not shown is never visible, whatever its own state.
    EXPECT_EQ(dialog.alchbxIzmer2->isChecked(), !dialog.aledFreq2->isHidden());

    messages.Clear();
    dialog.aledLastMensesDate->setText("31"); // 31 April
    dialog.albnStart->click();
    EXPECT_EQ(dialog.ModalResult, 0);
    ASSERT_EQ(messages.Texts().size(), 1);
    // One byte of each record is looked at, not the whole, since opening the dialog already
    // changes record 1 by clearing its segment.
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(records[m].Bytes()[200], 0x11); // no record half written
}

// ---- the capture station's form

namespace {
// Sends the press to the widget itself. An event that it ignores goes on to its parents, as with a
// real key, so the dialog can answer to Esc and Enter typed in an edit.
void PressKey(QWidget *w, int key, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
}

// A caption is lit when its palette's text colour is the white of the look; the comparison leaves
// transparency out, as fromRgb makes an opaque colour.
bool LabelWhite(const QLabel *l) { return l->palette().color(QPalette::WindowText) == QColor::fromRgb(look::White); }
} // namespace

TEST(CaptureConditions, FirstDialogAfterThePickUpAndItsWindow)
{
    SettingsGuard guard;
    ScriptedMessages messages;
    auto records = Records(0);
    // What the card pick-up left in record 1: the patient only.
    std::memcpy(records[0].Header.PatientName, "CARD NAME", 10);
    // The counts include the closing zero, which the comparisons at the end need, as they read the
    // fields as C strings.
    std::memcpy(records[0].Header.PatientCode, "A17", 4);
    TfmIzmerSettings dialog(records.get(), nullptr, kToday, [] { return kStamp; }, TConditionsLayout::Capture);
    EXPECT_EQ(dialog.width(), 267);
    EXPECT_EQ(dialog.height(), 347);
    EXPECT_TRUE(dialog.alrbnPositionLay->isChecked());
    EXPECT_TRUE(dialog.alrbnSideLeft->isChecked());
    EXPECT_EQ(dialog.aledLastMensesDate->text(), "14");
    EXPECT_EQ(dialog.aledLastMensesMonth->text(), "12");
    EXPECT_EQ(dialog.aledLastMensesYear->text(), "2026");
    EXPECT_TRUE(dialog.alrbnPhaze1->isChecked());
    EXPECT_EQ(dialog.aledDaysPhaze1->text(), "0");
    EXPECT_FALSE(dialog.aledDaysPhaze1->isReadOnly());
    for (TALEdit *e : {dialog.aledDaysPhaze2, dialog.aledYearsAmmenory, dialog.aledWeeksPregancy,
                       dialog.aledMonthsLactation, dialog.aledDaysLactation}) {
        EXPECT_EQ(e->text(), "0");
        EXPECT_TRUE(e->isReadOnly());
    }
    // No typing limits, and measurement 1's oscillator values can be edited too.
    for (TALEdit *e : dialog.findChildren<TALEdit *>())
        EXPECT_EQ(e->maxLength(), 32767) << e->objectName().toStdString();
    EXPECT_FALSE(dialog.aledPeriods->isReadOnly());
    EXPECT_EQ(dialog.aledPeriods->text(), "10");
    EXPECT_EQ(dialog.aledFreq->text(), "50");

    // Esc does nothing, Enter runs START.
    dialog.show();
    // A plain QDialog closes on Esc. The dialog was shown first, because isVisible would be false
    // otherwise and prove nothing.
    PressKey(dialog.aledLastMensesYear, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.ModalResult, 0);
    PressKey(dialog.aledLastMensesYear, Qt::Key_Return);
    EXPECT_EQ(dialog.ModalResult, mrOk);
    EXPECT_TRUE(messages.Texts().isEmpty());
    // START without a current panel keeps the card's bytes 12 to 128.
    EXPECT_EQ(QByteArray(records[0].Header.PatientName), "CARD NAME");
    EXPECT_EQ(QByteArray(records[0].Header.PatientCode), "A17");
    // 2 is lying and 1 is left, the choices the dialog opened with.
    EXPECT_EQ(records[0].Header.Position, 2);
    EXPECT_EQ(records[0].Header.Side, 1);
}

TEST(CaptureConditions, ExpandedRegionIsTheColumnAndTheSegmentStrip)
{
    SettingsGuard guard;
    auto records = Records(0);
    TfmIzmerSettings dialog(records.get(), nullptr, kToday, [] { return kStamp; }, TConditionsLayout::Capture);
    EXPECT_EQ(dialog.albnSegment->text(), "+");
    dialog.albnSegment->click();
    EXPECT_EQ(dialog.width(), 585);
    EXPECT_EQ(dialog.albnSegment->text(), "-");
    // A QRect made of two points includes both corners: the column is 271 wide and 347 high, the
    // dialog's height, and the strip ends at x = 584, the last column of the 585 wide window.
    const QRegion expected = QRegion(QRect(QPoint(0, 0), QPoint(270, 346))) + QRegion(QRect(QPoint(270, 0), QPoint(584, 82)));
    EXPECT_EQ(dialog.mask(), expected);
    // The oscillator area lies outside it.
    for (QWidget *w : std::initializer_list<QWidget *>{dialog.aledPeriods, dialog.aledFreq3, dialog.albnDefault,
                                                       dialog.alchbxIzmer2, dialog.lVozhbuzhdParametr})
        EXPECT_FALSE(dialog.mask().intersects(w->geometry())) << w->objectName().toStdString();
    // The second click folds the window back; the button's sign tells what the next click will do.
    dialog.albnSegment->click();
    EXPECT_EQ(dialog.width(), 267);
    EXPECT_EQ(dialog.albnSegment->text(), "+");
    // Collapsed, the oscillator area lies outside the window.
    for (QWidget *w : std::initializer_list<QWidget *>{dialog.aledPeriods, dialog.albnDefault})
        EXPECT_GE(w->x(), dialog.width());
}

TEST(CaptureConditions, LastMensesAreCheckedOnEveryChangeAndRederiveThePeriod)
{
    SettingsGuard guard;
    ScriptedMessages messages;
    auto records = Records(0);
    TfmIzmerSettings dialog(records.get(), nullptr, kToday, [] { return kStamp; }, TConditionsLayout::Capture);
    dialog.aledLastMensesDate->clear(); // no focus change: the change alone checks
    EXPECT_EQ(messages.Texts(), QStringList({LoadText(232)}));
    messages.Clear();
    dialog.aledLastMensesDate->setText("14");
    dialog.aledLastMensesYear->setText("2027");
    EXPECT_EQ(messages.Texts(), QStringList({LoadText(234)}));
    messages.Clear();
    // The year is still 2027 here, yet only the month is complained of: a change checks the part
    // that was changed.
    dialog.aledLastMensesMonth->setText("13");
    EXPECT_EQ(messages.Texts(), QStringList({LoadText(233)}));
    messages.Clear();
    dialog.aledLastMensesMonth->setText("12");
    // Typing a year digit by digit re-derives at each step: year 2 is long ago, 2024 two years ago.
    dialog.aledLastMensesYear->setText("2");
    EXPECT_TRUE(dialog.alrbnAmmenory->isChecked());
    // 14 December 2024 is 730 days back, and 730 / 365 gives the 2 years.
    dialog.aledLastMensesYear->setText("2024");
    EXPECT_TRUE(dialog.alrbnAmmenory->isChecked());
    EXPECT_EQ(dialog.aledYearsAmmenory->text(), "2");
    dialog.aledLastMensesDate->setText("1");
    // 1 December falls into the gap of 11 to 17 days, where no phase is suggested, so
    // postmenopause from the step before stays.
    dialog.aledLastMensesYear->setText("2026"); // 13 days: the period stays as it was
    EXPECT_TRUE(dialog.alrbnAmmenory->isChecked());
    // 10 days is the last day count that still gives phase 1.
    dialog.aledLastMensesDate->setText("4"); // 10 days
    EXPECT_TRUE(dialog.alrbnPhaze1->isChecked());
    EXPECT_EQ(dialog.aledDaysPhaze1->text(), "10");
    EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join('|').toStdString();

    // The workstation's form checks on leaving only.
    TfmIzmerSettings workstation(records.get(), nullptr, kToday, [] { return kStamp; });
    workstation.aledLastMensesDate->clear();
    EXPECT_TRUE(messages.Texts().isEmpty());
}

TEST(CaptureConditions, AnEditUnderTheMouseLightsTheCaptionsOfItsTag)
{
    SettingsGuard guard;
    auto records = Records(0);
    TfmIzmerSettings dialog(records.get(), nullptr, kToday, [] { return kStamp; }, TConditionsLayout::Capture);
    struct Case {
        TALEdit *edit;
        int tag;
        QLabel *label;
    };
    // Each edit with its tag and the caption expected to light up; the frequency edit has tag 0
    // and lights none.
    const Case cases[] = {{dialog.aledLastMensesDate, 1, dialog.lLastMensesDay},
                          {dialog.aledLastMensesMonth, 2, dialog.lLastMensesMonth},
                          {dialog.aledLastMensesYear, 3, dialog.lLastMensesYear},
                          {dialog.aledDaysPhaze1, 4, dialog.lDaysPhaze1},
                          {dialog.aledDaysPhaze2, 5, dialog.lDaysPhaze2},
                          {dialog.aledYearsAmmenory, 6, dialog.lYearsAmmenory},
                          {dialog.aledWeeksPregancy, 7, dialog.lWeeksPregancy},
                          {dialog.aledMonthsLactation, 8, dialog.lMonthsLactation},
                          {dialog.aledDaysLactation, 9, dialog.lDaysLactation},
                          {dialog.aledPeriods3, 10, dialog.lPeriods},
                          {dialog.aledFreq, 0, nullptr}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.edit->Tag, c.tag) << c.edit->objectName().toStdString();
        // The events are made by hand, so the test needs no real pointer over the window.
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QCoreApplication::sendEvent(c.edit, &enter);
        // Goes through each label of the dialog, so a caption lit by mistake is found as well as
        // the right one staying dark.
        for (QLabel *l : dialog.findChildren<QLabel *>())
            EXPECT_EQ(LabelWhite(l), l == c.label && c.tag != 0) << c.tag << " " << l->text().toStdString();
        // Without it the caption would stay lit and the next case would find two.
        QCoreApplication::sendEvent(c.edit, &leave);
        if (c.label) {
            EXPECT_FALSE(LabelWhite(c.label));
        }
    }
}

TEST(CaptureConditions, StartTakesTheCurrentPanelsPatient)
{
    SettingsGuard guard;
    auto records = Records(0);
    // The records start with another patient code than the panel, so "B2" below can only have come
    // from the panel.
    std::memcpy(records[0].Header.PatientCode, "A17", 4);
    IZMER_DATA panel;
    panel.Clear();
    std::memcpy(panel.Header.PatientCode, "B2", 3);
    std::memcpy(panel.Header.PatientName, "PANEL", 6);
    panel.Header.BirthYear = 1961;
    TfmIzmerSettings dialog(records.get(), &panel, kToday, [] { return kStamp; }, TConditionsLayout::Capture);
    dialog.albnStart->click();
    // The patient goes into the three records, although measurements 2 and 3 are not ticked.
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(QByteArray(records[m].Header.PatientCode), "B2");
        EXPECT_EQ(QByteArray(records[m].Header.PatientName), "PANEL");
        EXPECT_EQ(records[m].Header.BirthYear.Get(), 1961);
    }
}
