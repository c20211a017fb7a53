/*
 * Moves the conditions of an examination between stored records, program settings and the texts
 * the operator edits. ConditionsOnOpen builds the input from a record and the settings; during
 * editing the phase functions keep radios and count fields in step, and the checks report bad
 * entries. FillMeasurementRecords then turns the input into three records and saves the generator
 * values of measurements 2 and 3 for the next opening. It does not test the generator ranges
 * itself, so CheckOscillator belongs before it.
 */
#include "acquisition/conditions.h"

#include "acquisition/Uzirareader.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"

#include <cstring>

// Blank text, text that is not purely a number and numbers too large for int give the fallback: "
// 12 " is 12, "12a" is the fallback.
int EditInteger(const QString &text, int fallback)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

namespace {
// Day 0 of the stored serial dates, so 1 January 1900 is 2. ConditionsOnOpen reads a stored 0 as
// no date.
const QDate kSerialEpoch(1899, 12, 30);

void SelectOnly(TSpecialConditions &s, TSpecialCondition c)
{
    s.Selected.fill(false);
    s[c] = true;
}

// Which radio each count edit follows.
constexpr TSpecialCondition kEditRadio[seSpecialEditCount] = {
    TSpecialCondition::Phase1, TSpecialCondition::Phase2, TSpecialCondition::Postmenopause,
    TSpecialCondition::Pregnancy, TSpecialCondition::Lactation, TSpecialCondition::Lactation};

// Wraps what does not fit, so 300 becomes 44; values within CheckOscillator's 1 to 100 are stored
// unchanged.
uint8_t LowByte(int v) { return uint8_t(v & 0xFF); }

// The summary and the header fields that go with it (side, position, segment).
QString SummaryAndPlacement(const TConditionsInput &in, IZMER_HEADER *h)
{
    QString summary;
    if (in.SideLeft) {
        if (h)
            h->Side = 1;
        summary = LoadText(205);
    } else if (in.SideRight) {
        if (h)
            h->Side = 2;
        summary = LoadText(206);
    }
    if (in.PositionStand) {
        if (h)
            h->Position = 1;
        summary += ", " + LoadText(202);
    } else if (in.PositionLay) {
        if (h)
            h->Position = 2;
        summary += ", " + LoadText(203);
    }
    // The first chosen segment wins. Index 2 is stored as segment 3 and named by text 210.
    for (int i = 0; i < 4; ++i)
        if (in.Segment[i]) {
            if (h)
                h->Segment = uint8_t(i + 1);
            summary += ", " + LoadText(208 + i) + " " + LoadText(227);
            break;
        }
    const TSpecialConditions &s = in.Special;
    if (s[TSpecialCondition::Phase1])
        summary += FormatNumberedText(LoadText(228), {1, s.Edit[seDaysPhase1]});
    if (s[TSpecialCondition::Phase2])
        summary += FormatNumberedText(LoadText(228), {2, s.Edit[seDaysPhase2]});
    if (s[TSpecialCondition::Postmenopause])
        summary += FormatNumberedText(LoadText(229), {s.Edit[seYearsPostmenopause]});
    if (s[TSpecialCondition::Pregnancy])
        summary += FormatNumberedText(LoadText(230), {s.Edit[seWeeksPregnancy]});
    if (s[TSpecialCondition::Lactation])
        summary += FormatNumberedText(LoadText(231), {s.Edit[seMonthsLactation], s.Edit[seDaysLactation]});
    return summary;
}

void SetComment(IZMER_HEADER &h, const QString &text)
{
    SetFieldText(h.Comment, cp936::FromUnicode(text));
}
} // namespace

int DateSerial(const QDate &date) { return int(kSerialEpoch.daysTo(date)); }
QDate DateFromSerial(int serial) { return kSerialEpoch.addDays(serial); }

