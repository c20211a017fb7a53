/*
 * Shows the measurements accepted into four report categories, one tab per category, and prints
 * their report pages. Lines gathered through AddToReportLists stay in Categories until
 * ShowReportLists copies them into the list boxes and runs the window modally. The boxes hold text
 * only: a selected row leads back to its line by position, so rows and Categories must keep the
 * same order. Both print commands build their pages from Categories and pass through the same
 * printer preparation, printer dialog and page drawing. Template editing runs in a second window
 * that lives as long as this one and writes its texts to ProgramSettings.
 */
#include "reports/Ufmotchetresult.h"

#include "reports/Ufmotchet.h"
#include "reports/Ufmotchetshablon.h"
#include "reports/archivelist.h"
#include "reports/reportpage.h"
#include "settings/longwork.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/commondialogs.h"
#include "settings/printchoices.h"
#include "settings/guard.h"
#include "settings/printoutput.h"
#include "settings/texthelpers.h"
#include "settings/helpcontexts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPrinter>
#include <QScopeGuard>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

// Not an owner: the constructor points it at the new window and the destructor clears it.
TfmOtchetResult *fmOtchetResult = nullptr;

namespace {
constexpr int kRowHeight = 16;

// Qt keeps override cursors on a stack, so each set needs its restore. Tying the pair to a scope
// restores the cursor on an early return or an exception too.
struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};
} // namespace

