// Printed pages of measurements: the page composer on images and PDF files, the print command with its
// prompt, and the prompt's blink.
#include "tests/export/export_fixture.h"

#include "export/printing.h"
#include "settings/ALControls.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/printoutput.h"
#include "platform/filecopy.h"
#include "tests/common/fulldisk.h"

#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>
#include <functional>

namespace {
// One word as read back from a printed PDF. Page counts from 0, and X and Y are already in the
// units the page was composed in, so tests compare them with layout numbers directly.
struct Word {
    int Page;
    QString Text;
    double X, Y; // top-left, in logical page units
};

// The words of a PDF with their boxes (pdftotext -bbox), scaled back to a logical page of the given size.
QList<Word> PdfWords(const QString &pdf, QSize logical)
{
    // The text extractor runs as a separate program and prints to standard output ("-"). Its boxes
    // are in the PDF's own page units, so each page element supplies the scale for the words after
    // it: logical width over page width across, logical height over page height down. The caller
    // must pass the logical size the page was drawn with, or every position comes out wrong.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    QList<Word> words;
    static const QRegularExpression pageRe(QStringLiteral(R"re(<page width="([\d.]+)" height="([\d.]+)">)re"));
    static const QRegularExpression wordRe(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>)re"));
    // The first page element raises this to 0, so page numbers match the indexes used by the
    // tests.
    int page = -1;
    double sx = 1, sy = 1;
    for (const QString &line : html.split('\n')) {
        if (auto m = pageRe.match(line); m.hasMatch()) {
            ++page;
            sx = logical.width() / m.captured(1).toDouble();
            sy = logical.height() / m.captured(2).toDouble();
        } else if (auto w = wordRe.match(line); w.hasMatch()) {
            words.append({page, w.captured(3), w.captured(1).toDouble() * sx, w.captured(2).toDouble() * sy});
        }
    }
    return words;
}

// Returns the first match in the extractor's order, or null. A negative page means any page, and
// minY skips earlier occurrences of a word that repeats down the page. The pointer leads into the
// given list, so it is valid only as long as that list lives unchanged.
const Word *Find(const QList<Word> &words, const QString &text, int page = -1, double minY = -1)
{
    for (const Word &w : words)
        if (w.Text == text && (page < 0 || w.Page == page) && w.Y >= minY)
            return &w;
    return nullptr;
}

// Reads the count from the "Pages:" line of pdfinfo. Without that line the capture is empty and
// toInt gives 0, so a file that cannot be read fails a page count check instead of matching it.
int PdfPages(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(30000);
    const QRegularExpression re(QStringLiteral(R"(Pages:\s+(\d+))"));
    return re.match(QString::fromUtf8(p.readAllStandardOutput())).captured(1).toInt();
}

// Layers 0 to 6 get the hues 0, 45, ... 270, all distinct and well saturated. Layer 0 is a reddish
// tone but not pure Qt::red, so a selection frame can still be told from the picture under it.
QColor LayerColour(int i) { return QColor::fromHsv(i * 45, 200, 220); }

// A block whose every value can be recognised on the page: the texts carry their layer's index and
// hold no blanks, so the extractor returns "Mean0" or "Disc6" as one word, which Find can look up.
TPrintBlock Block(const QString &name, bool images = true, bool histogram = true, bool norm = true)
{
    TPrintBlock b;
    b.Header = {name, QStringLiteral("12"), LoadText(163) + " 2", LoadText(170) + ": 01.02.2026 10:00. Comment: c"};
    b.ImagesShown = images;
    b.HistogramMode = histogram;
    b.NormComparisonOn = norm;
    b.ColorScale = true;
    // Both corners belong to the rectangle, so it covers 90 x 90 pixels and its right edge is at x
    // = 99, not 100.
    b.Selection = QRect(QPoint(10, 20), QPoint(99, 109));
    b.Region = QStringLiteral("Region");
    for (int i = 0; i < 7; ++i) {
        b.Titles[i] = QStringLiteral("Layer%1").arg(i + 1);
        b.Thumbnails[i] = QImage(144, 144, QImage::Format_RGB32);
        b.Thumbnails[i].fill(LayerColour(i));
        b.Histograms[i] = MakeHistogramPlaceholder(144, 60);
        b.Mean[i] = QStringLiteral("Mean%1").arg(i);
        b.Rmsd[i] = QStringLiteral("Rmsd%1").arg(i);
        b.Min[i] = QStringLiteral("Min%1").arg(i);
        b.Max[i] = QStringLiteral("Max%1").arg(i);
        b.Extremum[i] = QStringLiteral("Ext%1").arg(i);
        b.NormMean[i] = QStringLiteral("NMean%1").arg(i);
        b.NormRmsd[i] = QStringLiteral("NRmsd%1").arg(i);
        b.NormMin[i] = QStringLiteral("NMin%1").arg(i);
        b.NormMax[i] = QStringLiteral("NMax%1").arg(i);
        b.NormExtremum[i] = QStringLiteral("NExt%1").arg(i);
        b.Discrepancy[i] = QStringLiteral("Disc%1").arg(i);
    }
    return b;
}

// A page of the order drawn 1:1 into an image.
QImage DrawPage(const QList<std::optional<TPrintBlock>> &order, int page)
{
    // The page size follows from the number of entries, and an empty entry counts too: one entry
    // gives the small page, two or three the large one in these tests.
    const QSize size = OrderPageSize(int(order.size()));
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    BeginLogicalPage(p, QRectF(QPointF(0, 0), size), size);
    TPrintWork work;
    DrawOrderPage(p, order, page, work);
    return img;
}

// Prints the order to a PDF file and hands back its path. The margins are zero so that the logical
// page spans the whole sheet, which is what the scaling in PdfWords assumes. The writer is gone by
// the time the caller reads the file.
QString PdfOf(const QList<std::optional<TPrintBlock>> &order, const QString &path)
{
    QPdfWriter pdf(path);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
    EXPECT_TRUE(PrintOrder(pdf, order));
    return path;
}

// Stands in for the comparison window. Label returns the name it is asked for, so the words found
// on the page show which label was drawn where. The second measurement has the layer colours in
// reverse, which tells the two rows of pictures apart except in the middle column, where 6 - 3 is
// 3 again.
class FakeComparison : public TComparisonPrintSource {
public:
    TPrintHeader Header(int m) const override
    {
        // Only the first measurement has a phase text, so a match for it on the page can come from
        // the first header alone.
        return {m == 1 ? "First" : "Second", QString::number(m), m == 1 ? LoadText(164) : QString(),
                "Code: 1. " + LoadText(170) + ": 02.02.2026"};
    }
    QString LayerTitle(int layer) const override { return QStringLiteral("L%1").arg(layer + 1); }
    QImage Image(int m, int layer) const override
    {
        QImage i(144, 144, QImage::Format_RGB32);
        i.fill(m == 1 ? LayerColour(layer) : LayerColour(6 - layer));
        return i;
    }
    QImage Histogram(int) const override { return MakeHistogramPlaceholder(144, 60); }
    QString Label(const QString &name) const override { return name; }
    // Keeps each request in order, so a test can see that the window was lowered for the dialog
    // and raised again.
    void SetStayOnTop(bool onTop) override { OnTop << onTop; }
    QList<bool> OnTop;
};
} // namespace

