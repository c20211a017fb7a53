/*
 * Draws the form controls with the program's own colours. When a control is painted, its
 * paintEvent first runs the OnPaint hook; the default hooks turn LookState() into colours through
 * the look functions and store them in the control's members, from which the painting then
 * follows. Memos and list boxes paint in two places, the viewport in paintEvent and the frame in
 * event(), and their scroll bar asks a hook of its own before each part. The Unicode edit and memo
 * have no paint hook: their event() keeps state bits in Tag and restyles them when these change.
 * The end of the code adds patient hints for lists and the card colours.
 */
#include "settings/ALControls.h"

#include "settings/formconventions.h"
#include "settings/guard.h"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpression>
#include "settings/texthelpers.h"
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

namespace {
// fromRgb ignores the alpha byte, so the result is opaque; comparisons with palette colours below
// rely on both sides being built this way.
QColor C(QRgb rgb) { return QColor::fromRgb(rgb); }

// Sets target to value when given; returns whether it changed.
template <class T> bool Take(T &target, const std::optional<T> &value)
{
    // An absent value means that the look has no opinion, so the member keeps its present colour.
    if (!value || target == *value)
        return false;
    target = *value;
    return true;
}

// Palette colours of a text field: background and text.
bool TakePalette(QWidget *w, const std::optional<QRgb> &base, const std::optional<QRgb> &text)
{
    // Only Base and Text are compared; the roles written along with them are taken to hold the
    // same colour already when these match.
    QPalette pal = w->palette();
    bool changed = false;
    if (base && pal.color(QPalette::Base) != C(*base)) {
        pal.setColor(QPalette::Base, C(*base));
        pal.setColor(QPalette::Window, C(*base));
        changed = true;
    }
    if (text && pal.color(QPalette::Text) != C(*text)) {
        // The text colour goes into all three groups, or a disabled or inactive field would show
        // the style's own greyed text instead of the colour the look chose.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            pal.setColor(group, QPalette::Text, C(*text));
            pal.setColor(group, QPalette::WindowText, C(*text));
            pal.setColor(group, QPalette::ButtonText, C(*text));
        }
        changed = true;
    }
    // setPalette causes a repaint, and this runs from within paint hooks, so it is called only for
    // a real difference.
    if (changed)
        w->setPalette(pal);
    return changed;
}

// A missing label or colour is no error: the caption stays as it is. An equal colour is not set
// again, which spares the label a repaint.
bool TakeCaption(QLabel *caption, const std::optional<QRgb> &color)
{
    if (!caption || !color)
        return false;
    if (caption->palette().color(QPalette::WindowText) == C(*color))
        return false;
    SetLabelColor(caption, *color);
    return true;
}

// The result is inverted to suit the hooks: true means that none of the five members changed. The
// operator |= doesn't short-circuit, so later colours are taken even after an earlier one changed.
// Palette and caption changes don't count in the result. A caption passed in takes precedence over
// the field's own CaptionLabel.
bool ApplyField(QWidget *w, TALFieldColors &f, const TLookColors &look, QLabel *caption)
{
    bool changed = Take(f.Color, look.Color);
    changed |= Take(f.BorderColor, look.BorderColor);
    changed |= Take(f.FontColor, look.FontColor);
    changed |= Take(f.ArrowColor, look.ArrowColor);
    changed |= Take(f.ButtonColor, look.ButtonColor);
    TakePalette(w, look.Color, look.FontColor);
    TakeCaption(caption ? caption : f.CaptionLabel, look.CaptionColor);
    return !changed;
}

