#pragma once
// A modal window of the program in front of the program's other windows, as the window manager stacks them,
// checked while it is up with real X input (xdotool): over the named windows once the window manager has
// settled, again after a real click on the first of them, and answered by a real click on its button.
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using NamedWindows = std::vector<std::pair<QString, QPointer<QWidget>>>;

// What became of a modal window a test waited for.
struct ModalSeen {
    bool Shown = false;
    bool Settled = false;     // the window manager's stacking settled
    QStringList Uncovered;    // the windows it was not stacked over then
    QStringList UncoveredAfterClick; // the same after a real click on the first of them
    bool Closed = false;      // a real click on its button closed it
};

// Once the window manager has settled: the windows named that top is not stacked over.
inline QStringList NotCovered(const QWidget *top, const NamedWindows &under, bool &settled)
{
    const std::vector<quintptr> order = XSettledStackingOrder(&settled);
    const int t = XStackingPlace(order, quintptr(top->winId()));
    QStringList left;
    for (const auto &[name, w] : under) {
        const int b = w ? XStackingPlace(order, quintptr(w->winId())) : -1;
        if (t < 0 || b < 0 || t <= b)
            left << QStringLiteral("%1 (at %2, it at %3 of %4)").arg(name).arg(b).arg(t).arg(order.size());
    }
    return left;
}

// The modal window up: exposed, over the windows once the window manager settled; with clickUnder, again so
// after a real click on the first of them (the window manager raises the clicked window); then a real click
// on its button once it can reach it, which closes it.
inline void CheckAndAnswer(QWidget *modal, QWidget *button, const NamedWindows &under, ModalSeen &seen,
                    bool clickUnder = false)
{
    const QPointer<QWidget> guard(modal);
    seen.Shown = QTest::qWaitForWindowExposed(modal);
    seen.Uncovered = NotCovered(modal, under, seen.Settled);
    if (clickUnder && !under.empty() && under.front().second) {
        QWidget *first = under.front().second;
        // A spot of it the modal window leaves free.
        QPoint spot = first->mapToGlobal(QPoint(6, 6));
        if (guard && guard->frameGeometry().contains(spot))
            spot = first->mapToGlobal(QPoint(first->width() - 6, first->height() - 6));
        XClickAt(spot);
        bool settled = false;
        if (guard)
            seen.UncoveredAfterClick = NotCovered(guard, under, settled);
        if (!settled)
            seen.UncoveredAfterClick << QStringLiteral("(the stacking never settled)");
    }
    if (guard && button && XClickOn(button))
        seen.Closed = QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 5000);
    if (guard && guard->isVisible())
        if (auto *dialog = qobject_cast<QDialog *>(guard.data()))
            dialog->reject(); // the test goes on; the checks tell
}

inline void ExpectInFrontAndAnswered(const ModalSeen &seen, const char *what)
{
    EXPECT_TRUE(seen.Shown) << what << " came up";
    EXPECT_TRUE(seen.Settled) << what << ": the window manager's stacking settled";
    EXPECT_TRUE(seen.Uncovered.isEmpty()) << what << " is under " << seen.Uncovered.join(", ").toStdString();
    EXPECT_TRUE(seen.UncoveredAfterClick.isEmpty())
        << what << " is under " << seen.UncoveredAfterClick.join(", ").toStdString() << " after a click on the first";
    EXPECT_TRUE(seen.Closed) << "a real click on its button closed " << what;
}
