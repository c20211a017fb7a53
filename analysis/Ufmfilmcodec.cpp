/*
 * Asks in a small modal form how a film is to be encoded, uncompressed or Motion JPEG.
 * ChooseFilmCodec builds the form, runs it and turns the radio buttons into an AviCodec, or into
 * an empty optional when the user does not confirm.
 */
#include "analysis/Ufmfilmcodec.h"

#include <QLabel>

#include "settings/ALControls.h"
#include "settings/Ucommon.h"

TfmFilmCodec::TfmFilmCodec(QWidget *parent) : TFormBase(parent)
{
    setObjectName(QStringLiteral("fmFilmCodec"));
    SetClientSize(300, 112);
    // Made first, so the controls created after it lie above this shape, which covers the whole
    // client area.
    Border = new TShape(this);
    Border->setGeometry(0, 0, 300, 112);
    lCodec = new QLabel(this);
    lCodec->setGeometry(4, 7, 292, 16);
    lCodec->setAlignment(Qt::AlignCenter);
    SetLabelColor(lCodec, look::White);
    alrbnFullFrames = new TALRadioButton(this);
    alrbnFullFrames->setObjectName(QStringLiteral("alrbnFullFrames"));
    alrbnFullFrames->setGeometry(13, 31, 274, 17);
    alrbnMotionJpeg = new TALRadioButton(this);
    alrbnMotionJpeg->setObjectName(QStringLiteral("alrbnMotionJpeg"));
    alrbnMotionJpeg->setGeometry(13, 55, 274, 17);
    albnOK = new TALButton(this);
    albnOK->setObjectName(QStringLiteral("albnOK"));
    albnOK->setGeometry(44, 83, 100, 24);
    albnOK->ModalResult = mrOk;
    albnCancel = new TALButton(this);
    albnCancel->setObjectName(QStringLiteral("albnCancel"));
    albnCancel->setGeometry(156, 83, 100, 24);
    albnCancel->ModalResult = mrCancel;
    ApplyFormFonts(this);
    SetCaptions({{lCodec, 30140}, {alrbnFullFrames, 30141}, {alrbnMotionJpeg, 30142}, {albnOK, 301},
                 {albnCancel, 225}});
    // Preselected, so confirming without touching the buttons gives Motion JPEG.
    alrbnMotionJpeg->setChecked(true);
    BindDialogKeys(this, albnCancel, albnOK);
    EnableBackgroundDrag(this, {Border, lCodec});
}

AviCodec TfmFilmCodec::Chosen() const
{
    // Only the full frames button is tested; any other state counts as Motion JPEG.
    return alrbnFullFrames->isChecked() ? AviCodec::Uncompressed : AviCodec::MotionJpeg;
}

std::optional<AviCodec> ChooseFilmCodec(QWidget *parent)
{
    TfmFilmCodec form(parent);
    // Any result but mrOk gives no codec, so callers must check the optional before using it.
    if (form.ShowModal() != mrOk)
        return std::nullopt;
    return form.Chosen();
}