// With a one-pixel pen drawRect covers one pixel more than the rectangle's width and height, hence
// the -1. A 100 x 20 rectangle becomes 99 x 19 and the line runs on columns 0 and 99, inside the
// widget.
void DrawBorder(QPainter &p, const QRect &r, QRgb color)
{
    p.setPen(C(color));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

// With TextShowMnemonic an ampersand underlines the next letter instead of being printed.
void DrawCaption(QPainter &p, const QRect &r, const QString &text, QRgb color, Qt::Alignment align)
{
    p.setPen(C(color));
    p.drawText(r, int(align) | Qt::TextShowMnemonic, text);
}

// An arrow in the middle of r pointing down (or up); horizontal: pointing right (or left).
void DrawArrow(QPainter &p, const QRect &r, QRgb color, bool down, bool horizontal = false)
{
    const QPointF c = QRectF(r).center();
    // h is half the arrow's base and also its depth: a quarter of the shorter side, but at least 2
    // so that small buttons still show an arrow. A 17 x 21 button gives h = 4.25, so a base of 8.5
    // and a depth of 4.25.
    const qreal h = std::max<qreal>(2.0, std::min(r.width(), r.height()) / 4.0);
    QPainterPath path;
    if (horizontal && down) {
        path.moveTo(c.x() - h / 2, c.y() - h);
        path.lineTo(c.x() - h / 2, c.y() + h);
        path.lineTo(c.x() + h / 2, c.y());
    } else if (horizontal) {
        path.moveTo(c.x() + h / 2, c.y() - h);
        path.lineTo(c.x() + h / 2, c.y() + h);
        path.lineTo(c.x() - h / 2, c.y());
    } else if (down) {
        path.moveTo(c.x() - h, c.y() - h / 2);
        path.lineTo(c.x() + h, c.y() - h / 2);
        path.lineTo(c.x(), c.y() + h / 2);
    } else {
        path.moveTo(c.x() - h, c.y() + h / 2);
        path.lineTo(c.x() + h, c.y() + h / 2);
        path.lineTo(c.x(), c.y() - h / 2);
    }
    path.closeSubpath();
    p.fillPath(path, C(color));
}

// Read-only comes in as an argument because the controls know it in different ways: edits and
// memos ask Qt, the list box has its own flag, and the combo box passes false.
TControlState FieldState(const QWidget *w, bool mouseOver, bool readOnly)
{
    TControlState s;
    s.Enabled = w->isEnabled();
    s.Focused = w->hasFocus();
    s.MouseOver = mouseOver;
    s.ReadOnly = readOnly;
    return s;
}

// The bar's look depends on its field as well as on itself. The field counts as active with the
// focus or the mouse over it, and the bar counts as disabled when there is nothing to scroll, that
// is when maximum equals minimum.
TScrollBarState BarStateOf(const QWidget *control, const TALFieldColors &colors, bool mouseOver, bool readOnly,
                           const TALScrollBar *bar)
{
    TScrollBarState s;
    s.ControlEnabled = control->isEnabled();
    s.ControlReadOnly = readOnly;
    s.ControlActive = control->hasFocus() || mouseOver;
    s.BarEnabled = bar->isEnabled() && bar->maximum() > bar->minimum();
    s.ControlColor = colors.Color;
    s.HeldPart = bar->HeldPart;
    return s;
}

// The part is used as an index, so its value must stay within the six entries of the arrays.
// ArrowColor, BarColor and BorderColor are shared by all parts and are overwritten on each call,
// while a part's own colour stays when the look gives none.
void ApplyBarLook(TALScrollBar *bar, const TScrollBarLook &look, TALScrollbarArea part)
{
    bar->ArrowColor = look.ArrowColor;
    bar->BarColor = look.BarColor;
    bar->BorderColor = look.BorderColor;
    const int i = int(part);
    if (look.PartColor)
        bar->PartColor[i] = *look.PartColor;
    bar->PartBorderColor[i] = look.PartBorderColor;
}
} // namespace

void SetLabelColor(QLabel *label, QRgb color) { SetInk(label, C(color)); }

// ---- buttons

TALButtonBase::TALButtonBase(QWidget *parent) : TALHover<QAbstractButton>(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    // Qt calls slots in the order of their connection, so this handler, with OnClick and a
    // possible closing of the form, runs before slots that users of the button connect later.
    connect(this, &QAbstractButton::clicked, this, &TALButtonBase::Clicked);
}

// Grayed wins over the checked state. Held covers the mouse through isDown() and the space bar
// through the button's own flag.
TControlState TALButtonBase::LookState() const
{
    TControlState s;
    s.Enabled = isEnabled();
    s.Focused = hasFocus();
    s.MouseOver = MouseOver;
    s.Held = isDown() || spaceHeld_;
    s.State = Grayed ? TCheckBoxState::cbGrayed
                     : (isChecked() ? TCheckBoxState::cbChecked : TCheckBoxState::cbUnchecked);
    return s;
}

// Auto-repeat is ignored so that a space bar kept down counts as one press. The flag is set before
// the base class handles the key, so a repaint from there already shows the button held.
void TALButtonBase::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat())
        spaceHeld_ = true;
    QAbstractButton::keyPressEvent(e);
}

// The base class emits clicked on this release, and the handler may run for long or open a dialog.
// The flag is cleared first so that the button isn't painted as held meanwhile.
void TALButtonBase::keyReleaseEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat())
        spaceHeld_ = false;
    QAbstractButton::keyReleaseEvent(e);
}

