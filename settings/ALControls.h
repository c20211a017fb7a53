#pragma once
// The owner-drawn controls of the program's forms. Each control reads its colours from members that its
// paint hook sets from the control's state just before it paints (PaintALButton and friends); the rules
// themselves are the plain functions of Ulook.h.
#include "settings/Ulook.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <functional>
#include <optional>
#include <vector>

class QLabel;

// Mouse-over tracking shared by the controls: set on enter, cleared on leave.
template <class Base> class TALHover : public Base {
public:
    using Base::Base;
    bool MouseOver = false;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
            MouseOver = e->type() == QEvent::Enter;
            this->update();
        }
        return Base::event(e);
    }
};

// Base of the owner-drawn buttons, check boxes and radio buttons. A click runs OnClick (an exception from it
// is shown in the program's message box), after the form's modal result was set from ModalResult; when the
// form's modal result is still set after OnClick, the modal form closes with it.
class TALButtonBase : public TALHover<QAbstractButton> {
    Q_OBJECT
public:
    explicit TALButtonBase(QWidget *parent = nullptr);
    std::function<void()> OnClick;
    int ModalResult = 0;
    int Tag = 0;
    QRgb Color = look::Black;
    QRgb BorderColor = look::Black;
    QRgb FontColor = look::Grey;
    QRgb BlankColor = look::White;
    // Grayed state of buttons and three-state check boxes.
    bool Grayed = false;
    // What the hooks read.
    TControlState LookState() const;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;

private:
    void Clicked();
    bool spaceHeld_ = false;
};

class TALButton : public TALButtonBase {
    Q_OBJECT
public:
    explicit TALButton(QWidget *parent = nullptr);
    std::function<bool(TALButton *)> OnPaint; // PaintALButton unless replaced
protected:
    void paintEvent(QPaintEvent *) override;
};

// A tool button that shows one picture of a shared glyph list: Tag = bright, Tag + 1 = dim,
// Tag + 2 = checked idle.
class TALGraphicButton : public TALButtonBase {
    Q_OBJECT
public:
    explicit TALGraphicButton(QWidget *parent = nullptr);
    const std::vector<QPixmap> *Glyphs = nullptr;
    int GlyphIndex = 0;
    std::function<bool(TALGraphicButton *)> OnPaint;

protected:
    void paintEvent(QPaintEvent *) override;
};

class TALCheckBox : public TALButtonBase {
    Q_OBJECT
public:
    explicit TALCheckBox(QWidget *parent = nullptr);
    std::function<bool(TALCheckBox *)> OnPaint;

protected:
    void paintEvent(QPaintEvent *) override;
    void nextCheckState() override;
};

class TALRadioButton : public TALButtonBase {
    Q_OBJECT
public:
    explicit TALRadioButton(QWidget *parent = nullptr);
    std::function<bool(TALRadioButton *)> OnPaint;

protected:
    void paintEvent(QPaintEvent *) override;
};

// Colours and caption label shared by the edit-like controls.
struct TALFieldColors {
    QRgb Color = look::Silver;
    QRgb BorderColor = look::Black;
    QRgb FontColor = look::Black;
    QRgb ArrowColor = look::Black;
    QRgb ButtonColor = look::Silver;
    QLabel *CaptionLabel = nullptr; // painted with the control's state, when set
};

class TALEdit : public TALHover<QLineEdit>, public TALFieldColors {
    Q_OBJECT
public:
    explicit TALEdit(QWidget *parent = nullptr);
    int Tag = 0;
    std::function<bool(TALEdit *)> OnPaint;
    TControlState LookState() const;

protected:
    void paintEvent(QPaintEvent *) override;
};

class TALScrollBar;
void DrawFieldBorder(QWidget *w, QRgb color);

// Memos and list boxes: a one-pixel frame in BorderColor and an owner-drawn vertical scroll bar.
template <class Base> class TALScrollField : public TALHover<Base>, public TALFieldColors {
public:
    explicit TALScrollField(QWidget *parent);
    TALScrollBar *ScrollBar() const;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            DrawFieldBorder(this, BorderColor);
            return true;
        }
        return TALHover<Base>::event(e);
    }
};

class TALMemo : public TALScrollField<QPlainTextEdit> {
    Q_OBJECT
public:
    explicit TALMemo(QWidget *parent = nullptr);
    int Tag = 0;
    std::function<bool(TALMemo *)> OnPaint;
    TControlState LookState() const;

protected:
    void paintEvent(QPaintEvent *) override;
};

