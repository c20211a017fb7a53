// The contrast and highlight dialogs: their rules as plain functions, the dialogs' control states, key
// filters, range checks, live preview into a histogram window and the refused OK; pictures of both.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include "measurement/Ufmparameters.h"
#include "measurement/Ufmselectregion.h"
#include "measurement/displaydialogs.h"
#include "measurement/layertables.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"

namespace {

// Counts the critical-stop sounds while it lives.
struct SoundCounter {
    // CriticalStopSound returns a reference to the handler in use, so assigning to it replaces the
    // sound for the whole process. The old handler is saved first, and the destructor puts it
    // back.
    SoundCounter()
    {
        saved = CriticalStopSound();
        // The lambda holds this object's address, so the counter must stay where it is, neither
        // copied nor moved, while the handler is installed.
        CriticalStopSound() = [this] { ++Count; };
    }
    ~SoundCounter() { CriticalStopSound() = saved; }
    int Count = 0;
    std::function<void()> saved;
};

// A histogram window as the dialogs see it.
struct FakePreview : TDisplayPreview {
    // Copies just the fields named by the mask into State, so a test sees what the dialog sent,
    // and counts the call even if the values are unchanged.
    void PreviewDisplay(const LayerDisplayState &state, unsigned fields) override
    {
        CopyDisplayFields(State, state, fields);
        ++Calls;
    }
    // Fixed ranges, benign 0.21 to 0.55 and suspicious 0.55 to 0.93, chosen apart from the values
    // given to the dialogs so a test can tell where a shown number came from.
    void GradedRanges(double &bl, double &bu, double &sl, double &su) const override
    {
        bl = 0.21;
        bu = 0.55;
        sl = 0.55;
        su = 0.93;
    }
    LayerDisplayState State;
    int Calls = 0;
};

// Types into an edit as the user does (the key filter and the key-release check see every key).
void Type(QWidget *edit, const QString &keys)
{
    // Each keyClick sends a press and a release, so a range check runs after every single
    // character, on half-typed numbers too. Only Latin-1 characters can be passed, as toLatin1
    // gives 0 for others.
    for (QChar c : keys)
        QTest::keyClick(edit, c.toLatin1());
}

// Without the environment variable the pictures land in the system's temporary folder.
QString ScreenshotPath(const char *name)
{
    // The test main names the build folder; the pictures go there for a person to look at.
    return QDir(qEnvironmentVariable("ZIRA_BUILD_DIR", QDir::tempPath())).filePath(QLatin1String(name));
}

} // namespace

