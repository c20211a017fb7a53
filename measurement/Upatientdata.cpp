/*
 * Runs the band of one measurement: seven layer pictures, their histograms and figures, the tool
 * buttons and the caption line. LoadFromFile fills Data, RenderLayerImages colours it with the
 * display fields, and ArrangeControls places everything for the current size and mode; a handler
 * changes a field first and then calls those of them it needs. A drag on a picture sets Selection,
 * from which UpdateStatistics computes figures and curves. FileHeader and FileStamp remember the
 * file as last read or written, so that changes made elsewhere are noticed. The bands share the
 * global PatientPanels and its host, either of which may be null.
 */
#include "measurement/Upatientdata.h"
#include "measurement/recorddates.h"
#include "settings/helpcontexts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <QEnterEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "measurement/Ufmparameters.h"
#include "measurement/Ufmselectregion.h"
#include "measurement/histogramdraw.h"
#include "measurement/Ufmin.h"
#include "measurement/attachments.h"
#include "measurement/measurementfile.h"
#include "measurement/panelglyphs.h"
#include "measurement/patientslist.h"
#include "settings/Ufmerrormessage.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "platform/filecopy.h"
#include "settings/Ucommon.h"
#include "settings/guard.h"
#include "settings/keyboardowner.h"
#include "settings/longwork.h"
#include "settings/messagesink.h"
#include "settings/fileerror.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

namespace {

// Starts with w itself and climbs through its parents to the first panel. A null w, or a widget
// outside any panel, gives null.
TIzmerPanel *TIzmerPanelOf(QWidget *w)
{
    for (; w; w = w->parentWidget())
        if (auto *panel = qobject_cast<TIzmerPanel *>(w))
            return panel;
    return nullptr;
}

// The size is in pixels, not points: the rectangles of the band are fixed in pixels, so the text
// must not grow with the resolution of the screen.
QFont BandFont(int pixelSize)
{
    QFont f(QStringLiteral("SimHei"));
    f.setPixelSize(pixelSize);
    f.setBold(false);
    f.setItalic(false);
    return f;
}

void SetFontColour(QWidget *w, const QColor &c)
{
    // Starts from the widget's own palette, so the roles not named here keep their colours.
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
}

// A legend that sits on a frame's top line breaks the line: under its text (and a little margin) the band's
// own colour, whatever colour the band has at the time, so no line runs through the letters.
class TLegendBackdrop : public QObject {
public:
    explicit TLegendBackdrop(QObject *parent) : QObject(parent) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto *w = qobject_cast<QWidget *>(watched))
                if (const TIzmerPanel *band = TIzmerPanelOf(w)) {
                    QPainter p(w);
                    p.fillRect(w->rect(), band->Color());
                }
        // False lets the label paint itself after the fill, so its letters land on the fresh
        // ground. True would swallow the paint event and leave an empty patch.
        return false;
    }
};

} // namespace

LayerResampler PanelLayerResampler = LibraryResampler();

// Held in a variable so that another source for the key can be put in its place. The default asks
// for the keyboard's state at this moment, not for the state at the last event received.
std::function<bool()> PanelCtrlHeld = [] {
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
};

static bool CtrlHeld()
{
    // An empty function counts as Ctrl not held; calling it would throw.
    return PanelCtrlHeld && PanelCtrlHeld();
}

// Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255. The top byte is
// ignored, and the unsigned copy keeps a negative value from dragging its sign through the shifts.
QColor BgrColor(int32_t value)
{
    const uint32_t v = uint32_t(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// ---- small controls ------------------------------------------------------------------------------

TImageBox::TImageBox(QWidget *parent) : QWidget(parent) {}

void TImageBox::SetPicture(const QImage &image)
{
    Image = image;
    update();
}

void TImageBox::paintEvent(QPaintEvent *)
{
    if (Image.isNull())
        return;
    QPainter p(this);
    // Drawn unscaled from the top left corner, so a picture should have the size of the control: a
    // larger one is cut off, a smaller one leaves the rest unpainted.
    p.drawImage(0, 0, Image);
}

void TImageBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    emit doubleClicked(this);
}

void TImageBox::mousePressEvent(QMouseEvent *event)
{
    // Taken remembers whether OnMouse wanted the press, and the moves and the release follow the
    // same answer. An ignored press goes on to the parent widget, which is how a click on a
    // picture reaches the band outside histogram mode.
    Taken = OnMouse && OnMouse(this, event);
    if (Taken)
        event->accept();
    else
        event->ignore();
}

void TImageBox::mouseMoveEvent(QMouseEvent *event)
{
    if (Taken && OnMouse) {
        OnMouse(this, event);
        event->accept();
    } else {
        event->ignore();
    }
}

void TImageBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (!Taken) {
        event->ignore();
        return;
    }
    // The flag and the event are settled before the handler is called, so this object is not
    // touched once the handler has returned.
    Taken = false;
    event->accept();
    if (OnMouse)
        OnMouse(this, event);
}

