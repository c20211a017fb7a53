/*
 * Runs one dialog in two uses: searching a folder's patients and choosing a base folder. The
 * constructor builds both panels in the search use; a caller then fills it with ConfigureSearch or
 * turns it into the folder question with ConfigureArchive. Button handlers work on SearchPatients,
 * the list scanned from the current search folder, and reach the main window through the callbacks
 * in Host. Keys go through eventFilter, which clicks the buttons, and a close passes done, where
 * FormCloseAllowed can keep the dialog open. ArchiveUse and NewMonthMode decide which path the OK
 * button takes.
 */
#include "workstation/Ufmpatientsearch.h"

#include "measurement/patientdataparts.h"

#include "acquisition/measuringroad.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"
#include "settings/Ufmerrormessage.h"
#include "settings/captioncontrols.h"
#include "settings/windowlisting.h"
#include "workstation/Ufmmain.h"
#include "measurement/Ufmpatientselect.h"
#include "measurement/patientlogic.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>

TfmPatientSearch *fmPatientSearch = nullptr;

namespace {
// A blank name is refused before the disk is asked. The name is tested as typed, untrimmed, and a
// plain file of that name counts as no folder.
bool FolderExists(const QString &folder)
{
    return !folder.trimmed().isEmpty() && QFileInfo(folder).isDir();
}

// MakeFolders has to report success and the folder has to be there afterwards; either one failing
// gives false, and the callers then keep the dialog open.
bool CreateFolder(const QString &folder)
{
    return !folder.trimmed().isEmpty() && MakeFolders(FileNameBytes(folder)) && QFileInfo(folder).isDir();
}
} // namespace

// The callbacks look up PatientPanels and fmMain when they run, not when the host is made, so they
// do nothing, or give a neutral answer, while those are null. MultiWindowMode is the exception: it
// is copied once here, so a later change of the mode doesn't reach this host.
TPatientSearchHost MainSearchHost()
{
    TPatientSearchHost h;
    h.OpenPatient = [](const TPatientsList &list, int index) {
        if (PatientPanels)
            PatientPanels->OpenPatient(list, index);
    };
    h.OpenPatients = [](const TPatientsList &list, const QList<int> &indexes) {
        if (PatientPanels)
            PatientPanels->OpenPatients(list, indexes);
    };
    h.CloseAll = [] {
        if (PatientPanels)
            PatientPanels->CloseAll();
    };
    // Without a set of panels there is nothing to lose, so the answer is true.
    h.MayCloseAll = []() -> bool {
        return !PatientPanels || MayCloseAllUnconfirmed(*PatientPanels, ProgramSettings->PatientsBase);
    };
    h.SelectedCode = []() -> QString {
        return fmMain && fmMain->lSelectedPaientCode ? fmMain->lSelectedPaientCode->text() : QString();
    };
    h.SetNewArchiveName = [](const QString &folder) {
        if (fmMain)
            fmMain->NewArchiveName = folder;
    };
    h.BrowseFolder = [](const QString &start) -> std::optional<QString> {
        // Owned by the search dialog that asks (the modal window up), whichever window is active now.
        const QString folder = QFileDialog::getExistingDirectory(QApplication::activeModalWidget(), QString(), start);
        // Qt returns an empty string for a cancelled folder dialog; turning it into no value keeps
        // albnObzorClick from emptying the field.
        if (folder.isEmpty())
            return std::nullopt;
        // Qt gives the path with forward slashes. The OK button is enabled by comparing folder
        // names as text, so the platform's separators matter here.
        return QDir::toNativeSeparators(folder);
    };
    h.EndProgram = [] { QCoreApplication::quit(); };
    h.MultiWindowMode = PatientPanels && PatientPanels->MultiWindowMode;
    return h;
}

TfmPatientSearch::TfmPatientSearch(QWidget *parent) : TfmPatientSearch(MainSearchHost(), parent) {}

// Host is filled before Build runs, which needs its MultiWindowMode for the selection mode of the
// list.
TfmPatientSearch::TfmPatientSearch(TPatientSearchHost host, QWidget *parent) : TFormBase(parent), Host(std::move(host))
{
    Build();
}

TfmPatientSearch::~TfmPatientSearch() = default;

