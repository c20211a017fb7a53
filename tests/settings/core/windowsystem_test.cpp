// The window system both stations ask for: X11 on a Wayland desktop unless the user chose a platform.
#include <gtest/gtest.h>

#include "settings/programstart.h"

#include <vector>

// The four strings of Env are, in order, the platform already chosen, the Wayland display, the
// session type and the X display. "xcb" is expected when either Wayland entry is set, an X display
// exists and no platform was chosen; otherwise the answer is empty. The option must match as a
// whole word, so "-platformtheme" does not count as a choice.
TEST(WindowSystem, X11OnAWaylandDesktopUnlessTheUserChose)
{
    struct Case {
        const char *Name;
        TPlatformEnvironment Env;
        std::vector<const char *> Args; // after the program's name
        const char *Expected;
    } cases[] = {
        {"Wayland display", {"", "wayland-0", "", ":0"}, {}, "xcb"},
        {"Wayland session only", {"", "", "wayland", ":0"}, {}, "xcb"},
        {"both, with other options", {"", "wayland-0", "wayland", ":1"}, {"--simulated-device"}, "xcb"},
        {"X11 desktop", {"", "", "x11", ":0"}, {}, ""},
        {"no session named", {"", "", "", ":0"}, {}, ""},
        {"platform chosen in the environment", {"wayland", "wayland-0", "wayland", ":0"}, {}, ""},
        {"offscreen chosen (tests)", {"offscreen", "wayland-0", "", ":0"}, {}, ""},
        {"-platform on the command line", {"", "wayland-0", "wayland", ":0"}, {"-platform", "wayland"}, ""},
        {"--platform on the command line", {"", "wayland-0", "", ":0"}, {"--unattended", "--platform", "wayland"}, ""},
        {"a word that only looks like it", {"", "wayland-0", "", ":0"}, {"-platformtheme", "gtk3"}, "xcb"},
        {"no X server to reach", {"", "wayland-0", "wayland", ""}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The argument list starts with the program's name, as in main, and the count passed on
        // includes it.
        std::vector<const char *> argv{"zirastation"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        EXPECT_EQ(PlatformToRequest(c.Env, int(argv.size()), argv.data()), QByteArray(c.Expected));
    }
}
