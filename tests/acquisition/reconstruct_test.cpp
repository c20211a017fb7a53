// The reconstruction window: the library's call sequence and parameters, what the records receive,
// only acquired slots, ABORT, the three ways construction fails, worker errors and results racing the
// window's end. The library calls go through recording stand-ins that forward to the real library
// unless a test makes them fail or hold.
#include "acquisition/Ufmreconstruct.h"
#include "measurement/layerrender.h"
#include "measurement/layertables.h"
#include "platform/phantom.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the stand-ins record and how they behave.
struct Library {
    // Real forwards to the library. UntilStopped spins until the progress callback asks it to
    // stop, HoldThenSucceed finishes the computation but keeps back its result until Release, and
    // Fail returns an error without computing anything.
    enum class Sections { Real, UntilStopped, HoldThenSucceed, Fail };
    static inline std::mutex Mutex;
    static inline std::vector<std::string> Calls;
    static inline std::vector<double> BpPar;
    // -100 marks that set_bp_par3 has not been called since Reset.
    static inline int Variant = -100;
    static inline std::vector<const int16_t *> InitRaw;
    static inline std::string FailCall, FailText;
    static inline int FailFromCall = 1; // the first call of FailCall that fails
    static inline Sections SectionsMode = Sections::Real;
    // Saved by init so that UntilStopped can report progress itself. Reset leaves it alone because
    // init overwrites it before the sections are computed.
    static inline vexo_progress_fn Progress = nullptr;
    static inline std::condition_variable Gate;
    static inline bool Released = false;
    // Atomic because tests poll these two flags in a loop on the GUI thread without taking Mutex.
    static inline std::atomic<bool> InSections{false};
    static inline std::atomic<bool> Computed{false};

    // Call this only while no window exists, since a running worker could still be logging or
    // waiting on Released.
    static void Reset()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.clear();
        BpPar.clear();
        Variant = -100;
        InitRaw.clear();
        FailCall.clear();
        FailText.clear();
        FailFromCall = 1;
        SectionsMode = Sections::Real;
        Released = false;
        InSections = false;
        Computed = false;
    }
    static void Log(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back(call);
    }
    // Takes Mutex, which is not recursive, so it must not be called by code that already holds the
    // lock.
    static int Count(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return int(std::count(Calls.begin(), Calls.end(), call));
    }
    static bool Fails(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return FailCall == call;
    }
    static void Release()
    {
        {
            // The flag changes under the lock so that the waiting worker cannot miss the wake-up
            // between testing Released and going to sleep.
            std::lock_guard<std::mutex> lock(Mutex);
            Released = true;
        }
        Gate.notify_all();
    }

    // The returned pointer aims into FailText, so tests set the text before building the window
    // and leave it unchanged while the window lives.
    static const char *errmsg() { return FailText.empty() ? ::errmsg() : FailText.c_str(); }
    static int set_bp_par(double a, double b, double c, double d, double e, double f, int g, double h)
    {
        Log("set_bp_par");
        BpPar = {a, b, c, d, e, f, double(g), h};
        return ::vexo_set_bp_par(a, b, c, d, e, f, g, h);
    }
    static int set_bp_par3(int v)
    {
        Log("set_bp_par3");
        Variant = v;
        return ::vexo_set_bp_par3(v);
    }
    static int init(int32_t *h, const char *model, const int16_t *raw, vexo_progress_fn p, int r)
    {
        Log("init");
        // Recorded before the failure check, so InitRaw and Count("init") include attempts that
        // are made to fail.
        InitRaw.push_back(raw);
        Progress = p;
        // Count already includes the current call, because Log ran above. With FailFromCall = 2
        // the first call sees 1 and goes through, while the second sees 2 and fails before the
        // library can create an instance.
        if (Fails("vexo_init") && Count("init") >= FailFromCall)
            return 1;
        return ::vexo_init(h, model, raw, p, r);
    }
    static int get_sections(int32_t h, float *out, int count, int r)
    {
        // Set before anything else, so a test that sees it knows the worker has entered the
        // computation.
        InSections = true;
        int result = 0;
        switch (SectionsMode) {
        case Sections::Real:
            result = ::vexo_get_sections(h, out, count, r);
            break;
        case Sections::UntilStopped:
            result = -1;
            // Reports 0 to 999 over and over, about once a millisecond, until the callback returns
            // non-zero. Nothing else ends this loop, so a test in this mode finishes only if ABORT
            // reaches the worker through the callback.
            for (int p = 0; Progress(p % 1000) == 0; ++p)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        case Sections::HoldThenSucceed: {
            // The computation is over; its result is reported only when the test lets it.
            result = ::vexo_get_sections(h, out, count, r);
            // Raised after the library has returned, so an ABORT that follows can no longer stop
            // the computation through its progress callback.
            Computed = true;
            // The lock lives inside the case's braces and is released at the break. Holding it any
            // longer would deadlock in the Log call below, which takes the same mutex.
            std::unique_lock<std::mutex> lock(Mutex);
            Gate.wait(lock, [] { return Released; });
            break;
        }
        case Sections::Fail:
            result = 7;
            break;
        }
        // Logged in every mode once the computation is over, so that its order relative to "done"
        // can be checked.
        Log("sections-end");
        return result;
    }
    static int done(int32_t h)
    {
        Log("done");
        return ::vexo_done(h);
    }
};