void TfmPatientSearch::Build()
{
    setObjectName(QStringLiteral("fmPatientSearch"));
    CurrentYear = QDate::currentDate().year();
    SetClientSize(445, 353);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, 445, 353);
    auto label = NewCaptionLabel;
    auto edit = NewCaptionedEdit;
    auto button = NewFormButton;

    // Left column.
    alrbnPatient = new TALRadioButton(this);
    alrbnPatient->setObjectName(QStringLiteral("alrbnPatient"));
    alrbnPatient->setGeometry(6, 12, 74, 17);
    alrbnArchive = new TALRadioButton(this);
    alrbnArchive->setObjectName(QStringLiteral("alrbnArchive"));
    alrbnArchive->setGeometry(6, 36, 74, 17);
    RzBorder2 = new TShape(this);
    RzBorder2->setGeometry(1, 112, 82, 240);

    // Folder panel.
    plArchiveSearch = new QWidget(this);
    plArchiveSearch->setObjectName(QStringLiteral("plArchiveSearch"));
    // The left column takes 83 pixels; 83 + 361 leaves one pixel for the border in the 445 wide
    // form. Both panels share this corner, and alrbnPatientClick shows one at a time.
    plArchiveSearch->setGeometry(83, 1, 361, 111);
    lSearchArchive = label(plArchiveSearch, "lSearchArchive", 0, 2, 361);
    lSearchArchive->setAlignment(Qt::AlignCenter);
    SetLabelColor(lSearchArchive, look::White);
    lCurrentArchive = label(plArchiveSearch, "lCurrentArchive", 8, 18, 250);
    aledCurrentArchive = edit(plArchiveSearch, "aledCurrentArchive", 8, 32, 345, lCurrentArchive, 1);
    aledCurrentArchive->setReadOnly(true);
    lNewArchive = label(plArchiveSearch, "lNewArchive", 8, 54, 250);
    aledNewArchive = edit(plArchiveSearch, "aledNewArchive", 8, 68, 250, lNewArchive, 2);
    albnObzor = button(plArchiveSearch, "albnObzor", 263, 67, 90);
    // Has no ModalResult of its own, unlike the other closing buttons: albnOkClick sets the form's
    // result only once the folder is accepted.
    albnOk = button(plArchiveSearch, "albnOk", 8, 90, 120);
    albnOk->setEnabled(false);
    albnCancel = button(plArchiveSearch, "albnCancel", 233, 90, 120);
    albnCancel->ModalResult = mrCancel;
    alchbxChangeArchive = new TALCheckBox(plArchiveSearch);
    alchbxChangeArchive->setObjectName(QStringLiteral("alchbxChangeArchive"));
    alchbxChangeArchive->setGeometry(8, 91, 345, 17);
    alchbxChangeArchive->hide();
    plArchiveSearch->hide();

    // Search panel.
    plPatientSearch = new QWidget(this);
    plPatientSearch->setObjectName(QStringLiteral("plPatientSearch"));
    plPatientSearch->setGeometry(83, 1, 361, 350);
    lPatientSearch = label(plPatientSearch, "lPatientSearch", 0, 4, 361);
    lPatientSearch->setAlignment(Qt::AlignCenter);
    SetLabelColor(lPatientSearch, look::White);
    lPatientCurrentArchive = label(plPatientSearch, "lPatientCurrentArchive", 8, 22, 250);
    aledPatientCurrentArchiv = edit(plPatientSearch, "aledPatientCurrentArchiv", 8, 37, 260, lPatientCurrentArchive, 3);
    aledPatientCurrentArchiv->setReadOnly(true);
    lPatientCount = label(plPatientSearch, "lPatientCount", 276, 22, 80);
    aledPatientCount = edit(plPatientSearch, "aledPatientCount", 276, 37, 77, lPatientCount, 4);
    aledPatientCount->setReadOnly(true);
    lFIOSearch = label(plPatientSearch, "lFIOSearch", 8, 60, 260);
    // Stays hidden and serves as the template of the name field: its rectangle places the frame
    // shFIOSearch, and the field really typed in, ntedFIOSearch, lies one pixel inside that frame.
    aledFIOSearch = edit(plPatientSearch, "aledFIOSearch", 8, 75, 260, lFIOSearch, 5);
    aledFIOSearch->hide();
    shFIOSearch = new TShape(plPatientSearch);
    shFIOSearch->setGeometry(aledFIOSearch->geometry());
    shFIOSearch->hide();
    ntedFIOSearch = new TTntEdit(plPatientSearch);
    ntedFIOSearch->setObjectName(QStringLiteral("ntedFIOSearch"));
    ntedFIOSearch->setGeometry(aledFIOSearch->geometry().adjusted(1, 1, -1, -1));
    ntedFIOSearch->setMaxLength(kNameMaxChars);
    ntedFIOSearch->installEventFilter(this);
    lCodeSearch = label(plPatientSearch, "lCodeSearch", 276, 60, 80);
    aledCodeSearch = edit(plPatientSearch, "aledCodeSearch", 276, 75, 77, lCodeSearch, 6);
    aledCodeSearch->setMaxLength(kSearchCodeMaxChars);
    aledCodeSearch->installEventFilter(this);
    // A paste or a drop gives what typing its characters gives.
    LimitCodeToTyping(aledCodeSearch, SearchCodeKeyAllowed);
    lMeasuringDateSearch = label(plPatientSearch, "lMeasuringDateSearch", 8, 98, 260);
    lMeasuringDay = label(plPatientSearch, "lMeasuringDay", 8, 113, 50);
    aledMeasuringDay = edit(plPatientSearch, "aledMeasuringDay", 8, 128, 40, lMeasuringDay, 7);
    aledMeasuringDay->setMaxLength(2);
    lMeasuringMonth = label(plPatientSearch, "lMeasuringMonth", 60, 113, 50);
    aledMeasuringMonth = edit(plPatientSearch, "aledMeasuringMonth", 60, 128, 40, lMeasuringMonth, 8);
    aledMeasuringMonth->setMaxLength(2);
    lMeasuringYear = label(plPatientSearch, "lMeasuringYear", 112, 113, 60);
    aledMeasuringYear = edit(plPatientSearch, "aledMeasuringYear", 112, 128, 55, lMeasuringYear, 9);
    aledMeasuringYear->setMaxLength(4);
    for (QLineEdit *e : {static_cast<QLineEdit *>(aledMeasuringDay), static_cast<QLineEdit *>(aledMeasuringMonth),
                         static_cast<QLineEdit *>(aledMeasuringYear)})
        InstallDigitsFilter(e);
    albnSearch = button(plPatientSearch, "albnSearch", 233, 127, 120);
    lSearchResult = label(plPatientSearch, "lSearchResult", 8, 152, 260);
    allstbxPatients = new TALListBox(plPatientSearch);
    allstbxPatients->setObjectName(QStringLiteral("allstbxPatients"));
    allstbxPatients->setGeometry(8, 167, 345, 148);
    // The list orders its lines by text, so a row number says nothing about the index in
    // SearchPatients. Each line carries its patient's code for that reason.
    allstbxPatients->setSortingEnabled(true);
    allstbxPatients->setUniformItemSizes(true);
    albnLoad = button(plPatientSearch, "albnLoad", 8, 322, 120);
    albnLoad->ModalResult = mrOk;
    albnLoad->setEnabled(false);
    albnCancelLoad = button(plPatientSearch, "albnCancelLoad", 233, 322, 120);
    albnCancelLoad->ModalResult = mrCancel;

    ApplyFormFonts(this);
    SetCaptions({{alrbnPatient, 401}, {alrbnArchive, 402}, {lSearchArchive, 403}, {alchbxChangeArchive, 400},
                 {lCurrentArchive, 404}, {lNewArchive, 405}, {albnObzor, 406}, {albnOk, 301}, {albnCancel, 225},
                 {lPatientSearch, 407}, {lPatientCurrentArchive, 404}, {lPatientCount, 408}, {lFIOSearch, 409},
                 {lCodeSearch, 410}, {lMeasuringDateSearch, 411}, {lMeasuringDay, 214}, {lMeasuringMonth, 215},
                 {lMeasuringYear, 216}, {lSearchResult, 412}, {albnSearch, 101}, {albnLoad, 413},
                 {albnCancelLoad, 225}});
    SetNameFieldLit(false);

    alrbnPatient->setChecked(true);
    alrbnPatient->OnClick = [this] { alrbnPatientClick(); };
    alrbnArchive->OnClick = [this] { alrbnPatientClick(); };
    albnSearch->OnClick = [this] { albnSearchClick(); };
    albnLoad->OnClick = [this] { albnLoadClick(); };
    albnObzor->OnClick = [this] { albnObzorClick(); };
    albnOk->OnClick = [this] { albnOkClick(); };
    albnCancel->OnClick = [this] { albnCancelClick(); };
    // Goes through the button's click rather than calling albnLoadClick, so a double click does
    // all that pressing the button does.
    connect(allstbxPatients, &QListWidget::itemDoubleClicked, this, [this] {
        if (albnLoad->isEnabled())
            albnLoad->click();
    });
    // textEdited comes only from the user's typing, not from setText. Code that sets this field
    // itself has to call UpdateOkFromFolders where the button should follow.
    connect(aledNewArchive, &QLineEdit::textEdited, this, [this] { UpdateOkFromFolders(); });
    ShowPatientHint(allstbxPatients, PatientLookupOf(&SearchPatients));
    allstbxPatients->setSelectionMode(Host.MultiWindowMode ? QAbstractItemView::ExtendedSelection
                                                           : QAbstractItemView::SingleSelection);
    // Keys are seen by the form first.
    qApp->installEventFilter(this);
    EnableBackgroundDrag(this, {RzBorder1, RzBorder2, plArchiveSearch, plPatientSearch, shFIOSearch, lSearchArchive,
                                lCurrentArchive, lNewArchive, lPatientSearch, lPatientCurrentArchive, lPatientCount,
                                lFIOSearch, lCodeSearch, lMeasuringDateSearch, lMeasuringDay, lMeasuringMonth,
                                lMeasuringYear, lSearchResult});
    SetInactiveAlpha(this);

    ArchiveUse = false;
    NewMonthMode = false;
    // Brings up the starting layout with alrbnPatient checked: search panel, title 407, height 350
    // + 2 = 352. ArchiveUse must be false by now, or the title would be left out.
    alrbnPatientClick();
    const QString base = ProgramSettings ? ProgramSettings->PatientsBase : QString();
    aledCurrentArchive->setText(base);
    aledNewArchive->setText(base);
}

