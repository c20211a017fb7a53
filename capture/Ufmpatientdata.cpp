#include "capture/Ufmpatientdata.h"

#include "capture/Ufmmain.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientdataparts.h"
#include "measurement/patientpanels.h"
#include "measurement/patientslist.h"
#include "platform/codepage.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/captioncontrols.h"
#include "settings/criticalsound.h"
#include "settings/screencentre.h"
#include "settings/texthelpers.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>

namespace capture {

TfmPatientData *fmPatientData = nullptr;

namespace {
TPatientsList *MainPatientsList()
{
    return fmMain && fmMain->Panels ? &fmMain->Panels->PatientsList : nullptr;
}

// The edits light their captions by their Tag (the form's mouse rule), not by a caption of their own.
TALEdit *NewEdit(QWidget *parent, const char *name, int x, int y, int width, int tag)
{
    return NewCaptionedEdit(parent, name, x, y, width, nullptr, tag);
}
// Gives an edit the height its font needs (the edit's own margins of one pixel above and below, and the
// frame, included), growing it about its middle; an edit that is high enough keeps its place.
void FitTextHeight(QLineEdit *e)
{
    e->setTextMargins(2, 0, 2, 0);
    const int need = QFontMetrics(e->font()).height() + 4;
    if (e->height() >= need)
        return;
    const int grow = need - e->height();
    e->setGeometry(e->x(), e->y() - grow / 2, e->width(), need);
}
} // namespace

TfmPatientData::TfmPatientData(QWidget *parent) : TfmPatientData(MainPatientsList(), parent) {}

TfmPatientData::TfmPatientData(TPatientsList *patients, QWidget *parent) : TFormBase(parent), FPatients(patients)
{
    Build();
}

void TfmPatientData::Build()
{
    setObjectName(QStringLiteral("fmPatientData"));
    // In the middle of the screen, like the station's message boxes.
    CentreOnEveryShow(this);
    CurrentYear = QDateTime::currentDateTimeUtc().date().year();
    SetClientSize(kWidth, kFullHeight);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, kWidth, kFullHeight);

    lPatientData = NewCaptionLabel(this, "lPatientData", 1, 5, kWidth - 2);
    lPatientData->setAlignment(Qt::AlignCenter);
    SetLabelColor(lPatientData, look::White);
    lCode = NewCaptionLabel(this, "lCode", 12, 26, 120);
    rzedCode = NewEdit(this, "rzedCode", 12, 42, 125, 1);
    rzedCode->setMaxLength(kCodeMaxChars);
    lLastCode = NewCaptionLabel(this, "lLastCode", 154, 26, 125);
    rzedLastCode = NewEdit(this, "rzedLastCode", 154, 42, 125, 0);
    rzedLastCode->setReadOnly(true);
    rzedLastCode->setFocusPolicy(Qt::NoFocus);
    lFIO = NewCaptionLabel(this, "lFIO", 12, 68, 267);
    rzedFIO = NewEdit(this, "rzedFIO", 12, 84, 267, 2);
    lDataRozhd = NewCaptionLabel(this, "lDataRozhd", 12, 110, 267);
    lDay = NewCaptionLabel(this, "lDay", 12, 125, 50);
    rzedBirthDate = NewEdit(this, "rzedBirthDate", 12, 141, 40, 3);
    rzedBirthDate->setMaxLength(2);
    lMonth = NewCaptionLabel(this, "lMonth", 64, 125, 50);
    rzedBirthMonth = NewEdit(this, "rzedBirthMonth", 64, 141, 40, 4);
    rzedBirthMonth->setMaxLength(2);
    lYear = NewCaptionLabel(this, "lYear", 116, 125, 60);
    rzedBirthYear = NewEdit(this, "rzedBirthYear", 116, 141, 55, 5);
    rzedBirthYear->setMaxLength(4);
    rzbnOk = NewFormButton(this, "rzbnOk", 12, 168, 125);
    rzbnOk->ModalResult = mrOk;
    rzbnCancel = NewFormButton(this, "rzbnCancel", 154, 168, 125);
    rzbnCancel->ModalResult = mrCancel;
    lComment = NewCaptionLabel(this, "lComment", 12, 200, 267);
    rzmemComment = new TALMemo(this);
    rzmemComment->setObjectName(QStringLiteral("rzmemComment"));
    rzmemComment->setGeometry(12, 216, 267, 150);
    FTagLabels = {{1, lCode}, {2, lFIO}, {3, lDay}, {4, lMonth}, {5, lYear}};

    ApplyFormFonts(this);
    lLastCode->setFont(lCode->font());
    // Chinese names: the field holds the font's whole height, so no glyph loses its top or bottom.
    FitTextHeight(rzedFIO);
    SetCaptions({{lPatientData, 500}, {lCode, 169}, {lLastCode, 501}, {lFIO, 168}, {lDataRozhd, 502}, {lDay, 214},
                 {lMonth, 215}, {lYear, 216}, {lComment, 503}, {rzbnOk, 504}, {rzbnCancel, 225}});

