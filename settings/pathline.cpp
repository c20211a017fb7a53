#include "settings/pathline.h"

#include <QEvent>
#include <QFontMetrics>

namespace {

const QString kEllipsis = QString(QChar(0x2026));

} // namespace

QString PathLineText(const QString &head, const QString &path, const QFontMetrics &fm, int width)
{
    const QString whole = head + path;
    if (fm.horizontalAdvance(whole) <= width)
        return whole;
    // The trailing folders, from the last one up, for as long as they fit after the head and the
    // ellipsis; each shown part starts with its separator ("…/December_2026").
    QString best;
    for (qsizetype at = path.lastIndexOf(u'/'); at > 0; at = path.lastIndexOf(u'/', at - 1)) {
        const QString candidate = head + kEllipsis + path.mid(at);
        if (fm.horizontalAdvance(candidate) > width)
            break;
        best = candidate;
    }
    if (!best.isEmpty())
        return best;
    // Not even the last folder fits: its end after the ellipsis.
    const int room = width - fm.horizontalAdvance(head);
    const QString tail = path.mid(path.lastIndexOf(u'/') + 1);
    return head + fm.elidedText(tail, Qt::ElideLeft, std::max(room, 0));
}

TPathLine::TPathLine(QWidget *parent) : QLabel(parent) {}

void TPathLine::SetPathLine(const QString &head, const QString &path)
{
    FHead = head;
    FPath = path;
    setToolTip(path);
    Refit();
}

void TPathLine::resizeEvent(QResizeEvent *e)
{
    QLabel::resizeEvent(e);
    Refit();
}

void TPathLine::changeEvent(QEvent *e)
{
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        Refit();
}

void TPathLine::Refit()
{
    if (FHead.isEmpty() && FPath.isEmpty())
        return;
    setText(PathLineText(FHead, FPath, fontMetrics(), contentsRect().width()));
}