// Scans first, because the patient count is read from the scanned list. The OK button is not
// refreshed here even when newArchiveName differs from folder; alrbnPatientClick does that when
// the folder panel is opened.
void TfmPatientSearch::ConfigureSearch(const QString &folder, const QString &newArchiveName)
{
    SearchPatients.ScanFolder(folder);
    aledPatientCurrentArchiv->setText(folder);
    aledCurrentArchive->setText(folder);
    aledNewArchive->setText(folder);
    aledPatientCount->setText(QString::number(SearchPatients.Count()));
    albnLoad->setEnabled(allstbxPatients->count() > 0);
    if (!newArchiveName.isEmpty())
        aledNewArchive->setText(newArchiveName);
}

// Meant for a freshly built form: NewMonthMode is set here but not cleared again, so a form that
// asked about a new month would go on acting that way under another variant. The two folder fields
// are filled before UpdateOkFromFolders compares them.
void TfmPatientSearch::ConfigureArchive(ArchiveVariant variant, const QString &current, const QString &proposed,
                                        bool cancelEndsProgram)
{
    plPatientSearch->hide();
    plArchiveSearch->show();
    plArchiveSearch->move(1, 1);
    alrbnPatient->hide();
    alrbnArchive->hide();
    RzBorder2->hide();
    ArchiveUse = true;
    CancelEndsProgram = cancelEndsProgram;
    aledCurrentArchive->setText(current);
    aledNewArchive->setText(proposed);
    switch (variant) {
    case ArchiveVariant::NewMonth:
        NewMonthMode = true;
        SetCaption(lSearchArchive, 137);
        // The check box takes the buttons' row; the buttons go below it in the taller panel.
        alchbxChangeArchive->show();
        // The proposed folder can be accepted as it stands, so OK is enabled here and the
        // comparison at the end is skipped for this variant.
        albnOk->setEnabled(true);
        plArchiveSearch->resize(plArchiveSearch->width(), 130);
        albnOk->move(albnOk->x(), 108);
        albnCancel->move(albnCancel->x(), 108);
        break;
    case ArchiveVariant::NormMissing:
        // This caption is also the mark of the variant: albnOkClick and FolderNotFound compare the
        // heading with text 138 to recognise the missing norm base. Changing the heading alone
        // would change what they do.
        SetCaption(lSearchArchive, 138);
        break;
    case ArchiveVariant::NormBase:
        SetCaption(lCurrentArchive, 419);
        SetCaption(lNewArchive, 420);
        SetCaption(lSearchArchive, 421);
        break;
    case ArchiveVariant::PatientsBase:
        SetCaption(lSearchArchive, 136);
        break;
    }
    // The title says what the dialog asks for, as its heading does (the question of a new month's archive
    // is titled as the choice of the archive).
    const int title = variant == ArchiveVariant::NormMissing ? 138
                      : variant == ArchiveVariant::NormBase  ? 421
                                                             : 136;
    SetTitleText(title);
    // Runs after the switch because the new month's panel is taller: the form becomes 363 by 132
    // for it and 363 by 113 for the others, one pixel of border on each side.
    SetClientSize(plArchiveSearch->width() + 2, plArchiveSearch->height() + 2);
    RzBorder1->resize(size());
    if (!NewMonthMode)
        UpdateOkFromFolders();
}

