/*
 * Draws a button's caption in one or two rows. SetCaption stores the raw caption, and each paint
 * splits it again after OnPaint has set the colours.
 */
#include "settings/commandbutton.h"

#include <QKeyEvent>
#include <QPainter>

std::pair<QString, QString> SplitCaption(const QString &caption)
{
    // Only the first '@' splits: "a@b@c" gives "a" and "b@c".
    const int at = caption.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {caption, QString()};
    return {caption.left(at), caption.mid(at + 1)};
}

TCommandButton::TCommandButton(QWidget *parent) : TALButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void TCommandButton::SetCaption(const QString &caption)
{
    FCaption = caption;
    // The plain text keeps the button findable by its caption (accessibility, tests).
    setText(QString(caption).replace(QLatin1Char('@'), QLatin1Char(' ')).simplified());
    update();
}

void TCommandButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        // Returning here keeps Enter from also reaching the base class or the parent.
        click();
        return;
    }
    TALButton::keyPressEvent(event);
}

void TCommandButton::paintEvent(QPaintEvent *)
{
    // Must run before the fill, which uses the colours it sets.
    if (OnPaint)
        OnPaint(this);
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgb(Color));
    // An idle button is black with a black border; ShadowGrey keeps its outline visible.
    p.setPen(QColor::fromRgb(BorderColor == look::Black ? look::ShadowGrey : BorderColor));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(QColor::fromRgb(FontColor));
    p.setFont(font());
    const auto rows = SplitCaption(FCaption);
    const QRect inner = rect().adjusted(2, 1, -2, -1);
    // Null means no '@'; "A@" has an empty second row and still keeps "A" in the upper half.
    if (rows.second.isNull()) {
        p.drawText(inner, Qt::AlignCenter, rows.first.trimmed());
        return;
    }
    // An inner height of 23 gives 11 pixels above and 12 below.
    const int half = inner.height() / 2;
    p.drawText(QRect(inner.left(), inner.top(), inner.width(), half), Qt::AlignHCenter | Qt::AlignBottom,
               rows.first.trimmed());
    p.drawText(QRect(inner.left(), inner.top() + half, inner.width(), inner.height() - half),
               Qt::AlignHCenter | Qt::AlignTop, rows.second.trimmed());
}
