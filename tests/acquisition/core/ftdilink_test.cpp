// The USB link: the libftdi calls it makes (through a recording shim) and the Windows read time-outs
// it emulates over a fake byte source and a fake clock.
#include "acquisition/ftdilink.h"

#include <ftdi.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// Time moves only through SleepMs or a direct write to Now, so a read that would block for seconds
// ends at once, and the clock afterwards shows how long the link slept.
class CFakeClock final : public CLinkClock {
public:
    int64_t NowMs() override { return Now; }
    void SleepMs(int ms) override { Now += ms; }
    int64_t Now = 0;
};

// Records every libftdi call; bytes arrive from a script of (time, bytes) at the fake clock's times.
class CRecordingFtdi final : public CFtdiCalls {
public:
    // This has to be the clock the link sleeps on, because the link's own sleeping is what makes
    // later scripted bytes fall due.
    explicit CRecordingFtdi(std::shared_ptr<CFakeClock> clock) : Clock(std::move(clock)) {}

    int OpenByDescription(const std::string &description) override
    {
        Calls.push_back("open " + description);
        return description == Present ? 0 : -3;
    }
    int SetBaudrate(int baudrate) override { return Record("baudrate " + std::to_string(baudrate)); }
    int SetLineProperty(int bits, int stopBits, int parity) override
    {
        return Record("line " + std::to_string(bits) + " " + std::to_string(stopBits) + " " + std::to_string(parity));
    }
    int SetFlowControl(int flow) override { return Record("flow " + std::to_string(flow)); }
    int SetDtrRts(int dtr, int rts) override { return Record("dtr_rts " + std::to_string(dtr) + " " + std::to_string(rts)); }
    int SetLatencyTimer(int ms) override { return Record("latency " + std::to_string(ms)); }
    void SetUsbTimeouts(int readMs, int writeMs) override
    {
        Record("usb_timeouts " + std::to_string(readMs) + " " + std::to_string(writeMs));
    }
    int PurgeRx() override { return Record("purge_rx"); }
    int PurgeTx() override { return Record("purge_tx"); }
    // Returns 0 while no byte is due and -1 for a failure, so waiting and breaking down stay
    // distinct. It adds nothing to Calls, which keeps the expected call lists independent of how
    // often the link polls.
    int ReadData(uint8_t *buffer, int size) override
    {
        ++ReadCalls;
        if (FailReads)
            return -1;
        int n = 0;
        // Looks at the front entry alone, so ArriveAt has to be called in ascending time order; a
        // late byte in front would hold back those behind it.
        while (n < size && !Arrivals.empty() && Arrivals.front().first <= Clock->Now) {
            buffer[n++] = Arrivals.front().second;
            Arrivals.pop_front();
        }
        return n;
    }
    int WriteData(const uint8_t *data, int size) override
    {
        Written.insert(Written.end(), data, data + size);
        return FailWrites ? -1 : size;
    }
    void Close() override { Calls.push_back("close"); }

    int Record(const std::string &call)
    {
        Calls.push_back(call);
        // A prefix match, so "latency" would hit "latency 2" whatever the argument. An empty
        // FailCall is a prefix of every string, hence the second test. Open and close bypass
        // Record and ignore FailCall.
        return call.rfind(FailCall, 0) == 0 && !FailCall.empty() ? -1 : 0;
    }
    void ArriveAt(int64_t ms, std::vector<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            Arrivals.emplace_back(ms, b);
    }

    std::shared_ptr<CFakeClock> Clock;
    std::string Present = "TAVO USB Connection";
    std::string FailCall;
    std::vector<std::string> Calls;
    std::deque<std::pair<int64_t, uint8_t>> Arrivals;
    std::vector<uint8_t> Written;
    bool FailReads = false;
    bool FailWrites = false;
    int ReadCalls = 0;
};

