// The layer histogram window against the norm base and against a second measurement: the pooled norm
// statistics and averaged histogram with failing files reported after the computation, the partner and the
// compared pair with their colours and legends, the window's frame (description, legend, shape, look,
// closing) and its picture.
#include "tests/measurement/panel_fixture.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QKeyEvent>

#include <cmath>
#include <memory>

#include "analysis/Ufmhistogram.h"
#include "analysis/histogramwindow.h"
#include "analysis/normalist.h"
#include "analysis/panelwindows.h"
#include "measurement/histogramdraw.h"
#include "settings/messagesink.h"
#include "settings/texthelpers.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/pixels.h"

namespace {

class HistogramCompare : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        SavedCorrection = ProgramSettings->ConductivityCorrection;
        SavedGraph = ProgramSettings->HistogramGraphType;
        ProgramSettings->ConductivityCorrection = 0.0;
        ProgramSettings->HistogramGraphType = false;
        Main.setGeometry(100, 50, 1000, 700);
    }
    void TearDown() override
    {
        Panels->CloseAll();
        ProgramSettings->ConductivityCorrection = SavedCorrection;
        ProgramSettings->HistogramGraphType = SavedGraph;
        PanelTest::TearDown();
    }
    TIzmerPanel *OpenPanel(const IZMER_DATA &d) { return new TIzmerPanel(WriteFile(d), List.get(), 0); }
    TfmHistogram *Open(TIzmerPanel *p, int layer) { return ShowLayerHistogram(*Panels, p, layer, std::nullopt, &Main); }
    // A norm file in its own folder (so the panels' base stays as it is).
    QString NormFile(const char *code, uint32_t stamp, float level)
    {
        const IZMER_DATA d = MakeRecord(code, stamp, level);
        const QString path = Norm.filePath(MeasurementFileName(stamp));
        WriteMeasurementFile(path, d, nullptr, nullptr);
        return path;
    }
    static LayerStatistics Whole(const IZMER_DATA &d, int layer, double corr)
    {
        float grid[kLayerCells];
        std::memcpy(grid, d.LayerImages[layer], sizeof grid);
        return ComputeLayerStatistics(grid, CellRect{0, 0, 36, 36}, corr);
    }
    static void Select(TfmHistogram *w, QPoint from, QPoint to)
    {
        for (auto [type, at] : {std::pair{QEvent::MouseButtonPress, from}, std::pair{QEvent::MouseMove, to},
                                std::pair{QEvent::MouseButtonRelease, to}}) {
            QMouseEvent e(type, QPointF(at), w->imMeasuring->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w->imMeasuring, &e);
        }
    }

    QTemporaryDir Norm;
    QWidget Main;
    double SavedCorrection = 0;
    bool SavedGraph = false;
};

} // namespace

