// The tool buttons and clicks of a layer panel: picking for the select prompts, the contrast and highlight
// buttons with their live preview, Ctrl+click derived views, histogram mode and the norm comparison.
#include "panel_fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include "measurement/Ufmparameters.h"
#include "measurement/Ufmselectregion.h"
#include "measurement/displaydialogs.h"
#include "settings/ALControls.h"
#include "settings/Ufmerrormessage.h"
#include "tests/common/scriptedmessages.h"

namespace {

// Each test calls the panel's click handlers directly and checks what reaches Host, Panels and the
// panel's own fields. The select prompt works through global hooks, which SetUp points at this
// fixture and TearDown replaces. For modal dialogs a test first hands WhenModalShown the steps to
// play, then calls the button handler, and checks the outcome once that call has returned with the
// dialog closed.
class PanelCommandsTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // The lambda reads the member at each call, so a test can switch between plain and Ctrl
        // clicks halfway by assigning Ctrl. It holds this, so it must be replaced before the
        // fixture goes.
        PanelCtrlHeld = [this] { return Ctrl; };
        TSelectPromptHooks &h = SelectPromptHooks();
        h.SetSelecting = [this](bool s) { Host.Selecting = s; };
        // The count goes back to zero before the renumbering, so picking starts with no picks left
        // from an earlier prompt.
        h.BeginPrintPicking = [this] {
            Panels->PickedCount = 0;
            Panels->NumberForReport();
        };
        // The total is stored apart from the per-panel flags, so both are reset together;
        // otherwise PickedCount would disagree with the panels that are still marked.
        h.ClearPicks = [this] {
            for (TIzmerPanel *p : Panels->PanelList) {
                p->Picked = false;
                p->ReportNumber = 0;
            }
            Panels->PickedCount = 0;
        };
    }
    void TearDown() override
    {
        // The prompt closes while the hooks are still set, and the events are processed so that
        // its closing can finish and still reach them. Only then are the hooks dropped, since
        // their lambdas point into this fixture.
        if (fmErrorMessage)
            fmErrorMessage->close();
        QApplication::processEvents();
        SelectPromptHooks() = {};
        PanelCtrlHeld = [] { return false; };
        PanelTest::TearDown();
    }
    // Writes a record to a file and opens a panel on it in List. Panels open at the same time get
    // different stamps, so that their records differ. The tests don't delete the returned pointer.
    TIzmerPanel *Open(uint32_t stamp, const char *code = "C.1")
    {
        return new TIzmerPanel(WriteFile(MakeRecord(code, stamp)), List.get(), 0);
    }
    bool Ctrl = false;
};

// Takes a snapshot of the layer pictures, the 288 set first, so index 0 is the first 288 picture.
// QImage shares its data until one copy is written to, so the snapshot keeps the old pixels when
// the panel is drawn again, and comparing two snapshots compares the picture contents.
std::vector<QImage> Pictures(const TIzmerPanel *p)
{
    std::vector<QImage> out;
    for (const QImage &i : p->Images.LayerBitmaps288)
        out.push_back(i);
    for (const QImage &i : p->Images.LayerBitmaps144)
        out.push_back(i);
    return out;
}

} // namespace

