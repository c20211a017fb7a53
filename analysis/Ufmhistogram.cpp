/*
 * Runs a frameless tool window that shows one layer of a measurement panel as a picture, with a
 * histogram and statistics of the selected cells. SetupFromPanel copies the layer values and
 * display state in and calls RenderImage, which rebuilds the colour bar and the unframed BaseImage
 * and goes on to ComputeStatistics. Mouse handlers change Selection or Regions in steps of 8
 * pixels and end in ComputeStatistics too; frames are drawn on copies of BaseImage. The layer
 * chart, two-region and six-region modes share Regions and RegionIndex, so entering one disables
 * the buttons of the other two. Message boxes and dialogs may see the window closed under them, so
 * methods that go on using members afterwards test a QPointer first.
 */
#include "analysis/Ufmhistogram.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cstring>

#include "analysis/normalist.h"
#include "measurement/Ufmparameters.h"
#include "measurement/Ufmselectregion.h"
#include "measurement/histogramdraw.h"
#include "measurement/panelglyphs.h"
#include "measurement/patientpanels.h"
#include "platform/bmpimage.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"
#include "platform/ini.h"
#include "platform/xls.h"
#include "settings/windowlisting.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/helpcontexts.h"
#include "settings/texthelpers.h"
#include "settings/windowstacking.h"

namespace {

// The short height cuts the window just below the first statistics box, which ends at 495 + 57 =
// 552. The second box starts at 560 and is seen only at the full height. UpdateLegend picks
// between the two.
constexpr int kShortHeight = 553;
constexpr int kFullHeight = 638;
constexpr int kToolColumnHeight = 119; // RzBorder2: the part of the tool column that belongs to the window
constexpr QRgb kInactiveGrey = 0x808080;
const QColor kNormGreen(0, 128, 0); // the class library's clGreen

// Null while there is no PatientPanels, so callers test the result before using it.
TPanelsHost *HostOfPanels() { return PatientPanels ? PatientPanels->Host() : nullptr; }

// While this is true the mouse handlers and the BMP save give up early. Without a host it is
// false, so the window still works on its own.
bool WhatThisDown()
{
    TPanelsHost *host = HostOfPanels();
    return host && host->WhatThisDown();
}

// The caller gets a picture of its own to draw on. The shared placeholder is deep-copied so that
// bars and curves never end up in it, and a new one is made when none is kept.
QImage EmptyHistogramPicture()
{
    if (PatientPanels && !PatientPanels->HistogramPlaceholder.isNull())
        return PatientPanels->HistogramPlaceholder.copy();
    return MakeHistogramPlaceholder(kHistogramPictureWidth, kHistogramPictureHeight);
}

// emplace returns a reference to the value it stored, so one expression sets both brush and pen.
// The mask drops the alpha byte that QColor::rgb() sets: red comes as 0xFFFF0000 and is stored as
// 0xFF0000, the form used for the other shape colours here.
void SetSwatch(TShape *swatch, const QColor &colour)
{
    swatch->PenColor = swatch->BrushColor.emplace(colour.rgb() & 0xFFFFFF);
    swatch->update();
}

// Integer division cuts toward zero, so 23 gives 16, 7 gives 0 and -5 also gives 0. Values beyond
// the picture stay beyond it (300 gives 296), so a caller that needs a point inside must clamp as
// well.
int Snap(int v) { return v / 8 * 8; }

PixelRect ToPixelRect(const TPanelRect &r) { return PixelRect{r.Left, r.Top, r.Right, r.Bottom}; }

// Gives a usable palette for whatever count comes in: the count is held to 0..2 and Palette16
// stands in if the lookup returns null.
const uint32_t *PaletteOfCount(int count)
{
    const uint32_t *p = PaletteForColorCount(std::clamp(count, 0, 2));
    return p ? p : Palette16.data();
}

} // namespace

// The parent owns the new shape through Qt's object tree, and place is in the parent's
// coordinates. An empty brush is passed on as an empty BrushColor.
TShape *NewShape(QWidget *parent, const char *name, QRect place, std::optional<QRgb> brush, QRgb pen)
{
    auto *s = new TShape(parent);
    s->setObjectName(QLatin1String(name));
    s->setGeometry(place);
    s->BrushColor = brush;
    s->PenColor = pen;
    return s;
}

// Sets the texts but not the label sizes. ComputeStatistics runs adjustSize over the labels once
// both groups are filled.
void ShowStatisticsTexts(const StatisticsTexts &t, QLabel *average, QLabel *rmsd, QLabel *min, QLabel *max,
                         QLabel *extremum)
{
    average->setText(t.Average);
    rmsd->setText(t.RMSD);
    min->setText(t.Min);
    max->setText(t.Max);
    extremum->setText(t.Extremum);
}

// ---- THistogramPicture

THistogramPicture::THistogramPicture(QWidget *parent, bool stretch) : QWidget(parent), Stretch(stretch) {}

// The repaint is queued by update(), so several calls in one handler cost a single paint. A null
// image is allowed and leaves the widget unpainted.
void THistogramPicture::SetPicture(const QImage &image)
{
    Image = image;
    update();
}

// Without Stretch the image is drawn unscaled from the top left corner, which lets the handlers of
// the layer picture and the main histogram use mouse positions directly as picture coordinates.
void THistogramPicture::paintEvent(QPaintEvent *)
{
    if (Image.isNull())
        return;
    QPainter p(this);
    if (Stretch)
        p.drawImage(rect(), Image);
    else
        p.drawImage(0, 0, Image);
}

// With no handler set the event goes to QWidget, whose default ignores a press so that it can
// travel on to the parent widget. The move and release handlers follow the same rule.
void THistogramPicture::mousePressEvent(QMouseEvent *event)
{
    if (!OnMouse)
        return QWidget::mousePressEvent(event);
    RunGuarded([&] { OnMouse(event); });
}

void THistogramPicture::mouseMoveEvent(QMouseEvent *event)
{
    if (!OnMouse)
        return QWidget::mouseMoveEvent(event);
    RunGuarded([&] { OnMouse(event); });
}

void THistogramPicture::mouseReleaseEvent(QMouseEvent *event)
{
    if (!OnMouse)
        return QWidget::mouseReleaseEvent(event);
    RunGuarded([&] { OnMouse(event); });
}

// ---- TfmHistogram