TBandBorder::TBandBorder(QWidget *parent) : QWidget(parent)
{
    // The border covers the whole band. Without this attribute it would catch the clicks meant for
    // the buttons and pictures beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBandBorder::paintEvent(QPaintEvent *)
{
    if (!Sides)
        return;
    QPainter p(this);
    p.setPen(Colour);
    // The last visible column and row are one less than the size; a line drawn at width() itself
    // would fall outside the widget.
    const int r = width() - 1, b = height() - 1;
    if (Sides & Left)
        p.drawLine(0, 0, 0, b);
    if (Sides & Top)
        p.drawLine(0, 0, r, 0);
    if (Sides & Right)
        p.drawLine(r, 0, r, b);
    if (Sides & Bottom)
        p.drawLine(0, b, r, b);
}

// ---- the panel -----------------------------------------------------------------------------------

QLabel *TIzmerPanel::NewLabel(QWidget *parent, const QString &name, bool centred)
{
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    l->setFont(parent->font());
    l->setAttribute(Qt::WA_TranslucentBackground);
    l->setAutoFillBackground(false);
    if (centred)
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Labels start hidden. The constructor shows those of the caption line, and the layout shows
    // the others when the size and mode call for them.
    l->hide();
    return l;
}

// The order of the steps counts: bitmaps and image controls exist before the file is read, and the
// file is read before caption and layout use it. Created is set last, which holds back the hover
// folding and the layout on resizing while parts are still missing. A derived view gets no
// integral image, whatever the setting.
TIzmerPanel::TIzmerPanel(const QString &path, TBandList *bandList, uint8_t derivedView, bool keepLargePictures)
    : TBand(bandList), Images(ProgramSettings->ShowIntegralImage && !derivedView, PanelLayerResampler)
{
    Data.Clear();
    // 1. State from the arguments and the settings.
    FilePath = path;
    DerivedView = derivedView;
    Capture = PatientPanels && PatientPanels->Variant == TPanelVariant::Capture;
    // A capture band keeps its 288-pixel pictures from the start. Others do so when the caller
    // asks for it, or from the first zoom on, when ArrangeControls turns this on.
    Images.KeepLargePictures = keepLargePictures || Capture;
    ImageSize = 144;
    // Selection is held in pixels of the shown picture size, and this flag says which size that
    // is. ArrangeControls needs it to double or halve the corners exactly once per zoom.
    SelectionAt144 = true;
    ShowImages = true;
    const CProgramSettings &st = *ProgramSettings;
    SetDisplayState(CommonDisplayState());
    Palette = Palette16.data();
    setProperty("HelpContext", HelpContexts::BandList);

    // 2. Collapsed, black, the band's font; no own expand button.
    SetCaption(QString());
    SetColor(Qt::black);
    setFont(BandFont(12));
    SetFontColor(Qt::gray);
    SetShowExpandButton(false);
    const int bw = width();

    // 3.-5. The strip of images, its clipping window and the scroll bar.
    plImagesScroll = new QWidget(this);
    plImagesScroll->setObjectName(QStringLiteral("plImagesScroll"));
    plImagesScroll->setGeometry(22, 24, bw - 25, ImageSize + 4);
    plImagesScroll->show(); // the band is on screen already: its children are shown one by one
    plImages = new QWidget(plImagesScroll);
    plImages->setObjectName(QStringLiteral("plImages"));
    // Seven columns of 148 pixels and a margin of 4 make 1040. ArrangeControls sets the width anew
    // from the real number of columns.
    plImages->setGeometry(0, 0, 7 * (ImageSize + 4) + 4, ImageSize + 4);
    plImages->hide();
    alscbrImages = new TALScrollBar(this);
    alscbrImages->setOrientation(Qt::Horizontal);
    alscbrImages->OnPaintPart = [this](TALScrollBar *bar, TALScrollbarArea part) { return ScrollBarPaint(bar, part); };
    // The bar counts percent of the hidden width, not pixels, so its range stays the same when the
    // strip or the band changes size.
    alscbrImages->setRange(0, 100);
    alscbrImages->setFocusPolicy(Qt::NoFocus);
    alscbrImages->hide();
    connect(alscbrImages, &QScrollBar::valueChanged, this, &TIzmerPanel::ScrollBarScroll);

    // 6. The integral image, only in a panel of a file and with the setting on.
    if (Images.HasIntegral()) {
        Images.IntegralBitmap288 = QImage(288, 288, QImage::Format_RGB32);
        Images.IntegralBitmap144 = QImage(144, 144, QImage::Format_RGB32);
        Images.IntegralBitmap288.fill(0);
        Images.IntegralBitmap144.fill(0);
        imIntegral = new TImageBox(plImages);
        imIntegral->setObjectName(QStringLiteral("imIntegral"));
        imIntegral->hide();
        lIntegral = NewLabel(plImages, QStringLiteral("lIntegral"), true);
        QLabel *main = MainIntegralCaption();
        lIntegral->setText(main ? main->text() : LoadText(132));
    }

    // 7.-8. Per layer: bitmaps, image controls and labels with their zero texts.
    for (int i = 0; i < 7; ++i) {
        const QString n = QString::number(i);
        // The small pictures are made in all cases, the large ones only when they are kept.
        // Otherwise the first zoom has them rendered.
        if (Images.KeepLargePictures) {
            Images.LayerBitmaps288[size_t(i)] = QImage(288, 288, QImage::Format_RGB32);
            Images.LayerBitmaps288[size_t(i)].fill(0);
        }
        Images.LayerBitmaps144[size_t(i)] = QImage(144, 144, QImage::Format_RGB32);
        Images.LayerBitmaps144[size_t(i)].fill(0);
        imMeasuring[i] = new TImageBox(plImages);
        imMeasuring[i]->setObjectName(QStringLiteral("imMeasuring") + n);
        imMeasuring[i]->Tag = i;
        imMeasuring[i]->hide();
        connect(imMeasuring[i], &TImageBox::doubleClicked, this, &TIzmerPanel::ImageDblClick);
        imMeasuring[i]->OnMouse = [this](TImageBox *im, QMouseEvent *e) { return ImageMouse(im, e); };
        lLayer[i] = NewLabel(plImages, QStringLiteral("lLayer") + n, true);
        lLayer[i]->setProperty("Tag", i);
        // Gets no OnMouse handler, unlike the layer picture: a press on a histogram is therefore
        // passed on to the band, and a selection can be dragged on the layer pictures alone.
        imHistogramm[i] = new TImageBox(plImages);
        imHistogramm[i]->setObjectName(QStringLiteral("imHistogramm") + n);
        imHistogramm[i]->Tag = i;
        imHistogramm[i]->hide();
        connect(imHistogramm[i], &TImageBox::doubleClicked, this, &TIzmerPanel::ImageDblClick);
        struct {
            std::array<QLabel *, 7> *labels;
            const char *name;
        } const stats[] = {{&lCoordinate, "lCoordinate"}, {&lAverage, "lAverage"},   {&lRMSD, "lRMSD"},
                           {&lMin, "lMin"},               {&lMax, "lMax"},           {&lExtremum, "lExtremum"},
                           {&lAverage1, "lAverage1"},     {&lRMSD1, "lRMSD1"},       {&lMin1, "lMin1"},
                           {&lMax1, "lMax1"},             {&lExtremum1, "lExtremum1"}, {&lKritSogl, "lKritSogl"}};
        // The layer number is appended to the base name, which yields 12 x 7 = 84 distinct object
        // names: lMin1 is layer 1 of the first set of figures, lMin11 is layer 1 of the second.
        for (const auto &st2 : stats)
            (*st2.labels)[size_t(i)] = NewLabel(plImages, QLatin1String(st2.name) + n, false);
        lCoordinate[i]->setText(SelectionExtentText());
        SetStatisticsTexts(i, false, ZeroStatisticsTexts());
        SetStatisticsTexts(i, true, ZeroStatisticsTexts());
        lKritSogl[i]->setText(DiscrepancyText(0.0));
        QLabel *main = MainColumnCaption(i);
        lLayer[i]->setText(main ? main->text() : LoadText(125 + i));
    }
    BandList()->Container()->update();

    // 9. The file.
    if (!FilePath.isEmpty()) {
        // Loading builds the layer data that rendering then colours, so the two cannot change
        // places. A file error is reported inside LoadFromFile and the construction goes on.
        LoadFromFile(false);
        RenderLayerImages(false);
    }

    // 10.-12. Border, description and the label at the right end of the caption line.
    Border = new TBandBorder(this);
    Border->setGeometry(rect());
    Border->Colour = Qt::white;
    Border->Sides = 0;
    Border->show();
    lDescription = NewLabel(this, QStringLiteral("lDescription"), false);
    lDescription->setGeometry(10, 4, bw - 70, 16);
    lDescription->show();
    lIzmerenie = NewLabel(this, QStringLiteral("lIzmerenie"), false);
    lIzmerenie->setAlignment(Qt::AlignCenter);
    lIzmerenie->setFont(BandFont(21)); // 16 points
    SetFontColour(lIzmerenie, Qt::yellow);
    lIzmerenie->setProperty("Tag", 0); // placed beside the attachment button (PlacePickLabel)
    lIzmerenie->show();
    lIzmerenie->raise();

    // 13.-14. Legend of the norm comparison.
    lHist1 = NewLabel(plImages, QStringLiteral("lHist1"), false);
    lHist2 = NewLabel(plImages, QStringLiteral("lHist2"), false);
    lHist1->setText(LoadText(161) + QStringLiteral(" 1"));
    lHist2->setText(LoadText(161) + QStringLiteral(" 2"));
    auto *backdrop = new TLegendBackdrop(this);
    for (QLabel *l : {lHist1, lHist2}) {
        l->setContentsMargins(3, 0, 3, 0);
        l->installEventFilter(backdrop);
    }
    lHist1->adjustSize();
    lHist2->adjustSize();
    shHist1 = new TShape(plImages);
    shHist2 = new TShape(plImages);
    for (TShape *sh : {shHist1, shHist2}) {
        sh->BrushColor = look::Black;
        sh->PenColor = look::White;
        sh->setAttribute(Qt::WA_TransparentForMouseEvents);
        sh->hide();
        // Made after the labels, the frames would lie on top of them. Lowering puts them behind
        // the figures they enclose.
        sh->lower();
    }
    shHist1Color = new TShape(plImages);
    shHist1Color->BrushColor = shHist1Color->PenColor = 0xFFFF00;
    shHist1Color->hide();
    shHist2Color = new TShape(plImages);
    shHist2Color->BrushColor = shHist2Color->PenColor = 0x00FF00;
    shHist2Color->hide();

    // 15. The folding tool bar of the display buttons.
    plUprIzobr = new QWidget(this);
    plUprIzobr->setObjectName(QStringLiteral("plUprIzobr"));
    plUprIzobr->setGeometry(2, 40, 100, 20);
    plUprIzobr->setVisible(!DerivedView && !st.ScreeningMode);

    // 16. Caption buttons.
    albnClose = new TALButton(this);
    albnClose->setObjectName(QStringLiteral("albnClose"));
    QFont bf(QStringLiteral("MS Sans Serif"));
    bf.setPixelSize(13);
    bf.setBold(true);
    albnClose->setFont(bf);
    albnClose->setText(QStringLiteral("x"));
    albnClose->setFocusPolicy(Qt::NoFocus);
    albnClose->OnPaint = [this](TALButton *b) { return ButtonPaint(b); };
    albnClose->setGeometry(bw - 19, 4, 16, 16);
    albnClose->setToolTip(LoadText(2631));
    albnClose->OnClick = [this] { CloseButtonClick(); };
    albnClose->show();
    albnExpand = new TALButton(this);
    albnExpand->setObjectName(QStringLiteral("albnExpand"));
    albnExpand->setFont(bf);
    albnExpand->setText(QStringLiteral("-"));
    albnExpand->setFocusPolicy(Qt::NoFocus);
    albnExpand->OnPaint = [this](TALButton *b) { return ButtonPaint(b); };
    albnExpand->setGeometry(albnClose->x() - 16, 4, 16, 16);
    albnExpand->setToolTip(LoadText(2622));
    albnExpand->OnClick = [this] { ExpandButtonClick(); };
    albnExpand->show();

    // 17. Graphic buttons.
    auto makeButton = [this](QWidget *parent, const char *name, QRect geometry, int help, bool hidden,
                             void (TIzmerPanel::*handler)(), bool attachment = false) {
        auto *b = new TALGraphicButton(parent);
        b->Glyphs = attachment ? &AttachmentGlyphs() : &ToolGlyphs();
        b->setFocusPolicy(Qt::NoFocus);
        b->setAttribute(Qt::WA_Hover);
        // Lets the panel's eventFilter see the pointer enter and leave, which unfolds the display
        // tool bar.
        b->installEventFilter(this);
        b->OnPaint = [this](TALGraphicButton *gb) { return GraphicButtonPaint(gb); };
        b->setObjectName(QLatin1String(name));
        b->setGeometry(geometry);
        if (help)
            b->setProperty("HelpContext", help);
        b->setVisible(!hidden);
        b->OnClick = [this, handler] { (this->*handler)(); };
        return b;
    };
    const bool derived = DerivedView != 0;
    algbnAttachment = makeButton(this, "algbnAttachment", QRect(albnExpand->x() - 14, 2, 11, 20), HelpContexts::BandAttachment, true,
                                 &TIzmerPanel::AttachmentButtonClick, true);
    algbnAttachment->Tag = 0;
    algbnAttachment->setToolTip(LoadText(2802));
    // Possible only now: the label ends at the left edge of the attachment button, which did not
    // exist when the label was made.
    PlacePickLabel();
    // The buttons of the left column all start at the same spot. UpdateInfoTexts stacks those that
    // are shown one below the other.
    algbn3D = makeButton(this, "algbn3D", QRect(2, 40, 20, 20), 0, derived, &TIzmerPanel::View3DButtonClick);
    algbnImage = makeButton(this, "algbnImage", QRect(2, 40, 20, 20), 0, derived, &TIzmerPanel::ImageButtonClick);
    algbnZoom = makeButton(this, "algbnZoom", QRect(2, 40, 20, 20), HelpContexts::BandZoom, false, &TIzmerPanel::ZoomButtonClick);
    algbnContrast = makeButton(plUprIzobr, "algbnContrast", QRect(0, 0, 20, 20), HelpContexts::BandContrast, false,
                               &TIzmerPanel::ContrastButtonClick);
    algbnSelect = makeButton(plUprIzobr, "algbnSelect", QRect(20, 0, 20, 20), HelpContexts::BandHighlight, false,
                             &TIzmerPanel::HighlightButtonClick);
    algbnColor = makeButton(plUprIzobr, "algbnColor", QRect(40, 0, 20, 20), HelpContexts::BandColor, false,
                            &TIzmerPanel::ColorButtonClick);
    algbnScale = makeButton(plUprIzobr, "algbnScale", QRect(60, 0, 20, 20), 0, false, &TIzmerPanel::ScaleButtonClick);
    algbnHistogramm = makeButton(this, "algbnHistogramm", QRect(2, 40, 20, 20), HelpContexts::BandHistogram, derived,
                                 &TIzmerPanel::ToggleHistogramMode);
    algbnNormaHistogramm = makeButton(this, "algbnNormaHistogramm", QRect(2, 40, 20, 20), HelpContexts::CompareNorma, true,
                                      &TIzmerPanel::ToggleNormComparison);
    algbnIN = makeButton(this, "algbnIN", QRect(2, 40, 20, 20), 0, derived, &TIzmerPanel::IndexMapButtonClick);

    // Clicks on the images, labels and strips reach the band (they do not take the mouse themselves);
    // the band's click is the panel's click.
    connect(this, &TBand::clicked, this, &TIzmerPanel::PanelClick);

    // 18. The set of panels.
    if (PatientPanels)
        PatientPanels->PanelList.append(this);

    // 19. Attachment lists and saved 3D files; the attachment button shows only with entries. The capture
    // station's band has no tool buttons.
    if (Capture)
        UseCaptureControls();
    else
        ReadAttachmentLists();

    // 20.-21.
    UpdateCaption();
    ArrangeControls();
    if (!FilePath.isEmpty())
        SetExpanded(true);
    NormList.reset();
    Created = true;
}

TIzmerPanel::~TIzmerPanel()
{
    Created = false;
    // The 3D window learns that the panel is gone and closes, before the panel's parts go.
    if (View3D) {
        QWidget *w = View3D;
        // Cleared before the window is released or deleted, so that nothing called back in the
        // meantime finds a pointer to a window that is going away.
        View3D = nullptr;
        if (PatientPanels && PatientPanels->Host())
            PatientPanels->Host()->ReleaseView3D(w);
        else
            delete w;
    }
    if (PatientPanels) {
        // Its heterogeneity-map windows go with it (the set of panels has normally closed them already).
        for (TfmIN *w : QList<TfmIN *>(PatientPanels->IndexMapWindows))
            if (w->MapPanel == this) {
                // The window loses its link first, so that closing it cannot reach a
                // half-destroyed panel. The loop runs over a copy of the list, since a closing
                // window may change the list itself.
                w->MapPanel = nullptr;
                w->close();
            }
        // A panel destroyed other than through the set of panels (its band list went first) must not
        // stay listed.
        PatientPanels->PanelList.removeAll(this);
        if (PatientPanels->FirstComparedPanel == this)
            PatientPanels->FirstComparedPanel = nullptr;
        if (PatientPanels->SecondComparedPanel == this)
            PatientPanels->SecondComparedPanel = nullptr;
    }
}

QLabel *TIzmerPanel::MainColumnCaption(int layer) const
{
    // Without a set of panels or a host the result is null, and the callers fall back on a text of
    // their own or leave the caption alone.
    TPanelsHost *host = PatientPanels ? PatientPanels->Host() : nullptr;
    return host ? host->ColumnCaption(layer) : nullptr;
}

QLabel *TIzmerPanel::MainIntegralCaption() const
{
    TPanelsHost *host = PatientPanels ? PatientPanels->Host() : nullptr;
    return host ? host->IntegralCaption() : nullptr;
}

static bool HistogrStatDown()
{
    TPanelsHost *host = PatientPanels ? PatientPanels->Host() : nullptr;
    return host && host->HistogrStatDown();
}

QString TIzmerPanel::PatientCode() const
{
    // The same reading of the code as the patients list's.
    PATIENT_KEY key;
    key.FromHeader(Data.Header);
    return PatientKeyCode(key);
}

// The same ten fields are listed here, in DisplayState and in SetDisplayState. A new display field
// belongs in all three, or it would be lost in a derived view or after a cancelled dialog.
LayerDisplayState CommonDisplayState()
{
    const CProgramSettings &st = *ProgramSettings;
    LayerDisplayState s;
    s.ContrastLeft = st.ContrastLeft;
    s.ContrastRight = st.ContrastRight;
    s.HighlightLower = st.HighlightLower;
    s.HighlightUpper = st.HighlightUpper;
    s.HighlightArea = st.HighlightArea;
    s.ColorScale = st.ColorScale;
    s.InvertingScale = st.InvertingScale;
    s.BenignChanges = st.BenignChanges;
    s.SuspiciousChanges = st.SuspiciousChanges;
    s.ColorCount = uint8_t(st.ConductivityScale);
    return s;
}

// Returns a copy, so a handler can keep it across a dialog and go back to it however much the
// preview changed the panel.
LayerDisplayState TIzmerPanel::DisplayState() const
{
    LayerDisplayState s;
    s.ContrastLeft = ContrastLeft;
    s.ContrastRight = ContrastRight;
    s.HighlightLower = HighlightLower;
    s.HighlightUpper = HighlightUpper;
    s.HighlightArea = HighlightArea;
    s.ColorScale = ColorScale;
    s.InvertingScale = InvertingScale;
    s.BenignChanges = BenignChanges;
    s.SuspiciousChanges = SuspiciousChanges;
    s.ColorCount = ColorCount;
    return s;
}

// Sets the fields and nothing more. The pictures and Palette follow with the next
// RenderLayerImages, which a caller has to start itself.
void TIzmerPanel::SetDisplayState(const LayerDisplayState &s)
{
    ContrastLeft = s.ContrastLeft;
    ContrastRight = s.ContrastRight;
    HighlightLower = s.HighlightLower;
    HighlightUpper = s.HighlightUpper;
    HighlightArea = s.HighlightArea;
    ColorScale = s.ColorScale;
    InvertingScale = s.InvertingScale;
    BenignChanges = s.BenignChanges;
    SuspiciousChanges = s.SuspiciousChanges;
    ColorCount = s.ColorCount;
}

// ---- file, layers and pictures -----------------------------------------------------------------

namespace {
QString ImagingErrorText(const std::exception &e);
}

// When the read throws, FileHeader, FileStamp and the layers stay as they were and the reason is
// shown; the error is not passed on. A caller learns of it from FileStamp, not from a result.
void TIzmerPanel::LoadFromFile(bool rawData)
{
    try {
        // The stamp before the read: a change in between is seen as one at the next look.
        const TFileStamp stamp = MeasurementFileStamp(FilePath);
        LoadMeasurementFile(FilePath, Data, rawData);
        // The header as the file had it. SaveHeaderChanges hands it over together with the edited
        // Data.Header, so it must not follow edits made in the panel.
        FileHeader = Data.Header;
        FileStamp = stamp;
        BuildLayerImages();
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
    }
}

// Takes one of three ways. A measurement already on disk gets its header changes only, one that
// never reached a file is written under a free stamp, and in the remaining cases the whole record
// goes to FilePath. SaveHeaderChanges calls back here under exactly the opposite condition, so the
// two cannot call each other without end. The result is false, too, when the user lets another
// program's change stand.
bool TIzmerPanel::SaveToFile(bool rawData)
{
    if (!rawData && FileStamp.Exists && !Unconfirmed)
        return SaveHeaderChanges() == THeaderSaveOutcome::Saved;
    QString notOnDisk;
    try {
        if (Unconfirmed) {
            // A new measurement never takes another file's place: when its stamp's file exists (another
            // workstation measured in the same second, the clock went back), it takes the next free stamp,
            // and its record, caption and dates show that one.
            const uint32_t stamp = Data.Header.MeasurementStamp;
            // The capture station's band wrote the result file of its own stamp already.
            try {
                FilePath = SaveNewMeasurementFile(QFileInfo(FilePath).path(), Data, rawData,
                                                  Capture ? TOwnResult::OwnWritten : TOwnResult::None);
            } catch (const EMeasurementNotFlushed &e) {
                // The file has its name, but the disk did not confirm it: the measurement is the file's from
                // now on (a second save never writes it again under another name), and the doctor is told,
                // once the panel shows the file.
                FilePath = e.Path;
                notOnDisk = e.Text;
            }
            if (Data.Header.MeasurementStamp != stamp && Capture && PatientPanels && PatientPanels->Host()) {
                // The capture station's result file goes by the stamp too.
                try {
                    PatientPanels->Host()->LayersRendered(this);
                } catch (const std::exception &e) {
                    ShowMessageBox(ImagingErrorText(e));
                }
            }
        } else {
            SaveMeasurementFile(FilePath, Data, rawData);
        }
        // Taken after the write, so that they describe the file just made. With the old stamp the
        // next RefreshFromFile would take this save for a change from outside.
        FileHeader = Data.Header;
        FileStamp = MeasurementFileStamp(FilePath);
        Unconfirmed = false;
        UpdateCaption();
        // A new measurement now has its file, an edited one perhaps another patient code: every panel of
        // the file reads its lists again.
        const QString path = FilePath;
        // Several bands can show the same file, a derived view for one. Without a set of panels
        // the list consists of this panel alone.
        for (TIzmerPanel *p : PatientPanels ? PatientPanels->PanelList : QList<TIzmerPanel *>{this})
            if (p->FilePath == path)
                p->ReadAttachmentLists();
        if (!notOnDisk.isEmpty())
            ShowMessageBox(notOnDisk);
        return true;
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
        return false;
    }
}

namespace {
// Text 2636 for a result file of a rendering that could not be written; a file error adds the file and the
// system's reason on the next line. A result file written whose folder's flush failed is no imaging error:
// its own text says what is on disk.
QString ImagingErrorText(const std::exception &e)
{
    if (const auto *unconfirmed = dynamic_cast<const EFileNotOnDisk *>(&e))
        return unconfirmed->Text;
    if (const auto *file = dynamic_cast<const EFileError *>(&e))
        return LoadText(2636) + QLatin1Char('\n') + FailedFileLine(file->Path, file->Reason);
    return LoadText(2636);
}
} // namespace

// Writes the header alone and leaves the measured data on disk untouched. Saved means the changes
// went in, KeptOther that the user declined to overwrite another program's change, and Failed that
// an error was shown. An error skips the refresh of the other bands.
TIzmerPanel::THeaderSaveOutcome TIzmerPanel::SaveHeaderChanges()
{
    if (!FileStamp.Exists || Unconfirmed) // never read: the whole record
        return SaveToFile(false) ? THeaderSaveOutcome::Saved : THeaderSaveOutcome::Failed;
    THeaderSaveOutcome outcome = THeaderSaveOutcome::Saved;
    // The code before the header from disk is taken over. The comparison at the end tells whether
    // taking it over moved the panel to another patient.
    const QString code = PatientCode();
    try {
        // The leading colons pick the free function; without them the name would mean this method.
        // The last argument starts as false, which reports a collision instead of writing over it,
        // and becomes true once the user has agreed.
        THeaderSave save = ::SaveHeaderChanges(FilePath, FileHeader, Data.Header, false);
        if (save.Collided) {
            if (AskSaveOverOtherProgram(FilePath))
                save = ::SaveHeaderChanges(FilePath, FileHeader, Data.Header, true);
            else
                outcome = THeaderSaveOutcome::KeptOther;
        }
        // Done after a refusal as well, so the band then shows what the file holds and not the
        // edits that were turned down.
        TakeFileHeader(save.OnDisk, MeasurementFileStamp(FilePath));
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
        return THeaderSaveOutcome::Failed;
    }
    const QString path = FilePath;
    for (TIzmerPanel *p : PatientPanels ? PatientPanels->PanelList : QList<TIzmerPanel *>{this})
        if (p->FilePath == path)
            p->ReadAttachmentLists();
    // The other bands follow their files too; a new code regroups them (captions, borders, the code in
    // the top bar).
    if (PatientPanels)
        PatientPanels->RefreshFromFiles(PatientCode() != code);
    return outcome;
}

// True means that the patient code changed and the bands need regrouping. A new comment alone
// gives false, although the header has been taken over and the caption rebuilt. A panel without a
// file, a measurement not yet saved, and a file that is gone or has the same stamp are left alone.
bool TIzmerPanel::RefreshFromFile()
{
    if (FilePath.isEmpty() || Unconfirmed || !FileStamp.Exists)
        return false;
    const TFileStamp stamp = MeasurementFileStamp(FilePath);
    if (!stamp.Exists || stamp == FileStamp)
        return false;
    IZMER_HEADER header;
    try {
        header = ReadMeasurementHeader(FilePath);
    } catch (const EOSError &) {
        return false; // what the panel shows stays; a save reports the file's trouble
    }
    const QString code = PatientCode();
    TakeFileHeader(header, stamp);
    if (PatientCode() == code)
        return false;
    // The list of the patient goes by the code, so it is read again when the code is another one.
    ReadAttachmentLists();
    return true;
}

// Data.Header, FileHeader and FileStamp are replaced together, which keeps them describing one and
// the same state of the file. Edits not yet saved in Data.Header are overwritten.
void TIzmerPanel::TakeFileHeader(const IZMER_HEADER &header, const TFileStamp &stamp)
{
    // Compared before the assignment, which would make both sides equal. An unchanged header
    // spares the rebuilding of the caption.
    const bool changed = std::memcmp(&Data.Header, &header, sizeof header) != 0;
    Data.Header = header;
    FileHeader = header;
    FileStamp = stamp;
    if (changed)
        UpdateCaption();
}

void TIzmerPanel::BuildLayerImages()
{
    // The progress bar covers the panel while the layers are resampled; it is repainted after each layer
    // (the event queue does not run here).
    auto *bar = new QProgressBar(this);
    bar->setGeometry(0, 0, width(), height());
    bar->setRange(0, 7);
    bar->setValue(0);
    bar->setAlignment(Qt::AlignCenter);
    bar->setFormat(LoadText(2633));
    bar->setTextVisible(true);
    bar->setFont(BandFont(13));
    bar->show();
    QPointer<QProgressBar> guard(bar);
    // Removes the bar on an exception as well. The guard pointer turns null if the bar has gone
    // before, and deleting null does nothing.
    auto done = qScopeGuard([&] { delete guard.data(); });
    Images.BuildLayerImages(Data, ProgramSettings->ConductivityCorrection,
                            false, [&](int position) {
                                if (guard) {
                                    guard->setValue(position);
                                    guard->repaint();
                                }
                            });
}

// Changing a display field shows nothing until this has run. The work is done by Images, which may
// answer Skipped unless force is set, and the panel then shows or hides its controls according to
// the outcome.
void TIzmerPanel::RenderLayerImages(bool force)
{
    const CProgramSettings &st = *ProgramSettings;
    LayerRenderSettings rs;
    rs.ConductivityCorrection = st.ConductivityCorrection;
    rs.RelativeScale = st.RelativeScale;
    rs.ScaleMin = st.ScaleMin;
    rs.ScaleMax = st.ScaleMax;
    rs.ShowIntegralImage = st.ShowIntegralImage;
    const auto outcome =
        Images.RenderLayerImages(Data, DisplayState(), rs, force);
    // Copied before the outcome is looked at, so Palette is in step even when the rendering was
    // skipped.
    Palette = Images.Palette;
    switch (outcome) {
    case CLayerImages::Outcome::Skipped:
        return;
    case CLayerImages::Outcome::NoData:
        // The text set here does double duty: paintEvent writes it in the place of the hidden
        // pictures, and ArrangeControls takes a non-empty text as the sign that there are no
        // pictures to show.
        for (TImageBox *im : imMeasuring)
            im->hide();
        NoDataText = LoadText(2635);
        plImages->update();
        return;
    case CLayerImages::Outcome::Rendered:
    case CLayerImages::Outcome::Failed:
        NoDataText.clear();
        for (TImageBox *im : imMeasuring)
            im->show();
        if (imIntegral && Images.IntegralShown)
            imIntegral->show();
        PaintSelectionFrames();
        // A failed rendering shows its pictures like a finished one, but is not handed to the
        // host, so no result file is made from it.
        if (Capture && outcome == CLayerImages::Outcome::Rendered && PatientPanels && PatientPanels->Host()) {
            // The capture station keeps a result file of every rendering.
            try {
                PatientPanels->Host()->LayersRendered(this);
            } catch (const std::exception &e) {
                ShowMessageBox(ImagingErrorText(e));
            }
        }
        return;
    }
}

void TIzmerPanel::PaintSelectionFrames()
{
    SelectionFrameState f;
    f.HistogramMode = HistogramMode;
    f.ImageSize = ImageSize;
    f.X1 = Selection.Left;
    f.Y1 = Selection.Top;
    f.X2 = Selection.Right;
    f.Y2 = Selection.Bottom;
    f.ColorScale = ColorScale;
    f.ShowIntegral = imIntegral != nullptr;
    FramedPictures out;
    // False means that no framed pictures were made; the controls then keep those they have.
    if (!Images.PaintSelectionFrames(f, out))
        return;
    for (int i = 0; i < 7; ++i)
        imMeasuring[size_t(i)]->SetPicture(out.Layers[size_t(i)]);
    if (imIntegral && !out.Integral.isNull())
        imIntegral->SetPicture(out.Integral);
}

// ---- layout --------------------------------------------------------------------------------------

bool TIzmerPanel::ImagesOverflow() const
{
    // With seven columns at size 144 the strip is 1040 wide and its window is the band less 25, so
    // a band narrower than 1065 pixels overflows.
    return plImagesScroll->width() < plImages->width();
}

// Works out the whole layout afresh from ImageSize, HistogramMode, ShowImages and NormComparison,
// so a handler just changes such a field and calls this. The sections build on one another:
// pictures before histograms, histograms before the height of the band, and the button column at
// the end.
void TIzmerPanel::ArrangeControls()
{
    // A resize caused by the layout can lead back here through resizeEvent. The flag ends the
    // inner call at once, and the scope guard lowers it on every way out, an exception included.
    if (InArrange)
        return;
    InArrange = true;
    auto done = qScopeGuard([this] { InArrange = false; });
    const int S = ImageSize;
    // One column: the picture and a gap of 4, so 148 or 292 pixels. The histogram below it is 60
    // or 120 high.
    const int P = S + 4;
    const int H = S == 288 ? 120 : 60;
    const int N = ImageColumns();

    // 1.-2. The strip and the pictures of the current size. A band that shows its large pictures keeps them
    // from now on.
    if (S == 288 && !Images.KeepLargePictures) {
        Images.KeepLargePictures = true;
        // Forced because the display settings are the same as before and only the size of the
        // wanted pictures is new.
        RenderLayerImages(true);
    }
    plImages->setGeometry(0, plImages->y(), N * P + 4, plImages->height());
    // Back to the left end while the columns are placed; section 7 restores the scrolled position
    // from the bar's value.
    plImages->move(0, 0);
    plImages->show();
    if (imIntegral)
        imIntegral->SetPicture(S == 288 ? Images.IntegralBitmap288 : Images.IntegralBitmap144);
    // These are the pictures without a frame. In histogram mode PaintSelectionFrames replaces them
    // a few steps further on.
    for (int i = 0; i < 7; ++i)
        imMeasuring[size_t(i)]->SetPicture(S == 288 ? Images.LayerBitmaps288[size_t(i)]
                                                    : Images.LayerBitmaps144[size_t(i)]);

    // 3. Without the compound histogram there is no norm comparison and the images are shown.
    if (!HistogrStatDown()) {
        NormComparison = false;
        ShowImages = true;
    }

    // 4. Selection and histograms.
    if (HistogramMode) {
        FrameBitmap = std::make_unique<QImage>(S, S, QImage::Format_RGB32);
        // A zoom keeps the selected region: 20 to 60 at size 144 becomes 40 to 120 at 288, and
        // halving brings it back. The flag changes along with the corners, so a second layout at
        // the same size does not scale them again.
        if (S == 288 && SelectionAt144) {
            Selection = {Selection.Left * 2, Selection.Top * 2, Selection.Right * 2, Selection.Bottom * 2};
            SelectionAt144 = false;
        } else if (S == 144 && !SelectionAt144) {
            Selection = {Selection.Left >> 1, Selection.Top >> 1, Selection.Right >> 1, Selection.Bottom >> 1};
            SelectionAt144 = true;
        }
        PaintSelectionFrames();
        // Forced, since the selection may be the same as before while the histograms have to be
        // drawn in the new size.
        UpdateStatistics(true);
    } else {
        // Leaving histogram mode resets the selection to the whole picture, so the mode starts
        // with all cells the next time.
        Selection = {0, 0, S, S};
        SelectionAt144 = S == 144;
        FrameBitmap.reset();
    }

    // 5. Images and captions: the panel's own captions when the strip overflows, the main window's
    // column captions over the images when it fits.
    const bool overflow = ImagesOverflow();
    const int top = overflow ? 16 : 2;
    const bool hasData = NoDataText.isEmpty();
    for (int i = 0; i < 7; ++i) {
        // An integral image takes the first column and moves the layers one to the right: at size
        // 144 layer 0 then stands at 148 instead of 0.
        const int left = P * (imIntegral ? i + 1 : i);
        imMeasuring[size_t(i)]->setGeometry(left, top, S, S);
        imMeasuring[size_t(i)]->setVisible(ShowImages && hasData);
        if (overflow) {
            lLayer[size_t(i)]->setGeometry(left, 0, S, 16);
            lLayer[size_t(i)]->show();
        } else {
            lLayer[size_t(i)]->hide();
            if (QLabel *main = MainColumnCaption(i))
                main->setGeometry(left + 155, main->y(), S, main->height());
        }
    }
    if (imIntegral) {
        imIntegral->setGeometry(0, top, S, S);
        imIntegral->setVisible(ShowImages && hasData);
        if (overflow) {
            lIntegral->setGeometry(0, 0, S, 16);
            lIntegral->show();
        } else {
            lIntegral->hide();
            if (QLabel *main = MainIntegralCaption())
                main->setGeometry(imIntegral->x() + 155, main->y(), S, main->height());
        }
    }

    // 6. Histograms and statistics.
    ArrangeHistogramPart(overflow, P, H);

    // 7. Height of the band, the scroll bar.
    plImagesScroll->resize(plImagesScroll->width(), plImages->height());
    if (overflow) {
        const int sw = plImagesScroll->width();
        alscbrImages->setGeometry(plImagesScroll->x(), plImagesScroll->y() + plImagesScroll->height(), sw, 12);
        // The scroller shows the visible part of the strip: (bar width - 36) x R / 100, R the visible
        // percentage.
        const int ratio = sw * 100 / plImages->width();
        // Example: a window of 800 over a strip of 1040 shows 80000 / 1040 = 76 percent, and the
        // scroller becomes (800 - 36) x 76 / 100 = 580 pixels long. The lower bound of 1 keeps
        // both from vanishing over a very long strip.
        alscbrImages->setPageStep(std::max(1, ratio));
        alscbrImages->SetScrollerLength(std::max(1, (alscbrImages->width() - 36) * ratio / 100));
        alscbrImages->show();
        // The same formula as in ScrollBarScroll: at 100 the right ends meet, here (800 - 1040) x
        // 100 / 100 = -240.
        plImages->move((sw - plImages->width()) * alscbrImages->value() / 100, 0);
        // The strip got its height from ArrangeHistogramPart and the window took it over above, so
        // the band can be fitted to the contents only at this point.
        SetExpandedHeight(alscbrImages->height() + plImagesScroll->height() + plImagesScroll->y() + 2);
    } else {
        alscbrImages->hide();
        SetExpandedHeight(plImagesScroll->height() + plImagesScroll->y() + 2);
    }

    // 8.
    UpdateInfoTexts();
    if (PatientPanels)
        PatientPanels->ApplyHostMode();
    update();
}

// Sets the height of the strip and places the histograms, the figures and the frames of the
// comparison. The layer pictures must have been placed before, because each column takes its x and
// y from them.
void TIzmerPanel::ArrangeHistogramPart(bool overflow, int P, int H)
{
    const int S = ImageSize;
    auto hideStats = [this](int i) {
        for (auto *labels : {&lCoordinate, &lAverage, &lRMSD, &lMin, &lMax, &lExtremum, &lAverage1, &lRMSD1, &lMin1,
                             &lMax1, &lExtremum1, &lKritSogl})
            (*labels)[size_t(i)]->hide();
    };
    if (!HistogramMode) {
        // The 16 pixels of difference are the row of captions that stands over the pictures when
        // the strip overflows.
        plImages->resize(plImages->width(), overflow ? S + 20 : S + 4);
        for (int i = 0; i < 7; ++i) {
            imHistogramm[size_t(i)]->hide();
            hideStats(i);
        }
        for (QWidget *w : std::initializer_list<QWidget *>{lHist1, lHist2, shHist1, shHist2, shHist1Color, shHist2Color})
            w->hide();
        return;
    }
    // With the pictures switched off the offset is 0, and the histograms move up into their place.
    const int I = ShowImages ? S : 0;
    for (QWidget *w : std::initializer_list<QWidget *>{lHist1, lHist2, shHist1, shHist2, shHist1Color, shHist2Color})
        w->setVisible(NormComparison);
    // E is the room below the histogram. For size 144 without overflow it is 82, enough for five
    // lines of 16 pixels, and the strip becomes 144 + 60 + 82 = 286 high; the two frames of the
    // comparison raise E to 214 and the strip to 418.
    int E;
    if (S == 288)
        E = NormComparison ? (overflow ? 178 : 162) : 82;
    else
        E = NormComparison ? (overflow ? 226 : 214) : (overflow ? 98 : 82);
    plImages->resize(plImages->width(), I + H + E);

    if (NormComparison) {
        const int M = ProgramSettings->ShowIntegralImage ? 8 : 7;
        const int W = M * P - 4;
        const int D = S == 288 ? (overflow ? 40 : 24) : (overflow ? 24 : 12);
        const int F = S == 288 ? 58 : 90;
        shHist1->setGeometry(0, I + H + D, W, F);
        // The second frame hangs on the first. At size 144 with pictures and without overflow the
        // first starts at 144 + 60 + 12 = 216 and ends at 306, so the second starts at 314.
        shHist2->setGeometry(0, shHist1->y() + shHist1->height() + 8, W, F);
        // The colour mark is 14 high and starts 7 above the frame, so the top line runs through
        // its middle. The legend text beside it straddles the line in the same way.
        shHist1Color->setGeometry(shHist1->x() + 6, shHist1->y() - 7, 25, 14);
        shHist2Color->setGeometry(shHist2->x() + 6, shHist2->y() - 7, 25, 14);
        lHist1->move(shHist1->x() + 35, shHist1->y() - 8);
        lHist2->move(shHist2->x() + 35, shHist2->y() - 8);
        lHist2->setText(LoadText(171));
        lHist2->adjustSize();
        shHist2Color->BrushColor = shHist2Color->PenColor = 0x00FF00;
        shHist1->lower();
        shHist2->lower();
    }
    // Fresh only when the comparison is on, as the frames were placed just above. The branches
    // without a comparison go by B, the bottom of the histogram, instead.
    const int T1 = shHist1->y();
    const int T2 = shHist2->y();
    for (int i = 0; i < 7; ++i) {
        const size_t k = size_t(i);
        TImageBox *im = imHistogramm[k];
        im->setGeometry(imMeasuring[k]->x(), imMeasuring[k]->y() + I, S, H);
        // A histogram that does not have the current size gives way to the empty picture; one that
        // was drawn for this size stays.
        if (im->Picture().size() != QSize(S, H) && PatientPanels)
            im->SetPicture(S == 288 ? PatientPanels->HistogramPlaceholder : PatientPanels->HistogramPlaceholderSmall);
        im->show();
        for (QLabel *l : {lAverage[k], lRMSD[k], lMin[k], lMax[k], lExtremum[k]})
            l->show();
        for (QLabel *l : {lAverage1[k], lRMSD1[k], lMin1[k], lMax1[k], lExtremum1[k], lKritSogl[k]})
            l->setVisible(NormComparison);
        const int L = im->x();
        const int B = im->y() + im->height();
        auto put = [](QLabel *l, int x, int y, int w = 134) { l->setGeometry(x, y, w, 16); };
        if (S == 288) {
            put(lCoordinate[k], L + 10, B, 278);
            lCoordinate[k]->show();
            if (!NormComparison) {
                put(lAverage[k], L + 10, B + 16);
                put(lRMSD[k], L + 184, B + 16);
                put(lMin[k], L + 10, B + 32);
                put(lMax[k], L + 184, B + 32);
                put(lExtremum[k], L + 10, B + 48);
            } else {
                // The first pass puts the measurement's own figures into the upper frame, the
                // second the figures of the norm into the lower one, at the same offsets.
                for (int pass = 0; pass < 2; ++pass) {
                    const int T = pass ? T2 : T1;
                    const auto &a = pass ? lAverage1 : lAverage;
                    const auto &r = pass ? lRMSD1 : lRMSD;
                    const auto &mn = pass ? lMin1 : lMin;
                    const auto &mx = pass ? lMax1 : lMax;
                    const auto &ex = pass ? lExtremum1 : lExtremum;
                    put(a[k], L + 10, T + 6);
                    put(r[k], L + 184, T + 6);
                    put(mn[k], L + 10, T + 22);
                    put(mx[k], L + 184, T + 22);
                    put(ex[k], L + 10, T + 38);
                }
                put(lKritSogl[k], L + 10, T2 + 57, 278);
            }
        } else {
            // The text of the coordinates has room only under the large pictures, so the small
            // size leaves it out.
            lCoordinate[k]->hide();
            if (!NormComparison) {
                int y = B;
                for (QLabel *l : {lAverage[k], lRMSD[k], lMin[k], lMax[k], lExtremum[k]}) {
                    put(l, L + 10, y);
                    y += 16;
                }
            } else {
                // A narrow column has no room for two figures side by side: the five lines stand
                // below one another, at 6, 22, 38, 54 and 70 pixels from the top of their frame.
                int y = T1 + 6;
                for (QLabel *l : {lAverage[k], lRMSD[k], lMin[k], lMax[k], lExtremum[k]}) {
                    put(l, L + 10, y);
                    y += 16;
                }
                y = T2 + 6;
                for (QLabel *l : {lAverage1[k], lRMSD1[k], lMin1[k], lMax1[k], lExtremum1[k]}) {
                    put(l, L + 10, y);
                    y += 16;
                }
                put(lKritSogl[k], L + 10, T2 + 89, overflow ? 134 : 140);
            }
        }
    }
}

// Runs once, at the end of construction. UpdateInfoTexts returns at once for a capture band, so
// the buttons hidden here are not brought back by a later layout.
void TIzmerPanel::UseCaptureControls()
{
    // A caption line with the close button, the layers and nothing else.
    albnExpand->hide();
    for (QWidget *w : std::initializer_list<QWidget *>{algbnAttachment, algbn3D, algbnImage, algbnColor, algbnContrast,
                                                       algbnSelect, algbnZoom, algbnHistogramm, algbnNormaHistogramm,
                                                       algbnScale, algbnIN, plUprIzobr, lIzmerenie})
        w->hide();
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(9);
    f.setBold(true);
    albnClose->setFont(f);
    albnClose->setText(QStringLiteral("X"));
    albnClose->setToolTip(LoadText(2631));
    // Black face; the caption and a frame turn white while the mouse is over the button.
    albnClose->OnPaint = [](TALButton *b) {
        const QRgb font = b->MouseOver ? look::White : look::Grey;
        const QRgb border = b->MouseOver ? look::White : look::Black;
        // Compared before the three assignments: the result tells whether the button had these
        // colours already.
        const bool same = b->Color == look::Black && b->BorderColor == border && b->FontColor == font;
        b->Color = look::Black;
        b->BorderColor = border;
        b->FontColor = font;
        return same;
    };
    // Takes the place of the plain closing: on a capture band this button asks first and then
    // deletes the files of the measurement as well.
    albnClose->OnClick = [this] { DeleteMeasurementFiles(); };
}

// Nine paths: the file itself, its xml and seven pictures. Only the last dot of the file name is
// cut at, so d.1/a.b.x has the stem d.1/a.b and yields d.1/a.b_L1.jpg to d.1/a.b_L7.jpg. A name
// without a dot is its own stem, even when its folder has one. Whether the files exist is not
// looked at.
QStringList MeasurementFilesOf(const QString &measurementFile)
{
    const QFileInfo info(measurementFile);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = measurementFile.left(measurementFile.size() - (dot < 0 ? 0 : name.size() - dot));
    QStringList files{measurementFile, stem + QStringLiteral(".xml")};
    for (int i = 1; i <= 7; ++i)
        files.append(stem + QStringLiteral("_L%1.jpg").arg(i));
    return files;
}

void TIzmerPanel::DeleteMeasurementFiles()
{
    if (AskQuestion(LoadText(10211)) != 1)
        return;
    // A file that is missing or cannot be deleted is passed over; the panel closes all the same. A new
    // measurement that never reached its file owns nothing on disk: the file of its name is another
    // measurement's (its replace was refused), so only the band goes.
    if (!FilePath.isEmpty() && !Unconfirmed)
        for (const QString &path : MeasurementFilesOf(FilePath))
            QFile::remove(path);
    if (PatientPanels)
        PatientPanels->PostClosePanel(this);
}

// Rebuilds the column of buttons on the left with their glyphs and hints from the current state.
// ArrangeControls ends with it; it can be called alone when just a button's state has changed, as
// with the 3D and heterogeneity-map windows.
void TIzmerPanel::UpdateInfoTexts()
{
    if (Capture)
        return;
    const bool screening = ProgramSettings->ScreeningMode;
    const bool derived = DerivedView != 0;
    const bool statDown = HistogrStatDown();
    const int start = imMeasuring[0]->y() + plImagesScroll->y();
    int y = start;
    // Captures y by reference: each button placed moves the next one 20 pixels down, so the order
    // of the calls is the order on the screen and a button not placed leaves no gap.
    auto place = [&y](QWidget *w) {
        w->setGeometry(2, y, 20, 20);
        y += 20;
    };
    // 1.-3. 3D view, heterogeneity map, zoom.
    algbn3D->setVisible(!screening && !derived);
    // Asks relative to the panel. Plain isVisible is false while the band or a parent is hidden,
    // and the button would then lose its place in the column.
    if (algbn3D->isVisibleTo(this))
        place(algbn3D);
    place(algbnIN);
    if (derived) {
        // A derived view has neither the 3D nor the map button, so zoom takes the top of the
        // column.
        algbnZoom->setGeometry(2, start, 20, 20);
        y += 20;
    } else {
        place(algbnZoom);
    }
    // 4. Images on / off, only with the compound histogram in histogram mode.
    const bool histTools = statDown && HistogramMode;
    algbnImage->setVisible(histTools);
    if (histTools)
        place(algbnImage);
    // 5. Display tool bar and histogram button.
    if (ShowImages) {
        if (!derived) {
            plUprIzobr->setVisible(!screening);
            algbnHistogramm->show();
        }
        if (plUprIzobr->isVisibleTo(this))
            place(plUprIzobr);
        place(algbnHistogramm);
    } else {
        plUprIzobr->hide();
        algbnHistogramm->hide();
    }
    // 6. Norm comparison.
    algbnNormaHistogramm->setVisible(histTools);
    if (histTools)
        place(algbnNormaHistogramm);

    // 7. Glyphs and hints.
    const bool big = ImageSize == 288;
    // Tags are even numbers because glyphs come in pairs: GraphicButtonPaint shows the glyph of
    // the Tag under the pointer and the one after it at rest.
    algbnZoom->Tag = big ? 14 : 12;
    algbnZoom->setToolTip(LoadText(big ? 2624 : 2623));
    const bool saved = HasSaved3DFiles();
    algbn3D->Tag = saved ? (View3DShown ? 44 : 42) : (View3DShown ? 40 : 38);
    algbn3D->setToolTip(LoadText(View3DShown ? 2645 : 2644));
    algbnImage->Tag = ShowImages ? 30 : 28;
    algbnImage->setToolTip(LoadText(ShowImages ? 2625 : 2626));
    algbnContrast->Tag = (ContrastLeft != 0.0 || ContrastRight != 1.0) ? 6 : 4;
    // The default contrast shows "0.0" and "1.0", any other "%1.2f".
    const bool defaultContrast = ContrastLeft == 0.0 && ContrastRight == 1.0;
    algbnContrast->setToolTip(LoadText(143) + QLatin1Char('\n') + LoadText(144) +
                              (defaultContrast ? QStringLiteral("0.0") : QString::asprintf("%1.2f", ContrastLeft)) +
                              QLatin1Char('\n') + LoadText(145) +
                              (defaultContrast ? QStringLiteral("1.0") : QString::asprintf("%1.2f", ContrastRight)));
    algbnSelect->Tag = HighlightArea ? 8 : 10;
    QString select = LoadText(139) + QLatin1Char('\n');
    // Benign is asked first, so with both gradings on the hint names text 908 alone. The limits
    // are named when neither is on.
    if (!HighlightArea)
        select += LoadText(142);
    else if (BenignChanges)
        select += LoadText(908);
    else if (SuspiciousChanges)
        select += LoadText(909);
    else
        select += LoadText(140) + QString::asprintf("%1.2f", HighlightLower) + QLatin1Char('\n') + LoadText(141) +
                  QString::asprintf("%1.2f", HighlightUpper);
    algbnSelect->setToolTip(select);
    algbnColor->Tag = ColorScale ? 2 : 0;
    algbnColor->setToolTip(LoadText(ColorScale ? 146 : 147));
    algbnHistogramm->Tag = statDown ? (HistogramMode ? 22 : 20) : (HistogramMode ? 18 : 16);
    algbnHistogramm->setToolTip(LoadText(HistogramMode ? 2627 : 25113));
    algbnNormaHistogramm->Tag = NormComparison ? 26 : 24;
    algbnNormaHistogramm->setToolTip(LoadText(NormComparison ? 2628 : 2629));
    algbnScale->Tag = 32 + 2 * ColorCount;
    static const int countText[3] = {2641, 2642, 2643};
    // The hint names the present scale and the one a click leads to; from 2 that is (2 + 1) % 3 =
    // 0. The test keeps a larger ColorCount from reading past the three texts.
    if (ColorCount <= 2)
        algbnScale->setToolTip(LoadText(countText[ColorCount]) + QStringLiteral(" => ") +
                               LoadText(countText[(ColorCount + 1) % 3]));
    algbnIN->Tag = IndexMapShown ? 50 : 46;
    algbnIN->setToolTip(LoadText(IndexMapShown ? 2647 : 2646));
    for (TALGraphicButton *b : {algbnAttachment, algbn3D, algbnImage, algbnColor, algbnContrast, algbnSelect, algbnZoom,
                            algbnHistogramm, algbnNormaHistogramm, algbnScale, algbnIN})
        b->update();
}

// The code is named from two patient groups on. With fewer the caption starts with the date, since
// all bands then belong to one patient.
QString MeasurementCaption(const QString &code, int patientGroups, const QString &dateText, const QString &comment)
{
    QString caption;
    if (patientGroups >= 2)
        caption = LoadText(169) + QStringLiteral(": ") + code + QStringLiteral(". ");
    return caption + LoadText(170) + QStringLiteral(": ") + dateText + QStringLiteral(". ") + LoadText(503) +
           QStringLiteral(": ") + comment;
}

// Also renews DateText, which the heterogeneity-map window takes over, so this must run after the
// header has changed.
void TIzmerPanel::UpdateCaption()
{
    DateText = MeasurementDateText(Data.Header.MeasurementStamp);
    QString comment = cp936::ToUnicode(FieldText(Data.Header.Comment));
    // The caption is one line high, so line breaks in the comment become blanks; a carriage return
    // with a line feed gives two.
    comment.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString caption;
    // A derived view shows the measurement of another band, so its caption tells what sets it
    // apart: contrast, number of colours, inversion and colour scale. Patient code and comment are
    // left out.
    if (DerivedView) {
        caption = LoadText(170) + QStringLiteral(": ") + DateText + QStringLiteral(". ") + LoadText(143) +
                  QLatin1Char(' ') + LoadText(144) + QString::asprintf("%1.2f", ContrastLeft) + QLatin1Char(' ') +
                  LoadText(145) + QString::asprintf("%1.2f", ContrastRight) + QStringLiteral(". ");
        static const int countText[3] = {2641, 2642, 2643};
        if (ColorCount <= 2)
            caption += LoadText(countText[ColorCount]);
        if (InvertingScale)
            caption += QStringLiteral(". ") + LoadText(25119);
        if (ColorScale)
            caption += QStringLiteral(". ") + LoadText(147);
    } else {
        caption = MeasurementCaption(PatientCode(), PatientPanels ? PatientPanels->PatientCount : 0, DateText, comment);
    }
    SetCaption(caption);
    lDescription->setText(caption);
}

// ---- histogram mode: selection, statistics and histograms ------------------------------------------

namespace {
// The last aligned pointer position of a drag, shared by all panels.
int LastDragX = 0, LastDragY = 0;

// Layer pictures span 12.2 cm across 288 pixels.
float PixelsToCm(int pixels)
{
    // Counted in pixels of the large picture: 144 pixels are 144 x 12.2 / 288 = 6.1 cm.
    return float(pixels) * 12.2f / 288.0f;
}

// Restoring the cursor in the destructor keeps Qt's stack of override cursors balanced when the
// work in between throws.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};
} // namespace

TPanelsHost *TIzmerPanel::Host() const
{
    return PatientPanels ? PatientPanels->Host() : nullptr;
}

static bool PromptIsUp()
{
    TPanelsHost *host = PatientPanels ? PatientPanels->Host() : nullptr;
    return host && host->SelectingMeasurement();
}

// The result becomes the Taken flag of TImageBox: false for a press sends it on to the band, and
// moves and the release arrive here only after a press that was taken.
bool TIzmerPanel::ImageMouse(TImageBox *image, QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Only histogram mode takes the mouse; otherwise the press is the band's.
        if (!HistogramMode)
            return false;
        RunGuarded([&] { ImageMouseDown(event->button(), p.x(), p.y()); });
        return true;
    case QEvent::MouseMove:
        RunGuarded([&] { ImageMouseMove(event->buttons(), p.x(), p.y()); });
        return true;
    case QEvent::MouseButtonRelease: {
        // Turns null if the panel is destroyed while the release is handled. It is asked before
        // image, which would have gone with the panel.
        QPointer<TIzmerPanel> self(this);
        RunGuarded([&] { ImageMouseUp(event->button(), p.x(), p.y()); });
        // A press and release on the image is also a click on the band.
        if (self && event->button() == Qt::LeftButton && image->rect().contains(p))
            RunGuarded([&] { PanelClick(); });
        return true;
    }
    default:
        return false;
    }
}