// Report numbers follow the order of the clicks, not the order of the panels. Clicking b, c, a
// gives 1, 2, 3; after b is clicked again c goes from 2 to 1 and a from 3 to 2.
TEST_F(PanelCommandsTest, PrintPromptTogglesPicksAndRenumbers)
{
    TIzmerPanel *a = Open(1700001000), *b = Open(1700002000), *c = Open(1700003000);
    ShowSelectMeasurementPrompt(SelectPromptKind::Print);
    ASSERT_TRUE(fmErrorMessage);
    EXPECT_TRUE(Host.Selecting);
    EXPECT_FALSE(fmErrorMessage->albnOK->isEnabled());
    b->PanelClick();
    c->PanelClick();
    a->PanelClick();
    EXPECT_TRUE(a->Picked && b->Picked && c->Picked);
    EXPECT_EQ(Panels->PickedCount, 3);
    EXPECT_EQ(b->ReportNumber, 1);
    EXPECT_EQ(c->ReportNumber, 2);
    EXPECT_EQ(a->ReportNumber, 3);
    EXPECT_EQ(c->lIzmerenie->text(), FormatNumberedText(LoadText(2637), {1, 2}));
    EXPECT_TRUE(fmErrorMessage->albnOK->isEnabled());
    // The last click was on a, which makes it current; it was opened first, hence index 0.
    EXPECT_TRUE(a->IsCurrent);
    EXPECT_EQ(Panels->CurrentIndex, 0);

    b->PanelClick(); // unpicked: the others move up
    EXPECT_FALSE(b->Picked);
    EXPECT_EQ(b->ReportNumber, 0);
    EXPECT_EQ(b->lIzmerenie->text(), QString());
    EXPECT_EQ(c->ReportNumber, 1);
    EXPECT_EQ(a->ReportNumber, 2);
    EXPECT_EQ(Panels->PickedCount, 2);
    c->PanelClick();
    a->PanelClick();
    EXPECT_EQ(Panels->PickedCount, 0);
    EXPECT_FALSE(fmErrorMessage->albnOK->isEnabled());
}

// Here a pick gets the same caption whatever its order, and OK depends on whether at least one
// panel is still picked, not on what the last click did.
TEST_F(PanelCommandsTest, NormPromptMarksSelectedAndEnablesOkWhilePicked)
{
    TIzmerPanel *a = Open(1700001000), *b = Open(1700002000);
    ShowSelectMeasurementPrompt(SelectPromptKind::CompareNorma);
    ASSERT_TRUE(fmErrorMessage);
    a->PanelClick();
    EXPECT_TRUE(a->Picked);
    EXPECT_EQ(a->lIzmerenie->text(), LoadText(195));
    EXPECT_EQ(a->lIzmerenie->text(), QStringLiteral("Selected"));
    EXPECT_EQ(a->lIzmerenie->property("Tag").toInt(), 0);
    EXPECT_TRUE(fmErrorMessage->albnOK->isEnabled());
    b->PanelClick();
    a->PanelClick();
    EXPECT_FALSE(a->Picked);
    EXPECT_EQ(a->lIzmerenie->text(), QString());
    // a was just unpicked but b still is picked, so OK stays enabled.
    EXPECT_TRUE(fmErrorMessage->albnOK->isEnabled());
    b->PanelClick();
    EXPECT_FALSE(fmErrorMessage->albnOK->isEnabled());
    // A click that removes the pick still makes the panel current.
    EXPECT_TRUE(b->IsCurrent);
    EXPECT_FALSE(a->IsCurrent);
}

