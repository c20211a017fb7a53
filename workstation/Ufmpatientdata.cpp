#include "workstation/Ufmpatientdata.h"

#include "measurement/Upatientdata.h"
#include "measurement/patientdataparts.h"
#include "measurement/patientpanels.h"
#include "measurement/patientslist.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/captioncontrols.h"
#include "settings/criticalsound.h"

#include <QDate>
#include <QKeyEvent>
#include <QLabel>

TfmPatientData *fmPatientData = nullptr;

namespace {
constexpr int kShortHeight = 195;
constexpr int kFullHeight = 378;

TPatientsList *MainPatientsList()
{
    return PatientPanels ? &PatientPanels->PatientsList : nullptr;
}
} // namespace

TfmPatientData::TfmPatientData(QWidget *parent) : TfmPatientData(MainPatientsList(), parent) {}

TfmPatientData::TfmPatientData(TPatientsList *patients, QWidget *parent)
    : TFormBase(parent), FPatients(patients)
{
    Build();
}

void TfmPatientData::Build()
{
    setObjectName(QStringLiteral("fmPatientData"));
    CurrentYear = QDate::currentDate().year();
    SetClientSize(291, kFullHeight);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, 291, kFullHeight);

    auto label = [this](const char *name, int x, int y, int w) { return NewCaptionLabel(this, name, x, y, w); };
    auto edit = [this](const char *name, int x, int y, int w, QLabel *caption, int tag) {
        return NewCaptionedEdit(this, name, x, y, w, caption, tag);
    };
    lPatientData = label("lPatientData", 1, 5, 289);
    lPatientData->setAlignment(Qt::AlignCenter);
    SetLabelColor(lPatientData, look::White);
    lCode = label("lCode", 12, 26, 120);
    aledCode = edit("aledCode", 12, 42, 125, lCode, 1);
    aledCode->setMaxLength(kCodeMaxChars);
    lLastCode = label("lLastCode", 154, 26, 125);
    aledLastCode = edit("aledLastCode", 154, 42, 125, lLastCode, 2);
    aledLastCode->setReadOnly(true);
    aledLastCode->setFocusPolicy(Qt::NoFocus);
    lFIO = label("lFIO", 12, 68, 267);
    aledFIO = edit("aledFIO", 12, 84, 267, lFIO, 6);
    aledFIO->hide();
    shFIO = new TShape(this);
    shFIO->setGeometry(aledFIO->geometry());
    ntedFIO = new TTntEdit(this);
    ntedFIO->setObjectName(QStringLiteral("ntedFIO"));
    ntedFIO->setGeometry(aledFIO->geometry().adjusted(1, 1, -1, -1));
    ntedFIO->CaptionLabel = lFIO;
    lDataRozhd = label("lDataRozhd", 12, 110, 267);
    lDay = label("lDay", 12, 125, 50);
    aledBirthDate = edit("aledBirthDate", 12, 141, 40, lDay, 3);
    aledBirthDate->setMaxLength(2);
    lMonth = label("lMonth", 64, 125, 50);
    aledBirthMonth = edit("aledBirthMonth", 64, 141, 40, lMonth, 4);
    aledBirthMonth->setMaxLength(2);
    lYear = label("lYear", 116, 125, 60);
    aledBirthYear = edit("aledBirthYear", 116, 141, 55, lYear, 5);
    aledBirthYear->setMaxLength(4);
    albnOk = NewFormButton(this, "albnOk", 12, 168, 125);
    albnOk->ModalResult = mrOk;
    albnCancel = NewFormButton(this, "albnCancel", 154, 168, 125);
    albnCancel->ModalResult = mrCancel;
    lComment = label("lComment", 12, 200, 267);
    almemComment = new TALMemo(this);
    almemComment->setObjectName(QStringLiteral("almemComment"));
    almemComment->setGeometry(12, 216, 267, 150);
    almemComment->hide();
    shComment = new TShape(this);
    shComment->setGeometry(almemComment->geometry());
    ntmemComment = new TTntMemo(this);
    ntmemComment->setObjectName(QStringLiteral("ntmemComment"));
    ntmemComment->setGeometry(almemComment->geometry().adjusted(1, 1, -1, -1));
    ntmemComment->CaptionLabel = lComment;
    // Tab order: the Unicode controls take the places of the hidden ones.
    setTabOrder(aledCode, ntedFIO);
    setTabOrder(ntedFIO, aledBirthDate);
    setTabOrder(aledBirthDate, aledBirthMonth);
    setTabOrder(aledBirthMonth, aledBirthYear);
    setTabOrder(aledBirthYear, ntmemComment);
    setTabOrder(ntmemComment, albnOk);
    setTabOrder(albnOk, albnCancel);

    // 1. Fonts and captions; the program fills the controls without tracking.
    ApplyFormFonts(this);
    lLastCode->setFont(lCode->font());
    ChangeTracking = false;
    SetCaptions({{lPatientData, 500}, {lCode, 169}, {lLastCode, 501}, {lFIO, 168}, {lDataRozhd, 502}, {lDay, 214},
                 {lMonth, 215}, {lYear, 216}, {lComment, 503}, {albnOk, 504}, {albnCancel, 225}});
    HighlightEdit(ntedFIO, lFIO);
    HighlightMemo(ntmemComment, lComment);
    // 3. A new patient until a record is loaded.
    NewPatientMode = true;
    // 4. The recent code of the patients base.
    if (FPatients && !FPatients->Folder.isEmpty())
        RescanWhenFilesChanged(*FPatients, FPatients->Folder);
    if (FPatients)
        aledLastCode->setText(RecentCode(*FPatients));
    // 5. The comment out of view.
    lComment->hide();
    ntmemComment->hide();
    shComment->hide();
    SetClientSize(291, kShortHeight);
    albnOk->setEnabled(false);

    for (QLineEdit *e : std::initializer_list<QLineEdit *>{aledCode, ntedFIO, aledBirthDate, aledBirthMonth, aledBirthYear})
        connect(e, &QLineEdit::textChanged, this, [this] { aledBirthDateChange(); });
    connect(ntmemComment, &QPlainTextEdit::textChanged, this, [this] { aledBirthDateChange(); });
    for (QWidget *w : std::initializer_list<QWidget *>{aledCode, aledBirthDate, aledBirthMonth, aledBirthYear})
        w->installEventFilter(this);
    LimitCodeToTyping(aledCode);
    InstallDigitsFilter(aledBirthDate);
    InstallDigitsFilter(aledBirthMonth);
    InstallDigitsFilter(aledBirthYear);
    // The typing limits: what the user types or pastes is cut at a character boundary to the limit. What
    // the program loads (a longer name, comment or conditions summary of a record) stays whole, and the
    // user may shorten it, but not make it longer.
    LimitTyping(ntedFIO, FNameBefore, kNameMaxChars, kNameFieldSize - 1, [this] { return ChangeTracking; });
    LimitTyping(ntmemComment, FCommentBefore, kCommentMaxChars, kCommentFieldSize - 1,
                [this] { return ChangeTracking; });
    // SAVE checks the entries before the dialog closes.
    albnOk->OnClick = [this] {
        if (!FormCloseChecks())
            ModalResult = 0;
    };
    // CANCEL (and Esc, which clicks it) after a measurement: the measurement goes only when the user says
    // so; otherwise the dialog stays with its entries.
    albnCancel->OnClick = [this] {
        if (!MayDropNewMeasurement())
            ModalResult = 0;
    };
    BindDialogKeys(this, albnCancel, albnOk);
    EnableBackgroundDrag(this, {RzBorder1, shFIO, shComment, lPatientData, lCode, lLastCode, lFIO, lDataRozhd, lDay,
                                lMonth, lYear, lComment});
    SetInactiveAlpha(this);
    ChangeTracking = true;
}