// Each unreadable part is taken from today: day 3 with month and year blank means the 3rd of this
// month. Combinations such as 31 April give no date, while a future date is returned like any
// other.
std::optional<QDate> LastMensesDate(const TConditionsInput &in, const QDate &today)
{
    const QDate d(EditInteger(in.LastMensesYear, today.year()), EditInteger(in.LastMensesMonth, today.month()),
                  EditInteger(in.LastMensesDay, today.day()));
    if (!d.isValid())
        return std::nullopt;
    return d;
}

// Needed after each change of the radios. A count whose radio is off is locked and set to 0, while
// the chosen radio's count keeps its text; Lactation governs two counts.
void ApplySpecialRadioRule(TSpecialConditions &s)
{
    for (int e = 0; e < seSpecialEditCount; ++e) {
        const bool selected = s[kEditRadio[e]];
        s.ReadOnly[e] = !selected;
        if (!selected)
            s.Edit[e] = "0";
    }
}

// d is the number of days since the last menses: 0 to 10 selects phase 1, 11 to 17 keeps the
// selection, 18 to 364 selects phase 2. From 365 on, whole years are counted, so 800 days give 2.
void SuggestPhaseFromDays(TSpecialConditions &s, int d)
{
    // The date lies in the future. Pregnancy and Lactation keep their state.
    if (d < 0) {
        s[TSpecialCondition::Phase1] = s[TSpecialCondition::Phase2] = s[TSpecialCondition::Postmenopause] = false;
        s.Edit[seDaysPhase1].clear();
        s.Edit[seDaysPhase2].clear();
        s.Edit[seYearsPostmenopause].clear();
    } else if (d <= 10) {
        SelectOnly(s, TSpecialCondition::Phase1);
        s.Edit[seDaysPhase1] = QString::number(d);
        s.Edit[seDaysPhase2] = "0";
    } else if (d <= 17) {
        // between the phases: leave the operator's choice
    } else if (d <= 364) {
        SelectOnly(s, TSpecialCondition::Phase2);
        s.Edit[seDaysPhase2] = QString::number(d);
        s.Edit[seDaysPhase1] = "0";
    } else {
        SelectOnly(s, TSpecialCondition::Postmenopause);
        s.Edit[seYearsPostmenopause] = QString::number(d / 365);
        s.Edit[seDaysPhase1] = "0";
        s.Edit[seDaysPhase2] = "0";
    }
    // Runs for 11 to 17 days too, where it fits the counts to the choice that was kept.
    ApplySpecialRadioRule(s);
}

bool SuggestPhaseFromLastMenses(TConditionsInput &in, const QDate &today)
{
    const std::optional<QDate> date = LastMensesDate(in, today);
    if (!date)
        return false;
    SuggestPhaseFromDays(in.Special, int(date->daysTo(today)));
    return true;
}

// Returns 0 or the text id of the error. Each part is judged alone, so day 31 with month 4 passes
// here and is caught only by LastMensesDate.
int LastMensesCheck(TMensesPart part, const QString &text, const QDate &today)
{
    const int v = EditInteger(text);
    switch (part) {
    case TMensesPart::Day:
        return v >= 1 && v <= 31 ? 0 : 232;
    case TMensesPart::Month:
        return v >= 1 && v <= 12 ? 0 : 233;
    case TMensesPart::Year:
        return v <= today.year() ? 0 : 234;
    }
    return 0;
}

// Checks all nine fields, also those of measurements that are switched off; 1 and 100 are still
// accepted. Text 239 + f depends on the field alone, while m and f locate the entry.
std::vector<TOscillatorError> CheckOscillator(const TOscillatorTexts &texts)
{
    std::vector<TOscillatorError> errors;
    for (int m = 0; m < 3; ++m)
        for (int f = 0; f < 3; ++f) {
            const int v = EditInteger(texts[m][f]);
            if (v < 1 || v > 100)
                errors.push_back({m, f, LoadText(239 + f) + LoadText(242)});
        }
    return errors;
}