TEST_F(HistogramCompare, NormFilesPooledAveragedAndReportedAfterTheComputation)
{
    ProgramSettings->ConductivityCorrection = 0.1;
    const IZMER_DATA mine = MakeRecord("N.1", 1700010000);
    TIzmerPanel *p = OpenPanel(mine);
    const QString a = NormFile("A.1", 1600000001, 0.0f), b = NormFile("B.1", 1600000002, 0.07f);
    const QString bad = NormFile("C.1", 1600000003, 0.0f);
    {
        QFile f(bad);
        ASSERT_TRUE(f.resize(kLayerImagesFileOffset + 100)); // the layer block comes short
    }
    p->NormList = std::make_shared<TNormaList>(p->Data, false);
    p->NormList->AssignFiles({a, bad, b});
    p->NormComparison = true;
    TfmHistogram *w = Open(p, 2);
    ASSERT_NE(w, nullptr);

    // The messages come after the computation: the labels are already filled when the box shows.
    QStringList shown, labelsWhenShown;
    QPointer<TfmHistogram> guard = w;
    const MessageSink previous = SetMessageSink([&](MessageKind, const QString &text) {
        shown << text;
        labelsWhenShown << (guard ? guard->lKritSogl->text() : QString());
        return 1;
    });
    Host.StatDown = true;
    w->lKritSogl->clear();
    BeginNormCommand(); // a command of the main window: the bad file is told in it
    w->ComputeStatistics(true);
    SetMessageSink(previous);
    EXPECT_EQ(shown, QStringList{FormatNumberedText(LoadText(156), {bad})}) << "one message for the bad file";
    ASSERT_EQ(labelsWhenShown.size(), 1);
    EXPECT_FALSE(labelsWhenShown[0].isEmpty());

    // Bins: the two good files' sums divided by the two files read; norm values never corrected.
    IZMER_DATA da = MakeRecord("A.1", 1600000001, 0.0f), db = MakeRecord("B.1", 1600000002, 0.07f);
    const LayerStatistics sa = Whole(da, 2, 0.0), sb = Whole(db, 2, 0.0);
    LayerHistogram sums{};
    for (int k = 0; k < kHistogramBins; ++k)
        sums[k] = sa.Histogram[k] + sb.Histogram[k];
    EXPECT_EQ(w->NormHistogram, AverageHistogram(sums, 2));
    float total = 0;
    int n = 0;
    for (const IZMER_DATA *d : {&da, &db})
        for (int r = 0; r < 36; ++r)
            for (int c = 0; c < 36; ++c)
                if (IsDiscCell(r, c)) {
                    total += float(d->LayerImages[2][35 - r][c]);
                    ++n;
                }
    EXPECT_EQ(w->lAverage1->text(), FormatNumberedText(LoadText(802), {double(total / float(n))}));
    EXPECT_EQ(w->lAverage->text(), FormatNumberedText(LoadText(802), {double(Whole(mine, 2, 0.1).Mean)}))
        << "the selection's values are corrected";
    EXPECT_EQ(w->lKritSogl->text(),
              FormatNumberedText(LoadText(807), {100.0 * HistDiscrepancy(w->SelectionHistogram, w->NormHistogram)}));
    // Compound mode: the yellow and the green curve, no bars; the legend names the norm.
    const QImage compound = w->imHistogram->Picture();
    EXPECT_GT(CountColour(compound, 0xFFFF00), 50);
    EXPECT_GT(CountColour(compound, 0x008000), 50);
    EXPECT_EQ(CountColour(compound, 0x000000), 0);
    EXPECT_EQ(w->lHist2->text(), LoadText(171));
    EXPECT_EQ(w->lHist1->text(), LoadText(161) + QStringLiteral(" 1"));
    EXPECT_EQ(w->height(), 638);
    // The legends break their boxes' top lines: no white line runs under them.
    for (QLabel *legend : {w->lHist1, w->lHist2}) {
        SCOPED_TRACE(legend->objectName().toStdString());
        const int line = legend == w->lHist1 ? 495 : 560;
        ASSERT_LT(legend->y(), line);
        ASSERT_GT(legend->y() + legend->height(), line);
        const QString text = legend->text();
        legend->setText(QString()); // the place alone
        const QImage place = w->grab().toImage();
        legend->setText(text);
        EXPECT_NE(place.pixel(legend->x() + legend->width() + 6, line) & 0xFFFFFF, 0u) << "the line";
        for (int x = legend->x(); x < legend->x() + legend->width(); ++x)
            ASSERT_EQ(place.pixel(x, line) & 0xFFFFFF, 0u) << x;
    }

    // Simple mode: the bars and, over them, both curves.
    Host.StatDown = false;
    {
        // Another command of the main window: the bad file is told again, once.
        ScriptedMessages boxes;
        BeginNormCommand();
        w->ComputeStatistics(true);
        w->ComputeStatistics(true);
        EXPECT_EQ(boxes.Texts().size(), 1);
    }
    const QImage simple = w->imHistogram->Picture();
    EXPECT_GT(CountColour(simple, 0x000000), 100);
    EXPECT_GT(CountColour(simple, 0xFFFF00), 50);
    EXPECT_GT(CountColour(simple, 0x008000), 50);

    // One counted cell (display cell row 2, column 8 of the 2 x 2 cells): no norm computation.
    {
        ScriptedMessages boxes;
        Select(w, QPoint(56, 8), QPoint(64, 16));
        EXPECT_TRUE(boxes.Texts().isEmpty()) << "no file is read";
    }
    EXPECT_EQ(w->lAverage->text(),
              FormatNumberedText(LoadText(802), {double(float(mine.LayerImages[2][33][8]) + 0.1f)}));
    EXPECT_EQ(CountColour(w->imHistogram->Picture(), 0x008000), 0);

    // No readable file: the N = 0 texts and a flat green curve.
    p->NormList->AssignFiles({bad, Norm.filePath(QStringLiteral("missing.tdb"))});
    Host.StatDown = true;
    ScriptedMessages boxes;
    BeginNormCommand();
    Select(w, QPoint(100, 100), QPoint(100, 100));
    EXPECT_EQ(boxes.Texts(), (QStringList{FormatNumberedText(LoadText(156), {bad}),
                                          FormatNumberedText(LoadText(158), {Norm.filePath(QStringLiteral("missing.tdb"))})}));
    EXPECT_EQ(w->lAverage1->text(), FormatNumberedText(LoadText(802), {0.0}));
    EXPECT_EQ(w->lRMSD1->text(), FormatNumberedText(LoadText(805), {0.0}));
    EXPECT_EQ(w->lMin1->text(), FormatNumberedText(LoadText(803), {1.0}));
    EXPECT_EQ(w->lMax1->text(), FormatNumberedText(LoadText(806), {0.0}));
    EXPECT_EQ(w->lExtremum1->text(), FormatNumberedText(LoadText(804), {0.0}));
    EXPECT_EQ(w->lKritSogl->text(), QString()) << "no norm histogram: no discrepancy, never 0.00%";
    EXPECT_GT(CountColour(w->imHistogram->Picture().copy(0, 116, 288, 4), 0x008000), 100) << "flat along the bottom";
}