TfmOtchetResult::TfmOtchetResult(TOtchetPatientsList *archive, QWidget *parent)
    : TFormBase(parent), Categories(archive)
{
    setObjectName(QStringLiteral("fmOtchetResult"));
    HelpContext = HelpContexts::Report;
    fmOtchetResult = this;
    SetClientSize(503, 464);

    rzpctrlOtchet = new QTabWidget(this);
    rzpctrlOtchet->setObjectName(QStringLiteral("rzpctrlOtchet"));
    rzpctrlOtchet->setGeometry(0, 0, 503, 319);
    // Without scroll buttons the four titles have to share the strip and long ones are elided; the
    // tooltip set with each tab carries the full title.
    rzpctrlOtchet->setUsesScrollButtons(false);
    rzpctrlOtchet->setElideMode(Qt::ElideRight);
    rzpctrlOtchet->setStyleSheet(QStringLiteral(
        "QTabWidget::pane { border: 1px solid #808080; background: black; }"
        "QTabBar::tab { background: black; color: #808080; border: 1px solid #808080; border-bottom: none;"
        " padding: 2px 6px; }"
        "QTabBar::tab:selected { color: white; border-color: white; font-weight: bold; }"
        "QTabBar::tab:hover { color: lime; }"));
    const char *pageNames[4] = {"tshNorma", "tshOchagIzmenElektropr", "tshGruppaRiska", "tshNarushMammShemy"};
    const char *listNames[4] = {"allstbxNorma", "allstbxOchagIzmenElektropr", "allstbxGruppaRiska",
                                "allstbxNarushMammShemy"};
    QWidget *pages[4];
    TALListBox *lists[4];
    // The index c is at once the tab index and the category number, and ActiveCategory and
    // PrepareLists rely on that. A change of tab order must go with the same change in the name
    // arrays, Lists, IncludeBoxOf and the counts in PrepareLists.
    for (int c = 0; c < 4; ++c) {
        pages[c] = new QWidget(rzpctrlOtchet);
        pages[c]->setObjectName(QLatin1String(pageNames[c]));
        lists[c] = new TALListBox(pages[c]);
        auto *fill = new QVBoxLayout(pages[c]);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(lists[c]);
        lists[c]->setObjectName(QLatin1String(listNames[c]));
        lists[c]->setUniformItemSizes(true);
        lists[c]->setSelectionMode(QAbstractItemView::SingleSelection);
        // Rows black with white text.
        lists[c]->setStyleSheet(QStringLiteral("QListWidget { background: black; color: white; } QListWidget::item { color: white; }"
                                               "QListWidget::item:selected { background: #808080; color: white; }"));
        rzpctrlOtchet->addTab(pages[c], LoadText(CategoryTitleId(c)));
        rzpctrlOtchet->setTabToolTip(c, LoadText(CategoryTitleId(c)));
        // The clicked item is not passed on, because albnShablonClick reads the tab's selection
        // itself.
        connect(lists[c], &QListWidget::itemDoubleClicked, this, Guarded([this](QListWidgetItem *) {
                    albnShablonClick();
                }));
    }
    tshNorma = pages[0];
    tshOchagIzmenElektropr = pages[1];
    tshGruppaRiska = pages[2];
    tshNarushMammShemy = pages[3];
    allstbxNorma = lists[0];
    allstbxOchagIzmenElektropr = lists[1];
    allstbxGruppaRiska = lists[2];
    allstbxNarushMammShemy = lists[3];

    auto label = [this](int x, int y) {
        auto *l = new QLabel(this);
        l->move(x, y);
        QFont f = l->font();
        f.setPixelSize(13);
        l->setFont(f);
        SetLabelColor(l, look::White);
        return l;
    };
    lPrint = label(95, 325);
    lPrint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lPatientov = label(434, 325);
    // Over the foot of the lists while PRINT ALL runs.
    lPrintProgress = label(0, 0);
    lPrintProgress->setObjectName(QStringLiteral("lPrintProgress"));
    // Spans y 296 to 316, just inside the tab control's height of 319.
    lPrintProgress->setGeometry(2, 296, 499, 20);
    lPrintProgress->setAlignment(Qt::AlignCenter);
    // A label paints no background of its own by default, so without this the list rows would show
    // through the progress text.
    lPrintProgress->setAutoFillBackground(true);
    QPalette progressColours = lPrintProgress->palette();
    progressColours.setColor(QPalette::Window, QColor(look::DarkGrey));
    lPrintProgress->setPalette(progressColours);
    lPrintProgress->hide();
    auto check = [this](int y) {
        auto *c = new TALCheckBox(this);
        c->setGeometry(8, y, 420, 17);
        c->OnPaint = PaintArchiveCheckBox;
        c->setChecked(true);
        return c;
    };
    alchbxNorma = check(344);
    alchbxOchagIzmenElektropr = check(367);
    alchbxGruppaRiska = check(390);
    alchbxNarushMammShemy = check(413);
    auto count = [this](int y) {
        auto *e = new TALEdit(this);
        e->setGeometry(434, y, 57, 22);
        e->setReadOnly(true);
        return e;
    };
    aledNorma = count(343);
    aledOchagIzmenElektropr = count(366);
    aledGruppaRiska = count(389);
    aledNarushMammShemy = count(412);
    auto button = [this](int x, int w) {
        auto *b = new TALButton(this);
        b->setGeometry(x, 438, w, 24);
        AnchorBottom(b);
        return b;
    };
    albnShablon = button(12, 100);
    albnPrintCurrent = button(112, 140);
    albnPrint = button(252, 140);
    // The button both runs PrintAllReports and ends the modal run with mrOk; PrintAllReports sets
    // ModalResult back to 0 when printing fails.
    albnPrint->ModalResult = mrOk;
    albnCancel = button(392, 100);
    albnCancel->ModalResult = mrCancel;

    SetCaptions({{albnShablon, 3400}, {albnCancel, 225}, {lPatientov, 3108}, {lPrint, 3401}});
    albnPrint->setText(LoadText(120) + QLatin1Char(' ') + LoadText(3403));
    albnPrintCurrent->setText(LoadText(120) + QLatin1Char(' ') + LoadText(3402));
    for (int c = 0; c < 4; ++c)
        IncludeBoxOf(c)->setText(LoadText(CategoryTitleId(c)));
    ApplyFormFonts(this);
    for (TALListBox *l : Lists())
        SetFormFont(l);
    SetFormFont(rzpctrlOtchet);
    // Has to follow the captions and fonts, as the fitted size depends on both. lPrint gets a
    // fixed width instead, since its centring needs room around the text: 95 + 313 = 408, short of
    // the count column at 434.
    lPatientov->adjustSize();
    lPrint->resize(313, 16);

    albnShablon->OnClick = [this] { albnShablonClick(); };
    albnPrintCurrent->OnClick = [this] { albnPrintCurrentClick(); };
    albnPrint->OnClick = [this] { PrintAllReports(); };
    BindDialogKeys(this, albnCancel);
    EnableBackgroundDrag(this, {aledNorma, aledOchagIzmenElektropr, aledGruppaRiska, aledNarushMammShemy});

    // albnShablonClick dereferences this window unchecked, so it has to exist for as long as the
    // form can be clicked.
    fmOtchetShablon = std::make_unique<TfmOtchetShablon>();
}

TfmOtchetResult::~TfmOtchetResult()
{
    fmOtchetShablon.reset();
    // The test keeps this destructor from clearing the pointer when it already names another
    // instance.
    if (fmOtchetResult == this)
        fmOtchetResult = nullptr;
}

std::array<TALListBox *, 4> TfmOtchetResult::Lists() const
{
    return {allstbxNorma, allstbxOchagIzmenElektropr, allstbxGruppaRiska, allstbxNarushMammShemy};
}