struct LinkFixture : ::testing::Test {
    // Tests with several cases call this again for each case. The clock object is kept and set
    // back to 0, while link and recorder are replaced, which clears the calls, the scripted bytes
    // and the failure switches.
    void SetUp() override
    {
        Clock->Now = 0;
        auto calls = std::make_unique<CRecordingFtdi>(Clock);
        // Taken before the move, since the unique_ptr is empty afterwards.
        Ftdi = calls.get();
        Link = std::make_unique<CFtdiLink>(std::move(calls), Clock);
    }
    void OpenConfigured()
    {
        ASSERT_TRUE(Link->OpenByDescription("TAVO USB Connection"));
        ASSERT_TRUE(Link->SetCommState(DeviceLineSettings()));
        ASSERT_TRUE(Link->SetCommTimeouts(DeviceLinkTimeouts()));
    }
    std::shared_ptr<CFakeClock> Clock = std::make_shared<CFakeClock>();
    // Owned by Link, so it is valid until the next SetUp replaces the link.
    CRecordingFtdi *Ftdi = nullptr;
    std::unique_ptr<CFtdiLink> Link;
};

} // namespace

TEST_F(LinkFixture, ConfiguresTheChipLikeTheDeviceExpects)
{
    // A failed open leaves the link closed, and the SetCommState after it must not reach the
    // library: the expected list has no call between the two opens.
    EXPECT_FALSE(Link->OpenByDescription("ZIRA KOVA"));
    EXPECT_FALSE(Link->SetCommState(DeviceLineSettings())); // nothing open yet
    OpenConfigured();
    ASSERT_TRUE(Link->Purge(PURGE_TXCLEAR | PURGE_RXCLEAR));
    Link->Close();
    Link->Close(); // a second close does nothing
    const std::vector<std::string> expected = {
        "open ZIRA KOVA",
        "open TAVO USB Connection",
        "baudrate 691188",
        "line " + std::to_string(BITS_8) + " " + std::to_string(STOP_BIT_1) + " " + std::to_string(NONE),
        "flow " + std::to_string(SIO_DISABLE_FLOW_CTRL),
        "dtr_rts 0 0",
        "latency 2",
        "usb_timeouts 100 3250",
        "purge_tx",
        "purge_rx",
        "close",
    };
    // Comparing the whole list checks the order and also that nothing extra was called, such as a
    // second "close". One Purge with both flags gives two calls, transmit side first.
    EXPECT_EQ(Ftdi->Calls, expected);
}

TEST_F(LinkFixture, FailedLibraryCallsFailTheOperation)
{
    struct Case {
        const char *failing;
        bool commState;
        bool purge;
    };
    // The first four calls belong to SetCommState and the last two to Purge, so each failure must
    // show in one operation and leave the other successful. Purge working after a failed
    // SetCommState also shows that the link stays open.
    for (Case c : {Case{"baudrate", false, true}, Case{"line", false, true}, Case{"flow", false, true},
                   Case{"dtr_rts", false, true}, Case{"purge_rx", true, false}, Case{"purge_tx", true, false}}) {
        SetUp();
        Ftdi->FailCall = c.failing;
        ASSERT_TRUE(Link->OpenByDescription("TAVO USB Connection"));
        EXPECT_EQ(Link->SetCommState(DeviceLineSettings()), c.commState) << c.failing;
        EXPECT_EQ(Link->Purge(PURGE_TXCLEAR | PURGE_RXCLEAR), c.purge) << c.failing;
    }
}

TEST_F(LinkFixture, ReadReturnsWhenAllBytesArrived)
{
    OpenConfigured();
    Ftdi->ArriveAt(10, {1, 2});
    Ftdi->ArriveAt(60, {3, 4});
    uint8_t buffer[4] = {};
    uint32_t got = 0;
    ASSERT_TRUE(Link->Read(buffer, 4, &got));
    EXPECT_EQ(got, 4u);
    // The read returns in the millisecond the last byte falls due, well before its total limit of
    // 50 x 4 + 50 = 250 ms.
    EXPECT_EQ(Clock->Now, 60);
    EXPECT_EQ(buffer[3], 4);
}

