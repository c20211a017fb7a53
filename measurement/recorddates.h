#pragma once
// Dates of a measurement record: its birth date and measurement date as calendar dates, the patient's
// age at the measurement and the text a measurement's date and time are shown with.
#include <QDate>
#include <QString>
#include <cstdint>

struct IZMER_HEADER;

// The calendar date of year, month and day, or a null date when they form none (year 1..9999, month
// 1..12, day within the month).
QDate RecordCalendarDate(int year, int month, int day);
// The patient's birth date (the year is the low 16 bits of BirthYear); null when it is no date.
QDate RecordBirthDate(const IZMER_HEADER &h);
// The calendar date of the measurement stamp.
QDate RecordMeasurementDate(const IZMER_HEADER &h);

// Completed calendar years from birth to the day on: one year more on each birthday, a 29 February
// birthday counting as reached on 1 March in common years. Negative when birth lies after on.
int CompletedYears(const QDate &birth, const QDate &on);

// A measurement stamp as shown: the locale's short date, a blank and its short time without seconds.
QString MeasurementDateText(uint32_t stamp);

// The physiological period a record names: its first set flag of Phase1, Phase2, Postmenopause, Pregnancy
// and Lactation, in this order (None when no flag is set).
enum class TRecordPeriod { None, Phase1, Phase2, Postmenopause, Pregnancy, Lactation };
TRecordPeriod RecordPeriod(const IZMER_HEADER &h);
