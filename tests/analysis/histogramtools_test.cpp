// The histogram window's tools: glyphs and hints, its own contrast, highlight, colour scale and colour count,
// the relief through the installed 3D factory, the range lines on the histogram, saving the picture.
#include "tests/measurement/panel_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QtEndian>

#include "analysis/Ufmhistogram.h"
#include "analysis/histogramwindow.h"
#include "analysis/layerview3d.h"
#include "analysis/normalist.h"
#include "analysis/panelwindows.h"
#include "measurement/Ufmparameters.h"
#include "measurement/Ufmselectregion.h"
#include "measurement/histogramdraw.h"
#include "platform/bmpimage.h"
#include "platform/xls.h"
#include "settings/ALControls.h"
#include "settings/formconventions.h"
#include "settings/texthelpers.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/pixels.h"

namespace {

// A stand-in relief: counts its rebuilds and what it saw of the window when it was made.
struct FakeRelief : TLayerView3D {
    // The constructor counts the view in and the destructor counts it out, so Alive is the number
    // of reliefs that exist at the moment. That lets a test tell a destroyed view (0) from one
    // that is merely hidden (1).
    explicit FakeRelief(int *rebuilds, int *alive) : Rebuilds(rebuilds), Alive(alive) { ++*Alive; }
    ~FakeRelief() override { --*Alive; }
    void RebuildLists() override { ++*Rebuilds; }
    // Borrowed pointers to counters in the test body. TearDown runs after that body has returned,
    // so a relief must be gone before its test ends: the destructor still writes through Alive.
    int *Rebuilds;
    int *Alive;
};

// Fixture for tests that drive real histogram windows. The settings and the 3D factory live
// outside the fixture, so SetUp records them and pins known values, and TearDown gives them back.
// A test that changes anything more must restore it itself, as the BMP test does with the
// ProgramSettings pointer.
class HistogramTools : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        SavedCorrection = ProgramSettings->ConductivityCorrection;
        SavedGraph = ProgramSettings->HistogramGraphType;
        SavedRelative = ProgramSettings->RelativeScale;
        ProgramSettings->ConductivityCorrection = 0.0;
        ProgramSettings->HistogramGraphType = false;
        ProgramSettings->RelativeScale = false;
        Main.setGeometry(100, 50, 1000, 700);
        // Installing a factory hands back the one that was there before. The empty one put in here
        // makes a test start without a relief tool until it installs its own.
        SavedFactory = SetLayerView3DFactory({});
    }
    void TearDown() override
    {
        // The windows go first, while the settings and factory they worked with still stand. Main,
        // which was handed to them on opening, is a member and is destroyed only after TearDown.
        Panels->CloseAll();
        SetLayerView3DFactory(SavedFactory);
        ProgramSettings->ConductivityCorrection = SavedCorrection;
        ProgramSettings->HistogramGraphType = SavedGraph;
        ProgramSettings->RelativeScale = SavedRelative;
        PanelTest::TearDown();
    }
    TIzmerPanel *OpenPanel(const IZMER_DATA &d) { return new TIzmerPanel(WriteFile(d), List.get(), 0); }
    // Layers count from 0 here while the saved file names count from 1: layer 6 is saved as _N7
    // and layer 4 as _N5. A test may delete the returned window itself; it then also leaves
    // HistogramWindows.
    TfmHistogram *Open(TIzmerPanel *p, int layer) { return ShowLayerHistogram(*Panels, p, layer, std::nullopt, &Main); }

    // Builds the event as Qt reports it: a move names no button of its own, and `held` is what is
    // still down after the event, so a release passes Qt::NoButton. sendEvent delivers at once, so
    // the result can be checked on the next line.
    static void Mouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons held = Qt::LeftButton)
    {
        QMouseEvent e(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    // A press at `from`, a drag to `to` and the release on the histogram picture.
    static void DragLine(TfmHistogram *w, int from, int to)
    {
        // One move stands for the whole drag. The range lines are vertical and take their place
        // from x, so y can stay fixed at 60.
        Mouse(w->imHistogram, QEvent::MouseButtonPress, QPoint(from, 60));
        Mouse(w->imHistogram, QEvent::MouseMove, QPoint(to, 60));
        Mouse(w->imHistogram, QEvent::MouseButtonRelease, QPoint(to, 60), Qt::NoButton);
    }
    // The file name comes from the stamp alone, so two norms in one test need different stamps, or
    // the second would overwrite the first. `level` goes into the record and makes the contents of
    // two norms differ.
    QString NormFile(const char *code, uint32_t stamp, float level)
    {
        const QString path = Norm.filePath(MeasurementFileName(stamp));
        WriteMeasurementFile(path, MakeRecord(code, stamp, level), nullptr, nullptr);
        return path;
    }

    QTemporaryDir Norm;
    QWidget Main;
    double SavedCorrection = 0;
    bool SavedGraph = false, SavedRelative = false;
    TLayerView3DFactory SavedFactory;
};

} // namespace

