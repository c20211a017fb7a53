// A panel compared with the norm base: the norm's statistics under each layer, its green curve over the
// panel's yellow one on the histogram background of the panel's size, and the distributions discrepancy.
#include "tests/measurement/panel_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include "analysis/normalist.h"
#include "analysis/panelwindows.h"
#include "settings/oserror.h"
#include "measurement/histogramdraw.h"
#include "norm_fixture.h"
#include "tests/common/scriptedmessages.h"

namespace {

class NormCompareTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        const CProgramSettings &st = *ProgramSettings;
        SavedCorrection = st.ConductivityCorrection;
        SavedGraphType = st.HistogramGraphType;
        SavedCoefficient = st.InterpolationCoefficient;
        ProgramSettings->HistogramGraphType = false;
        Host.StatDown = true;
        ASSERT_TRUE(Norm.isValid());
    }
    void TearDown() override
    {
        CProgramSettings &st = *ProgramSettings;
        st.ConductivityCorrection = SavedCorrection;
        st.HistogramGraphType = SavedGraphType;
        st.InterpolationCoefficient = SavedCoefficient;
        PanelTest::TearDown();
    }

    // Norm files whose layers spread over 0..1 differently from file to file.
    QStringList WriteNormFiles(int count, float shift = 0.0f)
    {
        QStringList files;
        for (int i = 0; i < count; ++i) {
            NormSpec s;
            s.Value = [i, shift](int L, int g, int c) {
                return shift + 0.1f + 0.05f * float(L) + 0.02f * float(i) + 0.4f * float((g * 7 + c * 3) % 36) / 36.0f;
            };
            files << WriteNorm(QDir(Norm.path()), QStringLiteral("%1.tdb").arg(i + 1), s);
        }
        return files;
    }

    // The panel of a record, in histogram mode, compared with every file of the norm folder.
    TIzmerPanel *OpenCompared(const IZMER_DATA &d, bool big = true)
    {
        auto *panel = new TIzmerPanel(WriteFile(d), List.get(), 0);
        if (big)
            panel->ZoomButtonClick();
        panel->ToggleHistogramMode();
        panel->NormList = std::make_shared<TNormaList>(panel->Data, false);
        panel->NormList->ScanFolder(Norm.path(), 0);
        panel->NormComparison = true;
        panel->UpdateStatistics(true);
        return panel;
    }

    // The picture expected under layer L: the background, the panel's curve in yellow and the norm's in green
    // on one scale.
    static QImage ExpectedPicture(TIzmerPanel *panel, const LayerHistogram &own, const LayerHistogram &norm)
    {
        QImage picture = panel->HistogramBackground();
        LayerHistogram a = own, b = norm;
        if (ProgramSettings->HistogramGraphType) {
            a = SmoothHistogram(own, ProgramSettings->InterpolationCoefficient);
            b = SmoothHistogram(norm, ProgramSettings->InterpolationCoefficient);
        }
        const int32_t top = std::max(LargestCount(a), LargestCount(b));
        QPainter p(&picture);
        p.setPen(QPen(QColor(255, 255, 0), 2));
        p.drawPolyline(HistogramCurvePoints(a, top, picture.width(), picture.height()));
        p.setPen(QPen(QColor(0, 128, 0), 2));
        p.drawPolyline(HistogramCurvePoints(b, top, picture.width(), picture.height()));
        return picture;
    }

    void ExpectNormShown(TIzmerPanel *panel, const QStringList &files)
    {
        const NormComparison n = CompareCellsWithNorm(files, CellRect{});
        const bool big = panel->ImageSize == 288;
        for (size_t L = 0; L < 7; ++L) {
            SCOPED_TRACE(L);
            EXPECT_EQ(panel->ShownStatistics().Norm[L].Average, NumberedText(802, {double(n.Mean[L])}));
            EXPECT_EQ(panel->ShownStatistics().Norm[L].RMSD, NumberedText(805, {double(n.RMSD[L])}));
            EXPECT_EQ(panel->ShownStatistics().Norm[L].Min, NumberedText(803, {double(n.Min[L])}));
            EXPECT_EQ(panel->ShownStatistics().Norm[L].Max, NumberedText(806, {double(n.Max[L])}));
            EXPECT_EQ(panel->ShownStatistics().Norm[L].Extremum, NumberedText(804, {ExtremumValue(n.Extremum[L])}));
            const double D = HistDiscrepancy(panel->Histograms[L], n.Histogram[L]);
            // An empty norm histogram compares with nothing: no discrepancy at all.
            EXPECT_EQ(panel->ShownStatistics().Discrepancy[L],
                      LargestCount(n.Histogram[L]) > 0 ? NumberedText(big ? 807 : 1701, {100.0 * D}) : QString());
            const QImage shown = panel->imHistogramm[L]->Picture();
            EXPECT_EQ(shown.size(), big ? QSize(288, 120) : QSize(144, 60));
            EXPECT_TRUE(shown == ExpectedPicture(panel, panel->Histograms[L], n.Histogram[L]));
        }
    }

    QTemporaryDir Norm;
    double SavedCorrection = 0;
    bool SavedGraphType = false;
    int SavedCoefficient = 3;
};