void TALButtonBase::Clicked()
{
    // OnClick may destroy the form, so it is held by a QPointer and checked again afterwards; no
    // member of the button is used after OnClick either. The result is set beforehand so that
    // OnClick can put it back to 0 and keep the form open, for example on bad input. A button
    // whose ModalResult is 0 leaves the form's value alone.
    QPointer<TFormBase> form = qobject_cast<TFormBase *>(window());
    if (form && ModalResult != 0)
        form->ModalResult = ModalResult;
    if (OnClick)
        RunGuarded(OnClick);
    if (form)
        form->CloseByModalResult();
}

TALButton::TALButton(QWidget *parent) : TALButtonBase(parent)
{
    OnPaint = [](TALButton *b) { return PaintALButton(b); };
}

// The hook's result is not needed here: the colours it has just stored are used by the drawing
// right below.
void TALButton::paintEvent(QPaintEvent *)
{
    if (OnPaint)
        OnPaint(this);
    QPainter p(this);
    p.fillRect(rect(), C(Color));
    DrawBorder(p, rect(), BorderColor);
    p.setFont(font());
    DrawCaption(p, rect(), text(), FontColor, Qt::AlignCenter);
}

TALGraphicButton::TALGraphicButton(QWidget *parent) : TALButtonBase(parent)
{
    OnPaint = [](TALGraphicButton *b) { return PaintALGraphicButton(b); };
}

void TALGraphicButton::paintEvent(QPaintEvent *)
{
    if (OnPaint)
        OnPaint(this);
    QPainter p(this);
    p.fillRect(rect(), C(Color));
    // The glyph list is shared and not owned, so it must outlive the button. Without a list, or
    // with an index outside it, the button shows its text instead.
    if (Glyphs && GlyphIndex >= 0 && GlyphIndex < int(Glyphs->size())) {
        const QPixmap &g = (*Glyphs)[size_t(GlyphIndex)];
        // Centres the picture: a 16-pixel glyph on a 24-pixel button starts at 4. A larger glyph
        // gets a negative offset and is cut at the edges.
        p.drawPixmap((width() - g.width()) / 2, (height() - g.height()) / 2, g);
    } else {
        DrawCaption(p, rect(), text(), look::White, Qt::AlignCenter);
    }
    DrawBorder(p, rect(), BorderColor);
}

TALCheckBox::TALCheckBox(QWidget *parent) : TALButtonBase(parent)
{
    setCheckable(true);
    OnPaint = [](TALCheckBox *b) { return PaintALCheckBox(b); };
}

void TALCheckBox::nextCheckState()
{
    // A click always leaves the grayed state for a plain tick.
    Grayed = false;
    QAbstractButton::nextCheckState();
}

void TALCheckBox::paintEvent(QPaintEvent *)
{
    if (OnPaint)
        OnPaint(this);
    QPainter p(this);
    p.fillRect(rect(), C(Color));
    const int box = 13;
    // The box is centred vertically: in a control 21 pixels high it starts at (21 - 13) / 2 = 4.
    const QRect b(0, (height() - box) / 2, box, box);
    p.fillRect(b, C(BlankColor));
    DrawBorder(p, b, BorderColor);
    // A grayed box shows its tick in grey even when it isn't checked.
    if (isChecked() || Grayed) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Grayed ? C(look::Grey) : C(look::Black), 2));
        p.drawLine(QPointF(b.left() + 3, b.top() + 6.5), QPointF(b.left() + 5.5, b.top() + 9.5));
        p.drawLine(QPointF(b.left() + 5.5, b.top() + 9.5), QPointF(b.left() + 10, b.top() + 3));
    }
    p.setFont(font());
    DrawCaption(p, rect().adjusted(box + 5, 0, 0, 0), text(), FontColor, Qt::AlignLeft | Qt::AlignVCenter);
}

TALRadioButton::TALRadioButton(QWidget *parent) : TALButtonBase(parent)
{
    setCheckable(true);
    // Radio buttons under the same parent switch each other off, so independent groups need
    // separate parents or button groups.
    setAutoExclusive(true);
    OnPaint = [](TALRadioButton *b) { return PaintALRadioButton(b); };
}

