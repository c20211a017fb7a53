#pragma once
// The layout of a station's main window as a whole: where each of its named controls stands, and whether
// the command column and the top bar lie whole inside the window.
#include "acquisition/stationgeometry.h"

#include <QMap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::string RectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Every named control of the window (its own children and theirs, not the bands' insides) in the window's
// coordinates, with whether it is shown.
inline QMap<QString, QRect> StationControlPlaces(const QWidget *window, const QWidget *bandList)
{
    QMap<QString, QRect> places;
    for (const QWidget *c : window->findChildren<QWidget *>()) {
        if (c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_")))
            continue;
        bool inBand = false;
        for (const QWidget *p = c->parentWidget(); p && p != window; p = p->parentWidget())
            inBand = inBand || p == bandList;
        if (inBand)
            continue;
        places.insert(c->objectName(), QRect(c->mapTo(window, QPoint(0, 0)), c->size()));
    }
    return places;
}

// The command column fills the window's left edge from the top bar down to its bottom, button under button,
// each one inside the window and tall enough for a row of its caption; the top bar's controls lie in it.
inline void ExpectWholeStationLayout(const QWidget *window, const std::vector<const QWidget *> &column,
                                     const std::vector<const QWidget *> &topBar)
{
    const QRect whole = window->rect();
    int below = TopBarHeight;
    for (const QWidget *b : column) {
        SCOPED_TRACE(b->objectName().toStdString());
        if (b->isHidden())
            continue;
        EXPECT_TRUE(whole.contains(b->geometry())) << b->y() << "+" << b->height() << " in " << whole.height();
        EXPECT_GE(b->y(), below) << "under the one above";
        EXPECT_GE(b->height(), 20) << "a row of its caption";
        below = b->geometry().bottom() + 1;
    }
    EXPECT_EQ(below, whole.height()) << "the last button ends at the window's bottom edge";
    for (const QWidget *t : topBar) {
        SCOPED_TRACE(t->objectName().toStdString());
        const QRect place(t->mapTo(window, QPoint(0, 0)), t->size());
        EXPECT_TRUE(QRect(0, 0, whole.width(), TopBarHeight).contains(place))
            << place.x() << "+" << place.width() << " in " << whole.width();
    }
}
