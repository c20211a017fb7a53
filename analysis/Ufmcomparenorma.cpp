/*
 * Runs the norm selection dialog, in which six check boxes choose which conditions the norm files
 * must share with a measurement. Bound to a panel by ShowPatientConditions, it works directly on
 * that panel's NormList: a changed tick is copied into Filters, the folder is scanned again, and
 * the counts, statistics and OK button follow. Unbound, it only collects ticks, which
 * ComparePickedPanelsWithNorm then applies to each picked panel. SelectNormFiltersOf and
 * ComparePickedPanelsWithNorm are the two modal entries. Whether lPatient is hidden tells the two
 * states apart, so binding must show the patient column before it refreshes the counts.
 */
#include "analysis/Ufmcomparenorma.h"

#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>

#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "measurement/statisticsreadout.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/helpcontexts.h"
#include "settings/texthelpers.h"

TfmCompareNorma *fmCompareNorma = nullptr;

namespace {

// The hourglass while the norm base is read.
auto BusyCursor()
{
    // Qt stacks override cursors, so each one set needs its own restore. The caller must keep the
    // returned guard in a named variable; if it were discarded, the cursor would be restored at
    // once.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    return qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
}

} // namespace

NormConditionTexts ConditionTexts(const COMPARE_NORMA_DATA &k)
{
    NormConditionTexts t;
    const QString none = QStringLiteral("-");
    // Seasons 0 to 3 take the consecutive texts 1613 to 1616, so season 2 shows text 1615; a
    // larger value shows "-".
    t.Season = k.Season <= 3 ? LoadText(1613 + int(k.Season)) : none;
    t.Age = k.AgeKnown ? QString::number(k.Age) + LoadText(1127) : none;
    t.Childbirths = LoadText(k.Childbirths ? 1607 : 1608);
    // The first flag set wins, so a key with both Phase1 and Lactation set reads as phase 1. With
    // no flag set the text is "-".
    t.Period = k.Phase1          ? LoadText(163) + QStringLiteral(" 1")
               : k.Phase2        ? LoadText(163) + QStringLiteral(" 2")
               : k.Postmenopause ? LoadText(164)
               : k.Lactation     ? LoadText(166)
               : k.Pregnancy     ? LoadText(165)
                                 : none;
    t.Position = k.Position == 1 ? LoadText(1609) : k.Position == 2 ? LoadText(1610) : none;
    t.Side = k.Side == 1 ? LoadText(1611) : k.Side == 2 ? LoadText(1612) : none;
    return t;
}

