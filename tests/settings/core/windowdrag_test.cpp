#include <gtest/gtest.h>

#include "settings/windowdrag.h"

#include <string>
#include <vector>

namespace {
// One step of the mouse: P a left press, M a move with the left button held, F a move with no button held,
// R the release; at: the screen point. Expected: where the window goes then (nothing: it stays).
struct Step {
    char Kind;
    QPoint At;
    std::optional<QPoint> Expected;
};
} // namespace

TEST(WindowDragRule, TheWindowFollowsOnlyWhileTheButtonIsHeld)
{
    const QPoint window(100, 200);
    const std::optional<QPoint> none;
    struct Case {
        const char *Name;
        std::vector<Step> Steps;
    } cases[] = {
        {"a tap, then the pointer moves", {{'P', {150, 220}, none}, {'R', {150, 220}, none}, {'F', {300, 400}, none}}},
        {"a tap that jitters by less than the threshold",
         {{'P', {150, 220}, none}, {'M', {151, 221}, none}, {'R', {152, 221}, none}, {'F', {300, 400}, none}}},
        {"a drag: the grabbed point stays under the pointer, from the first step past the threshold",
         {{'P', {150, 220}, none},
          {'M', {152, 220}, none},
          {'M', {160, 225}, QPoint(110, 205)},
          {'M', {151, 221}, QPoint(101, 201)}, // back near the press point: it follows still
          {'M', {250, 320}, QPoint(200, 300)},
          {'R', {250, 320}, none},
          {'F', {400, 500}, none}}},
        {"a release the window never saw: the first move without the button ends the drag",
         {{'P', {150, 220}, none},
          {'M', {170, 230}, QPoint(120, 210)},
          {'F', {300, 400}, none},
          {'M', {320, 420}, none}}},
        {"moves with the button held but no press on the background", {{'M', {170, 230}, none}, {'F', {300, 400}, none}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TWindowDragRule rule(4);
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            const Step &s = c.Steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            std::optional<QPoint> to;
            switch (s.Kind) {
            case 'P': rule.Press(s.At, window); break;
            case 'M': to = rule.Move(s.At, true); break;
            case 'F': to = rule.Move(s.At, false); break;
            case 'R': rule.Release(); break;
            }
            EXPECT_EQ(to, s.Expected);
        }
        EXPECT_FALSE(rule.Following());
    }
}

TEST(WindowDragRule, ReleaseSaysWhetherItsPressWasUnderWay)
{
    TWindowDragRule rule;
    EXPECT_FALSE(rule.Release()); // a release after a press elsewhere is not the rule's
    rule.Press({10, 10}, {0, 0});
    EXPECT_TRUE(rule.Pressed());
    EXPECT_TRUE(rule.Release());
    EXPECT_FALSE(rule.Pressed());
}