TEST_F(HistogramCompare, AFileWithoutTheMagicIsNoNormFile)
{
    const QString good = NormFile("A.2", 1600000011, 0.0f);
    const QString foreign = Norm.filePath(QStringLiteral("foreign.tdb"));
    {
        QFile f(foreign);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(int(kMeasurementFileSize), 'x'));
    }
    QStringList errors;
    const PooledNorm pool = PoolNormLayer({foreign, good}, 0, CellRect{0, 0, 35, 35}, errors);
    EXPECT_EQ(errors, QStringList{FormatNumberedText(LoadText(2634), {foreign})});
    EXPECT_EQ(pool.FilesRead, 1);
    EXPECT_EQ(pool.Count, 1024);
}

TEST_F(HistogramCompare, PartnersAndTheComparedPair)
{
    const IZMER_DATA d1 = MakeRecord("P.1", 1700020000), d2 = MakeRecord("P.1", 1700020100, 0.12f);
    TIzmerPanel *p1 = OpenPanel(d1);
    TIzmerPanel *p2 = OpenPanel(d2);
    Host.StatDown = true;
    TfmHistogram *w1 = Open(p1, 2);
    ASSERT_NE(w1, nullptr);
    w1->SetPartner(p2, 4);
    w1->ComputeStatistics(true);
    EXPECT_EQ(w1->lHist1->text(), LoadText(161) + QStringLiteral(" 1"));
    EXPECT_EQ(w1->lHist2->text(), LoadText(161) + QStringLiteral(" 2"));
    EXPECT_EQ(w1->shHist1Color->BrushColor, std::optional<QRgb>(0xFFFF00));
    EXPECT_EQ(w1->shHist2Color->BrushColor, std::optional<QRgb>(0x0000FF));
    EXPECT_EQ(w1->ComparisonHistogram, Whole(d2, 4, 0.0).Histogram);
    EXPECT_EQ(w1->lAverage1->text(), FormatNumberedText(LoadText(802), {double(Whole(d2, 4, 0.0).Mean)}));
    EXPECT_GT(CountColour(w1->imHistogram->Picture(), 0xFFFF00), 50);
    EXPECT_GT(CountColour(w1->imHistogram->Picture(), 0x0000FF), 50);

    // An unsaved new measurement (no file) as partner: its record is compared.
    IZMER_DATA fresh = MakeRecord("P.1", 1700020200, 0.2f);
    Panels->AddNewMeasurement(fresh);
    TIzmerPanel *unsaved = Panels->PanelList.last();
    ASSERT_FALSE(!unsaved->FilePath.isEmpty() && QFile::exists(unsaved->FilePath)) << "not saved yet";
    // Its path, when it has one, names an older measurement: the record is what counts.
    if (!unsaved->FilePath.isEmpty())
        WriteMeasurementFile(unsaved->FilePath, MakeRecord("P.1", 1700020200, 0.5f), nullptr, nullptr);
    {
        ScriptedMessages boxes;
        w1->SetPartner(unsaved, 2);
        w1->ComputeStatistics(true);
        EXPECT_TRUE(boxes.Texts().isEmpty());
    }
    EXPECT_EQ(w1->ComparisonHistogram, Whole(fresh, 2, 0.0).Histogram);

    // The partner closes: the window falls back (no legend, short) after its destruction.
    w1->SetPartner(p2, 4);
    w1->ComputeStatistics(true);
    Panels->ClosePanel(p2);
    QApplication::processEvents();
    EXPECT_TRUE(w1->PartnerPanel.isNull());
    EXPECT_EQ(w1->height(), 553);
    EXPECT_FALSE(w1->lHist2->isVisible());

    // Only the first of a pair set (the second is being picked): 808 on a forced recomputation, bars stay.
    w1->SetPartner(nullptr, 0);
    Panels->FirstComparedPanel = p1;
    Host.StatDown = false;
    {
        ScriptedMessages boxes;
        w1->ComputeStatistics(true);
        EXPECT_EQ(boxes.Texts(), QStringList{LoadText(808)});
    }
    EXPECT_GT(CountColour(w1->imHistogram->Picture(), 0x000000), 100);
    EXPECT_EQ(CountColour(w1->imHistogram->Picture(), 0x0000FF), 0);

    // The pair set: a window on its second measurement compares with the first, in blue over yellow; a
    // partnered window outside the pair compares with its partner, not with the first of the pair.
    TIzmerPanel *p3 = OpenPanel(MakeRecord("P.3", 1700020300, 0.3f));
    TIzmerPanel *p4 = OpenPanel(MakeRecord("P.4", 1700020400, 0.05f));
    Panels->SecondComparedPanel = p3;
    Host.StatDown = true;
    TfmHistogram *w3 = Open(p3, 1);
    ASSERT_NE(w3, nullptr);
    EXPECT_EQ(w3->ComparisonHistogram, Whole(d1, 1, 0.0).Histogram);
    EXPECT_EQ(w3->lHist1->text(), LoadText(161) + QStringLiteral(" 2"));
    EXPECT_EQ(w3->shHist1Color->BrushColor, std::optional<QRgb>(0x0000FF));
    EXPECT_EQ(w3->lHist2->text(), LoadText(161) + QStringLiteral(" 1"));
    EXPECT_EQ(w3->shHist2Color->BrushColor, std::optional<QRgb>(0xFFFF00));
    TfmHistogram *w4 = Open(p4, 1);
    w4->SetPartner(p3, 1);
    w4->ComputeStatistics(true);
    EXPECT_EQ(w4->ComparisonHistogram, Whole(MakeRecord("P.3", 1700020300, 0.3f), 1, 0.0).Histogram);
    EXPECT_EQ(w4->lHist2->text(), LoadText(161) + QStringLiteral(" 2"));
    Panels->FirstComparedPanel = nullptr;
    Panels->SecondComparedPanel = nullptr;
}