void TALRadioButton::paintEvent(QPaintEvent *)
{
    if (OnPaint)
        OnPaint(this);
    QPainter p(this);
    p.fillRect(rect(), C(Color));
    const int box = 13;
    // The half pixels put the one-pixel pen on pixel centres, which keeps the antialiased circle
    // sharp. The circle is 12 wide and the pen adds half a pixel on each side, which fills the
    // 13-pixel box.
    const QRectF b(0.5, (height() - box) / 2 + 0.5, box - 1, box - 1);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(C(BorderColor));
    p.setBrush(C(BlankColor));
    p.drawEllipse(b);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(C(look::Black));
        p.drawEllipse(b.center(), 2.5, 2.5);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(font());
    DrawCaption(p, rect().adjusted(box + 5, 0, 0, 0), text(), FontColor, Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- edit-like controls

TALEdit::TALEdit(QWidget *parent) : TALHover<QLineEdit>(parent)
{
    setFrame(false);
    setTextMargins(2, 1, 2, 1);
    // The lambda supplies the hook's default caption argument; the bare function takes two
    // parameters and would not fit OnPaint.
    OnPaint = [](TALEdit *e) { return PaintALEdit(e); };
}

TControlState TALEdit::LookState() const { return FieldState(this, MouseOver, isReadOnly()); }

// The order matters: the hook sets the palette, the base class draws the field and text from it,
// and the border goes on top last. A palette change here asks for one more paint, which ends there
// because the hook then finds nothing to change.
void TALEdit::paintEvent(QPaintEvent *e)
{
    if (OnPaint)
        OnPaint(this);
    QLineEdit::paintEvent(e);
    QPainter p(this);
    DrawBorder(p, rect(), BorderColor);
}

// Must be called while w itself handles its paint event. It lets the template in the header draw
// the frame without seeing the local painting helpers.
void DrawFieldBorder(QWidget *w, QRgb color)
{
    QPainter p(w);
    DrawBorder(p, w->rect(), color);
}

// The box frame of width 1 keeps a one-pixel margin around the viewport, which event() fills with
// BorderColor. The scroll area takes ownership of the new bar and deletes its former one.
template <class Base> TALScrollField<Base>::TALScrollField(QWidget *parent) : TALHover<Base>(parent)
{
    this->setFrameStyle(QFrame::Box | QFrame::Plain);
    this->setLineWidth(1);
    this->setVerticalScrollBar(new TALScrollBar(this));
}

// Null when the vertical bar has been replaced by one of another type; the scroll bar hooks check
// for this.
template <class Base> TALScrollBar *TALScrollField<Base>::ScrollBar() const
{
    return qobject_cast<TALScrollBar *>(this->verticalScrollBar());
}

// The constructor and ScrollBar() are defined here and not in the header, so a further base class
// needs its own instantiation line.
template class TALScrollField<QPlainTextEdit>;
template class TALScrollField<QListWidget>;

TALMemo::TALMemo(QWidget *parent) : TALScrollField<QPlainTextEdit>(parent)
{
    // The hook captures the memo because the bar's colours follow the state of the memo. The bar
    // belongs to the memo, so the pointer stays valid for as long as the bar is painted.
    ScrollBar()->OnPaintPart = [this](TALScrollBar *, TALScrollbarArea part) {
        return PaintALMemoScrollBar(this, part);
    };
    OnPaint = [](TALMemo *m) { return PaintALMemo(m); };
}

TControlState TALMemo::LookState() const { return FieldState(this, MouseOver, isReadOnly()); }

// This paints the viewport only. When the hook changed a colour, update() repaints the memo itself
// with its frame; on the next pass the hook reports no change, so the repainting stops.
void TALMemo::paintEvent(QPaintEvent *e)
{
    if (OnPaint && OnPaint(this) == false)
        update(); // the frame follows the new border colour
    QPlainTextEdit::paintEvent(e);
}

TALListBox::TALListBox(QWidget *parent) : TALScrollField<QListWidget>(parent)
{
    ScrollBar()->OnPaintPart = [this](TALScrollBar *, TALScrollbarArea part) {
        return PaintALListBoxScrollBar(this, part);
    };
    OnPaint = [](TALListBox *l) { return PaintALListBox(l); };
}

TControlState TALListBox::LookState() const { return FieldState(this, MouseOver, ReadOnly); }

bool TALListBox::viewportEvent(QEvent *e)
{
    if (e->type() == QEvent::ToolTip && OnHint) {
        auto *help = static_cast<QHelpEvent *>(e);
        const std::optional<QString> hint = OnHint(help->pos());
        // No hint counts as handled, so the base class doesn't bring up the list's own tool tip
        // after all.
        if (!hint) {
            QToolTip::hideText();
            return true;
        }
        const QString text = hint->isEmpty() ? toolTip() : *hint;
        // Directly below the item row, from the list box's left edge; shown again for the next row.
        const QRect row = visualRect(indexAt(help->pos()));
        // The row is in viewport coordinates, and adding the viewport's y gives those of the list
        // box. bottom() is the last pixel inside a row: with the viewport at 1 and a row ending at
        // 57, the hint starts at 59, the first line below it.
        const QPoint at = mapToGlobal(QPoint(-1, viewport()->y() + row.bottom() + 1));
        // Passing the row makes Qt hide the hint once the mouse leaves that row.
        QToolTip::showText(at, text, viewport(), row);
        return true;
    }
    return QListWidget::viewportEvent(e);
}

void TALListBox::paintEvent(QPaintEvent *e)
{
    if (OnPaint && OnPaint(this) == false)
        update();
    QListWidget::paintEvent(e);
}

TALComboBox::TALComboBox(QWidget *parent) : TALHover<QComboBox>(parent)
{
    OnPaint = [](TALComboBox *c) { return PaintALComboBox(c); };
}

TControlState TALComboBox::LookState() const { return FieldState(this, MouseOver, false); }

// The whole control is drawn here without the base class, so the style's combo box drawing never
// shows.
void TALComboBox::paintEvent(QPaintEvent *)
{
    if (OnPaint)
        OnPaint(this);
    QPainter p(this);
    p.fillRect(rect(), C(Color));
    // The arrow button is as wide as the control is high, up to 17 pixels.
    const int bw = std::min(height(), 17);
    const QRect button(width() - bw, 0, bw, height());
    p.fillRect(button.adjusted(1, 1, -1, -1), C(ButtonColor));
    DrawArrow(p, button, ArrowColor, true);
    DrawBorder(p, rect(), BorderColor);
    p.setFont(font());
    // The text starts 3 pixels in and ends 2 pixels before the button: in a control 120 wide with
    // a 17-pixel button it gets columns 3 to 100.
    DrawCaption(p, rect().adjusted(3, 0, -bw - 2, 0), currentText(), FontColor, Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- scroll bar

namespace {
// The geometry of a scroll bar with a scroller of its own length: arrow buttons of a fixed length at
// both ends, the scroller over the track between them. Qt's scroll bar takes its hit tests, dragging
// and painting from these rectangles.
class TOwnScrollerStyle : public QProxyStyle {
public:
    // Works along the bar's long axis and turns the result into a rectangle at the end. For a
    // vertical bar of 200 with a scroller of 40, range 0 to 100 and position 50: arrows of 18
    // leave a track of 164, the scroller can move 124, so it starts at 18 + 62 = 80, with 62
    // pixels of track on either side. Other widgets, and bars without a scroller length, get the
    // base style's geometry.
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex *opt, SubControl sc,
                         const QWidget *w) const override
    {
        const auto *bar = qobject_cast<const TALScrollBar *>(w);
        const auto *so = qstyleoption_cast<const QStyleOptionSlider *>(opt);
        if (cc != CC_ScrollBar || !bar || !so || bar->ScrollerLength() <= 0)
            return QProxyStyle::subControlRect(cc, opt, sc, w);
        const bool horizontal = so->orientation == Qt::Horizontal;
        const QRect r = so->rect;
        const int length = horizontal ? r.width() : r.height();
        const int thick = horizontal ? r.height() : r.width();
        // On a short bar the arrows share the length and no track remains: a bar of 30 gets two
        // arrows of 15.
        const int arrow = std::min(TALScrollBar::ArrowButtonLength, length / 2);
        const int track = std::max(0, length - 2 * arrow);
        // The scroller is cut to the track, so the distance it can move never becomes negative.
        const int scroller = std::min(bar->ScrollerLength(), track);
        const int at = arrow + sliderPositionFromValue(so->minimum, so->maximum, so->sliderPosition,
                                                       track - scroller, so->upsideDown);
        int from = 0, size = 0;
        switch (sc) {
        case SC_ScrollBarSubLine: from = 0, size = arrow; break;
        case SC_ScrollBarAddLine: from = length - arrow, size = arrow; break;
        case SC_ScrollBarGroove: from = arrow, size = track; break;
        case SC_ScrollBarSlider: from = at, size = scroller; break;
        case SC_ScrollBarSubPage: from = arrow, size = at - arrow; break;
        case SC_ScrollBarAddPage: from = at + scroller, size = length - arrow - at - scroller; break;
        default: return QRect();
        }
        const QRect out = horizontal ? QRect(from, 0, size, thick) : QRect(0, from, thick, size);
        // Mirrors a horizontal bar in right-to-left layouts.
        return visualRect(so->direction, r, out);
    }
};

// One style serves all bars, since setStyle doesn't take ownership. The application owns it, and
// the QPointer turns null when it is deleted, so a later call makes a new one instead of using a
// dead pointer.
QStyle *OwnScrollerStyle()
{
    static QPointer<TOwnScrollerStyle> style;
    if (!style) {
        style = new TOwnScrollerStyle;
        style->setParent(qApp);
    }
    return style;
}
} // namespace

TALScrollBar::TALScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent)
{
    // A starting colour for looks that give none for a part, since ApplyBarLook then keeps what is
    // in the array.
    for (QRgb &c : PartColor)
        c = look::Silver;
}

// Negative lengths count as 0. The style stays installed when the length goes back to 0, because
// its subControlRect then passes on to the base style.
void TALScrollBar::SetScrollerLength(int length)
{
    length = std::max(0, length);
    if (length == FScrollerLength)
        return;
    FScrollerLength = length;
    if (length > 0 && style() != OwnScrollerStyle())
        setStyle(OwnScrollerStyle());
    update();
}

// Asks the same style as PartAt and paintEvent, so painted parts and mouse hits agree. A value
// that is no part, such as saNone, gives an empty rectangle.
QRect TALScrollBar::PartRect(TALScrollbarArea part) const
{
    QStyle::SubControl sc = QStyle::SC_None;
    switch (part) {
    case TALScrollbarArea::saBtnArrowDown: sc = QStyle::SC_ScrollBarAddLine; break;
    case TALScrollbarArea::saBtnArrowUp: sc = QStyle::SC_ScrollBarSubLine; break;
    case TALScrollbarArea::saTrackDown: sc = QStyle::SC_ScrollBarAddPage; break;
    case TALScrollbarArea::saTrackUp: sc = QStyle::SC_ScrollBarSubPage; break;
    case TALScrollbarArea::saScroller: sc = QStyle::SC_ScrollBarSlider; break;
    default: return QRect();
    }
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, this);
}

TALScrollbarArea TALScrollBar::PartAt(const QPoint &pos) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    switch (style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, pos, this)) {
    case QStyle::SC_ScrollBarAddLine: return TALScrollbarArea::saBtnArrowDown;
    case QStyle::SC_ScrollBarSubLine: return TALScrollbarArea::saBtnArrowUp;
    case QStyle::SC_ScrollBarAddPage: return TALScrollbarArea::saTrackDown;
    case QStyle::SC_ScrollBarSubPage: return TALScrollbarArea::saTrackUp;
    case QStyle::SC_ScrollBarSlider: return TALScrollbarArea::saScroller;
    default: return TALScrollbarArea::saNone;
    }
}

