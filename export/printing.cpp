/*
 * Draws measurements onto a QPainter in fixed logical pixels and sends the pages to a paged
 * device. PrintBlockOf takes from a panel what one block shows, and DrawPanelBlock paints it
 * without needing the panel. PrintOrder puts such blocks two to a page, while PrintComparison lays
 * two measurements out on one small page. Both run BeginLogicalPage before drawing and hand one
 * pair of scratch images to all their histograms. The drawing helpers leave pen and brush changed
 * in the painter, so the order of calls matters.
 */
#include "export/printing.h"

#include "measurement/Upatientdata.h"
#include "measurement/recorddates.h"
#include "platform/codepage.h"
#include "platform/printarea.h"
#include "settings/Ucommon.h"
#include "settings/printoutput.h"

#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

namespace {
const QColor PenGrey(128, 128, 128);

// Here y is the top of the text, not its baseline. The rectangle serves as an anchor, since
// TextDontClip lets longer text run past it.
void Text(QPainter &p, int x, int y, const QString &text)
{
    p.drawText(QRectF(x, y, 4000, 100), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine, text);
}

void Bold(QPainter &p, bool bold)
{
    QFont f = p.font();
    f.setBold(bold);
    p.setFont(f);
}

// Bold name line at (x + 5, y) and the phase right-aligned in [left, right] from y to y + 16.
void NameLine(QPainter &p, const TPrintHeader &h, int x, int y, int left, int right)
{
    // Bold stays in the painter's font until it is reset, so it covers both the name and the phase
    // and must be switched off for the lines that follow.
    Bold(p, true);
    Text(p, x + 5, y,
         LoadText(168) + QStringLiteral(": ") + h.Name + QStringLiteral(". ") + LoadText(169) + QStringLiteral(": ") +
             h.Code);
    p.drawText(QRectF(left, y, right - left, 16), Qt::AlignRight | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine,
               h.Phase);
    Bold(p, false);
}

// A GDI-style rectangle (x1, y1)-(x2, y2): the right and bottom edges are outside.
void Box(QPainter &p, int x1, int y1, int x2, int y2, const QColor &pen, const QColor &brush)
{
    p.setPen(QPen(pen, 1));
    p.setBrush(brush);
    // The half-pixel shift centres the one-pixel pen on whole pixels: x1 = 0 and x2 = 1021 give an
    // outline from 0.5 to 1020.5, which covers pixels 0 to 1020.
    p.drawRect(QRectF(x1 + 0.5, y1 + 0.5, x2 - x1 - 1, y2 - y1 - 1));
}

// The square straddles the line y, so a legend on a box's top edge must be drawn after that box,
// whose white fill would otherwise cover its lower half. The brush goes back to white at the end,
// but the pen stays grey.
void Legend(QPainter &p, int x, int y, const QString &caption, const QColor &square)
{
    p.setPen(Qt::black);
    Text(p, x + 35, y - 8, caption);
    Box(p, x + 6, y - 7, x + 31, y + 7, PenGrey, square);
    p.setBrush(Qt::white);
}

void StatColumn(QPainter &p, int x, int y, const std::array<const std::array<QString, 7> *, 5> &rows)
{
    // Box and Legend leave a grey pen behind.
    p.setPen(Qt::black);
    static const int offsets[5] = {8, 24, 40, 56, 72};
    for (int i = 0; i < 7; ++i)
        for (int r = 0; r < 5; ++r)
            Text(p, x + 146 * i + 5, y + offsets[r], (*rows[size_t(r)])[size_t(i)]);
}
} // namespace

QString PhaseText(const IZMER_HEADER &h)
{
    switch (RecordPeriod(h)) {
    case TRecordPeriod::Phase1: return LoadText(163) + QStringLiteral(" 1");
    case TRecordPeriod::Phase2: return LoadText(163) + QStringLiteral(" 2");
    case TRecordPeriod::Postmenopause: return LoadText(164);
    case TRecordPeriod::Pregnancy: return LoadText(165);
    case TRecordPeriod::Lactation: return LoadText(166);
    case TRecordPeriod::None: break;
    }
    // A record without a period prints an empty phase.
    return {};
}

QString PhaseText(const TIzmerPanel &panel)
{
    return PhaseText(panel.Data.Header);
}

QString CaptionFromDate(const QString &caption)
{
    // Whatever stands before the first occurrence of text 170 is dropped; a caption without that
    // text is kept whole.
    const int at = caption.indexOf(LoadText(170));
    return at >= 0 && !LoadText(170).isEmpty() ? caption.mid(at) : caption;
}