TEST(PrintPage, PhaseTextByTheFirstFlagSet)
{
    // The flags are tried in the order of the columns and any nonzero value counts as set: {0, 0,
    // 5, 1, 1} gives the text of the third flag, and -1 in the fourth is set as well. With no flag
    // the text is empty.
    const struct {
        int phase1, phase2, post, preg, lact;
        QString text;
    } cases[] = {
        {1, 1, 1, 1, 1, LoadText(163) + " 1"}, {0, 1, 1, 0, 0, LoadText(163) + " 2"}, {0, 0, 5, 1, 1, LoadText(164)},
        {0, 0, 0, -1, 1, LoadText(165)},       {0, 0, 0, 0, 1, LoadText(166)},        {0, 0, 0, 0, 0, QString()},
    };
    for (const auto &c : cases) {
        IZMER_HEADER h{};
        h.Phase1 = c.phase1;
        h.Phase2 = c.phase2;
        h.Postmenopause = c.post;
        h.Pregnancy = c.preg;
        h.Lactation = c.lact;
        EXPECT_EQ(PhaseText(h), c.text);
    }
    // The caption starts at the date word and drops what stands before it; a text without that
    // word comes back whole.
    EXPECT_EQ(CaptionFromDate("Code: 5. " + LoadText(170) + ": 1.1.2026"), LoadText(170) + ": 1.1.2026");
    EXPECT_EQ(CaptionFromDate("no word here"), QStringLiteral("no word here"));
}

