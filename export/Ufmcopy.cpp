/*
 * Lets the user choose which measurements to copy and where: a diagnosis folder, a folder of their
 * own, a removable drive or CD recorder, or e-mail. The constructor builds the controls and reads
 * the available drives, and alrbnRakClick then arranges the lower panel for the checked
 * destination. Folder, drive and recorder choices all end as text in aledDestDir, even while that
 * edit is hidden; DestinationFolder makes it absolute and albnOkClick has the folder made.
 * UseScreeningLayout and UseNormLayout rearrange the finished dialog, and a hidden plSelectDir
 * tells the handlers that no destination is needed. MailFileList works apart from the dialog, on
 * its arguments alone.
 */
#include "export/Ufmcopy.h"

#include "export/copying.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commondialogs.h"
#include "settings/copydestinations.h"
#include "settings/guard.h"
#include "settings/windowlisting.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>

TfmCopy *fmCopy = nullptr;

namespace {
// Drops every typed character of the drive list.
class TNoTyping : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true stops the key before the list sees it. Arrows, Enter and Tab have empty or
    // control-character text, so they pass; a space counts as printable and is dropped.
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(e);
            return !k->text().isEmpty() && k->text().at(0).isPrint();
        }
        return false;
    }
};

bool WhiteInk(const QLabel *l)
{
    return l->palette().color(QPalette::WindowText).rgb() == QColor(look::White).rgb();
}

QLabel *NewLabel(QWidget *parent, int x, int y)
{
    auto *l = new QLabel(parent);
    l->move(x, y);
    QFont f = l->font();
    f.setPixelSize(13);
    l->setFont(f);
    SetLabelColor(l, look::White);
    return l;
}
} // namespace