void TIzmerPanel::ShowFramedPictures(int left, int top, int right, int bottom, bool clean)
{
    const bool small = ImageSize == 144;
    const uint32_t colour = ColorScale ? kLayerRed : kLayerWhite;
    for (int i = 0; i < 7; ++i) {
        const QImage &rendered = small ? Images.LayerBitmaps144[size_t(i)] : Images.LayerBitmaps288[size_t(i)];
        if (clean) {
            imMeasuring[size_t(i)]->SetPicture(rendered);
            continue;
        }
        // The frame is drawn on a copy, so the rendered picture stays without one for the next
        // step of the drag.
        FrameBitmap = std::make_unique<QImage>(rendered.copy());
        FrameRectangle(*FrameBitmap, left, top, right, bottom, colour);
        imMeasuring[size_t(i)]->SetPicture(*FrameBitmap);
    }
    plImages->update();
}

// Sets the first corner and takes the old frame off the pictures. The opposite corner keeps its
// former value until the button is released.
void TIzmerPanel::ImageMouseDown(Qt::MouseButton button, int x, int y)
{
    if (PromptIsUp() || button != Qt::LeftButton || !HistogramMode)
        return;
    const int C = ImageSize == 288 ? 8 : 4;
    // The low bits of -C are zero, so the operation rounds down to a multiple of C: with 4, 13
    // becomes 12; with 8 it becomes 8. That is the width of one of the 36 cells, 144 / 36 = 4 or
    // 288 / 36 = 8 pixels.
    Selection.Left = x & -C;
    Selection.Top = y & -C;
    Dragging = true;
    ShowFramedPictures(0, 0, 0, 0, true);
}

