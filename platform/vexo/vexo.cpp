// The 13 calls of the reconstruction library: argument checks, the handle table, the process-wide
// error text, and (only in the test build) the failure and slow-down hooks.
#include "platform/vexo/vexo.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/phantom.h"
#include "platform/vexo/vexo_core.h"

#ifdef VEXO_TEST_HOOKS
#include <chrono>
#include <thread>
#include "platform/vexo/vexo_testhooks.h"
#endif

namespace {

constexpr const char *kVersion = "zira-vexo 1.0"; // at most 15 characters
constexpr const char *kModelName = "gqnj_dc_gho_26";
// Valid handles run from 1 to 64. With 64 instances open, vexo_init fails until a vexo_done frees
// a slot.
constexpr int kMaxHandles = 64;
constexpr int kMaxResampleSize = 4096;

// The text of the last error, for every thread. errmsg copies it into a buffer of the calling thread,
// so that a text being replaced by another thread's failure is never read half-written.
std::mutex ErrorLock;
std::string LastError;
// Backs the pointer errmsg returns, so a failure on another thread cannot change text the caller
// is still reading.
thread_local std::string ErrorCopy;

// Records the text and returns 1, so a caller can write "return Fail(...)". It is called with
// TableLock or HookLock held, so ErrorLock must stay the innermost lock: take no other while
// holding it. Success never clears the text, so errmsg means something only after a failed call.
int Fail(const std::string &text)
{
    std::lock_guard<std::mutex> lock(ErrorLock);
    LastError = text;
    return 1;
}

// Guards CurrentParameters, the values the next vexo_init will copy. Setters never reach instances
// already open.
std::mutex ParameterLock;
vexo_core::Parameters CurrentParameters;

// One open measurement. vexo_init fills it completely before it enters the table, so no other
// thread can find it half-built.
struct Instance {
    vexo_core::Measurement Data;
    vexo_core::Parameters Parameters;
    vexo_progress_fn Callback = nullptr;
};

// Handles are 1-based indexes into this table; 0 is never a valid handle.
std::mutex TableLock;
std::shared_ptr<Instance> Table[kMaxHandles];

// Returns a shared owner, not a bare pointer: a vexo_done on another thread empties the slot, but
// the instance lives until the call using it ends. Out-of-range handles and empty slots both give
// null.
std::shared_ptr<Instance> Find(int32_t handle)
{
    std::lock_guard<std::mutex> lock(TableLock);
    if (handle < 1 || handle > kMaxHandles)
        return nullptr;
    return Table[handle - 1];
}

#ifdef VEXO_TEST_HOOKS
std::mutex HookLock;
std::string HookCall, HookText;
int HookDelayMs = 0;

// Makes the named call fail with the hook's text. The hook stays armed for repeated calls until
// vexo_test_fail changes it; an empty name matches nothing.
bool Injected(const char *call, int &result)
{
    std::lock_guard<std::mutex> lock(HookLock);
    if (HookCall.empty() || HookCall != call)
        return false;
    result = Fail(HookText);
    return true;
}
int SectionsDelay()
{
    std::lock_guard<std::mutex> lock(HookLock);
    return HookDelayMs;
}
#else
constexpr bool Injected(const char *, int &) { return false; }
#endif

// The checks shared by the calls that fill an array from one instance (out not null, count as expected
// unless expected is -1, a live handle), then body(instance).
template <typename Body>
int OnInstance(const char *call, int32_t handle, const void *out, const char *what, int count, int expected, Body body)
{
    int result = 0;
    if (Injected(call, result))
        return result;
    if (!out)
        return Fail(std::string(call) + ": no " + what + " array");
    // For example, vexo_get_flags with count 300 fails with "vexo_get_flags: flags count 300,
    // expected 324" and writes nothing to the array.
    if (expected >= 0 && count != expected)
        return Fail(std::string(call) + ": " + what + " count " + std::to_string(count) + ", expected " +
                    std::to_string(expected));
    // TableLock is already free again when body runs, so a long reconstruction does not block
    // calls on other handles. This local owner keeps the instance alive meanwhile.
    const std::shared_ptr<Instance> inst = Find(handle);
    if (!inst)
        return Fail(std::string(call) + ": invalid handle " + std::to_string(handle));
    return body(*inst);
}

// For calls that do not go through OnInstance. The return leaves the calling function itself, and
// the do/while makes the macro a single statement.
#define VEXO_INJECT(call)                                                                                              \
    do {                                                                                                               \
        int injected_ = 0;                                                                                             \
        if (Injected(call, injected_))                                                                                 \
            return injected_;                                                                                          \
    } while (0)

class CallbackProgress : public vexo_core::Progress {
public:
    explicit CallbackProgress(vexo_progress_fn fn) : Fn(fn) {}
    bool Report(int progress) override
    {
#ifdef VEXO_TEST_HOOKS
        // Step 0 is not delayed. The sleep happens after SectionsDelay has released HookLock, so
        // the hooks can be changed meanwhile.
        if (progress > 0)
            if (int ms = SectionsDelay())
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
        // True asks for a stop. Without a callback the answer is false, so the work runs to its
        // end.
        return Fn && Fn(progress) != 0;
    }

private:
    vexo_progress_fn Fn;
};

} // namespace