void TfmPatientSearch::SetTitleText(int textId)
{
    setProperty(TitleTextProperty, textId);
    setWindowTitle(LoadText(textId));
}

// Compares the plain texts, so another letter case or a trailing separator already counts as
// another folder. Whether the folder exists is left to albnOkClick.
void TfmPatientSearch::UpdateOkFromFolders()
{
    albnOk->setEnabled(aledNewArchive->text() != aledCurrentArchive->text());
}

// Serves both radio buttons and looks at which one is checked, not at which was clicked. Code that
// switches panels must therefore call setChecked first, as albnOkClick does.
void TfmPatientSearch::alrbnPatientClick()
{
    if (!ArchiveUse)
        SetTitleText(alrbnArchive->isChecked() ? 403 : 407);
    if (alrbnArchive->isChecked()) {
        plPatientSearch->hide();
        plArchiveSearch->show();
        // The form shrinks to 111 + 2 = 113 for the folder panel and grows back to 352 for the
        // search; the width stays.
        SetClientSize(width(), plArchiveSearch->height() + 2);
        UpdateOkFromFolders();
    } else {
        plPatientSearch->show();
        plArchiveSearch->hide();
        SetClientSize(width(), plPatientSearch->height() + 2);
    }
    RzBorder1->resize(size());
}