class TALListBox : public TALScrollField<QListWidget> {
    Q_OBJECT
public:
    explicit TALListBox(QWidget *parent = nullptr);
    int Tag = 0;
    bool ReadOnly = false;
    std::function<bool(TALListBox *)> OnPaint;
    // The hint of the item at a point of the viewport: none hides the hint, an empty text shows the
    // list's own tool tip.
    std::function<std::optional<QString>(const QPoint &viewportPos)> OnHint;
    TControlState LookState() const;

protected:
    bool viewportEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *) override;
};

class TALComboBox : public TALHover<QComboBox>, public TALFieldColors {
    Q_OBJECT
public:
    explicit TALComboBox(QWidget *parent = nullptr);
    int Tag = 0;
    std::function<bool(TALComboBox *)> OnPaint;
    TControlState LookState() const;

protected:
    void paintEvent(QPaintEvent *) override;
};

// The scroll bar of a memo or list box, painted part by part with the colours its hook sets.
class TALScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit TALScrollBar(QWidget *parent = nullptr);
    QRgb ArrowColor = look::Black;
    QRgb BarColor = look::Black;
    QRgb BorderColor = look::Grey;
    QRgb PartColor[6] = {};
    std::optional<QRgb> PartBorderColor[6];
    TALScrollbarArea HeldPart = TALScrollbarArea::saNone;
    std::function<bool(TALScrollBar *, TALScrollbarArea)> OnPaintPart;
    // The part under a point of the bar.
    TALScrollbarArea PartAt(const QPoint &pos) const;
    // A scroller of its own length (pixels): the two arrow buttons are ArrowButtonLength each and the
    // scroller moves over the rest. 0: the style's scroller, sized by the page step.
    static constexpr int ArrowButtonLength = 18;
    void SetScrollerLength(int length);
    int ScrollerLength() const { return FScrollerLength; }
    // The rectangle of a part in the bar's own coordinates.
    QRect PartRect(TALScrollbarArea part) const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int FScrollerLength = 0;
};

// A frame shape: a one-pixel pen around an optional brush.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget *parent = nullptr);
    QRgb PenColor = look::White;
    std::optional<QRgb> BrushColor;

protected:
    void paintEvent(QPaintEvent *) override;
};

// A Unicode edit and memo: the Tag's bit 0x10 follows the focus and bit 0x01 the mouse; the control draws
// its own frame while highlighted.
class TTntEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TTntEdit(QWidget *parent = nullptr);
    int Tag = 0;
    bool FrameVisible = false;
    QLabel *CaptionLabel = nullptr;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *) override;
};

class TTntMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TTntMemo(QWidget *parent = nullptr);
    int Tag = 0;
    bool FrameVisible = false;
    QLabel *CaptionLabel = nullptr;

protected:
    bool event(QEvent *e) override;
};

// The paint hooks: set the control's colours from its state; true when nothing changed (paint now).
bool PaintALButton(TALButton *b);
bool PaintALGraphicButton(TALGraphicButton *b);
bool PaintALCheckBox(TALCheckBox *b);
bool PaintALRadioButton(TALRadioButton *b);
bool PaintALEdit(TALEdit *e, QLabel *caption = nullptr);
bool PaintALMemo(TALMemo *m, QLabel *caption = nullptr);
bool PaintALComboBox(TALComboBox *c, QLabel *caption = nullptr);
bool PaintALListBox(TALListBox *l, QLabel *caption = nullptr);
bool PaintALMemoScrollBar(TALMemo *m, TALScrollbarArea part);
bool PaintALListBoxScrollBar(TALListBox *l, TALScrollbarArea part);

// The look of a Unicode edit or memo from its Tag.
void HighlightEdit(TTntEdit *edit, QLabel *caption = nullptr);
void HighlightMemo(TTntMemo *memo, QLabel *caption = nullptr);

// What a patient hint shows of a patient of a list.
struct TPatientHintData {
    QString Name;
    quint32 Stamp = 0; // the measurement's seconds since 1970-01-01 00:00 local time
    QString Comment;
};
using TPatientLookup = std::function<std::optional<TPatientHintData>(const QString &code)>;
// The hint of the item at a point of a patient list's viewport: none when no item is there or the mouse is
// captured; an empty text when the code is not in the list (the hint shows unchanged).
std::optional<QString> PatientHintAt(const QListWidget *list, const QPoint &viewportPos,
                                     const TPatientLookup &lookup);
// Makes a list box show the patient hint of the item under the mouse.
void ShowPatientHint(TALListBox *list, TPatientLookup lookup);

// The medical card's colours: the form, its shapes and its buttons black when dark, else dark grey.
void SetMedCardColors(QWidget *form, bool dark);

// Sets a label's text colour.
void SetLabelColor(QLabel *label, QRgb color);
