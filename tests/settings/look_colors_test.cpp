// The colour rules of the controls, read as plain functions of kind and state.
#include <gtest/gtest.h>

#include "settings/Ulook.h"

using namespace look;
using S = TCheckBoxState;

namespace {
// The flags are positional: enabled, focused, mouse over, held. A row that names no state is
// unchecked, and one that names no read-only flag is editable. Swapping two flags still compiles
// and quietly tests another case.
TControlState St(bool enabled, bool focused, bool over, bool held, S state = S::cbUnchecked, bool readOnly = false)
{
    TControlState s;
    s.Enabled = enabled;
    s.Focused = focused;
    s.MouseOver = over;
    s.Held = held;
    s.State = state;
    s.ReadOnly = readOnly;
    return s;
}

// One expected look. An empty optional is an expectation too: the rule must leave that colour or
// glyph unset, so a rule that starts setting it fails the row.
struct Row {
    const char *Name;
    TControlState State;
    std::optional<QRgb> Color, Border, Font, Blank, Caption;
    std::optional<int> Glyph;
};

// Compares the fields that Row holds. ArrowColor and ButtonColor are not among them, which is why
// the combo boxes below have a loop of their own.
void Check(const Row &r, const TLookColors &c)
{
    // The rows share these EXPECT lines, so without the trace a failure would not tell which row
    // it came from.
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(c.Color, r.Color);
    EXPECT_EQ(c.BorderColor, r.Border);
    EXPECT_EQ(c.FontColor, r.Font);
    EXPECT_EQ(c.BlankColor, r.Blank);
    EXPECT_EQ(c.CaptionColor, r.Caption);
    EXPECT_EQ(c.GlyphIndex, r.Glyph);
}
constexpr std::nullopt_t no = std::nullopt;
} // namespace

TEST(LookColors, Buttons)
{
    // Flags are piled up in a row to show which one wins: disabled beats grayed, grayed beats
    // held, and held beats focus and mouse over. Holding a button shows the idle look of the
    // opposite state: unchecked held is Grey, Silver, Black like checked idle, and checked held is
    // Black, Black, Grey like unchecked idle.
    const Row rows[] = {
        {"disabled beats every state", St(false, true, true, true, S::cbChecked), Black, Black, DarkGrey, no, no, no},
        {"disabled grayed", St(false, false, false, false, S::cbGrayed), Black, Black, DarkGrey, no, no, no},
        {"unchecked held", St(true, true, true, true), Grey, Silver, Black, no, no, no},
        {"unchecked focused", St(true, true, false, false), Black, White, White, no, no, no},
        {"unchecked mouse over", St(true, false, true, false), Black, White, White, no, no, no},
        {"unchecked idle", St(true, false, false, false), Black, Black, Grey, no, no, no},
        {"checked held", St(true, false, true, true, S::cbChecked), Black, Black, Grey, no, no, no},
        {"checked mouse over", St(true, false, true, false, S::cbChecked), Grey, White, White, no, no, no},
        {"checked idle", St(true, false, false, false, S::cbChecked), Grey, Silver, Black, no, no, no},
        {"grayed keeps everything", St(true, true, true, true, S::cbGrayed), no, no, no, no, no, no},
    };
    for (const Row &r : rows)
        Check(r, ButtonLook(r.State));
}

TEST(LookColors, GraphicButtonGlyphs)
{
    // The tag is the index of the button's first picture. The look adds 0 for bright, 1 for dim
    // and 2 for checked, so with 10 the rows expect 10, 11 or 12.
    const int tag = 10;
    // The font colour stays unset in each row. Both idle rows have the focus set and still expect
    // the idle look, unlike the plain buttons above, where focus alone turns the border white.
    const Row rows[] = {
        {"disabled: dim", St(false, false, true, false, S::cbChecked), Black, Black, no, no, no, 11},
        {"checked held: bright", St(true, false, true, true, S::cbChecked), Black, Black, no, no, no, 10},
        {"checked mouse over: bright", St(true, false, true, false, S::cbChecked), Grey, White, no, no, no, 10},
        {"checked idle: checked picture", St(true, true, false, false, S::cbChecked), Grey, Silver, no, no, no, 12},
        {"unchecked held", St(true, false, false, true), Grey, Silver, no, no, no, 10},
        {"unchecked mouse over", St(true, false, true, false), Black, White, no, no, no, 10},
        {"unchecked idle (focus does not count)", St(true, true, false, false), Black, Black, no, no, no, 11},
        {"grayed keeps everything", St(true, false, true, false, S::cbGrayed), no, no, no, no, no, no},
    };
    for (const Row &r : rows)
        Check(r, GraphicButtonLook(r.State, tag));
    // A tag of 0 is an ordinary base and not a sign for "no picture": unchecked idle gives 0 + 1 =
    // 1.
    EXPECT_EQ(GraphicButtonLook(St(true, false, false, false), 0).GlyphIndex, 1);
}