TEST(PrintPage, HistogramForPaperKeepsCurvesOnAGreyGrid)
{
    // The on-screen picture: grey with a white grid, a yellow, a green, a blue, a black and a red pixel.
    QImage source = MakeHistogramPlaceholder(144, 60);
    // The six pixels lie in row 30, columns 30 to 35, between the paper grid's lines (rows 29 and
    // 35, columns 28 and 42), so no grid line can cover them. Yellow turns black to be visible on
    // white paper, green, blue and black stay, and red and the grey background turn white.
    const struct {
        QPoint at;
        QRgb on, paper;
    } pixels[] = {{{30, 30}, 0xFFFF00, 0x000000}, {{31, 30}, 0x008000, 0x008000}, {{32, 30}, 0x0000FF, 0x0000FF},
                  {{33, 30}, 0x000000, 0x000000}, {{34, 30}, 0xFF0000, 0xFFFFFF}, {{35, 30}, 0xA0A0A0, 0xFFFFFF}};
    for (const auto &px : pixels)
        source.setPixel(px.at, 0xFF000000 | px.on);
    QImage page(300, 100, QImage::Format_RGB32);
    // Magenta occurs in neither the source nor the result, so a pixel that still has it was not
    // painted.
    page.fill(Qt::magenta);
    {
        // The painter has a block of its own so that it has finished with the image before the
        // pixels are read.
        QPainter p(&page);
        TPrintWork work;
        DrawPrintHistogram(p, 20, source, work.Work, work.Print, 10);
    }
    for (const auto &px : pixels)
        EXPECT_EQ(page.pixel(px.at + QPoint(20, 10)) & 0xFFFFFF, px.paper) << px.at.x();
    // Eleven lines each way, at 143 * k / 10 across and 59 * k / 10 down, rounded down: k = 3
    // gives 42.9, so column 42, and 17.7, so row 17. The last ones fall on the edge pixels 143 and
    // 59.
    const QList<int> columns{0, 14, 28, 42, 57, 71, 85, 100, 114, 128, 143};
    const QList<int> rows{0, 5, 11, 17, 23, 29, 35, 41, 47, 53, 59};
    for (int x = 0; x < 144; ++x)
        for (int y = 0; y < 60; ++y) {
            // These pixels were checked above against their own colours.
            if (x >= 30 && x <= 35 && y == 30)
                continue;
            const QRgb expected = columns.contains(x) || rows.contains(y) ? 0x808080 : 0xFFFFFF;
            ASSERT_EQ(page.pixel(20 + x, 10 + y) & 0xFFFFFF, expected) << x << "," << y;
        }
    // The nearest pixels outside the picture: one to the left of x = 20, and the one diagonally
    // past the last corner, 20 + 144 and 10 + 60.
    EXPECT_EQ(page.pixel(19, 10) & 0xFFFFFF, 0xFF00FFu) << "nothing outside 144 x 60";
    EXPECT_EQ(page.pixel(164, 70) & 0xFFFFFF, 0xFF00FFu);
}