TPatientFields TfmPatientData::Fields() const
{
    return {aledCode, ntedFIO, aledBirthDate, aledBirthMonth, aledBirthYear, ntmemComment};
}

void TfmPatientData::LoadFromCurrentMeasurement()
{
    const TIzmerPanel *panel = PatientPanels ? PatientPanels->Current() : nullptr;
    if (panel)
        LoadFromRecord(panel->Data.Header);
}

void TfmPatientData::LoadFromRecord(const IZMER_HEADER &h)
{
    ChangeTracking = false;
    Loaded = ReadPatientIdentity(h);
    ShowPatientIdentity(Fields(), Loaded, FLoadedCommentText);
    ChangeTracking = true;
    NewPatientMode = false;
}

void TfmPatientData::ShowForNewMeasurement(bool enableOk)
{
    FNewMeasurement = true;
    FMeasured = Loaded;
    lComment->show();
    ntmemComment->show();
    shComment->show();
    Loaded.Name.clear();
    Loaded.Year = 0;
    SetClientSize(291, kFullHeight);
    RzBorder1->resize(291, kFullHeight);
    albnOk->setEnabled(enableOk);
}

void TfmPatientData::ShowEntries(const PatientEntries &e)
{
    aledCode->setText(e.Code);
    ntedFIO->setText(e.Name);
    aledBirthDate->setText(QString::number(e.Day));
    aledBirthMonth->setText(QString::number(e.Month));
    aledBirthYear->setText(QString::number(e.Year));
    albnOk->setEnabled(true);
    UpdateOkButton();
}

