/*
 * Keeps a small frameless window in step with the display settings: a scale picture, two text
 * lines and a frame. Values arrive through UpdateScaleInfo or, when the window is shown, from
 * ProgramSettings through FormShow; both end in one comparison with LastShown, and Draw runs only
 * if something differs. The close button and Esc share one handler, which hides the window without
 * destroying it, so it can be shown again. Activation changes go to ApplyLook, which recolours the
 * text and frames and leaves the picture alone.
 */
#include "measurement/Ufmparametersinfo.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "settings/windowlisting.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/windowstacking.h"

TfmParametersInfo *fmParametersInfo = nullptr;

namespace {
constexpr int kClientWidth = 402;
constexpr int kClientHeight = 113;
constexpr QRgb kInactiveGrey = 0x808080;

// Only the text role of the label's own palette copy is replaced, so its other colours stay as
// they were.
void SetInk(QLabel *l, QRgb colour)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgb(colour));
    l->setPalette(p);
}
} // namespace

TfmParametersInfo::TfmParametersInfo(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    KeepAboveMainWindow(this);
    setObjectName(QStringLiteral("fmParametersInfo"));
    setWindowTitle(WindowTitleOf(this));
    // Shown by the main window's status refresh: it must not take the focus from the main window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    // Callers give the horizontal alignment only; vertical centring is added for each label. The
    // window is the parent and therefore deletes the labels.
    auto label = [this](const char *name, QRect r, Qt::Alignment align) {
        auto *l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(r);
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    lProvodimScale = label("lProvodimScale", QRect(20, 2, kClientWidth - 40, 16), Qt::AlignHCenter);
    lProvodimScale->setText(LoadText(1300));
    albnClose = new TALButton(this);
    albnClose->setObjectName(QStringLiteral("albnClose"));
    albnClose->setText(QStringLiteral("x"));
    albnClose->setFocusPolicy(Qt::NoFocus);
    albnClose->setGeometry(kClientWidth - 17 - 2, 2, 17, 16);
    albnClose->setToolTip(LoadText(2631));
    albnClose->OnClick = [this] { albnCloseClick(); };
    Shape = new TShape(this);
    Shape->setObjectName(QStringLiteral("Shape"));
    Shape->setGeometry(0, 20, kClientWidth, 32);
    Shape->BrushColor = look::Black;
    imScale = new QLabel(this);
    imScale->setObjectName(QStringLiteral("imScale"));
    // Shape is 402 x 32 at (0, 20). The picture sits one pixel inside it on each side, so the
    // outline of Shape stays visible around it.
    imScale->setGeometry(1, 21, 400, 30);
    imScale->setScaledContents(true);
    lScaleLeft = label("lScaleLeft", QRect(1, 53, 40, 16), Qt::AlignLeft);
    lScaleMid = label("lScaleMid", QRect(kClientWidth / 2 - 20, 53, 40, 16), Qt::AlignHCenter);
    lScaleRight = label("lScaleRight", QRect(kClientWidth - 41, 53, 40, 16), Qt::AlignRight);
    lScaleLeft->setText(QStringLiteral("0.0"));
    lScaleMid->setText(QStringLiteral("0.5"));
    lScaleRight->setText(QStringLiteral("1.0"));
    lContrast = label("lContrast", QRect(6, 72, kClientWidth - 12, 18), Qt::AlignLeft);
    lSelect = label("lSelect", QRect(6, 92, kClientWidth - 12, 18), Qt::AlignLeft);

    // Every label in the form font.
    for (QLabel *l : findChildren<QLabel *>())
        SetFormFont(l);
    EnableBackgroundDrag(this, {imScale, Shape});

    // Bottom right corner of the work area (above a taskbar).
    if (const QScreen *s = QGuiApplication::primaryScreen()) {
        // Left plus width is used because QRect::right() is one pixel less. A 1920 x 1040 work
        // area at (0, 0) puts the window at (1518, 927), flush with both edges.
        const QRect g = s->availableGeometry();
        move(g.left() + g.width() - width(), g.top() + g.height() - height());
    }
    // The window never shows empty: the values of creation (all zero) are drawn once.
    Draw(LastShown);
    // The drawing just made follows no change of values, so it is taken out of the count. Draw had
    // to be called directly, since UpdateScaleInfo would have returned at once for values equal to
    // LastShown.
    RedrawCount = 0;
    // Needs Shape and the six labels to exist already. The window starts grey and turns white on
    // activation.
    ApplyLook(false);
    if (!fmParametersInfo)
        fmParametersInfo = this;
}

TfmParametersInfo::~TfmParametersInfo()
{
    // A second window never replaces the registered one, so its destruction must not clear the
    // pointer to the first.
    if (fmParametersInfo == this)
        fmParametersInfo = nullptr;
}

void TfmParametersInfo::UpdateScaleInfo(bool highlight, bool colorScale, double left, double right, double lower,
                                        double upper, bool invert, bool benign, bool suspicious, uint8_t colorCount)
{
    ScaleInfoValues v;
    v.Highlight = highlight;
    v.ColorScale = colorScale;
    v.Left = left;
    v.Right = right;
    v.Lower = lower;
    v.Upper = upper;
    v.Invert = invert;
    v.Benign = benign;
    v.Suspicious = suspicious;
    v.ColorCount = colorCount;
    UpdateScaleInfo(v);
}

void TfmParametersInfo::UpdateScaleInfo(const ScaleInfoValues &v)
{
    if (v == LastShown)
        return;
    LastShown = v;
    Draw(v);
}

// Neither compares nor stores the values; that is left to the caller. The lines and the picture
// come from the same set, so they can't disagree.
void TfmParametersInfo::Draw(const ScaleInfoValues &v)
{
    ++RedrawCount;
    lContrast->setText(ScaleContrastLine(v));
    lSelect->setText(ScaleHighlightLine(v));
    ScaleImage = ScalePicture(v);
    imScale->setPixmap(QPixmap::fromImage(ScaleImage));
}

// Picks up settings that changed while the window was hidden. If none did, UpdateScaleInfo returns
// without drawing.
void TfmParametersInfo::FormShow()
{
    const CProgramSettings &s = *ProgramSettings;
    UpdateScaleInfo(s.HighlightArea, s.ColorScale, s.ContrastLeft, s.ContrastRight, s.HighlightLower,
                    s.HighlightUpper, s.InvertingScale, s.BenignChanges, s.SuspiciousChanges,
                    uint8_t(s.ConductivityScale));
}

void TfmParametersInfo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    RunGuarded([this] { FormShow(); });
}