TEST_F(PanelCommandsTest, ComparisonPromptPicksTheSecondPanelAndKeepsItWhenTheFirstIsClicked)
{
    TIzmerPanel *a = Open(1700001000), *b = Open(1700002000), *c = Open(1700003000);
    // The first panel of the comparison is set by hand before the prompt opens; the prompt's
    // clicks then choose only the second.
    Panels->FirstComparedPanel = a;
    a->lIzmerenie->setText(QStringLiteral("1"));
    ShowSelectMeasurementPrompt(SelectPromptKind::Compare);
    ASSERT_TRUE(fmErrorMessage);
    b->PanelClick();
    EXPECT_EQ(Panels->SecondComparedPanel, b);
    EXPECT_TRUE(fmErrorMessage->albnOK->isEnabled());
    EXPECT_EQ(a->lIzmerenie->property("Tag").toInt(), 1);
    EXPECT_EQ(b->lIzmerenie->property("Tag").toInt(), 1);
    EXPECT_EQ(b->lIzmerenie->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(a->lIzmerenie->text(), QStringLiteral("1")); // the first one keeps its caption

    // The captions are filled by hand so that their clearing can be seen: the click on the first
    // panel empties those of b and c and leaves its own "1", while b remains the second panel.
    b->lIzmerenie->setText(QStringLiteral("2"));
    c->lIzmerenie->setText(QStringLiteral("x"));
    a->PanelClick();
    EXPECT_TRUE(a->IsCurrent);
    EXPECT_EQ(Panels->SecondComparedPanel, b);
    EXPECT_EQ(b->lIzmerenie->text(), QString());
    EXPECT_EQ(b->lIzmerenie->property("Tag").toInt(), 0);
    EXPECT_EQ(c->lIzmerenie->text(), QString());
    EXPECT_EQ(a->lIzmerenie->text(), QStringLiteral("1"));

    // Without a prompt a click only makes the panel current.
    fmErrorMessage->close();
    // The prompt finishes closing through the event loop, so Selecting is checked only after the
    // events have run.
    QApplication::processEvents();
    EXPECT_FALSE(Host.Selecting);
    c->PanelClick();
    EXPECT_TRUE(c->IsCurrent);
    EXPECT_FALSE(c->Picked);
    EXPECT_EQ(Panels->SecondComparedPanel, b);
}

TEST_F(PanelCommandsTest, ContrastPreviewOkCancelAndCtrl)
{
    TIzmerPanel *p = Open(1700001000);
    p->ZoomButtonClick();
    const std::vector<QImage> before = Pictures(p);

    // Cancel after a preview of another window and the inversion: everything as before.
    WhenModalShown([](QWidget *m) {
        auto *f = qobject_cast<TfmParameters *>(m);
        ASSERT_TRUE(f);
        f->alrbnKista->click();
        f->alchbxInvertScale->click();
        f->albnCancel->click();
    });
    p->ContrastButtonClick();
    EXPECT_EQ(p->ContrastLeft, 0.0);
    EXPECT_EQ(p->ContrastRight, 1.0);
    EXPECT_FALSE(p->InvertingScale);
    EXPECT_TRUE(Pictures(p) == before);
    // The picture on show must be restored too, not just the stored bitmaps.
    EXPECT_EQ(p->imMeasuring[0]->Picture(), before[0]);
    EXPECT_TRUE(Host.DisplayChanges.empty());

    // OK keeps the values and tells the windows that follow the panel.
    WhenModalShown([](QWidget *m) {
        auto *f = qobject_cast<TfmParameters *>(m);
        f->alrbnKista->click();
        f->alchbxInvertScale->click();
        f->albnOK->click();
    });
    p->ContrastButtonClick();
    // This choice moves only the left end of the window, from 0.0 to 0.3; the right end stays at
    // 1.0.
    EXPECT_EQ(p->ContrastLeft, 0.3);
    EXPECT_EQ(p->ContrastRight, 1.0);
    EXPECT_TRUE(p->InvertingScale);
    EXPECT_FALSE(Pictures(p) == before);
    ASSERT_EQ(Host.DisplayChanges.size(), 1u);
    // Both changes arrive in one notification with their flags combined, not in one call for each
    // value.
    EXPECT_EQ(Host.DisplayChanges[0], (std::pair<TIzmerPanel *, unsigned>{p, pdContrast | pdInversion}));
    EXPECT_EQ(p->algbnContrast->Tag, 6);

    // Ctrl: Cancel creates nothing; OK a derived view with the dialog's values, the panel unchanged.
    Ctrl = true;
    // A new snapshot is needed, because OK has redrawn the panel with the 0.3 window and the
    // inversion.
    const std::vector<QImage> now = Pictures(p);
    WhenModalShown([](QWidget *m) { qobject_cast<TfmParameters *>(m)->albnCancel->click(); });
    p->ContrastButtonClick();
    EXPECT_EQ(Panels->PanelList.size(), 1);
    WhenModalShown([](QWidget *m) {
        auto *f = qobject_cast<TfmParameters *>(m);
        // The defaults differ from the panel's own 0.3 and inversion, so the checks below can tell
        // the view's values from the panel's.
        f->albnDefaultClick();
        f->albnOK->click();
    });
    p->ContrastButtonClick();
    ASSERT_EQ(Panels->PanelList.size(), 2);
    TIzmerPanel *view = Panels->PanelList.last();
    EXPECT_EQ(view->DerivedView, 1);
    EXPECT_EQ(view->ContrastLeft, 0.0);
    EXPECT_EQ(view->ContrastRight, 1.0);
    EXPECT_FALSE(view->InvertingScale);
    EXPECT_EQ(view->FilePath, p->FilePath);
    EXPECT_EQ(view->ColorCount, p->ColorCount);
    EXPECT_EQ(p->ContrastLeft, 0.3);
    EXPECT_TRUE(p->InvertingScale);
    EXPECT_TRUE(Pictures(p) == now);
    EXPECT_TRUE(view->IsCurrent);
    EXPECT_TRUE(view->Expanded());
    EXPECT_EQ(ResampleCalls, 7); // the view resampled nothing
    EXPECT_EQ(std::memcmp(view->Data.Bytes(), p->Data.Bytes(), sizeof(IZMER_DATA)), 0);
}

// The scale button steps ColorCount round 2, 0, 1 and back to 2, with the 64, 16 and 32 colour
// palettes. Two plain clicks take the panel from 2 to 1, so the Ctrl+click view gets the next
// step, 2, while the panel stays at 1.
TEST_F(PanelCommandsTest, ColourAndScaleButtonsWithAndWithoutCtrl)
{
    TIzmerPanel *p = Open(1700001000);
    ASSERT_TRUE(p->ColorScale);
    ASSERT_EQ(p->ColorCount, 2);
    p->PanelClick();
    p->ColorButtonClick();
    EXPECT_FALSE(p->ColorScale);
    // RenderedState shows that the pictures were drawn again, not just that the field changed.
    EXPECT_EQ(p->Images.RenderedState->ColorScale, false);
    EXPECT_EQ(Host.DisplayChanges.back(), (std::pair<TIzmerPanel *, unsigned>{p, pdColorScale}));
    p->ScaleButtonClick();
    EXPECT_EQ(p->ColorCount, 0);
    EXPECT_EQ(p->Palette, Palette16.data());
    EXPECT_EQ(Host.DisplayChanges.back(), (std::pair<TIzmerPanel *, unsigned>{p, pdColorCount}));
    p->ScaleButtonClick();
    EXPECT_EQ(p->Palette, Palette32.data());

    Ctrl = true;
    const auto changes = Host.DisplayChanges.size();
    const std::vector<QImage> before = Pictures(p);
    p->ColorButtonClick();
    ASSERT_EQ(Panels->PanelList.size(), 2);
    TIzmerPanel *colour = Panels->PanelList.last();
    EXPECT_TRUE(colour->ColorScale);
    EXPECT_EQ(colour->ColorCount, 1);
    EXPECT_EQ(colour->FilePath, p->FilePath);
    // The click goes to p again, not to the new colour view, so this view starts from grey with
    // count 1 and becomes grey with count 2.
    p->ScaleButtonClick();
    ASSERT_EQ(Panels->PanelList.size(), 3);
    TIzmerPanel *scale = Panels->PanelList.last();
    EXPECT_EQ(scale->ColorCount, 2);
    EXPECT_FALSE(scale->ColorScale);
    EXPECT_EQ(scale->Palette, Palette64.data());
    EXPECT_FALSE(p->ColorScale);
    EXPECT_EQ(p->ColorCount, 1);
    EXPECT_TRUE(Pictures(p) == before);
    EXPECT_EQ(Host.DisplayChanges.size(), changes);
}

// The 3D view shows the layers in the 64-colour scale: a band drawn otherwise switches, and its histogram windows
// and the scale window (when it is the current band) follow; a band drawn so already tells nobody.
TEST_F(PanelCommandsTest, The3DViewSwitchesTheBandToColoursAndTheScaleAndHistogramsFollow)
{
    // told is false only for the case that already has both colour and count 2; current says
    // whether p or the other panel was clicked last.
    struct Case {
        const char *name;
        bool colorScale;
        int colorCount;
        bool current;
        bool told;
    } const cases[] = {
        {"grey, 64 colours, current", false, 2, true, true},
        {"colour, 16 colours, current", true, 0, true, true},
        {"grey, 32 colours, not current", false, 1, false, true},
        {"colour, 64 colours, current", true, 2, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TIzmerPanel *other = Open(1700002000);
        TIzmerPanel *p = Open(1700002100);
        (c.current ? p : other)->PanelClick();
        p->ColorScale = c.colorScale;
        p->ColorCount = uint8_t(c.colorCount);
        // Opening and clicking may already have been recorded, so the recorders are cleared to
        // leave only what ToggleView3D causes.
        Host.DisplayChanges.clear();
        Host.ScaleInfoCalls = 0;
        Host.ScalePanel = nullptr;
        p->ToggleView3D();
        ASSERT_TRUE(p->View3D);
        EXPECT_TRUE(p->ColorScale);
        EXPECT_EQ(p->ColorCount, 2);
        EXPECT_EQ(p->Palette, Palette64.data());
        if (c.told) {
            ASSERT_EQ(Host.DisplayChanges.size(), 1u);
            // Both flags are sent even when one value changed: the second case is already in
            // colour and only its count goes from 0 to 2.
            EXPECT_EQ(Host.DisplayChanges[0], (std::pair<TIzmerPanel *, unsigned>{p, pdColorScale | pdColorCount}));
        } else {
            EXPECT_TRUE(Host.DisplayChanges.empty());
        }
        // Both conditions are needed: the third case changes but isn't current, and the fourth is
        // current but changes nothing.
        EXPECT_EQ(Host.ScalePanel == p, c.current && c.told) << "the scale window shows the current band anew";
        p->ToggleView3D();
        // The next case opens the same two stamps again and must start without these panels.
        Panels->CloseAll();
    }
}

TEST_F(PanelCommandsTest, HighlightPreviewAndCancel)
{
    TIzmerPanel *p = Open(1700001000);
    // The fields are set directly and then rendered, so the pictures match them before the
    // snapshot is taken.
    p->BenignChanges = true;
    p->HighlightArea = true;
    p->RenderLayerImages(true);
    const std::vector<QImage> before = Pictures(p);
    const auto rendered = p->Images.RenderedState;
    // The edit field shows two decimals, so a limit of 1.5 would read 1.50.
    const QString lower = QString::asprintf("%1.2f", p->HighlightLower);
    // It stays false if the dialog steps never run, so the check after the click also proves that
    // the dialog was opened.
    bool sawEmpty = false;
    WhenModalShown([&](QWidget *m) {
        auto *f = qobject_cast<TfmSelectRegion *>(m);
        ASSERT_TRUE(f);
        // Benign changes of a panel: no single range, nothing rendered yet.
        sawEmpty = f->aledSelectLeft->text().isEmpty() && f->aledSelectRight->text().isEmpty() &&
                   f->aledSelectLeft->isReadOnly() && !f->alrbnVruchn->isChecked();
        EXPECT_EQ(p->Images.RenderedState, rendered);
        f->alrbnVruchn->click(); // manual range: the initial values come back and are previewed
        EXPECT_EQ(f->aledSelectLeft->text(), lower);
        // The preview changes the panel itself while the dialog is open, so Cancel has to bring
        // BenignChanges back.
        EXPECT_FALSE(p->BenignChanges);
        f->albnCancel->click();
    });
    p->HighlightButtonClick();
    EXPECT_TRUE(sawEmpty);
    EXPECT_TRUE(p->BenignChanges);
    EXPECT_TRUE(Pictures(p) == before);

    WhenModalShown([](QWidget *m) {
        auto *f = qobject_cast<TfmSelectRegion *>(m);
        f->alchbxPodozrIzmen->click();
        f->albnOK->click();
    });
    p->HighlightButtonClick();
    EXPECT_TRUE(p->SuspiciousChanges);
    EXPECT_TRUE(p->BenignChanges);
    EXPECT_EQ(Host.DisplayChanges.back(), (std::pair<TIzmerPanel *, unsigned>{p, pdHighlight | pdColorScale}));
}

TEST_F(PanelCommandsTest, HistogramModeAndNormComparison)
{
    TIzmerPanel *p = Open(1700001000);
    Host.StatDown = true;
    p->ToggleHistogramMode();
    EXPECT_TRUE(p->HistogramMode);
    // isVisibleTo asks whether the widget would show if the panel did, so the answer doesn't
    // depend on the panel being on screen.
    EXPECT_TRUE(p->imHistogramm[0]->isVisibleTo(p));
    EXPECT_TRUE(p->algbnNormaHistogramm->isVisibleTo(p));

    QTemporaryDir norm;
    // The norm folder is a program-wide setting, so the old value is kept and put back at the end
    // of the test.
    const QString savedNorm = ProgramSettings->NormBase;
    ProgramSettings->NormBase = norm.path();
    ScriptedMessages boxes;
    // Empty, then holding only a folder named like a norm file: the norm base is empty.
    p->ToggleNormComparison();
    ASSERT_TRUE(QDir(norm.path()).mkdir(QStringLiteral("a.tdb")));
    p->ToggleNormComparison();
    EXPECT_EQ(boxes.Texts(), (QStringList{LoadText(2630), LoadText(2630)}));
    EXPECT_EQ(LoadText(2630), QStringLiteral("Norm base is empty."));
    EXPECT_EQ(Host.NormFormCalls, 0);
    EXPECT_FALSE(p->NormComparison);

    // A file (any case of the extension): the norm form decides.
    QFile f(norm.filePath(QStringLiteral("1700000000.TDB")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    p->ToggleNormComparison();
    // The form was asked once, but its answer left the comparison off; the next toggle gets a true
    // answer and turns it on.
    EXPECT_EQ(Host.NormFormCalls, 1);
    EXPECT_FALSE(p->NormComparison);
    Host.NormFormAnswer = true;
    // Cleared so that the count below covers this one toggle; RecomputeCalls isn't reset here and
    // is a running total.
    Host.NormCalls.clear();
    p->ToggleNormComparison();
    EXPECT_TRUE(p->NormComparison);
    EXPECT_EQ(Host.RecomputeCalls, 2);
    EXPECT_EQ(Host.NormCalls.size(), 2u); // laid out and recomputed with the comparison
    EXPECT_TRUE(p->ShownStatistics().NormShown);
    p->ToggleNormComparison();
    EXPECT_FALSE(p->NormComparison);
    EXPECT_EQ(p->NormList, nullptr);

    // Leaving histogram mode clears the comparison.
    p->NormComparison = true;
    p->ToggleHistogramMode();
    EXPECT_FALSE(p->HistogramMode);
    EXPECT_FALSE(p->NormComparison);
    EXPECT_FALSE(p->imHistogramm[0]->isVisibleTo(p));
    // Still the two messages from the empty norm base; none of the later steps showed another.
    EXPECT_EQ(boxes.Texts().size(), 2);
    ProgramSettings->NormBase = savedNorm;
}

TEST_F(PanelCommandsTest, ImageButtonHidesTheLayerImages)
{
    TIzmerPanel *p = Open(1700001000);
    Host.StatDown = true;
    p->ToggleHistogramMode();
    EXPECT_TRUE(p->algbnImage->isVisibleTo(p));
    p->ImageButtonClick();
    EXPECT_FALSE(p->ShowImages);
    EXPECT_FALSE(p->imMeasuring[0]->isVisibleTo(p));
    // With the layer images hidden, the histograms move up into their place instead of leaving a
    // gap.
    EXPECT_EQ(p->imHistogramm[0]->y(), p->imMeasuring[0]->y());
    p->ImageButtonClick();
    EXPECT_TRUE(p->imMeasuring[0]->isVisibleTo(p));
}
