/*
 * Paints a push button entirely by itself while leaving clicking, focus and toggling to
 * QPushButton. SetCaption keeps the raw caption for paintEvent and hands a plain version to the
 * base class.
 */
#include "workstation/commandbutton.h"

#include "workstation/mainlogic.h"

#include <QKeyEvent>
#include <QPainter>

TCommandButton::TCommandButton(QWidget *parent) : QPushButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Hover makes Qt repaint the button when the pointer enters or leaves, which the underMouse()
    // colours in paintEvent depend on.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void TCommandButton::SetCaption(const QString &caption)
{
    // For "Load@file" the painted caption has two rows, while text() returns "Load file".
    FCaption = caption;
    // The plain text keeps the button findable by its caption (accessibility, tests).
    setText(QString(caption).replace(QLatin1Char('@'), QLatin1Char(' ')).simplified());
    update();
}

void TCommandButton::keyPressEvent(QKeyEvent *event)
{
    // Enter clicks the button that has the focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TCommandButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool down = isDown() || isChecked();
    const bool hot = underMouse() && isEnabled();
    QColor face = down ? QColor(48, 48, 48) : QColor(0, 0, 0);
    QColor border = hasFocus() || hot ? QColor(200, 200, 200) : QColor(96, 96, 96);
    QColor ink = !isEnabled() ? QColor(80, 80, 80) : (hot || down ? QColor(255, 255, 255) : QColor(190, 190, 190));
    p.fillRect(rect(), face);
    p.setPen(border);
    // A one-pixel outline extends one pixel past the rectangle's width and height, so it is shrunk
    // to keep the right and bottom edges visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(ink);
    p.setFont(font());
    const auto rows = SplitCaption(FCaption);
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    if (rows.second.isEmpty()) {
        p.drawText(inner, Qt::AlignCenter, rows.first.trimmed());
    } else {
        const QRect upper(inner.left(), inner.top(), inner.width(), inner.height() / 2);
        // The lower row takes the odd pixel: an inner height of 21 splits into 10 and 11.
        const QRect lower(inner.left(), inner.top() + inner.height() / 2, inner.width(), inner.height() - inner.height() / 2);
        p.drawText(upper, Qt::AlignHCenter | Qt::AlignBottom, rows.first.trimmed());
        p.drawText(lower, Qt::AlignHCenter | Qt::AlignTop, rows.second.trimmed());
    }
}