// Drives UpdateHints from a table of display states, then from the four mode flags, and last
// checks the paint handler that turns a button's Tag into a glyph number. The tags here are even
// because a button owns two neighbouring glyphs, Tag and Tag + 1.
TEST_F(HistogramTools, GlyphsAndHintsFollowTheState)
{
    TfmHistogram *w = Open(OpenPanel(MakeRecord("G.1", 1700100000)), 0);
    ASSERT_NE(w, nullptr);
    const QString nl = QStringLiteral("\n");
    struct Case {
        const char *name;
        std::function<void(LayerDisplayState &)> set;
        // A pointer to member lets a row name its button without a window; it is bound to w in the
        // loop below.
        TALGraphicButton *TfmHistogram::*button;
        int tag;
        QString hint;
    };
    const QString contrast = LoadText(143) + nl + LoadText(144);
    const QString highlight = LoadText(139) + nl;
    // The glyph follows the exact values and not the printed ones: 0.001 prints as 0.00 but still
    // gives tag 6, while exactly 0..1 gives tag 4 and one decimal. For 0.755 the expected text
    // goes through FormatDecimal, because the second decimal depends on how that binary fraction
    // is rounded. With highlighting on, both grades share one hint, suspicious alone has its own,
    // and the bounds are printed when neither grade is set.
    const std::vector<Case> cases = {
        {"contrast 0..1", [](auto &s) { s.ContrastLeft = 0, s.ContrastRight = 1; }, &TfmHistogram::algbnContrast, 4,
         contrast + "0.0" + nl + LoadText(145) + "1.0"},
        {"contrast 0.001..1", [](auto &s) { s.ContrastLeft = 0.001, s.ContrastRight = 1; },
         &TfmHistogram::algbnContrast, 6, contrast + "0.00" + nl + LoadText(145) + "1.00"},
        {"contrast 0.25..0.755", [](auto &s) { s.ContrastLeft = 0.25, s.ContrastRight = 0.755; },
         &TfmHistogram::algbnContrast, 6, contrast + "0.25" + nl + LoadText(145) + FormatDecimal(0.755)},
        {"highlight off", [](auto &s) { s.HighlightArea = false, s.BenignChanges = true; }, &TfmHistogram::algbnSelect,
         10, highlight + LoadText(142)},
        {"benign", [](auto &s) { s.HighlightArea = true, s.BenignChanges = true, s.SuspiciousChanges = true; },
         &TfmHistogram::algbnSelect, 8, highlight + LoadText(908)},
        {"suspicious", [](auto &s) { s.HighlightArea = true, s.SuspiciousChanges = true; }, &TfmHistogram::algbnSelect,
         8, highlight + LoadText(909)},
        {"bounds", [](auto &s) { s.HighlightArea = true, s.HighlightLower = 0.5, s.HighlightUpper = 0.6; },
         &TfmHistogram::algbnSelect, 8, highlight + LoadText(140) + "0.50" + nl + LoadText(141) + "0.60"},
        {"colour scale", [](auto &s) { s.ColorScale = true; }, &TfmHistogram::algbnColor, 2, LoadText(146)},
        {"grey scale", [](auto &s) { s.ColorScale = false; }, &TfmHistogram::algbnColor, 0, LoadText(147)},
        {"16 colours", [](auto &s) { s.ColorCount = 0; }, &TfmHistogram::algbnScale, 32,
         LoadText(2641) + " => " + LoadText(2642)},
        {"32 colours", [](auto &s) { s.ColorCount = 1; }, &TfmHistogram::algbnScale, 34,
         LoadText(2642) + " => " + LoadText(2643)},
        {"64 colours", [](auto &s) { s.ColorCount = 2; }, &TfmHistogram::algbnScale, 36,
         LoadText(2643) + " => " + LoadText(2641)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each row, so a field the row does not set has its default and nothing
        // carries over from the row before.
        LayerDisplayState s;
        c.set(s);
        w->Display = s;
        w->UpdateHints();
        EXPECT_EQ((w->*c.button)->Tag, c.tag);
        EXPECT_EQ((w->*c.button)->toolTip(), c.hint);
    }
    // The table compares LoadText with LoadText, so a wrong text number used on both sides would
    // go unnoticed. These lines pin the words themselves. They also show that the scale buttons
    // name what a click brings: the hint while colours are on reads "Grey scale".
    EXPECT_EQ(LoadText(143) + nl + LoadText(144) + "0.00", QStringLiteral("Contrast:\nleft value = 0.00"));
    EXPECT_EQ(LoadText(139) + nl + LoadText(142), QStringLiteral("Highlighting:\nnot set"));
    EXPECT_EQ(LoadText(146), QStringLiteral("Grey scale"));
    EXPECT_EQ(LoadText(2641) + " => " + LoadText(2642), QStringLiteral("16 colors => 32 colors"));

    // The mode buttons.
    struct Mode {
        bool TfmHistogram::*flag;
        TALGraphicButton *TfmHistogram::*button;
        int off, on;
        QString offHint, onHint;
    };
    // The two region modes have no hint in either state, hence the empty strings. The tags of a
    // mode need not be neighbours: the layer chart goes from 48 to 52.
    for (const Mode &m : {Mode{&TfmHistogram::Show3D, &TfmHistogram::algbn3D, 38, 40, LoadText(2644), LoadText(2645)},
                          Mode{&TfmHistogram::LayerChartMode, &TfmHistogram::algbnLC, 48, 52, LoadText(811), LoadText(810)},
                          Mode{&TfmHistogram::TwoRegionMode, &TfmHistogram::algbnSelect2, 54, 56, {}, {}},
                          Mode{&TfmHistogram::SixRegionMode, &TfmHistogram::algbnSelect6, 58, 60, {}, {}}}) {
        SCOPED_TRACE((w->*m.button)->objectName().toStdString());
        for (bool on : {false, true}) {
            w->*m.flag = on;
            w->UpdateHints();
            EXPECT_EQ((w->*m.button)->Tag, on ? m.on : m.off);
            EXPECT_EQ((w->*m.button)->toolTip(), on ? m.onHint : m.offHint);
            EXPECT_FALSE(ToolGlyph((w->*m.button)->Tag + 1).isNull()) << "on the glyph sheet";
        }
        // Cleared so that the next mode is tested alone. The button keeps its "on" tag until
        // UpdateHints runs again, in the next round or after the loop.
        w->*m.flag = false;
    }
    EXPECT_EQ(LoadText(2644), QStringLiteral("Show 3D"));
    EXPECT_EQ(LoadText(810), QStringLiteral("Hide the graph conductivity on scanning planes"));
    w->UpdateHints();

    // The glyph: Tag while hot or held, Tag + 1 otherwise; a disabled button keeps its look.
    TALGraphicButton *b = w->algbnColor;
    b->MouseOver = false;
    // The handler returns true when the glyph was already right and false when it had to change
    // it. Whether this button was painted before is not known here, so either answer is accepted,
    // but "nothing changed" must not come with a wrong glyph.
    EXPECT_FALSE(w->algbnContrastPaint(b) && b->GlyphIndex != b->Tag + 1);
    EXPECT_EQ(b->GlyphIndex, b->Tag + 1);
    EXPECT_TRUE(w->algbnContrastPaint(b)) << "nothing changed";
    b->MouseOver = true;
    EXPECT_FALSE(w->algbnContrastPaint(b));
    EXPECT_EQ(b->GlyphIndex, b->Tag);
    b->MouseOver = false;
    // Held without the mouse over it: being down is enough for the hot glyph.
    b->setDown(true);
    w->algbnContrastPaint(b);
    EXPECT_EQ(b->GlyphIndex, b->Tag);
    b->setDown(false);
    // Disabled with the mouse over it: the handler reports no change and leaves the index from the
    // held step, which is Tag.
    b->setEnabled(false);
    b->MouseOver = true;
    EXPECT_TRUE(w->algbnContrastPaint(b));
    EXPECT_EQ(b->GlyphIndex, b->Tag) << "unchanged";
    EXPECT_EQ(b->BorderColor, look::Black) << "the window's colour";
}

// The click handlers block while their dialog is open, so the script for the dialog is registered
// with WhenModalShown before the click and must end by closing the dialog, or the click would not
// return. The parts build on each other: the values kept by the contrast OK are still in force in
// the highlight part.
TEST_F(HistogramTools, ContrastAndHighlightDialogsPreviewAndGiveBack)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("C.1", 1700110000));
    TfmHistogram *w = Open(p, 3);
    ASSERT_NE(w, nullptr);
    // Values that are not the defaults, so that giving them back can be told from a reset to 0..1.
    w->Display.ContrastLeft = 0.1;
    w->Display.ContrastRight = 0.9;
    w->RenderImage();
    const QImage before = w->imMeasuring->Picture();
    const QImage barBefore = w->imScale->Picture();

    // Cancel after a preview of another preset and the inversion: left, right and inversion come back.
    double previewed = -1;
    WhenModalShown([w, &previewed](QWidget *m) {
        auto *f = qobject_cast<TfmParameters *>(m);
        ASSERT_TRUE(f);
        f->alrbnKista->click();
        f->alchbxInvertScale->click();
        // Read while the dialog is still up: Cancel puts the old value back, and the preview could
        // no longer be seen afterwards.
        previewed = w->Display.ContrastLeft;
        f->albnCancel->click();
    });
    w->algbnContrastClick();
    EXPECT_TRUE(w->OwnDisplaySettings) << "the tool works on the window's own picture";
    EXPECT_NE(previewed, 0.1) << "the dialog previews in the window";
    EXPECT_EQ(w->Display.ContrastLeft, 0.1);
    EXPECT_EQ(w->Display.ContrastRight, 0.9);
    EXPECT_FALSE(w->Display.InvertingScale);
    EXPECT_EQ(w->imScale->Picture(), barBefore);
    // The window's own rendering after Cancel, kept to show further down that OK does change the
    // picture.
    QImage own = w->imMeasuring->Picture();
    // Own mode: its own rendering; the same values again give the same picture.
    w->OwnDisplaySettings = false;
    // Without dropping the cache, RenderImage could find the display state unchanged and leave the
    // old picture standing. The comparison needs a real rendering in the mirroring mode in which
    // `before` was made.
    w->DisplayCache.reset();
    w->RenderImage();
    EXPECT_EQ(w->imMeasuring->Picture(), before);
    w->OwnDisplaySettings = true;

    // OK keeps the dialog's values.
    double left = 0, right = 0;
    WhenModalShown([&](QWidget *m) {
        auto *f = qobject_cast<TfmParameters *>(m);
        f->alrbnKista->click();
        f->alchbxInvertScale->click();
        // Taken from the dialog before OK closes it; the window must then hold exactly these two
        // values.
        left = f->LeftValue;
        right = f->RightValue;
        f->albnOK->click();
    });
    w->algbnContrastClick();
    EXPECT_EQ(w->Display.ContrastLeft, left);
    EXPECT_EQ(w->Display.ContrastRight, right);
    EXPECT_TRUE(w->Display.InvertingScale);
    // Tag 6 because the preset's window is not exactly 0..1.
    EXPECT_EQ(w->algbnContrast->Tag, 6);
    EXPECT_NE(w->imMeasuring->Picture(), own);

    // Highlight: Cancel gives back all five values, OK keeps the dialog's.
    w->Display.HighlightArea = false;
    w->Display.HighlightLower = 0.2;
    w->Display.HighlightUpper = 0.7;
    w->Display.BenignChanges = false;
    w->Display.SuspiciousChanges = false;
    w->RenderImage();
    // A copy of the whole state. Comparing against it also catches a Cancel that disturbs the
    // contrast or the inversion kept from the step before.
    const LayerDisplayState kept = w->Display;
    const QImage beforeHighlight = w->imMeasuring->Picture();
    bool highlighted = false;
    WhenModalShown([w, &highlighted](QWidget *m) {
        auto *f = qobject_cast<TfmSelectRegion *>(m);
        ASSERT_TRUE(f);
        f->alchbxSelectRegion->click();
        f->alchbxDobrIzmen->click();
        highlighted = w->Display.HighlightArea && w->Display.BenignChanges;
        f->albnCancel->click();
    });
    w->algbnSelectClick();
    EXPECT_TRUE(highlighted);
    EXPECT_EQ(w->Display, kept);
    EXPECT_EQ(w->imMeasuring->Picture(), beforeHighlight);
    // Cancel has just restored the state with all flags off, so these clicks again switch on, and
    // this time the values stay.
    WhenModalShown([](QWidget *m) {
        auto *f = qobject_cast<TfmSelectRegion *>(m);
        f->alchbxSelectRegion->click();
        f->alchbxPodozrIzmen->click();
        f->albnOK->click();
    });
    w->algbnSelectClick();
    EXPECT_TRUE(w->Display.HighlightArea);
    EXPECT_TRUE(w->Display.SuspiciousChanges);
    EXPECT_FALSE(w->Display.BenignChanges);
    EXPECT_EQ(w->algbnSelect->Tag, 8);
    EXPECT_EQ(w->algbnSelect->toolTip(), LoadText(139) + "\n" + LoadText(909));

    // The window closed while the dialog is up: the dialog previews nothing more, the handler touches nothing.
    QPointer<TfmHistogram> guard = w;
    WhenModalShown([w](QWidget *m) {
        auto *f = qobject_cast<TfmParameters *>(m);
        // The window dies while its own algbnContrastClick is still on the call stack, waiting for
        // the dialog. The clicks that follow make the dialog try to preview into it, and OK then
        // returns control to the handler of a destroyed object.
        delete w;
        f->alrbnRak->click(); // previews after the window went
        f->alchbxInvertScale->click();
        ASSERT_TRUE(f->albnOK->isEnabled());
        f->albnOK->click();
    });
    w->algbnContrastClick();
    EXPECT_TRUE(guard.isNull());
    TfmHistogram *w2 = Open(p, 4);
    WhenModalShown([w2](QWidget *m) {
        auto *f = qobject_cast<TfmSelectRegion *>(m);
        delete w2;
        f->alchbxSelectRegion->click();
        f->albnCancel->click();
    });
    // The same for the highlight dialog, this time left by Cancel, where the handler would
    // otherwise give the old values back to the window. The empty list shows that both deleted
    // windows also took themselves off the panels' list.
    w2->algbnSelectClick();
    EXPECT_TRUE(Panels->HistogramWindows.isEmpty());
}