TfmCompareNorma::TfmCompareNorma(QWidget *parent) : TFormBase(parent)
{
    setObjectName(QStringLiteral("fmCompareNorma"));
    HelpContext = HelpContexts::CompareNorma;
    setProperty("HelpContext", HelpContexts::CompareNorma);
    // The buttons keep their distance from the bottom edge of this first size.
    SetClientSize(310, 212);

    // Without a width the label is only placed and keeps its own size; with one it gets a fixed
    // box 16 pixels high, centred or left-aligned.
    auto label = [this](const char *name, int x, int y, int width = 0, bool centred = false) {
        auto *l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        if (width > 0) {
            l->setGeometry(x, y, width, 16);
            l->setAlignment(centred ? Qt::AlignHCenter | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
        } else {
            l->move(x, y);
        }
        SetLabelColor(l, look::White);
        return l;
    };
    // Frames let the mouse through, so a press inside one reaches the form beneath instead of
    // stopping at the decoration.
    auto frame = [this](int x, int y, int w, int h) {
        auto *s = new TShape(this);
        s->setGeometry(x, y, w, h);
        s->PenColor = look::White;
        s->setAttribute(Qt::WA_TransparentForMouseEvents);
        return s;
    };

    RzBorder1 = frame(0, 0, 310, 212);
    lUslSozdNormy = label("lUslSozdNormy", 3, 2, 304, true);
    lVybor = label("lVybor", 7, 18);
    Shape9 = frame(1, 26, 308, 159);
    shPatient = frame(197, 26, 112, 159);
    lPatient = label("lPatient", 206, 18);

    // All six boxes share one click handler. It compares the whole set of ticks with the list's
    // filters, so it need not know which box was clicked.
    auto box = [this](const char *name, int y) {
        auto *b = new TALCheckBox(this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(6, y, 185, 17);
        b->OnClick = [this] { alchbxYearTimeClick(); };
        return b;
    };
    alchbxYearTime = box("alchbxYearTime", 39);
    alchbxAge = box("alchbxAge", 63);
    alchbxDelivery = box("alchbxDelivery", 87);
    alchbxPeriod = box("alchbxPeriod", 111);
    alchbxPosition = box("alchbxPosition", 137);
    alchbxSide = box("alchbxSide", 161);
    lYearTime = label("lYearTime", 205, 40, 100);
    lAge = label("lAge", 205, 64, 100);
    lDelivery = label("lDelivery", 205, 88, 100);
    lPeriod = label("lPeriod", 205, 112, 100);
    lPosition = label("lPosition", 205, 138, 100);
    lSide = label("lSide", 205, 162, 100);
    lWhole = label("lWhole", 9, 190, 290);
    lSelection = label("lSelection", 9, 206, 290);

    albnNormaStatustics = new TALButton(this);
    albnNormaStatustics->setObjectName(QStringLiteral("albnNormaStatustics"));
    albnNormaStatustics->setGeometry(291, 1, 18, 18);
    albnNormaStatustics->setText(QStringLiteral("+"));
    albnNormaStatustics->setToolTip(LoadText(2621));
    albnNormaStatustics->OnClick = [this] { albnNormaStatusticsClick(); };

    allstbxCompareList = new TALListBox(this);
    allstbxCompareList->setObjectName(QStringLiteral("allstbxCompareList"));
    allstbxCompareList->setGeometry(3, 224, 120, 40);
    allstbxCompareList->hide();

    albnOk = new TALButton(this);
    albnOk->setObjectName(QStringLiteral("albnOk"));
    // Top is 212 - 2 - 24 = 186, two pixels clear of the bottom edge. In the unbound form the
    // buttons cover the place of lWhole and lSelection, which are hidden then.
    albnOk->setGeometry(56, 212 - 2 - 24, 100, 24);
    albnOk->ModalResult = mrOk;
    albnCancel = new TALButton(this);
    albnCancel->setObjectName(QStringLiteral("albnCancel"));
    albnCancel->setGeometry(156, 212 - 2 - 24, 100, 24);
    albnCancel->ModalResult = mrCancel;

    lStatistikaVibrNormy = label("lStatistikaVibrNormy", 317, 2, 345, true);
    for (int n = 0; n < 7; ++n) {
        // Rows are 52 pixels apart: the first starts at 26, the seventh at 26 + 52 * 6 = 338 and
        // ends at 382, just inside the opened height of 383.
        const int top = 26 + 52 * n;
        Shapes[size_t(n)] = frame(315, top, 349, 44);
        auto stat = [&](const char *name, int x, int y) {
            return label(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(n + 1).toLatin1().constData(), x, y, 110);
        };
        lLayer[size_t(n)] = stat("lLayer", 319, top + 1);
        lMin[size_t(n)] = stat("lMin", 321, top + 13);
        lMax[size_t(n)] = stat("lMax", 321, top + 27);
        lAverage[size_t(n)] = stat("lAverage", 421, top + 13);
        lRMSD[size_t(n)] = stat("lRMSD", 421, top + 27);
        lExtremum[size_t(n)] = stat("lExtremum", 541, top + 13);
        lLayer[size_t(n)]->setText(LoadText(1122) + QStringLiteral(" %1").arg(n + 1));
    }

    SetCaptions({{lUslSozdNormy, 1600}, {lVybor, 1603}, {alchbxYearTime, 1601}, {alchbxAge, 1102},
                 {alchbxDelivery, 223}, {alchbxPeriod, 1602}, {alchbxPosition, 201}, {alchbxSide, 204},
                 {lPatient, 401}, {albnOk, 301}, {albnCancel, 225}, {lStatistikaVibrNormy, 1606}});
    // The column captions sit on the frames' top lines, over them.
    for (QLabel *l : {lPatient, lVybor}) {
        // Sized only after SetCaptions, because the size comes from the text. The filled black
        // background then hides the piece of frame line behind the caption.
        l->adjustSize();
        l->setAutoFillBackground(true);
        QPalette pal = l->palette();
        pal.setColor(QPalette::Window, Qt::black);
        l->setPalette(pal);
        l->raise();
    }
    for (QLabel *l : {lYearTime, lAge, lDelivery, lPeriod, lPosition, lSide})
        l->setText(QStringLiteral("-"));
    // Opened, the pane's caption runs under the statistics button: the button stays on top.
    albnNormaStatustics->raise();
    // Until bound: the patient column, the counts and the statistics button stay hidden.
    for (QWidget *w : std::initializer_list<QWidget *>{shPatient, lPatient, lYearTime, lAge, lDelivery, lPeriod,
                                                       lPosition, lSide, lWhole, lSelection, albnNormaStatustics})
        w->hide();
    // Anchored while the client height is still 212, the height the button positions were worked
    // out for.
    AnchorBottom(albnOk);
    AnchorBottom(albnCancel);
    ApplyFormFonts(this);
    BindDialogKeys(this, albnCancel, albnOk);
    EnableBackgroundDrag(this);
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

// Fits the outer border to every new size and puts it back under the other controls. It uses
// RzBorder1, so the constructor must have made that shape before a resize event arrives.
void TfmCompareNorma::resizeEvent(QResizeEvent *e)
{
    TFormBase::resizeEvent(e);
    RzBorder1->setGeometry(0, 0, width(), height());
    RzBorder1->lower();
}

// The order here is the order of NormFilter: index 0 is the season, 5 the side. Ticks reads the
// boxes by this index and ShowPatientConditions sets them by it, so reordering would attach ticks
// to the wrong conditions.
std::array<TALCheckBox *, 6> TfmCompareNorma::Boxes() const
{
    return {alchbxYearTime, alchbxAge, alchbxDelivery, alchbxPeriod, alchbxPosition, alchbxSide};
}

NormFilter TfmCompareNorma::Ticks() const
{
    NormFilter f{};
    const auto boxes = Boxes();
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = boxes[i]->isChecked();
    return f;
}

// Binds the form in a fixed order: panel and visible column first, then list and ticks, then
// texts, counts and statistics. A null panel leaves the form unbound.
void TfmCompareNorma::ShowPatientConditions(TIzmerPanel *panel)
{
    if (!panel)
        return;
    // 1.
    Panel = panel;
    for (QWidget *w : std::initializer_list<QWidget *>{shPatient, lPatient, lYearTime, lAge, lDelivery, lPeriod,
                                                       lPosition, lSide, lWhole, lSelection, albnNormaStatustics})
        w->show();
    // The extra 48 pixels make room for the two count lines, the lower of which ends at 222, above
    // the anchored buttons.
    SetClientSize(310, 260);
    // 2. A kept list shows its filters (no rescan); a new one lists every norm file.
    if (panel->NormList) {
        const auto boxes = Boxes();
        for (size_t i = 0; i < boxes.size(); ++i)
            boxes[i]->setChecked(panel->NormList->Filters[i]);
    } else {
        // The panel holds the list by shared pointer, so it outlives this form and the next
        // opening finds it with its filters.
        panel->NormList = std::make_shared<TNormaList>(panel->Data, false);
        const auto busy = BusyCursor();
        panel->NormList->ScanFolder(ProgramSettings->NormBase);
    }
    // 3.
    const NormConditionTexts t = ConditionTexts(*panel->NormList->ReferenceKey);
    lYearTime->setText(t.Season);
    lAge->setText(t.Age);
    lDelivery->setText(t.Childbirths);
    lPeriod->setText(t.Period);
    lPosition->setText(t.Position);
    lSide->setText(t.Side);
    // 4. The ticks equal the flags: only the counts and OK.
    alchbxYearTimeClick();
    // 5.
    const auto busy = BusyCursor();
    // Called explicitly because the click handler computes statistics only when the ticks differ
    // from the filters, which they do not here.
    ShowNormStatistics();
}

// Brings the list and the display in line with the ticks. The bound test uses isHidden, which
// reflects the label's own show or hide call, so it already works while the form itself is not yet
// on screen; isVisible would be false then.
void TfmCompareNorma::alchbxYearTimeClick()
{
    // 1. Unbound: a tick is only a tick.
    if (lPatient->isHidden() || !Panel || !Panel->NormList)
        return;
    TNormaList &list = *Panel->NormList;
    // 2.
    const NormFilter ticks = Ticks();
    // Equal ticks skip the scan and only refresh the counts. Otherwise Filters is assigned before
    // ScanFolder, so that the scan works with the new choice.
    if (ticks != list.Filters) {
        list.Filters = ticks;
        const auto busy = BusyCursor();
        list.ScanFolder(ProgramSettings->NormBase);
        if (list.Count() > 0) {
            ShowNormStatistics();
        } else {
            // With no file left there is nothing to compute from; a default set of statistics
            // replaces the previous choice's texts, which would otherwise stay in the pane.
            NormLayerStatistics zero;
            ShowStatistics(zero);
        }
    }
    // 3.
    lWhole->setText(LoadText(1604) + QString::number(list.TotalFiles));
    lSelection->setText(LoadText(1605) + QString::number(list.Count()));
    // An empty selection cannot be confirmed with this button; SelectNormFiltersOf tests the count
    // again on its own.
    albnOk->setEnabled(list.Count() > 0);
}

// Uses the files already listed and does not scan, so a changed filter must be followed by
// ScanFolder first.
void TfmCompareNorma::ShowNormStatistics()
{
    if (!Panel || !Panel->NormList)
        return;
    ShowStatistics(ComputeNormLayerStatistics(Panel->NormList->Files()));
}

void TfmCompareNorma::ShowStatistics(const NormLayerStatistics &s)
{
    for (size_t L = 0; L < 7; ++L) {
        const StatisticsTexts t = StatisticsTextsOf(s.Mean[L], s.RMSD[L], s.Min[L], s.Max[L], s.Extremum[L]);
        lMin[L]->setText(t.Min);
        lMax[L]->setText(t.Max);
        lAverage[L]->setText(t.Average);
        lExtremum[L]->setText(t.Extremum);
        lRMSD[L]->setText(t.RMSD);
    }
}

// The button's caption is the only record of the pane's state: "+" closed, "-" open. The button
// moves with the right edge: 646 + 18 = 664 of 665 when open, 291 + 18 = 309 of 310 when closed.
// Closing returns to the bound height of 260.
void TfmCompareNorma::albnNormaStatusticsClick()
{
    if (albnNormaStatustics->text() == QStringLiteral("+")) {
        albnNormaStatustics->setText(QStringLiteral("-"));
        albnNormaStatustics->move(646, albnNormaStatustics->y());
        SetClientSize(665, 383);
        albnNormaStatustics->setToolTip(LoadText(2622));
    } else {
        albnNormaStatustics->setText(QStringLiteral("+"));
        albnNormaStatustics->move(291, albnNormaStatustics->y());
        SetClientSize(310, 260);
        albnNormaStatustics->setToolTip(LoadText(2621));
    }
}

bool SelectNormFiltersOf(TIzmerPanel *panel)
{
    if (!panel)
        return false;
    // The norm selection is a command of its own: a bad norm file is told once in it, not at every tick.
    BeginNormCommand();
    // The panel may be destroyed while the modal form runs; the guard then becomes null and the
    // result is false.
    QPointer<TIzmerPanel> guard = panel;
    const int result = RunModalForm(fmCompareNorma, [&](TfmCompareNorma &f) { f.ShowPatientConditions(panel); });
    return result == mrOk && guard && guard->NormList && guard->NormList->Count() > 0;
}

void ComparePickedPanelsWithNorm(TPatientPanels &set)
{
    NormFilter ticks{};
    const int result = RunModalForm(
        fmCompareNorma, [](TfmCompareNorma &) {}, [&](TfmCompareNorma &f, int) { ticks = f.Ticks(); });
    if (result != mrOk)
        return;
    const QList<TIzmerPanel *> panels = set.PanelList;
    for (const QPointer<TIzmerPanel> p : panels) {
        if (!p || !p->Picked)
            continue;
        if (!p->NormList)
            p->NormList = std::make_shared<TNormaList>(p->Data, false);
        // Assigned and scanned even when the ticks equal the old filters, unlike in the bound
        // form.
        p->NormList->Filters = ticks;
        {
            // The inner block ends the hourglass with the scan, before the panel is rearranged.
            const auto busy = BusyCursor();
            p->NormList->ScanFolder(ProgramSettings->NormBase);
        }
        // Set either way: a panel whose scan finds nothing has its norm comparison switched off,
        // while its HistogramMode stays as it was. If two panels are picked and only one has
        // matches, just that one enters the comparison, but both are rearranged and recalculated.
        p->NormComparison = p->NormList->Count() > 0;
        // The images take the mouse in histogram mode by themselves: no handlers to bind.
        if (p->NormComparison)
            p->HistogramMode = true;
        p->ArrangeControls();
        p->UpdateStatistics(true);
        if (TPanelsHost *host = set.Host(); host && p)
            host->RecomputeLayerHistograms(p);
    }
}