// The part is found before the base class reacts, because the press can move the scroller and put
// another part under the mouse.
void TALScrollBar::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        HeldPart = PartAt(e->position().toPoint());
    QScrollBar::mousePressEvent(e);
    update();
}

void TALScrollBar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        HeldPart = TALScrollbarArea::saNone;
    QScrollBar::mouseReleaseEvent(e);
    update();
}

void TALScrollBar::paintEvent(QPaintEvent *)
{
    using A = TALScrollbarArea;
    static const struct {
        A Area;
        QStyle::SubControl Control;
    } parts[] = {{A::saTrackUp, QStyle::SC_ScrollBarSubPage},
                 {A::saTrackDown, QStyle::SC_ScrollBarAddPage},
                 {A::saBtnArrowUp, QStyle::SC_ScrollBarSubLine},
                 {A::saBtnArrowDown, QStyle::SC_ScrollBarAddLine},
                 {A::saScroller, QStyle::SC_ScrollBarSlider}};
    // This first call sets the bar-wide colours needed for the background, before any part is
    // painted.
    if (OnPaintPart)
        OnPaintPart(this, A::saNone);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QPainter p(this);
    p.fillRect(rect(), C(BarColor));
    for (const auto &part : parts) {
        // The call must stay next to the drawing of its part: the hook rewrites the shared arrow
        // and border colours, and these are used below before the next part replaces them.
        if (OnPaintPart)
            OnPaintPart(this, part.Area);
        const QRect r = style()->subControlRect(QStyle::CC_ScrollBar, &opt, part.Control, this);
        // Parts can have no area: with the scroller at the very top, the track above it has size
        // 0.
        if (r.isEmpty())
            continue;
        p.fillRect(r, C(PartColor[int(part.Area)]));
        DrawBorder(p, r, PartBorderColor[int(part.Area)].value_or(BorderColor));
        if (part.Area == A::saBtnArrowUp || part.Area == A::saBtnArrowDown)
            DrawArrow(p, r, ArrowColor, part.Area == A::saBtnArrowDown, orientation() == Qt::Horizontal);
    }
}