    // The recent code of the work folder.
    if (FPatients)
        rzedLastCode->setText(RecentCode(*FPatients));
    // The comment out of view until the caller shows it; SAVE confirms the loaded data as they are.
    lComment->hide();
    rzmemComment->hide();
    SetClientSize(kWidth, kShortHeight);
    rzbnOk->setEnabled(true);

    // Typing limits of the record's fields: a text the program loads stays whole.
    LimitTyping(rzedFIO, FNameBefore, kNameMaxChars, kNameFieldSize - 1, [this] { return !FLoading; });
    LimitTyping(rzmemComment, FCommentBefore, kCommentMaxChars, kCommentFieldSize - 1, [this] { return !FLoading; });
    for (QWidget *w : std::initializer_list<QWidget *>{rzedCode, rzedFIO, rzedBirthDate, rzedBirthMonth, rzedBirthYear})
        w->installEventFilter(this);
    LimitCodeToTyping(rzedCode);
    rzbnOk->OnClick = [this] {
        if (!FormCloseChecks())
            ModalResult = 0;
    };
    // CANCEL (and Esc, which clicks it) after a measurement: the measurement goes only when the user says
    // so; otherwise the dialog stays with its entries.
    rzbnCancel->OnClick = [this] {
        if (!MayDropNewMeasurement())
            ModalResult = 0;
    };
    BindDialogKeys(this, rzbnCancel, rzbnOk);
    EnableBackgroundDrag(this, {RzBorder1, lPatientData, lCode, lLastCode, lFIO, lDataRozhd, lDay, lMonth, lYear,
                                lComment});
    SetInactiveAlpha(this);
}

void TfmPatientData::LoadFromCurrentMeasurement()
{
    const TIzmerPanel *panel = fmMain && fmMain->Panels ? fmMain->Panels->Current() : nullptr;
    if (panel)
        LoadFromRecord(panel->Data.Header);
}

void TfmPatientData::LoadFromRecord(const IZMER_HEADER &h)
{
    FLoading = true;
    Loaded = ReadPatientIdentity(h);
    ShowPatientIdentity(Fields(), Loaded, FLoadedCommentText);
    FLoading = false;
}

void TfmPatientData::ShowComment()
{
    FNewMeasurement = true;
    lComment->show();
    rzmemComment->show();
    SetClientSize(kWidth, kFullHeight);
}

TPatientFields TfmPatientData::Fields() const
{
    return {rzedCode, rzedFIO, rzedBirthDate, rzedBirthMonth, rzedBirthYear, rzmemComment};
}

PatientEntries TfmPatientData::Entries() const { return PatientEntriesOf(Fields()); }

QString TfmPatientData::CommentText() const
{
    return PatientCommentOf(Fields(), Loaded, FLoadedCommentText);
}

bool TfmPatientData::FormCloseChecks()
{
    QWidget *focus = nullptr;
    auto fail = [&focus](QWidget *field) { focus = field; };
    for (const FieldProblem &p :
         CheckEnteredBirthDate(rzedBirthDate->text(), rzedBirthMonth->text(), rzedBirthYear->text(), CurrentYear)) {
        ShowMessageBox(LoadText(p.TextId));
        fail(p.Field == PatientField::Day ? rzedBirthDate : p.Field == PatientField::Month ? rzedBirthMonth
                                                                                            : rzedBirthYear);
    }
    // The codes as the work folder holds them now, not as at the last scan.
    if (FPatients && !FPatients->Folder.isEmpty())
        RescanWhenFilesChanged(*FPatients, FPatients->Folder);
    static const TPatientsList empty;
    const TPatientsList &patients = FPatients ? *FPatients : empty;
    const QString code = rzedCode->text();
    if (code.isEmpty()) {
        // A measurement without a patient code could never be found again.
        ShowMessageBox(LoadText(226));
        fail(rzedCode);
    } else if (EditedCodeNeedsQuestion(patients, code, Loaded.Code)) {
        // The first answer corrects the code; the second keeps it for this measurement.
        if (AskQuestion(LoadText(508) + LoadText(509)) == 1)
            fail(rzedCode);
    }
    if (focus)
        focus->setFocus();
    return focus == nullptr;
}

bool TfmPatientData::MayDropNewMeasurement() { return !FNewMeasurement || UserLetsNewMeasurementGo(); }

void TfmPatientData::reject()
{
    // Closed by the window system: the same question as CANCEL.
    if (MayDropNewMeasurement())
        TFormBase::reject();
}

void TfmPatientData::LightTag(int tag, bool lit)
{
    if (QLabel *l = FTagLabels.value(tag))
        SetLabelColor(l, lit ? look::White : look::Grey);
}

bool TfmPatientData::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
        if (auto *edit = qobject_cast<TALEdit *>(watched); edit && edit->Tag != 0)
            LightTag(edit->Tag, event->type() == QEvent::Enter);
    if (watched == rzedCode && RefusedCodeKey(rzedCode, event))
        return true;
    return TFormBase::eventFilter(watched, event);
}

} // namespace capture
