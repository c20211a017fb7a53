#pragma once
// A driver that fails after the start check, for the tests of this program: while a RefusedGlContexts lives,
// every OpenGL context the program asks for is refused (as GLX's context calls give nothing), or, with
// MakeCurrent, no context can be made current, or, with All, both. passFirst: that many contexts asked for from
// now on are still made (the checks before a view) before the driver refuses; refuse: that many are refused
// then, and the next ones are made again (-1: every one is refused). The program's own GLX calls go through the
// wrappers in refusinggl.cpp (the test program exports them, so Qt's GLX plug-in takes them before the driver's).
#include <functional>

// Called before each OpenGL context the program asks for is made, refused or not (a test looks at the program
// as it begins its OpenGL work there).
std::function<void()> &GlContextAsked();

class RefusedGlContexts {
public:
    enum What { Create, MakeCurrent, All };
    explicit RefusedGlContexts(What what = Create, int passFirst = 0, int refuse = -1);
    // The contexts asked for while it lived (made or refused).
    static int Asked();
    ~RefusedGlContexts();
    RefusedGlContexts(const RefusedGlContexts &) = delete;
    RefusedGlContexts &operator=(const RefusedGlContexts &) = delete;
};