TEST(LookColors, CheckBoxesAndRadioButtons)
{
    // The border is white for a focused box that is not held; holding turns it black again even
    // with the focus, as "checked held" shows. Focus in turn beats mouse over, since "checked
    // focused" has both flags set.
    const Row boxes[] = {
        {"disabled", St(false, true, true, true, S::cbChecked), no, Black, DarkGrey, Grey, no, no},
        {"grayed: white box only", St(true, true, true, true, S::cbGrayed), no, no, no, White, no, no},
        {"checked held", St(true, true, true, true, S::cbChecked), no, Black, White, White, no, no},
        {"checked focused", St(true, true, true, false, S::cbChecked), no, White, White, White, no, no},
        {"checked mouse over", St(true, false, true, false, S::cbChecked), no, Black, White, White, no, no},
        {"checked idle", St(true, false, false, false, S::cbChecked), no, Black, Grey, White, no, no},
        {"unchecked held", St(true, false, false, true), no, Black, White, White, no, no},
        {"unchecked focused", St(true, true, false, false), no, White, White, White, no, no},
        {"unchecked mouse over also blackens the control", St(true, false, true, false), Black, Black, White, White,
         no, no},
        {"unchecked idle", St(true, false, false, false), no, Black, Grey, White, no, no},
    };
    for (const Row &r : boxes)
        Check(r, CheckBoxLook(r.State));

    // Radio buttons look the same checked and unchecked, so one table serves both states. Mouse
    // over leaves the control's own colour unset here even when unchecked, where a check box turns
    // black.
    for (S state : {S::cbUnchecked, S::cbChecked}) {
        const Row radios[] = {
            {"disabled", St(false, true, true, true, state), no, Black, DarkGrey, Grey, no, no},
            {"held", St(true, true, true, true, state), no, Black, White, White, no, no},
            {"focused", St(true, true, true, false, state), no, White, White, White, no, no},
            {"mouse over", St(true, false, true, false, state), no, Black, White, White, no, no},
            {"idle", St(true, false, false, false, state), no, Black, Grey, White, no, no},
        };
        for (const Row &r : radios)
            Check(r, RadioButtonLook(r.State));
    }
}

TEST(LookColors, EditsListsAndCombos)
{
    // The disabled row is read-only as well, so its DarkGrey caption proves that disabled is
    // decided first; read-only alone gives a Grey caption. The read-only row has focus and mouse
    // over set, and neither lights it up.
    const Row edits[] = {
        {"disabled", St(false, true, true, false, S::cbUnchecked, true), Grey, Black, Black, no, DarkGrey, no},
        {"read-only wins over mouse over", St(true, true, true, false, S::cbUnchecked, true), Grey, Black, Black, no,
         Grey, no},
        {"focused", St(true, true, false, false), Black, White, White, no, White, no},
        {"mouse over", St(true, false, true, false), Black, White, White, no, White, no},
        {"idle", St(true, false, false, false), Silver, Black, Black, no, Grey, no},
    };
    for (const Row &r : edits)
        Check(r, EditLook(r.State));

    const Row lists[] = {
        {"disabled", St(false, true, true, false), Grey, Grey, Black, no, DarkGrey, no},
        {"focused", St(true, true, false, false), Black, White, White, no, White, no},
        {"idle", St(true, false, false, false), Silver, Grey, Black, no, Grey, no},
    };
    for (const Row &r : lists)
        Check(r, ListBoxLook(r.State));

    // Line is the single colour expected for the border, the arrow and the text, which have to
    // change together.
    struct ComboRow {
        TControlState State;
        QRgb Color, Line, Button, Caption;
    } combos[] = {{St(false, true, true, false), Grey, Black, Grey, DarkGrey},
                  {St(true, false, true, false), Black, White, Silver, White},
                  {St(true, false, false, false), Silver, Black, Silver, Grey}};
    for (const ComboRow &r : combos) {
        const TLookColors c = ComboBoxLook(r.State);
        EXPECT_EQ(c.Color, r.Color);
        EXPECT_EQ(c.BorderColor, r.Line);
        EXPECT_EQ(c.ArrowColor, r.Line);
        EXPECT_EQ(c.FontColor, r.Line);
        EXPECT_EQ(c.ButtonColor, r.Button);
        EXPECT_EQ(c.CaptionColor, r.Caption);
    }
}