TVexoApi RecordingApi()
{
    // Entries not assigned here keep the values TVexoApi starts with.
    TVexoApi api;
    api.errmsg = &Library::errmsg;
    api.set_bp_par = &Library::set_bp_par;
    api.set_bp_par3 = &Library::set_bp_par3;
    api.init = &Library::init;
    api.get_sections = &Library::get_sections;
    api.done = &Library::done;
    return api;
}

// Sets the two additional measurements for one test and puts the settings back on destruction,
// even when an ASSERT leaves the test early. The old values are captured by the member
// initialisers, which run before the constructor's body overwrites them.
struct Additional {
    CProgramSettings &s = *ProgramSettings;
    bool a2 = s.AdditionalMeasurement2, a3 = s.AdditionalMeasurement3, colour = s.ColorScale;
    Additional(bool m2, bool m3) { s.AdditionalMeasurement2 = m2, s.AdditionalMeasurement3 = m3; }
    ~Additional() { s.AdditionalMeasurement2 = a2, s.AdditionalMeasurement3 = a3, s.ColorScale = colour; }
};

// An examination's buffer with a phantom in the slots that are marked filled.
std::unique_ptr<CAcquisitionBuffer> Buffer(std::initializer_list<int> filled)
{
    auto b = std::make_unique<CAcquisitionBuffer>();
    b->Clear();
    // Slot 0 gets the phantom even if it is not listed, but counts as acquired only when marked
    // filled. The filled slots hold identical data, so tests tell them apart by address and not by
    // content.
    phantom::SimulateRawMatrix(phantom::ExamplePhantom(3), b->Slots[0]);
    for (int s : filled) {
        std::memcpy(b->Slots[s], b->Slots[0], sizeof b->Slots[0]);
        b->Filled[s] = true;
    }
    return b;
}

std::unique_ptr<IZMER_DATA[]> Records()
{
    std::unique_ptr<IZMER_DATA[]> r(new IZMER_DATA[3]);
    // Tests read DataPresent as 0 for measurements that were never stored, which relies on this
    // clearing.
    for (int i = 0; i < 3; ++i)
        r[i].Clear();
    return r;
}

// Shows the window modally (as the measuring command does, only when it should be shown) and runs
// `whileShown` once it is up.
int RunWindow(TfmReconstruct &w, std::function<void()> whileShown = {})
{
    if (!w.ShouldShow())
        return 0;
    // Queued now but run by the modal loop inside ShowModal, on the GUI thread. While the callback
    // spins, the window handles no events, so it may only wait for things the worker can reach
    // alone.
    if (whileShown)
        QTimer::singleShot(0, whileShown);
    return w.ShowModal();
}

} // namespace