TEST(PrintPage, ThumbnailsFramesAndHiddenImages)
{
    const QImage page = DrawPage({Block("A")}, 0);
    for (int i = 0; i < 7; ++i) {
        // Columns are 146 apart for pictures 144 wide. Down the page the titles start at 42, the
        // pictures at 42 + 16 = 58, and the histograms at 58 + 144 = 202.
        const int cx = 146 * i;
        EXPECT_EQ(page.pixel(cx + 72, 42 + 16 + 5), LayerColour(i).rgb()) << "thumbnail " << i;
        // The selection frame (10, 20)-(99, 109): red on a colour scale.
        EXPECT_EQ(page.pixel(cx + 10, 58 + 60), QColor(Qt::red).rgb());
        EXPECT_EQ(page.pixel(cx + 99, 58 + 60), QColor(Qt::red).rgb());
        EXPECT_EQ(page.pixel(cx + 50, 58 + 20), QColor(Qt::red).rgb());
        // One row below the frame's top line the layer's colour is back, so the frame is one pixel
        // thick and not filled.
        EXPECT_EQ(page.pixel(cx + 50, 58 + 21), LayerColour(i).rgb());
        // The histogram under the picture: its grid corner at (cx, 202).
        EXPECT_EQ(page.pixel(cx, 202) & 0xFFFFFF, 0x808080u);
        EXPECT_EQ(page.pixel(cx + 1, 203) & 0xFFFFFF, 0xFFFFFFu);
    }
    TPrintBlock grey = Block("A");
    // On a grey scale the frame is white instead of red.
    grey.ColorScale = false;
    EXPECT_EQ(DrawPage({grey}, 0).pixel(10, 58 + 60), QColor(Qt::white).rgb());
    // Images hidden: the histograms right under the titles at 58; without histogram mode nothing below.
    const QImage hidden = DrawPage({Block("A", false)}, 0);
    EXPECT_EQ(hidden.pixel(146, 58) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(hidden.pixel(147, 59) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NE(hidden.pixel(72, 100), LayerColour(0).rgb());
    // The block still asks for the norm comparison, yet nothing may appear below the pictures:
    // without histogram mode the norm's figures are left out too. Every row is looked at, in every
    // seventh column, which is enough to meet a line or a row of text.
    const QImage bare = DrawPage({Block("A", true, false)}, 0);
    for (int y = 202; y < 723; ++y)
        for (int x = 0; x < 1020; x += 7)
            ASSERT_EQ(bare.pixel(x, y) & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
}

TEST(PrintPage, PdfOfOnePanelAndOfThreePicks)
{
    QTemporaryDir dir;
    // One panel: one small page, the block at y = 10.
    const QString one = PdfOf({Block("Wang")}, dir.filePath("one.pdf"));
    EXPECT_EQ(PdfPages(one), 1);
    const QList<Word> w = PdfWords(one, SmallPage);
    // The page puts a full stop after the name, so the word to look for is "Wang." and not "Wang".
    const Word *name = Find(w, "Wang.");
    ASSERT_TRUE(name);
    // Positions are allowed 3 units of difference, as the extractor reports the box of the font
    // and not the point the text was placed at.
    EXPECT_NEAR(name->Y, 10, 3);
    const Word *phase = Find(w, LoadText(163));
    ASSERT_TRUE(phase);
    EXPECT_NEAR(phase->Y, 10, 3);
    EXPECT_GT(phase->X, 900);
    ASSERT_TRUE(Find(w, "01.02.2026"));
    EXPECT_NEAR(Find(w, "01.02.2026")->Y, 26, 3);
    ASSERT_TRUE(Find(w, "Layer1"));
    EXPECT_NEAR(Find(w, "Layer1")->X, 45, 3);
    // The third layer's title is two columns further, 2 * 146 = 292.
    EXPECT_NEAR(Find(w, "Layer3")->X, 292 + 45, 3);
    EXPECT_NEAR(Find(w, "Layer1")->Y, 42, 3);
    // Histogram mode with the norm: region 263, "Measurement 1" at 279, the norm box at 386, "Norm" at 378,
    // the discrepancy at 386 + 91.
    ASSERT_TRUE(Find(w, "Region") && Find(w, LoadText(161)) && Find(w, LoadText(171)) && Find(w, "Disc6"));
    EXPECT_NEAR(Find(w, "Region")->Y, 263, 3);
    EXPECT_NEAR(Find(w, LoadText(161))->Y, 279, 3);
    EXPECT_NEAR(Find(w, "Mean0")->Y, 295, 3);
    // The figures run in lines of 16: from Mean0 at 295 to Ext4 at 359 are four lines. Each text
    // starts 5 units inside its column, so layer 4 begins at 146 * 4 + 5 = 589.
    EXPECT_NEAR(Find(w, "Ext4")->Y, 287 + 72, 3);
    EXPECT_NEAR(Find(w, "Ext4")->X, 146 * 4 + 5, 3);
    EXPECT_NEAR(Find(w, LoadText(171))->Y, 378, 3);
    EXPECT_NEAR(Find(w, "NMean0")->Y, 394, 3);
    EXPECT_NEAR(Find(w, "Disc6")->Y, 477, 3);
    EXPECT_NEAR(Find(w, "Disc6")->X, 146 * 6 + 5, 3);

    // Three picks: two large pages, blocks at (160, 0) and (160, 492), the third at the top of page 2.
    const QString three = PdfOf({Block("One"), Block("Two"), Block("Three")}, dir.filePath("three.pdf"));
    EXPECT_EQ(PdfPages(three), 2);
    // Pictures of the pages for a person to look at.
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"), three,
                       QCoreApplication::applicationDirPath() + QStringLiteral("/printed_three")});
    // The results of these two calls are not checked: a machine that cannot make the pictures
    // still passes the test.
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"), one,
                       QCoreApplication::applicationDirPath() + QStringLiteral("/printed_one")});
    const QList<Word> t = PdfWords(three, LargePage);
    // Each block's caption line 16 below its top (a name line at the very top of a page lies partly above the
    // page's edge for the text extractor, which then leaves it out), and the second block's name line.
    const struct {
        int page;
        double y;
    } blocks[] = {{0, 16}, {0, 508}, {1, 16}};
    for (const auto &b : blocks) {
        // The date word stands twice on page 0. The lower bound picks the right one: for the
        // second block it is 508 - 3 = 505, which skips the first block's word at 16.
        const Word *date = Find(t, LoadText(170) + ":", b.page, b.y - 3);
        ASSERT_TRUE(date) << b.page << " " << b.y;
        EXPECT_EQ(date->Page, b.page);
        EXPECT_NEAR(date->Y, b.y, 3);
        EXPECT_NEAR(date->X, 165, 3);
    }
    ASSERT_TRUE(Find(t, "Two."));
    EXPECT_EQ(Find(t, "Two.")->Page, 0);
    EXPECT_NEAR(Find(t, "Two.")->Y, 492, 3);
    // Two blocks share a page, so the third one has to repeat the first one's position exactly.
    EXPECT_EQ(Find(t, "Disc6", 1)->Y, Find(t, "Disc6", 0)->Y) << "page 2 holds the third block at the top";
    // An entry naming no panel leaves its place empty.
    const QString gap = PdfOf({std::nullopt, Block("After")}, dir.filePath("gap.pdf"));
    const QList<Word> g = PdfWords(gap, LargePage);
    ASSERT_TRUE(Find(g, "After."));
    EXPECT_NEAR(Find(g, "After.")->Y, 492, 3);
    // The first such word on the page is on the second block's name line, which shows that the
    // empty place above it got no header.
    EXPECT_EQ(Find(g, LoadText(168) + ":", 0, -1)->Y, Find(g, "After.")->Y);
}