// The setting is cleared before OnClosed runs, so a callback that reads it already finds the
// window switched off.
void TfmParametersInfo::albnCloseClick()
{
    hide();
    if (ProgramSettings)
        ProgramSettings->ShowParameters = false;
    if (OnClosed)
        OnClosed();
}

void TfmParametersInfo::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        RunGuarded([this] { albnCloseClick(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

// Qt sends this event both when the window gains and when it loses activation, so the new state
// has to be asked for.
void TfmParametersInfo::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        ApplyLook(isActiveWindow());
    QWidget::changeEvent(event);
}

// FrameColour is kept for paintEvent, which draws the outer frame later; the final update()
// requests that repaint.
void TfmParametersInfo::ApplyLook(bool active)
{
    const QRgb colour = active ? look::White : kInactiveGrey;
    FrameColour = colour;
    Shape->PenColor = colour;
    Shape->update();
    for (QLabel *l : {lProvodimScale, lScaleLeft, lScaleMid, lScaleRight, lContrast, lSelect})
        SetInk(l, colour);
    update();
}

void TfmParametersInfo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QColor::fromRgb(FrameColour));
    // A one-pixel pen covers one pixel more than the rectangle's size. For 402 x 113 the rectangle
    // becomes 401 x 112, which puts the right line at x 401 and the bottom line at y 112, both
    // still inside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
