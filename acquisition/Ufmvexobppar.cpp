/*
 * Shows two radio buttons and funnels the ways of leaving through FormClose, which records the
 * selection and accepts mrOk alone. The timer clicks the OK button instead of closing the dialog
 * itself, so an unattended dialog ends just as a pressed one does. The layout decides in the
 * constructor whether the view-option boxes exist, and the later methods recognise the capture
 * layout by a null alchbxAll.
 */
#include "acquisition/Ufmvexobppar.h"

#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/screencentre.h"

#include <QLabel>
#include <QTimer>

TfmVexoBPPar2 *fmVexoBPPar2 = nullptr;

namespace {
// 103 of 256 electrodes is the first count of at least 40 % poor contacts.
constexpr int32_t kManyPoorContacts = 103;
}

// A count of 102 preselects alrbn1 and 103 preselects alrbn2; the operator can change this until
// the dialog closes.
TfmVexoBPPar2::TfmVexoBPPar2(int32_t poorContactCount, TVariantLayout layout, QWidget *parent) : TFormBase(parent)
{
    // The capture station shows it in the middle of the screen, like its message boxes.
    if (layout == TVariantLayout::Capture)
        CentreOnEveryShow(this);
    SetClientSize(391, 108);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, 391, 108);
    Shape1 = new TShape(this);
    Shape1->setGeometry(1, 1, 389, 82);
    Shape1->BrushColor = look::Black;
    lSelect = new QLabel(this);
    lSelect->setGeometry(4, 7, 383, 16);
    lSelect->setAlignment(Qt::AlignCenter);
    SetLabelColor(lSelect, look::White);
    alrbn2 = new TALRadioButton(this);
    alrbn2->setGeometry(13, 31, 360, 17);
    // FormClose copies the checked button's tag into ChosenVariant, so the tag is the value the
    // caller receives, whatever the order on screen.
    alrbn2->Tag = 2;
    alrbn1 = new TALRadioButton(this);
    alrbn1->setGeometry(13, 57, 360, 17);
    alrbn1->Tag = 1;
    albnOk = new TALButton(this);
    albnOk->setGeometry(145, 83, 100, 24);
    albnOk->ModalResult = mrOk;

    // The view options lie below the visible area and stay hidden.
    if (layout == TVariantLayout::Workstation) {
        lImageOption = new QLabel(this);
        lImageOption->setGeometry(13, 120, 200, 16);
        lImageOption->hide();
        alchbx64Grad = new TALCheckBox(this);
        alchbxContrast = new TALCheckBox(this);
        alchbxInversiya = new TALCheckBox(this);
        alchbxColorScale = new TALCheckBox(this);
        alchbxAll = new TALCheckBox(this);
        // The boxes get tops 140, 160, 180, 200 and 220, all beyond the client height of 108.
        int top = 140;
        for (TALCheckBox *b : {alchbx64Grad, alchbxContrast, alchbxInversiya, alchbxColorScale, alchbxAll}) {
            b->setGeometry(13, top, 200, 17);
            top += 20;
            b->hide();
        }
        alchbxAll->OnClick = [this] { alchbxAllClick(); };
        for (TALCheckBox *b : {alchbx64Grad, alchbxContrast, alchbxInversiya, alchbxColorScale})
            b->OnClick = [this] { alchbx64GradClick(); };
    }

    ApplyFormFonts(this);
    if (layout == TVariantLayout::Workstation) {
        QFont bold = lSelect->font();
        bold.setBold(true);
        lSelect->setFont(bold);
    }
    SetCaptions({{lSelect, 3200}, {alrbn2, 3203}, {alrbn1, 3204}, {albnOk, 301}});

    ChosenVariant = -1;
    tmrOK = new QTimer(this);
    // The timer repeats, so a click that did not close the dialog is followed by another ten
    // seconds later. It runs from construction, not from the first show, until FormClose accepts a
    // result.
    tmrOK->setSingleShot(false);
    tmrOK->setInterval(10000);
    connect(tmrOK, &QTimer::timeout, this, [this] { tmrOKTimer(); });
    tmrOK->start();

    (poorContactCount < kManyPoorContacts ? alrbn1 : alrbn2)->setChecked(true);
    BindDialogKeys(this, nullptr, albnOk);
    EnableBackgroundDrag(this, {RzBorder1, Shape1, lSelect});
}

void TfmVexoBPPar2::tmrOKTimer() { albnOk->click(); }

void TfmVexoBPPar2::alchbxAllClick()
{
    // This works in one direction: checking alchbxAll checks the other four, while unchecking it
    // leaves them as they are.
    if (alchbxAll && alchbxAll->isChecked())
        for (TALCheckBox *b : {alchbx64Grad, alchbxContrast, alchbxInversiya, alchbxColorScale})
            b->setChecked(true);
}

void TfmVexoBPPar2::alchbx64GradClick()
{
    if (!alchbxAll)
        return;
    // alchbxAll follows the four boxes: with three checked it is cleared, with the fourth it is
    // set. Clearing it leaves the others alone, since alchbxAllClick acts only when it is checked.
    bool all = true;
    for (TALCheckBox *b : {alchbx64Grad, alchbxContrast, alchbxInversiya, alchbxColorScale})
        all = all && b->isChecked();
    alchbxAll->setChecked(all);
}

bool TfmVexoBPPar2::FormClose(int result)
{
    // The selection is stored before the result is judged, so a refused attempt writes it too and
    // the accepted one overwrites it. The order of ExtraViewOptions is what the caller relies on
    // when copying.
    ChosenVariant = alrbn2->isChecked() ? alrbn2->Tag : alrbn1->Tag;
    if (alchbxAll)
        ExtraViewOptions = {alchbx64Grad->isChecked(), alchbxContrast->isChecked(), alchbxInversiya->isChecked(),
                            alchbxColorScale->isChecked()};
    if (result != mrOk)
        return false;
    tmrOK->stop();
    return true;
}

// On refusal ModalResult goes back to 0, so no result of the failed attempt is left while the
// dialog stays open.
void TfmVexoBPPar2::done(int result)
{
    if (FormClose(result))
        TFormBase::done(result);
    else
        ModalResult = 0;
}

// FormClose returns false for mrCancel, so its result is not needed here; the base class is not
// called, and the timer keeps running.
void TfmVexoBPPar2::reject()
{
    // Esc, Alt+F4 and the system menu end here (a close request of a dialog becomes reject): the
    // dialog is left only through OK.
    FormClose(mrCancel);
}
