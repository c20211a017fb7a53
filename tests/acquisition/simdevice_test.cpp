// The simulated device on its own: the firmware side of the protocol, the stop packet in every state,
// the phantom source, fault shapes on the wire, virtual time, and the device selection.
#include "acquisition/Uprotoqv05.h"
#include "acquisition/deviceselect.h"
#include "acquisition/ftdilink.h"
#include "acquisition/simdevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Runs the simulated device with no hardware and checks the bytes it puts on the wire, the
// transcript it keeps and the time it uses. The fixture couples one CSimDevice with one virtual
// clock, and its helpers play the host's part. A test that talks to the device greets it first,
// then sends a command, then single bytes whose meaning depends on the state the device is in. The
// last test turns to the command line and checks which options choose the simulator instead of the
// USB link.
struct SimFixture {
    explicit SimFixture(SimScript script = {}, SimFault fault = {})
    {
        // Only a script that names no source gets the built-in matrix; a source set by a test is
        // kept.
        if (!script.Source)
            script.Source = BuiltinRawMatrix;
        // The clock is shared with the device, so a test reads the very time that the device's
        // waits advance.
        Sim = std::make_unique<CSimDevice>(std::move(script), Clock, fault);
        EXPECT_TRUE(Sim->OpenByDescription("ZIRA KOVA"));
        Sim->SetCommTimeouts(DeviceLinkTimeouts());
    }
    // Returns what came back, cut to the number of bytes read: a silent device gives an empty
    // vector, not four zeros.
    std::vector<uint8_t> Greet()
    {
        uint32_t n = 0;
        Sim->Write(DeviceHello, 4, &n);
        std::vector<uint8_t> answer(4);
        Sim->Read(answer.data(), 4, &n);
        answer.resize(n);
        // Anything still queued after the greeting is dropped, so that the next reply starts at
        // the first byte read.
        Sim->Purge(PURGE_RXCLEAR | PURGE_TXCLEAR);
        return answer;
    }
    // Sends the payload as one packet and reads a reply of replyLength bytes. The buffer is
    // returned even when the receive fails, so a caller that passes no sumOk learns of a failure
    // only from the contents.
    std::vector<uint8_t> Command(std::vector<uint8_t> payload, int replyLength, bool *sumOk = nullptr)
    {
        SendPacket(Sim.get(), payload.data(), uint16_t(payload.size()), 1);
        std::vector<uint8_t> reply(static_cast<size_t>(replyLength));
        const int ok = ReceivePacket(Sim.get(), reply.data(), uint16_t(replyLength));
        if (sumOk)
            *sumOk = ok != 0;
        return reply;
    }
    // The same byte means different things by state: 1 polls for a contact map, 0 ends the contact
    // check, and in a measurement the byte is held against the sum of the message just sent.
    void Send(uint8_t byte) { SendPacket(Sim.get(), &byte, 1, 0); }
    // Counting consumes: the bytes counted are gone for later reads. The buffer size is the
    // highest count it can give.
    size_t Pending()
    {
        // Reads everything the device has sent so far (without waiting for more).
        std::vector<uint8_t> all(70000);
        uint32_t n = 0;
        Sim->Read(all.data(), uint32_t(all.size()), &n);
        return n;
    }
    std::shared_ptr<CVirtualClock> Clock = std::make_shared<CVirtualClock>();
    std::unique_ptr<CSimDevice> Sim;
};

} // namespace

TEST(SimDevice, SpeaksTheFirmwareSideAndKeepsADecodedTranscript)
{
    SimFixture f;
    const std::vector<uint8_t> answer = f.Greet();
    ASSERT_EQ(answer.size(), 4u);
    // Three of the four bytes are compared; the last is left open here.
    EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + 3, DeviceTypePrefixes[1]));

    bool ok = false;
    EXPECT_EQ(f.Command({CMD_GET_VERSION}, 5, &ok), (std::vector<uint8_t>{1, '2', '.', '1', '5'}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(f.Command({CMD_CHECK_CONTACTS}, 1, &ok), std::vector<uint8_t>{1});
    EXPECT_TRUE(ok);
    f.Send(1); // poll: a contact map follows
    // One leading byte and one byte for each of 256 electrodes, so electrode e stands at e + 1.
    std::vector<uint8_t> map(257);
    EXPECT_EQ(ReceivePacket(f.Sim.get(), map.data(), 257), 1);
    EXPECT_EQ(map[0], CMD_CONTACTS_STATE);
    f.Send(0); // start: the button answers
    uint8_t button = 0xFF;
    EXPECT_EQ(ReceivePacket(f.Sim.get(), &button, 1), 1);
    EXPECT_EQ(button, CMD_BUTTON);

    const auto t = f.Sim->Transcript();
    std::vector<std::string> kinds;
    // With the direction in front of the kind, one list comparison checks who sent what and in
    // which order.
    for (const SimPacket &p : t)
        kinds.push_back((p.FromHost ? "> " : "< ") + p.Kind);
    const std::vector<std::string> expected = {"> hello", "< greeting", "> command", "< reply", "> command",
                                               "< reply", "> packet",   "< contacts", "> packet", "< button"};
    EXPECT_EQ(kinds, expected);
    // Entry 2 follows hello and greeting, and entry 6 is the poll. Payloads are kept decoded, as
    // the host passed them to SendPacket.
    EXPECT_EQ(t[2].Payload, std::vector<uint8_t>{CMD_GET_VERSION});
    EXPECT_EQ(t[6].Payload, std::vector<uint8_t>{1});
    EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](const SimPacket &p) { return p.SumOk; }));
}