TEST_F(HistogramCompare, DescriptionLegendShapeAndLook)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("7", 1700030000));
    TfmHistogram *w = Open(p, 1);
    ASSERT_NE(w, nullptr);
    Panels->PatientCount = 1;
    w->UpdateDescription();
    EXPECT_EQ(w->lDescription->text(), LoadText(170) + QStringLiteral(": ") + p->DateText + QStringLiteral(". ") +
                                           LoadText(1122) + QStringLiteral(" 2"));
    Panels->PatientCount = 2;
    w->UpdateDescription();
    EXPECT_EQ(w->lDescription->text(), LoadText(169) + QStringLiteral(": 7. ") + LoadText(170) + QStringLiteral(": ") +
                                           p->DateText + QStringLiteral(". ") + LoadText(1122) + QStringLiteral(" 2"));

    // Short without a second curve: the shape is the frame and the top of the tool column.
    EXPECT_EQ(w->height(), 553);
    const QRegion mask = w->mask();
    EXPECT_TRUE(mask.contains(QPoint(5, 5)));
    EXPECT_TRUE(mask.contains(QPoint(5, 118)));
    EXPECT_FALSE(mask.contains(QPoint(5, 119)));
    EXPECT_TRUE(mask.contains(QPoint(300, 552)));
    EXPECT_FALSE(mask.contains(QPoint(300, 553)));
    p->NormComparison = true;
    w->UpdateLegend();
    EXPECT_EQ(w->height(), 638);
    EXPECT_TRUE(w->mask().contains(QPoint(300, 637)));
    EXPECT_FALSE(w->mask().contains(QPoint(10, 400)));
    EXPECT_TRUE(w->lHist2->isVisibleTo(w));

    // White while active, grey while another window is.
    QEvent change(QEvent::ActivationChange);
    QApplication::sendEvent(w, &change);
    const QColor look = w->lAverage->palette().color(QPalette::WindowText);
    EXPECT_TRUE(look == QColor(0x808080) || look == QColor(Qt::white));
    EXPECT_EQ(w->Shape->PenColor, look.rgb() & 0xFFFFFF);
}