TfmHistogram::TfmHistogram(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    KeepAboveMainWindow(this);
    setObjectName(QStringLiteral("fmHistogram"));
    setWindowTitle(WindowTitleOf(this));
    setProperty("HelpContext", HelpContexts::HistogramWindow);
    // Closing deletes the object. A method that runs a dialog or message box can therefore come
    // back to a window that is gone, which is what the QPointer checks further down are for.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    resize(629, 636);

    // Places a label without giving it a size. Its text may still change, so adjustSize or an
    // explicit resize has to follow.
    auto label = [this](QWidget *parent, const char *name, int x, int y, int pixelSize, const QString &text = {}) {
        auto *l = new QLabel(text, parent);
        l->setObjectName(QLatin1String(name));
        QFont f = l->font();
        f.setPixelSize(pixelSize);
        l->setFont(f);
        l->move(x, y);
        return l;
    };
    auto shape = [this](const char *name, QRect r, std::optional<QRgb> brush, QRgb pen) {
        return NewShape(this, name, r, brush, pen);
    };

    // Boxes first: the labels lie over them.
    Shape = shape("Shape", QRect(21, 495, 288, 57), 0x000000, 0xFFFFFF);
    Shape1 = shape("Shape1", QRect(21, 560, 288, 57), 0x000000, 0xFFFFFF);

    rzBorder = new TBandBorder(this);
    rzBorder->setObjectName(QStringLiteral("rzBorder"));
    rzBorder->setGeometry(20, 0, 290, 636);
    // This band has no left side and RzBorder2 below has no right side, so the two read as one
    // outline with the tool column open towards the picture.
    rzBorder->Sides = TBandBorder::Top | TBandBorder::Right | TBandBorder::Bottom;
    RzBorder2 = new TBandBorder(this);
    RzBorder2->setObjectName(QStringLiteral("RzBorder2"));
    RzBorder2->setGeometry(0, 0, 21, kToolColumnHeight);
    RzBorder2->Sides = TBandBorder::Left | TBandBorder::Top | TBandBorder::Bottom;
    plLeft = new QWidget(this);
    plLeft->setObjectName(QStringLiteral("plLeft"));
    // Lies under the tool column. The mask set in UpdateLegend leaves out what is left of x = 20
    // from y = 119 down, so of this strip, 21 pixels wide, just the column x = 20 can be seen.
    plLeft->setGeometry(0, kToolColumnHeight, 21, 60);
    RzBorder1 = new TBandBorder(plLeft);
    RzBorder1->setObjectName(QStringLiteral("RzBorder1"));
    RzBorder1->setGeometry(0, 0, 21, 60);
    RzBorder1->Sides = TBandBorder::AllSides;

    lDescription = label(this, "lDescription", 3, 1, 13);
    lDescription->resize(285, 16);
    albnClose = new TALButton(this);
    albnClose->setObjectName(QStringLiteral("albnClose"));
    albnClose->setText(QStringLiteral("x"));
    albnClose->setGeometry(292, 1, 17, 16);
    // The close button and the tools take no keyboard focus, so a click on them does not draw keys
    // such as Esc away from the window's own keyPressEvent.
    albnClose->setFocusPolicy(Qt::NoFocus);
    albnClose->OnClick = [this] { albnCloseClick(); };

    imMeasuring = new THistogramPicture(this);
    imMeasuring->setObjectName(QStringLiteral("imMeasuring"));
    imMeasuring->setGeometry(21, 18, 288, 288);
    // Without tracking Qt sends moves only while a button is held, and the cell readout would not
    // follow a free pointer.
    imMeasuring->setMouseTracking(true);
    imMeasuring->OnMouse = [this](QMouseEvent *e) {
        switch (e->type()) {
        case QEvent::MouseButtonPress: imMeasuringMouseDown(e); break;
        case QEvent::MouseMove: imMeasuringMouseMove(e); break;
        case QEvent::MouseButtonRelease: imMeasuringMouseUp(e); break;
        default: break;
        }
    };
    rzpl3D = new QWidget(this);
    rzpl3D->setObjectName(QStringLiteral("rzpl3D"));
    // Covers exactly the area of the layer picture. It stays hidden until algbn3DClick has a view
    // to put there.
    rzpl3D->setGeometry(21, 18, 288, 288);
    rzpl3D->setAutoFillBackground(true);
    {
        QPalette black = rzpl3D->palette();
        black.setColor(QPalette::Window, Qt::black);
        rzpl3D->setPalette(black);
    }
    rzpl3D->hide();

    imHistogram = new THistogramPicture(this);
    imHistogram->setObjectName(QStringLiteral("imHistogram"));
    imHistogram->setGeometry(21, 306, 288, 120);
    // Tracking is needed here so that the cursor can change over a range line before a button is
    // pressed.
    imHistogram->setMouseTracking(true);
    imHistogram->OnMouse = [this](QMouseEvent *e) {
        switch (e->type()) {
        case QEvent::MouseButtonPress: imHistogramMouseDown(e); break;
        case QEvent::MouseMove: imHistogramMouseMove(e); break;
        case QEvent::MouseButtonRelease: imHistogramMouseUp(e); break;
        default: break;
        }
    };
    plLC = new QWidget(this);
    plLC->setObjectName(QStringLiteral("plLC"));
    plLC->setGeometry(21, 306, 288, 150);
    imLC = new THistogramPicture(plLC);
    imLC->setObjectName(QStringLiteral("imLC"));
    imLC->setGeometry(0, 0, 288, 130);
    lLayer1 = label(plLC, "lLayer1", 0, 132, 12);
    lLayer7 = label(plLC, "lLayer7", 250, 132, 12);
    lY00 = label(plLC, "lY00", 0, 0, 12, QStringLiteral("0.0"));
    lY10 = label(plLC, "lY10", 0, 116, 12, QStringLiteral("1.0"));
    // The chart's scale captions are kept hidden; the panel covers the colour bar while it is shown.
    lY00->hide();
    lY10->hide();
    plLC->setAutoFillBackground(true);
    plLC->hide();

    imScale = new THistogramPicture(this, true);
    imScale->setObjectName(QStringLiteral("imScale"));
    imScale->setGeometry(21, 426, 288, 13);
    lScaleLeft = label(this, "lScaleLeft", 23, 438, 12, QStringLiteral("0.0"));
    lScaleMid = label(this, "lScaleMid", 156, 438, 12, QStringLiteral("0.5"));
    lScaleRight = label(this, "lScaleRight", 290, 438, 12, QStringLiteral("1.0"));
    lCoordinate = label(this, "lCoordinate", 28, 455, 12);
    lSelect = label(this, "lSelect", 28, 471, 12);

    shHist1Color = shape("shHist1Color", QRect(27, 488, 25, 14), 0xFFFF00, 0xFFFF00);
    lHist1 = label(this, "lHist1", 56, 487, 12);
    lAverage = label(this, "lAverage", 28, 502, 12);
    lRMSD = label(this, "lRMSD", 188, 502, 12);
    lMin = label(this, "lMin", 28, 518, 12);
    lMax = label(this, "lMax", 188, 518, 12);
    lExtremum = label(this, "lExtremum", 28, 534, 12);
    shHist2Color = shape("shHist2Color", QRect(27, 553, 25, 14), 0x008000, 0x008000);
    lHist2 = label(this, "lHist2", 56, 552, 12);
    lAverage1 = label(this, "lAverage1", 28, 567, 12);
    lRMSD1 = label(this, "lRMSD1", 188, 567, 12);
    lMin1 = label(this, "lMin1", 28, 583, 12);
    lMax1 = label(this, "lMax1", 188, 583, 12);
    lExtremum1 = label(this, "lExtremum1", 28, 599, 12);
    lKritSogl = label(this, "lKritSogl", 28, 619, 12);
    // The legends sit on their boxes' top lines and break them: black under the text, a margin each side.
    for (QLabel *l : {lHist1, lHist2}) {
        l->setContentsMargins(3, 0, 3, 0);
        l->setAutoFillBackground(true);
        QPalette pal = l->palette();
        pal.setColor(QPalette::Window, Qt::black);
        l->setPalette(pal);
        l->raise();
    }
    lKritSogl->resize(197, 16);

    // Builds one tool button. A help context of 0 sets no property, and a null click leaves the
    // button without an action. Despite its name, algbnContrastPaint serves as the paint hook of
    // each button made here.
    auto tool = [this](QWidget *parent, const char *name, int y, int helpContext, void (TfmHistogram::*click)()) {
        auto *b = new TALGraphicButton(parent);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(1, y, 20, 20);
        b->Glyphs = &ToolGlyphs();
        b->setFocusPolicy(Qt::NoFocus);
        if (helpContext)
            b->setProperty("HelpContext", helpContext);
        if (click)
            b->OnClick = [this, click] { (this->*click)(); };
        b->OnPaint = [this](TALGraphicButton *button) { return algbnContrastPaint(button); };
        return b;
    };
    algbnContrast = tool(this, "algbnContrast", 18, 0, &TfmHistogram::algbnContrastClick);
    algbnSelect = tool(this, "algbnSelect", 38, 0, &TfmHistogram::algbnSelectClick);
    algbnColor = tool(this, "algbnColor", 58, 0, &TfmHistogram::algbnColorClick);
    algbnScale = tool(this, "algbnScale", 78, 0, &TfmHistogram::algbnScaleClick);
    algbn3D = tool(this, "algbn3D", 98, 0, &TfmHistogram::algbn3DClick);
    algbnLC = tool(this, "algbnLC", 98, 0, &TfmHistogram::algbnLCClick);
    algbnSelect2 = tool(this, "algbnSelect2", 118, 0, &TfmHistogram::algbnSelect2Click);
    algbnSelect6 = tool(this, "algbnSelect6", 138, 0, &TfmHistogram::algbnSelect6Click);
    // algbnLC has the same place as algbn3D (y = 98), so the two are meant as alternatives. The
    // chart and region tools start hidden.
    for (TALGraphicButton *b : {algbnLC, algbnSelect2, algbnSelect6})
        b->hide();

    // The six region histograms start at x = 310, just past the normal window width of 310, and so
    // stay out of sight until algbnSelect6Click widens the window. The last one begins at 19 + 103
    // * 5 = 534 and ends at 634, which needs the full height.
    for (int k = 0; k < 6; ++k) {
        THistogramPicture *im = ImageSelect[size_t(k)] = new THistogramPicture(this, true);
        im->setObjectName(QStringLiteral("ImageSelect%1").arg(k + 1));
        im->setGeometry(310, 19 + 103 * k, 288, 100);
        // The property counts from 1 while the handlers and arrays count from 0. The lambda below
        // checks 1..6 and passes tag - 1.
        im->setProperty("Tag", k + 1);
        im->setMouseTracking(true);
        im->OnMouse = [this, im](QMouseEvent *e) {
            const int tag = im->property("Tag").toInt();
            if (tag < 1 || tag > 6)
                return;
            switch (e->type()) {
            case QEvent::MouseButtonPress: ImageSelect1MouseDown(tag - 1, e); break;
            case QEvent::MouseMove: ImageSelect1MouseMove(tag - 1, e); break;
            case QEvent::MouseButtonRelease: ImageSelect1MouseUp(tag - 1, e); break;
            default: break;
            }
        };
        lSelectDopHist[size_t(k)] =
            label(this, QStringLiteral("lSelectDopHist%1").arg(k + 1).toLatin1().constData(), 312, 20 + 103 * k, 12,
                  QString::number(k + 1));
        // SetActiveLook does not list these captions, so the black set here stays when the window
        // gains or loses activation.
        QPalette black = lSelectDopHist[size_t(k)]->palette();
        black.setColor(QPalette::WindowText, Qt::black);
        lSelectDopHist[size_t(k)]->setPalette(black);
    }

    advpopmnuSave = new QMenu(this);
    advpopmnuSave->setObjectName(QStringLiteral("advpopmnuSave"));
    mnuitSaveBMP = advpopmnuSave->addAction(QString());
    mnuitSaveBMP->setObjectName(QStringLiteral("mnuitSaveBMP"));
    mnuitSaveXLS = advpopmnuSave->addAction(QString());
    mnuitSaveXLS->setObjectName(QStringLiteral("mnuitSaveXLS"));
    mnuitSaveXLS->setVisible(false);
    connect(mnuitSaveBMP, &QAction::triggered, this, [this] { RunGuarded([this] { mnuitSaveBMPClick(); }); });
    connect(mnuitSaveXLS, &QAction::triggered, this, [this] { RunGuarded([this] { mnuitSaveXLSClick(); }); });
    // The right button opens the save menu through this policy. imMeasuringMouseDown ignores
    // buttons other than the left, so opening the menu does not start a selection.
    imMeasuring->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(imMeasuring, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { advpopmnuSave->popup(imMeasuring->mapToGlobal(at)); });

    // 2. Fonts.
    ApplyFormFonts(this);
    // 3. Width, menu captions.
    resize(310, height());
    mnuitSaveBMP->setText(LoadText(504) + QStringLiteral(" BMP"));
    mnuitSaveXLS->setText(LoadText(504) + QStringLiteral(" XLS"));
    // 5. Readouts.
    lCoordinate->setText(FormatNumberedText(LoadText(800), {0.0, 0.0, 0.0}));
    lSelect->setText(SelectionReadout(0, 0, 288, 288));
    for (QLabel *l : {lCoordinate, lSelect, lDescription})
        l->adjustSize();
    // adjustSize above shrank the caption to its text. It goes back to 285 pixels, so it ends at 3
    // + 285 = 288, short of the close button at 292, however long the text gets.
    lDescription->resize(285, 16);
    // 6. The layer chart's captions follow the main window's.
    if (TPanelsHost *host = HostOfPanels()) {
        if (QLabel *c = host->ColumnCaption(0))
            lLayer1->setText(c->text());
        if (QLabel *c = host->ColumnCaption(6))
            lLayer7->setText(c->text());
    }
    for (QLabel *l : {lLayer1, lLayer7})
        l->adjustSize();
    // Aligned to the right edge of the chart. This uses the label's width, so it has to come after
    // adjustSize.
    lLayer7->move(plLC->width() - lLayer7->width(), lLayer7->y());
    // 8. The empty histogram picture.
    imHistogram->SetPicture(EmptyHistogramPicture());

    // The window has no title bar to drag, so the listed boxes, borders and colour bar serve as
    // grips along with the bare background.
    EnableBackgroundDrag(this, {Shape, Shape1, imScale, shHist1Color, shHist2Color, rzBorder, RzBorder1, RzBorder2});
    // Starts in the inactive colours. changeEvent switches to white when the window is activated.
    SetActiveLook(false);
    UpdateHints();
    UpdateLegend();

    // 10. The set's list and the main window's mode.
    if (PatientPanels) {
        // The list is changed before ApplyMode runs, here and in the destructor, so that the host
        // works from the new state. Keep that order.
        PatientPanels->HistogramWindows.append(this);
        if (TPanelsHost *host = PatientPanels->Host())
            host->ApplyMode();
    }
}