extern "C" {

const char *ver(void) { return kVersion; }

const char *errmsg(void)
{
    std::lock_guard<std::mutex> lock(ErrorLock);
    ErrorCopy = LastError;
    return ErrorCopy.c_str();
}

int vexo_set_bp_par(double p1, double p2, double p3, double p4, double p5, double p6, int p7, double p8)
{
    VEXO_INJECT("vexo_set_bp_par");
    // p7 is an integer and is stored apart, so p8 takes index 6. All seven are checked before any
    // is stored: one NaN leaves the previous set whole.
    const double values[7] = {p1, p2, p3, p4, p5, p6, p8};
    for (double v : values)
        if (!std::isfinite(v))
            return Fail("vexo_set_bp_par: parameter is not a number");
    std::lock_guard<std::mutex> lock(ParameterLock);
    std::memcpy(CurrentParameters.Bp, values, sizeof values);
    CurrentParameters.BpInt = p7;
    return 0;
}

int vexo_set_bp_par2(double p)
{
    VEXO_INJECT("vexo_set_bp_par2");
    // NaN needs its own test because both comparisons are false for it. 0 is refused, 100
    // accepted.
    if (!std::isfinite(p) || p <= 0.0 || p > 100.0)
        return Fail("vexo_set_bp_par2: gain " + std::to_string(p) + " out of range");
    std::lock_guard<std::mutex> lock(ParameterLock);
    CurrentParameters.Gain = p;
    return 0;
}

int vexo_set_bp_par3(int variant)
{
    VEXO_INJECT("vexo_set_bp_par3");
    if (variant < 0 || variant > 2)
        return Fail("vexo_set_bp_par3: unknown variant " + std::to_string(variant));
    std::lock_guard<std::mutex> lock(ParameterLock);
    CurrentParameters.Variant = variant;
    return 0;
}

int vexo_init(int32_t *handle, const char *model, const int16_t *raw256x256, vexo_progress_fn progress, int reserved)
{
    VEXO_INJECT("vexo_init");
    if (!handle)
        return Fail("vexo_init: no handle");
    if (!model)
        return Fail("vexo_init: no model name");
    // At most 64 bytes of an unknown name are quoted, which bounds the error text.
    if (std::strcmp(model, kModelName) != 0)
        return Fail(std::string("vexo_init: unknown model ") + std::string(model, strnlen(model, 64)));
    if (!raw256x256)
        return Fail("vexo_init: no raw data");
    auto inst = std::make_shared<Instance>();
    std::string error;
    // Runs before any lock is taken. On failure no slot is used and *handle keeps its value.
    if (!vexo_core::Prepare(raw256x256, inst->Data, error))
        return Fail("vexo_init: " + error);
    {
        std::lock_guard<std::mutex> lock(ParameterLock);
        inst->Parameters = CurrentParameters;
    }
    inst->Callback = progress;

    // Held to the end of the function, so two threads cannot pick the same free slot.
    std::lock_guard<std::mutex> lock(TableLock);
    // The handle variable is output only: whatever it held before (another live instance, a stale
    // number, garbage) is never taken for a handle, so no other instance is ever replaced.
    for (int i = 0; i < kMaxHandles; ++i)
        if (!Table[i]) {
            // The lowest free slot is reused: with 1 and 3 open and 2 released, the next handle is
            // 2. A caller must therefore forget a handle once it is released.
            Table[i] = std::move(inst);
            *handle = i + 1;
            return 0;
        }
    return Fail("vexo_init: too many open instances");
}

int vexo_get_sizes(int32_t handle, int32_t *a, int32_t *b, int32_t *c)
{
    // OnInstance tests one pointer, so a null among the three is passed on as null.
    const bool all = a && b && c;
    return OnInstance("vexo_get_sizes", handle, all ? a : nullptr, "result", 0, -1, [&](Instance &) {
        *a = phantom::kLayerSize;
        *b = phantom::kLayerSize;
        *c = phantom::kLayerCount;
        return 0;
    });
}

int vexo_calc_noise(int32_t handle, double *noise)
{
    return OnInstance("vexo_calc_noise", handle, noise, "noise", 0, -1, [&](Instance &inst) {
        *noise = inst.Data.Noise;
        return 0;
    });
}

int vexo_get_flags(int32_t handle, int32_t *flags324, int count, int reserved)
{
    return OnInstance("vexo_get_flags", handle, flags324, "flags", count, 324, [&](Instance &inst) {
        // Cells without an electrode keep this -1. An electrode at row 2, column 5 then writes
        // index 2 * 18 + 5 = 41.
        for (int i = 0; i < 324; ++i)
            flags324[i] = -1;
        for (int e = 0; e < 256; ++e)
            flags324[ElectrodeRows[e] * 18 + ElectrodeColumns[e]] = inst.Data.Flags[e];
        return 0;
    });
}

int vexo_get_preview(int32_t handle, float *preview1296, int count, int reserved)
{
    return OnInstance("vexo_get_preview", handle, preview1296, "preview", count, 1296, [&](Instance &inst) {
        vexo_core::Preview(inst.Data, inst.Parameters, preview1296);
        return 0;
    });
}

int vexo_get_sections(int32_t handle, float *layers9072, int count, int reserved)
{
    return OnInstance("vexo_get_sections", handle, layers9072, "layers", count, 9072, [&](Instance &inst) {
        CallbackProgress progress(inst.Callback);
        // A stop gives -1 rather than Fail's 1 and leaves the error text unchanged, so the caller
        // can tell it from an error.
        return vexo_core::Sections(inst.Data, inst.Parameters, layers9072, progress) ? 0 : -1;
    });
}

int vexo_resample(float *dst, int dstWidth, int dstHeight, const float *src, int srcWidth, int srcHeight)
{
    VEXO_INJECT("vexo_resample");
    if (!dst || !src)
        return Fail("vexo_resample: no image");
    // A source of at least 1 that is no larger than the destination also proves the destination
    // positive. 36 to 512 passes, 512 to 36 does not.
    if (srcWidth < 1 || srcHeight < 1 || dstWidth > kMaxResampleSize || dstHeight > kMaxResampleSize ||
        srcWidth > dstWidth || srcHeight > dstHeight)
        return Fail("vexo_resample: cannot stretch " + std::to_string(srcWidth) + " x " + std::to_string(srcHeight) +
                    " to " + std::to_string(dstWidth) + " x " + std::to_string(dstHeight));
    vexo_core::Resample(dst, dstWidth, dstHeight, src, srcWidth, srcHeight);
    return 0;
}

int vexo_done(int32_t handle)
{
    VEXO_INJECT("vexo_done");
    // Declared outside the locked block so that the instance is destroyed after TableLock is
    // released. If another call still uses it, that call frees it on finishing.
    std::shared_ptr<Instance> released;
    {
        std::lock_guard<std::mutex> lock(TableLock);
        if (handle < 1 || handle > kMaxHandles || !Table[handle - 1])
            return Fail("vexo_done: invalid handle " + std::to_string(handle));
        // The move leaves the slot null, so it is free for vexo_init, and a second release fails
        // unless the slot was filled again.
        released = std::move(Table[handle - 1]);
    }
    return 0;
}

} // extern "C"

#ifdef VEXO_TEST_HOOKS
void vexo_test_fail(const char *call, const char *text)
{
    std::lock_guard<std::mutex> lock(HookLock);
    // A null or empty name disarms the hook.
    HookCall = call ? call : "";
    HookText = text ? text : "";
}

void vexo_test_slow_sections(int delayMsPerStep)
{
    std::lock_guard<std::mutex> lock(HookLock);
    HookDelayMs = delayMsPerStep > 0 ? delayMsPerStep : 0;
}
#endif