TfmCopy::TfmCopy(QWidget *parent) : TFormBase(parent)
{
    setObjectName(QStringLiteral("fmCopy"));
    // 1. The form and its controls.
    SetClientSize(383, 216);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, 383, 216);
    lSelecrIzmer = NewLabel(this, 10, 6);
    auto radio = [](QWidget *parent, int x, int y) {
        auto *r = new TALRadioButton(parent);
        r->setGeometry(x, y, 110, 17);
        return r;
    };
    alrbnCurrent = radio(this, 242, 6);
    alrbnCurrent->resize(78, 17);
    alrbnAll = radio(this, 322, 6);
    alrbnAll->resize(58, 17);
    plSelectDir = new QWidget(this);
    plSelectDir->setGeometry(1, 29, 381, 160);
    RzBorder2 = new TShape(plSelectDir);
    RzBorder2->setGeometry(0, 0, 381, 160);
    lSelectDir = NewLabel(plSelectDir, 10, 3);
    alrbnRak = radio(plSelectDir, 8, 23);
    alrbnKista = radio(plSelectDir, 8, 45);
    alrbnFibradenoma = radio(plSelectDir, 80, 23);
    alrbnFibradenoma->resize(125, 17);
    alrbnLipoma = radio(plSelectDir, 80, 45);
    alrbnMastit = radio(plSelectDir, 208, 23);
    alrbnMastopatiya = radio(plSelectDir, 208, 45);
    alrbnOther = radio(plSelectDir, 8, 69);
    // No handler is set yet, so this only marks the choice; the layout for it comes from the
    // alrbnRakClick call near the end of the constructor.
    alrbnOther->setChecked(true);
    albnRemovableDrive = radio(plSelectDir, 8, 91);
    albnRemovableDrive->resize(190, 17);
    albnRemovableDrive->setEnabled(false);
    alrbnEMail = radio(plSelectDir, 208, 91);
    alrbnEMail->setText(QStringLiteral("e-mail"));
    lDir = NewLabel(plSelectDir, 9, 114);
    aledDestDir = new TALEdit(plSelectDir);
    aledDestDir->setGeometry(4, 133, 299, 22);
    albnSearch = new TALButton(plSelectDir);
    albnSearch->setGeometry(303, 132, 74, 24);
    alcmbxDrives = new TALComboBox(plSelectDir);
    // Lies over the same strip as the edit and the search button (x from 4 to 377), so
    // alrbnRakClick must never show both sets together.
    alcmbxDrives->setGeometry(4, 132, 373, 24);
    alcmbxDrives->setMaxVisibleItems(4);
    alcmbxDrives->installEventFilter(new TNoTyping(alcmbxDrives));
    albnOk = new TALButton(this);
    albnOk->setGeometry(92, 190, 100, 24);
    albnOk->ModalResult = mrOk;
    albnCancel = new TALButton(this);
    albnCancel->setGeometry(192, 190, 100, 24);
    albnCancel->ModalResult = mrCancel;
    for (QWidget *w : std::initializer_list<QWidget *>{alrbnOther, albnRemovableDrive, alrbnEMail, lDir, aledDestDir,
                                                       albnSearch, alcmbxDrives})
        AnchorBottom(w);
    AnchorBottom(albnOk);
    AnchorBottom(albnCancel);

    // 2. Fonts and captions.
    SetCaptions({{lSelecrIzmer, 1500}, {alrbnCurrent, 1501}, {alrbnAll, 1502}, {lSelectDir, 1504},
                 {alrbnRak, 12}, {alrbnKista, 13}, {alrbnFibradenoma, 14}, {alrbnLipoma, 15}, {alrbnMastit, 16},
                 {alrbnMastopatiya, 17}, {alrbnOther, 1505}, {albnRemovableDrive, 1508}, {lDir, 1504},
                 {albnSearch, 406}, {albnOk, 301}, {albnCancel, 225}});
    // The labels were only moved to their places, so they need a size once their captions are
    // known.
    for (QLabel *l : {lSelecrIzmer, lSelectDir, lDir})
        l->adjustSize();
    ApplyFormFonts(this);
    alrbnCurrent->setChecked(true);
    // One of the two is always chosen: a click on the chosen one keeps it (as automatic exclusivity alone
    // would not, the destination's choices being its children too).
    auto *which = new QButtonGroup(this);
    which->addButton(alrbnCurrent);
    which->addButton(alrbnAll);

    // Handlers and paint hooks.
    for (TALRadioButton *r : {alrbnRak, alrbnKista, alrbnFibradenoma, alrbnLipoma, alrbnMastit, alrbnMastopatiya,
                              alrbnOther, albnRemovableDrive, alrbnEMail})
        r->OnClick = [this] { alrbnRakClick(); };
    connect(alcmbxDrives, &QComboBox::currentIndexChanged, this, Guarded([this] { alrbnRakClick(); }));
    alrbnCurrent->OnClick = [this] { alrbnAllClick(); };
    alrbnAll->OnClick = [this] { alrbnAllClick(); };
    albnSearch->OnClick = [this] { albnSearchClick(); };
    albnOk->OnClick = [this] { albnOkClick(); };
    connect(aledDestDir, &QLineEdit::textChanged, this, Guarded([this] { aledDestDirChange(); }));
    // The search goes through nested children, so the buttons inside plSelectDir get the hook as
    // well. The headings are recoloured after the button's own painting.
    for (TALRadioButton *r : findChildren<TALRadioButton *>())
        r->OnPaint = [this](TALRadioButton *b) {
            const bool done = PaintALRadioButton(b);
            UpdateCopyLabels();
            return done;
        };
    aledDestDir->OnPaint = [this](TALEdit *e) {
        const bool done = PaintALEdit(e, lDir);
        UpdateCopyLabels();
        return done;
    };
    alcmbxDrives->OnPaint = [this](TALComboBox *c) { return PaintALComboBox(c, lDir); };

    // 3. One open panel: nothing to choose.
    if (PatientPanels && PatientPanels->PanelList.size() == 1) {
        alrbnCurrent->setEnabled(false);
        alrbnAll->setEnabled(false);
        SetLabelColor(lSelecrIzmer, look::Grey);
    }
    // 5.-7. The removable drives, then the CD recorder; the first one is chosen.
    const TCopyDestinations destinations = CurrentCopyDestinations(ProgramSettings->ProgramFolder());
    // These members are set before the list is filled: a change of its index runs alrbnRakClick,
    // which reads them.
    DriveRoots = destinations.DriveRoots;
    CdBurn = destinations.Burner;
    CdRecorderName = destinations.RecorderName;
    CdStagingFolder = destinations.StagingFolder;
    ShowCopyDestinations(alcmbxDrives, destinations, albnRemovableDrive);
    // 4. Laid out for "Other".
    alrbnRakClick();

    BindDialogKeys(this, albnCancel, albnOk);
    EnableBackgroundDrag(this, {RzBorder2, plSelectDir});
}

TfmCopy::~TfmCopy() = default;

// The order is tied to folderTexts in alrbnRakClick, where the index picks the folder's text:
// alrbnFibradenoma is index 2 and gets text 22. Change both together.
std::array<TALRadioButton *, 6> TfmCopy::DiagnosisRadios() const
{
    return {alrbnRak, alrbnKista, alrbnFibradenoma, alrbnLipoma, alrbnMastit, alrbnMastopatiya};
}