TOscillatorTexts DefaultOscillatorTexts()
{
    TOscillatorTexts t;
    for (int m = 0; m < 3; ++m)
        for (int f = 0; f < 3; ++f)
            t[m][f] = QString::number(kOscillatorDefaults[m][f]);
    return t;
}

// Compares texts, not numbers, so a default typed with a leading zero counts as changed.
bool RestoreEnabled(const TOscillatorTexts &texts) { return texts != DefaultOscillatorTexts(); }

TConditionsInput ConditionsOnOpen(IZMER_HEADER &record1, const CProgramSettings &settings, const QDate &today)
{
    TConditionsInput in;
    in.Izmer2 = settings.AdditionalMeasurement2;
    in.Izmer3 = settings.AdditionalMeasurement3;
    // Row 0 stays at the defaults; only measurements 2 and 3 are remembered in the settings.
    in.Oscillator = DefaultOscillatorTexts();
    in.Oscillator[1] = {QString::number(settings.Periods2), QString::number(settings.Frequency2),
                        QString::number(settings.Current2)};
    in.Oscillator[2] = {QString::number(settings.Periods3), QString::number(settings.Frequency3),
                        QString::number(settings.Current3)};

    if (record1.Position == 1) {
        in.PositionStand = true;
        in.PositionLay = false;
    }
    if (record1.Side == 2) {
        in.SideLeft = false;
        in.SideRight = true;
    }
    record1.Segment = 0; // a segment is never carried over to the next examination

    const QDate menses = record1.LastMensesDate != 0 ? DateFromSerial(record1.LastMensesDate) : today;
    in.LastMensesDay = QString::number(menses.day());
    in.LastMensesMonth = QString::number(menses.month());
    in.LastMensesYear = QString::number(menses.year());

    TSpecialConditions &s = in.Special;
    s[TSpecialCondition::Phase1] = record1.Phase1 != 0;
    s[TSpecialCondition::Phase2] = record1.Phase2 != 0;
    s[TSpecialCondition::Postmenopause] = record1.Postmenopause != 0;
    s[TSpecialCondition::Pregnancy] = record1.Pregnancy != 0;
    s[TSpecialCondition::Lactation] = record1.Lactation != 0;
    // The radios are one exclusive group: a record with several flags shows the first.
    for (size_t i = 0; i < s.Selected.size(); ++i)
        if (s.Selected[i]) {
            SelectOnly(s, TSpecialCondition(i));
            break;
        }
    s.Edit[seDaysPhase1] = QString::number(record1.Phase1Days.Get());
    s.Edit[seDaysPhase2] = QString::number(record1.Phase2Days.Get());
    s.Edit[seYearsPostmenopause] = QString::number(record1.PostmenopauseYears.Get());
    s.Edit[seWeeksPregnancy] = QString::number(record1.PregnancyWeeks.Get());
    s.Edit[seDaysLactation] = QString::number(record1.LactationDays.Get());
    s.Edit[seMonthsLactation] = QString::number(record1.LactationMonths.Get());
    in.Births = record1.Births != 0;

    bool any = false;
    for (bool b : s.Selected)
        any = any || b;
    // A recorded choice keeps its counts. Without one the date decides: a record with neither flag
    // nor date gets today's date, hence 0 days and phase 1.
    if (any)
        ApplySpecialRadioRule(s);
    else
        SuggestPhaseFromLastMenses(in, today);
    return in;
}

QString ConditionsSummary(const TConditionsInput &in) { return SummaryAndPlacement(in, nullptr); }

