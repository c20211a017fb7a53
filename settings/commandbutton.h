#pragma once
// The owner-drawn button of the workstation's windows with a caption in one row or, when the caption holds
// '@', in two rows (the part before '@' above the part after it). Colours come from the common look
// (PaintALButton); Enter clicks the button that has the focus.
#include "settings/ALControls.h"

#include <QString>
#include <utility>

// The two rows of a caption ("upper@lower"); a caption without '@' is one row (second empty).
std::pair<QString, QString> SplitCaption(const QString &caption);

class TCommandButton : public TALButton {
    Q_OBJECT
public:
    explicit TCommandButton(QWidget *parent = nullptr);
    // The caption as stored (with its '@'); the button draws it itself.
    void SetCaption(const QString &caption);
    QString Caption() const { return FCaption; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString FCaption;
};
