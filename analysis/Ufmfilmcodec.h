#pragma once
// The codec choice of a new film: full frames (uncompressed) or Motion JPEG, the latter preselected;
// OK takes the choice, CANCEL (or Esc) drops the film.
#include "settings/formconventions.h"

#include <optional>

#include "platform/avi.h"

class QLabel;
class TALButton;
class TALRadioButton;
class TShape;

class TfmFilmCodec : public TFormBase {
    Q_OBJECT
public:
    explicit TfmFilmCodec(QWidget *parent = nullptr);

    TShape *Border = nullptr;
    QLabel *lCodec = nullptr;
    TALRadioButton *alrbnFullFrames = nullptr, *alrbnMotionJpeg = nullptr;
    TALButton *albnOK = nullptr, *albnCancel = nullptr;

    AviCodec Chosen() const;
};

// Shows the dialog modally; the chosen codec, or empty when cancelled.
std::optional<AviCodec> ChooseFilmCodec(QWidget *parent);
