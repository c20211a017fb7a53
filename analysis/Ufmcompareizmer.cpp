/*
 * Compares two measurements layer by layer: seven pictures of each with a selection frame, the
 * statistics of both selected areas, and one joint histogram and one discrepancy text per layer.
 * OpenCompareWindow checks the pair kept in PatientPanels and makes the window, whose constructor
 * takes over the panels' pictures, layer data and selections. After that a drag on a picture
 * changes SelectRect1 or SelectRect2, and on release UpdateComparison turns both rectangles into
 * cells, calculates and fills the labels and histograms. The main program is reached through
 * CompareWindowHooks and the panels' host, either of which may be absent. Closing notes which
 * histogram windows are visible, and the destructor, run later, clears the pair and the bands'
 * labels and closes or shows those windows.
 */
#include "analysis/Ufmcompareizmer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScreen>

#include <cmath>

#include "analysis/Ufmhistogram.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/windowlisting.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/helpcontexts.h"
#include "settings/keyboardowner.h"
#include "settings/lookcolours.h"
#include "settings/windowstacking.h"

// Becomes null by itself when the window is deleted after closing, so OpenCompareWindow can tell
// an open window from a finished one.
QPointer<TfmCompareIzmer> fmCompareIzmer;

// The hooks are made at the first call, so they can be filled in at any moment of the program's
// start. Each one may stay empty, and callers test a hook before calling it.
TCompareWindowHooks &CompareWindowHooks()
{
    static TCompareWindowHooks hooks;
    return hooks;
}

namespace {

constexpr int kMeasurement2Top = 477; // rows of measurement 2 lie this far below those of measurement 1
// Text starts 5 pixels right of the picture's left edge (6 in the first column): pictures stand at
// 2 + 144 * k, so column 2 has its picture at 290 and its text at 295.
constexpr int kLabelColumns[kLayerCount] = {8, 151, 295, 439, 583, 727, 871};

// Null without PatientPanels or without a host; callers have to test the result.
TPanelsHost *HostOfPanels() { return PatientPanels ? PatientPanels->Host() : nullptr; }

// The picture handed to the comparison for histograms: the placeholder kept in PatientPanels where
// there is one, otherwise one made on the spot at the same 60-pixel height as the histogram boxes.
QImage EmptySmallHistogram()
{
    if (PatientPanels && !PatientPanels->HistogramPlaceholderSmall.isNull())
        return PatientPanels->HistogramPlaceholderSmall;
    return MakeHistogramPlaceholder(kComparePictureSide, 60);
}

// The picture position of a mouse event, floored to a cell edge.
QPoint CellEdgeOf(const QMouseEvent *event)
{
    // During a drag the mouse can leave the picture to the left or above, giving negative
    // positions. A plain int conversion would round -0.5 up to 0, inside the picture; floor gives
    // -1.
    const QPointF at = event->position();
    return {FloorToCellEdge(int(std::floor(at.x()))), FloorToCellEdge(int(std::floor(at.y())))};
}

} // namespace

