#pragma once
// The mouse wheel of a station's main window: a wheel event anywhere over the window (a band, a picture,
// a band's own scroll bar, the command column) moves the band list by kNotchPixels per notch (120 eighths
// of a degree, finer events added up) and goes no further: neither the widget under the pointer nor any of
// its parents scrolls it again. Installs itself on the application for the window's lifetime.
#include <QObject>
#include <QPointer>
#include <QWidget>

class QWheelEvent;
class TBandList;

class TWindowWheel : public QObject {
public:
    static constexpr int kNotchPixels = 15;
    TWindowWheel(QWidget *window, TBandList *list);
    ~TWindowWheel() override;
    // One wheel event of the window: the list moves, the event is accepted.
    void Step(QWheelEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> Window;
    QPointer<TBandList> List;
    int Eighths = 0; // what is left of a notch
};