// ---- shapes and Unicode controls

TShape::TShape(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void TShape::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Without a brush the inside is left alone and whatever lies behind the shape shows through.
    if (BrushColor)
        p.fillRect(rect(), C(*BrushColor));
    DrawBorder(p, rect(), PenColor);
}

namespace {
// Keeps the focus and mouse bits of a Unicode control's Tag; true when a bit changed.
bool TrackTagBits(QEvent *e, int &tag)
{
    // Other bits of Tag stay as they are. With the bits 0x01 and 0x10, entering with the mouse
    // turns 0 into 0x01, the focus makes it 0x11 and leaving gives 0x10. An event that finds its
    // bit already right returns false, which spares a restyling.
    const int before = tag;
    switch (e->type()) {
    case QEvent::FocusIn: tag |= TagFocused; break;
    case QEvent::FocusOut: tag &= ~TagFocused; break;
    case QEvent::Enter: tag |= TagMouseOver; break;
    case QEvent::Leave: tag &= ~TagMouseOver; break;
    default: break;
    }
    return tag != before;
}
} // namespace

TTntEdit::TTntEdit(QWidget *parent) : QLineEdit(parent)
{
    setFrame(false);
    setTextMargins(2, 1, 2, 1);
    HighlightEdit(this);
}

// The base class handles the event first, so the highlight sees the control's new state. The
// palette change that the highlight may cause comes back through here, but it is none of the
// tested types, so there is no loop.
bool TTntEdit::event(QEvent *e)
{
    const bool r = QLineEdit::event(e);
    if (TrackTagBits(e, Tag) || e->type() == QEvent::EnabledChange || e->type() == QEvent::ReadOnlyChange)
        HighlightEdit(this);
    return r;
}

