// The norm selection form: unbound only ticks; bound to a panel it makes or keeps the panel's norm list,
// shows the patient's conditions, rescans at a changed tick and shows the counts and the chosen norm's
// statistics; the statistics pane opens and closes. Then both ways in: the panel's norm button and the
// select prompt's OK with several panels picked.
#include "tests/measurement/panel_fixture.h"

#include <QKeyEvent>
#include <QTemporaryDir>

#include "analysis/Ufmcomparenorma.h"
#include "norm_fixture.h"
#include "settings/ALControls.h"
#include "tests/common/scriptedmessages.h"

namespace {

class NormFormTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        SavedNormBase = ProgramSettings->NormBase;
        ProgramSettings->NormBase = Norm.path();
        Host.StatDown = true;
        // The reference: measured 2 June 2020 (summer), born 4 March 1975 (45), births, standing, left.
        Reference.Code = "P.1";
        Reference.Births = 1;
        // The norm base: five files, two of them like the patient in every condition.
        NormSpec like = Reference, lying = Reference, older = Reference, winter = Reference, right = Reference;
        like.Value = [](int L, int, int c) { return 0.30f + 0.01f * float(L) + (c % 2 ? 0.02f : 0.0f); };
        lying.Position = 2;
        older.Birth = {1960, 1, 1};
        winter.Measured = {2020, 1, 10};
        right.Side = 2;
        const QDir dir(Norm.path());
        Files << WriteNorm(dir, "1.tdb", like) << WriteNorm(dir, "2.tdb", like) << WriteNorm(dir, "3.tdb", lying)
              << WriteNorm(dir, "4.tdb", older) << WriteNorm(dir, "5.tdb", winter) << WriteNorm(dir, "6.tdb", right);
    }
    void TearDown() override
    {
        delete fmCompareNorma;
        fmCompareNorma = nullptr;
        ProgramSettings->NormBase = SavedNormBase;
        PanelTest::TearDown();
    }
    TIzmerPanel *OpenPanel(const NormSpec &s)
    {
        auto *panel = new TIzmerPanel(WriteFile(NormRecord(s)), List.get(), 0);
        return panel;
    }
    static void Click(TALButtonBase *b) { b->click(); }

    static void ExpectStatistics(TfmCompareNorma &f, const NormLayerStatistics &s)
    {
        for (size_t L = 0; L < 7; ++L) {
            SCOPED_TRACE(L);
            EXPECT_EQ(f.lMin[L]->text(), NumberedText(803, {s.Min[L]}));
            EXPECT_EQ(f.lMax[L]->text(), NumberedText(806, {s.Max[L]}));
            EXPECT_EQ(f.lAverage[L]->text(), NumberedText(802, {s.Mean[L]}));
            EXPECT_EQ(f.lRMSD[L]->text(), NumberedText(805, {s.RMSD[L]}));
            EXPECT_EQ(f.lExtremum[L]->text(), NumberedText(804, {s.Extremum[L]}));
        }
    }
    static void ExpectLayerTexts(TfmCompareNorma &f, const char *min, const char *max, const char *mean,
                                 const char *rmsd, const char *extremum)
    {
        for (size_t L = 0; L < 7; ++L) {
            EXPECT_EQ(f.lMin[L]->text(), QLatin1String(min));
            EXPECT_EQ(f.lMax[L]->text(), QLatin1String(max));
            EXPECT_EQ(f.lAverage[L]->text(), QLatin1String(mean));
            EXPECT_EQ(f.lRMSD[L]->text(), QLatin1String(rmsd));
            EXPECT_EQ(f.lExtremum[L]->text(), QLatin1String(extremum));
        }
    }

    QTemporaryDir Norm;
    QString SavedNormBase;
    NormSpec Reference;
    QStringList Files;
};

} // namespace

TEST_F(NormFormTest, UnboundOnlyTicks)
{
    TfmCompareNorma f;
    EXPECT_EQ(f.size(), QSize(310, 212));
    EXPECT_EQ(f.HelpContext, 3003);
    EXPECT_EQ(f.alchbxYearTime->text(), LoadText(1601));
    EXPECT_EQ(f.albnOk->geometry(), QRect(56, 186, 100, 24));
    EXPECT_EQ(f.albnCancel->geometry(), QRect(156, 186, 100, 24));
    EXPECT_TRUE(f.lPatient->isHidden());
    EXPECT_TRUE(f.albnNormaStatustics->isHidden());
    EXPECT_TRUE(f.allstbxCompareList->isHidden());
    Click(f.alchbxAge);
    Click(f.alchbxSide);
    Click(f.alchbxSide);
    Click(f.alchbxPeriod);
    EXPECT_EQ(f.Ticks(), (NormFilter{false, true, false, true, false, false}));
    EXPECT_TRUE(f.albnOk->isEnabled());
    EXPECT_EQ(f.size(), QSize(310, 212));
    EXPECT_EQ(f.lWhole->text(), QString());
}