// Six picks make three pages; the dialog's pages 2 to 3 and two copies (a PDF printer leaves both to us)
// print those two pages twice, collated or not, last page first when asked; a range past the last page
// prints nothing and leaves the file that was there. The second block of page n is "B<2n>".
TEST(PrintPage, TheDialogsPagesAndCopiesReachThePdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("all.pdf"));
    QList<std::optional<TPrintBlock>> order;
    for (int n = 1; n <= 6; ++n)
        order.append(Block(QStringLiteral("B%1").arg(n)));
    // Prints the six picks with the given dialog choices, two copies each time, over the same
    // file. A new printer per call keeps settings from carrying over from one case to the next.
    const auto print = [&](int from, int to, bool collate, bool lastFirst) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(from, to);
        printer.setCopyCount(2);
        printer.setCollateCopies(collate);
        printer.setPageOrder(lastFirst ? QPrinter::LastPageFirst : QPrinter::FirstPageFirst);
        PrintOn(printer, [&order](QPagedPaintDevice &device) { EXPECT_TRUE(PrintOrder(device, order)); });
    };
    const QRegularExpression blockName(QStringLiteral("^B\\d\\.$"));
    // Collects the block names seen on each printed page. The upper block's name touches the
    // page's edge and is left out by the extractor, so logical page 2 reads "B4." and page 3
    // "B6.". A page that showed more than one name would have them joined and fail the comparison.
    const auto pages = [&] {
        const QList<Word> w = PdfWords(path, LargePage);
        QStringList seen(PdfPages(path));
        for (const Word &word : w)
            if (word.Page >= 0 && word.Page < seen.size() && blockName.match(word.Text).hasMatch())
                seen[word.Page] += word.Text;
        return seen;
    };
    // Two pages in two copies make four. Collated they run 2, 3, 2, 3; not collated 2, 2, 3, 3;
    // collated with the last page first 3, 2, 3, 2.
    const struct {
        bool collate, lastFirst;
        QStringList pages;
    } cases[] = {
        {true, false, {"B4.", "B6.", "B4.", "B6."}},
        {false, false, {"B4.", "B4.", "B6.", "B6."}},
        {true, true, {"B6.", "B4.", "B6.", "B4."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.collate ? "collated" : "not collated");
        SCOPED_TRACE(c.lastFirst ? "last page first" : "first page first");
        print(2, 3, c.collate, c.lastFirst);
        EXPECT_EQ(PdfPages(path), 4);
        EXPECT_EQ(pages(), c.pages);
    }
    // Read inside a function called on the spot, so the file is closed again before the next
    // print. A file that cannot be opened gives an empty array, which the next check rejects.
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(before.isEmpty());
    print(4, 5, true, false);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before) << "pages 4 to 5 of three: nothing printed, the file stays";
}

