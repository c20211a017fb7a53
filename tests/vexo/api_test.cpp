// The calls' conventions: results, error texts, argument checks, handles, progress and stop.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/vexo/vexo_fixture.h"

using namespace vexo_test;

namespace {

// Opens instances on simulated matrices, calls the library through its C interface and checks both
// halves of each answer: the return code, 0 for success, and the errmsg() text after a refusal.
// PhantomRaw supplies the 256 x 256 input; a test passes it to vexo_init, hands the resulting
// handle to the getters and ends with vexo_done. The callback receives only a number, so
// RecordProgress works through Reported and StopAt, which a test sets before the call it observes.
// Handles and parameters outlive a call, so tests release the former and put the latter back.
std::vector<int16_t> PhantomRaw(const phantom::PhantomSpec &spec = {})
{
    std::vector<int16_t> raw(256 * 256);
    phantom::SimulateRawMatrix(spec, reinterpret_cast<int16_t(*)[256]>(raw.data()));
    return raw;
}

// Values accumulate in call order across calls, so clear it before the run to be examined.
std::vector<int> Reported;
// A negative value means never stop; otherwise it is the threshold on a scale that ends at 1000.
int StopAt = -1;
int RecordProgress(int progress)
{
    // Recorded before the answer is given, so the value that triggers a stop is in the list too.
    // With StopAt 300, 299 answers 0 and 300 answers 1.
    Reported.push_back(progress);
    return StopAt >= 0 && progress >= StopAt ? 1 : 0;
}

} // namespace

TEST(VexoApi, VersionNamesOurLibrary)
{
    const char *v = ver();
    // Fatal on null, because strlen and std::string below would dereference it.
    ASSERT_NE(v, nullptr);
    EXPECT_LE(std::strlen(v), 15u);
    EXPECT_NE(std::string(v).find("zira"), std::string::npos);
}

TEST(VexoApi, BadArgumentsAreRefusedWithAText)
{
    const std::vector<int16_t> raw = PhantomRaw();
    const std::vector<int16_t> empty(256 * 256, 0);
    int32_t h = 0;
    ASSERT_EQ(vexo_init(&h, kModel, raw.data(), nullptr, 0), 0);
    // flags and layers have one element more than the accepted 324 and 9072, so the oversized
    // counts 325 and 9073 still describe real memory.
    int32_t flags[325], a, b, c, other = 0;
    float preview[1297], layers[9073];
    double noise;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        // Deferred so that the call runs inside the loop, under its trace label and directly
        // before errmsg() is read.
        std::function<int()> call;
        const char *text; // part of the error text
    };
    // Count cases look for the required size in the text: 324 = 18 * 18, 1296 = 36 * 36, 9072 = 7
    // * 1296. Handles 0, 65 and -3 lie just outside or below the range 1 to 64.
    const Case cases[] = {
        {"init without handle", [&] { return vexo_init(nullptr, kModel, raw.data(), nullptr, 0); }, "handle"},
        {"init without model", [&] { return vexo_init(&other, nullptr, raw.data(), nullptr, 0); }, "model"},
        {"init with another model", [&] { return vexo_init(&other, "other_model", raw.data(), nullptr, 0); }, "other_model"},
        {"init without data", [&] { return vexo_init(&other, kModel, nullptr, nullptr, 0); }, "raw"},
        {"init of an empty slot", [&] { return vexo_init(&other, kModel, empty.data(), nullptr, 0); }, "contact"},
        {"flags count", [&] { return vexo_get_flags(h, flags, 325, 0); }, "324"},
        {"flags null", [&] { return vexo_get_flags(h, nullptr, 324, 0); }, "flags"},
        {"preview count", [&] { return vexo_get_preview(h, preview, 1295, 0); }, "1296"},
        {"preview null", [&] { return vexo_get_preview(h, nullptr, 1296, 0); }, "preview"},
        {"sections count", [&] { return vexo_get_sections(h, layers, 9073, 0); }, "9072"},
        {"sections null", [&] { return vexo_get_sections(h, nullptr, 9072, 0); }, "layers"},
        {"noise null", [&] { return vexo_calc_noise(h, nullptr); }, "noise"},
        {"sizes null", [&] { return vexo_get_sizes(h, &a, nullptr, &c); }, "vexo_get_sizes"},
        {"handle 0", [&] { return vexo_calc_noise(0, &noise); }, "invalid handle"},
        {"handle beyond the table", [&] { return vexo_get_flags(65, flags, 324, 0); }, "invalid handle"},
        {"negative handle", [&] { return vexo_get_sizes(-3, &a, &b, &c); }, "invalid handle"},
        {"done of handle 0", [&] { return vexo_done(0); }, "invalid handle"},
        {"parameter not a number", [&] { return vexo_set_bp_par(5.0, 4.5, 0.2, 0.2, 0.75, nan, 1, 0.0); }, "number"},
        {"gain 0", [&] { return vexo_set_bp_par2(0.0); }, "gain"},
        {"variant 3", [&] { return vexo_set_bp_par3(3); }, "variant"},
        {"resample without source", [&] { return vexo_resample(layers, 36, 36, nullptr, 18, 18); }, "vexo_resample"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_NE(k.call(), 0);
        const std::string msg = errmsg();
        EXPECT_NE(msg.find(k.text), std::string::npos) << msg;
    }
    EXPECT_EQ(other, 0) << "a failed init leaves the handle variable alone";

    // The same setters accept valid values after the refusals, and h still works. double(0.95f) is
    // the float-rounded value, about 0.94999999, not 0.95.
    EXPECT_EQ(vexo_set_bp_par(5.0, 4.5, 0.2, 0.2, 0.75, double(0.95f), 1, 0.0), 0);
    EXPECT_EQ(vexo_set_bp_par2(1.0), 0);
    EXPECT_EQ(vexo_set_bp_par3(0), 0);
    EXPECT_EQ(vexo_get_sizes(h, &a, &b, &c), 0);
    EXPECT_EQ(a * b * c, 9072);
    EXPECT_EQ(vexo_done(h), 0);
    EXPECT_NE(vexo_done(h), 0) << "a released handle is no longer valid";
    EXPECT_NE(vexo_calc_noise(h, &noise), 0);
}