TEST_F(NormFormTest, BoundToAPanelWithoutListThenNarrowedAndWidened)
{
    ScriptedMessages boxes;
    TIzmerPanel *panel = OpenPanel(Reference);
    TfmCompareNorma f;
    f.ShowPatientConditions(panel);
    EXPECT_EQ(f.size(), QSize(310, 260));
    EXPECT_EQ(f.albnOk->geometry(), QRect(56, 234, 100, 24));
    ASSERT_TRUE(panel->NormList);
    EXPECT_EQ(panel->NormList->Filters, NormFilter{});
    EXPECT_EQ(f.Ticks(), NormFilter{});
    EXPECT_EQ(f.lWhole->text(), LoadText(1604) + "6");
    EXPECT_EQ(f.lSelection->text(), LoadText(1605) + "6");
    EXPECT_TRUE(f.albnOk->isEnabled());
    EXPECT_EQ(f.lYearTime->text(), LoadText(1615));
    EXPECT_EQ(f.lAge->text(), "45" + LoadText(1127));
    EXPECT_EQ(f.lDelivery->text(), LoadText(1607));
    EXPECT_EQ(f.lPeriod->text(), QStringLiteral("-"));
    EXPECT_EQ(f.lPosition->text(), LoadText(1609));
    EXPECT_EQ(f.lSide->text(), LoadText(1611));
    ExpectStatistics(f, ComputeNormLayerStatistics(Files));

    // Each tick rescans at once: season, age, position, side leave the two like files.
    for (TALCheckBox *b : {f.alchbxYearTime, f.alchbxAge, f.alchbxDelivery, f.alchbxPeriod, f.alchbxPosition})
        Click(b);
    EXPECT_EQ(f.lSelection->text(), LoadText(1605) + "3");
    Click(f.alchbxSide);
    EXPECT_EQ(panel->NormList->Filters, (NormFilter{true, true, true, true, true, true}));
    EXPECT_EQ(panel->NormList->Files(), (QStringList{Files[0], Files[1]}));
    EXPECT_EQ(f.lWhole->text(), LoadText(1604) + "6");
    EXPECT_EQ(f.lSelection->text(), LoadText(1605) + "2");
    ExpectStatistics(f, ComputeNormLayerStatistics({Files[0], Files[1]}));
    EXPECT_EQ(f.lAverage[0]->text(), QStringLiteral("Mean = 0.31"));
    EXPECT_EQ(f.lRMSD[0]->text(), QStringLiteral("R.M.S.D. = 0.00"));

    // Narrowed to nothing: OK off, every statistic 0.00.
    panel->NormList->ReferenceKey->Side = 7;
    Click(f.alchbxYearTime);
    Click(f.alchbxYearTime);
    EXPECT_EQ(panel->NormList->Count(), 0);
    EXPECT_FALSE(f.albnOk->isEnabled());
    ExpectLayerTexts(f, "Min. = 0.00", "Max. = 0.00", "Mean = 0.00", "R.M.S.D. = 0.00", "Extremum = 0.00");
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

TEST_F(NormFormTest, AKeptListIsShownAsItIs)
{
    ScriptedMessages boxes;
    NormSpec s = Reference;
    s.Phase1 = 1;
    s.Lactation = 1;
    TIzmerPanel *panel = OpenPanel(s);
    panel->NormList = std::make_shared<TNormaList>(panel->Data, false);
    panel->NormList->Filters[nfPosition] = true;
    panel->NormList->ScanFolder(Norm.path(), 0);
    ASSERT_EQ(panel->NormList->Count(), 5);
    // A file added since: no rescan on opening, the counts of the last scan.
    WriteNorm(QDir(Norm.path()), "7.tdb", Reference);
    {
        TfmCompareNorma f;
        f.ShowPatientConditions(panel);
        EXPECT_EQ(f.Ticks(), (NormFilter{false, false, false, false, true, false}));
        EXPECT_EQ(f.lWhole->text(), LoadText(1604) + "6");
        EXPECT_EQ(f.lSelection->text(), LoadText(1605) + "5");
        EXPECT_EQ(f.lPeriod->text(), LoadText(163) + " 1");
        EXPECT_TRUE(f.albnOk->isEnabled());
    }
    // A kept list without items: OK off, minimum 1.00, the rest 0.00.
    panel->NormList->ClearEntries();
    TfmCompareNorma f;
    f.ShowPatientConditions(panel);
    EXPECT_FALSE(f.albnOk->isEnabled());
    EXPECT_EQ(f.lSelection->text(), LoadText(1605) + "0");
    ExpectLayerTexts(f, "Min. = 1.00", "Max. = 0.00", "Mean = 0.00", "R.M.S.D. = 0.00", "Extremum = 0.00");

    // The statistics pane opens and closes without recomputing; Esc cancels.
    f.lMin[0]->setText(QStringLiteral("kept"));
    Click(f.albnNormaStatustics);
    EXPECT_EQ(f.size(), QSize(665, 383));
    EXPECT_EQ(f.albnNormaStatustics->text(), QStringLiteral("-"));
    EXPECT_EQ(f.albnNormaStatustics->x(), 646);
    EXPECT_EQ(f.albnNormaStatustics->toolTip(), LoadText(2622));
    EXPECT_EQ(f.childAt(f.albnNormaStatustics->geometry().center()), f.albnNormaStatustics)
        << "the button takes clicks over the pane's caption";
    EXPECT_EQ(f.albnOk->y(), 383 - 26);
    Click(f.albnNormaStatustics);
    EXPECT_EQ(f.size(), QSize(310, 260));
    EXPECT_EQ(f.albnNormaStatustics->x(), 291);
    EXPECT_EQ(f.albnNormaStatustics->toolTip(), LoadText(2621));
    EXPECT_EQ(f.lMin[0]->text(), QStringLiteral("kept"));
    f.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&f, &esc);
    EXPECT_EQ(f.ModalResult, mrCancel);
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

TEST_F(NormFormTest, ThePanelsNormButtonAndThePromptsOk)
{
    ScriptedMessages boxes;
    TIzmerPanel *panel = OpenPanel(Reference);
    panel->ToggleHistogramMode();
    // The norm button: the bound form, the age ticked, OK: the norm comparison is on.
    WhenModalShown([](QWidget *) {
        fmCompareNorma->alchbxAge->click();
        fmCompareNorma->albnOk->click();
    });
    EXPECT_TRUE(SelectNormFiltersOf(panel));
    EXPECT_EQ(fmCompareNorma, nullptr);
    EXPECT_EQ(panel->NormList->Count(), 5);
    // Cancel keeps the list with the panel, the comparison not switched on.
    WhenModalShown([](QWidget *) {
        fmCompareNorma->alchbxSide->click();
        fmCompareNorma->albnCancel->click();
    });
    EXPECT_FALSE(SelectNormFiltersOf(panel));
    EXPECT_EQ(panel->NormList->Count(), 4);
    EXPECT_EQ(panel->NormList->Filters, (NormFilter{false, true, false, false, false, true}));

    // The prompt's OK: two panels picked (one older, whose decade no norm file shares), one not.
    NormSpec older = Reference;
    older.Birth = {1940, 1, 1};
    older.Code = "P.2";
    TIzmerPanel *b = OpenPanel(older);
    TIzmerPanel *c = OpenPanel(Reference);
    ASSERT_EQ(Panels->PanelList.size(), 3);
    panel->NormList.reset();
    panel->HistogramMode = false;
    panel->Picked = b->Picked = true;
    const int recomputes = Host.RecomputeCalls;
    // Cancel changes nothing.
    WhenModalShown([](QWidget *) { fmCompareNorma->albnCancel->click(); });
    ComparePickedPanelsWithNorm(*Panels);
    EXPECT_FALSE(panel->NormList);
    EXPECT_FALSE(b->NormList);
    WhenModalShown([](QWidget *) {
        EXPECT_EQ(fmCompareNorma->size(), QSize(310, 212));
        fmCompareNorma->alchbxAge->click();
        fmCompareNorma->albnOk->click();
    });
    ComparePickedPanelsWithNorm(*Panels);
    EXPECT_EQ(fmCompareNorma, nullptr);
    ASSERT_TRUE(panel->NormList && b->NormList);
    EXPECT_FALSE(c->NormList);
    EXPECT_EQ(panel->NormList->Filters, (NormFilter{false, true, false, false, false, false}));
    EXPECT_EQ(panel->NormList->Count(), 5);
    EXPECT_TRUE(panel->NormComparison);
    EXPECT_TRUE(panel->HistogramMode);
    EXPECT_EQ(b->NormList->Count(), 0);
    EXPECT_FALSE(b->NormComparison);
    EXPECT_FALSE(b->HistogramMode);
    EXPECT_FALSE(c->NormComparison);
    // The statistics ran with the comparison (the host compares), the panels' histogram windows recomputed.
    EXPECT_FALSE(Host.NormCalls.empty());
    EXPECT_EQ(Host.RecomputeCalls, recomputes + 2);
    EXPECT_TRUE(boxes.Texts().isEmpty());
}