void TfmPatientSearch::albnSearchClick()
{
    SearchCriteria c{ntedFIOSearch->text(), aledCodeSearch->text(), aledMeasuringDay->text(),
                     aledMeasuringMonth->text(), aledMeasuringYear->text()};
    // The date is checked before the list is cleared, so a wrong date leaves the previous results
    // in place. A TextId of 0 means no problem.
    const FieldProblem problem = CheckSearchDate(c, CurrentYear);
    if (problem.TextId != 0) {
        ShowMessageBox(LoadText(problem.TextId));
        QWidget *field = problem.Field == PatientField::Day     ? aledMeasuringDay
                         : problem.Field == PatientField::Month ? aledMeasuringMonth
                                                                : aledMeasuringYear;
        field->setFocus();
        return;
    }
    allstbxPatients->clear();
    // The leading :: picks the free search function; inside this class the bare name is the member
    // list, which is passed as its argument.
    for (const SearchItem &found : ::SearchPatients(SearchPatients, c)) {
        // The list widget takes over the item in addItem and deletes it in clear, so nothing else
        // may keep a pointer to it across searches.
        auto *item = new QListWidgetItem(found.Text);
        // The code travels with the line: a name may hold " (" itself.
        item->setData(Qt::UserRole, found.Code);
        allstbxPatients->addItem(item);
    }
    // A current line lets Load work at once, since the single-window path of albnLoadClick opens
    // the current item.
    if (allstbxPatients->count() > 0)
        allstbxPatients->setCurrentRow(0);
    albnLoad->setEnabled(allstbxPatients->count() > 0);
}

