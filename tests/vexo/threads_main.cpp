// Threads and the reconstruction library, run plainly and under ThreadSanitizer (scripts/test.d/vexo_tsan.sh):
// vexo_resample on the main thread while vexo_get_sections runs on a worker; an error made on one thread
// read by errmsg on another; a stop asked from the main thread through the worker's callback.
// A plain program (no test framework) so that the sanitizer build needs nothing but the library.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/phantom.h"
#include "platform/vexo/vexo.h"

namespace {

int failures = 0;
void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

std::atomic<bool> stopRequested{false};
std::atomic<int> lastProgress{-1};
std::atomic<bool> holdAt100{false};
std::atomic<bool> *replacedFlag = nullptr;
int Progress(int progress)
{
    lastProgress.store(progress);
    // In the replacement check the worker waits at 100 until its instance has been replaced.
    if (std::atomic<bool> *replaced = replacedFlag; replaced && progress >= 100)
        while (!replaced->load())
            std::this_thread::yield();
    // In the stop check the worker waits at 100 until the main thread has asked to stop, so that the
    // run cannot end first however the threads are scheduled.
    while (holdAt100.load() && progress >= 100 && !stopRequested.load())
        std::this_thread::yield();
    return stopRequested.load() ? 1 : 0;
}

} // namespace

int main()
{
    std::vector<int16_t> raw(256 * 256);
    phantom::SimulateRawMatrix(phantom::PhantomSpec{}, reinterpret_cast<int16_t(*)[256]>(raw.data()));
    int32_t handle = 0;
    Check(vexo_init(&handle, "gqnj_dc_gho_26", raw.data(), Progress, 0) == 0, "init");

    // 1. Resampling on this thread while the worker reconstructs.
    {
        std::vector<float> layers(9072);
        std::atomic<bool> done{false};
        int result = -100;
        std::thread worker([&] {
            result = vexo_get_sections(handle, layers.data(), 9072, 0);
            done.store(true);
        });
        std::vector<float> src(36 * 36), dst(288 * 288);
        for (int i = 0; i < 36 * 36; ++i)
            src[i] = float(i % 36);
        int rounds = 0;
        bool allGood = true;
        do {
            allGood = allGood && vexo_resample(dst.data(), 288, 288, src.data(), 36, 36) == 0;
            allGood = allGood && dst[0] == 0.0f && dst[287] == 35.0f;
            ++rounds;
        } while (!done.load() || rounds < 3);
        worker.join();
        Check(result == 0, "sections on the worker");
        Check(allGood, "resample beside the worker");
        Check(layers[0] > 0.0f && layers[0] < 1.0f, "layers filled");
    }

    // 2. An error on a worker, read on this thread; two threads failing at once leave one whole text.
    {
        std::thread worker([&] {
            int32_t flags[324];
            Check(vexo_get_flags(handle, flags, 100, 0) != 0, "bad count refused");
        });
        worker.join();
        Check(std::strstr(errmsg(), "324") != nullptr, "worker's error read here");

        std::atomic<bool> go{false};
        auto fail = [&](int count) {
            while (!go.load()) {
            }
            float preview[1296];
            for (int i = 0; i < 200; ++i)
                vexo_get_preview(handle, preview, count, 0);
        };
        std::thread a(fail, 1), b(fail, 2);
        go.store(true);
        std::string seen;
        for (int i = 0; i < 200; ++i)
            seen = errmsg();
        a.join();
        b.join();
        const std::string last = errmsg();
        Check(last.find("preview count 1,") != std::string::npos || last.find("preview count 2,") != std::string::npos,
              "last error text whole");
    }

    // 3. A stop asked from this thread ends the worker's run with -1.
    {
        std::vector<float> layers(9072);
        int result = -100;
        stopRequested.store(false);
        lastProgress.store(-1);
        holdAt100.store(true);
        std::thread worker([&] { result = vexo_get_sections(handle, layers.data(), 9072, 0); });
        while (lastProgress.load() < 100)
            std::this_thread::yield();
        stopRequested.store(true);
        worker.join();
        Check(result == -1, "stopped run returns -1");
        Check(lastProgress.load() < 120, "stopped at the next report");
    }

    // 4. The next measurement's init on the same handle variable while a run is still inside the old
    //    instance: a new instance opens, the run finishes on the data it started with, and the old
    //    instance stays until it is released.
    {
        std::vector<float> layers(9072);
        int result = -100;
        stopRequested.store(false);
        holdAt100.store(false);
        std::atomic<bool> replaced{false};
        replacedFlag = &replaced;
        lastProgress.store(-1);
        std::thread worker([&] { result = vexo_get_sections(handle, layers.data(), 9072, 0); });
        while (lastProgress.load() < 100)
            std::this_thread::yield();
        std::vector<int16_t> other(256 * 256);
        phantom::SimulateRawMatrix(phantom::ExamplePhantom(3), reinterpret_cast<int16_t(*)[256]>(other.data()));
        const int32_t before = handle;
        Check(vexo_init(&handle, "gqnj_dc_gho_26", other.data(), Progress, 0) == 0, "init again");
        Check(handle != before, "a new handle, the variable's old value not taken");
        replaced.store(true);
        worker.join();
        replacedFlag = nullptr;
        Check(result == 0, "run over the earlier instance completes");
        Check(vexo_done(before) == 0, "the earlier instance released on its own");
    }

    Check(vexo_done(handle) == 0, "done");
    if (failures == 0)
        std::puts("vexo threads: all checks passed");
    return failures == 0 ? 0 : 1;
}