TEST(LookColors, ScrollBars)
{
    using A = TALScrollbarArea;
    // Only the control's colour is set here, so the first expectations also rely on the defaults
    // of TScrollBarState being enabled, editable and idle. The same object is changed step by step
    // below, and each step builds on the ones before.
    TScrollBarState s;
    s.ControlColor = 0x123456;

    // Enabled, editable, idle.
    TScrollBarLook l = ScrollBarLook(s, A::saScroller);
    EXPECT_EQ(l, (TScrollBarLook{Black, Black, Grey, MidGrey, std::nullopt}));
    EXPECT_EQ(ScrollBarLook(s, A::saTrackUp).PartColor, Silver);
    EXPECT_EQ(ScrollBarLook(s, A::saNone).PartColor, std::nullopt);
    // Stays set to the end of the test, which is why the border goes from Grey to White in the
    // expectations that follow.
    s.ControlActive = true;
    EXPECT_EQ(ScrollBarLook(s, A::saBtnArrowUp).BorderColor, White);

    // A held down arrow also darkens the track below it, not the one above.
    s.HeldPart = A::saBtnArrowDown;
    EXPECT_EQ(ScrollBarLook(s, A::saBtnArrowDown), (TScrollBarLook{Black, Black, White, White, LightGrey}));
    // The track beside a held arrow looks just as it does when it is held itself, further down.
    EXPECT_EQ(ScrollBarLook(s, A::saTrackDown), (TScrollBarLook{Black, Black, White, Grey, LightGrey}));
    EXPECT_EQ(ScrollBarLook(s, A::saTrackUp), (TScrollBarLook{Black, Black, White, Silver, std::nullopt}));
    s.HeldPart = A::saBtnArrowUp;
    EXPECT_EQ(ScrollBarLook(s, A::saTrackUp).PartColor, Grey);
    EXPECT_EQ(ScrollBarLook(s, A::saTrackDown).PartColor, Silver);
    s.HeldPart = A::saTrackDown;
    EXPECT_EQ(ScrollBarLook(s, A::saTrackDown), (TScrollBarLook{Black, Black, White, Grey, LightGrey}));
    // The scroller stays held from here on, so the read-only, disabled control and disabled bar
    // cases show that they override both holding and the active border.
    s.HeldPart = A::saScroller;
    EXPECT_EQ(ScrollBarLook(s, A::saScroller), (TScrollBarLook{Black, Black, White, White, LightGrey}));

    // Read-only or disabled control: greys, and holding changes nothing.
    for (bool readOnly : {true, false}) {
        // A copy for each pass keeps s enabled and editable for the disabled bar case after the
        // loop.
        TScrollBarState r = s;
        r.ControlReadOnly = readOnly;
        r.ControlEnabled = readOnly; // read-only and enabled, or disabled and editable
        EXPECT_EQ(ScrollBarLook(r, A::saScroller), (TScrollBarLook{Grey, Grey, ShadowGrey, PaleGrey, std::nullopt}));
        EXPECT_EQ(ScrollBarLook(r, A::saTrackDown).PartColor, Grey);
    }

    // Disabled bar: everything in the control's colour, saNone left alone.
    s.BarEnabled = false;
    EXPECT_EQ(ScrollBarLook(s, A::saScroller),
              (TScrollBarLook{0x123456, 0x123456, 0x123456, QRgb(0x123456), std::nullopt}));
    EXPECT_EQ(ScrollBarLook(s, A::saNone).PartColor, std::nullopt);
}

TEST(LookColors, UnicodeHighlight)
{
    // The arguments are enabled, read-only and the tag bits. The colours follow the edit rules
    // above, with the same precedence: disabled, then read-only, then focus or mouse over. The
    // leading flag of the result is true just for the lit look.
    EXPECT_EQ(HighlightLook(false, false, TagFocused), (THighlightLook{false, Grey, Black, DarkGrey}));
    EXPECT_EQ(HighlightLook(true, true, TagFocused | TagMouseOver), (THighlightLook{false, Grey, Black, Grey}));
    EXPECT_EQ(HighlightLook(true, false, 0), (THighlightLook{false, Silver, Black, Grey}));
    // Either bit is enough, and both together give the same look as one.
    for (int tag : {TagFocused, TagMouseOver, TagFocused | TagMouseOver})
        EXPECT_EQ(HighlightLook(true, false, tag), (THighlightLook{true, Black, White, White}));
    EXPECT_EQ(MedCardColor(true), Black);
    EXPECT_EQ(MedCardColor(false), DarkGrey);
}

TEST(LookColors, PatientHint)
{
    // Text without brackets is taken as the code itself.
    EXPECT_EQ(PatientCodeOfItem(QStringLiteral("12.5")), QStringLiteral("12.5"));
    EXPECT_EQ(PatientCodeOfItem(QStringLiteral("Li Na (12.5)")), QStringLiteral("12.5"));
    // An opening bracket that is not closed gives an empty code, not the whole text.
    EXPECT_EQ(PatientCodeOfItem(QStringLiteral("Li (")), QString());
    // The last pair of brackets counts, so a name may contain brackets of its own.
    EXPECT_EQ(PatientCodeOfItem(QStringLiteral("Li (Wang) (12.5)")), QStringLiteral("12.5"));
    // Each line break character in the comment becomes one space, so "\r\n" leaves two and "\n"
    // one. That keeps the comment on a single line of the hint.
    EXPECT_EQ(PatientHintText(QStringLiteral("7"), QStringLiteral("Li"), QStringLiteral("01.02.2026"),
                              QStringLiteral("10:15"), QStringLiteral("first\r\nsecond\nthird")),
              QStringLiteral("Code: 7\nPatient: Li\nMeasurement: 01.02.2026 10:15\nComment: first  second third"));
}