// at() throws std::out_of_range for a category outside 0..3 instead of reading past the array.
TALListBox *TfmOtchetResult::ListOf(int category) const { return Lists().at(size_t(category)); }

TALCheckBox *TfmOtchetResult::IncludeBoxOf(int category) const
{
    const std::array<TALCheckBox *, 4> boxes = {alchbxNorma, alchbxOchagIzmenElektropr, alchbxGruppaRiska,
                                                alchbxNarushMammShemy};
    return boxes.at(size_t(category));
}

// Changes Categories only; the list boxes, counts and tabs follow at the next PrepareLists.
void TfmOtchetResult::AddToReportLists(const TReportLine &line, int category)
{
    Categories.AddToReportLists(line, category);
}

void TfmOtchetResult::ClearReportLists() { Categories.ClearReportLists(); }

// Rebuilds every tab from Categories, so calling it again duplicates nothing, but it also resets
// the include boxes the user changed. With 0, 3, 0 and 2 lines, tabs 1 and 3 are visible and their
// boxes checked, boxes 0 and 2 are unchecked and disabled, and tab 1 becomes current. With no
// lines at all, every tab is hidden and the current index is not set.
void TfmOtchetResult::PrepareLists()
{
    const std::array<TALEdit *, 4> counts = {aledNorma, aledOchagIzmenElektropr, aledGruppaRiska,
                                             aledNarushMammShemy};
    int first = -1;
    for (int c = 0; c < kReportCategoryCount; ++c) {
        TALListBox *list = ListOf(c);
        list->clear();
        for (const TCategoryLine &line : Categories.Lines(c)) {
            // Constructing the item with the list as parent appends it and gives the list
            // ownership. Appending in the order of Lines is what keeps row n equal to line n.
            auto *item = new QListWidgetItem(line.Text, list);
            item->setSizeHint(QSize(0, kRowHeight));
        }
        const bool any = list->count() > 0;
        counts[size_t(c)]->setText(QString::number(list->count()));
        IncludeBoxOf(c)->setChecked(any);
        IncludeBoxOf(c)->setEnabled(any);
        rzpctrlOtchet->setTabVisible(c, any);
        if (any && first < 0)
            first = c;
    }
    if (first >= 0)
        rzpctrlOtchet->setCurrentIndex(first);
    // Hiding or showing tabs moves the right end of the strip, so the mask has to be computed
    // again.
    UpdateMask();
}

void TfmOtchetResult::ShowReportLists(QWidget *)
{
    PrepareLists();
    ShowModal();
}

// Hidden tabs keep their index, so the current index is the category even when earlier tabs are
// hidden. Without a current tab Qt gives -1, which is raised to 0 because ListOf would throw on
// it.
int TfmOtchetResult::ActiveCategory() const { return std::max(0, rzpctrlOtchet->currentIndex()); }

// Returns null when nothing is selected or the row has no matching line, as can happen if
// Categories changed after the boxes were filled. The pointer leads into Categories' own storage,
// so use it before lines are added or cleared.
const TCategoryLine *TfmOtchetResult::SelectedLine(int category) const
{
    const TALListBox *list = ListOf(category);
    const QList<QListWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int row = list->row(selected.first());
    const auto &lines = Categories.Lines(category);
    return row >= 0 && size_t(row) < lines.size() ? &lines[size_t(row)] : nullptr;
}

// Edits the template of the current tab's category. The texts go back to ProgramSettings and into
// the ini file only when the window closes with mrOk; any other result leaves the settings as they
// were.
void TfmOtchetResult::albnShablonClick()
{
    const int category = ActiveCategory();
    TfmOtchetShablon &t = *fmOtchetShablon;
    t.LoadTexts(*ProgramSettings, category);
    // The example: the selected line of the tab, else its first; an empty tab shows no values.
    const TCategoryLine *line = SelectedLine(category);
    if (!line && !Categories.Lines(category).empty())
        line = &Categories.Lines(category).front();
    t.ShowValues(line ? FillTemplateResults(*line, category, Categories, Categories.Archive(), ArchiveDateLocale())
                      : ReportPageValues{});
    // Restores full opacity on every way out, including the early return and an exception. Until
    // then the form stays at 200/255, about 78 percent, behind the template window.
    struct Opaque {
        TfmOtchetResult *f;
        ~Opaque() { f->setWindowOpacity(1.0); }
    } opaque{this};
    setWindowOpacity(200.0 / 255.0);
    if (t.ShowModal() != mrOk)
        return;
    t.StoreTexts(*ProgramSettings, category);
    ProgramSettings->SaveToIni();
}