void TfmCopy::SetClientHeight(int h)
{
    // Taken before the resize, which changes height(). Going from 216 to 180 gives -36, so
    // plSelectDir shrinks from 160 to 124; the bottom controls are placed again only after both
    // heights are final.
    const int delta = h - height();
    resize(width(), h);
    RzBorder1->resize(width(), h);
    plSelectDir->resize(plSelectDir->width(), plSelectDir->height() + delta);
    RzBorder2->resize(plSelectDir->size());
    KeepBottomAnchors(plSelectDir);
    KeepBottomAnchors(this);
}

void TfmCopy::UseScreeningLayout(bool anyPanelOpen)
{
    SetClientHeight(180);
    lSelecrIzmer->hide();
    for (TALRadioButton *r : DiagnosisRadios())
        r->hide();
    alrbnCurrent->move(10, alrbnCurrent->y());
    alrbnCurrent->resize(130, 17);
    SetCaption(alrbnCurrent, 401);
    alrbnAll->move(150, alrbnAll->y());
    alrbnAll->resize(130, 17);
    SetCaption(alrbnAll, 25100);
    // Without an open panel there is no current measurement to copy, so the other choice is
    // checked and the first cannot be taken.
    if (!anyPanelOpen) {
        alrbnCurrent->setEnabled(false);
        alrbnAll->setChecked(true);
    }
}

// Hiding plSelectDir is more than looks: alrbnRakClick, aledDestDirChange and albnOkClick test it
// and then leave the destination alone.
void TfmCopy::UseNormLayout()
{
    SetCaption(lSelecrIzmer, 155);
    lSelecrIzmer->adjustSize();
    setProperty(TitleTextProperty, 30920); // not "Copying": the dialog adds to the norm base
    SetClientHeight(60);
    plSelectDir->hide();
    // The constructor's layout disables this button when the destination text is empty, which does
    // not matter here.
    albnOk->setEnabled(true);
}

QString TfmCopy::DriveFolderName() const
{
    const CProgramSettings &s = *ProgramSettings;
    // cleanPath drops a trailing slash first, since fileName() of "/data/base/" would be empty
    // while "/data/base" gives "base".
    if (s.ScreeningMode && alrbnAll->isChecked())
        return SafeFolderName(QFileInfo(QDir::cleanPath(s.PatientsBase)).fileName(), QString());
    // With no current panel the name is empty, and callers append it to a drive or staging path as
    // it is.
    const TIzmerPanel *p = PatientPanels ? PatientPanels->Current() : nullptr;
    if (!p)
        return {};
    return SafeFolderName(cp936::ToUnicode(p->Data.Header.PatientName, int(sizeof p->Data.Header.PatientName)),
                          p->PatientCode());
}

// Shared by the nine destination buttons and the drive list. It works out the whole layout from
// what is checked now, so it can be run again at any time.
void TfmCopy::alrbnRakClick()
{
    // isHidden() and not isVisible(): before the dialog is shown the panel is invisible but not
    // hidden, and the constructor's call must still get through.
    if (plSelectDir->isHidden())
        return;
    static const int folderTexts[6] = {20, 21, 22, 23, 24, 25};
    const auto diagnosis = DiagnosisRadios();
    bool diagnosisChecked = false;
    for (int i = 0; i < 6; ++i)
        if (diagnosis[size_t(i)]->isChecked()) {
            // Setting the text also runs aledDestDirChange; the branches below set the button's
            // final state.
            aledDestDir->setText(LoadText(folderTexts[i]));
            diagnosisChecked = true;
        }
    // Cleared on each run, so that moving from the recorder to another destination does not leave
    // albnOkClick preparing the staging folder.
    CdTargetChosen = false;
    if (albnRemovableDrive->isChecked()) {
        const int item = alcmbxDrives->currentIndex();
        // The recorder has no entry in DriveRoots, so it is told by its name in the list; an empty
        // name means there is none.
        CdTargetChosen = !CdRecorderName.isEmpty() && alcmbxDrives->currentText() == CdRecorderName;
        SetCaption(lDir, 1509);
        lDir->show();
        aledDestDir->hide();
        albnSearch->hide();
        alcmbxDrives->show();
        // The path goes into the hidden edit, where DestinationFolder reads it: staging folder
        // "/tmp/cd" and name "A7" give "/tmp/cd/A7".
        if (CdTargetChosen)
            aledDestDir->setText(CdStagingFolder + QLatin1Char('/') + DriveFolderName());
        else if (item >= 0 && item < DriveRoots.size())
            aledDestDir->setText(DriveDestination(DriveRoots[item], DriveFolderName()));
        albnOk->setEnabled(true);
    } else if (alrbnEMail->isChecked()) {
        lDir->hide();
        aledDestDir->hide();
        albnSearch->hide();
        alcmbxDrives->hide();
        albnOk->setEnabled(true);
    } else {
        SetCaption(lDir, 1503);
        lDir->show();
        aledDestDir->show();
        // A diagnosis fixes its folder, so neither typing nor searching may change it. Going back
        // to "Other" keeps that text as an editable start.
        aledDestDir->setReadOnly(diagnosisChecked);
        albnSearch->show();
        albnSearch->setEnabled(!diagnosisChecked);
        alcmbxDrives->hide();
        albnOk->setEnabled(!aledDestDir->text().isEmpty());
    }
    lDir->adjustSize();
}

