#pragma once
// A driver that fails after the start check, for the tests of this program: while a RefusedGlContexts lives,
// every OpenGL context the program asks for is refused (as GLX's context calls give nothing), or, with
// MakeCurrent, no context can be made current. The program's own GLX calls go through the wrappers in
// refusinggl.cpp (the test program exports them, so Qt's GLX plug-in takes them before the driver's).
class RefusedGlContexts {
public:
    enum What { Create, MakeCurrent };
    explicit RefusedGlContexts(What what = Create);
    ~RefusedGlContexts();
    RefusedGlContexts(const RefusedGlContexts &) = delete;
    RefusedGlContexts &operator=(const RefusedGlContexts &) = delete;
};
