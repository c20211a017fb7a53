/*
 * Runs a modal form that filters an archive of measurements by criteria taken from its controls,
 * and copies, prints or sorts the listed lines into report lists. Change handlers write to
 * ArchiveList->Criteria, and FilterArchiveList then rebuilds the list box, the counts and the
 * button states. The list box is the working set: saving, printing and reporting read it through
 * ListedLines, so lines removed from it are left out there. ArchiveList stays null until late in
 * the constructor, which CommonClick and the edits' change handlers use to start no filtering
 * while the controls are being filled.
 */
#include "reports/Ufmotchet.h"

#include "measurement/Upatientdata.h"
#include "measurement/codefilename.h"
#include "measurement/patientpanels.h"
#include "platform/filecopy.h"
#include "reports/archivecopy.h"
#include "reports/archiveprint.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commondialogs.h"
#include "settings/printchoices.h"
#include "settings/copydestinations.h"
#include "settings/criticalsound.h"
#include "settings/guard.h"
#include "settings/longwork.h"
#include "settings/printoutput.h"
#include "settings/texthelpers.h"
#include "settings/helpcontexts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPrinter>
#include <QSet>

TfmOtchet *fmOtchet = nullptr;

namespace {
constexpr QRgb kGreen = 0x008000;
constexpr QRgb kLime = 0x00FF00;
// Data roles of a list line: its file name, and the address of its record as a number. The address
// holds only as long as that record lives, so after a new scan the list box has to be filled again
// before ListedLines reads it.
constexpr int kLineFileRole = Qt::UserRole;
constexpr int kLineRecordRole = Qt::UserRole + 1;

// Check boxes and radio buttons of the form: green text when checked (lime while active), grey when not
// (white while active); disabled dark grey inside a grey frame.
TLookColors ChoiceLook(TLookColors base, const TControlState &s)
{
    const bool active = s.Focused || s.MouseOver || s.Held;
    // Tested first, so a disabled box is dark grey even when it is checked.
    if (!s.Enabled) {
        base.FontColor = look::DarkGrey;
        base.BorderColor = look::Grey;
    } else if (s.State == TCheckBoxState::cbChecked) {
        base.FontColor = active ? kLime : kGreen;
    } else {
        base.FontColor = active ? look::White : look::Grey;
    }
    return base;
}

// Tells whether the stored colour changed. An absent value keeps the old colour and counts as no
// change.
bool TakeColor(QRgb &into, const std::optional<QRgb> &v)
{
    if (!v || into == *v)
        return false;
    into = *v;
    return true;
}

// Returns true when border and font colour were already right. The blank and fill colours are
// taken over as well, but a change in them does not show in the result.
bool PaintChoice(TALButtonBase *b, const TLookColors &look)
{
    TakeColor(b->BlankColor, look.BlankColor);
    TakeColor(b->Color, look.Color);
    bool changed = TakeColor(b->BorderColor, look.BorderColor);
    // The compound assignment calls TakeColor even when the border has changed; a short-circuiting
    // || would then leave the old font colour.
    changed |= TakeColor(b->FontColor, look.FontColor);
    return !changed;
}

// The label has no text yet and is not sized here; the constructor does that once captions and
// fonts are set.
QLabel *NewLabel(QWidget *parent, int x, int y, QRgb color = look::White)
{
    auto *l = new QLabel(parent);
    l->move(x, y);
    QFont f = l->font();
    f.setPixelSize(13);
    l->setFont(f);
    SetLabelColor(l, color);
    return l;
}

// Drops every typed character of the drive list.
class TNoTyping : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(e);
            // The emptiness test has to come before at(0). Keys without printable text, such as
            // the arrows and Enter, pass on, so the list can still be worked from the keyboard.
            return !k->text().isEmpty() && k->text().at(0).isPrint();
        }
        return false;
    }
};

} // namespace

bool PaintArchiveCheckBox(TALCheckBox *b)
{
    // The button library's own look comes first and ChoiceLook then replaces its font and border
    // colours, so the fill stays as the library gives it.
    return PaintChoice(b, ChoiceLook(CheckBoxLook(b->LookState()), b->LookState()));
}

namespace {
// Shows the hourglass for the life of the object. Qt stacks override cursors, so nested objects
// each take off one level, on an early return or an exception too.
struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};
} // namespace