TfmHistogram::~TfmHistogram()
{
    // The relief first: it reads the window while it goes.
    View3D.reset();
    if (PatientPanels) {
        PatientPanels->HistogramWindows.removeAll(this);
        if (TPanelsHost *host = PatientPanels->Host())
            host->ApplyMode();
    }
}

// A null panel or a layer outside 0..kLayerCount - 1 leaves the window as it was. The texts and
// cell values are copied, so the caption, the save path and the selection's statistics do not
// depend on the panel staying alive.
void TfmHistogram::SetupFromPanel(TIzmerPanel *panel, int layer)
{
    if (!panel || layer < 0 || layer >= kLayerCount)
        return;
    DateText = panel->DateText;
    PatientCodeText = panel->PatientCode();
    FilePathText = panel->FilePath;
    Panel = panel;
    Layer = layer;
    ThresholdKey = panel->Images.LayerKey[size_t(layer)];
    Display = panel->DisplayState();
    Palette = panel->Palette;
    UpdateDescription();
    // The record is packed: its floats are read byte-wise into the window's own copy.
    const uint8_t *bytes = LayerRecordView::Of(panel->Data).Layer(layer);
    for (int i = 0; i < kLayerCells; ++i)
        GridCopy[size_t(i)] = ReadLayerValue(bytes, size_t(i));
    // Points into the window's own array, so it stays valid as long as the window does. A later
    // setup overwrites the same storage.
    LayerGrid = GridCopy.data();
    RenderImage();
}

// Draws whatever Display now holds, so callers change Display first and then call this. If
// RenderIsCurrent finds the state equal to the cached one, it returns before doing anything,
// statistics and hints included.
void TfmHistogram::RenderImage()
{
    // 1. Skip test.
    if (RenderIsCurrent(DisplayCache, Display, false))
        return;
    DisplayCache = Display;
    const CProgramSettings &st = *ProgramSettings;
    TIzmerPanel *panel = Panel;

    // 2. Scale range.
    double lo = st.ScaleMin, hi = st.ScaleMax;
    // With the relative scale the colours span the values the panel really has; otherwise, or
    // without a panel, they span the fixed limits from the settings.
    if (st.RelativeScale && panel) {
        lo = panel->Images.ResampledMin;
        hi = panel->Images.ResampledMax;
    }
    // The contrast limits are fractions, 0.0 to 1.0 when untouched. They are turned into column
    // positions here because RenderScaleBar works with columns.
    const int left = ContrastColumn(lo, hi, Display.ContrastLeft);
    const int right = ContrastColumn(lo, hi, Display.ContrastRight);

    // 3. Threshold ranges and palette.
    HighlightRanges ranges{BenignLower, BenignUpper, SuspiciousLower, SuspiciousUpper};
    // The ranges go in with the current member values and are written back afterwards. The members
    // must be kept up to date because GradedRanges hands them to the dialogs.
    UpdateHighlightRanges(ranges, ThresholdKey, Display.BenignChanges, Display.SuspiciousChanges);
    BenignLower = ranges.BenignLower;
    BenignUpper = ranges.BenignUpper;
    SuspiciousLower = ranges.SuspiciousLower;
    SuspiciousUpper = ranges.SuspiciousUpper;
    // An unknown colour count gives null, and then the palette in use is kept.
    if (const uint32_t *p = PaletteForColorCount(Display.ColorCount))
        Palette = p;

    // 4. The colour bar.
    imScale->SetPicture(RenderScaleBar(Display, left, right, ranges));

    // 5, 6. The layer picture: the panel's, or the window's own.
    if (panel) {
        // This flag decides where the picture comes from. While it is false the window mirrors the
        // panel's own picture; once a tool here has changed a setting, the window renders the
        // layer itself from Display.
        if (!OwnDisplaySettings) {
            BaseImage = panel->LargeLayerPicture(Layer).copy();
        } else {
            const LayerRenderSettings settings{st.ConductivityCorrection, st.RelativeScale, st.ScaleMin, st.ScaleMax,
                                               false};
            // Rendering needs the resampled pixels of all layers. If the panel does not hold them
            // yet, BaseImage keeps its last content.
            if (panel->Images.ResampledLayers.size() >= size_t(kLayerCount) * kLayerPicturePixels) {
                RenderOwnLayerImage(OwnImage, panel->Images.ResampledLayer(Layer),
                                    LayerRecordView::Of(panel->Data).ElectrodeFlags, Display, settings,
                                    panel->Images.ResampledMin, panel->Images.ResampledMax, ThresholdKey);
                BaseImage = OwnImage.copy();
            }
        }
    }
    // 7. The selection frame.
    RestoreImage();
    // 8.
    ComputeStatistics(false);
    UpdateHints();
    if (Show3D && View3D)
        View3D->RebuildLists();
    update();
}

// Builds the shown picture anew from BaseImage, so old frames vanish without being erased. In a
// region mode the regions up to RegionIndex are framed as well. A null base gives an empty
// picture.
void TfmHistogram::RestoreImage()
{
    QImage picture = BaseImage.isNull() ? QImage() : BaseImage.copy();
    if (!picture.isNull()) {
        if (picture.format() != QImage::Format_RGB32)
            picture = picture.convertToFormat(QImage::Format_RGB32);
        FrameSelection(picture);
        if (RegionMode())
            FrameRegions(picture, RegionIndex);
    }
    imMeasuring->SetPicture(picture);
}

// Red on the colour scale, white otherwise. Regions are drawn in blue or black, so the selection
// can be told from them on either scale.
void TfmHistogram::FrameSelection(QImage &picture) const
{
    FrameRectangle(picture, Selection.Left, Selection.Top, Selection.Right, Selection.Bottom,
                   Display.ColorScale ? kLayerRed : kLayerWhite);
}