TEST(ContrastRules, BarScalePresetsAndPicture)
{
    // One unit of contrast is 184 pixels. The left width is 92 + 184 * value and the right width
    // 276 - 184 * value, with fractions dropped: 0.4 gives 165.6, so 165, and 202.4, so 202.
    const struct {
        double Value;
        int Left, Right;
    } widths[] = {{0.0, 92, 276}, {1.0, 276, 92}, {0.3, 147, 220}, {0.8, 239, 128}, {0.4, 165, 202}, {-0.49, 1, 366}};
    for (const auto &w : widths) {
        EXPECT_EQ(ContrastLeftWidth(w.Value), w.Left) << w.Value;
        EXPECT_EQ(ContrastRightWidth(w.Value), w.Right) << w.Value;
    }
    // The way back rounds to two decimals: (1 - 92) / 184 = -0.4946 becomes -0.49.
    EXPECT_EQ(ContrastLeftFromWidth(1), -0.49);
    EXPECT_EQ(QString::asprintf("%1.2f", ContrastLeftFromWidth(1)), QStringLiteral("-0.49"));
    EXPECT_EQ(ContrastRightFromWidth(1), 1.49);
    // Rounding makes up for the pixel fraction lost on the way out: (147 - 92) / 184 = 0.2989
    // returns to 0.3. The comparison is exact, so the result has to be the same double as the
    // literal.
    EXPECT_EQ(ContrastLeftFromWidth(147), 0.3);
    EXPECT_EQ(ContrastRightFromWidth(202), 0.4);

    EXPECT_EQ(ContrastPresetOf(0.3, 1.0), ContrastPreset::Gain);
    EXPECT_EQ(ContrastPresetOf(0.8, 1.0), ContrastPreset::Cancer);
    EXPECT_EQ(ContrastPresetOf(0.0, 0.4), ContrastPreset::Infiltration);
    EXPECT_EQ(ContrastPresetOf(0.0, 1.0), ContrastPreset::Manually);
    // Presets are matched exactly, without a tolerance. A value that went through float on its way
    // here would no longer be recognised as Gain.
    EXPECT_EQ(ContrastPresetOf(0.30000001, 1.0), ContrastPreset::Manually);
    EXPECT_EQ(ContrastPresetValues(ContrastPreset::Infiltration), (std::pair{0.0, 0.4}));
    // Manually stands for whatever fits no preset, so it has no values of its own and the optional
    // is empty.
    EXPECT_FALSE(ContrastPresetValues(ContrastPreset::Manually));

    // 16 colours: entry x >> 4; inverted from the right; grey levels quantised.
    const QImage colour = ContrastBarPicture(true, 0, false);
    // An assertion that ends the test, because the pixel reads below depend on this size.
    ASSERT_EQ(colour.size(), QSize(256, 10));
    for (int x : {0, 17, 128, 255})
        EXPECT_EQ(colour.pixel(x, 5) & 0xFFFFFF, Palette16[size_t(x >> 4)]) << x;
    // Palette numbers 0, 1 and 2 select 16, 32 and 64 colours, so the shift is 4, 3 or 2.
    // Inverted, x = 0 takes the last entry, 63.
    EXPECT_EQ(ContrastBarPicture(true, 2, true).pixel(0, 0) & 0xFFFFFF, Palette64[63]);
    // 9 >> 3 is 1, the second of the 32 colours.
    EXPECT_EQ(ContrastBarPicture(true, 1, false).pixel(9, 9) & 0xFFFFFF, Palette32[1]);
    // Grey keeps the upper bits of x: with 16 levels 40 becomes 32, or 0x20. With 64 levels 255
    // becomes 252, or 0xFC, so full white is not reached.
    EXPECT_EQ(ContrastBarPicture(false, 0, false).pixel(40, 0) & 0xFFFFFF, 0x202020u);
    EXPECT_EQ(ContrastBarPicture(false, 2, false).pixel(255, 0) & 0xFFFFFF, 0xFCFCFCu);
    const ContrastBarColours c = ContrastBarColoursOf(true, 1, false);
    EXPECT_EQ(c.Min, Palette32[0]);
    EXPECT_EQ(c.Max, Palette32[31]);
    EXPECT_EQ(c.Splitter, 0xFFFFFFu);
    // Inversion swaps the two ends: the top of 16 grey levels, 0xF0, is now at the minimum. The
    // splitter colour also depends on the mode, white over colours and a palette entry over grey.
    const ContrastBarColours g = ContrastBarColoursOf(false, 0, true);
    EXPECT_EQ(g.Min, 0xF0F0F0u);
    EXPECT_EQ(g.Max, 0x000000u);
    EXPECT_EQ(g.Splitter, Palette16[0]);
}