TEST(VexoApi, HandlesAreSmallIndexesAndTheHandleVariableIsOutputOnly)
{
    const std::vector<int16_t> raw = PhantomRaw();
    int32_t first = 0, second = 0;
    ASSERT_EQ(vexo_init(&first, kModel, raw.data(), nullptr, 0), 0);
    ASSERT_EQ(vexo_init(&second, kModel, raw.data(), nullptr, 0), 0);
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 64);
    EXPECT_NE(first, second);

    // A second init into a variable that holds another live handle opens a new instance: the data of
    // the instance the variable named stays as it was.
    phantom::PhantomSpec poorSpec;
    poorSpec.PoorContacts = {5, 6, 7};
    const std::vector<int16_t> poorRaw = PhantomRaw(poorSpec);
    // Different start values, so the later equality cannot pass merely because neither call wrote
    // its result.
    double noiseBefore = -1, noiseAfter = -2;
    int32_t flagsBefore[324], flagsAfter[324], flagsOfNew[324];
    ASSERT_EQ(vexo_calc_noise(first, &noiseBefore), 0);
    ASSERT_EQ(vexo_get_flags(first, flagsBefore, 324, 0), 0);
    // vexo_init overwrites variable, so this copy is what still names the first instance.
    const int32_t kept = first;
    int32_t variable = first;
    ASSERT_EQ(vexo_init(&variable, kModel, poorRaw.data(), nullptr, 0), 0) << errmsg();
    EXPECT_NE(variable, kept);
    EXPECT_NE(variable, second);
    ASSERT_EQ(vexo_calc_noise(kept, &noiseAfter), 0);
    ASSERT_EQ(vexo_get_flags(kept, flagsAfter, 324, 0), 0);
    EXPECT_EQ(noiseAfter, noiseBefore);
    EXPECT_TRUE(std::equal(flagsBefore, flagsBefore + 324, flagsAfter));
    ASSERT_EQ(vexo_get_flags(variable, flagsOfNew, 324, 0), 0);
    EXPECT_FALSE(std::equal(flagsBefore, flagsBefore + 324, flagsOfNew)) << "the new instance has its own data";
    // Nor is a stale or foreign number in the variable ever taken for a handle.
    int32_t garbage = -77;
    ASSERT_EQ(vexo_init(&garbage, kModel, raw.data(), nullptr, 0), 0);
    EXPECT_GE(garbage, 1);
    // second is left out on purpose: it must survive the release of the other three.
    for (int32_t h : {variable, garbage, first})
        EXPECT_EQ(vexo_done(h), 0);
    // Instances are independent: releasing one leaves the other usable.
    double noise = -1;
    EXPECT_EQ(vexo_calc_noise(second, &noise), 0);
    EXPECT_EQ(vexo_done(second), 0);

    // Without release the table fills up, and says so.
    std::vector<int32_t> handles;
    int result = 0;
    // 70 attempts exceed the 64 possible handles, so a full table must end the loop early. It
    // stops at the first failure, which keeps errmsg() on that failure.
    for (int i = 0; i < 70 && result == 0; ++i) {
        int32_t h = 0;
        result = vexo_init(&h, kModel, raw.data(), nullptr, 0);
        if (result == 0)
            handles.push_back(h);
    }
    EXPECT_NE(result, 0);
    EXPECT_NE(std::string(errmsg()).find("too many"), std::string::npos);
    // Frees the slots again; otherwise a later test in this process could not open an instance.
    for (int32_t h : handles)
        EXPECT_EQ(vexo_done(h), 0);
}