TEST(PrintPage, ComparisonPage)
{
    FakeComparison src;
    QImage img(SmallPage, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        BeginLogicalPage(p, QRectF(QPointF(0, 0), QSizeF(SmallPage)), SmallPage);
        TPrintWork work;
        DrawComparisonPage(p, src, work);
    }
    // The second measurement's pictures lie 505 below the first's, 563 against 58. The header
    // names keep the same distance, 10 and 515.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(img.pixel(146 * i + 72, 58 + 72), LayerColour(i).rgb()) << "first " << i;
        EXPECT_EQ(img.pixel(146 * i + 72, 563 + 72), LayerColour(6 - i).rgb()) << "second " << i;
        EXPECT_EQ(img.pixel(146 * i, 202) & 0xFFFFFF, 0x808080u) << "histogram " << i;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("cmp.pdf");
    {
        QPdfWriter pdf(path);
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
        ASSERT_TRUE(PrintComparison(pdf, src));
    }
    // A picture of the page for a person to look at.
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"), path,
                       QCoreApplication::applicationDirPath() + QStringLiteral("/printed_comparison")});
    const QList<Word> w = PdfWords(path, SmallPage);
    // An x of -1 means that only the height is checked. The words beginning with "l" are label
    // names, which the fake source prints as they are; layer 7 starts at 146 * 6 + 5 = 881.
    const struct {
        const char *word;
        double x, y;
    } places[] = {{"First.", -1, 10},      {"02.02.2026", 5 + 60, 26}, {"L1", 45, 42},
                  {"lSelect1", 5, 265},    {"lSelect2", 5, 281},       {"lAverag11", 5, 313},
                  {"lKritSogl7", 881, 401}, {"lExtremum21", 5, 495},   {"Second.", -1, 515},
                  {"Postmenopause", -1, 10}};
    for (const auto &pl : places) {
        const Word *word = Find(w, pl.word);
        ASSERT_TRUE(word) << pl.word;
        EXPECT_NEAR(word->Y, pl.y, 3) << pl.word;
        // The date follows other text on its line, so its x depends on the width of that text and
        // is not compared.
        if (pl.x >= 0 && QByteArray(pl.word) != "02.02.2026") {
            EXPECT_NEAR(word->X, pl.x, 3) << pl.word;
        }
    }
    // The bound of 405 skips any "2" higher up the page, so the match is the number in the heading
    // over the second box.
    const Word *m2 = Find(w, "2", -1, 405);
    ASSERT_TRUE(m2);
    EXPECT_NEAR(m2->Y, 415, 3) << "\"Measurement 2\" over the second box";
    // The two selection lines each on a line of their own, the first above the second, nothing beside them.
    const Word *select1 = Find(w, "lSelect1"), *select2 = Find(w, "lSelect2");
    ASSERT_TRUE(select1 && select2);
    // The lines are 16 apart (265 and 281); 13 leaves the usual 3 units of tolerance.
    EXPECT_GE(select2->Y - select1->Y, 13) << "the second selection line below the first";
    // The word is told from its neighbours by address, which works because Find returned a pointer
    // into this same list.
    for (const Word &word : w)
        if (&word != select1 && std::abs(word.Y - select1->Y) < 3)
            ADD_FAILURE() << "beside the first selection line: " << word.Text.toStdString();
}

// Runs the print command without a real dialog. The dialog hook is replaced by a function that
// counts its calls, accepts or cancels according to confirm, and sends the output to a PDF in
// dest. The real hook is put back after each test.
class PrintCommand : public ExportTest {
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        saved = PrintDialog1();
        PrintDialog1() = [this](QWidget *, QPrinter &printer) {
            ++dialogs;
            if (!confirm)
                return false;
            // The number counts cancelled dialogs too: after one cancel the first file printed is
            // out2.pdf.
            printer.setOutputFileName(dest.filePath(QStringLiteral("out%1.pdf").arg(dialogs)));
            // Runs after the default name is set, so a test can replace the name as well as other
            // settings. The name noted next is therefore the final one.
            if (choose)
                choose(printer);
            // Noted before anything is printed, so an entry proves that the dialog was accepted,
            // not that the file was written.
            printed << printer.outputFileName();
            EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
            EXPECT_EQ(printer.docName(), LoadText(167));
            return true;
        };
    }
    void TearDown() override
    {
        // A test that stops early can leave the prompt open; it is closed while the fixture's
        // windows still exist.
        if (fmErrorMessage)
            fmErrorMessage->close();
        PrintDialog1() = saved;
        ExportTest::TearDown();
    }
    // The main window comparing two measurements of one patient, the comparison's page drawn by cmp.
    TfmMain *OpenComparison(FakeComparison &cmp)
    {
        AddPatient({"12", "Wang", 1, 1, 1960, 1000});
        AddPatient({"12", "Wang", 1, 1, 1960, 2000});
        TfmMain *w = Main();
        Open(w, "12");
        w->ComparingMeasurements = true;
        // The window gets a pointer to the caller's object, so cmp must live as long as the window
        // can print a comparison.
        w->ComparisonPrintSource = [&cmp] { return &cmp; };
        return w;
    }
    PrintDialogHook saved;
    int dialogs = 0;
    bool confirm = true;
    QStringList printed;
    std::function<void(QPrinter &)> choose; // what the person chooses in the dialog besides the file
};