// The order of the steps counts. Defaults are set before the handlers are attached, the criteria
// are read while ArchiveList is still null, and the report lists come last because they need the
// filled list.
TfmOtchet::TfmOtchet(QWidget *parent) : TFormBase(parent)
{
    HelpContext = HelpContexts::Report;
    setObjectName(QStringLiteral("fmOtchet"));
    SetClientSize(696, 594);
    shLeft = new TShape(this);
    shLeft->setGeometry(0, 0, 348, 594);
    shRight = new TShape(this);
    shRight->setGeometry(348, 0, 348, 594);

    auto edit = [this](int x, int y, int w, int maxLength = 0) {
        auto *e = new TALEdit(this);
        e->setGeometry(x, y, w, 22);
        // A length of 0 leaves the edit's own limit as it is.
        if (maxLength > 0)
            e->setMaxLength(maxLength);
        return e;
    };
    auto button = [this](int x, int y, int w) {
        auto *b = new TALButton(this);
        b->setGeometry(x, y, w, 24);
        return b;
    };
    auto check = [this](int x, int y, int w) {
        auto *c = new TALCheckBox(this);
        c->setGeometry(x, y, w, 17);
        return c;
    };
    auto radio = [this](int x, int y, int w) {
        auto *r = new TALRadioButton(this);
        r->setGeometry(x, y, w, 17);
        // Qt's own exclusivity works among the buttons of one parent. All radio buttons here have
        // the form as parent, so it would treat the four groups as one.
        r->setAutoExclusive(false); // groups are kept by the handlers below
        return r;
    };

    // Archive.
    lCurrentArchive = NewLabel(this, 10, 8);
    aledCurrentArchive = edit(10, 26, 246);
    aledCurrentArchive->setReadOnly(true);
    albnArhivSearch = button(262, 25, 78);
    // Date.
    alchbxDate = check(10, 58, 150);
    lDay = NewLabel(this, 74, 76, look::DarkGrey);
    lMonth = NewLabel(this, 112, 76, look::DarkGrey);
    lYear = NewLabel(this, 166, 76, look::DarkGrey);
    lFrom = NewLabel(this, 10, 98);
    lTo = NewLabel(this, 10, 124);
    aledFromDay = edit(70, 96, 30, 2);
    aledFromMonth = edit(114, 96, 30, 2);
    aledFromYear = edit(158, 96, 46, 4);
    aledToDay = edit(70, 122, 30, 2);
    aledToMonth = edit(114, 122, 30, 2);
    aledToYear = edit(158, 122, 46, 4);
    const int slashX[2] = {104, 148};
    for (int i = 0; i < 4; ++i) {
        // Two slashes for each date, the upper row first: i = 3 gives x 148 and y 124.
        // UpdateDateLabels relies on this order when it pairs each slash with the edits beside it.
        lSlash[size_t(i)] = NewLabel(this, slashX[i % 2], i < 2 ? 98 : 124, look::Grey);
        lSlash[size_t(i)]->setText(QStringLiteral("/"));
    }
    // Age range.
    alchbxVozrDiapazon = check(10, 156, 200);
    alrbn20 = radio(26, 178, 90);
    alrbn21_30 = radio(120, 178, 76);
    alrbn31_40 = radio(204, 178, 76);
    alrbn41_50 = radio(26, 198, 90);
    alrbn51_60 = radio(120, 198, 76);
    alrbn61 = radio(204, 198, 90);
    alrbnVozrRuchn = radio(26, 220, 94);
    lVozrOt = NewLabel(this, 124, 221);
    aledVozrOt = edit(160, 218, 30, 2);
    lVozrDo = NewLabel(this, 198, 221);
    aledVozrDo = edit(222, 218, 30, 2);
    // Pictures.
    alchbxViborSnimkov = check(10, 252, 250);
    alrbnViborSnimkov_Frontal = radio(26, 274, 110);
    alrbnViborSnimkov_Segments = radio(140, 274, 120);
    // Conductivity index.
    alchbxElectropr = check(10, 306, 250);
    // The tags 100 to 102 mark the three boxes of which CommonClick leaves at most one checked.
    alchbxElectropr->Tag = 100;
    alrbnVruchn = radio(26, 330, 96);
    lVerhnZnach = NewLabel(this, 126, 331);
    aledVerhnZnach = edit(176, 328, 44, 4);
    alrbnFloatOncoMarker = radio(26, 352, 250);
    alchbxLocalizatsia = check(26, 376, 250);
    alrbnLocalVneZMSbU = radio(42, 398, 300);
    alrbnLocalVneZMSsU = radio(42, 418, 300);
    alrbnLocalVZMS = radio(42, 438, 300);
    // Age scale.
    alchbxVozrShkala = check(10, 470, 250);
    alchbxVozrShkala->Tag = 101;
    alchbxBol95 = check(26, 492, 160);
    alchbxMen5 = check(190, 492, 150);
    // Divergence.
    alchbxRashGist = check(10, 524, 334);
    alchbxRashGist->Tag = 102;
    lBolee = NewLabel(this, 26, 549);
    aledRashGist = edit(76, 546, 30, 2);
    lProc = NewLabel(this, 110, 549);

    // Counts.
    lPatientov = NewLabel(this, 474, 8);
    lIzmer = NewLabel(this, 582, 8);
    lVsego = NewLabel(this, 356, 30);
    lOtbor = NewLabel(this, 356, 56);
    aledPatientCount = edit(474, 28, 100);
    aledIzmerCount = edit(582, 28, 100);
    aledRezultPatientCount = edit(474, 54, 100);
    aledResultIzmerCount = edit(582, 54, 100);
    for (TALEdit *e : {aledPatientCount, aledIzmerCount, aledRezultPatientCount, aledResultIzmerCount})
        e->setReadOnly(true);
    // The list.
    allstbxPatients = new TALListBox(this);
    allstbxPatients->setGeometry(356, 84, 332, 330);
    allstbxPatients->setSelectionMode(QAbstractItemView::ExtendedSelection);
    allstbxPatients->setUniformItemSizes(true);
    // Destination.
    lSelectDir = NewLabel(this, 356, 420);
    alchbxRemovableDrive = check(356, 440, 250);
    alchbxRemovableDrive->setEnabled(false);
    lDir = NewLabel(this, 356, 460);
    aledDestDir = edit(356, 478, 252);
    albnTargetSearch = button(612, 477, 76);
    // Takes the same strip as the destination edit and its search button (356 to 688), so
    // CommonClick shows either this box or those two.
    alcmbxDrives = new TALComboBox(this);
    alcmbxDrives->setGeometry(356, 477, 332, 24);
    // The filter is a child of the combo box and is deleted with it.
    alcmbxDrives->installEventFilter(new TNoTyping(alcmbxDrives));
    alcmbxDrives->hide();
    // Commands.
    albnPrinyatOtchet = button(356, 512, 166);
    albnPrintOtchet = button(522, 512, 166);
    albnPrint = button(356, 542, 110);
    albnDelete = button(466, 542, 110);
    albnSave = button(576, 542, 112);
    albnClose = new TALButton(this);
    albnClose->setGeometry(672, 2, 22, 20);
    albnClose->setText(QStringLiteral("x"));
    albnClose->ModalResult = mrCancel;

    // 1. Captions and fonts.
    SetCaptions({{lCurrentArchive, 402}, {albnArhivSearch, 406}, {alchbxDate, 170}, {lFrom, 3100}, {lTo, 3101},
                 {lDay, 214}, {lMonth, 215}, {lYear, 216}, {alchbxVozrDiapazon, 3111}, {alrbnVozrRuchn, 901},
                 {lVozrOt, 3118}, {lVozrDo, 3119}, {alchbxViborSnimkov, 3120}, {alrbnViborSnimkov_Frontal, 3121},
                 {alrbnViborSnimkov_Segments, 3122}, {alchbxElectropr, 3102}, {alrbnVruchn, 901},
                 {alrbnFloatOncoMarker, 909}, {lVerhnZnach, 3107}, {alchbxLocalizatsia, 3110},
                 {alrbnLocalVZMS, 3115}, {alchbxVozrShkala, 3103}, {alchbxBol95, 3104}, {alchbxMen5, 3105},
                 {alchbxRashGist, 1817}, {lBolee, 3107}, {lVsego, 1604}, {lOtbor, 1605}, {lPatientov, 3108},
                 {lIzmer, 3109}, {lSelectDir, 1504}, {alchbxRemovableDrive, 1508}, {lDir, 1503},
                 {albnTargetSearch, 406}, {albnPrinyatOtchet, 3126}, {albnPrintOtchet, 3127}, {albnPrint, 120},
                 {albnDelete, 3125}, {albnSave, 504}});
    alrbn20->setText(LoadText(3116) + QStringLiteral(" 20"));
    alrbn21_30->setText(QStringLiteral("21-30"));
    alrbn31_40->setText(QStringLiteral("31-40"));
    alrbn41_50->setText(QStringLiteral("41-50"));
    alrbn51_60->setText(QStringLiteral("51-60"));
    alrbn61->setText(LoadText(3117) + QStringLiteral(" 60"));
    alrbnLocalVneZMSbU->setText(LoadText(3112) + LoadText(3113));
    alrbnLocalVneZMSsU->setText(LoadText(3112) + LoadText(3114));
    lProc->setText(QStringLiteral("%"));
    ApplyFormFonts(this);
    SetFormFont(allstbxPatients);
    // A label's size follows from its text and its font, so this has to wait until both are set.
    for (QLabel *l : findChildren<QLabel *>())
        l->adjustSize();
    // Defaults.
    alrbn20->setChecked(true);
    alrbnViborSnimkov_Frontal->setChecked(true);
    alrbnVruchn->setChecked(true);
    aledVerhnZnach->setText(QStringLiteral("1.00"));
    alrbnLocalVneZMSbU->setChecked(true);
    alchbxBol95->setChecked(true);
    alchbxMen5->setChecked(true);
    aledRashGist->setText(QStringLiteral("40"));

    // Filters, handlers and paint hooks.
    for (TALEdit *e : DateEdits())
        InstallDigitsFilter(e, e->maxLength());
    InstallDigitsFilter(aledVozrOt, 2);
    InstallDigitsFilter(aledVozrDo, 2);
    InstallDigitsFilter(aledRashGist, 2);
    InstallDecimalFilter(aledVerhnZnach, false);
    // The form watches this edit's key releases to put back a value that is too large, see
    // aledVerhnZnachKeyUp.
    aledVerhnZnach->installEventFilter(this);
    for (TALEdit *e : DateEdits()) {
        connect(e, &QLineEdit::textChanged, this, Guarded([this] { DateEditChange(); }));
        e->installEventFilter(this);
    }
    for (TALEdit *e : {aledVozrOt, aledVozrDo}) {
        connect(e, &QLineEdit::textChanged, this, Guarded([this] { DateEditChange(); }));
        e->installEventFilter(this);
    }
    connect(aledVerhnZnach, &QLineEdit::textChanged, this, Guarded([this] { aledVerhnZnachChange(); }));
    connect(aledRashGist, &QLineEdit::textChanged, this, Guarded([this] { aledRashGistChange(); }));
    connect(aledDestDir, &QLineEdit::textChanged, this, Guarded([this] { aledDestDirChange(); }));
    // The two boxes of the age scale get a handler of their own below. CommonClick does not
    // compare WantAboveP95 and WantBelowP5, so a click on them through it would not filter the
    // list again.
    for (TALCheckBox *c : findChildren<TALCheckBox *>()) {
        c->OnPaint = PaintArchiveCheckBox;
        if (c != alchbxBol95 && c != alchbxMen5)
            c->OnClick = [this, c] { CommonClick(c); };
    }
    alchbxBol95->OnClick = [this] { alchbxBol95Click(); };
    alchbxMen5->OnClick = [this] { alchbxBol95Click(); };
    const std::initializer_list<std::initializer_list<TALRadioButton *>> groups = {
        {alrbn20, alrbn21_30, alrbn31_40, alrbn41_50, alrbn51_60, alrbn61, alrbnVozrRuchn},
        {alrbnViborSnimkov_Frontal, alrbnViborSnimkov_Segments},
        {alrbnVruchn, alrbnFloatOncoMarker},
        {alrbnLocalVneZMSbU, alrbnLocalVneZMSsU, alrbnLocalVZMS}};
    for (const auto &group : groups)
        for (TALRadioButton *r : group) {
            // A copy for the handler to keep: the initializer lists are gone when the constructor
            // returns.
            std::vector<TALRadioButton *> others(group.begin(), group.end());
            r->OnClick = [this, r, others] {
                for (TALRadioButton *o : others)
                    if (o != r)
                        o->setChecked(false);
                // Set after the others are cleared and before CommonClick, which then finds
                // exactly one button of the group checked. A click on the checked button leaves it
                // checked.
                r->setChecked(true);
                CommonClick(r);
            };
            r->OnPaint = [](TALRadioButton *b) {
                return PaintChoice(b, ChoiceLook(RadioButtonLook(b->LookState()), b->LookState()));
            };
        }
    // Builds the paint hook of a date edit. The colours of the column labels and slashes depend on
    // the focus and the mouse over several edits, so they are brought up to date whenever one of
    // these edits calls its hook.
    auto dateEditPaint = [this](QLabel *caption) {
        return [this, caption](TALEdit *e) {
            UpdateDateLabels();
            return PaintALEdit(e, caption);
        };
    };
    for (TALEdit *e : {aledFromDay, aledFromMonth, aledFromYear})
        e->OnPaint = dateEditPaint(lFrom);
    for (TALEdit *e : {aledToDay, aledToMonth, aledToYear})
        e->OnPaint = dateEditPaint(lTo);
    aledVerhnZnach->OnPaint = [this](TALEdit *e) { return PaintALEdit(e, lVerhnZnach); };
    aledRashGist->OnPaint = [this](TALEdit *e) {
        const bool done = PaintALEdit(e, lBolee);
        // Read after PaintALEdit has run with lBolee as its caption, so the percent sign takes the
        // colour that call has left on the label.
        SetLabelColor(lProc, lBolee->palette().color(QPalette::WindowText).rgb());
        return done;
    };
    aledDestDir->OnPaint = [this](TALEdit *e) { return PaintALEdit(e, lDir); };
    aledVozrOt->OnPaint = [this](TALEdit *e) { return PaintALEdit(e, lVozrOt); };
    aledVozrDo->OnPaint = [this](TALEdit *e) { return PaintALEdit(e, lVozrDo); };
    alcmbxDrives->OnPaint = [this](TALComboBox *c) { return PaintALComboBox(c, lDir); };
    albnArhivSearch->OnClick = [this] { albnArhivSearchClick(); };
    albnTargetSearch->OnClick = [this] { albnTargetSearchClick(); };
    albnSave->OnClick = [this] { albnSaveClick(); };
    albnPrint->OnClick = [this] { albnPrintClick(); };
    albnDelete->OnClick = [this] { albnDeleteClick(); };
    albnPrinyatOtchet->OnClick = [this] { albnPrinyatOtchetClick(); };
    albnPrintOtchet->OnClick = [this] { albnPrintOtchetClick(); };
    connect(allstbxPatients, &QListWidget::itemSelectionChanged, this,
            Guarded([this] { allstbxPatientsSelectionChange(); }));
    connect(allstbxPatients, &QListWidget::itemDoubleClicked, this,
            Guarded([this](QListWidgetItem *item) { allstbxPatientsDblClick(item); }));
    allstbxPatients->OnHint = [this](const QPoint &pos) -> std::optional<QString> {
        // No hint while a button is down or the mouse is grabbed, for instance while lines are
        // selected by dragging.
        if (QApplication::mouseButtons() != Qt::NoButton || QWidget::mouseGrabber())
            return std::nullopt;
        const QListWidgetItem *item = allstbxPatients->itemAt(pos);
        if (!item || !ArchiveList)
            return std::nullopt;
        // Looked up by file name and not through the stored address, so a name without a record
        // gives null and no hint.
        const OTCHET_DATA *rec = ArchiveList->Find(item->data(kLineFileRole).toString());
        if (!rec)
            return std::nullopt;
        return ArchiveHintText(*rec);
    };

    // 2. The enabled states.
    CommonClick(nullptr);
    // 3.-5. Removable drives, then the recorder; the first one is chosen.
    const TCopyDestinations destinations = CurrentCopyDestinations(ProgramSettings->ProgramFolder());
    // CommonClick uses the row of the combo box as an index into RemovableRoots, so this order has
    // to match the rows that ShowCopyDestinations makes.
    RemovableRoots = destinations.DriveRoots;
    Burner = destinations.Burner;
    RecorderName = destinations.RecorderName;
    StagingFolder = destinations.StagingFolder;
    ShowCopyDestinations(alcmbxDrives, destinations, alchbxRemovableDrive);
    // 6. Archive and today's date.
    FFilling = true;
    aledCurrentArchive->setText(ProgramSettings->PatientsBase);
    const QDate today = QDate::currentDate();
    // Both dates start as today, a range of one day. FFilling is set while the fields change one
    // after another, as DateEditChange would otherwise see mixed dates.
    for (TALEdit *e : {aledFromDay, aledToDay})
        e->setText(QString::number(today.day()));
    for (TALEdit *e : {aledFromMonth, aledToMonth})
        e->setText(QString::number(today.month()));
    for (TALEdit *e : {aledFromYear, aledToYear})
        e->setText(QString::number(today.year()));
    FFilling = false;
    // 7. The list with the criteria of the controls: read while there is no list yet, so the dates and
    // thresholds filled in above are in force from the first tick of their boxes.
    const ReportCriteria first = CriteriaFromControls();
    ArchiveList = std::make_unique<TOtchetPatientsList>();
    ArchiveList->Criteria = first;
    ScanArchive(aledCurrentArchive->text());
    FilterArchiveList();
    // 8. Every panel of the main window closed.
    if (PatientPanels)
        PatientPanels->CloseAll();
    // 9.-10. The report lists, every line in Norm.
    ReportLists = ReportListsWindowFactory()(ArchiveList.get(), this);
    AddLinesToNorm();

    BindDialogKeys(this, albnClose);
    EnableBackgroundDrag(this, {shLeft, shRight});
}

