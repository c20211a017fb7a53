#include "measurement/Upatientdata.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "analysis/Ufm3dlist.h"
#include "analysis/normalist.h"
#include "measurement/measurementfile.h"
#include "measurement/panelglyphs.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"

namespace {

TIzmerPanel *TIzmerPanelOf(QWidget *w)
{
    for (; w; w = w->parentWidget())
        if (auto *panel = qobject_cast<TIzmerPanel *>(w))
            return panel;
    return nullptr;
}

// A numbered text used as a printf format ("Mean = %1.2f"); numbers always with '.'.
template <typename... Args>
QString FormatText(int id, Args... args)
{
    return QString::asprintf(LoadText(id).toUtf8().constData(), args...);
}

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
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
}

} // namespace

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
    p.drawImage(0, 0, Image);
}

void TImageBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    emit doubleClicked(this);
}

TShapeBox::TShapeBox(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShapeBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(Pen);
    p.setBrush(Brush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TBandBorder::TBandBorder(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBandBorder::paintEvent(QPaintEvent *)
{
    if (!Sides)
        return;
    QPainter p(this);
    p.setPen(Colour);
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

TCaptionButton::TCaptionButton(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TCaptionButton::paintEvent(QPaintEvent *)
{
    if (auto *panel = qobject_cast<TIzmerPanel *>(parentWidget()))
        panel->ButtonPaint(this);
    QPainter p(this);
    p.fillRect(rect(), Colour);
    p.setPen(BorderColour);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(FontColour);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, Caption);
}

void TCaptionButton::enterEvent(QEnterEvent *)
{
    Over = true;
    update();
}

void TCaptionButton::leaveEvent(QEvent *)
{
    Over = false;
    update();
}

void TCaptionButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isEnabled()) {
        Pressed = true;
        update();
    }
    event->accept();
}

void TCaptionButton::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = Pressed && rect().contains(event->position().toPoint());
    Pressed = false;
    update();
    event->accept();
    if (click)
        emit clicked();
}

TGlyphButton::TGlyphButton(QWidget *parent, bool attachmentSheet) : QWidget(parent), AttachmentSheet(attachmentSheet)
{
    setFocusPolicy(Qt::NoFocus);
}

QPixmap TGlyphButton::Glyph() const
{
    return AttachmentSheet ? AttachmentGlyph(GlyphIndex - Tag) : ToolGlyph(GlyphIndex);
}

void TGlyphButton::paintEvent(QPaintEvent *)
{
    if (auto *panel = TIzmerPanelOf(this))
        panel->GraphicButtonPaint(this);
    QPainter p(this);
    const QPixmap g = Glyph();
    if (!g.isNull())
        p.drawPixmap((width() - g.width()) / 2, (height() - g.height()) / 2, g);
    p.setPen(BorderColour);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TGlyphButton::enterEvent(QEnterEvent *)
{
    Over = true;
    emit hoverChanged();
    update();
}

void TGlyphButton::leaveEvent(QEvent *)
{
    Over = false;
    emit hoverChanged();
    update();
}

void TGlyphButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isEnabled()) {
        Pressed = true;
        update();
    }
    event->accept();
}

void TGlyphButton::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = Pressed && rect().contains(event->position().toPoint());
    Pressed = false;
    update();
    event->accept();
    if (click)
        emit clicked();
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
    l->hide();
    return l;
}