TEST_F(PrintCommand, OnePanelPrintsAtOnceAndSeveralAreChosenInThePrompt)
{
    AddPatient({"12", "Wang", 1, 1, 1960, 1000});
    AddPatient({"12", "Wang", 1, 1, 1960, 2000});
    AddPatient({"12", "Wang", 1, 1, 1960, 3000});
    TfmMain *w = Main();
    Open(w, "12");
    ASSERT_EQ(w->Panels->PanelList.size(), 3);
    // One panel: no prompt, one page.
    TIzmerPanel *keep = w->Panels->PanelList[2];
    // Index 0 is closed twice because the list moves up after the first call; the panel that was
    // third remains.
    w->Panels->ClosePanel(w->Panels->PanelList[0]);
    w->Panels->ClosePanel(w->Panels->PanelList[0]);
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    ASSERT_EQ(w->Panels->PanelList[0], keep);
    confirm = false;
    w->albnPrintClick();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(printed.isEmpty()) << "a cancelled dialog prints nothing";
    confirm = true;
    w->albnPrintClick();
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(PdfPages(printed[0]), 1);
    EXPECT_TRUE(Find(PdfWords(printed[0], SmallPage), "Wang."));
    // Printing must leave the working directory at the program's folder.
    EXPECT_EQ(QDir::currentPath(), QDir(ProgramSettings->ProgramFolder()).absolutePath());
    EXPECT_EQ(fmErrorMessage, nullptr);

    // Three panels: the prompt; the picks blink; its OK prints them in the order of picking.
    w->albnClosePatientsClick();
    Open(w, "12");
    ASSERT_EQ(w->Panels->PanelList.size(), 3);
    w->albnPrintClick();
    ASSERT_TRUE(fmErrorMessage);
    EXPECT_TRUE(w->SelectingMeasurement);
    EXPECT_TRUE(w->tmSelectIzmer->isActive());
    EXPECT_EQ(w->tmSelectIzmer->interval(), 500);
    // The picks are set on the panels directly: panel 2 is number 1, panel 0 number 2 and panel 1
    // number 3. NumberForReport then lists the panel indexes by that number, which gives {2, 0,
    // 1}.
    const int picks[] = {2, 0, 1};
    for (int n = 0; n < 3; ++n) {
        w->Panels->PanelList[picks[n]]->Picked = true;
        w->Panels->PanelList[picks[n]]->ReportNumber = n + 1;
    }
    w->Panels->NumberForReport();
    EXPECT_EQ(w->Panels->ReportOrder, (QList<int>{2, 0, 1}));
    TIzmerPanel *first = w->Panels->PanelList[2];
    const QString figure = FormatNumberedText(LoadText(2637), {1, 1});
    EXPECT_EQ(first->FigureText, figure);
    QStringList seen;
    // The timer's handler is called by hand instead of waiting 500 ms per tick. The caption
    // alternates between the figure text and nothing, starting with the text.
    for (int tick = 0; tick < 3; ++tick) {
        w->tmSelectIzmerTimer();
        seen << first->lIzmerenie->text();
    }
    EXPECT_EQ(seen, (QStringList{figure, QString(), figure}));
    fmErrorMessage->albnOK->click();
    Settle();
    ASSERT_EQ(printed.size(), 2);
    // Three picks at two blocks a page need two pages.
    EXPECT_EQ(PdfPages(printed[1]), 2);
    EXPECT_FALSE(w->SelectingMeasurement);
    EXPECT_FALSE(w->tmSelectIzmer->isActive()) << "the blink stops with the prompt";
    EXPECT_TRUE(first->lIzmerenie->text().isEmpty());
    // A tick that arrives after the prompt has closed must not start the blink again.
    w->tmSelectIzmerTimer();
    EXPECT_FALSE(w->tmSelectIzmer->isActive());
}

TEST_F(PrintCommand, ComparisonWindowPrintsItsPageWithoutAPrompt)
{
    FakeComparison cmp;
    TfmMain *w = OpenComparison(cmp);
    confirm = false;
    w->albnPrintClick();
    // The comparison window stops being on top while the dialog is open and goes back afterwards,
    // also on a cancel. Each command therefore adds two entries, which makes the four expected
    // below.
    EXPECT_EQ(cmp.OnTop, (QList<bool>{false, true})) << "back on top after a cancelled dialog";
    EXPECT_EQ(fmErrorMessage, nullptr);
    confirm = true;
    w->albnPrintClick();
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(PdfPages(printed[0]), 1);
    EXPECT_TRUE(Find(PdfWords(printed[0], SmallPage), "Second."));
    EXPECT_EQ(cmp.OnTop.size(), 4);
    // The flag is cleared while cmp still exists, as the window's print source refers to this
    // local object.
    w->ComparingMeasurements = false;
}