// DrawPrintHistogram reads and writes the scan lines as QRgb, which needs a 32-bit format.
TPrintWork::TPrintWork() : Work(144, 60, QImage::Format_RGB32), Print(144, 60, QImage::Format_RGB32) {}

// The loops take their bounds from print, so work must be at least as large. A null source leaves
// work white, and the result is then the bare grid.
void DrawPrintHistogram(QPainter &canvas, int left, const QImage &source, QImage &work, QImage &print, int top)
{
    const int w = print.width(), h = print.height();
    // 1. White with a grey grid.
    print.fill(Qt::white);
    {
        QPainter g(&print);
        g.setPen(QPen(PenGrey, 0));
        for (int i = 0; i <= 10; ++i) {
            // Multiplying before dividing puts the last line on the edge pixel: with a width of
            // 144, i = 1 gives column 14, i = 5 gives 71 and i = 10 gives 143.
            const int col = (w - 1) * i / 10, row = (h - 1) * i / 10;
            g.drawLine(col, 0, col, h - 1);
            g.drawLine(0, row, w - 1, row);
        }
    }
    // 2. The top-left pixels of the source.
    work.fill(Qt::white);
    {
        QPainter c(&work);
        c.drawImage(QPoint(0, 0), source, QRect(0, 0, w, h));
    }
    // 3. The curves, by colour.
    for (int y = 0; y < h; ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(work.constScanLine(y));
        QRgb *out = reinterpret_cast<QRgb *>(print.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The mask drops the top byte, so only the colour is compared. Blue, black and dark
            // green keep their colour, yellow turns black, and any other colour lets the grid show
            // through.
            const QRgb c = in[x] & 0xFFFFFF;
            if (c == 0x0000FF)
                out[x] = 0xFF0000FF;
            else if (c == 0xFFFF00 || c == 0x000000)
                out[x] = 0xFF000000;
            else if (c == 0x008000)
                out[x] = 0xFF008000;
        }
    }
    // 4.
    canvas.drawImage(QPoint(left, top), print);
}

TPrintBlock PrintBlockOf(const TIzmerPanel &panel)
{
    TPrintBlock b;
    b.Header = {cp936::ToUnicode(FieldText(panel.Data.Header.PatientName)), panel.PatientCode(), PhaseText(panel),
                CaptionFromDate(panel.lDescription ? panel.lDescription->text() : QString())};
    b.ImagesShown = panel.ShowImages;
    b.HistogramMode = panel.HistogramMode;
    b.NormComparisonOn = panel.NormComparison;
    b.ColorScale = panel.ColorScale;
    TPanelRect s = panel.Selection;
    // A selection not held at the 144-pixel scale is halved to match the 144-pixel thumbnails.
    if (!panel.SelectionAt144)
        s = {s.Left / 2, s.Top / 2, s.Right / 2, s.Bottom / 2};
    // The corners may come in either order, and QRect's second point is inclusive, hence the minus
    // one. Left 200 and Right 100 are halved to 100 and 50 and give pixels 50 to 99, a width of
    // 50.
    b.Selection = QRect(QPoint(std::min(s.Left, s.Right), std::min(s.Top, s.Bottom)),
                        QPoint(std::max(s.Left, s.Right) - 1, std::max(s.Top, s.Bottom) - 1));
    auto text = [](const QLabel *l) { return l ? l->text() : QString(); };
    const TBandStatistics shown = panel.ShownStatistics();
    for (size_t i = 0; i < 7; ++i) {
        b.Titles[i] = text(panel.lLayer[i]);
        b.Thumbnails[i] = panel.Images.LayerBitmaps144[i];
        QImage h = panel.imHistogramm[i] ? panel.imHistogramm[i]->Picture() : QImage();
        // DrawPrintHistogram copies pixels one to one from the top left, so a wider picture would
        // lose its right part. Smooth scaling would blend colours, and blended ones fail its exact
        // colour match.
        if (h.width() > 144)
            h = h.scaled(144, 60, Qt::IgnoreAspectRatio, Qt::FastTransformation); // pure colours kept
        b.Histograms[i] = h;
        b.Mean[i] = shown.Own[i].Average;
        b.Rmsd[i] = shown.Own[i].RMSD;
        b.Min[i] = shown.Own[i].Min;
        b.Max[i] = shown.Own[i].Max;
        b.Extremum[i] = shown.Own[i].Extremum;
        b.NormMean[i] = shown.Norm[i].Average;
        b.NormRmsd[i] = shown.Norm[i].RMSD;
        b.NormMin[i] = shown.Norm[i].Min;
        b.NormMax[i] = shown.Norm[i].Max;
        b.NormExtremum[i] = shown.Norm[i].Extremum;
        b.Discrepancy[i] = shown.Discrepancy[i];
    }
    b.Region = shown.Region;
    return b;
}

