#include "analysis/Ufmhistogram.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cstring>

#include "analysis/normalist.h"
#include "measurement/histogramdraw.h"
#include "measurement/panelglyphs.h"
#include "measurement/patientpanels.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/texthelpers.h"

namespace {

constexpr int kShortHeight = 553;
constexpr int kFullHeight = 638;
constexpr int kToolColumnHeight = 119; // RzBorder2: the part of the tool column that belongs to the window
constexpr QRgb kInactiveGrey = 0x808080;
const QColor kNormGreen(0, 128, 0); // the class library's clGreen

TPanelsHost *HostOfPanels() { return PatientPanels ? PatientPanels->Host() : nullptr; }

bool WhatThisDown()
{
    TPanelsHost *host = HostOfPanels();
    return host && host->WhatThisDown();
}

QImage EmptyHistogramPicture()
{
    if (PatientPanels && !PatientPanels->HistogramPlaceholder.isNull())
        return PatientPanels->HistogramPlaceholder.copy();
    return MakeHistogramPlaceholder(kHistogramPictureWidth, kHistogramPictureHeight);
}

void SetSwatch(TShape *swatch, const QColor &colour)
{
    swatch->PenColor = swatch->BrushColor.emplace(colour.rgb() & 0xFFFFFF);
    swatch->update();
}

int Snap(int v) { return v / 8 * 8; }

} // namespace

TShape *NewShape(QWidget *parent, const char *name, QRect place, std::optional<QRgb> brush, QRgb pen)
{
    auto *s = new TShape(parent);
    s->setObjectName(QLatin1String(name));
    s->setGeometry(place);
    s->BrushColor = brush;
    s->PenColor = pen;
    return s;
}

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