// Frames regions 0 to last. Callers pass RegionIndex - 1 to leave out the region being started;
// with index 0 that is -1 and the loop does not run. Corners are ordered and clamped here because
// a stored region may still have them in drag order.
void TfmHistogram::FrameRegions(QImage &picture, int last) const
{
    const uint32_t colour = Display.ColorScale ? 0x0000FF : kLayerBlack;
    last = std::min(last, int(Regions.size()) - 1);
    for (int k = 0; k <= last; ++k) {
        const TPanelRect &r = Regions[size_t(k)];
        const int l = std::clamp(std::min(r.Left, r.Right), 0, kLayerPictureSide);
        const int rr = std::clamp(std::max(r.Left, r.Right), 0, kLayerPictureSide);
        const int t = std::clamp(std::min(r.Top, r.Bottom), 0, kLayerPictureSide);
        const int b = std::clamp(std::max(r.Top, r.Bottom), 0, kLayerPictureSide);
        if (l == rr && t == b && l == 0 && t == 0)
            continue; // an empty region
        FrameRectangle(picture, l, t, rr, b, colour);
        // In two-region mode there is just one region besides the selection, so it gets no number.
        if (TwoRegionMode)
            continue;
        QPainter p(&picture);
        QFont font(QStringLiteral("Arial"));
        font.setPointSize(8);
        font.setBold(true);
        font.setStyleStrategy(QFont::NoAntialias);
        p.setFont(font);
        p.setPen(QColor::fromRgb(0xFF000000u | colour));
        p.drawText(QRect(l + 1, t, 40, 20), Qt::AlignLeft | Qt::AlignTop, QString::number(k + 1));
    }
}

// Differs from RestoreImage in leaving the regions out whatever the mode. It is used when a mode
// is switched off, while Regions still holds the old rectangles.
void TfmHistogram::RestoreLayerPicture()
{
    QImage picture = BaseImage.isNull() ? QImage() : BaseImage.copy();
    if (!picture.isNull()) {
        if (picture.format() != QImage::Format_RGB32)
            picture = picture.convertToFormat(QImage::Format_RGB32);
        FrameSelection(picture);
    }
    imMeasuring->SetPicture(picture);
}

// True only if both compared panels are set and this window shows one of them. Compared below is
// looser: a partner, or one matching panel alone, is enough.
bool TfmHistogram::OnComparedPair() const
{
    if (!PatientPanels || !Panel)
        return false;
    const TIzmerPanel *first = PatientPanels->FirstComparedPanel, *second = PatientPanels->SecondComparedPanel;
    return first && second && (Panel == first || Panel == second);
}

bool TfmHistogram::Compared() const
{
    if (PartnerPanel)
        return true;
    if (!PatientPanels || !Panel)
        return false;
    return (PatientPanels->FirstComparedPanel && Panel == PatientPanels->FirstComparedPanel) ||
           (PatientPanels->SecondComparedPanel && Panel == PatientPanels->SecondComparedPanel);
}

// The compared pair comes before the partner. layer is written only when a source is found, so
// callers preset it. Null can come back even when Compared() is true, namely with one compared
// panel set and no partner.
TIzmerPanel *TfmHistogram::ComparisonSource(int &layer) const
{
    if (OnComparedPair()) {
        layer = Layer;
        TIzmerPanel *first = PatientPanels->FirstComparedPanel;
        return Panel == first ? PatientPanels->SecondComparedPanel.data() : first;
    }
    if (PartnerPanel) {
        layer = PartnerLayer;
        return PartnerPanel;
    }
    return nullptr;
}

// Recomputes cells, statistics and histogram for Selection. Without force it stops once the frames
// are redrawn if the selection is the one computed last. Use force when something other than the
// selection has changed, such as the partner, the second region or the drawn range lines.
void TfmHistogram::ComputeStatistics(bool force)
{
    WatchPartner();
    // 1. Cells.
    bool whole = false;
    const CellRect cells = SelectionCells(Selection.Left, Selection.Top, Selection.Right, Selection.Bottom, &whole);
    // SelectionCells may decide that the selection stands for the whole picture. Selection is then
    // replaced by the full square, so that the frame, the readout and LastSelection agree with the
    // cells used.
    if (whole) {
        Selection = {0, 0, kLayerPictureSide, kLayerPictureSide};
        lSelect->setText(SelectionReadout(0, 0, 288, 288));
        lSelect->adjustSize();
    }
    // 2. The picture framed anew.
    RestoreImage();
    // 3. Skip test.
    if (!force && LastSelection && *LastSelection == Selection)
        return;
    // 4.
    QImage picture = EmptyHistogramPicture();
    LastSelection = Selection;
    // Cleared up front so that a selection without cells leaves an empty histogram rather than the
    // previous one.
    SelectionHistogram = {};

    const CProgramSettings &st = *ProgramSettings;
    const double correction = st.ConductivityCorrection;
    const LayerStatistics stats = ComputeLayerStatistics(LayerGrid, cells, correction);
    QStringList errors;
    if (stats.Count == 0) {
        // 11. No cell: zeros everywhere, the empty grid.
        const StatisticsTexts zero = ZeroStatisticsTexts();
        ShowStatisticsTexts(zero, lAverage, lRMSD, lMin, lMax, lExtremum);
        ShowStatisticsTexts(zero, lAverage1, lRMSD1, lMin1, lMax1, lExtremum1);
        lKritSogl->setText(DiscrepancyText(0.0));
    } else {
        // 5, 6, 8.
        SelectionHistogram = stats.Histogram;
        ShowStatisticsTexts(StatisticsTextsOf(stats.Mean, stats.RMSD, stats.Min, stats.Max, ExtremumValue(stats.Extremum)),
                            lAverage, lRMSD, lMin, lMax, lExtremum);
        // 7. The second region, less its overlap with the selection.
        if (TwoRegionMode) {
            // Region 0 is the second region. An all-zero rectangle means it has not been drawn; it
            // gives a count of 0 and so zero texts.
            const TPanelRect &r = Regions[0];
            const LayerStatistics other =
                r == TPanelRect{} ? LayerStatistics{}
                                  : SecondRegionStatistics(LayerGrid, ToPixelRect(Selection), ToPixelRect(r), correction);
            if (other.Count == 0) {
                ShowStatisticsTexts(ZeroStatisticsTexts(), lAverage1, lRMSD1, lMin1, lMax1, lExtremum1);
            } else {
                const StatisticsTexts t = StatisticsTextsOf(other.Mean, other.RMSD, other.Min, other.Max, 0);
                lAverage1->setText(t.Average);
                lRMSD1->setText(t.RMSD);
                lMin1->setText(t.Min);
                lMax1->setText(t.Max);
            }
        }
        // 9. The selection's own histogram.
        TIzmerPanel *panel = Panel;
        // The norm comparison needs a norm list and at least two cells. It also gives way to a
        // comparison with another panel, which is tested first below.
        const bool norm = panel && panel->NormComparison && panel->NormList && stats.Count > 1;
        const bool compared = Compared();
        const CurveStyle style{st.HistogramGraphType, st.InterpolationCoefficient};
        TPanelsHost *host = HostOfPanels();
        const bool compound = host && host->HistogrStatDown();
        // With the button up the selection is drawn as bars. With it down a lone selection becomes
        // a yellow curve; if there is something to compare, no curve is drawn here and the picture
        // goes on to the calls below together with the selection's histogram.
        if (!compound)
            DrawHistogramBars(picture, SelectionHistogram, LargestCount(SelectionHistogram));
        else if (!compared && !norm)
            DrawHistogramCurves(picture, SelectionHistogram, Qt::yellow, nullptr, {}, style);
        // 10. The second histogram.
        std::optional<SecondHistogram> second;
        if (compared) {
            int otherLayer = Layer;
            TIzmerPanel *other = ComparisonSource(otherLayer);
            // Filled only when there is another panel. Otherwise null is passed below instead of
            // this array, so its unset values are not read.
            float grid[kLayerCells];
            if (other) {
                // SetPartner stores its layer unchecked, so the index is held to the valid range
                // before the record is read.
                const uint8_t *bytes = LayerRecordView::Of(other->Data).Layer(std::clamp(otherLayer, 0, kLayerCount - 1));
                for (int i = 0; i < kLayerCells; ++i)
                    grid[i] = ReadLayerValue(bytes, size_t(i));
            }
            const bool onPair = OnComparedPair();
            // The first compared panel is yellow and the second blue in both windows of a pair,
            // matching UpdateLegend. In the second panel's window the selection is blue and the
            // other curve yellow. With a mere partner the selection is yellow and the partner
            // blue.
            const bool selectionBlue = onPair && Panel == PatientPanels->SecondComparedPanel;
            const bool otherBlue = !onPair || Panel == PatientPanels->FirstComparedPanel;
            second = ComputeComparisonHistogram(other ? grid : nullptr, cells, correction, SelectionHistogram,
                                                selectionBlue, otherBlue, style, picture, errors);
            if (second)
                ComparisonHistogram = second->Histogram;
        } else if (norm) {
            const QStringList files = panel->NormList->Files();
            second = ComputeNormHistogram(files, Layer, cells, SelectionHistogram, style, picture, errors);
            NormHistogram = second->Histogram;
        }
        if (second) {
            ShowStatisticsTexts(second->Texts, lAverage1, lRMSD1, lMin1, lMax1, lExtremum1);
            lKritSogl->setText(second->Discrepancy);
        }
    }
    for (QLabel *l : {lAverage, lRMSD, lMin, lMax, lExtremum, lAverage1, lRMSD1, lMin1, lMax1, lExtremum1, lKritSogl})
        l->adjustSize();
    lKritSogl->resize(std::max(197, lKritSogl->width()), 16);
    imHistogram->SetPicture(picture);
    UpdateLegend();
    // Messages after the computation, in list order; a message box lets nothing re-enter it.
    QPointer<TfmHistogram> self = this;
    for (const QString &text : errors) {
        ShowMessageBox(text);
        if (!self)
            return;
    }
}