TEST(Reconstruct, RecordOneHoldsWhatTheLibraryReturnedAndOnlyAcquiredSlotsAreReconstructed)
{
    Library::Reset();
    Additional settings(true, true); // measurements 2 and 3 enabled, but the reader filled slot 1 only
    auto buffer = Buffer({0});
    auto records = Records();
    ScriptedMessages messages;
    {
        TfmReconstruct w(records.get(), 2, buffer.get(), RecordingApi());
        EXPECT_EQ(RunWindow(w), mrOk);
        // Lets events still queued when the modal loop ended take effect before the widgets are
        // read.
        QCoreApplication::processEvents();
        EXPECT_GT(w.jvspecProgress->value(), 0); // the library's reports reached the bar
        EXPECT_EQ(w.lNoiseLevel->text().left(13), "Noise level: ");
        EXPECT_TRUE(w.lNoiseLevel->text().endsWith(" %"));
        EXPECT_EQ(w.lNoiseLevel->palette().color(QPalette::WindowText).rgb(), 0xFFFFFF00u) << "yellow";
    }
    EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
    EXPECT_EQ(Library::Count("init"), 1);
    EXPECT_EQ(Library::Count("done"), 1);
    EXPECT_EQ(Library::Variant, 2); // the chosen way reaches the library
    ASSERT_EQ(Library::BpPar.size(), 8u);
    EXPECT_EQ(Library::BpPar, (std::vector<double>{5.0, 4.5, 0.2, 0.2, 0.75, double(0.95f), 1.0, 0.0}));
    // Compares addresses: the library must be given slot 0 of the buffer itself, not a copy, and
    // no other slot.
    EXPECT_EQ(Library::InitRaw, std::vector<const int16_t *>{&buffer->Slots[0][0][0]});

    EXPECT_EQ(records[0].Header.DataPresent, 1);
    EXPECT_EQ(records[1].Header.DataPresent, 0);
    EXPECT_EQ(records[2].Header.DataPresent, 0);

    // The same computation straight through the library.
    int32_t h = 0;
    // Only the variant is set again. The eight set_bp_par values are used as the window's run left
    // them, so this block has to come after it.
    ASSERT_EQ(vexo_set_bp_par3(2), 0);
    ASSERT_EQ(vexo_init(&h, kVexoModel, &buffer->Slots[0][0][0], nullptr, 0), 0);
    std::vector<float> layers(kSectionValues), preview(kLayerCells);
    int32_t flags[324];
    ASSERT_EQ(vexo_get_flags(h, flags, 324, 0), 0);
    ASSERT_EQ(vexo_get_preview(h, preview.data(), kLayerCells, 0), 0);
    ASSERT_EQ(vexo_get_sections(h, layers.data(), kSectionValues, 0), 0);
    vexo_done(h);
    // A bytewise comparison, so both runs must agree to the last bit and not merely within a
    // tolerance.
    EXPECT_EQ(0, std::memcmp(records[0].LayerImages, layers.data(), layers.size() * 4));
    EXPECT_EQ(0, std::memcmp(records[0].PreviewImage, preview.data(), preview.size() * 4));
    int unusable = 0;
    for (int i = 0; i < 324; ++i) {
        // The library's value is a count when it is zero or more and marks an unusable electrode
        // when negative. The record keeps just 1 or 0, so a count of 0 still becomes 1.
        EXPECT_EQ(records[0].Flags()[i], flags[i] >= 0 ? 1 : 0) << i;
        unusable += flags[i] < 0;
    }
    EXPECT_GT(unusable, 0); // the cells outside the disc at least
    EXPECT_EQ(std::string(LibraryVersionText), std::string(ver()).substr(0, 15));
    // Fifteen characters are kept, indices 0 to 14, with the terminator at index 15.
    EXPECT_EQ(LibraryVersionText[15], 0);
}

TEST(Reconstruct, SecondRunTakesSlotThreeUnderTitleThreeWhenOnlyMeasurementThreeIsOn)
{
    Library::Reset();
    // Slot 2 of the buffer (index 1) is filled, yet its measurement is switched off and must be
    // skipped. The third keeps its own index 2 for slot, record and title instead of moving up.
    Additional settings(false, true);
    auto buffer = Buffer({0, 1, 2});
    auto records = Records();
    ScriptedMessages messages;
    QString title;
    {
        TfmReconstruct w(records.get(), 1, buffer.get(), RecordingApi());
        // The title changes when measurement 3 starts; read it when its worker runs.
        QTimer poll;
        // Runs inside the modal loop and overwrites title at each tick, so it ends up with the
        // last text seen while index 2 was current. The timer is declared after w and is therefore
        // destroyed before it.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (w.MeasurementIndex == 2)
                title = w.lReconstructIzobr->text();
        });
        poll.start(1);
        EXPECT_EQ(RunWindow(w), mrOk);
    }
    EXPECT_EQ(title, "Image Reconstruction #3");
    EXPECT_EQ(Library::InitRaw, (std::vector<const int16_t *>{&buffer->Slots[0][0][0], &buffer->Slots[2][0][0]}));
    EXPECT_EQ(records[0].Header.DataPresent, 1);
    EXPECT_EQ(records[1].Header.DataPresent, 0);
    EXPECT_EQ(records[2].Header.DataPresent, 1);
    EXPECT_EQ(Library::Count("done"), 1); // only the last instance is released
}