namespace {
class HistogramClosing : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        Panels.reset();
        Panels = std::make_unique<TPatientPanels>(List.get(), &Analysis);
    }
    void TearDown() override
    {
        Panels->CloseAll();
        PanelTest::TearDown();
    }
    TAnalysisPanelsHost Analysis;
};
} // namespace

TEST_F(HistogramClosing, EscCloseButtonAndThePanelClosing)
{
    auto *p = new TIzmerPanel(WriteFile(MakeRecord("E.1", 1700040000)), List.get(), 0);
    QPointer<TfmHistogram> a = ShowLayerHistogram(*Panels, p, 0, QPoint(10, 10), nullptr);
    QPointer<TfmHistogram> b = ShowLayerHistogram(*Panels, p, 1, QPoint(10, 10), nullptr);
    QPointer<TfmHistogram> c = ShowLayerHistogram(*Panels, p, 2, QPoint(10, 10), nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->pos(), a->pos() + QPoint(20, 20));
    EXPECT_EQ(c->pos(), a->pos() + QPoint(40, 40));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(a, &esc);
    b->albnClose->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(Panels->HistogramWindows, QList<QWidget *>{c.data()});
    Panels->ClosePanel(p);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(c.isNull());
    EXPECT_TRUE(Panels->HistogramWindows.isEmpty());
}

TEST_F(HistogramCompare, PictureOfTheWindowWithTheNorm)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("S.1", 1700050000));
    p->NormList = std::make_shared<TNormaList>(p->Data, false);
    p->NormList->AssignFiles({NormFile("A.5", 1600000051, 0.0f), NormFile("B.5", 1600000052, 0.1f)});
    p->NormComparison = true;
    Host.StatDown = true;
    ProgramSettings->HistogramGraphType = true;
    ProgramSettings->InterpolationCoefficient = 3;
    TfmHistogram *w = Open(p, 2);
    ASSERT_NE(w, nullptr);
    Select(w, QPoint(64, 64), QPoint(224, 216));
    QMouseEvent move(QEvent::MouseMove, QPointF(140, 140), w->imMeasuring->mapToGlobal(QPointF(140, 140)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w->imMeasuring, &move);
    const QImage picture = w->grab().toImage();
    EXPECT_EQ(picture.size(), QSize(310, 638));
    const QString buildDir = qEnvironmentVariable("ZIRA_BUILD_DIR", QDir::tempPath());
    EXPECT_TRUE(picture.save(QDir(buildDir).filePath(QStringLiteral("histogram_window_norm.png"))));
    // The layer sits at (21, 18), the histogram under it with both curves.
    EXPECT_EQ(picture.pixel(21 + 64, 18 + 100) & 0xFFFFFF, 0xFF0000u) << "the selection frame";
    const QImage histogram = picture.copy(21, 306, 288, 120);
    EXPECT_GT(CountColour(histogram, 0xFFFF00), 20);
    EXPECT_GT(CountColour(histogram, 0x008000), 20);
}