// Keeps one connection to the destroyed signal of the current partner. The early return stops a
// second one from piling up, since ComputeStatistics calls this on each run.
void TfmHistogram::WatchPartner()
{
    if (WatchedPartner == PartnerPanel)
        return;
    // A lambda slot cannot be named for disconnecting, so everything connected from this signal to
    // the window is dropped. A partner that is already gone took its connections with it.
    if (WatchedPartner)
        disconnect(WatchedPartner, &QObject::destroyed, this, nullptr);
    WatchedPartner = PartnerPanel;
    if (WatchedPartner)
        // The partner goes: recompute once its destruction is over (the guarded pointer is empty then).
        connect(WatchedPartner, &QObject::destroyed, this,
                [this] { RunGuarded([this] { ComputeStatistics(true); }); }, Qt::QueuedConnection);
}

// Records the partner but recomputes nothing. With the selection unchanged
// ComputeStatistics(false) would stop at its skip test, so it takes a forced run to show the new
// partner at once.
void TfmHistogram::SetPartner(TIzmerPanel *panel, int layer)
{
    PartnerPanel = panel;
    PartnerLayer = layer;
    WatchPartner();
}

// The press stores the anchor in Left and Top; Right and Bottom keep their old values until the
// release. The selection being started is therefore not framed here, as its rectangle would be
// half old and half new.
void TfmHistogram::imMeasuringMouseDown(QMouseEvent *event)
{
    if (WhatThisDown() || event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const int x = Snap(at.x()), y = Snap(at.y());
    QImage picture = BaseImage.isNull() ? QImage() : BaseImage.convertToFormat(QImage::Format_RGB32);
    // PanelCtrlHeld is a hook that may be unset, so it is tested before the call. With Ctrl held
    // in a region mode the drag draws a region; otherwise it draws the main selection.
    if (RegionMode() && PanelCtrlHeld && PanelCtrlHeld()) {
        // A region begins here; the selection and the regions before it stay framed.
        TPanelRect &region = Regions[size_t(std::clamp(RegionIndex, 0, 5))];
        region.Left = x;
        region.Top = y;
        if (!picture.isNull()) {
            FrameSelection(picture);
            if (TwoRegionMode)
                FrameRegions(picture, 0);
            else
                FrameRegions(picture, RegionIndex - 1);
        }
    } else {
        Selection.Left = x;
        Selection.Top = y;
        if (!picture.isNull() && RegionMode())
            FrameRegions(picture, RegionIndex - 1);
    }
    imMeasuring->SetPicture(picture);
}

// The value readout follows the pointer with or without a button. With the left button down a
// rubber band is drawn on a fresh copy of the base picture, while Selection itself waits for the
// release.
void TfmHistogram::imMeasuringMouseMove(QMouseEvent *event)
{
    if (WhatThisDown())
        return;
    const QPoint at = event->position().toPoint();
    lCoordinate->setText(CursorReadout(at.x(), at.y(), LayerGrid, ProgramSettings->ConductivityCorrection));
    lCoordinate->adjustSize();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // The rubber band: from the anchor to the pointer, held within the picture.
    QImage picture = BaseImage.isNull() ? QImage() : BaseImage.convertToFormat(QImage::Format_RGB32);
    const int x = std::clamp(Snap(at.x()), 0, kLayerPictureSide), y = std::clamp(Snap(at.y()), 0, kLayerPictureSide);
    // Orders the corners so that dragging works in any direction. From the anchor (200, 200) to
    // the pointer at (83, 50), which snaps to (80, 48), the band is 80, 48, 200, 200.
    const auto band = [x, y](int anchorX, int anchorY) {
        return TPanelRect{std::clamp(std::min(anchorX, x), 0, kLayerPictureSide),
                          std::clamp(std::min(anchorY, y), 0, kLayerPictureSide),
                          std::clamp(std::max(anchorX, x), 0, kLayerPictureSide),
                          std::clamp(std::max(anchorY, y), 0, kLayerPictureSide)};
    };
    if (RegionMode() && PanelCtrlHeld && PanelCtrlHeld()) {
        const int k = std::clamp(RegionIndex, 0, 5);
        const TPanelRect drawn = band(Regions[size_t(k)].Left, Regions[size_t(k)].Top);
        if (!picture.isNull()) {
            FrameSelection(picture);
            // The region is replaced just long enough for FrameRegions to draw it, then put back.
            // Left and Top must keep the anchor: after a drag to the left, the ordered band has
            // the pointer's x in Left and the next move would start from there.
            const TPanelRect kept = Regions[size_t(k)];
            // The region being drawn framed and numbered with the others.
            Regions[size_t(k)] = drawn;
            FrameRegions(picture, k);
            Regions[size_t(k)] = kept;
        }
        imMeasuring->SetPicture(picture);
        return;
    }
    const TPanelRect r = band(Selection.Left, Selection.Top);
    if (!picture.isNull()) {
        FrameRectangle(picture, r.Left, r.Top, r.Right, r.Bottom, Display.ColorScale ? kLayerRed : kLayerWhite);
        if (RegionMode())
            FrameRegions(picture, RegionIndex);
    }
    imMeasuring->SetPicture(picture);
    lSelect->setText(SelectionReadout(r.Left, r.Top, r.Right, r.Bottom));
    lSelect->adjustSize();
}

// Stores the second corner, puts the corners in order and recomputes. With Ctrl held in a region
// mode this fills the region at RegionIndex and moves the index on; otherwise it completes the
// selection.
void TfmHistogram::imMeasuringMouseUp(QMouseEvent *event)
{
    if (WhatThisDown() || event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const int x = Snap(at.x()), y = Snap(at.y());
    if (RegionMode() && PanelCtrlHeld && PanelCtrlHeld()) {
        const int k = std::clamp(RegionIndex, 0, 5);
        TPanelRect &region = Regions[size_t(k)];
        region.Right = x;
        region.Bottom = y;
        if (region.Left > region.Right)
            std::swap(region.Left, region.Right);
        if (region.Top > region.Bottom)
            std::swap(region.Top, region.Bottom);
        const bool point = region.Left == region.Right && region.Top == region.Bottom;
        // In two-region mode a Ctrl click without dragging counts as a finished region, because
        // there is no earlier region to step back to.
        if (!point || TwoRegionMode) {
            if (LayerChartMode) {
                // The chart takes four regions, 0 to 3. The index names the region drawn next and
                // stops at 3, so a fifth drag replaces the fourth region.
                RegionIndex = std::min(RegionIndex + 1, 3);
            } else if (TwoRegionMode) {
                RegionIndex = 0; // region 0 is the second selection
                ComputeStatistics(true);
            } else {
                ComputeRegionHistogram(k);
                // Six regions fit here. After the sixth the index stays at 5 and the next drag
                // replaces that one.
                RegionIndex = std::min(RegionIndex + 1, 5);
            }
        } else {
            // A Ctrl click without dragging empties the region and steps back.
            region = TPanelRect{};
            // Computed again for the emptied rectangle, so that the histogram beside the picture
            // does not keep showing the old region.
            if (SixRegionMode)
                ComputeRegionHistogram(k);
            RegionIndex = std::max(RegionIndex - 1, 0);
            RestoreImage();
        }
    } else {
        Selection.Right = x;
        Selection.Bottom = y;
        if (Selection.Left > Selection.Right)
            std::swap(Selection.Left, Selection.Right);
        if (Selection.Top > Selection.Bottom)
            std::swap(Selection.Top, Selection.Bottom);
    }
    // After a region drag the selection is unchanged, so this redraws the frames and stops at the
    // skip test. After a new selection it does the full computation.
    ComputeStatistics(false);
    if (LayerChartMode)
        DrawLayerChart();
    // A new selection sets the range lines back.
    RangeLines = {0, 0};
}

void TfmHistogram::UpdateDescription()
{
    QString text = LoadText(170) + QStringLiteral(": ") + DateText + QStringLiteral(". ") + LoadText(1122) +
                   QLatin1Char(' ') + QString::number(Layer + 1);
    // With two or more patients loaded the date and layer no longer identify the window, so the
    // patient code is put in front.
    if (PatientPanels && PatientPanels->PatientCount >= 2)
        text = LoadText(169) + QStringLiteral(": ") + PatientCodeText + QStringLiteral(". ") + text;
    lDescription->setText(text);
}

// Sets pictures and tool tips from the current state. A Tag names the glyph of a hot button and
// Tag + 1 the one at rest: with the colour scale on, algbnColor has Tag 2 and shows glyph 3 until
// the pointer is over it.
void TfmHistogram::UpdateHints()
{
    const auto f2 = [](double v) { return FormatDecimal(v); };
    const QChar nl = QLatin1Char('\n');
    // An exact comparison is meant: just the untouched limits 0.0 and 1.0 count as plain contrast.
    const bool plainContrast = Display.ContrastLeft == 0.0 && Display.ContrastRight == 1.0;
    algbnContrast->Tag = plainContrast ? 4 : 6;
    algbnContrast->setToolTip(LoadText(143) + nl + LoadText(144) +
                              (plainContrast ? QStringLiteral("0.0") : f2(Display.ContrastLeft)) + nl + LoadText(145) +
                              (plainContrast ? QStringLiteral("1.0") : f2(Display.ContrastRight)));
    algbnSelect->Tag = Display.HighlightArea ? 8 : 10;
    QString select = LoadText(139) + nl;
    // The order matters: with highlighting off the other flags are ignored, and the numeric limits
    // appear only when neither the benign nor the suspicious ranges are chosen.
    if (!Display.HighlightArea)
        select += LoadText(142);
    else if (Display.BenignChanges)
        select += LoadText(908);
    else if (Display.SuspiciousChanges)
        select += LoadText(909);
    else
        select += LoadText(140) + f2(Display.HighlightLower) + nl + LoadText(141) + f2(Display.HighlightUpper);
    algbnSelect->setToolTip(select);
    algbnColor->Tag = Display.ColorScale ? 2 : 0;
    algbnColor->setToolTip(LoadText(Display.ColorScale ? 146 : 147));
    const int count = std::clamp(int(Display.ColorCount), 0, 2);
    algbnScale->Tag = 32 + 2 * count;
    // Shows the present setting and the one a click leads to. For count 0 the texts are 2641 =>
    // 2642; for count 2 the modulo wraps round and gives 2643 => 2641.
    algbnScale->setToolTip(LoadText(2641 + count) + QStringLiteral(" => ") + LoadText(2641 + (count + 1) % 3));
    algbn3D->Tag = Show3D ? 40 : 38;
    algbn3D->setToolTip(LoadText(Show3D ? 2645 : 2644));
    algbnLC->Tag = LayerChartMode ? 52 : 48;
    algbnLC->setToolTip(LoadText(LayerChartMode ? 810 : 811));
    algbnSelect2->Tag = TwoRegionMode ? 56 : 54;
    algbnSelect6->Tag = SixRegionMode ? 60 : 58;
    // Without a 3D view to make the tool can do nothing.
    algbn3D->setEnabled(Show3D || bool(LayerView3DFactory()));
    for (TALGraphicButton *b : {algbnContrast, algbnSelect, algbnColor, algbnScale, algbn3D, algbnLC, algbnSelect2,
                                algbnSelect6}) {
        b->GlyphIndex = b->Tag + 1; // the paint hook shows Tag while the button is hot
        b->update();
    }
}

// The first matching case sets captions and swatches: two regions, compared pair, partner, then
// norm. If none applies the legend is hidden and the window shortened. The mask is rebuilt here
// too, so this must run after a change of the window's width.
void TfmHistogram::UpdateLegend()
{
    const QString measurement = LoadText(161);
    TIzmerPanel *first = PatientPanels ? PatientPanels->FirstComparedPanel.data() : nullptr;
    TIzmerPanel *second = PatientPanels ? PatientPanels->SecondComparedPanel.data() : nullptr;
    const bool onPairMember = Panel && ((first && Panel == first) || (second && Panel == second));
    bool shown = true;
    if (TwoRegionMode) {
        lHist1->setText(LoadText(25106) + QStringLiteral(" 1"));
        SetSwatch(shHist1Color, Qt::red);
        lHist2->setText(LoadText(25106) + QStringLiteral(" 2"));
        SetSwatch(shHist2Color, Qt::blue);
    } else if (onPairMember && (OnComparedPair() || !PartnerPanel)) {
        // Reached when both compared panels are set, or when there is no partner. A lone compared
        // panel that has a partner falls through to the partner case, in line with
        // ComparisonSource.
        const bool isFirst = Panel == first;
        lHist1->setText(measurement + (isFirst ? QStringLiteral(" 1") : QStringLiteral(" 2")));
        SetSwatch(shHist1Color, isFirst ? QColor(Qt::yellow) : QColor(Qt::blue));
        lHist2->setText(measurement + (isFirst ? QStringLiteral(" 2") : QStringLiteral(" 1")));
        SetSwatch(shHist2Color, isFirst ? QColor(Qt::blue) : QColor(Qt::yellow));
    } else if (PartnerPanel) {
        lHist1->setText(measurement + QStringLiteral(" 1"));
        SetSwatch(shHist1Color, Qt::yellow);
        lHist2->setText(measurement + QStringLiteral(" 2"));
        SetSwatch(shHist2Color, Qt::blue);
    } else if (Panel && Panel->NormComparison) {
        lHist1->setText(measurement + QStringLiteral(" 1"));
        SetSwatch(shHist1Color, Qt::yellow);
        lHist2->setText(LoadText(171));
        SetSwatch(shHist2Color, kNormGreen);
    } else {
        shown = false;
    }
    for (QWidget *w : std::initializer_list<QWidget *>{shHist1Color, shHist2Color, lHist1, lHist2})
        w->setVisible(shown);
    lHist1->move(56, lHist1->y());
    lHist1->adjustSize();
    lHist2->adjustSize();
    resize(width(), shown ? kFullHeight : kShortHeight);
    // The visible shape is the body from x = 20 to the right edge plus the top of the tool column.
    // It is computed from the current size, hence after the resize above.
    QRegion shape(QRect(rzBorder->x(), rzBorder->y(), width() - rzBorder->x(), height() - rzBorder->y()));
    shape += QRect(0, 0, rzBorder->x(), RzBorder2->height());
    setMask(shape);
}

// Changes the state only. The picture follows at the next RenderImage, which then takes the
// panel's picture again.
void TfmHistogram::FollowCommonSettings()
{
    Display = CommonDisplayState();
    OwnDisplaySettings = false;
}

// Copies just the fields named in the bit mask, so a dialog cannot disturb settings it does not
// edit. The hints are updated separately because RenderImage may return early.
void TfmHistogram::PreviewDisplay(const LayerDisplayState &state, unsigned fields)
{
    CopyDisplayFields(Display, state, fields);
    RenderImage();
    UpdateHints();
}

// Gives the limits as the last RenderImage left them; nothing is computed here.
void TfmHistogram::GradedRanges(double &benignLower, double &benignUpper, double &suspiciousLower,
                                double &suspiciousUpper) const
{
    benignLower = BenignLower;
    benignUpper = BenignUpper;
    suspiciousLower = SuspiciousLower;
    suspiciousUpper = SuspiciousUpper;
}

namespace {

// The dialogs' preview of a window that may be closed while the dialog is up: then nothing is previewed.
class TGuardedPreview : public TDisplayPreview {
public:
    explicit TGuardedPreview(TfmHistogram *window) : Window(window) {}
    void PreviewDisplay(const LayerDisplayState &state, unsigned fields) override
    {
        if (Window)
            Window->PreviewDisplay(state, fields);
    }
    void GradedRanges(double &benignLower, double &benignUpper, double &suspiciousLower,
                      double &suspiciousUpper) const override
    {
        // The results are zeroed first, so the dialog gets defined values even when the window is
        // gone.
        benignLower = benignUpper = suspiciousLower = suspiciousUpper = 0;
        if (Window)
            Window->GradedRanges(benignLower, benignUpper, suspiciousLower, suspiciousUpper);
    }

private:
    QPointer<TfmHistogram> Window;
};

} // namespace

// The dialog previews its values live by changing Display through the preview object. Cancel
// therefore has to put the three contrast fields back from the kept copy, and OK writes the final
// ones.
void TfmHistogram::algbnContrastClick()
{
    // Set before the dialog opens. Otherwise the previews would go on showing the panel's picture,
    // which knows nothing of this window's Display.
    OwnDisplaySettings = true;
    const LayerDisplayState kept = Display;
    QPointer<TfmHistogram> self = this;
    TGuardedPreview preview(this);
    TfmParameters *form = nullptr;
    bool ok = false;
    double left = 0, right = 1;
    bool invert = false;
    RunModalForm(
        form,
        [&](TfmParameters &f) {
            f.SetupContrast(kept.ColorScale, kept.InvertingScale, kept.ContrastLeft, kept.ContrastRight,
                            kept.ColorCount, nullptr, &preview);
        },
        [&](TfmParameters &f, int result) {
            // The values are copied into locals here, so nothing below has to touch the form once
            // the modal call has returned.
            ok = result == mrOk;
            left = f.LeftValue;
            right = f.RightValue;
            invert = f.Invert;
        });
    if (!self)
        return; // closed while the dialog was up
    if (ok) {
        Display.ContrastLeft = left;
        Display.ContrastRight = right;
        Display.InvertingScale = invert;
    } else {
        Display.ContrastLeft = kept.ContrastLeft;
        Display.ContrastRight = kept.ContrastRight;
        Display.InvertingScale = kept.InvertingScale;
    }
    // If the last preview already drew this state, the skip test makes this call return at once.
    RenderImage();
}

// Works like the contrast dialog: live preview, then either the chosen or the kept values.
void TfmHistogram::algbnSelectClick()
{
    OwnDisplaySettings = true;
    const LayerDisplayState kept = Display;
    QPointer<TfmHistogram> self = this;
    TGuardedPreview preview(this);
    TfmSelectRegion *form = nullptr;
    bool ok = false;
    LayerDisplayState chosen = kept;
    RunModalForm(
        form,
        [&](TfmSelectRegion &f) {
            f.SetupHighlight(kept.HighlightArea, kept.BenignChanges, kept.HighlightLower, kept.HighlightUpper,
                             kept.SuspiciousChanges, nullptr, &preview);
        },
        [&](TfmSelectRegion &f, int result) {
            ok = result == mrOk;
            chosen.HighlightLower = f.LowerValue;
            chosen.HighlightUpper = f.UpperValue;
            chosen.HighlightArea = f.Highlight;
            chosen.BenignChanges = f.Benign;
            chosen.SuspiciousChanges = f.Suspicious;
        });
    if (!self)
        return; // closed while the dialog was up
    const LayerDisplayState &from = ok ? chosen : kept;
    // Limited to the highlight fields, so neither OK nor Cancel touches contrast or colour
    // settings.
    CopyDisplayFields(Display, from, pdHighlight);
    RenderImage();
}

void TfmHistogram::algbnColorClick()
{
    OwnDisplaySettings = true;
    Display.ColorScale = !Display.ColorScale;
    RenderImage();
}

void TfmHistogram::algbnScaleClick()
{
    OwnDisplaySettings = true;
    // Steps 0, 1, 2 and back to 0. A count out of range is clamped first, so 7 becomes 2 and then
    // 0.
    Display.ColorCount = uint8_t((std::clamp(int(Display.ColorCount), 0, 2) + 1) % 3);
    Palette = PaletteOfCount(Display.ColorCount);
    RenderImage();
}

// Switches the relief view on or off. An empty factory leaves the picture as it is.
void TfmHistogram::algbn3DClick()
{
    if (Show3D) {
        Show3D = false;
        View3D.reset();
        rzpl3D->hide();
    } else if (const TLayerView3DFactory &factory = LayerView3DFactory()) {
        // The relief is coloured in 64 colours of the colour scale.
        if (!(Display.ColorCount == 2 && Display.ColorScale)) {
            OwnDisplaySettings = true;
            Display.ColorCount = 2;
            Palette = Palette64.data();
            Display.ColorScale = true;
            RenderImage();
        }
        // Made after RenderImage, so that the view starts from a window already in 64 colours.
        // Show3D becomes true only once a view exists, which keeps RenderImage from rebuilding
        // lists of a view that is not there.
        View3D = factory(*this);
        if (View3D) {
            rzpl3D->show();
            rzpl3D->raise();
            Show3D = true;
        } else {
            rzpl3D->hide(); // no view could be made: the picture stays
        }
    }
    UpdateHints();
}

// Picks the glyph just before painting: Tag while the button is hot or down, Tag + 1 otherwise.
// Returns true if the button is disabled or already had the right glyph and border, and false if
// either was changed here.
bool TfmHistogram::algbnContrastPaint(TALGraphicButton *button)
{
    if (!button->isEnabled())
        return true;
    const int glyph = (button->MouseOver || button->isDown()) ? button->Tag : button->Tag + 1;
    const QRgb colour = palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    const bool same = button->GlyphIndex == glyph && button->BorderColor == colour;
    button->BorderColor = colour;
    button->GlyphIndex = glyph;
    return same;
}

void TfmHistogram::albnCloseClick() { close(); }

// White marks the active window, grey the inactive one. The two colour swatches are left out,
// because their colours identify the histograms.
void TfmHistogram::SetActiveLook(bool active)
{
    const QRgb colour = active ? 0xFFFFFF : kInactiveGrey;
    for (TBandBorder *b : {rzBorder, RzBorder1, RzBorder2}) {
        b->Colour = QColor(colour);
        b->update();
    }
    for (TShape *s : {Shape, Shape1}) {
        s->PenColor = colour;
        s->BrushColor = 0x000000;
        s->update();
    }
    for (QLabel *l : {lDescription, lScaleLeft, lScaleMid, lScaleRight, lCoordinate, lSelect, lHist1, lAverage, lRMSD,
                      lMin, lMax, lExtremum, lHist2, lAverage1, lRMSD1, lMin1, lMax1, lExtremum1, lKritSogl}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(colour));
        l->setPalette(p);
    }
}

void TfmHistogram::keyPressEvent(QKeyEvent *event)
{
    // Esc closes the window. It comes after the application's filters, so the help pointer's Esc (which
    // only ends that mode) never closes it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfmHistogram::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        SetActiveLook(isActiveWindow());
    QWidget::changeEvent(event);
}

// ---- range lines

std::vector<RangeCountItem> TfmHistogram::RangeCounts() const
{
    TPanelsHost *host = HostOfPanels();
    // Lists the histograms whose counts go with the range lines. The items point at members of the
    // window, so the list must not be kept beyond it. A comparison comes before the norm, as in
    // ComputeStatistics.
    if (!(host && host->HistogrStatDown()))
        return {{&SelectionHistogram, Qt::black, -1}};
    std::vector<RangeCountItem> counts{{&SelectionHistogram, Qt::yellow, -1}};
    if (Compared())
        counts.push_back({&ComparisonHistogram, Qt::blue, 11});
    else if (Panel && Panel->NormComparison)
        counts.push_back({&NormHistogram, kNormGreen, 11});
    return counts;
}

void TfmHistogram::imHistogramMouseDown(QMouseEvent *event)
{
    if (WhatThisDown() || event->button() != Qt::LeftButton)
        return;
    QPointer<TfmHistogram> self = this;
    ComputeStatistics(true); // a clean histogram (its messages may have closed the window)
    if (!self)
        return;
    // Kept as the clean background: each move draws the lines on a copy of it, so earlier line
    // positions leave no trace. That is why a recomputation has to come first, as the shown
    // picture may still carry lines from the last drag.
    HistogramCopy = imHistogram->Picture().convertToFormat(QImage::Format_RGB32);
    DraggedRangeLine = PickRangeLine(RangeLines, DraggedRangeLine, int(event->position().x()));
}

void TfmHistogram::imHistogramMouseMove(QMouseEvent *event)
{
    const int x = int(event->position().x());
    // A line at 0 counts as not placed, and the split cursor appears only once both lines are set
    // and the pointer is exactly on one of them.
    const bool onLine = (x == RangeLines[0] || x == RangeLines[1]) && RangeLines[0] != 0 && RangeLines[1] != 0;
    imHistogram->setCursor(onLine ? Qt::SplitHCursor : Qt::ArrowCursor);
    if (WhatThisDown() || !(event->buttons() & Qt::LeftButton) || HistogramCopy.isNull() || DraggedRangeLine < 0)
        return;
    RangeLines[size_t(DraggedRangeLine)] = x;
    imHistogram->setCursor(Qt::SplitHCursor);
    QImage picture = HistogramCopy.copy();
    DrawRangeLines(picture, RangeLines, RangeCounts());
    imHistogram->SetPicture(picture);
}

// The lines and their counts stay in the picture after the release. The next redraw of the
// histogram removes them.
void TfmHistogram::imHistogramMouseUp(QMouseEvent *event)
{
    if (WhatThisDown() || event->button() != Qt::LeftButton)
        return;
    imHistogram->setCursor(Qt::ArrowCursor);
}

// Does for one region histogram what imHistogramMouseDown does for the main one: recompute, keep a
// clean copy, choose the line to drag. The index k has its own copy, lines and histograms.
void TfmHistogram::ImageSelect1MouseDown(int k, QMouseEvent *event)
{
    if (k < 0 || k > 5 || WhatThisDown() || event->button() != Qt::LeftButton)
        return;
    QPointer<TfmHistogram> self = this;
    UpdateLegend();
    ComputeRegionHistogram(k);
    // The computation may show messages during which the window can be closed, so the members are
    // not touched before this test.
    if (!self)
        return;
    RegionHistogramCopies[size_t(k)] = ImageSelect[size_t(k)]->Picture().convertToFormat(QImage::Format_RGB32);
    RegionDraggedLine[size_t(k)] =
        PickRangeLine(RegionRangeLines[size_t(k)], RegionDraggedLine[size_t(k)], int(event->position().x()));
}

void TfmHistogram::ImageSelect1MouseMove(int k, QMouseEvent *event)
{
    if (k < 0 || k > 5)
        return;
    auto &lines = RegionRangeLines[size_t(k)];
    const int x = int(event->position().x());
    const bool onLine = (x == lines[0] || x == lines[1]) && lines[0] != 0 && lines[1] != 0;
    ImageSelect[size_t(k)]->setCursor(onLine ? Qt::SplitHCursor : Qt::ArrowCursor);
    const QImage &copy = RegionHistogramCopies[size_t(k)];
    if (WhatThisDown() || !(event->buttons() & Qt::LeftButton) || copy.isNull())
        return;
    // An index outside 0..1 is clamped, so a drag with no line picked moves the first one.
    lines[size_t(std::clamp(RegionDraggedLine[size_t(k)], 0, 1))] = x;
    ImageSelect[size_t(k)]->setCursor(Qt::SplitHCursor);
    QImage picture = copy.copy();
    DrawRangeLines(picture, lines,
                   {{&RegionHistograms[size_t(k)], Qt::yellow, -1}, {&RegionNormHistograms[size_t(k)], kNormGreen, 11}});
    ImageSelect[size_t(k)]->SetPicture(picture);
}

void TfmHistogram::ImageSelect1MouseUp(int k, QMouseEvent *event)
{
    if (k < 0 || k > 5 || WhatThisDown() || event->button() != Qt::LeftButton)
        return;
    ImageSelect[size_t(k)]->setCursor(Qt::ArrowCursor);
}

// ---- saving

QString TfmHistogram::PictureFilePath() const
{
    // The last four characters are cut off as the extension, and the layer is numbered from 1. For
    // a file abc.dat and Layer 2 the result is Images/abc_N3.bmp in the program folder. A name of
    // four characters or fewer leaves an empty stem.
    const QString name = QFileInfo(FilePathText).fileName();
    return QDir(ProgramSettings->ProgramFolder())
        .filePath(QStringLiteral("Images/") + name.left(std::max<qsizetype>(0, name.size() - 4)) +
                  QStringLiteral("_N") + QString::number(Layer + 1) + QStringLiteral(".bmp"));
}

void TfmHistogram::mnuitSaveBMPClick()
{
    if (WhatThisDown())
        return;
    const QString path = PictureFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // Encoded before the question is asked, so the file holds the picture as it was when the
    // command was chosen, with its selection and region frames.
    const QByteArray bytes = EncodeBmp32(imMeasuring->Picture());
    // A file that is there is replaced only when the user agrees.
    if (QFileInfo::exists(path) && AskQuestion(LoadText(154)) != 1)
        return;
    // The folder is made first, and a failure there or an empty encoding stops the chain before
    // anything is written. The three failures share one message.
    if (!MakeFolders(FileNameBytes(folder)) || bytes.isEmpty() || !ReplaceFileContents(path, bytes)) {
        ShowMessageBox(FormatNumberedText(LoadText(157), {path}));
        return;
    }
    ShowInfoBox(FormatNumberedText(LoadText(809), {path}));
}

void TfmHistogram::mnuitSaveXLSClick()
{
    if (!Panel)
        return;
    const QFileInfo file(FilePathText);
    const QString name = file.fileName();
    const QString path = file.dir().filePath(name.left(std::max<qsizetype>(0, name.size() - 4)) + QStringLiteral("_N") +
                                             QString::number(Layer + 1) + QStringLiteral(".xls"));
    // Always a fresh workbook: never one that holds an earlier export.
    CXlsWorkbook book = CXlsWorkbook::FromBytes(CXlsWorkbook::NewWorkbook(QStringLiteral("Sheet1"), {}, {}, {}));
    const float correction = float(ProgramSettings->ConductivityCorrection);
    // Rows are turned upside down: sheet row 0 takes the grid's last row, kLayerGrid - 1. Cells
    // outside the disc stay blank instead of being written as zeros. SetAsFloat takes the column
    // before the row.
    for (int r = 0; r < kLayerGrid; ++r)
        for (int c = 0; c < kLayerGrid; ++c)
            if (IsDiscCell(r, c))
                book.SetAsFloat(c, r, double(LayerGrid[(kLayerGrid - 1 - r) * kLayerGrid + c] + correction));
    if (!ReplaceFileContents(path, book.ToBytes())) {
        ShowMessageBox(FormatNumberedText(LoadText(157), {path}));
        return;
    }
    ShowInfoBox(FormatNumberedText(LoadText(809), {path}));
}

// ---- the layer chart and the region modes

void TfmHistogram::DrawLayerChart()
{
    std::array<const float *, 7> layers{};
    // Holds the values the layers pointers refer to, so it must live until the chart is drawn.
    // Without a panel just the window's own layer is filled in and the other pointers stay null.
    std::array<std::array<float, kLayerCells>, 7> grids{};
    if (TIzmerPanel *panel = Panel) {
        for (int L = 0; L < kLayerCount; ++L) {
            const uint8_t *bytes = LayerRecordView::Of(panel->Data).Layer(L);
            for (int i = 0; i < kLayerCells; ++i)
                grids[size_t(L)][size_t(i)] = ReadLayerValue(bytes, size_t(i));
            layers[size_t(L)] = grids[size_t(L)].data();
        }
    } else {
        layers[size_t(std::clamp(Layer, 0, 6))] = LayerGrid;
    }
    std::vector<PixelRect> regions;
    // Four regions match the limit in imMeasuringMouseUp, where the chart's index stops at 3.
    for (int k = 0; k < 4; ++k)
        regions.push_back(ToPixelRect(Regions[size_t(k)]));
    // The leading :: selects the free function; without it the name would mean this method.
    imLC->SetPicture(::DrawLayerChart(layers, ToPixelRect(Selection), regions, ProgramSettings->ConductivityCorrection));
}

// Draws the histogram of region k into its own small picture and keeps its counts, and the norm's,
// for the range lines. The results are stored before any message is shown, because the window may
// be closed during one.
void TfmHistogram::ComputeRegionHistogram(int k)
{
    if (k < 0 || k > 5)
        return;
    QImage picture = EmptyHistogramPicture();
    QStringList errors;
    TIzmerPanel *panel = Panel;
    // The norm list only while the panel's norm comparison is on; without it the region's curve alone.
    std::optional<QStringList> files;
    if (panel && panel->NormComparison && panel->NormList)
        files = panel->NormList->Files();
    const CProgramSettings &st = *ProgramSettings;
    const RegionHistogramResult result =
        ::ComputeRegionHistogram(LayerGrid, ToPixelRect(Regions[size_t(k)]), st.ConductivityCorrection,
                                 files ? &*files : nullptr, Layer, CurveStyle{st.HistogramGraphType, st.InterpolationCoefficient},
                                 picture, errors);
    RegionHistograms[size_t(k)] = result.Own;
    RegionNormHistograms[size_t(k)] = result.Norm;
    ImageSelect[size_t(k)]->SetPicture(picture);
    QPointer<TfmHistogram> self = this;
    for (const QString &text : errors) {
        ShowMessageBox(text);
        if (!self)
            return;
    }
}

void TfmHistogram::algbnLCClick()
{
    if (LayerChartMode) {
        LayerChartMode = false;
        // Takes the region frames off the picture; the selection's frame stays.
        RestoreLayerPicture();
        algbnSelect2->setEnabled(true);
        algbnSelect6->setEnabled(true);
    } else {
        // The modes share these fields, so rectangles left over from another mode must go before
        // the chart reads them.
        Regions = {};
        RegionIndex = 0;
        LayerChartMode = true;
        DrawLayerChart();
        algbnSelect2->setEnabled(false);
        algbnSelect6->setEnabled(false);
    }
    plLC->setVisible(LayerChartMode);
    // The panel was created before the colour bar and its captions and so lies beneath them.
    // Raised, it covers them while the chart is shown.
    if (LayerChartMode)
        plLC->raise();
    UpdateLegend();
    UpdateHints();
}

// In this mode region 0 serves as the second selection, compared with the main one. It starts
// empty, and the second column of statistics is filled when a region is drawn with Ctrl held.
void TfmHistogram::algbnSelect2Click()
{
    if (TwoRegionMode) {
        TwoRegionMode = false;
        RestoreLayerPicture();
        algbnLC->setEnabled(true);
        algbnSelect6->setEnabled(true);
    } else {
        TwoRegionMode = true;
        algbnLC->setEnabled(false);
        algbnSelect6->setEnabled(false);
        RegionIndex = 0;
        Regions = {};
    }
    UpdateHints();
    UpdateLegend();
}

void TfmHistogram::algbnSelect6Click()
{
    if (SixRegionMode) {
        SixRegionMode = false;
        RestoreLayerPicture();
        // Back to the normal width: the border starts at 20 and is 290 wide, which gives the
        // window width of 310 set next.
        rzBorder->resize(290, rzBorder->height());
        resize(310, height());
        albnClose->move(292, albnClose->y());
        lDescription->resize(285, lDescription->height());
        algbnLC->setEnabled(true);
        algbnSelect2->setEnabled(true);
    } else {
        TIzmerPanel *panel = Panel;
        if (!panel)
            return;
        QPointer<TfmHistogram> self = this;
        // The panel's histograms, the compound histogram and the norm comparison come first.
        if (!panel->HistogramMode)
            panel->HistogramMode = true;
        if (TPanelsHost *host = HostOfPanels(); host && !host->HistogrStatDown())
            host->SetHistogrStatDown(true);
        if (!panel->NormComparison) {
            QPointer<TIzmerPanel> guarded = panel;
            panel->ToggleNormComparison();
            // Switching the norm comparison on may fail or outlast the window or the panel, so all
            // three are checked. The mode is then not entered, though the histogram mode and the
            // compound button stay on.
            if (!self || !guarded || !guarded->NormComparison)
                return;
        }
        SixRegionMode = true;
        for (THistogramPicture *im : ImageSelect)
            im->SetPicture(EmptyHistogramPicture());
        RegionHistograms = {};
        RegionNormHistograms = {};
        RegionIndex = 0;
        Regions = {};
        algbnLC->setEnabled(false);
        algbnSelect2->setEnabled(false);
        // Makes room for the region histograms, which run from 310 to 598. The border then ends at
        // 20 + 579 = 599, and the close button moves to the new right edge, 581 + 17 = 598.
        resize(599, height());
        rzBorder->resize(579, rzBorder->height());
        albnClose->move(581, albnClose->y());
        lDescription->resize(574, lDescription->height());
    }
    UpdateHints();
    // Comes after the resize in either direction, because it rebuilds the window mask from the new
    // width. Without it the widened part would stay cut off.
    UpdateLegend();
}