void TTntEdit::paintEvent(QPaintEvent *e)
{
    QLineEdit::paintEvent(e);
    if (FrameVisible) {
        QPainter p(this);
        DrawBorder(p, rect(), look::White);
    }
}

TTntMemo::TTntMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    HighlightMemo(this);
}

bool TTntMemo::event(QEvent *e)
{
    // This paint event is for the frame only; the text is painted in the viewport. Without a
    // highlight the frame takes the field's background colour and so blends in. The base class is
    // skipped, or it would draw its own box.
    if (e->type() == QEvent::Paint) {
        QPainter p(this);
        const QRgb field = palette().color(QPalette::Base).rgb();
        DrawBorder(p, rect(), FrameVisible ? look::White : field);
        return true;
    }
    const bool r = QPlainTextEdit::event(e);
    if (TrackTagBits(e, Tag) || e->type() == QEvent::EnabledChange || e->type() == QEvent::ReadOnlyChange)
        HighlightMemo(this);
    return r;
}

// ---- hooks

bool PaintALButton(TALButton *b)
{
    const TLookColors look = ButtonLook(b->LookState());
    bool changed = Take(b->Color, look.Color);
    changed |= Take(b->BorderColor, look.BorderColor);
    changed |= Take(b->FontColor, look.FontColor);
    return !changed;
}

// Tag goes to the look function as well, because the picture's index in the glyph list is counted
// from it.
bool PaintALGraphicButton(TALGraphicButton *b)
{
    const TLookColors look = GraphicButtonLook(b->LookState(), b->Tag);
    bool changed = Take(b->Color, look.Color);
    changed |= Take(b->BorderColor, look.BorderColor);
    changed |= Take(b->GlyphIndex, look.GlyphIndex);
    return !changed;
}

// Only the border and font colours decide the result; changes of the box and background colours
// are stored but not reported.
bool PaintALCheckBox(TALCheckBox *b)
{
    const TLookColors look = CheckBoxLook(b->LookState());
    Take(b->BlankColor, look.BlankColor);
    Take(b->Color, look.Color);
    bool changed = Take(b->BorderColor, look.BorderColor);
    changed |= Take(b->FontColor, look.FontColor);
    return !changed;
}

// Unlike for the check box, the look's background colour is not taken over, so Color stays as set
// from outside.
bool PaintALRadioButton(TALRadioButton *b)
{
    const TLookColors look = RadioButtonLook(b->LookState());
    Take(b->BlankColor, look.BlankColor);
    bool changed = Take(b->BorderColor, look.BorderColor);
    changed |= Take(b->FontColor, look.FontColor);
    return !changed;
}