bool FillMeasurementRecords(const TConditionsInput &in, const QDate &today, uint32_t stamp,
                            const IZMER_DATA *currentPanel, IZMER_DATA records[3], CProgramSettings &settings)
{
    // Tested first, so that a failure leaves the records and settings unchanged.
    const std::optional<QDate> menses = LastMensesDate(in, today);
    if (!menses)
        return false;

    IZMER_DATA &r1 = records[0];
    IZMER_HEADER &h = r1.Header;
    // Relies on the layout: the patient fields fill the stretch from PatientName up to Comment,
    // and Header starts IZMER_DATA. Without a current panel, records[0] keeps the patient data it
    // came with.
    constexpr size_t kPatientBegin = offsetof(IZMER_HEADER, PatientName);
    constexpr size_t kConditionsBegin = offsetof(IZMER_HEADER, Comment);
    std::memset(r1.Bytes() + kConditionsBegin, 0, sizeof(IZMER_DATA) - kConditionsBegin);
    if (currentPanel)
        std::memcpy(r1.Bytes() + kPatientBegin, currentPanel->Bytes() + kPatientBegin, kConditionsBegin - kPatientBegin);
    SetIzmerMagic(h);

    // Must follow the clearing above, which wipes everything from Comment to the end of the
    // record.
    const QString summary = SummaryAndPlacement(in, &h);
    h.LastMensesDate = DateSerial(*menses);

    const TSpecialConditions &s = in.Special;
    h.Phase1 = s[TSpecialCondition::Phase1] ? 1 : 0;
    h.Phase1Days = EditInteger(s.Edit[seDaysPhase1]);
    h.Phase2 = s[TSpecialCondition::Phase2] ? 1 : 0;
    h.Phase2Days = EditInteger(s.Edit[seDaysPhase2]);
    h.Postmenopause = s[TSpecialCondition::Postmenopause] ? 1 : 0;
    h.PostmenopauseYears = EditInteger(s.Edit[seYearsPostmenopause]);
    h.Pregnancy = s[TSpecialCondition::Pregnancy] ? 1 : 0;
    h.PregnancyWeeks = EditInteger(s.Edit[seWeeksPregnancy]);
    h.Lactation = s[TSpecialCondition::Lactation] ? 1 : 0;
    h.LactationDays = EditInteger(s.Edit[seDaysLactation]);
    h.LactationMonths = EditInteger(s.Edit[seMonthsLactation]);

    h.Births = uint16_t(in.Births ? 1 : 0);
    h.MeasurementStamp = stamp;
    SetComment(h, summary);

    auto setGenerator = [&in](IZMER_HEADER &rec, int m) {
        rec.Periods = LowByte(EditInteger(in.Oscillator[m][0], kOscillatorDefaults[m][0]));
        rec.Frequency = LowByte(EditInteger(in.Oscillator[m][1], kOscillatorDefaults[m][1]));
        rec.Current = LowByte(EditInteger(in.Oscillator[m][2], kOscillatorDefaults[m][2]));
    };
    setGenerator(h, 0);

    for (int m = 1; m < 3; ++m) {
        IZMER_DATA &r = records[m];
        // Copied only once the first record is finished, so all three share patient, conditions
        // and stamp; generator values and comment are replaced afterwards.
        std::memcpy(r.Bytes(), r1.Bytes(), sizeof(IZMER_DATA));
        setGenerator(r.Header, m);
        // The record is filled even when its measurement is off; the flag itself goes only to the
        // settings.
        const bool enabled = m == 1 ? in.Izmer2 : in.Izmer3;
        (m == 1 ? settings.AdditionalMeasurement2 : settings.AdditionalMeasurement3) = enabled;
        (m == 1 ? settings.Periods2 : settings.Periods3) = r.Header.Periods;
        (m == 1 ? settings.Frequency2 : settings.Frequency3) = r.Header.Frequency;
        (m == 1 ? settings.Current2 : settings.Current3) = r.Header.Current;
        // Quotes the stored bytes, so it must come after setGenerator.
        SetComment(r.Header, summary + " " + QString::number(r.Header.Frequency) + " " + LoadText(243) + " " +
                                 QString::number(r.Header.Current) + " " + LoadText(244));
    }
    return true;
}
