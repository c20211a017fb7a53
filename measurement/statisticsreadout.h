#pragma once
// The statistics read-out: the one place that turns the statistics of a cell set into the texts every
// window shows - mean, R.M.S.D., minimum, maximum and extremum (texts 802, 805, 803, 806, 804), the
// selection's extent (801) and the distributions discrepancy of two histograms (807, or 1701 where the
// space is narrow). Plain values in, texts of the string table out, numbers always with '.'.
// Qt Core only: no window is needed to state a value.
#include <QString>
#include <optional>

struct LayerStatistics;

// The five values as shown. Extremum is the value of the fullest bin (ExtremumValue), not its index.
struct StatisticsValues {
    double Mean = 0, RMSD = 0, Min = 0, Max = 0, Extremum = 0;
};
// The values of a cell set's statistics, its extremum bin turned into the bin's value.
StatisticsValues StatisticsValuesOf(const LayerStatistics &statistics);

// One text per value.
QString MeanText(double mean);
QString RmsdText(double rmsd);
QString MinText(double min);
QString MaxText(double max);
QString ExtremumText(double extremum);

// The five texts of one set of statistics.
struct StatisticsTexts {
    QString Average, RMSD, Min, Max, Extremum;
    bool operator==(const StatisticsTexts &) const = default;
};
StatisticsTexts StatisticsTextsOf(const StatisticsValues &values);
inline StatisticsTexts StatisticsTextsOf(double mean, double rmsd, double min, double max, double extremum)
{
    return StatisticsTextsOf(StatisticsValues{mean, rmsd, min, max, extremum});
}
// The texts of no statistics (every value 0).
inline StatisticsTexts ZeroStatisticsTexts() { return StatisticsTextsOf(StatisticsValues{}); }

// A selection in centimetres of the layer picture: its edges and its width and height as the window
// measured them. The default is the whole layer (12.2 cm each way).
struct SelectionExtent {
    double Left = 0.0, Right = 12.2, Bottom = 0.0, Top = 12.2, Width = 12.2, Height = 12.2;
};
QString SelectionExtentText(const SelectionExtent &extent = {});

// The discrepancy (0..1) as a percentage: the full text, or the short one of a narrow column.
enum class DiscrepancyWidth { Full, Narrow };
QString DiscrepancyText(double discrepancy, DiscrepancyWidth width = DiscrepancyWidth::Full);
// No discrepancy (nothing to compare with) is no text at all, never one that reads as a perfect match.
QString DiscrepancyText(std::optional<double> discrepancy, DiscrepancyWidth width);

// Reading the values on screen back (an export of what the user saw).
enum class StatisticsField { Mean, RMSD, Min, Max, Extremum };
// The number of a statistics text, where the field's text holds it; none when it holds no number there.
std::optional<double> ShownStatisticsValue(StatisticsField field, const QString &text);
// The percentage of a discrepancy text: the number after its first '=', its last character (the per-cent
// sign) dropped; none for an empty text or one without a number.
std::optional<double> ShownDiscrepancyPercent(const QString &text);