// The compared pair must stand in PatientPanels before this runs, since it is read once here. A
// missing panel is tolerated: its half of the window keeps empty pictures and descriptions.
TfmCompareIzmer::TfmCompareIzmer(QWidget *owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    KeepAboveMainWindow(this);
    setObjectName(QStringLiteral("fmCompareIzmer"));
    setWindowTitle(WindowTitleOf(this));
    setProperty("HelpContext", HelpContexts::Compare);
    // Closing is what ends the comparison: close() leads to closeEvent, then Qt deletes the window
    // from the event loop and the destructor does the rest. Pointers to the window don't outlive a
    // close, except guarded ones.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    RzBorder1 = new TBandBorder(this);
    RzBorder1->setObjectName(QStringLiteral("RzBorder1"));
    RzBorder1->Sides = TBandBorder::AllSides;
    auto shape = [this](const char *name, QRect r, std::optional<QRgb> brush, QRgb pen) {
        return NewShape(this, name, r, brush, pen);
    };
    // The frame spans y 265 to 355 and holds measurement 1's five text rows: they start at 273 in
    // steps of 16, so the last one ends at 273 + 64 + 16 = 353. Shape2 repeats this 122 pixels
    // lower for measurement 2.
    Shape1 = shape("Shape1", QRect(1, 265, 1010, 90), 0x000000, 0xFFFFFF);
    Shape2 = shape("Shape2", QRect(1, 387, 1010, 90), 0x000000, 0xFFFFFF);
    shHist1Color = shape("shHist1Color", QRect(8, 257, 25, 14), 0xFFFF00, 0xFFFF00);
    Shape3 = shape("Shape3", QRect(8, 379, 25, 14), 0x000080, 0x000080);

    auto label = [this](const QString &name, int x, int y, int width) {
        auto *l = new QLabel(this);
        l->setObjectName(name);
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(13);
        l->setFont(f);
        l->setGeometry(x, y, width, 16);
        return l;
    };
    lDescription1 = label(QStringLiteral("lDescription1"), 5, 2, 985);
    lDescription2 = label(QStringLiteral("lDescription2"), 5, 479, 1000);
    // Both measurements share arrays of 14 entries, measurement 1 in 0 to 6 and measurement 2 in 7
    // to 13. Layer 3 of measurement 2 has m = 1, k = 2 and so index 9. The mouse handlers get this
    // index and find the measurement by comparing it with kLayerCount.
    for (int m = 0; m < 2; ++m) {
        const QString row = QString::number(m + 1);
        const int dy = m * kMeasurement2Top;
        for (int k = 0; k < kLayerCount; ++k) {
            const QString n = QString::number(k + 1);
            const size_t i = size_t(m * kLayerCount + k);
            const int x = 2 + 144 * k;
            // The digits in the object names run in different orders: layer 3 of measurement 2 is
            // lLayer3_2 here but imIzmer23 and lAverag23 below.
            lLayer[i] = label(QStringLiteral("lLayer") + n + QLatin1Char('_') + row, x, 19 + dy, 144);
            lLayer[i]->setAlignment(Qt::AlignCenter);
            auto *im = new TImageBox(this);
            im->setObjectName(QStringLiteral("imIzmer") + row + n);
            im->setGeometry(x, 35 + dy, kComparePictureSide, kComparePictureSide);
            // The layer number from 0, the same for both measurements; imIzmer11DblClick reads it
            // to open the right histogram.
            im->Tag = k;
            const int index = int(i);
            im->OnMouse = [this, index](TImageBox *, QMouseEvent *e) {
                // Set before the handler is called, so a left press is reported as taken even if
                // the handler returns early. Moves, releases and other buttons are reported as not
                // taken.
                bool taken = false;
                RunGuarded([&] {
                    switch (e->type()) {
                    case QEvent::MouseButtonPress:
                        taken = e->button() == Qt::LeftButton;
                        imIzmer11MouseDown(index, e);
                        break;
                    case QEvent::MouseMove: imIzmer11MouseMove(index, e); break;
                    case QEvent::MouseButtonRelease: imIzmer11MouseUp(index, e); break;
                    default: break;
                    }
                });
                return taken;
            };
            connect(im, &TImageBox::doubleClicked, this, Guarded([this, index] { imIzmer11DblClick(index); }));
            imIzmer[i] = im;
            // The statistics boxes: measurement 1 from y 273, measurement 2 from y 395.
            const int top = m == 0 ? 273 : 395;
            const int lx = kLabelColumns[k];
            lAverag[i] = label(QStringLiteral("lAverag") + row + n, lx, top, 140);
            lRMSD[i] = label(QStringLiteral("lRMSD") + row + n, lx, top + 16, 140);
            lMin[i] = label(QStringLiteral("lMin") + row + n, lx, top + 32, 140);
            lMax[i] = label(QStringLiteral("lMax") + row + n, lx, top + 48, 140);
            lExtremum[i] = label(QStringLiteral("lExtremum") + row + n, lx, top + 64, 140);
        }
    }
    // Histograms and the texts at y 361 exist once per layer, since each joins both measurements.
    // The texts lie in the gap between the two statistics boxes (355 to 387).
    for (int k = 0; k < kLayerCount; ++k) {
        const QString n = QString::number(k + 1);
        auto *h = new TImageBox(this);
        h->setObjectName(QStringLiteral("imHistogramm") + n);
        h->setGeometry(2 + 144 * k, 179, kComparePictureSide, 60);
        h->Tag = k;
        imHistogramm[size_t(k)] = h;
        lKritSogl[size_t(k)] = label(QStringLiteral("lKritSogl") + n, kLabelColumns[k], 361, 140);
    }
    lSelect1 = label(QStringLiteral("lSelect1"), 8, 241, 460);
    lSelect2 = label(QStringLiteral("lSelect2"), 472, 241, 530);
    lHist1 = label(QStringLiteral("lHist1"), 37, 256, 300);
    lHist2 = label(QStringLiteral("lHist2"), 38, 378, 300);

    albnPrint = new TALButton(this);
    albnPrint->setObjectName(QStringLiteral("albnPrint"));
    albnPrint->setGeometry(912, 657, 98, 24);
    // A click on the button leaves the keyboard where it was, so Esc goes on closing the window.
    albnPrint->setFocusPolicy(Qt::NoFocus);
    albnPrint->OnClick = [this] { albnPrintClick(); };
    albnClose = new TALButton(this);
    albnClose->setObjectName(QStringLiteral("albnClose"));
    albnClose->setText(QStringLiteral("x"));
    albnClose->setGeometry(994, 1, 17, 16);
    albnClose->setFocusPolicy(Qt::NoFocus);
    albnClose->OnClick = [this] { albnCloseClick(); };

    // Fonts, then the size; the border fills the client area.
    ApplyFormFonts(this);
    resize(1012, 683);
    RzBorder1->setGeometry(rect());
    if (const QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    // Captions.
    TPanelsHost *host = HostOfPanels();
    for (int k = 0; k < kLayerCount; ++k) {
        QLabel *caption = host ? host->ColumnCaption(k) : nullptr;
        // The heading of the main window's column is preferred, so both windows name a layer
        // alike; without it, texts 125 to 131 serve layers 1 to 7.
        const QString text = caption ? caption->text() : LoadText(125 + k);
        lLayer[size_t(k)]->setText(text);
        lLayer[size_t(k + kLayerCount)]->setText(text);
    }
    // The legends interrupt the boxes' top edges.
    for (QLabel *l : {lHist1, lHist2}) {
        l->setText(LoadText(161) + (l == lHist1 ? QStringLiteral(" 1") : QStringLiteral(" 2")));
        l->setAutoFillBackground(true);
        // Has to follow setText: the label's filled background hides the frame line under it, so
        // the label must be just as wide as its text or it would blank more of the line.
        l->adjustSize();
    }
    const TCompareWindowHooks &hooks = CompareWindowHooks();
    albnPrint->setText(hooks.PrintCaption ? hooks.PrintCaption() : LoadText(120));
    albnClose->setToolTip(LoadText(2631));
    if (hooks.SetComparing)
        hooks.SetComparing(true);

    // The compared pair: pictures, captions and the records' layers (nothing edits a record while the
    // comparison is open, and an unsaved measurement has no file to read).
    if (PatientPanels) {
        // Either may be null; the loop below then skips that measurement.
        Panel1 = PatientPanels->FirstComparedPanel;
        Panel2 = PatientPanels->SecondComparedPanel;
    }
    for (int m = 1; m <= 2; ++m) {
        TIzmerPanel *panel = PanelOf(m);
        if (!panel)
            continue;
        auto &thumbnails = m == 1 ? Thumbnails1 : Thumbnails2;
        for (int k = 0; k < kLayerCount; ++k) {
            // The frame is drawn with 32-bit colours, so pictures in another format are converted
            // once here. A null picture stays null, and ShowPictures passes it on without a frame.
            QImage t = panel->Images.LayerBitmaps144[size_t(k)];
            if (!t.isNull() && t.format() != QImage::Format_RGB32)
                t = t.convertToFormat(QImage::Format_RGB32);
            thumbnails[size_t(k)] = t;
        }
        (m == 1 ? ColorScale1 : ColorScale2) = panel->ColorScale;
        QLabel *description = m == 1 ? lDescription1 : lDescription2;
        description->setText(panel->lDescription ? panel->lDescription->text() : QString());
        if (panel->lIzmerenie) {
            // The bands compared keep their labels, steady, until the comparison ends.
            QLabel *label = panel->lIzmerenie;
            QPalette pal = label->palette();
            const QColor ink = m == 1 ? QColor::fromRgb(look::MarkedMeasurement) : QColor(Qt::blue);
            pal.setColor(QPalette::WindowText, ink);
            pal.setColor(QPalette::Text, ink);
            label->setPalette(pal);
            label->setText(LoadText(161) + (m == 1 ? QStringLiteral(" 1") : QStringLiteral(" 2")));
            // Marks the label as belonging to a comparison; the destructor sets it back to 0 along
            // with the empty text.
            label->setProperty("Tag", 1);
        }
        (m == 1 ? Layers1 : Layers2) = LayersOf(panel->Data);
        TPanelRect s = panel->Selection;
        // Selections here are in the coordinates of the small pictures. One made at the double
        // scale is halved: {20, 40, 120, 200} becomes {10, 20, 60, 100}, and an odd 101 becomes
        // 50.
        if (!panel->SelectionAt144)
            s = {s.Left >> 1, s.Top >> 1, s.Right >> 1, s.Bottom >> 1};
        SelectRectOf(m) = s;
        // A panel that goes closes the window, from the event queue.
        connect(panel, &QObject::destroyed, this, Guarded([this] { close(); }), Qt::QueuedConnection);
    }
    FrameBitmap = QImage(kComparePictureSide, kComparePictureSide, QImage::Format_RGB32);
    // Pressing these parts moves the window. The pictures are left out because a press there
    // starts a selection.
    EnableBackgroundDrag(this, {RzBorder1, Shape1, Shape2, Shape3, shHist1Color});
    // Needed before the calculation: UpdateComparison redraws a frame only when it replaces a
    // selection without cells, so an ordinary selection would otherwise show no frame and no text.
    DrawSelectionFrames();
    UpdateComparison(false);
    if (host)
        host->ApplyMode();
}

// Undoes what the constructor did to the bands and clears the pair before the band list and the
// histogram windows are handled, so whatever runs from there finds no compared pair.
TfmCompareIzmer::~TfmCompareIzmer()
{
    // The comparison ends: the bands lose their labels.
    for (TIzmerPanel *panel : {Panel1.data(), Panel2.data()})
        if (panel && panel->lIzmerenie) {
            panel->lIzmerenie->setText(QString());
            panel->lIzmerenie->setProperty("Tag", 0);
        }
    if (PatientPanels) {
        PatientPanels->FirstComparedPanel = nullptr;
        PatientPanels->SecondComparedPanel = nullptr;
    }
    // An exception that leaves a destructor ends the program, so the calls into other windows run
    // inside the guard.
    RunGuarded([this] {
        if (const auto &show = CompareWindowHooks().ShowBandList)
            show();
        // The histogram windows that were visible when the window closed are closed; the others (hidden
        // while the second measurement was picked) are shown again, leaving the keyboard where it goes.
        if (!VisibleAtClose)
            NoteVisibleHistogramWindows();
        // A copy of guarded pointers: closing one window may delete others or change
        // PatientPanels' list, and entries deleted meanwhile read as null and are skipped.
        const QList<QPointer<QWidget>> visible = *VisibleAtClose;
        for (const QPointer<QWidget> &w : visible)
            if (w)
                w->close();
        if (PatientPanels)
            for (QWidget *w : QList<QWidget *>(PatientPanels->HistogramWindows))
                if (!visible.contains(w)) {
                    // An invalid QVariant removes the property altogether, so the window no longer
                    // counts as hidden for the pick.
                    w->setProperty("HiddenForPick", QVariant());
                    ShowAgainUnasked(w);
                }
    });
}

// Keeps guarded pointers because the list is used later, in the destructor, when some of the
// windows may be gone. An empty list still counts as noted, which differs from VisibleAtClose
// having no value.
void TfmCompareIzmer::NoteVisibleHistogramWindows()
{
    QList<QPointer<QWidget>> visible;
    if (PatientPanels)
        for (QWidget *w : PatientPanels->HistogramWindows)
            if (w->isVisible())
                visible.append(w);
    VisibleAtClose = visible;
}

void TfmCompareIzmer::closeEvent(QCloseEvent *event)
{
    // Runs for the first close only. Deletion comes later from the event loop, so another close
    // may arrive before it and must not take a new note or call the hook again.
    if (!VisibleAtClose) {
        RunGuarded([this] {
            // Comes before the hook and ApplyMode, which may show or hide windows; the list has to
            // tell what was visible at the moment of closing.
            NoteVisibleHistogramWindows();
            if (const auto &set = CompareWindowHooks().SetComparing)
                set(false);
            if (TPanelsHost *host = HostOfPanels())
                host->ApplyMode();
        });
    }
    event->accept();
}

void TfmCompareIzmer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfmCompareIzmer::albnCloseClick() { close(); }

void TfmCompareIzmer::albnPrintClick()
{
    if (const auto &print = CompareWindowHooks().Print)
        print();
}

void TfmCompareIzmer::SetStayOnTop(bool onTop)
{
    // Changing a window flag makes Qt hide the window, so nothing is touched when the flag is
    // already right.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Read before the flag changes, because the window is hidden afterwards. A window that was not
    // on the screen stays hidden.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown)
        show();
}

// Puts the seven pictures of one measurement on the screen, with the frame on each or, when none
// is given, plain. The plain form wipes the old frame as a new drag begins.
void TfmCompareIzmer::ShowPictures(int measurement, const std::optional<TPanelRect> &frame)
{
    const auto &thumbnails = measurement == 1 ? Thumbnails1 : Thumbnails2;
    // Red on pictures in the colour scale, white on the others.
    const uint32_t colour = (measurement == 1 ? ColorScale1 : ColorScale2) ? kLayerRed : kLayerWhite;
    for (int k = 0; k < kLayerCount; ++k) {
        TImageBox *im = imIzmer[size_t((measurement - 1) * kLayerCount + k)];
        const QImage &thumbnail = thumbnails[size_t(k)];
        if (thumbnail.isNull() || !frame) {
            im->SetPicture(thumbnail);
            continue;
        }
        // Composed in the work picture, then copied into the picture in one block.
        FrameBitmap = thumbnail.copy();
        // Drawn on a copy, so the stored thumbnail stays without a frame and each step of a drag
        // starts from a clean picture instead of adding one more rectangle.
        FrameRectangle(FrameBitmap, frame->Left, frame->Top, frame->Right, frame->Bottom, colour);
        im->SetPicture(FrameBitmap.copy());
    }
}

// Expects Left <= Right and Top <= Bottom. Stored selections may be the other way round, so
// callers pass them through OrderedRect or RubberBand first.
void TfmCompareIzmer::ShowSelection(int measurement, const TPanelRect &ordered)
{
    SelectLabelOf(measurement)->setText(AllocationText(measurement, ordered));
    ShowPictures(measurement, ordered);
}

void TfmCompareIzmer::DrawSelectionFrames()
{
    ShowSelection(1, OrderedRect(SelectRect1));
    ShowSelection(2, OrderedRect(SelectRect2));
    update();
}

void TfmCompareIzmer::imIzmer11MouseDown(int index, QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int measurement = index < kLayerCount ? 1 : 2;
    imIzmer[size_t(index)]->setCursor(Qt::CrossCursor);
    const QPoint at = CellEdgeOf(event);
    TPanelRect &r = SelectRectOf(measurement);
    // Only the starting corner is replaced; Right and Bottom keep the previous selection's values
    // until the button is released. In between, the stored rectangle mixes two selections and must
    // not be used for a calculation.
    r.Left = at.x();
    r.Top = at.y();
    // Holds the measurement being dragged, 1 or 2, and 0 when there is no drag.
    Dragging = measurement;
    ShowPictures(measurement, std::nullopt);
}

void TfmCompareIzmer::imIzmer11MouseMove(int index, QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const int measurement = index < kLayerCount ? 1 : 2;
    // The second press of a double click has its own event type and never reaches
    // imIzmer11MouseDown, so Dragging is 0 then, and moves with the button held are passed over.
    if (Dragging != measurement)
        return;
    const QPoint at = CellEdgeOf(event);
    // Shows the rectangle from the starting corner to the mouse without storing it. The statistics
    // stay as they were until the release.
    ShowSelection(measurement, RubberBand(SelectRectOf(measurement), at.x(), at.y()));
    update();
}

void TfmCompareIzmer::imIzmer11MouseUp(int index, QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int measurement = index < kLayerCount ? 1 : 2;
    // Done before the drag test, so the cross cursor goes even when the release belongs to no
    // drag.
    imIzmer[size_t(index)]->unsetCursor();
    if (Dragging != measurement)
        return;
    Dragging = 0;
    const QPoint at = CellEdgeOf(event);
    TPanelRect &r = SelectRectOf(measurement);
    // Stored as it comes: after a drag up or to the left, Right is less than Left.
    r.Right = at.x();
    r.Bottom = at.y();
    UpdateComparison(false);
}

// Brings statistics and histograms in line with the two selections. Unchanged selections are
// skipped unless force is set, which is needed when something else the result depends on has
// changed, such as the settings read below.
void TfmCompareIzmer::UpdateComparison(bool force)
{
    // 1.-2. Cells; a selection without cells becomes the whole picture.
    CellRect cells[2];
    for (int m = 1; m <= 2; ++m) {
        bool whole = false;
        cells[m - 1] = CompareCells(SelectRectOf(m), &whole);
        if (whole) {
            // Happens before the skip test on purpose of order: a plain click with the whole
            // picture already selected has its frame wiped by the press, gets it redrawn here, and
            // then returns below without a calculation because the rectangle equals ComputedRect.
            SelectRectOf(m) = {0, 0, kComparePictureSide, kComparePictureSide};
            ShowSelection(m, SelectRectOf(m));
            update();
        }
    }
    // 3. Skip test.
    if (!force && ComputedRect1 == SelectRect1 && ComputedRect2 == SelectRect2)
        return;
    // 4.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors are stacked, so each one set needs one restore. The scope guard gives it on
    // every way out, exceptions included.
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    ComputedRect1 = SelectRect1;
    ComputedRect2 = SelectRect2;
    // ProgramSettings must exist by now. The values are read anew at each calculation, so changed
    // settings show only after the next one.
    const CProgramSettings &st = *ProgramSettings;
    const RegionStatistics first = CalcRegionStatistics(Layers1, cells[0], st.ConductivityCorrection);
    const RegionStatistics second = CalcRegionStatistics(Layers2, cells[1], st.ConductivityCorrection);
    for (int k = 0; k < kLayerCount; ++k)
        RegionHist1[size_t(k)] = first.Layers[size_t(k)].Histogram;
    const CurveStyle style{st.HistogramGraphType, st.InterpolationCoefficient};
    // The :: is needed: inside the class the plain name means this method, which would hide the
    // free function that builds the texts and histograms.
    const ComparisonView view = ::UpdateComparison(first, second, style, EmptySmallHistogram());
    for (int k = 0; k < kLayerCount; ++k) {
        const size_t a = size_t(k), b = size_t(k + kLayerCount);
        ShowStatisticsTexts(view.First[a], lAverag[a], lRMSD[a], lMin[a], lMax[a], lExtremum[a]);
        ShowStatisticsTexts(view.Second[a], lAverag[b], lRMSD[b], lMin[b], lMax[b], lExtremum[b]);
        lKritSogl[a]->setText(view.Discrepancy[a]);
        imHistogramm[a]->SetPicture(view.Histograms[a]);
    }
    // Counts calculations really made; calls that ended at the skip test are left out.
    ++Computations;
    update();
}

void TfmCompareIzmer::imIzmer11DblClick(int index)
{
    const int measurement = index < kLayerCount ? 1 : 2;
    TIzmerPanel *panel = PanelOf(measurement);
    if (!panel || !PatientPanels)
        return;
    // The Tag gives the layer directly: index 9 has Tag 2, as index 2 does.
    const int layer = imIzmer[size_t(index)]->Tag;
    // 1. A visible window of that panel and layer comes to the front.
    for (QWidget *w : PatientPanels->HistogramWindows)
        if (auto *h = qobject_cast<TfmHistogram *>(w); h && h->isVisible() && h->Panel == panel && h->Layer == layer) {
            h->raise();
            GiveKeyboard(h);
            return;
        }
    // 2. A new one, set up from the panel.
    auto *h = new TfmHistogram;
    // Comes before the move below, which uses the window's width and height to centre it.
    h->SetupFromPanel(panel, layer);
    h->setProperty("HelpContext", HelpContexts::HistogramWindow);
    // 3. Centred on the main window, then moved aside while a visible window shares its left or top.
    QRect area;
    TPanelsHost *host = HostOfPanels();
    if (QWidget *main = host ? host->MainWindow() : nullptr)
        area = main->frameGeometry();
    else if (const QScreen *s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    h->move(area.center() - QPoint(h->width() / 2, h->height() / 2));
    h->show();
    // Each shift starts the search again, since the new place may meet a window already passed.
    // With others at (100, 100) and (120, 120), a window at (100, 100) goes to (120, 120) and then
    // (140, 140). The position only grows, so another window can stop it once by its left and once
    // by its top at most, and the loop ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (QWidget *other : PatientPanels->HistogramWindows)
            if (other != h && other->isVisible() && (other->x() == h->x() || other->y() == h->y())) {
                h->move(h->pos() + QPoint(20, 20));
                moved = true;
                break;
            }
    }
}

// Returns the comparison window, or null when there is no valid pair: both panels must be set,
// differ, and still be in PanelList.
TfmCompareIzmer *OpenCompareWindow()
{
    if (!PatientPanels)
        return nullptr;
    TIzmerPanel *first = PatientPanels->FirstComparedPanel, *second = PatientPanels->SecondComparedPanel;
    if (!first || !second || first == second || !PatientPanels->PanelList.contains(first) ||
        !PatientPanels->PanelList.contains(second))
        return nullptr;
    // The window takes the keyboard as it opens (Esc closes it at once).
    if (fmCompareIzmer) {
        // The open window keeps the pair it was made with; it is brought forward and not filled
        // again from PatientPanels.
        fmCompareIzmer->raise();
        GiveKeyboard(fmCompareIzmer);
        return fmCompareIzmer;
    }
    auto *w = new TfmCompareIzmer;
    // Set before show(), so code run by the showing finds the window. Code called from the
    // constructor still sees null.
    fmCompareIzmer = w;
    w->show();
    w->raise();
    GiveKeyboard(w);
    return w;
}