TEST_F(HistogramTools, ColourScaleAndColourCountOfTheWindow)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("S.1", 1700120000));
    // The count and the palette pointer belong together: count 0 goes with the 16-colour table.
    p->ColorCount = 0;
    p->Palette = Palette16.data();
    TfmHistogram *w = Open(p, 2);
    ASSERT_NE(w, nullptr);
    w->Display.ColorCount = 0;
    w->Display.ColorScale = true;
    w->RenderImage();
    // The window still mirrors the panel here, so the flag seen after the click is the work of the
    // click.
    ASSERT_FALSE(w->OwnDisplaySettings);

    w->algbnColorClick();
    EXPECT_TRUE(w->OwnDisplaySettings);
    EXPECT_FALSE(w->Display.ColorScale);
    EXPECT_EQ(At(w->imMeasuring->Picture(), 0, 100), 0xFFFFFFu) << "the grey picture's white frame";
    EXPECT_EQ(w->algbnColor->Tag, 0);
    w->algbnColorClick();
    EXPECT_TRUE(w->Display.ColorScale);

    // The count runs round 0, 1, 2, 0. Starting from 0, three clicks give 1, 2 and 0 with the tags
    // 34, 36 and 32, and the palette pointer has to move along each time.
    const std::vector<std::pair<int, const uint32_t *>> steps = {{1, Palette32.data()}, {2, Palette64.data()},
                                                                 {0, Palette16.data()}};
    for (const auto &[count, palette] : steps) {
        w->algbnScaleClick();
        EXPECT_EQ(int(w->Display.ColorCount), count);
        EXPECT_EQ(w->Palette, palette);
        EXPECT_EQ(w->algbnScale->Tag, 32 + 2 * count);
    }
    // The common settings clear the window's own mode: it mirrors the panel again (what the main window's
    // host does for each window when the settings are applied).
    Panels->ApplyDisplaySettings();
    TAnalysisPanelsHost().HistogramFollowCommonSettings(w);
    EXPECT_FALSE(w->OwnDisplaySettings);
    // The expected picture is the panel's layer bitmap with a one-colour frame, red in the colour
    // scale and white in grey. It is converted to RGB32 because QImage equality also compares
    // formats, and the frame is drawn on this copy and not on the panel's image.
    QImage mirrored = p->Images.LayerBitmaps288[2].convertToFormat(QImage::Format_RGB32);
    FrameRectangle(mirrored, 0, 0, 288, 288, w->Display.ColorScale ? 0xFF0000 : 0xFFFFFF);
    EXPECT_EQ(w->imMeasuring->Picture(), mirrored);
}

