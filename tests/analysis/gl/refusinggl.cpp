#include "tests/analysis/gl/refusinggl.h"

#include <GL/glx.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace {
std::atomic<bool> RefuseCreate{false}, RefuseMakeCurrent{false};

template <typename F> F Next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using AttribsCreate = GLXContext (*)(Display *, GLXFBConfig, GLXContext, Bool, const int *);
std::atomic<AttribsCreate> DriverAttribsCreate{nullptr};

GLXContext CreateWithAttribs(Display *d, GLXFBConfig config, GLXContext share, Bool direct, const int *attributes)
{
    const AttribsCreate create = DriverAttribsCreate.load();
    return RefuseCreate || !create ? nullptr : create(d, config, share, direct, attributes);
}
} // namespace

RefusedGlContexts::RefusedGlContexts(What what)
{
    (what == Create ? RefuseCreate : RefuseMakeCurrent) = true;
}

RefusedGlContexts::~RefusedGlContexts()
{
    RefuseCreate = false;
    RefuseMakeCurrent = false;
}

extern "C" {
GLXContext glXCreateNewContext(Display *d, GLXFBConfig config, int type, GLXContext share, Bool direct)
{
    static const auto driver = Next<GLXContext (*)(Display *, GLXFBConfig, int, GLXContext, Bool)>("glXCreateNewContext");
    return RefuseCreate ? nullptr : driver(d, config, type, share, direct);
}

GLXContext glXCreateContext(Display *d, XVisualInfo *visual, GLXContext share, Bool direct)
{
    static const auto driver = Next<GLXContext (*)(Display *, XVisualInfo *, GLXContext, Bool)>("glXCreateContext");
    return RefuseCreate ? nullptr : driver(d, visual, share, direct);
}

Bool glXMakeCurrent(Display *d, GLXDrawable drawable, GLXContext context)
{
    static const auto driver = Next<Bool (*)(Display *, GLXDrawable, GLXContext)>("glXMakeCurrent");
    return RefuseMakeCurrent && context ? False : driver(d, drawable, context);
}

Bool glXMakeContextCurrent(Display *d, GLXDrawable draw, GLXDrawable read, GLXContext context)
{
    static const auto driver = Next<Bool (*)(Display *, GLXDrawable, GLXDrawable, GLXContext)>("glXMakeContextCurrent");
    return RefuseMakeCurrent && context ? False : driver(d, draw, read, context);
}

// Qt asks for the context call with attributes by name.
__GLXextFuncPtr glXGetProcAddress(const GLubyte *name)
{
    static const auto driver = Next<__GLXextFuncPtr (*)(const GLubyte *)>("glXGetProcAddress");
    __GLXextFuncPtr f = driver(name);
    if (f && std::strcmp(reinterpret_cast<const char *>(name), "glXCreateContextAttribsARB") == 0) {
        DriverAttribsCreate = reinterpret_cast<AttribsCreate>(f);
        return reinterpret_cast<__GLXextFuncPtr>(&CreateWithAttribs);
    }
    return f;
}
}