// The control is passed twice: as the widget whose palette is set and as the colour members to
// fill.
bool PaintALEdit(TALEdit *e, QLabel *caption) { return ApplyField(e, *e, EditLook(e->LookState()), caption); }
bool PaintALMemo(TALMemo *m, QLabel *caption) { return ApplyField(m, *m, EditLook(m->LookState()), caption); }

bool PaintALComboBox(TALComboBox *c, QLabel *caption)
{
    return ApplyField(c, *c, ComboBoxLook(c->LookState()), caption);
}

bool PaintALListBox(TALListBox *l, QLabel *caption)
{
    return ApplyField(l, *l, ListBoxLook(l->LookState()), caption);
}

// Reports true in any case, since the bar paints the part with the new colours right after the
// call.
bool PaintALMemoScrollBar(TALMemo *m, TALScrollbarArea part)
{
    TALScrollBar *bar = m->ScrollBar();
    if (bar)
        ApplyBarLook(bar, ScrollBarLook(BarStateOf(m, *m, m->MouseOver, m->isReadOnly(), bar), part), part);
    return true;
}

bool PaintALListBoxScrollBar(TALListBox *l, TALScrollbarArea part)
{
    TALScrollBar *bar = l->ScrollBar();
    if (bar)
        ApplyBarLook(bar, ScrollBarLook(BarStateOf(l, *l, l->MouseOver, l->ReadOnly, bar), part), part);
    return true;
}

namespace {
// A template because the edit and the memo share these member names but no common base that
// declares them. FrameVisible is a plain member, so its change needs an explicit update().
template <class T> void Highlight(T *control, QLabel *caption)
{
    const THighlightLook look = HighlightLook(control->isEnabled(), control->isReadOnly(), control->Tag);
    if (control->FrameVisible != look.FrameVisible) {
        control->FrameVisible = look.FrameVisible;
        control->update();
    }
    TakePalette(control, look.FieldColor, look.TextColor);
    TakeCaption(caption ? caption : control->CaptionLabel, look.CaptionColor);
}
} // namespace

void HighlightEdit(TTntEdit *edit, QLabel *caption) { Highlight(edit, caption); }
void HighlightMemo(TTntMemo *memo, QLabel *caption) { Highlight(memo, caption); }

std::optional<QString> PatientHintAt(const QListWidget *list, const QPoint &viewportPos,
                                     const TPatientLookup &lookup)
{
    // While a widget holds the mouse, as during a drag, no hint appears.
    if (QWidget::mouseGrabber())
        return std::nullopt;
    const QListWidgetItem *item = list->itemAt(viewportPos);
    if (!item)
        return std::nullopt;
    // The list dialogs keep the code as the item's data; a plain item carries it in its text.
    const QVariant data = item->data(Qt::UserRole);
    const QString code = data.isValid() ? data.toString() : PatientCodeOfItem(item->text());
    // An empty lookup function is allowed and counts as an unknown patient, which leads to the
    // list's own tool tip.
    const std::optional<TPatientHintData> patient = lookup ? lookup(code) : std::nullopt;
    if (!patient)
        return QString();
    // The stamp already counts in local time, so it is read as UTC to keep its clock time: 36000
    // shows as 10:00 in every time zone. Reading it as local time would add the zone's offset a
    // second time.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(patient->Stamp, Qt::UTC);
    const QLocale system = QLocale::system();
    // The system's time format without its seconds.
    return PatientHintText(code, patient->Name, system.toString(when.date(), QLocale::ShortFormat),
                           system.toString(when.time(), ShortTimeFormatWithoutSeconds(system)), patient->Comment);
}

// The list's pointer is kept in the list's own member, so it doesn't outlive the list. An earlier
// OnHint is replaced.
void ShowPatientHint(TALListBox *list, TPatientLookup lookup)
{
    list->OnHint = [list, lookup = std::move(lookup)](const QPoint &pos) { return PatientHintAt(list, pos, lookup); };
}

void SetMedCardColors(QWidget *form, bool dark)
{
    const QRgb color = MedCardColor(dark);
    QPalette pal = form->palette();
    pal.setColor(QPalette::Window, C(color));
    form->setPalette(pal);
    // A child widget doesn't fill its background by default, and the new Window colour would then
    // not show.
    form->setAutoFillBackground(true);
    // The comma makes both assignments and repaints part of the loop body. findChildren also
    // reaches nested children, and as the colours are plain members, each control must be told to
    // repaint.
    for (TShape *shape : form->findChildren<TShape *>())
        shape->BrushColor = color, shape->update();
    for (TALButton *button : form->findChildren<TALButton *>())
        button->Color = color, button->update();
}
