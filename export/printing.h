#pragma once
// Printing of measurements: pages of fixed logical size (1020 x 723 for one measurement or the comparison of
// two, 1393 x 985 for two measurements a page) drawn on any QPainter and stretched onto the printable area.
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <array>
#include <optional>

#include "measurement/izmerdata.h"

class QPagedPaintDevice;
class QPainter;
class TIzmerPanel;

// The physiological phase of a measurement: "Phase 1", "Phase 2", "Postmenopause", "Pregnancy", "Lactation"
// by the first flag set in this order, else empty.
QString PhaseText(const IZMER_HEADER &header);
QString PhaseText(const TIzmerPanel &panel);
// The part of a band caption from the word "Date" (text 170) on; the whole caption without it.
QString CaptionFromDate(const QString &caption);

// The two 144 x 60 work pictures of a print run.
struct TPrintWork {
    TPrintWork();
    QImage Work, Print;
};
// Draws a layer histogram for paper at (left, top): a grey grid on white, the measurement's yellow curve
// black, pure blue and the norm's green kept; other colours of the top-left 144 x 60 pixels are dropped.
void DrawPrintHistogram(QPainter &canvas, int left, const QImage &source, QImage &work, QImage &print, int top);

// The name line and caption of one measurement.
struct TPrintHeader {
    QString Name, Code, Phase, Caption;
};

// What a page shows of one measurement panel.
struct TPrintBlock {
    TPrintHeader Header;
    std::array<QString, 7> Titles;
    bool ImagesShown = true, HistogramMode = false, NormComparisonOn = false, ColorScale = false;
    std::array<QImage, 7> Thumbnails; // 144 x 144
    QRect Selection{0, 0, 144, 144};  // in thumbnail pixels, corners ordered
    std::array<QImage, 7> Histograms; // 144 x 60
    QString Region;
    std::array<QString, 7> Mean, Rmsd, Min, Max, Extremum;
    std::array<QString, 7> NormMean, NormRmsd, NormMin, NormMax, NormExtremum, Discrepancy;
};
// A panel as it is printed; a panel showing 288-pixel images gives its 144-pixel forms (histogram pictures
// halved, selection corners halved and ordered).
TPrintBlock PrintBlockOf(const TIzmerPanel &panel);

// The two-measurement comparison window as printing reads it.
class TComparisonPrintSource {
public:
    virtual ~TComparisonPrintSource() = default;
    // measurement 1 or 2.
    virtual TPrintHeader Header(int measurement) const = 0;
    virtual QString LayerTitle(int layer) const = 0;
    // imIzmer11..17, imIzmer21..27 (144 x 144).
    virtual QImage Image(int measurement, int layer) const = 0;
    // imHistogramm1..7 (144 x 60: the first measurement yellow, the second blue).
    virtual QImage Histogram(int layer) const = 0;
    // The texts of lAverag<m><l>, lRMSD.., lMin.., lMax.., lExtremum.. (layer 1-based in the names), lKritSogl<l>,
    // lSelect1 and lSelect2, by name.
    virtual QString Label(const QString &name) const = 0;
    // The window stays on top of the print dialog unless set back to normal while it runs.
    virtual void SetStayOnTop(bool onTop) {}
};

// Logical page sizes.
inline constexpr QSize SmallPage{1020, 723}, LargePage{1393, 985};

// Draws the block of one panel with its top-left corner at (x, y).
void DrawPanelBlock(QPainter &p, const TPrintBlock &b, int x, int y, TPrintWork &work);
// Draws page `page` (0-based) of a print order: one entry on a small page at (0, 10), otherwise two entries a
// page at (160, 0) and (160, 492). An entry without a block (no such panel) leaves its place empty.
void DrawOrderPage(QPainter &p, const QList<std::optional<TPrintBlock>> &order, int page, TPrintWork &work);
int OrderPageCount(int entries);
QSize OrderPageSize(int entries);
// Draws the comparison page (small page).
void DrawComparisonPage(QPainter &p, const TComparisonPrintSource &source, TPrintWork &work);
// Maps a logical page onto target (stretched) and sets the page's font: Arial 10 pt as 13 units, black.
void BeginLogicalPage(QPainter &p, const QRectF &target, QSize logical);

// Prints on a printer or PDF writer: the pages of the order the print dialog chose (PrintPages), or the
// comparison page, stretched onto the device's printable area. False when the device cannot be painted on.
bool PrintOrder(QPagedPaintDevice &device, const QList<std::optional<TPrintBlock>> &order);
bool PrintComparison(QPagedPaintDevice &device, const TComparisonPrintSource &source);