// y runs down the block as parts are added. With pictures, histograms and norm comparison, a block
// started at 0 has its histograms at 192, its boxes at 277 and 376 and its last line at 467, which
// stays above the second block's start at 492 in DrawOrderPage. Changing any step here must
// respect that limit.
void DrawPanelBlock(QPainter &p, const TPrintBlock &b, int x, int y, TPrintWork &work)
{
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    // 1.-2.
    NameLine(p, b.Header, x, y, x + 900, x + 1016);
    y += 16;
    Text(p, x + 5, y, b.Header.Caption);
    y += 16;
    // 3. Titles, pictures and the selection frames.
    for (int i = 0; i < 7; ++i) {
        const int cx = x + 146 * i;
        p.setPen(Qt::black);
        Text(p, cx + 45, y, b.Titles[size_t(i)]);
        if (b.ImagesShown) {
            p.drawImage(QPoint(cx, y + 16), b.Thumbnails[size_t(i)]);
            p.setPen(QPen(b.ColorScale ? QColor(Qt::red) : QColor(Qt::white), 1));
            // Without this the frame would be filled and hide the picture under it.
            p.setBrush(Qt::NoBrush);
            const QRect r = b.Selection.translated(cx, y + 16);
            p.drawRect(QRectF(r.left() + 0.5, r.top() + 0.5, r.width() - 1, r.height() - 1));
            p.setBrush(Qt::white);
        }
    }
    // 4.
    y += b.ImagesShown ? 160 : 16;
    if (!b.HistogramMode)
        return;
    // 5. Histograms and statistics.
    for (int i = 0; i < 7; ++i)
        DrawPrintHistogram(p, x + 146 * i, b.Histograms[size_t(i)], work.Work, work.Print, y);
    y += b.NormComparisonOn ? 61 : 70;
    p.setPen(Qt::black);
    Text(p, x + 5, y, b.Region);
    y += 24;
    Box(p, x, y, x + 1021, y + 90, PenGrey, Qt::white);
    if (b.NormComparisonOn)
        Legend(p, x, y, LoadText(161) + QStringLiteral(" 1"), Qt::black);
    StatColumn(p, x, y, {&b.Mean, &b.Rmsd, &b.Min, &b.Max, &b.Extremum});
    // The box takes 90 of these 99, and the next legend's square reaches 7 above its own box, so 2
    // stay free between them.
    y += 99;
    if (!b.NormComparisonOn)
        return;
    Box(p, x, y, x + 1020, y + 90, PenGrey, Qt::white);
    Legend(p, x, y, LoadText(171), QColor(0, 128, 0));
    StatColumn(p, x, y, {&b.NormMean, &b.NormRmsd, &b.NormMin, &b.NormMax, &b.NormExtremum});
    for (int i = 0; i < 7; ++i)
        Text(p, x + 146 * i + 5, y + 91, b.Discrepancy[size_t(i)]);
}

int OrderPageCount(int entries)
{
    // Rounds up, so an odd last entry gets its own page: 1 and 2 entries make one page, 3 make
    // two.
    return (entries + 1) / 2;
}

QSize OrderPageSize(int entries)
{
    return entries == 1 ? SmallPage : LargePage;
}

void DrawOrderPage(QPainter &p, const QList<std::optional<TPrintBlock>> &order, int page, TPrintWork &work)
{
    // page counts from 0. With three entries, page 1 starts at entry 2 and has no lower block. An
    // entry without a value leaves its half blank, so the others keep their places.
    const int k = 2 * page;
    if (k >= order.size())
        return;
    const bool single = order.size() == 1;
    const int x = single ? 0 : 160;
    const int y = single ? 10 : 0;
    if (order[k])
        DrawPanelBlock(p, *order[k], x, y, work);
    if (k + 1 < order.size() && order[k + 1])
        DrawPanelBlock(p, *order[k + 1], x, 492, work);
}

namespace {
// The second selection line's distance below the first.
constexpr int kSelectionLineStep = 16;
} // namespace