// ReportLists was made with a bare pointer to ArchiveList, so it goes first, while the list still
// stands. Panels opened by a double click belong to PatientPanels and not to this form, so they
// have to be closed by hand.
TfmOtchet::~TfmOtchet()
{
    ReportLists.reset();
    if (PatientPanels)
        PatientPanels->CloseAll();
}

// Callers rely on the order: index i (0 to 2) is day, month or year of the first date, and 3 + i
// is the same field of the second.
std::array<TALEdit *, 6> TfmOtchet::DateEdits() const
{
    return {aledFromDay, aledFromMonth, aledFromYear, aledToDay, aledToMonth, aledToYear};
}

// Reads the criteria from the controls, starting from those in force. Once ArchiveList exists, the
// dates, the index limit and the divergence threshold are not read here, so they keep the last
// value their change handlers accepted and not a half-typed text.
ReportCriteria TfmOtchet::CriteriaFromControls() const
{
    ReportCriteria k = ArchiveList ? ArchiveList->Criteria : ReportCriteria{};
    k.UseDate = alchbxDate->isChecked();
    k.UseIndex = alchbxElectropr->isChecked();
    k.UseAgeScale = alchbxVozrShkala->isChecked();
    k.UseDivergence = alchbxRashGist->isChecked();
    k.UseAgeRange = alchbxVozrDiapazon->isChecked();
    k.FloatingThreshold = alrbnFloatOncoMarker->isChecked();
    // 0 when the box is off, 1 for frontal pictures, 2 for segments. A radio button keeps its
    // check while its box is off, so the box has to be asked first.
    k.ImageType = !alchbxViborSnimkov->isChecked() ? 0
                  : alrbnViborSnimkov_Frontal->isChecked() ? 1
                  : alrbnViborSnimkov_Segments->isChecked() ? 2
                                                            : 0;
    k.Localisation = !alchbxLocalizatsia->isChecked() ? 0
                     : alrbnLocalVneZMSbU->isChecked() ? 1
                     : alrbnLocalVneZMSsU->isChecked() ? 2
                     : alrbnLocalVZMS->isChecked()     ? 3
                                                       : 0;
    // The widest range, which stays in force while the box for the age range is off.
    k.AgeFrom = 0;
    k.AgeTo = 999;
    if (alchbxVozrDiapazon->isChecked()) {
        // Whole years without overlap: 40 ends one range and 41 starts the next. 999 serves as the
        // open upper end.
        const struct {
            TALRadioButton *Radio;
            int From, To;
        } ranges[] = {{alrbn20, 0, 20},    {alrbn21_30, 21, 30}, {alrbn31_40, 31, 40},
                      {alrbn41_50, 41, 50}, {alrbn51_60, 51, 60}, {alrbn61, 61, 999}};
        for (const auto &r : ranges)
            if (r.Radio->isChecked()) {
                k.AgeFrom = r.From;
                k.AgeTo = r.To;
            }
        // None of the buttons in the table is checked in this case, so the typed ages replace the
        // 0 to 999 set above.
        if (alrbnVozrRuchn->isChecked()) {
            k.AgeFrom = IntegerOfText(aledVozrOt->text());
            k.AgeTo = IntegerOfText(aledVozrDo->text());
        }
    }
    if (!ArchiveList) {
        // The first reading takes the edits too.
        const auto d = DateEdits();
        for (int i = 0; i < 3; ++i) {
            // The edits run day, month, year and the criteria year, month, day: the day at i = 0
            // goes to index 2, the year at i = 2 to index 0.
            k.DateFrom[2 - i] = IntegerOfText(d[size_t(i)]->text());
            k.DateTo[2 - i] = IntegerOfText(d[size_t(3 + i)]->text());
        }
        // A text that is no number counts as 0 here, while aledVerhnZnachChange later leaves the
        // old limit in force for such a text.
        k.IndexUpperValue = ScanFloatText(aledVerhnZnach->text()).value_or(0.0f);
        // Percent to a fraction: 40 becomes 0.4. aledRashGistChange uses the same expression, so
        // an unchanged text gives exactly the same float and its comparison holds.
        k.DivergenceThreshold = float(IntegerOfText(aledRashGist->text()) * 0.01);
    }
    k.WantAboveP95 = alchbxBol95->isChecked();
    k.WantBelowP5 = alchbxMen5->isChecked();
    return k;
}