void TIzmerPanel::ImageMouseMove(Qt::MouseButtons buttons, int x, int y)
{
    if (PromptIsUp() || !(buttons & Qt::LeftButton) || !Dragging || !HistogramMode)
        return;
    const int s = ImageSize == 288 ? 3 : 2;
    const int S = ImageSize;
    const int ax = (x >> s) << s, ay = (y >> s) << s;
    // Nothing is drawn until the pointer reaches another cell, because each step copies and frames
    // seven pictures.
    if (ax == LastDragX && ay == LastDragY)
        return;
    LastDragX = ax;
    LastDragY = ay;
    // The corners are sorted and cut to the picture, so a drag may run in any direction and beyond
    // the edge: from 40 to -8 gives a left side of 0 and a right side of 40.
    const int left = std::max(std::min(Selection.Left, ax), 0);
    const int right = std::min(std::max(Selection.Left, ax), S);
    const int top = std::max(std::min(Selection.Top, ay), 0);
    const int bottom = std::min(std::max(Selection.Top, ay), S);
    const float xl = PixelsToCm(left), xr = PixelsToCm(right);
    // Centimetres count upwards from the lower edge while pixels count downwards, hence the
    // subtraction: a lower side at 96 lies 192 pixels up, which is 8.13 cm. The labels filled here
    // are shown at size 288 only.
    const float yb = PixelsToCm(288 - bottom), yt = PixelsToCm(288 - top);
    const QString text = SelectionExtentText(
        {double(xl), double(xr), double(yb), double(yt), double(std::fabs(xr - xl)), double(std::fabs(yb - yt))});
    for (QLabel *l : lCoordinate)
        l->setText(text);
    ShowFramedPictures(left, top, right, bottom);
}

