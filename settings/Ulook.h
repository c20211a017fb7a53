#pragma once
// The common look of the program's controls: black backgrounds, grey idle controls that turn white when
// focused or under the mouse, dark grey when disabled. The rules are plain functions of the control's kind
// and state, so that they can be read without painting; the paint hooks (PaintALButton and friends, in
// ALControls.h) apply them to the widgets.
#include <QRgb>
#include <QString>
#include <optional>

namespace look {
// The grey tones of the look.
constexpr QRgb Black = 0x000000;
constexpr QRgb DarkGrey = 0x404040;
constexpr QRgb ShadowGrey = 0x606060;
constexpr QRgb Grey = 0x808080;
constexpr QRgb MidGrey = 0x909090;
constexpr QRgb PaleGrey = 0xA0A0A0;
constexpr QRgb Silver = 0xC0C0C0;
constexpr QRgb LightGrey = 0xF0F0F0;
constexpr QRgb White = 0xFFFFFF;
} // namespace look

enum class TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

// What a hook reads from a control.
struct TControlState {
    bool Enabled = true;
    bool Focused = false;
    bool MouseOver = false;
    bool Held = false;     // left button down on the control, or space held while focused
    bool ReadOnly = false; // edits, memos, list boxes
    TCheckBoxState State = TCheckBoxState::cbUnchecked;
};

// What a hook sets; an empty member is left as it is.
struct TLookColors {
    std::optional<QRgb> Color;       // background
    std::optional<QRgb> BorderColor;
    std::optional<QRgb> FontColor;
    std::optional<QRgb> BlankColor;  // the box of a check box or radio button
    std::optional<QRgb> ArrowColor;  // combo box
    std::optional<QRgb> ButtonColor; // combo box
    std::optional<QRgb> CaptionColor; // the control's caption label
    std::optional<int> GlyphIndex;   // graphic buttons
    bool operator==(const TLookColors &) const = default;
};

TLookColors ButtonLook(const TControlState &s);
// The glyph list holds three pictures per button from its Tag: bright, dim, checked idle.
TLookColors GraphicButtonLook(const TControlState &s, int tag);
TLookColors CheckBoxLook(const TControlState &s);
TLookColors RadioButtonLook(const TControlState &s);
TLookColors EditLook(const TControlState &s); // edits and memos
TLookColors ComboBoxLook(const TControlState &s);
TLookColors ListBoxLook(const TControlState &s);

// The parts of a scroll bar.
enum class TALScrollbarArea { saNone, saBtnArrowDown, saBtnArrowUp, saTrackDown, saTrackUp, saScroller };

struct TScrollBarState {
    bool ControlEnabled = true;   // the memo or list box
    bool ControlReadOnly = false;
    bool ControlActive = false;   // focused or under the mouse
    bool BarEnabled = true;
    QRgb ControlColor = look::Silver; // the control's background
    TALScrollbarArea HeldPart = TALScrollbarArea::saNone; // left button held on this part
};

struct TScrollBarLook {
    QRgb ArrowColor = 0;
    QRgb BarColor = 0;
    QRgb BorderColor = 0;
    std::optional<QRgb> PartColor;       // empty for saNone: left as it is
    std::optional<QRgb> PartBorderColor; // set while the part is held (or darkened by a held arrow)
    bool operator==(const TScrollBarLook &) const = default;
};
TScrollBarLook ScrollBarLook(const TScrollBarState &s, TALScrollbarArea part);

// Unicode edits and memos: the Tag carries bit 0x10 for focus and bit 0x01 for the mouse over it.
constexpr int TagFocused = 0x10;
constexpr int TagMouseOver = 0x01;
struct THighlightLook {
    bool FrameVisible = false;
    QRgb FieldColor = 0;
    QRgb TextColor = 0;
    QRgb CaptionColor = 0;
    bool operator==(const THighlightLook &) const = default;
};
THighlightLook HighlightLook(bool enabled, bool readOnly, int tag);

// The medical card's background: black when dark, else dark grey.
QRgb MedCardColor(bool dark);

// The style sheet of a progress bar: white bold text on black in a white frame, the done part in blues.
QString ProgressBarStyle();

// The patient code of a patient list item ("name (code)"): the text after the last " (" without the
// closing character, else the whole text.
QString PatientCodeOfItem(const QString &itemText);
// The four lines of a patient hint; line breaks of the comment become blanks.
QString PatientHintText(const QString &code, const QString &name, const QString &date, const QString &time,
                        const QString &comment);