// Reads the archive and shows its total counts. It does not touch the list box, whose lines still
// carry the addresses of earlier records, so callers have to go on with FilterArchiveList.
void TfmOtchet::ScanArchive(const QString &folder)
{
    // The hourglass for the time of a scan, over a large archive its progress over the window it opens from.
    TLongWork work(isVisible() ? this : nullptr, 30404);
    ArchiveList->ScanArchive(folder, [&work](qsizetype done, qsizetype total) { work.Step(done, total); });
    aledIzmerCount->setText(QString::number(ArchiveList->Entries.size()));
    aledPatientCount->setText(QString::number(ArchiveList->PatientCount));
}

// Rebuilds the list box from the criteria in force. Lines taken out by albnDeleteClick come back
// when they still match, since they were removed from the box only; the selection and the memory
// of viewed lines are lost.
void TfmOtchet::FilterArchiveList()
{
    const FilterResult r = ArchiveList->FilterArchiveList();
    ViewedLines.clear();
    allstbxPatients->clear();
    for (const ArchiveListLine &line : r.Lines) {
        auto *item = new QListWidgetItem(line.Text);
        item->setData(kLineFileRole, line.FileName);
        // QVariant carries the address as a plain number; ListedLines casts it back to an
        // OTCHET_DATA pointer.
        item->setData(kLineRecordRole, QVariant::fromValue(quintptr(line.Record)));
        allstbxPatients->addItem(item);
    }
    aledResultIzmerCount->setText(QString::number(r.MeasurementCount));
    aledRezultPatientCount->setText(QString::number(r.PatientCount));
    UpdateCommandStates();
}