TEST_F(HistogramTools, ReliefThroughTheInstalledFactory)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("R.1", 1700130000));
    // Without a factory the tool is disabled.
    TfmHistogram *w = Open(p, 1);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->algbn3D->isEnabled());
    // Calls the handler directly, past the disabled button: the handler must check for a factory
    // itself.
    w->algbn3DClick();
    EXPECT_FALSE(w->Show3D);

    int rebuilds = 0, alive = 0, made = 0;
    LayerDisplayState seen;
    bool ownSeen = false;
    // The factory notes the window's state at the moment it is called, which proves the order:
    // colours and own picture first, the view last. It captures locals by reference, so it must
    // not stay installed after this test; the factory set near the end replaces it.
    SetLayerView3DFactory([&](TfmHistogram &window) -> std::unique_ptr<TLayerView3D> {
        ++made;
        seen = window.Display;
        ownSeen = window.OwnDisplaySettings && !window.OwnImage.isNull();
        return std::make_unique<FakeRelief>(&rebuilds, &alive);
    });
    w->UpdateHints();
    EXPECT_TRUE(w->algbn3D->isEnabled());
    // Starts in 16 grey levels so that the forced change to 64 colours in the colour scale can be
    // seen.
    w->Display.ColorCount = 0;
    w->Display.ColorScale = false;
    w->Palette = Palette16.data();
    w->RenderImage();
    w->algbn3DClick();
    ASSERT_EQ(made, 1);
    EXPECT_EQ(int(seen.ColorCount), 2) << "64 colours before the view is made";
    EXPECT_TRUE(seen.ColorScale);
    EXPECT_TRUE(ownSeen);
    EXPECT_EQ(w->Palette, Palette64.data());
    EXPECT_TRUE(w->Show3D);
    EXPECT_TRUE(w->rzpl3D->isVisible());
    EXPECT_EQ(w->rzpl3D->geometry(), QRect(21, 18, 288, 288));
    EXPECT_EQ(w->algbn3D->Tag, 40);
    // Each rendering rebuilds the relief while it is shown.
    rebuilds = 0;
    w->Display.ContrastLeft = 0.2;
    w->RenderImage();
    EXPECT_EQ(rebuilds, 1);
    w->RenderImage();
    EXPECT_EQ(rebuilds, 1) << "nothing changed: no rendering";
    // Off: the view goes, the 64 colours stay.
    w->algbn3DClick();
    EXPECT_FALSE(w->Show3D);
    // Zero means the view was destroyed and not just hidden.
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(w->rzpl3D->isVisible());
    EXPECT_EQ(int(w->Display.ColorCount), 2);
    EXPECT_EQ(w->algbn3D->Tag, 38);
    w->Display.ContrastLeft = 0.3;
    w->RenderImage();
    EXPECT_EQ(rebuilds, 1);
    // Already at 64 colours in the colour scale: no rendering before the view.
    w->OwnDisplaySettings = false;
    w->algbn3DClick();
    EXPECT_FALSE(w->OwnDisplaySettings);
    EXPECT_EQ(alive, 1);
    // A factory that makes nothing leaves the mode off; the window going frees the view.
    delete w;
    EXPECT_EQ(alive, 0);
    TfmHistogram *w2 = Open(p, 2);
    SetLayerView3DFactory([](TfmHistogram &) { return std::unique_ptr<TLayerView3D>(); });
    w2->algbn3DClick();
    EXPECT_FALSE(w2->Show3D);
    EXPECT_FALSE(w2->rzpl3D->isVisible());
}