TEST(ContrastRules, KeyFilters)
{
    // text before the key, caret, key, what goes in ('\0': dropped) for the contrast and highlight edits.
    const struct {
        const char *Text;
        int Caret;
        // A full pair of decimals blocks further digits even with the caret in front, and only one
        // digit fits before the point. A point needs a digit before it, a comma turns into a
        // point, and a minus goes in only at the start of the contrast edit. Backspace passes
        // through.
        char Key, Contrast, Highlight;
    } rows[] = {
        {"", 0, '0', '0', '0'},    {"0", 1, '5', 0, 0},       {"0", 1, '.', '.', '.'},   {"0", 1, ',', '.', '.'},
        {"", 0, '.', 0, 0},        {"0", 0, '.', 0, 0},       {"0.", 2, '5', '5', '5'},  {"0.5", 3, '7', '7', '7'},
        {"0.57", 4, '1', 0, 0},    {"0.57", 0, '1', 0, 0},    {"0.5", 1, '.', 0, 0},     {"", 0, '-', '-', 0},
        {"0.5", 0, '-', '-', 0},   {"-", 1, '-', 0, 0},       {"-", 1, '0', '0', 0},     {"-0", 2, '1', 0, 0},
        {"-0", 2, '.', '.', '.'},  {"-0.4", 4, '9', '9', '9'},  {"-0.49", 5, '1', 0, 0},   {"1", 1, 'a', 0, 0},
        {"1", 1, ' ', 0, 0},       {"0.57", 4, '\b', '\b', '\b'}, {".5", 0, '1', '1', '1'}, {".5", 1, '1', '1', '1'},  {".52", 1, '1', 0, 0},
    };
    for (const auto &r : rows) {
        const QString t = QString::fromLatin1(r.Text);
        const auto c = ContrastKeyFilter(t, r.Caret, QChar::fromLatin1(r.Key));
        const auto h = HighlightKeyFilter(t, r.Caret, QChar::fromLatin1(r.Key));
        // A dropped key comes back as an empty optional and is mapped to 0 to match the table. The
        // character itself is compared because the filter may replace it, as with the comma.
        EXPECT_EQ(c ? c->toLatin1() : 0, r.Contrast) << r.Text << " " << r.Caret << " " << r.Key;
        EXPECT_EQ(h ? h->toLatin1() : 0, r.Highlight) << r.Text << " " << r.Caret << " " << r.Key;
    }
    // Room for one digit, the point and two decimals; a leading minus gets one place more.
    EXPECT_EQ(ContrastMaxLength(QStringLiteral("0.5")), 4);
    EXPECT_EQ(ContrastMaxLength(QStringLiteral("-0.5")), 5);
    // Half-typed texts count as zero and are not errors, which matters because the edits are
    // evaluated while the user is still typing.
    EXPECT_EQ(ScanDecimal(QStringLiteral("-")), 0.0);
    EXPECT_EQ(ScanDecimal(QStringLiteral(".")), 0.0);
    EXPECT_EQ(ScanDecimal(QString()), 0.0);
    EXPECT_DOUBLE_EQ(ScanDecimal(QStringLiteral("0.9")), 0.9);
    EXPECT_DOUBLE_EQ(ScanDecimal(QStringLiteral("1.")), 1.0);
}