TEST(VexoApi, ProgressRisesToCompletionAndStopsOnRequest)
{
    const std::vector<int16_t> raw = PhantomRaw();
    int32_t h = 0;
    ASSERT_EQ(vexo_init(&h, kModel, raw.data(), RecordProgress, 0), 0);
    std::vector<float> layers(9072);

    // The callback was already registered at init, so this drops anything reported before the call
    // under test.
    Reported.clear();
    StopAt = -1;
    ASSERT_EQ(vexo_get_sections(h, layers.data(), 9072, 0), 0);
    // Enough steps for the order check to mean something; equal neighbours are allowed there,
    // falling ones are not.
    ASSERT_GE(Reported.size(), 20u);
    EXPECT_EQ(Reported.front(), 0);
    EXPECT_EQ(Reported.back(), 1000);
    for (size_t i = 1; i < Reported.size(); ++i)
        ASSERT_LE(Reported[i - 1], Reported[i]);

    // Answering 1 at 300 ends the call at once with -1: no further progress is reported.
    Reported.clear();
    StopAt = 300;
    EXPECT_EQ(vexo_get_sections(h, layers.data(), 9072, 0), -1);
    ASSERT_FALSE(Reported.empty());
    // The stopping value may overshoot the threshold, as 312 would, but must stay below 320, which
    // also bounds the step size near it.
    EXPECT_GE(Reported.back(), 300);
    EXPECT_LT(Reported.back(), 320);
    EXPECT_EQ(std::count_if(Reported.begin(), Reported.end(), [](int p) { return p >= 300; }), 1);

    // The instance stays usable after a stop.
    Reported.clear();
    // Without this reset the callback would stop the call at 300 again.
    StopAt = -1;
    EXPECT_EQ(vexo_get_sections(h, layers.data(), 9072, 0), 0);
    EXPECT_EQ(vexo_done(h), 0);
}

TEST(VexoApi, ParametersInForceAtInitBelongToTheInstance)
{
    const std::vector<int16_t> raw = PhantomRaw(WithInclusion(9, 9, 11.0));
    // Gives the highest layer value of an instance opened under the given gain.
    auto peak = [&](double gain) {
        EXPECT_EQ(vexo_set_bp_par2(gain), 0);
        int32_t h = 0;
        EXPECT_EQ(vexo_init(&h, kModel, raw.data(), nullptr, 0), 0);
        // Reset before the reconstruction, not after: if the gain were read only in
        // vexo_get_sections, both runs would use 1.0, the peaks would be equal and the final
        // comparison would fail.
        EXPECT_EQ(vexo_set_bp_par2(1.0), 0); // later changes do not reach the instance
        std::vector<float> layers(9072);
        EXPECT_EQ(vexo_get_sections(h, layers.data(), 9072, 0), 0);
        vexo_done(h);
        return *std::max_element(layers.begin(), layers.end());
    };
    const float weak = peak(0.3), nominal = peak(1.0);
    EXPECT_LT(weak, nominal - 0.1f);
}
