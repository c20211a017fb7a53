#pragma once
// The workstation's owner-drawn push button: black face, grey border, caption in one row or, when it
// holds '@', in two rows (the part before '@' above the part after it). Toggle buttons keep a down state.
#include <QPushButton>

class TCommandButton : public QPushButton {
    Q_OBJECT
public:
    explicit TCommandButton(QWidget *parent = nullptr);
    // The caption as stored (with its '@'); the button draws it itself.
    void SetCaption(const QString &caption);
    QString Caption() const { return FCaption; }
    int Tag = 0;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString FCaption;
};