TEST(ContrastDialog, OpeningStatesByPreset)
{
    {
        TfmParameters f;
        // The arguments are colour, inversion, left and right value, palette number and two
        // pointers, the last being the preview.
        f.SetupContrast(true, false, 0.3, 1.0, 0, nullptr, nullptr);
        EXPECT_TRUE(f.alrbnKista->isChecked());
        EXPECT_TRUE(f.aledContrastLeft->isReadOnly());
        EXPECT_TRUE(f.aledContrastRight->isReadOnly());
        EXPECT_FALSE(f.plContrast->isEnabled());
        // OK follows changes since opening, while the restore button follows the distance from 0.0
        // to 1.0 without inversion. A dialog opened on a preset therefore has OK off and restore
        // on.
        EXPECT_FALSE(f.albnOK->isEnabled());
        EXPECT_TRUE(f.albnDefault->isEnabled());
        EXPECT_EQ(f.plContrast->MinWidth(), 147);
        EXPECT_EQ(f.plContrast->MaxWidth(), 92);
        EXPECT_EQ(f.aledContrastLeft->text(), QStringLiteral("0.30"));
    }
    {
        TfmParameters f;
        f.SetupContrast(true, false, 0.0, 1.0, 0, nullptr, nullptr);
        EXPECT_TRUE(f.alrbnVruchn->isChecked());
        EXPECT_FALSE(f.albnOK->isEnabled());
        // Already at the default range, so there is nothing to restore either.
        EXPECT_FALSE(f.albnDefault->isEnabled());
        EXPECT_FALSE(f.aledContrastLeft->isReadOnly());
        EXPECT_TRUE(f.plContrast->isEnabled());
    }
    {
        TfmParameters f;
        f.SetupContrast(true, false, 0.8, 1.0, 0, nullptr, nullptr);
        EXPECT_TRUE(f.alrbnRak->isChecked());
        // The button for this preset is checked yet hidden, so the user sees no choice selected.
        // isHidden is asked because isVisible would be false for every child of a dialog that was
        // not shown.
        EXPECT_TRUE(f.alrbnRak->isHidden());
        EXPECT_FALSE(f.alrbnKista->isChecked() || f.alrbnVruchn->isChecked());
        EXPECT_TRUE(f.aledContrastLeft->isReadOnly());
        EXPECT_FALSE(f.plContrast->isEnabled());
        EXPECT_EQ(f.plContrast->MinWidth(), 239);
        // Choosing Manually unlocks the edits and the bar but keeps the preset's values.
        f.alrbnVruchn->click();
        EXPECT_FALSE(f.aledContrastLeft->isReadOnly());
        EXPECT_TRUE(f.plContrast->isEnabled());
        EXPECT_FALSE(f.albnOK->isEnabled()); // nothing changed
    }
    {
        TfmParameters f;
        f.SetupContrast(true, false, 0.0, 0.4, 0, nullptr, nullptr);
        EXPECT_TRUE(f.alrbnInfiltracia->isChecked());
        EXPECT_EQ(f.plContrast->MaxWidth(), 202);
    }
}

