/*
 * Defines GLX entry points under their own names, so that calls bound to them pass through here
 * before the driver. Context creation, by direct call or through the looked-up attribute function,
 * asks one shared counter whether to fail; making a context current obeys a separate switch. A
 * RefusedGlContexts object sets these switches for its lifetime, and with none alive calls are
 * forwarded.
 */
#include "tests/analysis/gl/refusinggl.h"

#include <GL/glx.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace {
std::atomic<bool> RefuseCreate{false}, RefuseMakeCurrent{false};
// With PassFirst 2 and RefuseCount 1, requests 0 and 1 pass, 2 is refused and 3 passes again. A
// negative RefuseCount sets no upper end.
std::atomic<int> PassFirst{0}, RefuseCount{-1}, CreatesAsked{0};

// Whether the context asked for now is refused (counted).
bool RefusedNow()
{
    // The hook runs before the count goes up, so Asked() called inside it leaves out the current
    // request.
    if (const std::function<void()> &hook = GlContextAsked())
        hook();
    const int asked = CreatesAsked++;
    return RefuseCreate && asked >= PassFirst && (RefuseCount < 0 || asked < PassFirst + RefuseCount);
}

template <typename F> F Next(const char *name)
{
    // RTLD_NEXT skips this definition; a plain lookup could find the wrapper itself and recurse
    // forever.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using AttribsCreate = GLXContext (*)(Display *, GLXFBConfig, GLXContext, Bool, const int *);
std::atomic<AttribsCreate> DriverAttribsCreate{nullptr};

GLXContext CreateWithAttribs(Display *d, GLXFBConfig config, GLXContext share, Bool direct, const int *attributes)
{
    const AttribsCreate create = DriverAttribsCreate.load();
    // RefusedNow comes first, so the request is counted even if no driver function is stored.
    return RefusedNow() || !create ? nullptr : create(d, config, share, direct, attributes);
}
} // namespace

std::function<void()> &GlContextAsked()
{
    static std::function<void()> hook;
    return hook;
}

// The range applies to Create alone; a value other than Create or MakeCurrent refuses both kinds
// without limit.
RefusedGlContexts::RefusedGlContexts(What what, int passFirst, int refuse)
{
    CreatesAsked = 0;
    PassFirst = what == Create ? passFirst : 0;
    RefuseCount = what == Create ? refuse : -1;
    RefuseCreate = what != MakeCurrent;
    RefuseMakeCurrent = what != Create;
}

int RefusedGlContexts::Asked() { return CreatesAsked; }

RefusedGlContexts::~RefusedGlContexts()
{
    // CreatesAsked is kept, so Asked() still answers until the next object resets it.
    RefuseCreate = false;
    RefuseMakeCurrent = false;
    PassFirst = 0;
    RefuseCount = -1;
}

extern "C" {
GLXContext glXCreateNewContext(Display *d, GLXFBConfig config, int type, GLXContext share, Bool direct)
{
    static const auto driver = Next<GLXContext (*)(Display *, GLXFBConfig, int, GLXContext, Bool)>("glXCreateNewContext");
    return RefusedNow() ? nullptr : driver(d, config, type, share, direct);
}

GLXContext glXCreateContext(Display *d, XVisualInfo *visual, GLXContext share, Bool direct)
{
    static const auto driver = Next<GLXContext (*)(Display *, XVisualInfo *, GLXContext, Bool)>("glXCreateContext");
    return RefusedNow() ? nullptr : driver(d, visual, share, direct);
}

Bool glXMakeCurrent(Display *d, GLXDrawable drawable, GLXContext context)
{
    static const auto driver = Next<Bool (*)(Display *, GLXDrawable, GLXContext)>("glXMakeCurrent");
    // A null context releases the current one, and that still reaches the driver while refusing.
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
    // The wrapper is handed out only if the driver has the function, so support is reported
    // truthfully.
    if (f && std::strcmp(reinterpret_cast<const char *>(name), "glXCreateContextAttribsARB") == 0) {
        DriverAttribsCreate = reinterpret_cast<AttribsCreate>(f);
        return reinterpret_cast<__GLXextFuncPtr>(&CreateWithAttribs);
    }
    return f;
}
}