PatientEntries TfmPatientData::Entries() const { return PatientEntriesOf(Fields()); }

QString TfmPatientData::CommentText() const { return PatientCommentOf(Fields(), Loaded, FLoadedCommentText); }

void TfmPatientData::aledBirthDateChange()
{
    if (!ChangeTracking)
        return;
    albnOk->setEnabled(true);
    UpdateOkButton();
}

void TfmPatientData::UpdateOkButton()
{
    const QByteArray name = cp936::FromUnicode(ntedFIO->text());
    if (name != Loaded.Name)
        return;
    // The comment as the memo showed it when loaded (the memo keeps line breaks as LF only).
    const bool sameComment = ntmemComment->toPlainText() == FLoadedCommentText;
    if (aledCode->text() == Loaded.Code && EditNumber(aledBirthDate->text()) == Loaded.Day &&
        EditNumber(aledBirthMonth->text()) == Loaded.Month && EditNumber(aledBirthYear->text()) == Loaded.Year &&
        sameComment)
        albnOk->setEnabled(false);
}

QWidget *TfmPatientData::FieldWidget(PatientField f) const
{
    switch (f) {
    case PatientField::Code: return aledCode;
    case PatientField::Day: return aledBirthDate;
    case PatientField::Month: return aledBirthMonth;
    case PatientField::Year: return aledBirthYear;
    }
    return aledCode;
}

bool TfmPatientData::FormCloseChecks()
{
    bool ok = true;
    QWidget *focus = nullptr;
    for (const FieldProblem &p : CheckEnteredBirthDate(aledBirthDate->text(), aledBirthMonth->text(),
                                                       aledBirthYear->text(), CurrentYear)) {
        ShowMessageBox(LoadText(p.TextId));
        focus = focus ? focus : FieldWidget(p.Field);
        ok = false;
    }
    // The codes as the patients base holds them now, not as at the last scan.
    if (FPatients && !FPatients->Folder.isEmpty())
        RescanWhenFilesChanged(*FPatients, FPatients->Folder);
    static const TPatientsList empty;
    const TPatientsList &patients = FPatients ? *FPatients : empty;
    const PatientEntries e = Entries();
    if (e.Code.isEmpty()) {
        // A measurement without a patient code could never be found again.
        ShowMessageBox(LoadText(226));
        focus = focus ? focus : aledCode;
        ok = false;
    } else if (NewPatientMode) {
        if (!NewPatientCodeAccepted(patients, e)) {
            ShowMessageBox(LoadText(508));
            focus = focus ? focus : aledCode;
            ok = false;
        }
    } else if (FNewMeasurement && e.Code == Loaded.Code && NewMeasurementCodeTaken(patients, e, FMeasured)) {
        // Another workstation gave the code to another patient since: the entries stay for a new code.
        ShowMessageBox(LoadText(508));
        focus = focus ? focus : aledCode;
        ok = false;
    } else if (EditedCodeNeedsQuestion(patients, e.Code, Loaded.Code)) {
        // Yes: the user corrects the code; no: the entries join the patient who has it.
        if (AskQuestion(LoadText(508) + LoadText(509)) == 1) {
            focus = focus ? focus : aledCode;
            ok = false;
        }
    }
    if (focus)
        focus->setFocus();
    return ok;
}

bool TfmPatientData::MayDropNewMeasurement()
{
    return !FNewMeasurement || UserLetsNewMeasurementGo();
}

void TfmPatientData::reject()
{
    // Closed by the window system: the same question as CANCEL.
    if (MayDropNewMeasurement())
        TFormBase::reject();
}

bool TfmPatientData::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == aledCode && RefusedCodeKey(aledCode, event))
        return true;
    return TFormBase::eventFilter(watched, event);
}