// Tests the rules as plain functions, without a window: which line a press takes, which bins lie
// between two lines, and what is painted.
TEST_F(HistogramTools, RangeLinesRules)
{
    // The line a press drags.
    struct Pick {
        std::array<int, 2> lines;
        int dragged, x, expected;
    };
    for (const Pick &c : {Pick{{0, 0}, -1, 50, 0}, Pick{{50, 0}, 0, 80, 1}, Pick{{50, 80}, 1, 120, 0},
                          Pick{{50, 80}, 0, 50, 0}, Pick{{50, 80}, 0, 80, 1}, Pick{{50, 80}, 1, 80, 1},
                          Pick{{0, 0}, 0, 30, 1}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(PickRangeLine(c.lines, c.dragged, c.x), c.expected);
    }
    // Bin k holds k + 1, so a sum tells which bins went in. A bin is 4 pixels wide: x = 8 is bin 2
    // and x = 40 is bin 10, both ends counted, which gives 63. The order of the two lines does not
    // matter, and 400 would be bin 100 but is held at 71.
    LayerHistogram h{};
    for (int k = 0; k < kHistogramBins; ++k)
        h[size_t(k)] = k + 1;
    EXPECT_EQ(RangeCount(h, 40, 8), 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11) << "bins 2..10";
    EXPECT_EQ(RangeCount(h, 8, 40), RangeCount(h, 40, 8));
    EXPECT_EQ(RangeCount(h, 287, 287), 72) << "bin 71";
    EXPECT_EQ(RangeCount(h, 400, 284), 72) << "held within the bins";

    // One line inside: drawn, no count; both: the counts at the top right.
    const QImage grid = MakeHistogramPlaceholder(288, 120);
    QImage one = grid.copy();
    DrawRangeLines(one, {40, 0}, {{&h, Qt::black, -1}});
    EXPECT_EQ(At(one, 40, 60), 0xFF0000u);
    EXPECT_EQ(At(one, 39, 0), 0xFF0000u) << "pen width 2, up to the top";
    EXPECT_EQ(CountColour(one, 0x000000), 0);
    QImage two = grid.copy();
    // Each sum has its own text row: offset -1 for the first and 11 for the second. The checks
    // count pixels in the 28-pixel corner instead of comparing pictures, since the digits depend
    // on the font.
    DrawRangeLines(two, {40, 8}, {{&h, Qt::black, -1}, {&h, QColor(0, 128, 0), 11}});
    EXPECT_EQ(At(two, 8, 119), 0xFF0000u);
    EXPECT_GT(CountColour(two, 0x000000, QRect(260, 0, 28, 11)), 5);
    EXPECT_EQ(CountColour(two, 0x000000, QRect(0, 0, 259, 120)), 0);
    EXPECT_GT(CountColour(two, 0x008000, QRect(260, 11, 28, 12)), 5);
    EXPECT_EQ(CountColour(two, 0x008000, QRect(260, 0, 28, 10)), 0);
    // A line at 0 or at the width is not inside.
    QImage edge = grid.copy();
    // 288 is one past the last column, 287, so that line does not count as placed and a single
    // line shows no sum.
    DrawRangeLines(edge, {288, 40}, {{&h, Qt::black, -1}});
    EXPECT_EQ(CountColour(edge, 0x000000), 0);
}

TEST_F(HistogramTools, RangeLinesOnTheWindowsHistogram)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("L.1", 1700140000));
    TfmHistogram *w = Open(p, 2);
    ASSERT_NE(w, nullptr);
    // Not compound: one black sum is expected below. The later parts turn this on.
    Host.StatDown = false;
    // A press recomputes with force: a marker in the statistics goes.
    w->lAverage->setText(QStringLiteral("marker"));
    DragLine(w, 100, 40);
    EXPECT_NE(w->lAverage->text(), QStringLiteral("marker"));
    EXPECT_EQ(w->DraggedRangeLine, 0);
    EXPECT_EQ(w->RangeLines, (std::array<int, 2>{40, 0}));
    // The histogram itself may have black pixels in this corner, so the count is compared with the
    // copy that has no lines on it and not with zero.
    EXPECT_EQ(CountColour(w->imHistogram->Picture(), 0x000000, QRect(260, 0, 28, 11)),
              CountColour(w->HistogramCopy, 0x000000, QRect(260, 0, 28, 11)))
        << "one line: no count";
    EXPECT_EQ(w->HistogramCopy.format(), QImage::Format_RGB32);
    DragLine(w, 150, 8);
    EXPECT_EQ(w->RangeLines, (std::array<int, 2>{40, 8}));
    QImage expected = w->HistogramCopy.copy();
    DrawRangeLines(expected, {40, 8}, {{&w->SelectionHistogram, Qt::black, -1}});
    EXPECT_EQ(w->imHistogram->Picture(), expected);
    // The cursor: split over a line while both are placed.
    Mouse(w->imHistogram, QEvent::MouseMove, QPoint(40, 60), Qt::NoButton);
    EXPECT_EQ(w->imHistogram->cursor().shape(), Qt::SplitHCursor);
    Mouse(w->imHistogram, QEvent::MouseMove, QPoint(41, 60), Qt::NoButton);
    EXPECT_EQ(w->imHistogram->cursor().shape(), Qt::ArrowCursor);
    // A press on line 0 drags line 0 again.
    DragLine(w, 40, 60);
    EXPECT_EQ(w->RangeLines, (std::array<int, 2>{60, 8}));

    // Compound with the norm: yellow and the green sum below it.
    p->NormList = std::make_shared<TNormaList>(p->Data, false);
    p->NormList->AssignFiles({NormFile("A.9", 1600000091, 0.0f), NormFile("B.9", 1600000092, 0.05f)});
    p->NormComparison = true;
    Host.StatDown = true;
    DragLine(w, 60, 200);
    expected = w->HistogramCopy.copy();
    DrawRangeLines(expected, {200, 8},
                   {{&w->SelectionHistogram, Qt::yellow, -1}, {&w->NormHistogram, QColor(0, 128, 0), 11}});
    EXPECT_EQ(w->imHistogram->Picture(), expected);
    EXPECT_GT(CountColour(w->imHistogram->Picture(), 0x008000, QRect(260, 11, 28, 12)), 5);
    // With a partner: the blue sum of the other measurement.
    TIzmerPanel *q = OpenPanel(MakeRecord("L.2", 1700140100, 0.1f));
    // The norm comparison is still on, yet the second sum is now that of the partner: with a
    // partner set, the other measurement takes the place of the norm.
    w->SetPartner(q, 2);
    DragLine(w, 200, 100);
    expected = w->HistogramCopy.copy();
    DrawRangeLines(expected, {100, 8},
                   {{&w->SelectionHistogram, Qt::yellow, -1}, {&w->ComparisonHistogram, Qt::blue, 11}});
    EXPECT_EQ(w->imHistogram->Picture(), expected);
    EXPECT_GT(CountColour(w->imHistogram->Picture(), 0x0000FF, QRect(260, 11, 28, 12)), 5);

    // A new selection sets the lines back; the help pointer stops the press.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(64, 64), QPointF(64, 64), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w->imMeasuring, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(200, 200), QPointF(200, 200), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w->imMeasuring, &release);
    EXPECT_EQ(w->RangeLines, (std::array<int, 2>{0, 0}));
    Host.WhatThis = true;
    DragLine(w, 30, 50);
    EXPECT_EQ(w->RangeLines, (std::array<int, 2>{0, 0}));
    Host.WhatThis = false;
}