TIzmerPanel::TIzmerPanel(const QString &path, TBandList *bandList, uint8_t derivedView) : TBand(bandList)
{
    Data.Clear();
    ResampledLayers.assign(size_t(7) * 288 * 288, 0.0f);
    // 1. State from the arguments and the settings.
    FilePath = path;
    DerivedView = derivedView;
    ImageSize = 144;
    SelectionAt144 = true;
    ShowImages = true;
    const CProgramSettings &st = *ProgramSettings;
    ColorCount = uint8_t(st.ConductivityScale);
    Palette = PaletteFor(0);
    ContrastLeft = st.ContrastLeft;
    ContrastRight = st.ContrastRight;
    HighlightLower = st.HighlightLower;
    HighlightUpper = st.HighlightUpper;
    HighlightArea = st.HighlightArea;
    ColorScale = st.ColorScale;
    BenignChanges = st.BenignChanges;
    SuspiciousChanges = st.SuspiciousChanges;
    InvertingScale = st.InvertingScale;
    setProperty("HelpContext", 5000);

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
    plImages = new QWidget(plImagesScroll);
    plImages->setObjectName(QStringLiteral("plImages"));
    plImages->setGeometry(0, 0, 7 * (ImageSize + 4) + 4, ImageSize + 4);
    plImages->hide();
    alscbrImages = new QScrollBar(Qt::Horizontal, this);
    alscbrImages->setRange(0, 100);
    alscbrImages->setFocusPolicy(Qt::NoFocus);
    alscbrImages->hide();
    connect(alscbrImages, &QScrollBar::valueChanged, this, &TIzmerPanel::ScrollBarScroll);

    // 6. The integral image, only in a panel of a file and with the setting on.
    if (st.ShowIntegralImage && !DerivedView) {
        IntegralBitmap288 = QImage(288, 288, QImage::Format_RGB32);
        IntegralBitmap144 = QImage(144, 144, QImage::Format_RGB32);
        IntegralBitmap288.fill(0);
        IntegralBitmap144.fill(0);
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
        LayerBitmaps288[size_t(i)] = QImage(288, 288, QImage::Format_RGB32);
        LayerBitmaps144[size_t(i)] = QImage(144, 144, QImage::Format_RGB32);
        LayerBitmaps288[size_t(i)].fill(0);
        LayerBitmaps144[size_t(i)].fill(0);
        imMeasuring[i] = new TImageBox(plImages);
        imMeasuring[i]->setObjectName(QStringLiteral("imMeasuring") + n);
        imMeasuring[i]->Tag = i;
        imMeasuring[i]->hide();
        connect(imMeasuring[i], &TImageBox::doubleClicked, this, &TIzmerPanel::ImageDblClick);
        lLayer[i] = NewLabel(plImages, QStringLiteral("lLayer") + n, true);
        lLayer[i]->setProperty("Tag", i);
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
        for (const auto &st2 : stats)
            (*st2.labels)[size_t(i)] = NewLabel(plImages, QLatin1String(st2.name) + n, false);
        lCoordinate[i]->setText(FormatText(801, 0.0, 12.2, 0.0, 12.2, 12.2, 12.2));
        lAverage[i]->setText(FormatText(802, 0.0));
        lAverage1[i]->setText(FormatText(802, 0.0));
        lMin[i]->setText(FormatText(803, 0.0));
        lMin1[i]->setText(FormatText(803, 0.0));
        lExtremum[i]->setText(FormatText(804, 0.0));
        lExtremum1[i]->setText(FormatText(804, 0.0));
        lRMSD[i]->setText(FormatText(805, 0.0));
        lRMSD1[i]->setText(FormatText(805, 0.0));
        lMax[i]->setText(FormatText(806, 0.0));
        lMax1[i]->setText(FormatText(806, 0.0));
        lKritSogl[i]->setText(FormatText(807, 0.0));
        QLabel *main = MainColumnCaption(i);
        lLayer[i]->setText(main ? main->text() : LoadText(125 + i));
    }
    BandList()->Container()->update();

    // 9. The file.
    if (!FilePath.isEmpty()) {
        LoadFromFile(false);
        RenderLayerImages(false);
    }

    // 10.-12. Border, description and the label at the right end of the caption line.
    Border = new TBandBorder(this);
    Border->setGeometry(rect());
    Border->Colour = Qt::white;
    Border->Sides = 0;
    lDescription = NewLabel(this, QStringLiteral("lDescription"), false);
    lDescription->setGeometry(10, 4, bw - 70, 16);
    lDescription->show();
    lIzmerenie = NewLabel(this, QStringLiteral("lIzmerenie"), false);
    lIzmerenie->setAlignment(Qt::AlignCenter);
    lIzmerenie->setFont(BandFont(21)); // 16 points
    SetFontColour(lIzmerenie, Qt::yellow);
    lIzmerenie->setGeometry(bw - 190, 1, 160, 30);
    lIzmerenie->setProperty("Tag", 0);
    lIzmerenie->show();
    lIzmerenie->raise();

    // 13.-14. Legend of the norm comparison.
    lHist1 = NewLabel(plImages, QStringLiteral("lHist1"), false);
    lHist2 = NewLabel(plImages, QStringLiteral("lHist2"), false);
    lHist1->setText(LoadText(161) + QStringLiteral(" 1"));
    lHist2->setText(LoadText(161) + QStringLiteral(" 2"));
    lHist1->adjustSize();
    lHist2->adjustSize();
    shHist1 = new TShapeBox(plImages);
    shHist2 = new TShapeBox(plImages);
    for (TShapeBox *sh : {shHist1, shHist2}) {
        sh->Brush = Qt::black;
        sh->Pen = Qt::white;
        sh->hide();
        sh->lower();
    }
    shHist1Color = new TShapeBox(plImages);
    shHist1Color->Brush = shHist1Color->Pen = Qt::yellow;
    shHist1Color->hide();
    shHist2Color = new TShapeBox(plImages);
    shHist2Color->Brush = shHist2Color->Pen = Qt::green;
    shHist2Color->hide();

    // 15. The folding tool bar of the display buttons.
    plUprIzobr = new QWidget(this);
    plUprIzobr->setObjectName(QStringLiteral("plUprIzobr"));
    plUprIzobr->setGeometry(2, 40, 100, 20);
    if (DerivedView || st.ScreeningMode)
        plUprIzobr->hide();

    // 16. Caption buttons.
    albnClose = new TCaptionButton(this);
    albnClose->setObjectName(QStringLiteral("albnClose"));
    QFont bf(QStringLiteral("MS Sans Serif"));
    bf.setPixelSize(13);
    bf.setBold(true);
    albnClose->setFont(bf);
    albnClose->Caption = QStringLiteral("x");
    albnClose->setGeometry(bw - 19, 4, 16, 16);
    albnClose->setToolTip(LoadText(2631));
    connect(albnClose, &TCaptionButton::clicked, this, &TIzmerPanel::CloseButtonClick);
    albnExpand = new TCaptionButton(this);
    albnExpand->setObjectName(QStringLiteral("albnExpand"));
    albnExpand->setFont(bf);
    albnExpand->Caption = QStringLiteral("-");
    albnExpand->setGeometry(albnClose->x() - 16, 4, 16, 16);
    albnExpand->setToolTip(LoadText(2622));
    connect(albnExpand, &TCaptionButton::clicked, this, &TIzmerPanel::ExpandButtonClick);

    // 17. Graphic buttons.
    auto makeButton = [this](QWidget *parent, const char *name, QRect geometry, int help, bool hidden,
                             void (TIzmerPanel::*handler)(), bool attachment = false) {
        auto *b = new TGlyphButton(parent, attachment);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(geometry);
        if (help)
            b->setProperty("HelpContext", help);
        b->setVisible(!hidden);
        connect(b, &TGlyphButton::clicked, this, handler);
        connect(b, &TGlyphButton::hoverChanged, this, [this] {
            // The display tool bar unfolds while the pointer is over one of its buttons.
            if (!Created)
                return;
            const bool over = algbnColor->Hovered() || algbnContrast->Hovered() || algbnSelect->Hovered() ||
                              algbnScale->Hovered();
            plUprIzobr->resize(over ? 80 : 20, plUprIzobr->height());
        });
        return b;
    };
    const bool derived = DerivedView != 0;
    algbnAttachment = makeButton(this, "algbnAttachment", QRect(albnExpand->x() - 14, 2, 11, 20), 5007, true,
                                 &TIzmerPanel::AttachmentButtonClick, true);
    algbnAttachment->Tag = 0;
    algbnAttachment->setToolTip(LoadText(2802));
    algbn3D = makeButton(this, "algbn3D", QRect(2, 40, 20, 20), 0, derived, &TIzmerPanel::View3DButtonClick);
    algbnImage = makeButton(this, "algbnImage", QRect(2, 40, 20, 20), 0, derived, &TIzmerPanel::ImageButtonClick);
    algbnZoom = makeButton(this, "algbnZoom", QRect(2, 40, 20, 20), 5001, false, &TIzmerPanel::ZoomButtonClick);
    algbnContrast = makeButton(plUprIzobr, "algbnContrast", QRect(0, 0, 20, 20), 5002, false,
                               &TIzmerPanel::ContrastButtonClick);
    algbnSelect = makeButton(plUprIzobr, "algbnSelect", QRect(20, 0, 20, 20), 5003, false,
                             &TIzmerPanel::HighlightButtonClick);
    algbnColor = makeButton(plUprIzobr, "algbnColor", QRect(40, 0, 20, 20), 5004, false,
                            &TIzmerPanel::ColorButtonClick);
    algbnScale = makeButton(plUprIzobr, "algbnScale", QRect(60, 0, 20, 20), 0, false, &TIzmerPanel::ScaleButtonClick);
    algbnHistogramm = makeButton(this, "algbnHistogramm", QRect(2, 40, 20, 20), 5005, derived,
                                 &TIzmerPanel::ToggleHistogramMode);
    algbnNormaHistogramm = makeButton(this, "algbnNormaHistogramm", QRect(2, 40, 20, 20), 3003, true,
                                      &TIzmerPanel::ToggleNormComparison);
    algbnIN = makeButton(this, "algbnIN", QRect(2, 40, 20, 20), 0, derived, &TIzmerPanel::IndexMapButtonClick);

    // Clicks on the images, labels and strips reach the band (they do not take the mouse themselves);
    // the band's click is the panel's click.
    connect(this, &TBand::clicked, this, &TIzmerPanel::PanelClick);

    // 18. The set of panels.
    if (PatientPanels)
        PatientPanels->PanelList.append(this);

    // 19. Attachment lists and saved 3D files: none yet; the attachment button shows only with entries.
    algbnAttachment->hide();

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
    // The 3D window learns through its guarded pointer that the panel is gone; close it first.
    if (View3D) {
        Tfm3DList *w = View3D;
        View3D = nullptr;
        w->DetachPanel();
        w->close();
    }
    if (PatientPanels) {
        if (PatientPanels->FirstComparedPanel == this)
            PatientPanels->FirstComparedPanel = nullptr;
        if (PatientPanels->SecondComparedPanel == this)
            PatientPanels->SecondComparedPanel = nullptr;
    }
}