void TIzmerPanel::ImageMouseUp(Qt::MouseButton button, int x, int y)
{
    if (PromptIsUp() || button != Qt::LeftButton || !HistogramMode)
        return;
    const int C = ImageSize == 288 ? 8 : 4;
    // The corner is stored as it comes, perhaps outside the picture or left of the first one.
    // UpdateStatistics orders and limits the corners itself.
    Selection.Right = x & -C;
    Selection.Bottom = y & -C;
    Dragging = false;
    UpdateStatistics(false);
}

// Gives the caller a picture of its own to draw in, so the shared empty one stays empty. Without a
// set of panels an equal one is made, 288 x 120 or 144 x 60.
QImage TIzmerPanel::HistogramBackground() const
{
    const bool big = ImageSize == 288;
    if (PatientPanels)
        return (big ? PatientPanels->HistogramPlaceholder : PatientPanels->HistogramPlaceholderSmall).copy();
    return MakeHistogramPlaceholder(big ? 288 : 144, big ? 120 : 60);
}

// Draws bars without the compound histogram and a yellow curve with it. While the norm is compared
// the background alone is set here, and ShowNormComparison supplies the curves.
void TIzmerPanel::DrawLayerHistogram(int layer, int count)
{
    const size_t k = size_t(layer);
    QImage picture = HistogramBackground();
    // With one value or none the histogram shows its background only.
    if (count >= 2) {
        const LayerHistogram &counts = Histograms[k];
        if (HistogrStatDown()) {
            // With the norm comparison the comparison draws both curves.
            if (!NormComparison) {
                const CProgramSettings &st = *ProgramSettings;
                if (st.HistogramGraphType) {
                    const LayerHistogram smooth = SmoothHistogram(counts, st.InterpolationCoefficient);
                    // The top of the scale is taken from the counts that are drawn, since
                    // smoothing changes the largest one.
                    DrawHistogramCurve(picture, smooth, LargestCount(smooth), Qt::yellow);
                } else {
                    DrawHistogramCurve(picture, counts, LargestCount(counts), Qt::yellow);
                }
            }
        } else {
            DrawHistogramBars(picture, counts, LargestCount(counts));
        }
    }
    imHistogramm[k]->SetPicture(picture);
}