void THistogramPicture::SetPicture(const QImage &image)
{
    Image = image;
    update();
}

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
    setObjectName(QStringLiteral("fmHistogram"));
    setWindowTitle(QStringLiteral("fmHistogram"));
    setProperty("HelpContext", 5006);
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    resize(629, 636);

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
    rzBorder->Sides = TBandBorder::Top | TBandBorder::Right | TBandBorder::Bottom;
    RzBorder2 = new TBandBorder(this);
    RzBorder2->setObjectName(QStringLiteral("RzBorder2"));
    RzBorder2->setGeometry(0, 0, 21, kToolColumnHeight);
    RzBorder2->Sides = TBandBorder::Left | TBandBorder::Top | TBandBorder::Bottom;
    plLeft = new QWidget(this);
    plLeft->setObjectName(QStringLiteral("plLeft"));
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
    albnClose->setFocusPolicy(Qt::NoFocus);
    albnClose->OnClick = [this] { albnCloseClick(); };

    imMeasuring = new THistogramPicture(this);
    imMeasuring->setObjectName(QStringLiteral("imMeasuring"));
    imMeasuring->setGeometry(21, 18, 288, 288);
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
    rzpl3D->setGeometry(21, 18, 288, 288);
    rzpl3D->hide();

    imHistogram = new THistogramPicture(this);
    imHistogram->setObjectName(QStringLiteral("imHistogram"));
    imHistogram->setGeometry(21, 306, 288, 120);
    plLC = new QWidget(this);
    plLC->setObjectName(QStringLiteral("plLC"));
    plLC->setGeometry(21, 306, 288, 150);
    imLC = new THistogramPicture(plLC);
    imLC->setGeometry(0, 0, 288, 130);
    lLayer1 = label(plLC, "lLayer1", 0, 132, 12);
    lLayer7 = label(plLC, "lLayer7", 250, 132, 12);
    lY00 = label(plLC, "lY00", 0, 0, 12, QStringLiteral("0.0"));
    lY10 = label(plLC, "lY10", 0, 116, 12, QStringLiteral("1.0"));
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
    lKritSogl->resize(197, 16);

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
        // Glyph choice: Tag while the pointer is over it or it is held, Tag + 1 otherwise.
        b->OnPaint = [](TALGraphicButton *button) {
            if (!button->isEnabled())
                return true;
            const int glyph = (button->MouseOver || button->isDown()) ? button->Tag : button->Tag + 1;
            const bool same = button->GlyphIndex == glyph && button->BorderColor == look::Black;
            button->BorderColor = button->Color = look::Black;
            button->GlyphIndex = glyph;
            return same;
        };
        return b;
    };
    algbnContrast = tool(this, "algbnContrast", 18, 0, &TfmHistogram::algbnContrastClick);
    algbnSelect = tool(this, "algbnSelect", 38, 0, &TfmHistogram::algbnSelectClick);
    algbnColor = tool(this, "algbnColor", 58, 0, nullptr);
    algbnScale = tool(this, "algbnScale", 78, 0, nullptr);
    algbn3D = tool(this, "algbn3D", 98, 0, nullptr);
    algbnLC = tool(this, "algbnLC", 98, 0, nullptr);
    algbnSelect2 = tool(this, "algbnSelect2", 118, 0, nullptr);
    algbnSelect6 = tool(this, "algbnSelect6", 138, 0, nullptr);
    for (TALGraphicButton *b : {algbnLC, algbnSelect2, algbnSelect6})
        b->hide();

    for (int k = 0; k < 6; ++k) {
        ImageSelect[size_t(k)] = new THistogramPicture(this);
        ImageSelect[size_t(k)]->setObjectName(QStringLiteral("ImageSelect%1").arg(k + 1));
        ImageSelect[size_t(k)]->setGeometry(310, 19 + 103 * k, 288, 100);
        lSelectDopHist[size_t(k)] =
            label(this, QStringLiteral("lSelectDopHist%1").arg(k + 1).toLatin1().constData(), 312, 20 + 103 * k, 12,
                  QString::number(k + 1));
    }

    advpopmnuSave = new QMenu(this);
    advpopmnuSave->setObjectName(QStringLiteral("advpopmnuSave"));
    mnuitSaveBMP = advpopmnuSave->addAction(QString());
    mnuitSaveBMP->setObjectName(QStringLiteral("mnuitSaveBMP"));
    mnuitSaveXLS = advpopmnuSave->addAction(QString());
    mnuitSaveXLS->setObjectName(QStringLiteral("mnuitSaveXLS"));
    mnuitSaveXLS->setVisible(false);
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
    lDescription->resize(285, 16);
    // 6. The layer chart's captions follow the main window's.
    if (TPanelsHost *host = HostOfPanels()) {
        if (QLabel *c = host->ColumnCaption(0))
            lLayer1->setText(c->text());
        if (QLabel *c = host->ColumnCaption(6))
            lLayer7->setText(c->text());
    }
    // 8. The empty histogram picture.
    imHistogram->SetPicture(EmptyHistogramPicture());

    EnableBackgroundDrag(this, {Shape, Shape1, imScale, shHist1Color, shHist2Color, rzBorder, RzBorder1, RzBorder2});
    SetActiveLook(false);
    UpdateHints();
    UpdateLegend();

    // 10. The set's list and the main window's mode.
    if (PatientPanels) {
        PatientPanels->HistogramWindows.append(this);
        if (TPanelsHost *host = PatientPanels->Host())
            host->ApplyMode();
    }
}

