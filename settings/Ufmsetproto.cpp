/*
 * Builds a dialog of two radio buttons, with two check boxes that refine the first choice. The
 * constructor lays out the wider form and hooks every choice to alrbnAutoClick, which sets the
 * boxes' enabling from the radio state. UseCopyLayout then reworks the built form for another
 * question, so it comes after construction.
 */
#include "settings/Ufmsetproto.h"

#include "settings/ALControls.h"
#include "settings/helpcontexts.h"

TfmSetProto *fmSetProto = nullptr;

TfmSetProto::TfmSetProto(QWidget *parent) : TFormBase(parent)
{
    SetClientSize(242, 117);
    HelpContext = HelpContexts::Protocol;
    shAutoMode = new TShape(this);
    shAutoMode->setGeometry(8, 4, 226, 64);
    alrbnAuto = new TALRadioButton(this);
    alrbnAuto->setGeometry(16, 8, 210, 17);
    alchbxIzobrazhenie = new TALCheckBox(this);
    alchbxIzobrazhenie->setGeometry(34, 27, 192, 17);
    alchbxIzmerenie = new TALCheckBox(this);
    alchbxIzmerenie->setGeometry(34, 46, 192, 17);
    alrbnManual = new TALRadioButton(this);
    alrbnManual->setGeometry(16, 70, 210, 17);
    albnOk = new TALButton(this);
    albnOk->setGeometry(16, 91, 100, 24);
    albnOk->ModalResult = mrOk;
    albnCancel = new TALButton(this);
    albnCancel->setGeometry(126, 91, 100, 24);
    albnCancel->ModalResult = mrCancel;
    AnchorBottom(albnOk);
    AnchorBottom(albnCancel);

    SetCaptions({{alrbnAuto, 1900}, {alchbxIzobrazhenie, 1902}, {alchbxIzmerenie, 1903}, {alrbnManual, 1901},
                 {albnOk, 301}, {albnCancel, 225}});
    // This start state already obeys alrbnAutoClick's rule, automatic chosen and both boxes
    // enabled, so the handler is hooked afterwards and not called here.
    alrbnAuto->setChecked(true);
    alchbxIzobrazhenie->setChecked(true);
    alchbxIzmerenie->setChecked(true);
    for (TALButtonBase *b : std::initializer_list<TALButtonBase *>{alrbnAuto, alrbnManual, alchbxIzobrazhenie,
                                                                  alchbxIzmerenie})
        b->OnClick = [this] { alrbnAutoClick(); };
    ApplyFormFonts(this);
    // OK is the default button: Enter clicks it.
    BindDialogKeys(this, albnCancel, albnOk);
    EnableBackgroundDrag(this);
}

void TfmSetProto::alrbnAutoClick()
{
    const bool automatic = alrbnAuto->isChecked();
    alchbxIzobrazhenie->setEnabled(automatic);
    alchbxIzmerenie->setEnabled(automatic);
}

void TfmSetProto::UseCopyLayout(int helpContext)
{
    SetCaption(alrbnAuto, 151);
    SetCaption(alrbnManual, 152);
    // Moves up from 70 to 30, into the room of the hidden boxes.
    alrbnManual->move(alrbnManual->x(), 30);
    // The form shrinks from 117 to 86 pixels. Buttons left at 91 would fall outside it, hence
    // their bottom anchoring in the constructor.
    SetClientSize(width(), 86);
    shAutoMode->hide();
    alchbxIzobrazhenie->hide();
    alchbxIzmerenie->hide();
    HelpContext = helpContext;
}
