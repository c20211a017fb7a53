#include "measurement/recorddates.h"

#include "measurement/izmerdata.h"

#include <QLocale>
#include "settings/texthelpers.h"

QDate RecordCalendarDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return {};
    const QDate d(year, month, day);
    return d.isValid() ? d : QDate();
}

QDate RecordBirthDate(const IZMER_HEADER &h)
{
    return RecordCalendarDate(int(uint16_t(h.BirthYear.Get())), h.BirthMonth, h.BirthDay.Get());
}

QDate RecordMeasurementDate(const IZMER_HEADER &h)
{
    const SYSTEMTIME t = StampToSystemTime(h.MeasurementStamp);
    return RecordCalendarDate(t.wYear, t.wMonth, t.wDay);
}

int CompletedYears(const QDate &birth, const QDate &on)
{
    int years = on.year() - birth.year();
    // The birthday of the year of `on`; 29 February of a common year is reached on 1 March.
    const bool reached = on.month() > birth.month() || (on.month() == birth.month() && on.day() >= birth.day());
    if (!reached)
        --years;
    return years;
}

QString MeasurementDateText(uint32_t stamp)
{
    const SYSTEMTIME t = StampToSystemTime(stamp);
    const QLocale loc = QLocale::system();
    // Every 32-bit stamp is a valid calendar time (up to the year 2106), so the date always formats.
    return loc.toString(t.Date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           loc.toString(QTime(t.wHour, t.wMinute), ShortTimeFormatWithoutSeconds(loc));
}

TRecordPeriod RecordPeriod(const IZMER_HEADER &h)
{
    if (h.Phase1 != 0)
        return TRecordPeriod::Phase1;
    if (h.Phase2 != 0)
        return TRecordPeriod::Phase2;
    if (h.Postmenopause != 0)
        return TRecordPeriod::Postmenopause;
    if (h.Pregnancy != 0)
        return TRecordPeriod::Pregnancy;
    if (h.Lactation != 0)
        return TRecordPeriod::Lactation;
    return TRecordPeriod::None;
}