void TIzmerPanel::SetStatisticsTexts(int layer, bool norm, const StatisticsTexts &texts)
{
    const size_t k = size_t(layer);
    (norm ? lAverage1 : lAverage)[k]->setText(texts.Average);
    (norm ? lRMSD1 : lRMSD)[k]->setText(texts.RMSD);
    (norm ? lMin1 : lMin)[k]->setText(texts.Min);
    (norm ? lMax1 : lMax)[k]->setText(texts.Max);
    (norm ? lExtremum1 : lExtremum)[k]->setText(texts.Extremum);
}

void TIzmerPanel::ShowNormComparison(const BandNormComparison &result)
{
    const auto &norm = result.Norm;
    const DiscrepancyWidth width = ImageSize != 144 ? DiscrepancyWidth::Full : DiscrepancyWidth::Narrow;
    for (int L = 0; L < kLayerCount; ++L) {
        const size_t k = size_t(L);
        SetStatisticsTexts(L, true,
                           StatisticsTextsOf(double(norm.Mean[k]), double(norm.RMSD[k]), double(norm.Min[k]),
                                             double(norm.Max[k]), ExtremumValue(norm.Extremum[k])));
        QImage picture = HistogramBackground();
        // Both curves are drawn against the larger of the two maxima: with 40 and 25 both use 40,
        // so their heights can be compared with each other.
        const int32_t top = std::max(LargestCount(result.OwnCurve[k]), LargestCount(result.NormCurve[k]));
        DrawHistogramCurve(picture, result.OwnCurve[k], top, QColor(255, 255, 0));
        DrawHistogramCurve(picture, result.NormCurve[k], top, QColor(0, 128, 0));
        imHistogramm[k]->SetPicture(picture);
        lKritSogl[k]->setText(DiscrepancyText(result.Discrepancy[k], width));
    }
}

// Reads the texts back from the labels, so the receiver gets what the band shows, rounding
// included. Layer 0 answers for all seven in the four flags, because ArrangeHistogramPart shows or
// hides each kind of figure for all layers alike.
TBandStatistics TIzmerPanel::ShownStatistics() const
{
    TBandStatistics out;
    out.Region = lCoordinate[0]->text();
    for (size_t k = 0; k < 7; ++k) {
        out.Own[k] = {lAverage[k]->text(), lRMSD[k]->text(), lMin[k]->text(), lMax[k]->text(), lExtremum[k]->text()};
        out.Norm[k] = {lAverage1[k]->text(), lRMSD1[k]->text(), lMin1[k]->text(), lMax1[k]->text(),
                       lExtremum1[k]->text()};
        out.Discrepancy[k] = lKritSogl[k]->text();
    }
    const QWidget *self = this;
    out.RegionShown = lCoordinate[0]->isVisibleTo(self);
    out.OwnShown = lAverage[0]->isVisibleTo(self);
    out.NormShown = lAverage1[0]->isVisibleTo(self);
    out.DiscrepancyShown = lKritSogl[0]->isVisibleTo(self);
    return out;
}

// Turns Selection into cells, computes figures and histogram of each layer and starts the
// comparison with the norm. Without force an unchanged selection is passed over; callers force it
// when the size or the mode has changed, because the pictures are then out of date although the
// cells are not.
void TIzmerPanel::UpdateStatistics(bool force)
{
    if (!HistogramMode)
        return;
    const int S = ImageSize;
    const int s = S == 288 ? 3 : 2;
    // The corners may come in any order. The shift turns pixels into cells: at size 144, 20 to 60
    // becomes 5 to 15, and at 288 the same region, 40 to 120, gives the same cells.
    int x0 = std::min(Selection.Left, Selection.Right) >> s;
    int x1 = std::max(Selection.Left, Selection.Right) >> s;
    int y0 = std::min(Selection.Top, Selection.Bottom) >> s;
    int y1 = std::max(Selection.Top, Selection.Bottom) >> s;
    // Reached by a click without a drag, and by a drag that stays within one column or one row of
    // cells.
    if (x0 == x1 || y0 == y1) {
        // No rectangle: the whole grid, framed along the whole border.
        x0 = y0 = 0;
        // One past the last cell; the clamp further down brings it to 35.
        x1 = y1 = kLayerGrid;
        Selection = {0, 0, S, S};
        const QString text = SelectionExtentText();
        for (QLabel *l : lCoordinate)
            l->setText(text);
        ShowFramedPictures(0, 0, S, S);
    }
    if (Selection == StatSelection && !force)
        return;
    // Only the 36 x 36 cells exist: corners beyond the picture select up to its edge.
    x0 = std::clamp(x0, 0, kLayerGrid - 1);
    x1 = std::clamp(x1, 0, kLayerGrid - 1);
    y0 = std::clamp(y0, 0, kLayerGrid - 1);
    y1 = std::clamp(y1, 0, kLayerGrid - 1);

    TBusyCursor busy;
    // Remembered in pixels and before any clamping, in the same form in which the next call
    // compares it.
    StatSelection = Selection;
    const CellRect cells{x0, y0, x1, y1};
    const LayerRecordView view = LayerRecordView::Of(Data);
    int count = 0;
    for (int L = 0; L < 7; ++L) {
        const size_t k = size_t(L);
        float grid[kLayerCells];
        std::memcpy(grid, view.Layer(L), sizeof grid);
        const LayerStatistics st = ComputeLayerStatistics(grid, cells, ProgramSettings->ConductivityCorrection);
        Histograms[k] = st.Histogram;
        count = st.Count;
        // One value or none gives no meaningful spread, so both sets of figures and the
        // discrepancy go back to their zero texts. Old figures would otherwise stay beside an
        // empty histogram.
        if (st.Count <= 1) {
            SetStatisticsTexts(L, false, ZeroStatisticsTexts());
            SetStatisticsTexts(L, true, ZeroStatisticsTexts());
            lKritSogl[k]->setText(DiscrepancyText(0.0));
        } else {
            SetStatisticsTexts(L, false, StatisticsTextsOf(StatisticsValuesOf(st)));
        }
        DrawLayerHistogram(L, st.Count);
    }
    // Decided by the count of the last layer. The rows are handed over with the larger one first,
    // y1 before y0, unlike the columns.
    if (NormComparison && count >= 2)
        if (TPanelsHost *host = Host())
            host->CompareWithNorma(this, x0, y1, x1, y0);
    plImages->update();
}