TEST(ContrastDialog, EditsSplittersRangeChecksAndPreview)
{
    SoundCounter sound;
    // Declared before the form, so it is destroyed after it and the form's pointer stays valid.
    FakePreview preview;
    TfmParameters f;
    f.SetupContrast(true, false, 0.0, 1.0, 1, nullptr, &preview);
    // Setting up already writes the state to the preview once.
    EXPECT_EQ(preview.Calls, 1);

    // Change and change back: OK follows.
    f.alchbxInvertScale->click();
    EXPECT_TRUE(f.Invert);
    EXPECT_TRUE(preview.State.InvertingScale);
    // This dialog opened on the default values, so OK and restore switch on and off together here.
    EXPECT_TRUE(f.albnOK->isEnabled());
    EXPECT_TRUE(f.albnDefault->isEnabled());
    EXPECT_EQ(f.plContrast->Picture(), ContrastBarPicture(true, 1, true));
    f.alchbxInvertScale->click();
    EXPECT_FALSE(f.albnOK->isEnabled());
    EXPECT_FALSE(f.albnDefault->isEnabled());

    // The left splitter down to one pixel.
    f.plContrast->DragLeftTo(0);
    // The bar keeps at least one pixel, so a drag to 0 ends at width 1 and value -0.49.
    EXPECT_EQ(f.plContrast->MinWidth(), 1);
    EXPECT_EQ(f.aledContrastLeft->text(), QStringLiteral("-0.49"));
    EXPECT_EQ(f.LeftValue, -0.49);
    EXPECT_EQ(preview.State.ContrastLeft, -0.49);
    EXPECT_TRUE(f.albnOK->isEnabled());
    f.plContrast->DragRightTo(ContrastRightWidth(0.4));
    EXPECT_EQ(f.aledContrastRight->text(), QStringLiteral("0.40"));
    EXPECT_EQ(f.RightValue, 0.4);
    EXPECT_TRUE(f.alrbnVruchn->isChecked());

    // Typing: the filter, the live value and the bar.
    f.aledContrastLeft->setText(QString());
    // 0 goes in, 9 is dropped as a second digit before the point, the comma becomes a point, 2 and
    // 5 go in, and 6 is dropped as a third decimal.
    Type(f.aledContrastLeft, QStringLiteral("09,256")); // "," is typed as "."
    EXPECT_EQ(f.aledContrastLeft->text(), QStringLiteral("0.25"));
    EXPECT_EQ(f.LeftValue, 0.25);
    EXPECT_EQ(f.plContrast->MinWidth(), ContrastLeftWidth(0.25));
    // 0.25 stays below the right value of 0.40, so typing it raised no alarm.
    EXPECT_EQ(sound.Count, 0);

    // Left 0.90, then a right value below it: both reset on the key's release, with the sound.
    f.aledContrastRight->setText(QStringLiteral("1.00"));
    f.aledContrastLeft->setText(QString());
    Type(f.aledContrastLeft, QStringLiteral("0.9"));
    EXPECT_EQ(f.LeftValue, 0.9);
    f.aledContrastRight->setText(QString());
    // The right value becomes 0 with the left one at 0.90, so the pair is out of order as soon as
    // this key is released.
    Type(f.aledContrastRight, QStringLiteral("0"));
    EXPECT_EQ(f.aledContrastLeft->text(), QStringLiteral("0.00"));
    EXPECT_EQ(f.aledContrastRight->text(), QStringLiteral("1.00"));
    EXPECT_EQ(f.LeftValue, 0.0);
    EXPECT_EQ(f.RightValue, 1.0);
    // Both widths are 92 at the defaults: 92 + 0 on the left and 276 - 184 on the right.
    EXPECT_EQ(f.plContrast->MinWidth(), 92);
    EXPECT_EQ(f.plContrast->MaxWidth(), 92);
    // The count was 0 before this step, so resetting the pair accounts for two sounds.
    EXPECT_EQ(sound.Count, 2);
    EXPECT_EQ(preview.State.ContrastRight, 1.0);

    // A negative left value resets it alone.
    f.aledContrastLeft->setText(QString());
    // The key filter lets the minus in, so it is the range check that refuses the value. Dragging
    // the splitter, in contrast, did reach -0.49 above.
    Type(f.aledContrastLeft, QStringLiteral("-0.2"));
    EXPECT_EQ(f.aledContrastLeft->text(), QStringLiteral("0.00"));
    EXPECT_EQ(f.aledContrastRight->text(), QStringLiteral("1.00"));
    // Only a lower bound: at least one more sound than before, with the exact number left open.
    EXPECT_GE(sound.Count, 3);

    // RESTORE after Gain and inversion.
    f.alrbnKista->click();
    EXPECT_TRUE(f.aledContrastLeft->isReadOnly());
    f.alchbxInvertScale->click();
    // One click undoes the preset, the inversion and the values, unlocks the edits and passes the
    // result on to the preview.
    f.albnDefault->click();
    EXPECT_TRUE(f.alrbnVruchn->isChecked());
    EXPECT_FALSE(f.aledContrastLeft->isReadOnly());
    EXPECT_FALSE(f.alchbxInvertScale->isChecked());
    EXPECT_EQ(f.plContrast->Picture(), ContrastBarPicture(true, 1, false));
    EXPECT_EQ(preview.State.ContrastLeft, 0.0);
    EXPECT_EQ(preview.State.ContrastRight, 1.0);
    EXPECT_FALSE(preview.State.InvertingScale);
    EXPECT_FALSE(f.albnDefault->isEnabled());
}

