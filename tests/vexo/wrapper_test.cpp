// The programs' wrapper of the library calls, and the test build's hooks that make a chosen call fail
// or slow the reconstruction down (this program links vexo_testing, whose definitions of the 13 calls
// take the place of the shared library's).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "measurement/vexocall.h"
#include "platform/phantom.h"
#include "platform/vexo/vexo_testhooks.h"
#include "settings/oserror.h"

namespace {

struct HookReset {
    ~HookReset()
    {
        vexo_test_fail(nullptr, nullptr);
        vexo_test_slow_sections(0);
    }
};

// The text of the EOSError the call throws.
std::string ThrownText(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EOSError &e) {
        return e.Text.toStdString();
    }
    return "<nothing thrown>";
}

std::atomic<bool> keepRunning{true};
std::atomic<int> lastProgress{-1};
int Progress(int progress)
{
    lastProgress.store(progress);
    return keepRunning.load() ? 0 : 1;
}

} // namespace

TEST(VexoCall, NonzeroResultBecomesVexoError)
{
    EXPECT_NO_THROW(VexoCheck(0));
    int32_t flags[324];
    const std::string thrown = ThrownText([&] { VexoCall(vexo_get_flags, 0, flags, 324, 0); });
    EXPECT_EQ(thrown, std::string("VEXO:") + errmsg());
    EXPECT_TRUE(ThrownText([&] { VexoCall(vexo_get_flags, 0, flags, 324, 0); }).rfind("VEXO:vexo_get_flags", 0) == 0);
    std::vector<float> out(288 * 288), grid(36 * 36, 0.25f);
    EXPECT_NO_THROW(VexoResample288(out.data(), grid.data(), 36, 36));
    EXPECT_EQ(out[288 * 288 - 1], 0.25f);
    EXPECT_TRUE(ThrownText([&] { VexoResample288(out.data(), grid.data(), 300, 36); }).rfind("VEXO:vexo_resample", 0) == 0);
}

TEST(VexoCall, TestHookMakesTheChosenCallFailWithTheChosenText)
{
    HookReset reset;
    std::vector<int16_t> raw(256 * 256);
    phantom::SimulateRawMatrix(phantom::PhantomSpec{}, reinterpret_cast<int16_t(*)[256]>(raw.data()));
    int32_t handle = 0;
    vexo_test_fail("vexo_init", "model file missing");
    EXPECT_EQ(ThrownText([&] { VexoCall(vexo_init, &handle, "gqnj_dc_gho_26", raw.data(), nullptr, 0); }),
              "VEXO:model file missing");
    EXPECT_EQ(handle, 0);
    // Other calls are untouched; clearing the hook restores the call.
    std::vector<float> out(288 * 288), grid(18 * 18, 1.0f);
    EXPECT_NO_THROW(VexoResample288(out.data(), grid.data(), 18, 18));
    vexo_test_fail(nullptr, nullptr);
    EXPECT_NO_THROW(VexoCall(vexo_init, &handle, "gqnj_dc_gho_26", raw.data(), nullptr, 0));
    vexo_test_fail("vexo_done", "cannot release");
    EXPECT_EQ(ThrownText([&] { VexoCall(vexo_done, handle); }), "VEXO:cannot release");
    vexo_test_fail(nullptr, nullptr);
    EXPECT_NO_THROW(VexoCall(vexo_done, handle));
}

TEST(VexoCall, SlowedReconstructionStopsAtTheNextReport)
{
    HookReset reset;
    std::vector<int16_t> raw(256 * 256);
    phantom::SimulateRawMatrix(phantom::PhantomSpec{}, reinterpret_cast<int16_t(*)[256]>(raw.data()));
    int32_t handle = 0;
    VexoCall(vexo_init, &handle, "gqnj_dc_gho_26", raw.data(), Progress, 0);
    // 252 reports of 20 ms: five seconds for the whole run, so a stop after the first report ends it early.
    vexo_test_slow_sections(20);
    keepRunning.store(true);
    lastProgress.store(-1);
    std::vector<float> layers(9072);
    int result = -100;
    std::thread worker([&] { result = vexo_get_sections(handle, layers.data(), 9072, 0); });
    while (lastProgress.load() < 4)
        std::this_thread::yield();
    keepRunning.store(false);
    worker.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(lastProgress.load(), 500);
    VexoCall(vexo_done, handle);
}