TEST_F(HistogramTools, PressingAndDraggingARangeLineReadsNoNormFileAndTellsABadOneOnce)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("L.3", 1700140200));
    const QString good = NormFile("A.8", 1600000081, 0.0f), bad = NormFile("B.8", 1600000082, 0.05f);
    // Cut 10 bytes after the start of the layer images: the part before them is still there, but
    // no complete image can be read.
    ASSERT_TRUE(QFile::resize(bad, kLayerImagesFileOffset + 10));
    p->NormList = std::make_shared<TNormaList>(p->Data, false);
    p->NormList->AssignFiles({good, bad});
    p->NormComparison = true;
    Host.StatDown = true; // compound: every press recomputes with the norm
    // Created before the window opens, so a box raised during opening is collected too. Opening
    // and the forced computation together must give a single message.
    ScriptedMessages boxes;
    BeginNormCommand();
    TfmHistogram *w = Open(p, 3);
    ASSERT_NE(w, nullptr);
    w->ComputeStatistics(true);
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(156), {bad})});
    // Reference values taken once the norm has been read. Three presses follow, each with its
    // recomputation, and neither the read counter nor the pooled histogram may move.
    const quint64 reads = NormLayerFileReads();
    const LayerHistogram norm = w->NormHistogram;
    DragLine(w, 100, 40);
    DragLine(w, 150, 8);
    DragLine(w, 40, 200);
    EXPECT_EQ(w->RangeLines, (std::array<int, 2>{200, 8}));
    EXPECT_EQ(NormLayerFileReads(), reads) << "the norm folder is unchanged";
    EXPECT_EQ(boxes.Texts().size(), 1) << "told once, not at every press";
    EXPECT_EQ(w->NormHistogram, norm);
}

