/*
 * Creates labels, edits and buttons of fixed heights, each a child of the given parent, which
 * deletes it.
 */
#include "settings/captioncontrols.h"

#include <QLabel>

QLabel *NewCaptionLabel(QWidget *parent, const char *name, int x, int y, int width)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(x, y, width, 15);
    // The same grey EditLook gives the caption of an idle edit, so a new label already matches.
    SetLabelColor(l, look::Grey);
    return l;
}

TALEdit *NewCaptionedEdit(QWidget *parent, const char *name, int x, int y, int width, QLabel *caption, int tag)
{
    auto *e = new TALEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, width, 20);
    // Ties the label to the edit, but the label keeps its own parent.
    e->CaptionLabel = caption;
    e->Tag = tag;
    return e;
}

TALButton *NewFormButton(QWidget *parent, const char *name, int x, int y, int width)
{
    auto *b = new TALButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, y, width, 22);
    return b;
}