// Prints one page for the selected line, whatever the include boxes say. Unlike the template
// example it does not fall back to the first line: with no selection nothing is printed.
void TfmOtchetResult::albnPrintCurrentClick()
{
    const int category = ActiveCategory();
    const TCategoryLine *line = SelectedLine(category);
    if (!line)
        return;
    const ReportPrintPage page{*line, category};
    QPrinter printer(QPrinter::HighResolution);
    // Named before the dialog: it offers the report's name for a file and keeps its choices as the report's.
    PrepareReportPrinter(printer);
    if (!ChoosePrinter(this, printer))
        return;
    PrepareReportPrinter(printer); // the page is laid out upright, whatever the dialog was turned to
    // Set only after the printer dialog has closed, so the dialog keeps the normal cursor.
    TWaitCursor wait;
    PrintOn(printer, [&](QPagedPaintDevice &device) {
        PrintReportPages(device, {page}, Categories, Categories.Archive(), ArchiveDateLocale());
    });
}

// Prints the categories whose include box is checked. Empty ones drop out because PrepareLists
// unchecked and disabled their boxes.
void TfmOtchetResult::PrintAllReports()
{
    std::array<bool, 4> included{};
    for (int c = 0; c < kReportCategoryCount; ++c)
        included[size_t(c)] = IncludeBoxOf(c)->isChecked();
    const QList<ReportPrintPage> pages = AllReportPages(Categories, included);
    QPrinter printer(QPrinter::HighResolution);
    PrepareReportPrinter(printer); // named before the dialog, as PRINT SINGLE's
    if (!ChoosePrinter(this, printer))
        return;
    PrepareReportPrinter(printer);
    // The wait cursor, the window drawn again where the print dialog was, input made meanwhile dropped.
    TLongWork work(this);
    // Declared after work, so it runs first on leaving: the label is hidden while the TLongWork
    // still exists, also when printing throws.
    const auto hideProgress = qScopeGuard([this] { lPrintProgress->hide(); });
    // A long print shows the page it draws: the label alone is repainted, the event queue is left alone.
    QElapsedTimer clock;
    clock.start();
    const auto progress = [this, &clock](int page, int count) {
        // The delay only holds back the first appearance, so a short print shows no label. Once
        // the label is shown, isHidden() is false and each further call updates it.
        if (lPrintProgress->isHidden() && clock.elapsed() < PrintProgressDelayMs)
            return;
        lPrintProgress->setText(FormatNumberedText(LoadText(30340), {page, count}));
        lPrintProgress->raise();
        lPrintProgress->show();
        // repaint() draws at once, whereas update() would wait for an event loop that gets no turn
        // while pages are drawn.
        lPrintProgress->repaint();
    };
    // A print that failed (a file that could not be written) keeps the window open with its lists, so that
    // it can be printed again elsewhere.
    auto failed = qScopeGuard([this] { ModalResult = 0; });
    PrintOn(printer, [&](QPagedPaintDevice &device) {
        PrintReportPages(device, pages, Categories, Categories.Archive(), ArchiveDateLocale(), progress);
    });
    // Reached only when PrintOn returns normally. An exception skips it, and the guard then clears
    // ModalResult.
    failed.dismiss();
}

// Cuts the unused part of the tab strip out of the window's shape; the cut part is neither drawn
// nor clickable. With visible tabs 120 and 90 wide from x 0, right becomes 210, and in a window
// 503 wide the rectangle removed starts at 210 and is 293 wide.
void TfmOtchetResult::UpdateMask()
{
    // The tab strip right of the last visible tab is the window's see-through colour.
    const QTabBar *bar = rzpctrlOtchet->tabBar();
    int right = 0;
    for (int i = 0; i < bar->count(); ++i)
        if (bar->isTabVisible(i))
            right = std::max(right, bar->tabRect(i).right() + 1);
    const QPoint origin = bar->mapTo(this, QPoint(0, 0));
    const int stripHeight = origin.y() + bar->sizeHint().height();
    const QRect free(origin.x() + right, 0, width() - origin.x() - right, stripHeight);
    // With no visible tab, or tabs reaching the window's edge, nothing is to be cut; clearing also
    // removes a mask left from an earlier layout.
    if (free.width() <= 0 || right == 0) {
        clearMask();
        return;
    }
    setMask(QRegion(rect()).subtracted(QRegion(free)));
}

// The mask is a fixed region in window coordinates and does not follow a new size by itself.
void TfmOtchetResult::resizeEvent(QResizeEvent *e)
{
    TFormBase::resizeEvent(e);
    UpdateMask();
}

// Repeats the computation on showing, because tab positions measured while the window was hidden
// may not be the final ones.
void TfmOtchetResult::showEvent(QShowEvent *e)
{
    TFormBase::showEvent(e);
    UpdateMask();
}