// Saves through the menu action first, which also shows that it is connected, then checks the
// bytes of the file, and then goes through the answers and failures by calling the handler
// directly. Each block has its own ScriptedMessages, so the boxes are counted from zero.
TEST_F(HistogramTools, SavesTheLayerPictureAsBmp)
{
    QTemporaryDir program;
    IZMER_DATA d = MakeRecord("B.1", 1700150000);
    TIzmerPanel *p = OpenPanel(d);
    TfmHistogram *w = Open(p, 6);
    ASSERT_NE(w, nullptr);
    // The measurement lies elsewhere; the picture goes beside the program.
    w->FilePathText = QStringLiteral("/somewhere/else/NNN.tdb");
    CProgramSettings *saved = ProgramSettings;
    CProgramSettings local(program.filePath(QStringLiteral("zirastation")), QStringLiteral("5.6.0.0"));
    ProgramSettings = &local;
    // Declared after `local`, so it is destroyed first: the global pointer is back before the
    // settings it pointed to go, also when an ASSERT leaves the test early. TearDown writes
    // through that pointer.
    struct Restore {
        CProgramSettings *s;
        ~Restore() { ProgramSettings = s; }
    } restore{saved};
    const QString path = program.filePath(QStringLiteral("Images/NNN_N7.bmp"));
    EXPECT_EQ(w->PictureFilePath(), path);
    {
        ScriptedMessages boxes;
        w->mnuitSaveBMP->trigger();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].Kind, MessageKind::Info);
        EXPECT_EQ(boxes.Texts()[0], QStringLiteral("File is saved\n") + path + QStringLiteral("."));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    // 54 bytes of headers (14 + 40) and 288 * 288 * 4 = 331776 bytes of pixels. This is an ASSERT
    // because the reads below index into the array without a check.
    ASSERT_EQ(bytes.size(), 331830);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(u32(2), 331830u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 288u);
    EXPECT_EQ(u32(22), 288u);
    EXPECT_EQ(u16(26), 1u);
    EXPECT_EQ(u16(28), 32u);
    EXPECT_EQ(u32(30), 0u);
    // Bottom-up B, G, R, x: the picture as shown, with its frame.
    const QImage shown = w->imMeasuring->Picture();
    for (QPoint at : {QPoint(0, 0), QPoint(287, 287), QPoint(144, 100), QPoint(10, 250)}) {
        // The last row comes first in the file: (0, 0) lies at 54 + 287 * 288 * 4 = 330678 and
        // (287, 287) at 54 + 287 * 4 = 1202. Read as a little-endian number, B, G, R, x becomes
        // 0xxxRRGGBB, and the mask drops the unused byte.
        const int offset = 54 + ((287 - at.y()) * 288 + at.x()) * 4;
        const uint32_t bgr = u32(offset) & 0xFFFFFF;
        EXPECT_EQ(bgr, At(shown, at.x(), at.y())) << at.x() << "," << at.y();
    }
    EXPECT_EQ(At(shown, 0, 0), 0xFF0000u) << "the frame is saved";

    // An existing file: "no" writes nothing and shows no 809; "yes" replaces it.
    QFile::remove(path);
    // Creates an empty file; the temporary QFile closes it at the end of the statement. Size 0
    // then tells an untouched file from a written one.
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    {
        ScriptedMessages boxes;
        boxes.Answer({2});
        w->mnuitSaveBMPClick();
        EXPECT_EQ(boxes.Texts(), QStringList{LoadText(154)});
    }
    EXPECT_EQ(QFileInfo(path).size(), 0);
    {
        ScriptedMessages boxes;
        boxes.Answer({1});
        w->mnuitSaveBMPClick();
        EXPECT_EQ(boxes.Texts().size(), 2);
    }
    EXPECT_EQ(QFileInfo(path).size(), 331830);

    // A target that cannot be replaced (a folder stands at its path): 157 with the path, no 809, and no
    // temporary file left behind.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    {
        ScriptedMessages boxes;
        // Something exists at the path, so the question 154 comes first and needs a "yes" before
        // the failure can happen.
        boxes.Answer({1});
        w->mnuitSaveBMPClick();
        EXPECT_EQ(boxes.Texts(), (QStringList{LoadText(154), FormatNumberedText(LoadText(157), {path})}));
    }
    // Hidden entries are listed as well, so a leftover temporary file would show beside the
    // folder.
    EXPECT_EQ(QDir(program.filePath(QStringLiteral("Images"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries |
                                                                        QDir::Hidden),
              QStringList{QStringLiteral("NNN_N7.bmp")});
    // No folder can be made (a file named Images): 157.
    QDir(path).removeRecursively();
    QDir(program.filePath(QStringLiteral("Images"))).removeRecursively();
    // The picture itself does not exist now, so there is no question and no answer to script, just
    // the failure.
    ASSERT_TRUE(QFile(program.filePath(QStringLiteral("Images"))).open(QIODevice::WriteOnly));
    {
        ScriptedMessages boxes;
        w->mnuitSaveBMPClick();
        EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(157), {path})});
    }
}