TEST(ContrastDialog, LeftAboveRightIsRefusedAndThePictureIsTaken)
{
    ScriptedMessages boxes;
    bool stayed = false;
    // Has to be set up before the form is run, because RunModalForm does not return until the
    // dialog closes. The steps below run while it is open.
    WhenModalShown([&](QWidget *m) {
        auto *f = qobject_cast<TfmParameters *>(m);
        ASSERT_TRUE(f);
        // 0.6 gives 92 + 110.4, so 202 pixels, which reads back as 0.60. The right side at 0.4 is
        // 202 pixels too, so the two values have crossed; dragging allows that, and only OK
        // refuses it.
        f->plContrast->DragLeftTo(ContrastLeftWidth(0.6));
        f->plContrast->DragRightTo(ContrastRightWidth(0.4));
        EXPECT_EQ(f->aledContrastLeft->text(), QStringLiteral("0.60"));
        f->albnOK->click();
        // Recorded while the form still exists; after RunModalForm the pointer is null.
        stayed = f->isVisible() && f->LeftValue == 0.6;
        EXPECT_TRUE(f->grab().save(ScreenshotPath("contrast_dialog.png")));
        // Ends the modal run. Since OK was refused, the dialog would otherwise stay open and the
        // test would hang.
        f->albnCancel->click();
    });
    TfmParameters *form = nullptr;
    const int result = RunModalForm(form, [](TfmParameters &f) { f.SetupContrast(true, false, 0.0, 1.0, 0, nullptr, nullptr); });
    EXPECT_EQ(result, mrCancel);
    EXPECT_TRUE(stayed);
    // Comparing the whole list also proves that the message appeared exactly once.
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(1005)});
    EXPECT_EQ(form, nullptr);
}

TEST(HighlightDialog, ControlStateTable)
{
    const struct {
        // The first three columns are input, the last three expected. Manual and grading controls
        // are enabled exactly when highlighting is on; the edits are writable only if it is on and
        // neither grading box is ticked.
        bool Highlight, Benign, Suspicious, Manual, Grading, ReadOnly;
    } rows[] = {
        {false, false, false, false, false, true}, {false, true, false, false, false, true},
        {true, false, false, true, true, false},   {true, true, false, true, true, true},
        {true, false, true, true, true, true},     {true, true, true, true, true, true},
    };
    for (const auto &r : rows) {
        const HighlightControls c = HighlightControlsOf(r.Highlight, r.Benign, r.Suspicious);
        EXPECT_EQ(c.ManualEnabled, r.Manual);
        EXPECT_EQ(c.GradingEnabled, r.Grading);
        EXPECT_EQ(c.EditsReadOnly, r.ReadOnly);
        TfmSelectRegion f;
        // The suspicious flag comes after the range, not next to the benign one.
        f.SetupHighlight(r.Highlight, r.Benign, 0.2, 0.6, r.Suspicious, nullptr, nullptr);
        EXPECT_EQ(f.alrbnVruchn->isEnabled(), r.Manual);
        EXPECT_EQ(f.alchbxDobrIzmen->isEnabled(), r.Grading);
        EXPECT_EQ(f.alchbxPodozrIzmen->isEnabled(), r.Grading);
        EXPECT_EQ(f.aledSelectLeft->isReadOnly(), r.ReadOnly);
        // Manually depends on the two ticks alone, so it is also checked when highlighting is off
        // and the button is disabled.
        EXPECT_EQ(f.alrbnVruchn->isChecked(), !r.Benign && !r.Suspicious);
        // A panel's or the settings' grading shows no single range.
        EXPECT_EQ(f.aledSelectLeft->text().isEmpty(), r.Benign || r.Suspicious);
        // The label turns grey along with a read-only edit and is white otherwise; the mask
        // removes the alpha byte.
        EXPECT_EQ(f.lSelectLeft->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF,
                  r.ReadOnly ? 0x808080u : 0xFFFFFFu);
        EXPECT_FALSE(f.albnOK->isEnabled());
    }
    EXPECT_EQ(HighlightShownRange(true, false, 1, 2, 3, 4), (std::pair{1.0, 2.0}));
    EXPECT_EQ(HighlightShownRange(false, true, 1, 2, 3, 4), (std::pair{3.0, 4.0}));
    // With both gradings the range runs from the benign lower to the suspicious upper bound, 1 to
    // 4, and the inner bounds 2 and 3 are not used.
    EXPECT_EQ(HighlightShownRange(true, true, 1, 2, 3, 4), (std::pair{1.0, 4.0}));
}