void TfmCopy::alrbnAllClick()
{
    if (HighlightPatientPanels)
        HighlightPatientPanels(false, alrbnAll->isChecked());
}

void TfmCopy::albnSearchClick()
{
    const QString folder = FolderDialog1()(this, DestinationFolder());
    // An empty answer keeps the previous destination.
    if (!folder.isEmpty())
        aledDestDir->setText(folder);
}

void TfmCopy::aledDestDirChange()
{
    if (!plSelectDir->isHidden())
        albnOk->setEnabled(!aledDestDir->text().isEmpty());
}

QString TfmCopy::DestinationFolder() const
{
    const QString text = aledDestDir->text();
    // An empty text must not reach absoluteFilePath, which would give the program folder itself.
    if (text.isEmpty())
        return {};
    // A relative text is taken from the program folder and an absolute one stays: with "/opt/app",
    // "cases" becomes "/opt/app/cases" but "/mnt/usb/A7" is unchanged.
    return QDir(ProgramSettings->ProgramFolder()).absoluteFilePath(text);
}

// The button carries mrOk, so the early returns let the dialog close with it; setting ModalResult
// to 0 keeps the dialog open.
void TfmCopy::albnOkClick()
{
    // 1. Adding to the norm base: nothing to prepare.
    if (plSelectDir->isHidden())
        return;
    // 2. E-mail: the command builds the archive.
    if (alrbnEMail->isChecked())
        return;
    const QString dest = DestinationFolder();
    // Restores full opacity on every way out, an exception included, after the callback below has
    // dimmed the dialog.
    struct Opaque {
        TfmCopy *f;
        ~Opaque() { f->setWindowOpacity(1.0); }
    } opaque{this};
    // 3. The destination: made in the emptied staging folder for the recorder, asked for when missing;
    // the dialog stays open when it cannot be had.
    const TDestinationOutcome made = MakeCopyDestination(dest, CdTargetChosen, CdStagingFolder, [this] {
        ModalResult = 0;
        setWindowOpacity(200.0 / 255.0);
    });
    // The callback may have set ModalResult to 0, so success has to set mrOk again. An outcome
    // other than Made or Failed leaves the value as it stands.
    DestinationMade = made == TDestinationOutcome::Made;
    if (made == TDestinationOutcome::Failed)
        ModalResult = 0;
    else if (made == TDestinationOutcome::Made)
        ModalResult = mrOk;
}

// A heading is white while at least one of the choices tested for it is white, and grey otherwise.
// It is called from the paint hooks, so it follows the controls without a call from the handlers.
void TfmCopy::UpdateCopyLabels()
{
    const bool choiceWhite = alrbnCurrent->FontColor == look::White || alrbnAll->FontColor == look::White;
    SetLabelColor(lSelecrIzmer, choiceWhite ? look::White : look::Grey);
    bool destWhite = alrbnOther->FontColor == look::White || WhiteInk(lDir);
    for (TALRadioButton *r : DiagnosisRadios())
        destWhite = destWhite || r->FontColor == look::White;
    SetLabelColor(lSelectDir, destWhite ? look::White : look::Grey);
}

// Screening with all takes the ".tdb" files directly in the patients' folder, hidden ones
// included, sorted by name and in either letter case; the open panels do not matter then.
QStringList MailFileList(bool screening, bool all, const QStringList &openPanelFiles, int currentIndex,
                         const QString &patientsBase)
{
    if (screening && all) {
        QStringList files;
        const QDir dir(patientsBase);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
            if (name.endsWith(QLatin1String(".tdb"), Qt::CaseInsensitive))
                files << dir.filePath(name);
        return files;
    }
    // In screening the choice that is not "all" still means every open panel, so currentIndex
    // counts only outside screening.
    if (screening || all)
        return openPanelFiles;
    // An index outside the list, such as -1 or 2 with two files, gives an empty list.
    if (currentIndex >= 0 && currentIndex < openPanelFiles.size())
        return {openPanelFiles[currentIndex]};
    return {};
}