TEST_F(HistogramTools, WorkbookOfTheLayerStartsEmpty)
{
    // 0.25 is exact in binary, so the correction adds no rounding error of its own to the expected
    // value.
    ProgramSettings->ConductivityCorrection = 0.25;
    const IZMER_DATA d = MakeRecord("X.1", 1700160000);
    TIzmerPanel *p = OpenPanel(d);
    TfmHistogram *w = Open(p, 4);
    ASSERT_NE(w, nullptr);
    const QFileInfo file(p->FilePath);
    // Unlike the picture, the workbook goes beside the measurement. The last four characters, the
    // extension, are cut off and _N5 stands for layer 4.
    const QString path = file.dir().filePath(file.fileName().chopped(4) + QStringLiteral("_N5.xls"));
    // An earlier workbook there (another export) holds a cell outside the disc: it is not kept.
    CXlsWorkbook old = CXlsWorkbook::FromBytes(CXlsWorkbook::NewWorkbook(QStringLiteral("Old"), {{0, 0, "other"}}, {}, {}));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old.ToBytes());
    }
    {
        ScriptedMessages boxes;
        w->mnuitSaveXLSClick();
        // A single message: the earlier workbook is replaced without a question.
        EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(809), {path})});
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const CXlsWorkbook book = CXlsWorkbook::FromBytes(f.readAll());
    EXPECT_EQ(book.GetCellType(0, 0), CXlsWorkbook::CellType::Empty) << "outside the disc, and no earlier content";
    // Display row 18, column 17: grid row 17, plus the correction in float32.
    const float v = float(d.LayerImages[4][17][17]) + 0.25f;
    EXPECT_EQ(book.GetCellType(17, 18), CXlsWorkbook::CellType::Number);
    EXPECT_EQ(book.GetAsString(17, 18).toDouble(), double(v));
    // As many numbers as there are disc cells: a cell missing inside the disc or an extra one
    // outside it would upset the count.
    int written = 0;
    for (int r = 0; r < 36; ++r)
        for (int c = 0; c < 36; ++c)
            written += book.GetCellType(c, r) == CXlsWorkbook::CellType::Number;
    int disc = 0;
    for (int r = 0; r < 36; ++r)
        for (int c = 0; c < 36; ++c)
            disc += IsDiscCell(r, c);
    EXPECT_EQ(written, disc);
}