TEST(SimDevice, StopPacketEndsEveryState)
{
    // Idle: nothing happens. Contact check: acknowledged by the button, then idle. Acquisition: the run ends.
    SimFixture f;
    f.Greet();
    f.Send(0);
    EXPECT_EQ(f.Pending(), 0u);

    f.Command({CMD_CHECK_CONTACTS}, 1);
    // No map was polled before this stop, so the contact check must end from its very start.
    f.Send(0);
    uint8_t button = 0;
    EXPECT_EQ(ReceivePacket(f.Sim.get(), &button, 1), 1);
    EXPECT_EQ(button, CMD_BUTTON);
    f.Command({CMD_GET_VERSION}, 5); // idle again: commands are understood

    EXPECT_EQ(f.Command({CMD_MEASURE}, 1), std::vector<uint8_t>{1});
    EXPECT_EQ(f.Pending(), size_t(kSampleMessageBytes)); // first message of frame 0
    f.Send(0);                                            // not its sum: the run stops
    EXPECT_EQ(f.Pending(), 0u);
    const auto t = f.Sim->Transcript();
    // A second samples entry would mean that the zero had been taken as an acknowledgement.
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const SimPacket &p) { return p.Kind == "samples"; }), 1);
}

TEST(SimDevice, FaultsChangeTheWireAsNamed)
{
    struct Case {
        SimFaultKind kind;
        // Length of the first sample message: salt, 256 data bytes and sum make 258. A missing
        // salt or sum takes one off, the short block 57, silence everything.
        size_t bytes;
    };
    for (Case c : {Case{SimFaultKind::None, 258}, Case{SimFaultKind::MissingSalt, 257},
                   Case{SimFaultKind::ShortBlock, 201}, Case{SimFaultKind::MissingSum, 257},
                   Case{SimFaultKind::FlippedByte, 258}, Case{SimFaultKind::Silence, 0}}) {
        SimFixture f({}, {c.kind, 0, 0, 0});
        f.Greet();
        f.Command({CMD_MEASURE}, 1);
        // Larger than a whole message, so that surplus bytes would show in the count.
        std::vector<uint8_t> wire(300);
        uint32_t n = 0;
        f.Sim->Read(wire.data(), 300, &n);
        EXPECT_EQ(n, c.bytes) << int(c.kind);
        // The length stays 258 here, so only the sum can show the fault. Byte 0 is the salt, 1 to
        // 256 are the data and 257 is the sum.
        if (c.kind == SimFaultKind::FlippedByte) {
            std::vector<uint8_t> data(wire.begin() + 1, wire.begin() + 257);
            EXPECT_NE(DecodeSampleBytes(wire[0], data.data()), DecodeSampleSum(wire[0], wire[257]));
        }
    }
}

TEST(SimDevice, TimeIsVirtual)
{
    SimScript script;
    script.ContactMapIntervalMs = 100;
    SimFixture f(script);
    f.Greet();
    EXPECT_EQ(f.Clock->NowMs(), 0);
    uint8_t byte = 0;
    uint32_t n = 0;
    EXPECT_TRUE(f.Sim->Read(&byte, 1, &n)); // nothing there: the total time-out passes
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f.Clock->NowMs(), 100);
    f.Command({CMD_CHECK_CONTACTS}, 1);
    for (int i = 0; i < 50; ++i) {
        f.Send(1);
        std::vector<uint8_t> map(257);
        ASSERT_EQ(ReceivePacket(f.Sim.get(), map.data(), 257), 1);
    }
    // The first 100 ms come from the empty read above and each map adds its interval, which makes
    // 5100. Commands and replies add nothing.
    EXPECT_EQ(f.Clock->NowMs(), 100 + 50 * 100); // five seconds of contact check, at once
}