IZMER_DATA PanelRecord()
{
    NormSpec s;
    s.Code = "P.1";
    s.Value = [](int L, int g, int c) { return 0.3f + 0.04f * float(L) + 0.3f * float((g + c) % 12) / 12.0f; };
    return NormRecord(s);
}

} // namespace

TEST_F(NormCompareTest, StatisticsCurvesAndDiscrepancyUnderEachLayer)
{
    const QStringList files = WriteNormFiles(3);
    ScriptedMessages boxes;
    TIzmerPanel *panel = OpenCompared(PanelRecord());
    ASSERT_EQ(panel->NormList->Files(), files);
    CompareWithNorma(panel, 0, 35, 35, 0);
    EXPECT_TRUE(panel->NormComparison);
    ExpectNormShown(panel, files);
    EXPECT_EQ(panel->ShownStatistics().Norm[0].Average, QStringLiteral("Mean = 0.31"));
    EXPECT_TRUE(panel->ShownStatistics().Discrepancy[0].startsWith(QStringLiteral("Distributions discrepancy = ")));
    // The panel's twelve levels make the taller histogram: its yellow curve reaches the top; the norm's
    // green one lies below.
    const QImage shown = panel->imHistogramm[0]->Picture();
    int yellowAtTop = 0, green = 0;
    for (int x = 0; x < shown.width(); ++x) {
        yellowAtTop += (shown.pixel(x, 2) & 0xFFFFFF) == 0xFFFF00;
        for (int y = 0; y < shown.height(); ++y)
            green += (shown.pixel(x, y) & 0xFFFFFF) == 0x008000;
    }
    EXPECT_GT(yellowAtTop, 0);
    EXPECT_GT(green, 0);
    EXPECT_TRUE(boxes.Texts().isEmpty());

    // The conductivity correction moves the panel's own values, never the norm's.
    const QString ownMean = panel->ShownStatistics().Own[0].Average, normMean = panel->ShownStatistics().Norm[0].Average;
    ProgramSettings->ConductivityCorrection = 0.1;
    panel->UpdateStatistics(true);
    CompareWithNorma(panel, 0, 35, 35, 0);
    EXPECT_NE(panel->ShownStatistics().Own[0].Average, ownMean);
    EXPECT_EQ(panel->ShownStatistics().Norm[0].Average, normMean);
    ExpectNormShown(panel, files);

    // Smoothed curves (w = 3) on both, the discrepancy still of the counts.
    ProgramSettings->ConductivityCorrection = 0;
    ProgramSettings->HistogramGraphType = true;
    ProgramSettings->InterpolationCoefficient = 3;
    panel->UpdateStatistics(true);
    CompareWithNorma(panel, 0, 35, 35, 0);
    ExpectNormShown(panel, files);

    // A file gone since the scan: one message per comparison, the others averaged on their own.
    ASSERT_TRUE(QFile::remove(files[1]));
    CompareWithNorma(panel, 0, 35, 35, 0);
    EXPECT_EQ(boxes.Texts(), QStringList{NumberedText(158, {files[1]})});
    ExpectNormShown(panel, {files[0], files[2]});
}

