#include "measurement/statisticsreadout.h"

#include "measurement/layerhistogram.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

namespace {

QString Numbered(int id, std::initializer_list<QVariant> args) { return FormatNumberedText(LoadText(id), args); }

} // namespace

StatisticsValues StatisticsValuesOf(const LayerStatistics &s)
{
    return {double(s.Mean), double(s.RMSD), double(s.Min), double(s.Max), ExtremumValue(s.Extremum)};
}

QString MeanText(double mean) { return Numbered(802, {mean}); }
QString MinText(double min) { return Numbered(803, {min}); }
QString ExtremumText(double extremum) { return Numbered(804, {extremum}); }
QString RmsdText(double rmsd) { return Numbered(805, {rmsd}); }
QString MaxText(double max) { return Numbered(806, {max}); }

StatisticsTexts StatisticsTextsOf(const StatisticsValues &v)
{
    return {MeanText(v.Mean), RmsdText(v.RMSD), MinText(v.Min), MaxText(v.Max), ExtremumText(v.Extremum)};
}

QString SelectionExtentText(const SelectionExtent &e)
{
    return Numbered(801, {e.Left, e.Right, e.Bottom, e.Top, e.Width, e.Height});
}

QString DiscrepancyText(double discrepancy, DiscrepancyWidth width)
{
    return Numbered(width == DiscrepancyWidth::Narrow ? 1701 : 807, {100.0 * discrepancy});
}

QString DiscrepancyText(std::optional<double> discrepancy, DiscrepancyWidth width)
{
    return discrepancy ? DiscrepancyText(*discrepancy, width) : QString();
}
