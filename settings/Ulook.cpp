/*
 * Turns control states into colours, and patient data into the texts shown for it, keeping nothing
 * between calls. Each control's look tests the states from strongest to weakest and the first
 * match decides: disabled comes first and idle last. The order of the tests is therefore part of
 * the rules, and moving one changes which state wins when several hold at once. Members that a
 * branch does not fill stay empty, which tells the paint hook to leave that colour alone.
 */
#include "settings/Ulook.h"

#include "settings/Ucommon.h"

using namespace look;

namespace {
bool Checked(const TControlState &s) { return s.State == TCheckBoxState::cbChecked; }
bool Grayed(const TControlState &s) { return s.State == TCheckBoxState::cbGrayed; }

// Fills only background, border and font; the box, arrow and caption members stay empty.
TLookColors Colors(QRgb color, QRgb border, QRgb font)
{
    TLookColors c;
    c.Color = color;
    c.BorderColor = border;
    c.FontColor = font;
    return c;
}

// The counterpart for check boxes and radio buttons: it fills the box colour and leaves the
// background empty.
TLookColors Box(QRgb blank, QRgb border, QRgb font)
{
    TLookColors c;
    c.BlankColor = blank;
    c.BorderColor = border;
    c.FontColor = font;
    return c;
}
} // namespace

TLookColors ButtonLook(const TControlState &s)
{
    if (!s.Enabled)
        return Colors(Black, Black, DarkGrey);
    // An empty result changes no colour. Disabled is tested earlier, so a disabled grayed button
    // still gets the disabled look.
    if (Grayed(s))
        return {};
    const bool active = s.Focused || s.MouseOver;
    if (Checked(s)) {
        // Holding previews the state a click leads to: a held checked button looks like an idle
        // unchecked one, and a held unchecked button like an idle checked one.
        if (s.Held)
            return Colors(Black, Black, Grey);
        if (active)
            return Colors(Grey, White, White);
        return Colors(Grey, Silver, Black);
    }
    if (s.Held)
        return Colors(Grey, Silver, Black);
    if (active)
        return Colors(Black, White, White);
    return Colors(Black, Black, Grey);
}

// Follows ButtonLook's order, but focus plays no part: only the mouse or a press brightens the
// picture.
TLookColors GraphicButtonLook(const TControlState &s, int tag)
{
    auto look = [](QRgb color, QRgb border, int glyph) {
        TLookColors c;
        c.Color = color;
        c.BorderColor = border;
        c.GlyphIndex = glyph;
        return c;
    };
    // With tag 6 the bright picture is 6, the dim one 7 and the checked idle one 8, so the tags of
    // neighbouring buttons must lie at least 3 apart unless they share pictures.
    const int bright = tag, dim = tag + 1, checkedIdle = tag + 2;
    if (!s.Enabled)
        return look(Black, Black, dim);
    if (Grayed(s))
        return {};
    if (Checked(s)) {
        if (s.Held)
            return look(Black, Black, bright);
        if (s.MouseOver)
            return look(Grey, White, bright);
        return look(Grey, Silver, checkedIdle);
    }
    if (s.Held)
        return look(Grey, Silver, bright);
    if (s.MouseOver)
        return look(Black, White, bright);
    return look(Black, Black, dim);
}

TLookColors CheckBoxLook(const TControlState &s)
{
    if (!s.Enabled)
        return Box(Grey, Black, DarkGrey);
    // Grayed sets the box colour alone, whatever the mouse or focus does; the other colours keep
    // their last values.
    if (Grayed(s)) {
        TLookColors c;
        c.BlankColor = White;
        return c;
    }
    if (s.Held)
        return Box(White, Black, White);
    // Focus is tested before the mouse, so a focused box keeps its white border while the mouse is
    // over it.
    if (s.Focused)
        return Box(White, White, White);
    if (s.MouseOver) {
        TLookColors c = Box(White, Black, White);
        // Only an unchecked box under the mouse gets a background; a checked one leaves that
        // member empty.
        if (!Checked(s))
            c.Color = Black;
        return c;
    }
    return Box(White, Black, Grey);
}

// State is not read here: a chosen and an unchosen button get the same colours.
TLookColors RadioButtonLook(const TControlState &s)
{
    if (!s.Enabled)
        return Box(Grey, Black, DarkGrey);
    if (s.Held)
        return Box(White, Black, White);
    if (s.Focused)
        return Box(White, White, White);
    if (s.MouseOver)
        return Box(White, Black, White);
    return Box(White, Black, Grey);
}

TLookColors EditLook(const TControlState &s)
{
    TLookColors c;
    if (!s.Enabled) {
        c = Colors(Grey, Black, Black);
        c.CaptionColor = DarkGrey;
    } else if (s.ReadOnly) {
        // Read-only is tested before focus, so such a field never lights up. It differs from a
        // disabled one only by its caption, Grey instead of DarkGrey.
        c = Colors(Grey, Black, Black);
        c.CaptionColor = Grey;
    } else if (s.Focused || s.MouseOver) {
        c = Colors(Black, White, White);
        c.CaptionColor = White;
    } else {
        c = Colors(Silver, Black, Black);
        c.CaptionColor = Grey;
    }
    return c;
}

