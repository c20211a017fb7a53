// The controls both settings dialogs share: one working mode's image group and the calculation values,
// shown from the dialog's values and read back.
#include "settings/settingsdialogparts.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {
struct ImagePage {
    // Page must stay the first member: members are initialised in declaration order, and the
    // controls below take its address as their parent. As parent it also deletes them, so the raw
    // pointers need no cleanup.
    QWidget Page;
    QLineEdit *Edits[4] = {new QLineEdit(&Page), new QLineEdit(&Page), new QLineEdit(&Page), new QLineEdit(&Page)};
    QCheckBox *Boxes[6] = {new QCheckBox(&Page), new QCheckBox(&Page), new QCheckBox(&Page),
                           new QCheckBox(&Page), new QCheckBox(&Page), new QCheckBox(&Page)};
    QRadioButton *Scales[3] = {new QRadioButton(&Page), new QRadioButton(&Page), new QRadioButton(&Page)};
    // The order here is what the tests rely on: Boxes[i] has to be the control for flags[i] in the
    // image group test, and Scales[i] the button for stored value i.
    TSettingsImageControls Controls() const
    {
        return {Edits[0], Edits[1], Edits[2], Edits[3], Boxes[0], Boxes[1], Boxes[2], Boxes[3], Boxes[4], Boxes[5],
                {Scales[0], Scales[1], Scales[2]}};
    }
};
} // namespace

TEST(SettingsDialogParts, ImageGroupShowsAndReadsEveryValue)
{
    // One page serves all six passes, so a box ticked in one pass must be cleared by the next
    // ShowImageGroup.
    ImagePage page;
    TSettingsDialogValues::Group g;
    // Four different texts, so that two edits swapped in showing or reading cannot pass.
    g.ContrastLeft = QStringLiteral("0.25");
    g.ContrastRight = QStringLiteral("1.75");
    g.HighlightLower = QStringLiteral("0.4");
    g.HighlightUpper = QStringLiteral("0.9");
    // Each check box on its own, so that a box read from the wrong control shows.
    bool TSettingsDialogValues::Group::*flags[] = {
        &TSettingsDialogValues::Group::InvertingScale, &TSettingsDialogValues::Group::ColorScale,
        &TSettingsDialogValues::Group::ShowIntegralImage, &TSettingsDialogValues::Group::HighlightArea,
        &TSettingsDialogValues::Group::BenignChanges, &TSettingsDialogValues::Group::SuspiciousChanges};
    // With on = 2, for example, only ShowIntegralImage is true, so only Boxes[2] may be ticked and
    // only that flag may come back true.
    for (int on = 0; on < 6; ++on) {
        SCOPED_TRACE(on);
        for (int i = 0; i < 6; ++i)
            g.*flags[i] = i == on;
        ShowImageGroup(page.Controls(), g);
        EXPECT_EQ(page.Edits[0]->text(), QStringLiteral("0.25"));
        EXPECT_EQ(page.Edits[1]->text(), QStringLiteral("1.75"));
        EXPECT_EQ(page.Edits[2]->text(), QStringLiteral("0.4"));
        EXPECT_EQ(page.Edits[3]->text(), QStringLiteral("0.9"));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(page.Boxes[i]->isChecked(), i == on) << i;
        const TSettingsDialogValues::Group back = ReadImageGroup(page.Controls());
        EXPECT_EQ(back.ContrastLeft, g.ContrastLeft);
        EXPECT_EQ(back.ContrastRight, g.ContrastRight);
        EXPECT_EQ(back.HighlightLower, g.HighlightLower);
        EXPECT_EQ(back.HighlightUpper, g.HighlightUpper);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(back.*flags[i], i == on) << i;
    }
}

TEST(SettingsDialogParts, NumberOfColoursChecksOneButtonOrNone)
{
    ImagePage page;
    const struct {
        int Stored;
        // The order of the cases matters because the page is reused. -1 follows 2, so a checked
        // button has to be cleared, and the last 0 shows that a button can be checked again after
        // none was. A stored 3 has no button and reads back as -1, not 3.
        int Checked; // -1: none
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {-1, -1}, {3, -1}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Stored);
        TSettingsDialogValues::Group g;
        g.ConductivityScale = c.Stored;
        // Qt refuses to uncheck the checked button of an auto-exclusive group, so showing "none"
        // needs the exclusivity lifted for a moment. That is why it is checked again at the end of
        // each pass.
        ShowImageGroup(page.Controls(), g);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(page.Scales[i]->isChecked(), i == c.Checked) << i;
        EXPECT_EQ(ReadImageGroup(page.Controls()).ConductivityScale, c.Checked);
        // The buttons are exclusive again for the user.
        for (QRadioButton *b : page.Scales)
            EXPECT_TRUE(b->autoExclusive());
    }
    // The last case left button 0 checked. Clicking 1 and then 2 must leave only 2, which proves
    // that exclusivity works and is not just reported by the flag.
    page.Scales[1]->click();
    page.Scales[2]->click();
    EXPECT_FALSE(page.Scales[1]->isChecked());
    EXPECT_EQ(ReadImageGroup(page.Controls()).ConductivityScale, 2);
}

TEST(SettingsDialogParts, CalculationValuesShowAndReadBack)
{
    QWidget page;
    auto *correction = new QLineEdit(&page), *low = new QLineEdit(&page), *high = new QLineEdit(&page);
    auto *relative = new QCheckBox(&page);
    const TSettingsCalculationControls controls{correction, low, high, relative};
    // True comes first, so the second pass has to clear a tick that is already set on the same
    // check box.
    for (bool rel : {true, false}) {
        TSettingsDialogValues v;
        v.Correction = QStringLiteral("1.05");
        v.ScaleMin = QStringLiteral("0.1");
        v.ScaleMax = QStringLiteral("2.5");
        v.RelativeScale = rel;
        ShowCalculationValues(controls, v);
        EXPECT_EQ(correction->text(), QStringLiteral("1.05"));
        EXPECT_EQ(low->text(), QStringLiteral("0.1"));
        EXPECT_EQ(high->text(), QStringLiteral("2.5"));
        EXPECT_EQ(relative->isChecked(), rel);
        // ReadCalculationValues fills the object it is given, whereas ReadImageGroup returns a new
        // one. A fresh object makes sure the values compared come from the controls and not from
        // v.
        TSettingsDialogValues back;
        ReadCalculationValues(controls, back);
        EXPECT_EQ(back.Correction, v.Correction);
        EXPECT_EQ(back.ScaleMin, v.ScaleMin);
        EXPECT_EQ(back.ScaleMax, v.ScaleMax);
        EXPECT_EQ(back.RelativeScale, rel);
    }
}
