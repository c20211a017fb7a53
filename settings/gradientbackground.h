#pragma once
// The main windows' body while no measurement is open: a gradient from black at the top to grey.
#include <QWidget>

class TGradientBackground : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override;
};