TfmHistogram::~TfmHistogram()
{
    if (PatientPanels) {
        PatientPanels->HistogramWindows.removeAll(this);
        if (TPanelsHost *host = PatientPanels->Host())
            host->ApplyMode();
    }
}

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
    LayerGrid = GridCopy.data();
    RenderImage();
}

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
    if (st.RelativeScale && panel) {
        lo = panel->Images.ResampledMin;
        hi = panel->Images.ResampledMax;
    }
    const int left = ContrastColumn(lo, hi, Display.ContrastLeft);
    const int right = ContrastColumn(lo, hi, Display.ContrastRight);

    // 3. Threshold ranges and palette.
    HighlightRanges ranges{BenignLower, BenignUpper, SuspiciousLower, SuspiciousUpper};
    UpdateHighlightRanges(ranges, ThresholdKey, Display.BenignChanges, Display.SuspiciousChanges);
    BenignLower = ranges.BenignLower;
    BenignUpper = ranges.BenignUpper;
    SuspiciousLower = ranges.SuspiciousLower;
    SuspiciousUpper = ranges.SuspiciousUpper;
    if (const uint32_t *p = PaletteForColorCount(Display.ColorCount))
        Palette = p;

    // 4. The colour bar.
    imScale->SetPicture(RenderScaleBar(Display, left, right, ranges));

    // 5, 6. The layer picture: the panel's, or the window's own.
    if (panel) {
        if (!OwnDisplaySettings) {
            BaseImage = panel->Images.LayerBitmaps288[size_t(Layer)].copy();
        } else {
            const LayerRenderSettings settings{st.ConductivityCorrection, st.RelativeScale, st.ScaleMin, st.ScaleMax,
                                               false};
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
    update();
}

void TfmHistogram::RestoreImage()
{
    QImage picture = BaseImage.isNull() ? QImage() : BaseImage.copy();
    if (!picture.isNull()) {
        if (picture.format() != QImage::Format_RGB32)
            picture = picture.convertToFormat(QImage::Format_RGB32);
        FrameSelection(picture);
    }
    imMeasuring->SetPicture(picture);
}

void TfmHistogram::FrameSelection(QImage &picture) const
{
    FrameRectangle(picture, Selection.Left, Selection.Top, Selection.Right, Selection.Bottom,
                   Display.ColorScale ? kLayerRed : kLayerWhite);
}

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

void TfmHistogram::ComputeStatistics(bool force)
{
    WatchPartner();
    // 1. Cells.
    bool whole = false;
    const CellRect cells = SelectionCells(Selection.Left, Selection.Top, Selection.Right, Selection.Bottom, &whole);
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
        // 9. The selection's own histogram.
        TIzmerPanel *panel = Panel;
        const bool norm = panel && panel->NormComparison && panel->NormList && stats.Count > 1;
        const bool compared = Compared();
        const CurveStyle style{st.HistogramGraphType, st.InterpolationCoefficient};
        TPanelsHost *host = HostOfPanels();
        const bool compound = host && host->HistogrStatDown();
        if (!compound)
            DrawHistogramBars(picture, SelectionHistogram, LargestCount(SelectionHistogram));
        else if (!compared && !norm)
            DrawHistogramCurves(picture, SelectionHistogram, Qt::yellow, nullptr, {}, style);
        // 10. The second histogram.
        std::optional<SecondHistogram> second;
        if (compared) {
            int otherLayer = Layer;
            TIzmerPanel *other = ComparisonSource(otherLayer);
            float grid[kLayerCells];
            if (other) {
                const uint8_t *bytes = LayerRecordView::Of(other->Data).Layer(std::clamp(otherLayer, 0, kLayerCount - 1));
                for (int i = 0; i < kLayerCells; ++i)
                    grid[i] = ReadLayerValue(bytes, size_t(i));
            }
            const bool onPair = OnComparedPair();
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
    RangeLines = {0, 0};
    // Messages after the computation, in list order; a message box lets nothing re-enter it.
    QPointer<TfmHistogram> self = this;
    for (const QString &text : errors) {
        ShowMessageBox(text);
        if (!self)
            return;
    }
}

void TfmHistogram::WatchPartner()
{
    if (WatchedPartner == PartnerPanel)
        return;
    if (WatchedPartner)
        disconnect(WatchedPartner, &QObject::destroyed, this, nullptr);
    WatchedPartner = PartnerPanel;
    if (WatchedPartner)
        // The partner goes: recompute once its destruction is over (the guarded pointer is empty then).
        connect(WatchedPartner, &QObject::destroyed, this,
                [this] { RunGuarded([this] { ComputeStatistics(true); }); }, Qt::QueuedConnection);
}

void TfmHistogram::SetPartner(TIzmerPanel *panel, int layer)
{
    PartnerPanel = panel;
    PartnerLayer = layer;
    WatchPartner();
}

void TfmHistogram::imMeasuringMouseDown(QMouseEvent *event)
{
    if (WhatThisDown() || event->button() != Qt::LeftButton)
        return;
    RestoreImage();
    const QPoint at = event->position().toPoint();
    Selection.Left = Snap(at.x());
    Selection.Top = Snap(at.y());
}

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
    QImage picture = BaseImage.isNull() ? QImage() : BaseImage.copy();
    const int x = std::clamp(Snap(at.x()), 0, kLayerPictureSide), y = std::clamp(Snap(at.y()), 0, kLayerPictureSide);
    const int l = std::clamp(std::min(Selection.Left, x), 0, kLayerPictureSide);
    const int r = std::clamp(std::max(Selection.Left, x), 0, kLayerPictureSide);
    const int t = std::clamp(std::min(Selection.Top, y), 0, kLayerPictureSide);
    const int b = std::clamp(std::max(Selection.Top, y), 0, kLayerPictureSide);
    if (!picture.isNull()) {
        if (picture.format() != QImage::Format_RGB32)
            picture = picture.convertToFormat(QImage::Format_RGB32);
        FrameRectangle(picture, l, t, r, b, Display.ColorScale ? kLayerRed : kLayerWhite);
    }
    imMeasuring->SetPicture(picture);
    lSelect->setText(SelectionReadout(l, t, r, b));
    lSelect->adjustSize();
}

void TfmHistogram::imMeasuringMouseUp(QMouseEvent *event)
{
    if (WhatThisDown() || event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    Selection.Right = Snap(at.x());
    Selection.Bottom = Snap(at.y());
    if (Selection.Left > Selection.Right)
        std::swap(Selection.Left, Selection.Right);
    if (Selection.Top > Selection.Bottom)
        std::swap(Selection.Top, Selection.Bottom);
    ComputeStatistics(false);
}

void TfmHistogram::UpdateDescription()
{
    QString text = LoadText(170) + QStringLiteral(": ") + DateText + QStringLiteral(". ") + LoadText(1122) +
                   QLatin1Char(' ') + QString::number(Layer + 1);
    if (PatientPanels && PatientPanels->PatientCount >= 2)
        text = LoadText(169) + QStringLiteral(": ") + PatientCodeText + QStringLiteral(". ") + text;
    lDescription->setText(text);
}

void TfmHistogram::UpdateHints()
{
    const auto f2 = [](double v) { return FormatNumberedText(QStringLiteral("%1.2f"), {v}); };
    const QChar nl = QLatin1Char('\n');
    const bool plainContrast = Display.ContrastLeft == 0.0 && Display.ContrastRight == 1.0;
    algbnContrast->Tag = plainContrast ? 4 : 6;
    algbnContrast->setToolTip(LoadText(143) + nl + LoadText(144) +
                              (plainContrast ? QStringLiteral("0.0") : f2(Display.ContrastLeft)) + nl + LoadText(145) +
                              (plainContrast ? QStringLiteral("1.0") : f2(Display.ContrastRight)));
    algbnSelect->Tag = Display.HighlightArea ? 8 : 10;
    QString select = LoadText(139) + nl;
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
    algbnScale->setToolTip(LoadText(2641 + count) + QStringLiteral(" => ") + LoadText(2641 + (count + 1) % 3));
    algbn3D->Tag = Show3D ? 40 : 38;
    algbn3D->setToolTip(LoadText(Show3D ? 2645 : 2644));
    algbnLC->Tag = LayerChartMode ? 52 : 48;
    algbnLC->setToolTip(LoadText(LayerChartMode ? 810 : 811));
    algbnSelect2->Tag = TwoRegionMode ? 56 : 54;
    algbnSelect6->Tag = SixRegionMode ? 60 : 58;
    for (TALGraphicButton *b : {algbnContrast, algbnSelect, algbnColor, algbnScale, algbn3D, algbnLC, algbnSelect2,
                                algbnSelect6}) {
        b->GlyphIndex = b->Tag + 1;
        b->update();
    }
}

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
    QRegion shape(QRect(rzBorder->x(), rzBorder->y(), width() - rzBorder->x(), height() - rzBorder->y()));
    shape += QRect(0, 0, rzBorder->x(), RzBorder2->height());
    setMask(shape);
}

void TfmHistogram::FollowCommonSettings()
{
    Display = CommonDisplayState();
    OwnDisplaySettings = false;
}

void TfmHistogram::PreviewDisplay(const LayerDisplayState &state, unsigned fields)
{
    CopyDisplayFields(Display, state, fields);
    RenderImage();
    UpdateHints();
}

void TfmHistogram::GradedRanges(double &benignLower, double &benignUpper, double &suspiciousLower,
                                double &suspiciousUpper) const
{
    benignLower = BenignLower;
    benignUpper = BenignUpper;
    suspiciousLower = SuspiciousLower;
    suspiciousUpper = SuspiciousUpper;
}

void TfmHistogram::algbnContrastClick() {}
void TfmHistogram::algbnSelectClick() {}

void TfmHistogram::albnCloseClick() { close(); }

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