TEST_F(LinkFixture, ReadTimeOutsAreSuccessfulShortReads)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> arrivals;
        uint32_t count;
        uint32_t expectedBytes;
        int64_t endsAt;
    };
    // The gap limit starts with the first byte; otherwise the silent 256-byte read would end long
    // before 50 x 256 + 50 = 12850. After a byte at 5 the read gives up at 106, the first
    // millisecond more than 100 later, so a byte at 105 is taken and one at 107 is not. In the
    // trickle the gaps are 90 ms, but the total of 250 comes before the byte at 270.
    const std::vector<Case> cases = {
        // nothing comes: the total time-out 50 x n + 50 ends the read
        {"silence, one byte", {}, 1, 0, 100},
        {"silence, 256 bytes", {}, 256, 0, 12850},
        // bytes stop coming: more than 100 ms after the last one ends the read
        {"pause after 3 bytes", {{5, {1, 2, 3}}}, 256, 3, 106},
        // a pause of exactly 100 ms is still allowed
        {"pause of 100 ms", {{5, {1}}, {105, {2}}}, 2, 2, 105},
        {"pause of 102 ms", {{5, {1}}, {107, {2}}}, 2, 1, 106},
        // the total time-out also ends a slow but steady trickle
        {"trickle", {{0, {1}}, {90, {2}}, {180, {3}}, {270, {4}}}, 4, 3, 250},
    };
    for (const Case &c : cases) {
        SetUp();
        OpenConfigured();
        for (const auto &[at, bytes] : c.arrivals)
            Ftdi->ArriveAt(at, bytes);
        std::vector<uint8_t> buffer(c.count);
        // Starts at a value no case expects, so a count the read failed to write would show.
        uint32_t got = 99;
        EXPECT_TRUE(Link->Read(buffer.data(), c.count, &got)) << c.what;
        EXPECT_EQ(got, c.expectedBytes) << c.what;
        EXPECT_EQ(Clock->Now, c.endsAt) << c.what;
    }
}

// Once reads are stopped (the reader is told to stop) a read takes what has arrived and waits no more;
// resumed, it waits for its time-outs again.
TEST_F(LinkFixture, StoppedReadsReturnWhatArrivedWithoutWaiting)
{
    OpenConfigured();
    Ftdi->ArriveAt(0, {1, 2, 3});
    Ftdi->ArriveAt(50, {4});
    Link->StopReads();
    std::vector<uint8_t> buffer(256);
    uint32_t got = 99;
    EXPECT_TRUE(Link->Read(buffer.data(), 256, &got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(Clock->Now, 0);
    EXPECT_TRUE(Link->Read(buffer.data(), 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Clock->Now, 0);

    Link->ResumeReads();
    EXPECT_TRUE(Link->Read(buffer.data(), 2, &got));
    // Here the total limit decides by one millisecond: it ends the read at 150, while the gap
    // after the byte at 50 would run out at 151.
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(Clock->Now, 150); // the byte at 50, then the total time-out of 2 x 50 + 50 ms
}

TEST_F(LinkFixture, DriverFailuresFailTheCall)
{
    OpenConfigured();
    Ftdi->FailReads = true;
    uint8_t byte = 0;
    uint32_t got = 7;
    EXPECT_FALSE(Link->Read(&byte, 1, &got));
    // A failed call also sets the count to 0, replacing the 7 put there before.
    EXPECT_EQ(got, 0u);
    Ftdi->FailWrites = true;
    uint32_t written = 7;
    EXPECT_FALSE(Link->Write(&byte, 1, &written));
    EXPECT_EQ(written, 0u);
    Link->Close();
    // Reads work again in the recorder, so the failure below can come only from the link being
    // closed.
    Ftdi->FailReads = false;
    EXPECT_FALSE(Link->Read(&byte, 1, &got)); // a closed link fails
}

TEST_F(LinkFixture, WritesGoOutAsGiven)
{
    OpenConfigured();
    const uint8_t bytes[4] = {9, 8, 7, 6};
    uint32_t written = 0;
    ASSERT_TRUE(Link->Write(bytes, 4, &written));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(Ftdi->Written, std::vector<uint8_t>(bytes, bytes + 4));
}