TEST_F(NormCompareTest, SmallImagesEmptyHistogramsAndAnEmptyList)
{
    WriteNormFiles(2, 1.5f); // every norm value above 1: no histogram counts
    ScriptedMessages boxes;
    IZMER_DATA d = PanelRecord();
    for (int L = 0; L < 7; ++L)
        for (int g = 0; g < 36; ++g)
            for (int c = 0; c < 36; ++c)
                d.LayerImages[L][g][c] = 1.25f;
    TIzmerPanel *panel = OpenCompared(d, false);
    ASSERT_EQ(panel->ImageSize, 144);
    CompareWithNorma(panel, 0, 35, 35, 0);
    ExpectNormShown(panel, panel->NormList->Files());
    EXPECT_EQ(panel->ShownStatistics().Discrepancy[3], QString()) << "no norm histogram: no discrepancy, never 0.00%";
    EXPECT_EQ(panel->ShownStatistics().Norm[3].Min, QStringLiteral("Min. = 1.00"));
    EXPECT_EQ(panel->ShownStatistics().Norm[3].Extremum, QStringLiteral("Extremum = 0.00"));
    // Both histograms empty: only the line along the bottom edge, in green over yellow.
    const QImage shown = panel->imHistogramm[3]->Picture(), background = panel->HistogramBackground();
    for (int y = 0; y < shown.height() - 1; ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_EQ(shown.pixel(x, y), background.pixel(x, y)) << x << "," << y;
    EXPECT_EQ(shown.pixel(70, 59) & 0xFFFFFF, 0x008000u);

    // An empty list switches the comparison off and leaves labels and pictures as they were.
    QTemporaryDir empty;
    panel->NormList->ScanFolder(empty.path(), 0);
    ASSERT_EQ(panel->NormList->Count(), 0);
    const TBandStatistics shownBefore = panel->ShownStatistics();
    ASSERT_NE(shownBefore.Norm[2], ZeroStatisticsTexts()) << "an empty comparison would show zeros";
    const QImage before = panel->imHistogramm[2]->Picture();
    CompareWithNorma(panel, 0, 35, 35, 0);
    EXPECT_FALSE(panel->NormComparison);
    const TBandStatistics shownAfter = panel->ShownStatistics();
    EXPECT_EQ(shownAfter.Norm, shownBefore.Norm);
    EXPECT_EQ(shownAfter.Discrepancy, shownBefore.Discrepancy);
    EXPECT_TRUE(panel->imHistogramm[2]->Picture() == before);
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

TEST_F(NormCompareTest, ANormWithoutAReadableFileShowsNoDiscrepancyAndEachBadFileIsToldOncePerCommand)
{
    const QStringList files = WriteNormFiles(2);
    TIzmerPanel *panel = OpenCompared(PanelRecord());
    ASSERT_EQ(panel->NormList->Count(), 2);
    for (const QString &f : files)
        ASSERT_TRUE(QFile::resize(f, kLayerImagesFileOffset + 1000)); // the layers come short
    ScriptedMessages boxes;
    BeginNormCommand();
    // The band's layout and its statistics each compare: one message per file all the same.
    CompareWithNorma(panel, 0, 35, 35, 0);
    panel->UpdateStatistics(true);
    CompareWithNorma(panel, 0, 35, 35, 0);
    EXPECT_EQ(boxes.Texts(), (QStringList{NumberedText(156, {files[0]}), NumberedText(156, {files[1]})}));
    for (size_t L = 0; L < 7; ++L) {
        EXPECT_EQ(panel->ShownStatistics().Discrepancy[L], QString()) << L;
        EXPECT_EQ(panel->ShownStatistics().Norm[L].Average, NumberedText(802, {0.0})) << L;
    }
    // The next command tells them again, once.
    boxes.Clear();
    BeginNormCommand();
    CompareWithNorma(panel, 0, 35, 35, 0);
    CompareWithNorma(panel, 0, 35, 35, 0);
    EXPECT_EQ(boxes.Texts().size(), 2);
}

TEST_F(NormCompareTest, AFileWithAValueThatIsNoNumberIsUnreadableAndLeftOut)
{
    const QStringList good = WriteNormFiles(2);
    struct Case {
        const char *name;
        float value;
    } const cases[] = {{"nan.tdb", std::nanf("")}, {"inf.tdb", std::numeric_limits<float>::infinity()},
                       {"minusinf.tdb", -std::numeric_limits<float>::infinity()}};
    QStringList bad;
    for (const Case &c : cases) {
        NormSpec s;
        const float v = c.value;
        s.Value = [v](int L, int g, int c2) { return L == 4 && g == 20 && c2 == 11 ? v : 0.4f; };
        bad << WriteNorm(QDir(Norm.path()), QString::fromLatin1(c.name), s);
    }
    TIzmerPanel *panel = OpenCompared(PanelRecord());
    ASSERT_EQ(panel->NormList->Count(), 5) << "its key is whole: the file is listed";
    ScriptedMessages boxes;
    BeginNormCommand();
    CompareWithNorma(panel, 0, 35, 35, 0);
    CompareWithNorma(panel, 0, 35, 35, 0);
    QStringList expected;
    for (const QString &f : panel->NormList->Files())
        if (bad.contains(f))
            expected << NumberedText(156, {f});
    EXPECT_EQ(boxes.Texts(), expected);
    // Shown as the two good files alone; no "nan" anywhere.
    ExpectNormShown(panel, good);
    for (size_t L = 0; L < 7; ++L) {
        const TBandStatistics shown = panel->ShownStatistics();
        const StatisticsTexts &n = shown.Norm[L];
        for (const QString &text : {n.Average, n.RMSD, n.Min, n.Max, shown.Discrepancy[L]})
            EXPECT_FALSE(text.contains(QStringLiteral("nan"), Qt::CaseInsensitive)) << text.toStdString();
    }
    // The norm form's whole-layer statistics leave it out too.
    boxes.Clear();
    const NormLayerStatistics all = ComputeNormLayerStatistics(panel->NormList->Files());
    EXPECT_EQ(all.FilesRead, 2);
    EXPECT_TRUE(std::isfinite(all.Mean[4]));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << "already told in this command";
    float layers[7 * 1296];
    for (const QString &f : bad)
        EXPECT_THROW(ReadNormLayers(f, layers), EOSError) << f.toStdString();
}

TEST_F(NormCompareTest, NormFilesAreReadAgainOnlyWhenTheyChange)
{
    const QStringList files = WriteNormFiles(3);
    TIzmerPanel *panel = OpenCompared(PanelRecord());
    ScriptedMessages boxes;
    CompareWithNorma(panel, 0, 35, 35, 0);
    const quint64 reads = NormLayerFileReads();
    for (int i = 0; i < 5; ++i)
        CompareWithNorma(panel, 3 * i, 35, 35, i); // each region computed anew, no file read
    CompareWithNorma(panel, 0, 35, 35, 0);
    EXPECT_EQ(NormLayerFileReads(), reads);
    ExpectNormShown(panel, files);
    EXPECT_EQ(NormLayerFileReads(), reads);
    // A file written anew (another size or time) is read again, alone, and its new values count.
    NormSpec s;
    s.Value = [](int, int, int) { return 0.9f; };
    const QString changed = WriteNorm(QDir(Norm.path()), QStringLiteral("2.tdb"), s);
    ASSERT_EQ(changed, files[1]);
    QFile f(changed);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    f.close();
    CompareWithNorma(panel, 0, 35, 35, 0);
    EXPECT_EQ(NormLayerFileReads(), reads + 1);
    ExpectNormShown(panel, files);
    EXPECT_EQ(CompareCellsWithNorm(files, CellRect{}).Max[0], 0.9f);
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

TEST(NormCurves, SmoothingTakesWholeWindowsAtBothEnds)
{
    LayerHistogram h{};
    for (int k = 0; k < kHistogramBins; ++k)
        h[k] = (k * 37) % 50;
    const LayerHistogram s = SmoothHistogram(h, 3);
    EXPECT_EQ(s[0], (h[0] + h[1] + h[2]) / 3);
    EXPECT_EQ(s[71], (h[69] + h[70] + h[71]) / 3);
    for (int k = 1; k <= 70; ++k)
        EXPECT_EQ(s[k], (h[k - 1] + h[k] + h[k + 1]) / 3) << k;
}

// The comparison of a band's cells with the norm files computes only: two norm files over four centre
// cells, stated value by value.
TEST(NormBandComparison, ReturnsTheNormsStatisticsTheDiscrepancyAndTheCurves)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList files;
    for (const float layer0 : {0.25f, 0.75f}) {
        NormSpec s;
        // Layer 0 differs from file to file, layer 6 lies above 1 (no histogram count), the others 0.5.
        s.Value = [layer0](int L, int, int) { return L == 0 ? layer0 : L == 6 ? 1.5f : 0.5f; };
        files << WriteNorm(QDir(dir.path()), QStringLiteral("%1.tdb").arg(files.size() + 1), s);
    }
    std::array<LayerHistogram, 7> own{};
    own[0][17] = 9; // the band's cells all at 0.25 in layer 0, none counted in the other layers
    const CellRect centre{17, 17, 18, 18};
    ScriptedMessages boxes;

    const BandNormComparison raw = CompareBandWithNorm(files, centre, own, CurveStyle{false, 3});
    EXPECT_TRUE(boxes.Texts().isEmpty());
    const NormComparison &n = raw.Norm;
    EXPECT_EQ(n.FilesRead, 2);
    EXPECT_EQ(n.Cells, 8);
    // Layer 0: 0.25 and 0.75 four times each.
    EXPECT_EQ(n.Mean[0], 0.5f);
    EXPECT_EQ(n.Min[0], 0.25f);
    EXPECT_EQ(n.Max[0], 0.75f);
    EXPECT_FLOAT_EQ(n.RMSD[0], 0.26726124f); // sqrt(8 x 0.0625 / 7)
    EXPECT_EQ(n.Histogram[0][17], 2);        // 4 counts over 2 files
    EXPECT_EQ(n.Histogram[0][53], 2);
    EXPECT_EQ(n.Extremum[0], -1) << "two fullest bins: no extremum";
    // Layer 1: 0.5 everywhere, bin 35.
    EXPECT_EQ(n.Mean[1], 0.5f);
    EXPECT_EQ(n.RMSD[1], 0.0f);
    EXPECT_EQ(n.Histogram[1][35], 4);
    EXPECT_EQ(n.Extremum[1], 35);
    // Layer 6: above the histogram's range; the minimum keeps its start value 1.
    EXPECT_EQ(n.Mean[6], 1.5f);
    EXPECT_EQ(n.Min[6], 1.0f);
    EXPECT_EQ(n.Max[6], 1.5f);
    EXPECT_EQ(n.Extremum[6], -1);

    // The band's 0.25 against the norm's half at 0.25, half at 0.75: 50 %; an empty own histogram against
    // a norm one: 0; no norm histogram: nothing.
    EXPECT_EQ(raw.Discrepancy[0], std::optional<double>(0.5));
    EXPECT_EQ(raw.Discrepancy[1], std::optional<double>(0.0));
    EXPECT_EQ(raw.Discrepancy[6], std::nullopt);
    EXPECT_EQ(raw.OwnCurve, own);
    EXPECT_EQ(raw.NormCurve[0], n.Histogram[0]);

    // Smoothed curves (3 bins, integer division); the statistics and the discrepancy do not change.
    const BandNormComparison smooth = CompareBandWithNorm(files, centre, own, CurveStyle{true, 3});
    for (int b : {16, 17, 18})
        EXPECT_EQ(smooth.OwnCurve[0][size_t(b)], 3) << b;
    for (int b : {15, 19})
        EXPECT_EQ(smooth.OwnCurve[0][size_t(b)], 0) << b;
    EXPECT_EQ(smooth.NormCurve[0][17], 0) << "2 / 3";
    for (int b : {34, 35, 36})
        EXPECT_EQ(smooth.NormCurve[1][size_t(b)], 1) << b; // 4 / 3
    EXPECT_EQ(smooth.Discrepancy, raw.Discrepancy);
    EXPECT_EQ(smooth.Norm.Mean, raw.Norm.Mean);

    // An unreadable file is left out and told once the computation is over.
    ASSERT_TRUE(QFile::remove(files[1]));
    BeginNormCommand();
    const BandNormComparison one = CompareBandWithNorm(files, centre, own, CurveStyle{});
    EXPECT_EQ(boxes.Texts(), QStringList{NumberedText(158, {files[1]})});
    EXPECT_EQ(one.Norm.FilesRead, 1);
    EXPECT_EQ(one.Norm.Mean[0], 0.25f);
    EXPECT_EQ(one.Discrepancy[0], std::optional<double>(0.0));
}