TEST(Reconstruct, AbortWhileComputingClosesAtOnceAndReleasesTheLibraryAfterTheWorker)
{
    Library::Reset();
    Library::SectionsMode = Library::Sections::UntilStopped;
    Additional settings(false, false);
    auto buffer = Buffer({0});
    auto records = Records();
    ScriptedMessages messages;
    {
        TfmReconstruct w(records.get(), 1, buffer.get(), RecordingApi());
        EXPECT_EQ(RunWindow(w, [&] {
                      // Waits for the worker to be inside the computation, so that the click tests
                      // stopping a run in progress and not one that has yet to start.
                      while (!Library::InSections)
                          std::this_thread::yield();
                      w.albnCancel->click();
                  }),
                  mrCancel);
    }
    // Read after the window's scope has ended, because the release may come as late as its
    // destruction. The last two entries show that the instance was released only after the worker
    // had left get_sections.
    ASSERT_GE(Library::Calls.size(), 2u);
    EXPECT_EQ(Library::Calls[Library::Calls.size() - 2], "sections-end");
    EXPECT_EQ(Library::Calls.back(), "done");
    EXPECT_EQ(Library::Count("done"), 1);
    EXPECT_EQ(records[0].Header.DataPresent, 0);
    EXPECT_TRUE(messages.Texts().isEmpty()); // an aborted run is silent
}

TEST(Reconstruct, AResultRacingAbortIsKeptWithoutStartingAnotherMeasurement)
{
    Library::Reset();
    Library::SectionsMode = Library::Sections::HoldThenSucceed;
    // Both further measurements are enabled and their slots filled, so ABORT alone accounts for
    // the single init expected below.
    Additional settings(true, true);
    auto buffer = Buffer({0, 1, 2});
    auto records = Records();
    ScriptedMessages messages;
    {
        TfmReconstruct w(records.get(), 1, buffer.get(), RecordingApi());
        EXPECT_EQ(RunWindow(w, [&] {
                      while (!Library::Computed)
                          std::this_thread::yield();
                      // The click must come before Release. In the other order the worker could
                      // deliver its result first and the window would go on to the second
                      // measurement.
                      w.albnCancel->click(); // ABORT when the computation has just ended
                      Library::Release();
                  }),
                  mrCancel);
        // The window is destroyed while the worker may still be posting its result.
    }
    EXPECT_EQ(Library::Count("init"), 1);
    EXPECT_EQ(Library::Count("done"), 1);
    EXPECT_EQ(records[0].Header.DataPresent, 1);
    EXPECT_EQ(records[1].Header.DataPresent, 0);
    EXPECT_TRUE(messages.Texts().isEmpty());
}

TEST(Reconstruct, ConstructionAndWorkerFailures)
{
    Additional settings(false, false);
    auto buffer = Buffer({0});
    {
        // vexo_init fails: the message, and the window is never shown.
        Library::Reset();
        // FailFromCall is 1 after Reset, so the very first init fails, which happens while the
        // window is being constructed.
        Library::FailCall = "vexo_init";
        Library::FailText = "model file missing";
        auto records = Records();
        ScriptedMessages messages;
        {
            TfmReconstruct w(records.get(), 1, buffer.get(), RecordingApi());
            EXPECT_FALSE(w.ShouldShow());
            EXPECT_TRUE(w.ConstructionFailed);
        }
        EXPECT_EQ(messages.Texts(), QStringList({"VEXO:model file missing"}));
        EXPECT_EQ(Library::Count("done"), 0); // no instance was made
    }
    {
        // A failure after the worker started: the window closes itself when shown.
        Library::Reset();
        TVexoApi api = RecordingApi();
        // Replaces one more entry with a function that always fails, while init and get_sections
        // still work. Unlike the case above, an instance exists by then, so ShouldShow stays true
        // and one "done" is expected.
        api.resample = [](float *, int, int, const float *, int, int) { return 3; };
        Library::FailText = "resample failed";
        auto records = Records();
        ScriptedMessages messages;
        {
            TfmReconstruct w(records.get(), 1, buffer.get(), api);
            EXPECT_TRUE(w.ShouldShow());
            EXPECT_EQ(RunWindow(w), mrCancel);
        }
        EXPECT_EQ(messages.Texts(), QStringList({"VEXO:resample failed"}));
        EXPECT_EQ(Library::Count("done"), 1);
    }
    {
        // The worker reports an error: its text, and the window closes with Cancel.
        Library::Reset();
        // get_sections returns 7 here. The message is built from errmsg, not from that code, and
        // the record must stay without data.
        Library::SectionsMode = Library::Sections::Fail;
        Library::FailText = "matrix singular";
        auto records = Records();
        ScriptedMessages messages;
        {
            TfmReconstruct w(records.get(), 1, buffer.get(), RecordingApi());
            EXPECT_EQ(RunWindow(w), mrCancel);
        }
        EXPECT_EQ(messages.Texts(), QStringList({"VEXO:matrix singular"}));
        EXPECT_EQ(records[0].Header.DataPresent, 0);
    }
}