// The first call makes the window through the host, and a call while it is visible closes it.
// Without a host nothing happens.
void TIzmerPanel::ToggleView3D()
{
    if (!View3D) {
        TPanelsHost *host = PatientPanels ? PatientPanels->Host() : nullptr;
        if (!host)
            return;
        // The wait cursor at once: the pictures are coloured again and the window's OpenGL made before it shows.
        const TWaitCursorShown busy;
        // The 3D view shows the layers in the 64-colour scale.
        if (ColorCount != 2 || !ColorScale) {
            // Scale, palette and colour flag are set together before the rendering reads them.
            // They stay changed even if the host then returns no window.
            ColorCount = 2;
            Palette = Palette64.data();
            ColorScale = true;
            RenderLayerImages(false);
            ArrangeControls();
            // Its histogram windows and the scale window show the band as it is drawn now.
            DisplayChanged(pdColorScale | pdColorCount);
        }
        QWidget *w = host->OpenView3D(this);
        if (!w)
            return;
        View3D = w;
        // Cascade over the 3D windows of the other panels.
        for (bool moved = true; moved;) {
            // Starts over after each move, because the new place may be taken as well: with
            // windows at 100 and 120, a new one at 100 goes to 120 and then to 140.
            moved = false;
            for (TIzmerPanel *p : PatientPanels->PanelList)
                if (p != this && p->View3D && p->View3D->pos() == w->pos()) {
                    w->move(w->pos() + QPoint(20, 20));
                    moved = true;
                }
        }
        View3DShown = true;
        UpdateInfoTexts();
    } else if (View3D->isVisible()) {
        // A second click while the window is still opening (its picture not drawn yet) leaves it open: the
        // doctor sees it come, under the wait cursor.
        TPanelsHost *host = PatientPanels ? PatientPanels->Host() : nullptr;
        if (host && host->View3DOpening(View3D))
            return;
        View3D->close();
    }
}

// ---- handlers ------------------------------------------------------------------------------------

void TIzmerPanel::PanelClick()
{
    MakeCurrent();
}

// Makes this band the current one and gives every band the colours that go with its role. While a
// select prompt is up the same click also picks: for printing and for the norm it toggles this
// band, for a comparison it makes it the second one.
void TIzmerPanel::MakeCurrent()
{
    if (!PatientPanels)
        return;
    TPatientPanels &set = *PatientPanels;
    // Another program may have changed the files since the bands read them: they show them as they are now.
    set.RefreshFromFiles();
    // The kind of the select prompt while one is up.
    std::optional<SelectPromptKind> prompt;
    // Outside a prompt the value stays empty. An empty optional equals none of the kinds, so all
    // the picking branches below are skipped.
    if (PromptIsUp() && fmErrorMessage && fmErrorMessage->SelectMode())
        prompt = fmErrorMessage->PromptKind();
    auto enableOk = [](bool enable) {
        if (fmErrorMessage)
            fmErrorMessage->albnOK->setEnabled(enable);
    };
    for (int i = 0; i < set.PanelList.size(); ++i) {
        TIzmerPanel *p = set.PanelList[i];
        if (p == this) {
            if (prompt == SelectPromptKind::Print) {
                // The band gets the next number in the order of the clicks, so the third pick
                // becomes 3. Taking a pick back lowers the count; NumberForReport runs after both
                // cases, when the count is right again.
                p->Picked = !p->Picked;
                if (p->Picked) {
                    ++set.PickedCount;
                    p->ReportNumber = set.PickedCount;
                } else {
                    --set.PickedCount;
                    p->ReportNumber = 0;
                }
                set.NumberForReport();
            } else if (prompt == SelectPromptKind::CompareNorma) {
                p->Picked = !p->Picked;
                SetFontColour(p->lIzmerenie, Qt::yellow);
                p->lIzmerenie->setText(p->Picked ? LoadText(195) : QString());
                bool any = false;
                // Every band is looked through, not just the clicked one: OK must stay usable
                // after this band is dropped while another is still picked.
                for (TIzmerPanel *q : set.PanelList)
                    if (q->Picked) {
                        any = true;
                        q->lIzmerenie->setProperty("Tag", 0);
                    }
                enableOk(any);
            } else if (prompt == SelectPromptKind::Compare && p != set.FirstComparedPanel) {
                // The first band of a comparison does not get here, so it cannot be compared with
                // itself; a click on it merely makes it current.
                set.SecondComparedPanel = p;
                SetFontColour(p->lIzmerenie, Qt::blue);
                enableOk(true);
                for (TIzmerPanel *q : {set.FirstComparedPanel.data(), set.SecondComparedPanel.data()})
                    if (q)
                        q->lIzmerenie->setProperty("Tag", 1);
            }
            p->IsCurrent = true;
            p->SetFontColor(Qt::white);
            p->SetColor(BgrColor(p->BandColor));
            p->shHist1->BrushColor = p->shHist2->BrushColor = BgrColor(p->BandColor).rgb() & 0xFFFFFF;
            p->shHist1->PenColor = p->shHist2->PenColor = look::White;
            set.CurrentIndex = i;
        } else {
            if (prompt == SelectPromptKind::Compare && p != set.FirstComparedPanel) {
                // A comparison has one second band, so the label of an earlier choice is cleared
                // when another one is clicked. The first band keeps its label.
                p->lIzmerenie->setText(QString());
                p->lIzmerenie->setProperty("Tag", 0);
            }
            p->IsCurrent = false;
            p->SetFontColor(Qt::gray);
            p->SetColor(BgrColor(p->BandColor));
            p->shHist1->BrushColor = p->shHist2->BrushColor = BgrColor(p->BandColor).rgb() & 0xFFFFFF;
            p->shHist1->PenColor = p->shHist2->PenColor = look::Grey;
        }
        SetFontColour(p->lDescription, p->IsCurrent ? Qt::white : Qt::gray);
        for (QLabel *l : p->lLayer)
            SetFontColour(l, p->IsCurrent ? Qt::white : Qt::gray);
        if (p->lIntegral)
            SetFontColour(p->lIntegral, p->IsCurrent ? Qt::white : Qt::gray);
    }
    // Both buttons are painted in the band's colour by ButtonPaint, so they have to be drawn again
    // after the colours above were set.
    for (TIzmerPanel *p : set.PanelList) {
        p->albnClose->update();
        p->albnExpand->update();
    }
    if (TPanelsHost *host = set.Host()) {
        host->ShowMeasurementInfo(this);
        host->UpdateScaleInfo(this);
    }
}

void TIzmerPanel::ImageDblClick(TImageBox *image)
{
    if (PromptIsUp() || DerivedView || !image)
        return;
    // A histogram picture carries the same Tag as its layer picture, so a double click on either
    // opens the same layer.
    const int layer = std::clamp(image->Tag, 0, 6);
    TPanelsHost *host = Host();
    if (!host)
        return;
    std::optional<QPoint> topLeft;
    // At the small size topLeft stays empty, and the place of the window is left to the host.
    if (ImageSize == 288) {
        // Over the layer picture (for a histogram picture the layer picture above it).
        const TImageBox *im = imMeasuring[size_t(layer)];
        const QPoint local(im->x() + plImages->x() + plImagesScroll->x() - 1, im->y() + plImagesScroll->y() - 18);
        QPoint screen = mapToGlobal(local);
        // Keeps the upper edge from going above 0 when the band is partly scrolled out at the top:
        // -30 becomes 0.
        screen.setY(std::max(screen.y(), 0));
        topLeft = screen;
    }
    host->ShowLayerHistogram(this, layer, topLeft);
}

void TIzmerPanel::CloseButtonClick()
{
    // Never deleted inside its own handler: the set of panels closes it from the event queue.
    if (PatientPanels)
        PatientPanels->PostClosePanel(this);
}

void TIzmerPanel::ExpandButtonClick()
{
    // The button's own text serves as the state: a minus means the band is open. Text, hint and
    // the state of the band must therefore change together.
    if (albnExpand->text() == QLatin1String("-")) {
        SetExpanded(false);
        albnExpand->setText(QStringLiteral("+"));
        albnExpand->setToolTip(LoadText(2621));
    } else {
        SetExpanded(true);
        albnExpand->setText(QStringLiteral("-"));
    albnExpand->setFocusPolicy(Qt::NoFocus);
    albnExpand->OnPaint = [this](TALButton *b) { return ButtonPaint(b); };
        albnExpand->setToolTip(LoadText(2622));
    }
    albnExpand->update();
}

void TIzmerPanel::ZoomButtonClick()
{
    ImageSize = ImageSize == 144 ? 288 : 144;
    // Reset before the layout, which reads the bar's value to place the strip; the old percentage
    // would show another part of the strip in the new size.
    alscbrImages->setValue(0);
    ArrangeControls();
}

void TIzmerPanel::ImageButtonClick()
{
    ShowImages = !ShowImages;
    ArrangeControls();
}

void TIzmerPanel::ScrollBarScroll(int position)
{
    // Only x is changed. The difference of the widths is negative while the strip overflows, so a
    // growing position moves the strip to the left.
    plImages->move((plImagesScroll->width() - plImages->width()) * position / 100, plImages->y());
}

// For changes of the display that concern other windows too: the host gets the band and the groups
// of fields. The scale display belongs to the current band, so other bands leave it alone.
void TIzmerPanel::DisplayChanged(unsigned fields)
{
    TPanelsHost *host = Host();
    if (!host)
        return;
    host->PanelDisplayChanged(this, fields);
    if (IsCurrent)
        host->UpdateScaleInfo(this);
}

// Opens another band on the same measurement with the given state and leaves this one as it is.
// The new band is rendered, opened and made current before it is laid out, and the patient groups
// are counted again at the end, when it is in the set.
void TIzmerPanel::OpenDerivedView(const LayerDisplayState &state)
{
    if (!PatientPanels)
        return;
    // The highlight values of a derived view are those of the settings.
    LayerDisplayState s = state;
    const LayerDisplayState common = CommonDisplayState();
    CopyDisplayFields(s, common, pdHighlight);
    TIzmerPanel *view = PatientPanels->NewDerivedView(*this, s);
    view->RenderLayerImages(false);
    view->UpdateCaption();
    view->SetExpanded(true);
    view->PanelClick();
    view->ArrangeControls();
    PatientPanels->UpdatePatientGroups();
}

void TIzmerPanel::ContrastButtonClick()
{
    // Read once, before the dialog opens. When the dialog closes the key may long be up, yet setup
    // and result must follow the same choice.
    const bool ctrl = CtrlHeld();
    const double savedLeft = ContrastLeft, savedRight = ContrastRight;
    const bool savedInvert = InvertingScale;
    TfmParameters *form = nullptr;
    RunModalForm(
        form,
        [&](TfmParameters &f) {
            // With Ctrl no panel is passed, so this band is not previewed in. A cancel then puts
            // back values that did not change.
            f.SetupContrast(ColorScale, InvertingScale, ContrastLeft, ContrastRight, ColorCount, ctrl ? nullptr : this,
                            nullptr);
        },
        [&](TfmParameters &f, int result) {
            if (result == mrOk && !ctrl) {
                ContrastLeft = f.LeftValue;
                ContrastRight = f.RightValue;
                InvertingScale = f.Invert;
                RenderLayerImages(false);
                DisplayChanged(pdContrast | pdInversion);
            } else if (result == mrOk) {
                // Starts from this band's full state and replaces contrast and inversion alone, so
                // the derived view inherits the colour scale.
                LayerDisplayState s = DisplayState();
                s.ContrastLeft = f.LeftValue;
                s.ContrastRight = f.RightValue;
                s.InvertingScale = f.Invert;
                OpenDerivedView(s);
            } else {
                // The preview changed the panel: everything it had comes back.
                ContrastLeft = savedLeft;
                ContrastRight = savedRight;
                InvertingScale = savedInvert;
                RenderLayerImages(false);
            }
        });
    // Runs after OK and after Cancel: it sets the pictures and brings the hint and glyph of the
    // contrast button up to date.
    ArrangeControls();
}

void TIzmerPanel::HighlightButtonClick()
{
    // Taken before the dialog, whose preview writes its choices straight into this panel's fields.
    const LayerDisplayState saved = DisplayState();
    TfmSelectRegion *form = nullptr;
    RunModalForm(
        form,
        [&](TfmSelectRegion &f) {
            f.SetupHighlight(HighlightArea, BenignChanges, HighlightLower, HighlightUpper, SuspiciousChanges, this,
                             nullptr);
        },
        [&](TfmSelectRegion &f, int result) {
            if (result == mrOk) {
                HighlightLower = f.LowerValue;
                HighlightUpper = f.UpperValue;
                HighlightArea = f.Highlight;
                BenignChanges = f.Benign;
                SuspiciousChanges = f.Suspicious;
                RenderLayerImages(false);
                DisplayChanged(pdHighlight | pdColorScale);
            } else {
                // Takes the present state and puts back the highlight group alone, so other
                // display fields keep the values they have now.
                LayerDisplayState s = DisplayState();
                CopyDisplayFields(s, saved, pdHighlight);
                SetDisplayState(s);
                RenderLayerImages(false);
            }
        });
    ArrangeControls();
}