QString TfmPatientSearch::ItemCode(const QListWidgetItem *item)
{
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Turns lines into indexes of SearchPatients through their codes. With several windows it opens
// the selected lines and closes nothing; otherwise it opens the current line, after closing the
// open panels if they belong to another patient. A code the list does not know is passed over.
void TfmPatientSearch::albnLoadClick()
{
    if (Host.MultiWindowMode) {
        QList<int> indexes;
        // Walks the rows from the top, so the patients open in the order shown, not in the order
        // they were selected.
        for (int i = 0; i < allstbxPatients->count(); ++i) {
            const QListWidgetItem *item = allstbxPatients->item(i);
            if (!item->isSelected())
                continue;
            if (const int index = SearchPatients.IndexOf(ItemCode(item)); index >= 0)
                indexes.append(index);
        }
        // Prefers the single call for the whole set, which is made even when no index was found;
        // the loop is for a host that only has OpenPatient.
        if (Host.OpenPatients)
            Host.OpenPatients(SearchPatients, indexes);
        else if (Host.OpenPatient)
            for (int index : indexes)
                Host.OpenPatient(SearchPatients, index);
        return;
    }
    const QListWidgetItem *item = allstbxPatients->currentItem();
    if (!item)
        return;
    const QString code = ItemCode(item);
    const int index = SearchPatients.IndexOf(code);
    if (index < 0)
        return;
    SearchPatients.SelectedIndex = index;
    // Choosing the patient whose code is already shown skips the closing. For another code
    // MayCloseAll is asked first, and a refusal returns before anything is closed or opened.
    if (Host.SelectedCode && Host.SelectedCode() != code && Host.CloseAll) {
        if (Host.MayCloseAll && !Host.MayCloseAll())
            return;
        Host.CloseAll();
    }
    if (Host.OpenPatient)
        Host.OpenPatient(SearchPatients, index);
}

void TfmPatientSearch::albnObzorClick()
{
    if (!Host.BrowseFolder)
        return;
    if (const std::optional<QString> folder = Host.BrowseFolder(aledNewArchive->text())) {
        aledNewArchive->setText(*folder);
        UpdateOkFromFolders();
    }
}

void TfmPatientSearch::FolderNotFound()
{
    ShowMessageBox(LoadText(lSearchArchive->text() == LoadText(138) ? 133 : 415));
    aledNewArchive->setFocus();
}

// Decides by use and by whether the folder exists. A new month's folder is created without asking.
// An existing folder closes the dialog in the archive use and moves the search there in the search
// use. A missing norm folder is refused with text 133, and any other missing folder is created
// only after the user agrees.
void TfmPatientSearch::albnOkClick()
{
    const QString folder = aledNewArchive->text();
    auto refuseCreation = [this, &folder] {
        ShowMessageBox(LoadText(1507).replace(QLatin1String("%s"), folder));
        aledNewArchive->setFocus();
    };
    if (NewMonthMode) {
        // A folder that cannot be created must never become the patients base.
        if (!FolderExists(folder) && !CreateFolder(folder)) {
            refuseCreation();
            return;
        }
        ModalResult = mrOk;
        return;
    }
    if (FolderExists(folder)) {
        if (ArchiveUse) {
            ModalResult = mrOk;
            return;
        }
        // The search goes on in the other folder; the program's patients base stays.
        aledPatientCurrentArchiv->setText(folder);
        // With both fields equal, the OK button is off when the folder panel is next opened, until
        // another folder is entered.
        aledCurrentArchive->setText(folder);
        SearchPatients.ScanFolder(folder);
        aledPatientCount->setText(QString::number(SearchPatients.Count()));
        alrbnPatient->setChecked(true);
        alrbnPatientClick();
        // The old lines carry codes from the previous folder, which the newly scanned list may
        // lack, so they go and Load waits for a new search.
        allstbxPatients->clear();
        albnLoad->setEnabled(false);
        if (Host.SetNewArchiveName)
            Host.SetNewArchiveName(folder);
        return;
    }
    if (lSearchArchive->text() == LoadText(138)) {
        ShowMessageBox(LoadText(133));
        aledNewArchive->setFocus();
        return;
    }
    // Only the answer 1 goes on to create the folder; any other leaves the dialog open and the
    // disk untouched.
    if (AskQuestion(LoadText(415) + QLatin1Char(' ') + LoadText(1510)) != 1)
        return;
    if (!CreateFolder(folder)) {
        refuseCreation();
        return;
    }
    ModalResult = mrOk;
}

// The button's ModalResult gives the cancel result; this adds the end of the program when the
// caller asked for it in ConfigureArchive.
void TfmPatientSearch::albnCancelClick()
{
    if (CancelEndsProgram && Host.EndProgram)
        Host.EndProgram();
}

// Cancelling is always allowed, with mrCancel from the buttons or QDialog::Rejected from Qt's own
// reject. A new month passes too, because albnOkClick has already made sure of its folder.
// Otherwise aledNewArchive must name an existing folder; ArchiveUse is not looked at, so this
// holds in the search use as well, when that field may be out of sight.
bool TfmPatientSearch::FormCloseAllowed(int result)
{
    if (result == mrCancel || result == QDialog::Rejected || NewMonthMode)
        return true;
    if (FolderExists(aledNewArchive->text()))
        return true;
    FolderNotFound();
    return false;
}

void TfmPatientSearch::done(int r)
{
    if (!FormCloseAllowed(r)) {
        // Leaving without the base call keeps the dialog open; the result is reset so the refused
        // one doesn't linger.
        ModalResult = 0;
        return;
    }
    TFormBase::done(r);
}

void TfmPatientSearch::showEvent(QShowEvent *e)
{
    TFormBase::showEvent(e);
    // isHidden tells whether the radio button was hidden on purpose, which ConfigureArchive does;
    // the archive use has no left column and needs no mask.
    if (!alrbnPatient->isHidden()) {
        // The left column below the radio buttons is cut away.
        const int w = RzBorder2->width();
        // The right part is kept at full height and the 82 pixel column only down to y 112 + 1 =
        // 113. That is also the whole height of the folder panel's layout, so nothing is cut
        // there.
        QRegion region(QRect(w, 0, width() - w, height()));
        region += QRegion(QRect(0, 0, w, RzBorder2->y() + 1));
        setMask(region);
    } else {
        clearMask();
    }
}

void TfmPatientSearch::SetNameFieldLit(bool lit)
{
    QPalette p = ntedFIOSearch->palette();
    p.setColor(QPalette::Base, lit ? QColor(Qt::black) : QColor(0xC0, 0xC0, 0xC0));
    p.setColor(QPalette::Text, lit ? QColor(Qt::white) : QColor(Qt::black));
    ntedFIOSearch->setPalette(p);
    shFIOSearch->setVisible(lit);
    SetLabelColor(lFIOSearch, lit ? look::White : look::Grey);
}

// Sees the events of the whole application as well as those of the two fields it is installed on,
// so an event of such a field can pass here twice. Whatever is done for an event that is not
// consumed must bear repeating, as setting the field's colours does.
bool TfmPatientSearch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ntedFIOSearch) {
        // Focus or the mouse lights the field. Moving the mouse away while the user is typing
        // leaves it lit, because the field still has the focus.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::Enter)
            SetNameFieldLit(true);
        else if ((event->type() == QEvent::FocusOut || event->type() == QEvent::Leave) && !ntedFIOSearch->hasFocus())
            SetNameFieldLit(false);
    }
    // Only keys for widgets of this form are handled; a message box or folder dialog is a window
    // of its own and keeps its keys. The isWidgetType test must come before the cast, since an
    // application filter also sees objects that are not widgets.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == this) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == aledCodeSearch && RefusedCodeKey(aledCodeSearch, event, SearchCodeKeyAllowed))
            return true;
        const bool searchShown = !plPatientSearch->isHidden();
        if (key->key() == Qt::Key_Escape) {
            if (searchShown && albnCancelLoad->isEnabled())
                albnCancelLoad->click();
            else if (albnCancel->isEnabled())
                albnCancel->click();
            // Consumed even when no button was clicked, so QDialog's own Esc handling does not
            // reject the form a second time.
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (searchShown && albnLoad->isEnabled())
                albnLoad->click();
            else if (albnOk->isEnabled())
                albnOk->click();
            // Enter stands for Load or OK, never for Search. Consuming it keeps QDialog from
            // pressing a default button of its choice.
            return true;
        }
    }
    return TFormBase::eventFilter(watched, event);
}