TEST(HighlightDialog, GradingManualRangeAndTheUpperLimit)
{
    SoundCounter sound;
    TfmSelectRegion f;
    f.SetupHighlight(true, false, 0.2, 0.6, false, nullptr, nullptr);
    EXPECT_EQ(f.aledSelectLeft->text(), QStringLiteral("0.20"));
    // Ticking a grading box unselects Manually and empties the edits; unticking brings the initial values.
    f.alchbxDobrIzmen->click();
    EXPECT_FALSE(f.alrbnVruchn->isChecked());
    EXPECT_TRUE(f.Benign);
    EXPECT_TRUE(f.aledSelectLeft->text().isEmpty());
    EXPECT_TRUE(f.albnOK->isEnabled());
    f.alchbxDobrIzmen->click();
    // Clearing the last grading box selects Manually again without a click on it.
    EXPECT_TRUE(f.alrbnVruchn->isChecked());
    EXPECT_EQ(f.aledSelectLeft->text(), QStringLiteral("0.20"));
    EXPECT_EQ(f.aledSelectRight->text(), QStringLiteral("0.60"));
    EXPECT_FALSE(f.albnOK->isEnabled()); // back to where it started
    // Manually while a grading box is ticked unticks both.
    f.alchbxDobrIzmen->click();
    f.alchbxPodozrIzmen->click();
    f.alrbnVruchn->click();
    EXPECT_FALSE(f.alchbxDobrIzmen->isChecked() || f.alchbxPodozrIzmen->isChecked());
    // Highlight off: Manually and the grading boxes disabled, the ticks stay.
    f.alchbxDobrIzmen->click();
    f.alchbxSelectRegion->click();
    EXPECT_FALSE(f.Highlight);
    EXPECT_FALSE(f.alrbnVruchn->isEnabled());
    EXPECT_TRUE(f.alchbxDobrIzmen->isChecked());
    EXPECT_TRUE(f.aledSelectLeft->isReadOnly());
    f.alchbxSelectRegion->click();
    // Highlighting is back on with the benign tick still set, so Manually is clicked to clear it
    // and make the edits writable for the steps below.
    f.alrbnVruchn->click();

    // An emptied manual edit gets the initial values back at once.
    f.aledSelectRight->setText(QString());
    EXPECT_EQ(f.aledSelectRight->text(), QStringLiteral("0.60"));
    // 1.5 typed into the upper edit becomes 1.30 with the sound ("0.60": the 0 deleted, 1 typed in front
    // of the point, then the decimals).
    QTest::keyClick(f.aledSelectRight, Qt::Key_Home);
    QTest::keyClick(f.aledSelectRight, Qt::Key_Delete);
    // The text is now .60 with the caret in front, so the missing digit may be typed although both
    // decimals are present. That makes 1.60, above the limit of 1.30.
    Type(f.aledSelectRight, QStringLiteral("1"));
    EXPECT_EQ(f.aledSelectRight->text(), QStringLiteral("1.30")); // 1.60 on the key's release
    EXPECT_EQ(f.UpperValue, 1.3);
    EXPECT_EQ(sound.Count, 1);
    QTest::keyClick(f.aledSelectRight, Qt::Key_End);
    QTest::keyClick(f.aledSelectRight, Qt::Key_Backspace);
    // The edit holds 1.3 after the backspace, which is the limit itself and raises no sound. The 5
    // makes it 1.35, which is cut back to 1.30 with the second sound.
    Type(f.aledSelectRight, QStringLiteral("5"));
    EXPECT_EQ(f.aledSelectRight->text(), QStringLiteral("1.30"));
    EXPECT_EQ(sound.Count, 2);
    // "-", a second digit before the point and a third decimal never get in.
    QTest::keyClick(f.aledSelectLeft, Qt::Key_End);
    QTest::keyClick(f.aledSelectLeft, Qt::Key_Backspace);
    QTest::keyClick(f.aledSelectLeft, Qt::Key_Backspace);
    EXPECT_EQ(f.aledSelectLeft->text(), QStringLiteral("0."));
    // The minus is dropped, 2 and 5 fill the decimals, and 7 finds no room.
    Type(f.aledSelectLeft, QStringLiteral("-257"));
    EXPECT_EQ(f.aledSelectLeft->text(), QStringLiteral("0.25"));
    EXPECT_EQ(f.LowerValue, 0.25);
    QTest::keyClick(f.aledSelectLeft, Qt::Key_Home);
    // Refused because a digit already stands before the point; it has to be deleted first, as the
    // next step does.
    Type(f.aledSelectLeft, QStringLiteral("1"));
    EXPECT_EQ(f.aledSelectLeft->text(), QStringLiteral("0.25"));
    // A lower value above 1.3 goes back to 0.00.
    QTest::keyClick(f.aledSelectLeft, Qt::Key_Delete);
    Type(f.aledSelectLeft, QStringLiteral("1"));
    EXPECT_EQ(f.aledSelectLeft->text(), QStringLiteral("1.25"));
    QTest::keyClick(f.aledSelectLeft, Qt::Key_End);
    QTest::keyClick(f.aledSelectLeft, Qt::Key_Backspace);
    QTest::keyClick(f.aledSelectLeft, Qt::Key_Backspace);
    // The two backspaces leave "1.", so this key makes 1.4. Unlike the upper edit, which is cut to
    // the limit, the lower one falls back to zero.
    Type(f.aledSelectLeft, QStringLiteral("4"));
    EXPECT_EQ(f.aledSelectLeft->text(), QStringLiteral("0.00"));
    EXPECT_EQ(sound.Count, 3);
}