// PRINT to a PDF over the file of an earlier print on a full medium: the earlier file stays byte for byte,
// no temporary is left, and the program's box names the file and the reason.
TEST_F(PrintCommand, PrintOverAnExistingPdfOnAFullDiskKeepsItAndSaysWhy)
{
    AddPatient({"12", "Wang", 1, 1, 1960, 1000});
    TfmMain *w = Main();
    Open(w, "12");
    // The order matters: the small disk is mounted over dest first, then the old PDF is written to
    // it, and only then is the rest filled. A file written before the mount would be hidden by it,
    // and after the filling there would be no room for it.
    TFullDisk disk(dest.path(), "size=1m");
    if (!disk.Mounted)
        GTEST_SKIP() << "a tmpfs needs root";
    const QString pdf = dest.filePath(QStringLiteral("out1.pdf"));
    const QByteArray old = "%PDF-1.4\nthe print of last week\n%%EOF\n";
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    }
    ASSERT_TRUE(disk.Fill());
    w->Button(Command::Print)->click();
    Settle();
    ASSERT_EQ(printed, QStringList{pdf});
    EXPECT_EQ(boxes.Texts(),
              QStringList{FormatNumberedText(LoadText(157), {pdf}) + '\n' + SystemErrorReason(ENOSPC)});
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    // Hidden files are listed as well, so a temporary file whose name begins with a dot would show
    // up here.
    EXPECT_EQ(QDir(dest.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".filler", "out1.pdf"}));
}

// PRINT to a PDF with the dialog's Grayscale chosen and a name of 250 bytes (Chinese characters): the file is
// printed under that name, in grey (no coloured pixel where the comparison's page shows the coloured
// layers), and nothing else is left in its folder.
TEST_F(PrintCommand, GreyChosenInTheDialogPrintsAGreyPdfUnderALongName)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        GTEST_SKIP() << "poppler-utils are not installed";
    FakeComparison cmp;
    TfmMain *w = OpenComparison(cmp);
    QString name;
    // Each character takes 3 bytes in UTF-8 and the ending 4. The loop stops at 82 characters, 246
    // bytes, and with ".pdf" the name has exactly 250. Common Linux file systems allow 255 bytes,
    // so a temporary name made by adding more than five to this one would not fit.
    while (name.toUtf8().size() + 3 + 4 <= 250)
        name += QChar(0x5370); // 印
    // Fills the one or two bytes that whole characters may leave over; for 250 there are none.
    while (name.toUtf8().size() + 4 < 250)
        name += QLatin1Char('p');
    name += QStringLiteral(".pdf");
    ASSERT_EQ(QFile::encodeName(name).size(), 250);
    // The colour round comes first and shows that the pixel count below does detect colour,
    // without which a count of 0 in the grey round would prove little. Both rounds print to the
    // same name, so the second also replaces an existing file.
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        choose = [&](QPrinter &printer) {
            printer.setOutputFileName(dest.filePath(name));
            printer.setColorMode(grey ? QPrinter::GrayScale : QPrinter::Color);
        };
        // The list grows with each dialog, so it is emptied to hold this round's file alone.
        printed.clear();
        w->Button(Command::Print)->click();
        Settle();
        ASSERT_EQ(printed, QStringList{dest.filePath(name)});
        EXPECT_EQ(boxes.Texts(), QStringList());
        EXPECT_EQ(PdfPages(printed[0]), 1);
        EXPECT_EQ(QDir(dest.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        // The picture goes to a folder of its own, away from the one whose contents are being
        // checked.
        QTemporaryDir pictures;
        const QString png = pictures.filePath(QStringLiteral("page"));
        ASSERT_EQ(QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"),
                                                                 QStringLiteral("-png"), QStringLiteral("-singlefile"),
                                                                 printed[0], png}),
                  0);
        // With -singlefile the tool adds only ".png" to the given name and no page number.
        const QImage page(png + QStringLiteral(".png"));
        ASSERT_FALSE(page.isNull());
        int coloured = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QRgb c = page.pixel(x, y);
                // A pixel is grey when its three parts are equal; each one that differs adds 1.
                coloured += qRed(c) != qGreen(c) || qGreen(c) != qBlue(c);
            }
        if (grey)
            EXPECT_EQ(coloured, 0);
        else
            EXPECT_GT(coloured, 1000) << "the page shows the layers in colour";
    }
    w->ComparingMeasurements = false;
}