void TIzmerPanel::ColorButtonClick()
{
    if (CtrlHeld()) {
        // With Ctrl the other scale goes into a derived view, and the return leaves this band
        // unchanged.
        LayerDisplayState s = DisplayState();
        s.ColorScale = !ColorScale;
        OpenDerivedView(s);
        return;
    }
    ColorScale = !ColorScale;
    RenderLayerImages(false);
    if (TPanelsHost *host = Host())
        host->PanelDisplayChanged(this, pdColorScale);
    ArrangeControls();
    if (TPanelsHost *host = Host(); host && IsCurrent)
        host->UpdateScaleInfo(this);
}

void TIzmerPanel::ScaleButtonClick()
{
    // Steps through 0, 1, 2 and back to 0, which stand for 16, 32 and 64 colours. A value above 2
    // starts again at 0, too.
    const uint8_t next = uint8_t(ColorCount >= 2 ? 0 : ColorCount + 1);
    if (CtrlHeld()) {
        LayerDisplayState s = DisplayState();
        s.ColorCount = next;
        OpenDerivedView(s);
        return;
    }
    ColorCount = next;
    Palette = next == 0 ? Palette16.data() : next == 1 ? Palette32.data() : Palette64.data();
    RenderLayerImages(false);
    if (TPanelsHost *host = Host())
        host->PanelDisplayChanged(this, pdColorCount);
    ArrangeControls();
    if (TPanelsHost *host = Host(); host && IsCurrent)
        host->UpdateScaleInfo(this);
}

void TIzmerPanel::ToggleHistogramMode()
{
    HistogramMode = !HistogramMode;
    if (!HistogramMode) {
        // The norm list stays for the next time.
        NormComparison = false;
        Dragging = false;
    }
    ArrangeControls();
}

// Switching on asks for the filters each time, and an empty norm base or a refused choice leaves
// the comparison off. Switching off drops the norm list, unlike leaving histogram mode.
void TIzmerPanel::ToggleNormComparison()
{
    if (NormComparison) {
        NormComparison = false;
        NormList.reset();
    } else {
        if (NormBaseIsEmpty(ProgramSettings->NormBase)) {
            ShowMessageBox(LoadText(2630));
            return;
        }
        TPanelsHost *host = Host();
        if (host && host->SelectNormFilters(this))
            NormComparison = true;
    }
    ArrangeControls();
    // Forced because the selection is the same as before: without it the histograms would keep the
    // curves of the former mode.
    UpdateStatistics(true);
    if (TPanelsHost *host = Host())
        host->RecomputeLayerHistograms(this);
}

void TIzmerPanel::View3DButtonClick()
{
    // The menu of the saved 3D files; without any the button opens or closes the 3D window at once.
    if (ViewFiles)
        ViewFiles->ShowMenu(algbn3D, AttachmentMenu());
    else
        ToggleView3D();
}

void TIzmerPanel::AttachmentButtonClick()
{
    if (Attachments)
        Attachments->ShowMenu(algbnAttachment, AttachmentMenu());
}

QMenu *TIzmerPanel::AttachmentMenu() const
{
    TPanelsHost *host = PatientPanels ? PatientPanels->Host() : nullptr;
    return host ? host->AttachmentMenu() : nullptr;
}

// To be called again whenever the file name or the patient code changes, since the two lists go by
// them: one by the code in the patients base, the other by the name of the measurement file in its
// own folder.
void TIzmerPanel::ReadAttachmentLists()
{
    if (Capture)
        return; // the capture station's band shows no attachments
    // The panel of a new measurement has no file yet: its lists are read once the file is saved.
    QString prt, att;
    if (!FilePath.isEmpty()) {
        prt = TPatientAttachments::ListPathFor(ProgramSettings->PatientsBase, PatientCode());
        const QFileInfo file(FilePath);
        // Only the last suffix is replaced: a.b.x gives a.b.att beside it.
        att = file.dir().filePath(file.completeBaseName() + QStringLiteral(".att"));
    }
    // The old 3D-view list writes what was added to it before the new one reads.
    ViewFiles.reset();
    ViewFiles = std::make_unique<TIzmerViewFiles>(this, att, DerivedView != 0);
    Attachments = std::make_unique<TPatientAttachments>(prt);
    algbnAttachment->setVisible(Attachments->HasEntries());
    // During construction the buttons are brought up to date by the ArrangeControls that follows,
    // so it is not done here.
    if (Created)
        UpdateInfoTexts();
}

bool TIzmerPanel::HasSaved3DFiles() const { return ViewFiles && ViewFiles->HasFiles(); }

// A click flips IndexMapShown, and the window follows. A window that still exists is used again,
// so a band does not get a second one; a new one receives the panel, its date and its code before
// it loads.
void TIzmerPanel::IndexMapButtonClick()
{
    TfmIN *open = PatientPanels ? PatientPanels->IndexMapWindowOf(this) : nullptr;
    if (IndexMapShown) {
        IndexMapShown = false;
        UpdateInfoTexts();
        if (open)
            open->close();
        return;
    }
    IndexMapShown = true;
    UpdateInfoTexts();
    if (open) {
        open->show();
        open->raise();
        GiveKeyboard(open);
        return;
    }
    auto *w = new TfmIN();
    w->MapPanel = this;
    w->MapDateText = DateText;
    w->MapCodeText = PatientCode();
    // A failure has been shown and the window closed: it is released from the event queue, which
    // clears IndexMapShown.
    if (!w->LoadIndexMap())
        return;
    w->show();
    w->SetIndexMapTitle();
    // Cascade over the other heterogeneity-map windows.
    if (PatientPanels) {
        // As with the 3D windows, the search starts over after each move until no other window
        // stands at the same place.
        for (bool moved = true; moved;) {
            moved = false;
            for (TfmIN *other : PatientPanels->IndexMapWindows)
                if (other != w && other->pos() == w->pos()) {
                    w->move(w->pos() + QPoint(20, 20));
                    moved = true;
                }
        }
    }
}

bool TIzmerPanel::GraphicButtonPaint(TALGraphicButton *button)
{
    if (!button->isEnabled())
        return true;
    // The tool bar has the band's colour, so the border takes the band's colour either way.
    const QRgb border = Color().rgb() & 0xFFFFFF;
    // With Tag 12 the button shows glyph 12 under the pointer or while pressed, and 13 at rest.
    const int glyph = (button->MouseOver || button->isDown()) ? button->Tag : button->Tag + 1;
    // Must stand before the assignments: it compares the wanted look with the one from the last
    // painting.
    const bool same = button->BorderColor == border && button->GlyphIndex == glyph;
    button->BorderColor = border;
    button->Color = border;
    button->GlyphIndex = glyph;
    return same;
}

// Picks the colours in a fixed order: disabled first, then unchecked, then checked, each of the
// last two with its own look while held. At rest face and border take the band's colour, so that
// just the sign is seen.
bool TIzmerPanel::ButtonPaint(TALButton *b)
{
    const QRgb parent = Color().rgb() & 0xFFFFFF;
    QRgb colour, border, font;
    const bool held = b->isDown();
    const bool over = b->MouseOver;
    if (!b->isEnabled()) {
        colour = border = parent;
        font = look::Grey;
    } else if (!b->isChecked()) {
        if (held) {
            colour = look::Grey;
            border = look::Silver;
            font = look::Black;
        } else if (over) {
            colour = parent;
            border = look::White;
            font = look::White;
        } else {
            colour = border = parent;
            font = look::Grey;
        }
    } else if (held) {
        colour = parent;
        border = look::Black;
        font = look::Grey;
    } else {
        colour = look::White;
        border = font = over ? look::Black : look::Grey;
    }
    const bool same = b->Color == colour && b->BorderColor == border && b->FontColor == font;
    b->Color = colour;
    b->BorderColor = border;
    b->FontColor = font;
    return same;
}

bool TIzmerPanel::ScrollBarPaint(TALScrollBar *bar, TALScrollbarArea part)
{
    using A = TALScrollbarArea;
    const QRgb panel = Color().rgb() & 0xFFFFFF;
    bar->ArrowColor = look::Grey;
    bar->BarColor = look::Grey;
    bar->BorderColor = (bar->underMouse() || bar->hasFocus()) ? look::White : look::Grey;
    // Ends here for the bar as a whole, because the part's number is used below as an index into
    // the colours of the parts.
    if (part == A::saNone)
        return true;
    const int i = int(part);
    const bool track = part == A::saTrackDown || part == A::saTrackUp;
    A held = bar->HeldPart;
    // Holding an arrow also marks the track on its side as held, so both change colour together.
    const bool isHeld = held == part || (held == A::saBtnArrowDown && part == A::saTrackDown) ||
                        (held == A::saBtnArrowUp && part == A::saTrackUp);
    if (isHeld) {
        bar->PartBorderColor[i] = look::LightGrey;
        bar->PartColor[i] = track ? look::Grey : look::White;
    } else {
        bar->PartBorderColor[i].reset();
        bar->PartColor[i] = track ? look::Silver : panel;
    }
    return true;
}

bool TIzmerPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The display tool bar unfolds while the pointer is over one of its buttons.
    if (Created && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        const bool enter = event->type() == QEvent::Enter;
        // Four buttons of 20 pixels make 80; folded to 20 the bar shows its first one, contrast.
        // Moving from one button to the next folds and unfolds it again at once, since the Enter
        // follows the Leave.
        if (watched == algbnColor || watched == algbnContrast || watched == algbnSelect || watched == algbnScale)
            plUprIzobr->resize(enter ? 80 : 20, plUprIzobr->height());
    }
    return TBand::eventFilter(watched, event);
}

// Each item is placed from its right neighbour, so the order is fixed: at a width of 1000 the
// close button stands at 981, the expand button at 965 and the attachment button at 951, and the
// pick label ends left of that.
void TIzmerPanel::PlaceCaptionLine()
{
    const int bw = width();
    plImagesScroll->resize(bw - 25, plImagesScroll->height());
    Border->setGeometry(rect());
    lDescription->setGeometry(10, 4, bw - 70, 16);
    albnClose->move(bw - 19, 4);
    albnExpand->move(albnClose->x() - 16, 4);
    algbnAttachment->move(albnExpand->x() - 14, 2);
    PlacePickLabel();
}

void TIzmerPanel::PlacePickLabel()
{
    // The pick label shares the caption line with the attachment button: it ends left of the button, so
    // that no letter of it lies under the paperclip, and it is wide enough for each text it shows (the
    // picks of a comparison, of the norm and of printing, whose figure texts are as wide as "Page 99 Fig. 2").
    constexpr int designed = 160, gap = 2, margin = 4;
    const QFontMetrics metrics = lIzmerenie->fontMetrics();
    // Begins with the designed width and can only grow, to the longest of the four texts and its
    // margin.
    int width = designed;
    for (const QString &text : {LoadText(161) + QStringLiteral(" 1"), LoadText(161) + QStringLiteral(" 2"),
                                LoadText(195), FormatNumberedText(LoadText(2637), {99, 2})})
        width = std::max(width, metrics.horizontalAdvance(text) + margin);
    // With the attachment button at 951 and a width of 160 the label starts at 789 and ends 2
    // pixels before the button.
    lIzmerenie->setGeometry(algbnAttachment->x() - gap - width, 1, width, 30);
}

void TIzmerPanel::resizeEvent(QResizeEvent *event)
{
    TBand::resizeEvent(event);
    // Resize events also arrive while the constructor is still at work. As long as there is no
    // border, the controls of the caption line have not been made either.
    if (!Border)
        return;
    // The band follows the width of the band list: the caption line and the strip follow it.
    const bool widthChanged = event->oldSize().width() != event->size().width();
    PlaceCaptionLine();
    // A change of height is left out, because it comes from the layout itself through
    // SetExpandedHeight and from folding the band.
    if (Created && widthChanged)
        ArrangeControls();
}

void TIzmerPanel::paintEvent(QPaintEvent *)
{
    // The band's colour; the caption text is lDescription's.
    QPainter p(this);
    p.fillRect(rect(), Color());
    // Set by a rendering that found no data. A collapsed band shows its caption line only, so the
    // text waits until it is opened.
    if (!NoDataText.isEmpty() && Expanded()) {
        p.setPen(Qt::white);
        p.drawText(plImagesScroll->geometry(), Qt::AlignCenter, NoDataText);
    }
}