TEST(SimDevice, DefaultSourceIsThePhantomAndItsPoorContactsShowInTheMap)
{
    phantom::PhantomSpec spec = phantom::ExamplePhantom(3);
    spec.PoorContacts = {17};
    SimScript script;
    script.Source = PhantomRawMatrixSource(spec);
    SimFixture f(script);
    // Its sample in every frame, never the rest of its own frame: one poor sample a frame.
    EXPECT_EQ(uint16_t(f.Sim->SentSample(40, 17)), kPoorContactValue);
    EXPECT_EQ(uint16_t(f.Sim->SentSample(17, 17)), kPoorContactValue);
    // Frame and sample swapped: a source that spoiled the electrode's whole frame would fail here.
    EXPECT_NE(uint16_t(f.Sim->SentSample(17, 40)), kPoorContactValue);
    EXPECT_NE(uint16_t(f.Sim->SentSample(40, 18)), kPoorContactValue);
    f.Greet();
    f.Command({CMD_CHECK_CONTACTS}, 1);
    f.Send(1);
    std::vector<uint8_t> map(257);
    ASSERT_EQ(ReceivePacket(f.Sim.get(), map.data(), 257), 1);
    // Electrode 17 stands at map[18]. The others are checked too, so a bit set on a neighbour
    // fails as well.
    for (int e = 0; e < 256; ++e)
        EXPECT_EQ((map[size_t(e + 1)] & kPoorContactBit) != 0, e == 17) << e;

    RawMatrix fromDefault{};
    // The default source must give the same 256 x 256 values as simulating ExamplePhantom(1)
    // directly.
    DefaultRawMatrixSource()(fromDefault);
    auto expected = std::make_unique<int16_t[][256]>(256);
    phantom::SimulateRawMatrix(phantom::ExamplePhantom(1), expected.get());
    for (int r = 0; r < 256; ++r)
        ASSERT_TRUE(std::equal(fromDefault[size_t(r)].begin(), fromDefault[size_t(r)].end(), expected[r]));
}

TEST(DeviceSelect, OnlyTheExplicitOptionSelectsTheSimulator)
{
    EXPECT_FALSE(SimulatedDeviceRequested({"zirastation"}));
    EXPECT_FALSE(SimulatedDeviceRequested({"--simulated-device"})); // the program name is no option
    EXPECT_FALSE(SimulatedDeviceRequested({"zirastation", "--simulated"}));
    EXPECT_TRUE(SimulatedDeviceRequested({"zirastation", "-x", "--simulated-device"}));
    EXPECT_TRUE(SimulatedDeviceRequested({"zirastation", "--simulated-device=3,4"}));
    EXPECT_FALSE(SimulatedDeviceRequested({"zirastation", "--simulated-devices"}));

    // The optional list of electrodes without contact.
    struct Case {
        QStringList args;
        bool ok;
        // Ascending and without duplicates: "200,3, 17,3" gives 3, 17, 200. One bad entry empties
        // the list, even when good ones stand before it, as in "3,256".
        std::vector<int> poor;
        QString bad;
    };
    const Case cases[] = {
        {{"z", "--simulated-device"}, true, {}, ""},
        {{"z", "--simulated-device="}, true, {}, ""},
        {{"z", "--simulated-device=200,3, 17,3"}, true, {3, 17, 200}, ""},
        {{"z", "--simulated-device=0,255"}, true, {0, 255}, ""},
        {{"z", "--simulated-device=3,256"}, false, {}, "256"},
        {{"z", "--simulated-device=-1"}, false, {}, "-1"},
        {{"z", "--simulated-device=a"}, false, {}, "a"},
        {{"z", "--simulated-device=1;2"}, false, {}, "1;2"},
    };
    for (const Case &c : cases) {
        // Filled beforehand, so that a call that leaves old contents in place fails, for a refused
        // list too.
        std::vector<int> poor{99};
        QString bad;
        EXPECT_EQ(SimulatedPoorElectrodes(c.args, poor, bad), c.ok) << c.args.join(' ').toStdString();
        EXPECT_EQ(poor, c.poor) << c.args.join(' ').toStdString();
        EXPECT_EQ(bad, c.bad) << c.args.join(' ').toStdString();
    }
    // The test program was started without it: the USB link is chosen, even with no device attached.
    EXPECT_FALSE(SimulatedDeviceSelected());
    const std::shared_ptr<CDeviceLink> link = CreateSelectedDeviceLink();
    // The cast gives null for another link class and for a null link, so this also shows that a
    // link was made.
    EXPECT_NE(dynamic_cast<CFtdiLink *>(link.get()), nullptr);
}