TEST(Reconstruct, FailureStartingTheNextMeasurementIsShownAndTheWindowStaysOpenUntilAbort)
{
    Library::Reset();
    Library::FailCall = "vexo_init";
    // The first measurement starts normally and the failure strikes when the window moves on to
    // the second.
    Library::FailFromCall = 2;
    Library::FailText = "out of memory";
    Additional settings(true, false);
    auto buffer = Buffer({0, 1});
    auto records = Records();
    ScriptedMessages messages;
    {
        TfmReconstruct w(records.get(), 1, buffer.get(), RecordingApi());
        QTimer abort;
        // Polls until the error message has appeared and only then clicks ABORT. The window does
        // not close itself in this case, so without the click RunWindow would not return.
        QObject::connect(&abort, &QTimer::timeout, [&] {
            if (!messages.Texts().isEmpty()) {
                EXPECT_TRUE(w.isVisible()); // still open after the error
                w.albnCancel->click();
            }
        });
        abort.start(5);
        EXPECT_EQ(RunWindow(w), mrCancel);
    }
    EXPECT_EQ(messages.Texts(), QStringList({"VEXO:out of memory"}));
    EXPECT_EQ(records[0].Header.DataPresent, 1); // measurement 1 was stored before
    EXPECT_EQ(records[1].Header.DataPresent, 0);
    EXPECT_EQ(Library::Count("init"), 2);
    // The failed second init never reached the library, which leaves one instance to release.
    EXPECT_EQ(Library::Count("done"), 1);
}

TEST(ReconstructPreview, ValuesAreClampedAndUnusableElectrodesGetTheDot)
{
    IZMER_DATA r;
    r.Clear();
    int32_t flags[324];
    for (int i = 0; i < 324; ++i)
        flags[i] = 0; // usable: exactly 0 counts
    flags[6] = -1;    // electrode 0 (row 0, column 6) unusable
    StoreElectrodeFlags(flags, r);
    EXPECT_EQ(r.ElectrodeFlags[0][6], 0);
    EXPECT_EQ(r.ElectrodeFlags[0][7], 1);

    // The samples sit in picture row 200, well away from the dot drawn in the top row of cells, so
    // the two checks cannot disturb each other.
    std::vector<float> values(size_t(kLayerPictureSide) * kLayerPictureSide, 0.5f);
    values[size_t(200) * kLayerPictureSide + 0] = 1.0f;
    values[size_t(200) * kLayerPictureSide + 1] = 1.004f; // 256 before the clamp: not the darkest colour
    values[size_t(200) * kLayerPictureSide + 2] = -0.5f;
    const QImage colour = PreviewPicture(values.data(), r, true);
    // The mask drops the alpha byte, leaving the colour to compare.
    EXPECT_EQ(colour.pixel(0, 200) & 0xFFFFFF, Palette16[15]);
    EXPECT_EQ(colour.pixel(1, 200) & 0xFFFFFF, Palette16[15]);
    EXPECT_EQ(colour.pixel(2, 200) & 0xFFFFFF, Palette16[0]);
    // 0.5 * 255 = 127.5 is cut to 127. In colour 127 / 16 = 7 picks the palette entry, and in grey
    // 127 is 0x7F in each channel.
    EXPECT_EQ(colour.pixel(3, 200) & 0xFFFFFF, Palette16[127 / 16]);
    const QImage grey = PreviewPicture(values.data(), r, false);
    EXPECT_EQ(grey.pixel(1, 200) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(grey.pixel(3, 200) & 0xFFFFFF, 0x7F7F7Fu);
    // The dot sits on cell (0, 6) only.
    EXPECT_EQ(grey.pixel(16 * 6 + 8, 8) & 0xFFFFFF, kDotFillColour);
    EXPECT_EQ(grey.pixel(16 * 7 + 8, 8) & 0xFFFFFF, 0x7F7F7Fu);
}

TEST(ReconstructNoise, NoiseTextIsANumberedTextWithItsNumberFilledIn)
{
    // The argument is a fraction shown as a percentage with two decimals: 0.01234 * 100 = 1.234
    // gives 1.23.
    EXPECT_EQ(NoiseLevelText(0.01234), QStringLiteral("Noise level: 1.23 %"));
    EXPECT_EQ(NoiseLevelText(0.0), QStringLiteral("Noise level: 0.00 %"));
    EXPECT_EQ(NoiseLevelText(1.0), QStringLiteral("Noise level: 100.00 %"));
}