// Sets the command buttons from the list box, its selection and the destination text. It has to
// run after each change of one of these. CommonClick corrects the save button afterwards when a
// removable drive is chosen.
void TfmOtchet::UpdateCommandStates()
{
    const bool lines = allstbxPatients->count() > 0;
    albnPrint->setEnabled(lines);
    albnSave->setEnabled(lines && !aledDestDir->text().isEmpty());
    albnDelete->setEnabled(!allstbxPatients->selectedItems().isEmpty());
    const bool quantitative =
        alchbxElectropr->isChecked() || alchbxVozrShkala->isChecked() || alchbxRashGist->isChecked();
    // albnPrinyatOtchetClick takes its category from the checked quantitative box, so without one
    // the button would do nothing.
    albnPrinyatOtchet->setEnabled(lines && quantitative);
}

// The last part of the archive's path, used to name the folder of the copy: /data/base/ gives
// base. Both kinds of slash are taken as separators.
QString TfmOtchet::ArchiveFolderName() const
{
    QString text = aledCurrentArchive->text();
    // Stops at one character, so a bare / is kept and leaves an empty name for SafeFolderName.
    while (text.size() > 1 && (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\'))))
        text.chop(1);
    // Without a separator both searches give -1, and mid(0) below takes the whole text.
    const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    return SafeFolderName(text.mid(cut + 1), QString());
}

// Handler of the check boxes and radio buttons; with a null sender it refreshes the form without a
// click. It settles the boxes first, then the enabled states and the destination, and reads the
// criteria last, so they come from controls that agree with each other.
void TfmOtchet::CommonClick(QObject *sender)
{
    // 1. At most one quantitative criterion.
    auto *box = qobject_cast<TALCheckBox *>(sender);
    // Acts only when a box was just checked: checking 101 clears 100 and 102, while unchecking 101
    // leaves none of the three on.
    if (box && box->isChecked() && box->Tag >= 100 && box->Tag <= 102)
        for (TALCheckBox *other : {alchbxElectropr, alchbxVozrShkala, alchbxRashGist})
            if (other != box)
                other->setChecked(false);
    // 2. Enabling.
    for (TALEdit *e : DateEdits())
        e->setEnabled(alchbxDate->isChecked());
    alrbnVruchn->setEnabled(alchbxElectropr->isChecked());
    alrbnFloatOncoMarker->setEnabled(alchbxElectropr->isChecked());
    // Asks the enabled state set just above, so this line has to stay behind it.
    aledVerhnZnach->setEnabled(alrbnVruchn->isEnabled() && alrbnVruchn->isChecked());
    for (TALRadioButton *r : {alrbnLocalVneZMSbU, alrbnLocalVneZMSsU, alrbnLocalVZMS})
        r->setEnabled(alchbxLocalizatsia->isChecked());
    alchbxBol95->setEnabled(alchbxVozrShkala->isChecked());
    alchbxMen5->setEnabled(alchbxVozrShkala->isChecked());
    alrbnViborSnimkov_Frontal->setEnabled(alchbxViborSnimkov->isChecked());
    alrbnViborSnimkov_Segments->setEnabled(alchbxViborSnimkov->isChecked());
    aledRashGist->setEnabled(alchbxRashGist->isChecked());
    for (TALRadioButton *r : {alrbn20, alrbn21_30, alrbn31_40, alrbn41_50, alrbn51_60, alrbn61, alrbnVozrRuchn})
        r->setEnabled(alchbxVozrDiapazon->isChecked());
    const bool manualAge = alchbxVozrDiapazon->isChecked() && alrbnVozrRuchn->isChecked();
    aledVozrOt->setEnabled(manualAge);
    aledVozrDo->setEnabled(manualAge);
    // 3.-4. Destination.
    const bool lines = allstbxPatients->count() > 0;
    if (alchbxRemovableDrive->isChecked()) {
        alcmbxDrives->show();
        aledDestDir->hide();
        albnTargetSearch->hide();
        SetCaption(lDir, 1509);
        const int item = alcmbxDrives->currentIndex();
        // The recorder is known by its name in the combo box; an empty name means there is none.
        // Its copy goes to the staging folder first, under the archive's name.
        if (!RecorderName.isEmpty() && alcmbxDrives->currentText() == RecorderName) {
            ToCd = true;
            aledDestDir->setText(StagingFolder + QLatin1Char('/') + ArchiveFolderName());
        } else {
            ToCd = false;
            // The row is -1 when nothing is chosen and may lie past the drives; the destination
            // text then stays as it was.
            if (item >= 0 && item < RemovableRoots.size())
                aledDestDir->setText(DriveDestination(RemovableRoots[item], ArchiveFolderName()));
        }
        albnSave->setEnabled(lines);
    } else {
        ToCd = false;
        aledDestDir->show();
        albnTargetSearch->show();
        alcmbxDrives->hide();
        SetCaption(lDir, 1503);
        albnSave->setEnabled(!aledDestDir->text().isEmpty() && lines);
    }
    lDir->adjustSize();
    UpdateDateLabels();
    // 5. The criteria of the click handler.
    if (ArchiveList) {
        const ReportCriteria now = CriteriaFromControls();
        ReportCriteria &k = ArchiveList->Criteria;
        // Without this test each click would rebuild the list, even one on the removable drive
        // box, and so bring back removed lines and drop the selection. The dates, the two limits
        // and the percentile boxes are missing here because their own handlers compare them.
        const bool changed = now.UseDate != k.UseDate || now.UseIndex != k.UseIndex ||
                             now.UseAgeScale != k.UseAgeScale || now.UseDivergence != k.UseDivergence ||
                             now.UseAgeRange != k.UseAgeRange || now.ImageType != k.ImageType ||
                             now.Localisation != k.Localisation || now.AgeFrom != k.AgeFrom ||
                             now.AgeTo != k.AgeTo || now.FloatingThreshold != k.FloatingThreshold;
        if (changed) {
            // Has to name the same fields as the comparison: one that is compared but not copied
            // would make each later click filter again.
            k.UseDate = now.UseDate;
            k.UseIndex = now.UseIndex;
            k.UseAgeScale = now.UseAgeScale;
            k.UseDivergence = now.UseDivergence;
            k.UseAgeRange = now.UseAgeRange;
            k.ImageType = now.ImageType;
            k.Localisation = now.Localisation;
            k.AgeFrom = now.AgeFrom;
            k.AgeTo = now.AgeTo;
            k.FloatingThreshold = now.FloatingThreshold;
            FilterArchiveList();
        }
    }
    // 6.
    UpdateCommandStates();
    // Goes after UpdateCommandStates, which ties saving to a destination text; with a removable
    // drive the lines alone decide.
    if (alchbxRemovableDrive->isChecked())
        albnSave->setEnabled(allstbxPatients->count() > 0);
    update();
}

// Serves both boxes of the age scale, so it compares both. It uses ArchiveList without a test, as
// it is attached to clicks only and the list exists before the form can be clicked.
void TfmOtchet::alchbxBol95Click()
{
    ReportCriteria &k = ArchiveList->Criteria;
    if (alchbxBol95->isChecked() != k.WantAboveP95 || alchbxMen5->isChecked() != k.WantBelowP5) {
        k.WantAboveP95 = alchbxBol95->isChecked();
        k.WantBelowP5 = alchbxMen5->isChecked();
        FilterArchiveList();
    }
    UpdateCommandStates();
}

// Runs on each change of the text. A text that is no number, such as one half typed, leaves the
// last limit in force. A limit that is too large is applied as well, until the key release puts it
// back.
void TfmOtchet::aledVerhnZnachChange()
{
    if (!ArchiveList)
        return;
    const std::optional<float> v = ScanFloatText(aledVerhnZnach->text());
    if (v && *v != ArchiveList->Criteria.IndexUpperValue) {
        ArchiveList->Criteria.IndexUpperValue = *v;
        FilterArchiveList();
    }
}

// Puts a limit above 1.3 back to 1.00 with a sound; the new text then runs aledVerhnZnachChange,
// which filters again. 1.31 is refused, while 1.3 passes: as a float it is about 1.29999995, which
// is not greater than the double 1.3.
void TfmOtchet::aledVerhnZnachKeyUp()
{
    const std::optional<float> v = ScanFloatText(aledVerhnZnach->text());
    if (v && double(*v) > 1.3) {
        PlayCriticalStop();
        aledVerhnZnach->setText(QStringLiteral("1.00"));
    }
}

// Takes whole percent and stores a fraction, so 25 gives 0.25. The list is filtered only when the
// fraction really changes.
void TfmOtchet::aledRashGistChange()
{
    if (!ArchiveList)
        return;
    const float v = float(IntegerOfText(aledRashGist->text()) * 0.01);
    if (v != ArchiveList->Criteria.DivergenceThreshold) {
        ArchiveList->Criteria.DivergenceThreshold = v;
        FilterArchiveList();
    }
}

// Runs on each typed character, so the six edits often hold no date yet: 31/2/2024 is not valid
// and leaves the list as it is. Both dates have to be valid before either is taken over.
void TfmOtchet::DateEditChange()
{
    if (!ArchiveList || FFilling)
        return;
    const auto d = DateEdits();
    int from[3], to[3];
    for (int i = 0; i < 3; ++i) {
        from[2 - i] = IntegerOfText(d[size_t(i)]->text());
        to[2 - i] = IntegerOfText(d[size_t(3 + i)]->text());
    }
    if (!QDate(from[0], from[1], from[2]).isValid() || !QDate(to[0], to[1], to[2]).isValid())
        return; // an invalid date keeps the criterion in force
    ReportCriteria &k = ArchiveList->Criteria;
    // A change of the text that leaves the six numbers the same does not rebuild the list.
    if (std::equal(from, from + 3, k.DateFrom) && std::equal(to, to + 3, k.DateTo))
        return;
    std::copy(from, from + 3, k.DateFrom);
    std::copy(to, to + 3, k.DateTo);
    FilterArchiveList();
}

// Checks all six edits in the order of the table, whichever one was left, and replaces the first
// value out of range by today's. Day 32 is replaced, but 31 passes in a short month too; the
// validity test in DateEditChange catches that one. Years have no lower bound here, only the
// current year as the upper one.
void TfmOtchet::DateEditExit()
{
    const QDate today = QDate::currentDate();
    const struct {
        TALEdit *Edit;
        int Low, High, Today;
    } checks[] = {{aledFromDay, 1, 31, today.day()},      {aledToDay, 1, 31, today.day()},
                  {aledFromMonth, 1, 12, today.month()},  {aledToMonth, 1, 12, today.month()},
                  {aledFromYear, INT_MIN, today.year(), today.year()},
                  {aledToYear, INT_MIN, today.year(), today.year()}};
    for (const auto &c : checks) {
        const int v = IntegerOfText(c.Edit->text());
        if (v < c.Low || v > c.High) {
            // Runs DateEditChange, which filters again if both dates are valid now.
            c.Edit->setText(QString::number(c.Today));
            PlayCriticalStop();
            return; // one edit per exit
        }
    }
}

// Adds the listed lines to the Norm category without clearing what is there, so a change of
// archive has to call ClearReportLists first. Does nothing when the factory gave no window.
void TfmOtchet::AddLinesToNorm()
{
    if (!ReportLists)
        return;
    for (const TReportLine &line : ListedLines())
        ReportLists->AddToReportLists(line, kCategoryNorm);
    albnPrintOtchet->setEnabled(ReportLists->HasLines());
}

// A copy of the list box in its order, after filtering and after removals. The code and the name
// come from the record behind the line and stay empty when the line has none.
QList<TReportLine> TfmOtchet::ListedLines() const
{
    QList<TReportLine> lines;
    for (int i = 0; i < allstbxPatients->count(); ++i) {
        const QListWidgetItem *item = allstbxPatients->item(i);
        // Valid only while ArchiveList still holds the records the box was filled from.
        const auto *rec = reinterpret_cast<const OTCHET_DATA *>(item->data(kLineRecordRole).value<quintptr>());
        TReportLine line;
        line.Text = item->text();
        line.FileName = item->data(kLineFileRole).toString();
        if (rec) {
            line.Code = rec->Code();
            line.Name = rec->Name();
        }
        lines << line;
    }
    return lines;
}

void TfmOtchet::albnArhivSearchClick()
{
    FolderDialog1Title() = LoadText(136);
    const QString folder = FolderDialog1()(this, aledCurrentArchive->text());
    // An empty answer ends the command with the archive, the list and the report lists as they
    // were.
    if (folder.isEmpty())
        return;
    aledCurrentArchive->setText(folder);
    ScanArchive(folder);
    FilterArchiveList();
    // The old archive's lines would find no record any more.
    if (ReportLists)
        ReportLists->ClearReportLists();
    AddLinesToNorm();
    CommonClick(nullptr); // the destination follows the archive's name
}

void TfmOtchet::albnTargetSearchClick()
{
    const QString folder = FolderDialog1()(this, aledDestDir->text());
    // The new text runs aledDestDirChange, which enables the save button.
    if (!folder.isEmpty())
        aledDestDir->setText(folder);
}

void TfmOtchet::aledDestDirChange()
{
    albnSave->setEnabled(!aledDestDir->text().isEmpty() && allstbxPatients->count() > 0);
}

void TfmOtchet::allstbxPatientsSelectionChange()
{
    UpdateCommandStates();
}

// A relative destination is taken from the program's folder and not from the current directory; an
// absolute one stays as it is. Empty text is returned as empty, since absoluteFilePath would turn
// it into the program's folder itself.
QString TfmOtchet::DestinationFolder() const
{
    const QString text = aledDestDir->text();
    if (text.isEmpty())
        return {};
    return QDir(ProgramSettings->ProgramFolder()).absoluteFilePath(text);
}

// Copies the listed measurements to the destination. ModalResult tells how it ended: 0 keeps the
// form open, mrOk closes it. CopyOutcome is emptied first, so it never holds the result of an
// earlier save.
void TfmOtchet::albnSaveClick()
{
    ModalResult = 0;
    CopyOutcome = {};
    struct Opaque {
        TfmOtchet *f;
        // MakeCopyDestination is given a callback that makes the form translucent (200 of 255,
        // about 0.78); this brings back full opacity on each way out.
        ~Opaque() { f->setWindowOpacity(1.0); }
    } opaque{this};
    const QString dest = DestinationFolder();
    if (dest.isEmpty())
        return;
    // 1. The destination: made in the emptied staging folder for the recorder, asked for when missing.
    const TDestinationOutcome made =
        MakeCopyDestination(dest, ToCd, StagingFolder, [this] { setWindowOpacity(200.0 / 255.0); });
    if (made == TDestinationOutcome::Failed)
        return;
    // Other outcomes that are not failures copy as well, but leave the form open.
    if (made == TDestinationOutcome::Made)
        ModalResult = mrOk;
    // 2. Every line with its patient's files.
    QList<ArchiveCopyItem> items;
    for (const TReportLine &line : ListedLines())
        items.append({line.FileName, line.Code});
    {
        // The inner block ends the progress display before the message box below can open.
        TLongWork work(this, 30405);
        CopyOutcome = CopyArchiveSelection(
            aledCurrentArchive->text(), dest, items,
            [&work](qsizetype done, qsizetype total) { work.Step(done, total); }, made == TDestinationOutcome::Made);
    }
    // 3. A full destination keeps the form open with its destination, to save again once there is room.
    if (CopyOutcome.NoSpace.Full)
        ModalResult = 0;
    // 4. What is on the destination, in one message; when the form closes for the burn, its question tells.
    if (!CopyOutcome.Clean() && !(ToCd && ModalResult == mrOk))
        ShowMessageBox(CopyOutcomeText(CopyOutcome));
}

// Gathers captions and values straight from the controls, for criteria that are off as well; the
// flags beside them tell ArchivePrintHeaderLines which ones are on.
QStringList TfmOtchet::PrintHeaderLines() const
{
    const QLocale &locale = ArchiveDateLocale();
    auto date = [&](TALEdit *y, TALEdit *m, TALEdit *d) {
        // Qt gives an empty text for an invalid date. albnPrintClick has refused such dates
        // already when the date box is on.
        return locale.toString(QDate(IntegerOfText(y->text()), IntegerOfText(m->text()), IntegerOfText(d->text())),
                               QLocale::ShortFormat);
    };
    ArchivePrintHeader h;
    h.ArchiveCaption = lCurrentArchive->text();
    h.ArchiveFolder = aledCurrentArchive->text();
    h.Date = alchbxDate->isChecked();
    h.DateCaption = alchbxDate->text();
    h.FromCaption = lFrom->text();
    h.FromDate = date(aledFromYear, aledFromMonth, aledFromDay);
    h.ToCaption = lTo->text();
    h.ToDate = date(aledToYear, aledToMonth, aledToDay);
    h.AgeRange = alchbxVozrDiapazon->isChecked();
    h.AgeRangeCaption = alchbxVozrDiapazon->text();
    if (alrbnVozrRuchn->isChecked()) {
        // Typed ages print as both captions with their numbers; a fixed range prints the text of
        // its radio button, such as 31-40.
        h.AgeRangeValue = lVozrOt->text() + QLatin1Char(' ') + aledVozrOt->text() + QLatin1Char(' ') +
                          lVozrDo->text() + QLatin1Char(' ') + aledVozrDo->text();
    } else {
        for (TALRadioButton *r : {alrbn20, alrbn21_30, alrbn31_40, alrbn41_50, alrbn51_60, alrbn61})
            if (r->isChecked())
                h.AgeRangeValue = r->text();
    }
    h.Images = alchbxViborSnimkov->isChecked();
    h.ImagesCaption = alchbxViborSnimkov->text();
    h.ImagesValue = alrbnViborSnimkov_Frontal->isChecked() ? alrbnViborSnimkov_Frontal->text()
                                                           : alrbnViborSnimkov_Segments->text();
    h.Index = alchbxElectropr->isChecked();
    h.IndexCaption = alchbxElectropr->text();
    // A floating limit has no number to show, so the text of its button is printed instead.
    h.IndexValue = alrbnFloatOncoMarker->isChecked()
                       ? alrbnFloatOncoMarker->text()
                       : lVerhnZnach->text() + QLatin1Char(' ') + aledVerhnZnach->text();
    h.Localisation = alchbxLocalizatsia->isChecked();
    h.LocalisationCaption = alchbxLocalizatsia->text();
    for (TALRadioButton *r : {alrbnLocalVneZMSbU, alrbnLocalVneZMSsU, alrbnLocalVZMS})
        if (r->isChecked())
            h.LocalisationValue = r->text();
    h.AgeScale = alchbxVozrShkala->isChecked();
    h.AgeScaleCaption = alchbxVozrShkala->text();
    h.Above = alchbxBol95->isChecked();
    h.AboveCaption = alchbxBol95->text();
    h.Below = alchbxMen5->isChecked();
    h.BelowCaption = alchbxMen5->text();
    h.Divergence = alchbxRashGist->isChecked();
    h.DivergenceCaption = alchbxRashGist->text();
    h.MoreCaption = lBolee->text();
    h.DivergenceValue = aledRashGist->text();
    return ArchivePrintHeaderLines(h);
}

void TfmOtchet::albnPrintClick()
{
    // Dates that are none stop the command before anything is asked or printed.
    if (alchbxDate->isChecked()) {
        for (const auto &row : {std::array<TALEdit *, 3>{aledFromDay, aledFromMonth, aledFromYear},
                                std::array<TALEdit *, 3>{aledToDay, aledToMonth, aledToYear}}) {
            // The row holds day, month, year and QDate takes the year first. With 31, 2, 2024 the
            // test fails and the message shows 31/2/2024.
            if (!QDate(IntegerOfText(row[2]->text()), IntegerOfText(row[1]->text()), IntegerOfText(row[0]->text()))
                     .isValid()) {
                const QString text = row[0]->text() + QLatin1Char('/') + row[1]->text() + QLatin1Char('/') +
                                     row[2]->text();
                ShowMessageBox(FormatNumberedText(LoadText(30110), {text}));
                return;
            }
        }
    }
    QStringList lines = PrintHeaderLines();
    for (const TReportLine &line : ListedLines())
        lines << line.Text;
    QPrinter printer(QPrinter::HighResolution);
    // Named before the dialog: it offers the list's name for a file and keeps its choices as the list's.
    PrepareArchiveListPrinter(printer, LoadText(245));
    if (!ChoosePrinter(this, printer))
        return;
    PrepareArchiveListPrinter(printer, LoadText(245)); // the list is laid out upright
    // Set only after the printer dialog is done, so the dialog itself keeps the normal cursor.
    TWaitCursor wait;
    PrintOn(printer, [&lines](QPagedPaintDevice &device) { PrintArchiveList(device, lines); });
}

// Takes the selected lines out of the list box only; the records in ArchiveList and the files
// stay. The next FilterArchiveList can therefore bring the lines back.
void TfmOtchet::albnDeleteClick()
{
    // Deleting an item removes it from its list widget. selectedItems returns a list of its own,
    // so the loop is not disturbed by this.
    for (QListWidgetItem *item : allstbxPatients->selectedItems())
        delete item;
    QStringList codes;
    for (const TReportLine &line : ListedLines())
        codes << line.Code;
    // Both counts are worked out again from the lines that are left, as no filter result stands
    // behind the shortened list.
    aledResultIzmerCount->setText(QString::number(allstbxPatients->count()));
    aledRezultPatientCount->setText(QString::number(DistinctPatientCount(codes)));
    UpdateCommandStates();
}

// Opens the measurement of a line as the one panel of the main window. A double click on the line
// already shown changes nothing, so its panel is not closed and loaded again.
void TfmOtchet::allstbxPatientsDblClick(QListWidgetItem *item)
{
    if (!item || !PatientPanels)
        return;
    const QString path = QDir(aledCurrentArchive->text()).filePath(item->data(kLineFileRole).toString());
    TPatientPanels &panels = *PatientPanels;
    if (!panels.PanelList.isEmpty()) {
        const QString shown = panels.PanelList.first()->FilePath;
        // Paths that are written differently but lead to one file are compared in canonical form.
        // The file has to exist for that: Qt gives an empty canonical path for a missing one, and
        // two missing files would look the same.
        if (shown == path || (QFileInfo::exists(shown) && QFileInfo(shown).canonicalFilePath() ==
                                                              QFileInfo(path).canonicalFilePath()))
            return;
    }
    if (!ViewedLines.contains(item->text()))
        ViewedLines << item->text();
    item->setForeground(QColor(Qt::yellow));
    TWaitCursor wait;
    panels.CloseAll();
    auto *panel = new TIzmerPanel(path, panels.ScrollBox, 0);
    // Turns null if the panel is deleted, so it is asked again before each use.
    QPointer<TIzmerPanel> guard(panel);
    if (guard)
        guard->ToggleHistogramMode();
    // Clicked only when no panel is the current one yet.
    if (guard && panels.CurrentIndex < 0)
        guard->PanelClick();
    panels.UpdatePatientGroups();
    panels.UpdateAllInfoTexts();
    if (panels.Host())
        panels.Host()->ApplyMode();
}

// Adds the listed lines to the report category of the checked quantitative criterion. CommonClick
// leaves at most one of the three boxes checked, so the order of the tests does not decide
// anything; with none checked nothing is added.
void TfmOtchet::albnPrinyatOtchetClick()
{
    if (!ReportLists)
        return;
    int kind = 0;
    if (alchbxElectropr->isChecked())
        kind = kCategoryFocal;
    else if (alchbxVozrShkala->isChecked())
        kind = kCategoryRisk;
    else if (alchbxRashGist->isChecked())
        kind = kCategoryViolation;
    if (kind == 0)
        return;
    for (const TReportLine &line : ListedLines())
        ReportLists->AddToReportLists(line, kind);
    albnPrintOtchet->setEnabled(ReportLists->HasLines());
}

// Runs the form again after the report lists were shown. albnPrintOtchetClick sets
// ListsAfterHiding and hides the form, which ends the inner run; the lists then open here with the
// form hidden, and the loop starts the next run. A run that ended in another way returns its
// result to the caller.
int TfmOtchet::ShowModal()
{
    for (;;) {
        // Cleared before each run, so that a true value after it can only come from this run.
        ListsAfterHiding = false;
        const int result = TFormBase::ShowModal();
        if (!ListsAfterHiding || !ReportLists)
            return result;
        ListsAfterHiding = false;
        ReportLists->ShowReportLists(this);
    }
}

// Shows the report lists in place of the form. In a modal run it only leaves the request for
// ShowModal, so that the lists open after that run has ended and not inside it.
void TfmOtchet::albnPrintOtchetClick()
{
    if (!ReportLists)
        return;
    if (isModal() && isVisible()) {
        // Hiding ends the modal run; ShowModal shows the lists and then runs the form again.
        ListsAfterHiding = true;
        hide();
        return;
    }
    hide();
    struct ShowAgain {
        TfmOtchet *f;
        // Brings the form back when the lists are closed, and also if showing them throws.
        ~ShowAgain() { f->show(); }
    } again{this};
    ReportLists->ShowReportLists(this);
}

// Colours the date captions and slashes after the state of the edits they belong to. With the
// focus in aledToMonth, lMonth and both slashes of the lower row turn white; with the date box off
// all are dark grey.
void TfmOtchet::UpdateDateLabels()
{
    const bool on = alchbxDate->isChecked();
    const std::array<std::pair<QLabel *, std::array<TALEdit *, 2>>, 3> columns = {
        {{lDay, {aledFromDay, aledToDay}}, {lMonth, {aledFromMonth, aledToMonth}}, {lYear, {aledFromYear, aledToYear}}}};
    for (const auto &[label, edits] : columns) {
        const bool active = edits[0]->MouseOver || edits[0]->hasFocus() || edits[1]->MouseOver || edits[1]->hasFocus();
        SetLabelColor(label, !on ? look::DarkGrey : active ? look::White : look::Grey);
    }
    // Each "/" white when an edit beside it is active.
    const std::array<std::array<TALEdit *, 2>, 4> beside = {
        {{aledFromDay, aledFromMonth}, {aledFromMonth, aledFromYear}, {aledToDay, aledToMonth}, {aledToMonth, aledToYear}}};
    for (size_t i = 0; i < 4; ++i) {
        const bool active = on && (beside[i][0]->MouseOver || beside[i][0]->hasFocus() || beside[i][1]->MouseOver ||
                                   beside[i][1]->hasFocus());
        SetLabelColor(lSlash[i], active ? look::White : on ? look::Grey : look::DarkGrey);
    }
}

// Watches the index limit for key releases and the date and age edits for the loss of focus. It
// swallows neither event itself, so the edits still handle them.
bool TfmOtchet::eventFilter(QObject *watched, QEvent *event)
{
    // The text has already changed at the key press, so the value read here is the one just typed.
    if (watched == aledVerhnZnach && event->type() == QEvent::KeyRelease) {
        RunGuarded([this] { aledVerhnZnachKeyUp(); });
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        const auto d = DateEdits();
        if (std::find(d.begin(), d.end(), watched) != d.end() || watched == aledVozrOt || watched == aledVozrDo)
            RunGuarded([this] { DateEditExit(); });
    }
    return TFormBase::eventFilter(watched, event);
}