void DrawComparisonPage(QPainter &p, const TComparisonPrintSource &src, TPrintWork &work)
{
    const int x = 0;
    int y = 10;
    // m counts from 1 and layer from 0: "lAverag" with m = 1 and layer = 2 asks for "lAverag13".
    auto label = [&](const char *name, int m, int layer) {
        return src.Label(QString::fromLatin1(name) + QString::number(m) + QString::number(layer + 1));
    };
    // Moves the shared y down by 32, whereas stats leaves y alone and its caller has to advance
    // it.
    auto header = [&](int m) {
        const TPrintHeader h = src.Header(m);
        p.setPen(Qt::black);
        NameLine(p, h, x, y, 900, 1015);
        y += 16;
        Text(p, x + 5, y, CaptionFromDate(h.Caption));
        y += 16;
    };
    auto stats = [&](int m, bool discrepancy) {
        p.setPen(Qt::black);
        static const char *const names[5] = {"lAverag", "lRMSD", "lMin", "lMax", "lExtremum"};
        static const int offsets[5] = {8, 24, 40, 56, 72};
        for (int i = 0; i < 7; ++i) {
            for (int r = 0; r < 5; ++r)
                Text(p, x + 146 * i + 5, y + offsets[r], label(names[r], m, i));
            if (discrepancy)
                Text(p, x + 146 * i + 5, y + 96, src.Label(QStringLiteral("lKritSogl") + QString::number(i + 1)));
        }
    };
    // 1.-3. The first measurement.
    header(1);
    for (int i = 0; i < 7; ++i) {
        const int cx = x + 146 * i;
        Text(p, cx + 45, y, src.LayerTitle(i));
        p.drawImage(QPoint(cx, y + 16), src.Image(1, i));
        // The source gives one histogram per layer, not per measurement, so histograms are drawn
        // only in this first row.
        DrawPrintHistogram(p, cx, src.Histogram(i), work.Work, work.Print, y + 160);
    }
    // 4. The selections, each on a line of its own (the second line moves what follows down; the page
    // has room below the second measurement's pictures).
    y += 223;
    p.setPen(Qt::black);
    Text(p, x + 5, y, src.Label(QStringLiteral("lSelect1")));
    y += kSelectionLineStep;
    Text(p, x + 5, y, src.Label(QStringLiteral("lSelect2")));
    // 5.-6. The two statistics boxes.
    y += 24;
    Box(p, x, y, x + 1021, y + 90, PenGrey, Qt::white);
    Legend(p, x, y, LoadText(161) + QStringLiteral(" 1"), Qt::black);
    stats(1, true);
    // A larger step than the 92 after the second box, because the discrepancy line stands at y +
    // 96, below the first box.
    y += 118;
    Box(p, x, y, x + 1021, y + 90, PenGrey, Qt::white);
    Legend(p, x, y, LoadText(161) + QStringLiteral(" 2"), Qt::blue);
    stats(2, false);
    // 7.-8. The second measurement.
    y += 92;
    header(2);
    for (int i = 0; i < 7; ++i) {
        const int cx = x + 146 * i;
        Text(p, cx + 45, y, src.LayerTitle(i));
        p.drawImage(QPoint(cx, y + 16), src.Image(2, i));
    }
}

void BeginLogicalPage(QPainter &p, const QRectF &target, QSize logical)
{
    MapLogicalPage(p, target, logical);
    QFont f(QStringLiteral("Arial"));
    // A pixel size counts in logical units, so the text scales with the page and fits the 16-unit
    // line step used by the drawing functions.
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

bool PrintOrder(QPagedPaintDevice &device, const QList<std::optional<TPrintBlock>> &order)
{
    // An empty order counts as success and the device is not touched.
    if (order.isEmpty())
        return true;
    TPrintWork work;
    const QSize logical = OrderPageSize(int(order.size()));
    // The callback's page numbers start at 1, DrawOrderPage's at 0. A negative result from
    // PrintPages is reported as false.
    return PrintPages(device, OrderPageCount(int(order.size())), [&](QPainter &p, int page) {
               BeginLogicalPage(p, PrintableArea(device), logical);
               DrawOrderPage(p, order, page - 1, work);
               return true;
           }) >= 0;
}

bool PrintComparison(QPagedPaintDevice &device, const TComparisonPrintSource &source)
{
    TPrintWork work;
    return PrintPages(device, 1, [&](QPainter &p, int) {
               BeginLogicalPage(p, PrintableArea(device), SmallPage);
               DrawComparisonPage(p, source, work);
               return true;
           }) >= 0;
}
