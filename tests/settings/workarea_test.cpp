// The place a window gets inside the work area (the screen without the desktop's panels).
#include "settings/screencentre.h"

#include <QRect>

#include <gtest/gtest.h>

TEST(WorkArea, AWindowMovesTheLeastItMustAndShrinksOnlyWhenItMay)
{
    // A 1280 x 1024 screen with a 30-pixel panel at the bottom.
    const QRect area(0, 0, 1280, 994);
    const struct {
        const char *Case;
        QRect Frame;
        bool Resizable;
        QRect Fitted;
    } cases[] = {
        {"inside: stays", QRect(100, 100, 400, 300), false, QRect(100, 100, 400, 300)},
        {"touching the panel's edge: stays", QRect(0, 694, 400, 300), false, QRect(0, 694, 400, 300)},
        {"under the panel: moves up", QRect(100, 800, 400, 300), false, QRect(100, 694, 400, 300)},
        {"off the right edge: moves left", QRect(1000, 100, 400, 300), true, QRect(880, 100, 400, 300)},
        {"off the top left: moves in", QRect(-50, -20, 400, 300), false, QRect(0, 0, 400, 300)},
        {"the patient list under a top bar, as tall as the rest of the screen: shrinks",
         QRect(155, 25, 209, 999), true, QRect(155, 0, 209, 994)},
        {"taller than the area and fixed: its top in the area", QRect(100, 25, 602, 1100), false,
         QRect(100, 0, 602, 1100)},
        {"wider and taller, resizable: the area", QRect(-10, -10, 1400, 1100), true, QRect(0, 0, 1280, 994)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FittedInto(c.Frame, area, c.Resizable), c.Fitted) << c.Case;
    // A work area that does not begin at the screen's corner (a panel at the top and one at the left).
    EXPECT_EQ(FittedInto(QRect(0, 0, 300, 200), QRect(48, 30, 1232, 994), false), QRect(48, 30, 300, 200));
    // No area known: the window keeps its place.
    EXPECT_EQ(FittedInto(QRect(5, 6, 7, 8), QRect(), true), QRect(5, 6, 7, 8));
}
