/*
 * Formats statistics with the numbered texts of the string table and reads the numbers back out of
 * such texts. TextNumber ties each field to its text and serves both directions, so a value is
 * looked for in the format that wrote it. The discrepancy has its own pair of functions, since it
 * is shown as a percentage.
 */
#include "measurement/statisticsreadout.h"

#include <QRegularExpression>
#include <algorithm>

#include "measurement/layerhistogram.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

namespace {

QString Numbered(int id, std::initializer_list<QVariant> args) { return FormatNumberedText(LoadText(id), args); }

int TextNumber(StatisticsField field)
{
    switch (field) {
    case StatisticsField::Mean:
        return 802;
    case StatisticsField::RMSD:
        return 805;
    case StatisticsField::Min:
        return 803;
    case StatisticsField::Max:
        return 806;
    case StatisticsField::Extremum:
        break;
    }
    return 804;
}

// The number at the start of a text (blanks before it allowed).
std::optional<double> LeadingNumber(const QString &text)
{
    // Matches a prefix only, so whatever follows the number is ignored: "0.35 x" gives 0.35.
    static const QRegularExpression number(QStringLiteral("^\\s*([-+]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][-+]?\\d+)?)"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

} // namespace

StatisticsValues StatisticsValuesOf(const LayerStatistics &s)
{
    return {double(s.Mean), double(s.RMSD), double(s.Min), double(s.Max), ExtremumValue(s.Extremum)};
}

QString MeanText(double mean) { return Numbered(TextNumber(StatisticsField::Mean), {mean}); }
QString MinText(double min) { return Numbered(TextNumber(StatisticsField::Min), {min}); }
QString ExtremumText(double extremum) { return Numbered(TextNumber(StatisticsField::Extremum), {extremum}); }
QString RmsdText(double rmsd) { return Numbered(TextNumber(StatisticsField::RMSD), {rmsd}); }
QString MaxText(double max) { return Numbered(TextNumber(StatisticsField::Max), {max}); }

StatisticsTexts StatisticsTextsOf(const StatisticsValues &v)
{
    // Filled by position, R.M.S.D. second: all five members are strings, so a swapped order would
    // still compile.
    return {MeanText(v.Mean), RmsdText(v.RMSD), MinText(v.Min), MaxText(v.Max), ExtremumText(v.Extremum)};
}

QString SelectionExtentText(const SelectionExtent &e)
{
    return Numbered(801, {e.Left, e.Right, e.Bottom, e.Top, e.Width, e.Height});
}

QString DiscrepancyText(double discrepancy, DiscrepancyWidth width)
{
    // A discrepancy of 0.25 goes into the text as 25.
    return Numbered(width == DiscrepancyWidth::Narrow ? 1701 : 807, {100.0 * discrepancy});
}

QString DiscrepancyText(std::optional<double> discrepancy, DiscrepancyWidth width)
{
    return discrepancy ? DiscrepancyText(*discrepancy, width) : QString();
}

std::optional<double> ShownStatisticsValue(StatisticsField field, const QString &text)
{
    // The text's number stands where the field's format holds its conversion.
    const qsizetype at = std::max<qsizetype>(0, LoadText(TextNumber(field)).indexOf(QLatin1Char('%')));
    // In a format such as "M = %1.2f" the mark stands at 4, so "M = 0.35" is read from "0.35";
    // with a format that has no mark the text is read from its start.
    return LeadingNumber(text.mid(at));
}

std::optional<double> ShownDiscrepancyPercent(const QString &text)
{
    // Without '=' indexOf gives -1 and the whole text is kept. "D = 12.5%" becomes "12.5%", then
    // "12.5 " and finally 12.5.
    QString s = text.mid(text.indexOf(QLatin1Char('=')) + 1);
    while (s.startsWith(QLatin1Char(' ')))
        s.remove(0, 1);
    if (!s.isEmpty())
        s[s.size() - 1] = QLatin1Char(' ');
    return LeadingNumber(s.trimmed());
}