TLookColors ComboBoxLook(const TControlState &s)
{
    // One line colour serves border, text and arrow, so the three change together.
    auto look = [](QRgb color, QRgb line, QRgb button, QRgb caption) {
        TLookColors c = Colors(color, line, line);
        c.ArrowColor = line;
        c.ButtonColor = button;
        c.CaptionColor = caption;
        return c;
    };
    if (!s.Enabled)
        return look(Grey, Black, Grey, DarkGrey);
    if (s.Focused || s.MouseOver)
        return look(Black, White, Silver, White);
    return look(Silver, Black, Silver, Grey);
}

TLookColors ListBoxLook(const TControlState &s)
{
    TLookColors c;
    if (!s.Enabled) {
        c = Colors(Grey, Grey, Black);
        c.CaptionColor = DarkGrey;
    } else if (s.Focused || s.MouseOver) {
        c = Colors(Black, White, White);
        c.CaptionColor = White;
    } else {
        c = Colors(Silver, Grey, Black);
        c.CaptionColor = Grey;
    }
    return c;
}

// Works in layers: a disabled bar, then a disabled or read-only control, each returning early,
// then the live colours, which a held part finally overrides.
TScrollBarLook ScrollBarLook(const TScrollBarState &s, TALScrollbarArea part)
{
    using A = TALScrollbarArea;
    TScrollBarLook r;
    const bool isButton = part == A::saBtnArrowDown || part == A::saBtnArrowUp || part == A::saScroller;
    if (!s.BarEnabled) {
        // Everything takes the control's background colour, so the bar blends into it.
        r.ArrowColor = r.BarColor = r.BorderColor = s.ControlColor;
        if (part != A::saNone)
            r.PartColor = s.ControlColor;
        return r;
    }
    if (!s.ControlEnabled || s.ControlReadOnly) {
        r.ArrowColor = Grey;
        r.BarColor = Grey;
        r.BorderColor = ShadowGrey;
        if (part != A::saNone)
            r.PartColor = isButton ? PaleGrey : Grey;
        return r;
    }
    r.ArrowColor = Black;
    r.BarColor = Black;
    r.BorderColor = s.ControlActive ? White : Grey;
    if (part != A::saNone)
        r.PartColor = isButton ? MidGrey : Silver;
    // Without this test saNone would match a HeldPart of saNone below and get a part colour, which
    // must stay empty for it.
    if (part == A::saNone || s.HeldPart == A::saNone)
        return r;
    // The held part, and the track part below or above a held arrow.
    if (part == s.HeldPart) {
        // With saBtnArrowDown held, the arrow turns White and saTrackDown Grey, while saTrackUp
        // and the scroller keep Silver and MidGrey.
        r.PartColor = (part == A::saTrackDown || part == A::saTrackUp) ? Grey : White;
        r.PartBorderColor = LightGrey;
    } else if ((s.HeldPart == A::saBtnArrowDown && part == A::saTrackDown)
               || (s.HeldPart == A::saBtnArrowUp && part == A::saTrackUp)) {
        r.PartColor = Grey;
        r.PartBorderColor = LightGrey;
    }
    return r;
}

THighlightLook HighlightLook(bool enabled, bool readOnly, int tag)
{
    if (!enabled)
        return {false, Grey, Black, DarkGrey};
    if (readOnly)
        return {false, Grey, Black, Grey};
    // Any nonzero tag lights the field: 0x10 for focus, 0x01 for the mouse, or 0x11 for both.
    // Clearing one bit keeps it lit while the other is set.
    if (tag == 0)
        return {false, Silver, Black, Grey};
    return {true, Black, White, White};
}

QRgb MedCardColor(bool dark) { return dark ? Black : DarkGrey; }

QString PatientCodeOfItem(const QString &itemText)
{
    // The last " (" opens the code, so that a name may hold one.
    const int at = itemText.lastIndexOf(QLatin1String(" ("));
    if (at < 0)
        return itemText;
    // "Ann (x) (12)" has its last " (" at 7, so mid(9) gives "12)" and chopping one character
    // leaves "12". The last character goes whatever it is. When nothing follows " (", 0 is
    // chopped, as chopped() must not take more than the text holds.
    return itemText.mid(at + 2).chopped(itemText.size() > at + 2 ? 1 : 0);
}

QString PatientHintText(const QString &code, const QString &name, const QString &date, const QString &time,
                        const QString &comment)
{
    QString oneLine = comment;
    // Keeps the hint at four lines when the other values hold no breaks; a CR LF pair becomes two
    // blanks.
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString sep = QStringLiteral(": ");
    return LoadText(169) + sep + code + QLatin1Char('\n') + LoadText(401) + sep + name + QLatin1Char('\n')
         + LoadText(161) + sep + date + QLatin1Char(' ') + time + QLatin1Char('\n') + LoadText(503) + sep
         + oneLine;
}

QString ProgressBarStyle()
{
    return QStringLiteral(
        "QProgressBar { background: black; color: white; font: bold; border: 1px solid white; }"
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #003080, stop:1 #00A0FF); }");
}