TEST(HighlightDialog, HistogramTargetShowsItsGradedRange)
{
    FakePreview preview;
    TfmSelectRegion f;
    f.SetupHighlight(true, false, 0.1, 0.3, true, nullptr, &preview);
    // Unlike the contrast dialog, this one writes nothing to the preview while it is being set up.
    EXPECT_EQ(preview.Calls, 0);
    EXPECT_EQ(f.aledSelectLeft->text(), QStringLiteral("0.10")); // the values given
    f.alchbxDobrIzmen->click(); // both grading boxes: benign lower to suspicious upper
    EXPECT_EQ(preview.Calls, 1);
    EXPECT_TRUE(preview.State.BenignChanges && preview.State.SuspiciousChanges);
    EXPECT_EQ(f.aledSelectLeft->text(), QStringLiteral("0.21"));
    EXPECT_EQ(f.aledSelectRight->text(), QStringLiteral("0.93"));
    // The graded range also replaces the form's own value, not just the text in the edit.
    EXPECT_EQ(f.LowerValue, 0.21);
    EXPECT_EQ(preview.Calls, 1); // showing the range writes nothing more
    f.alchbxPodozrIzmen->click();
    // With only benign left, the upper end is the benign 0.55 from the preview.
    EXPECT_EQ(f.aledSelectRight->text(), QStringLiteral("0.55"));
}

TEST(HighlightDialog, UpperBelowLowerIsRefusedAndThePictureIsTaken)
{
    ScriptedMessages boxes;
    bool stayed = false;
    WhenModalShown([&](QWidget *m) {
        auto *f = qobject_cast<TfmSelectRegion *>(m);
        ASSERT_TRUE(f);
        // setText sends no key events, so neither the key filter nor the check on release sees
        // these values, and the crossed range survives until OK.
        f->aledSelectLeft->setText(QStringLiteral("0.80"));
        f->aledSelectRight->setText(QStringLiteral("0.50"));
        // OK is enabled by a change alone; the order of the two values is examined when it is
        // clicked.
        EXPECT_TRUE(f->albnOK->isEnabled());
        f->albnOK->click();
        stayed = f->isVisible();
        EXPECT_TRUE(f->grab().save(ScreenshotPath("highlight_dialog.png")));
        f->albnCancel->click();
    });
    TfmSelectRegion *form = nullptr;
    const int result = RunModalForm(
        form, [](TfmSelectRegion &f) { f.SetupHighlight(true, false, 0.2, 0.6, false, nullptr, nullptr); });
    EXPECT_EQ(result, mrCancel);
    EXPECT_TRUE(stayed);
    // One message and no second one: Cancel closes the dialog without checking the range again.
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(904)});
}
