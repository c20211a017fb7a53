// The device reader against the simulated device: a whole examination, the greeting, every error of
// the run, the poor-contact stop and stopping at each stage.
#include "tests/acquisition/reader_fixture.h"
#include "tests/acquisition/stalling_link.h"

#include "acquisition/Uprotoqv05.h"
#include "settings/Ucommon.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Expected messages are loaded by number, so the tests do not depend on the wording of the texts.
QString Text(int id)
{
    return LoadText(id);
}

// The listed electrodes differ from the rest in bit 0x04 alone. The two low bits are set
// everywhere, so a reader that tested the whole byte instead of that bit would see every contact
// as poor. Indexes must lie within the map.
ContactBytes MapWithPoor(std::initializer_list<int> poor)
{
    ContactBytes map{};
    map.fill(0x03); // other bits mean nothing
    for (int e : poor)
        map[size_t(e)] = 0x07;
    return map;
}

// A run stopped after START: no error, one done message, and the slot is not marked filled.
void ExpectStoppedWithDone(ReaderRun &run)
{
    EXPECT_TRUE(run.Events.Errors.empty());
    EXPECT_EQ(run.Events.Done, 1);
    EXPECT_FALSE(run.Buffer->Filled[0]);
    EXPECT_EQ(run.Events.Statuses.back(), "100.0 % completed");
}

} // namespace

TEST(ReaderText, FormatsOnlyTheConversionsItFills)
{
    // Arguments are used up from left to right: 5 is padded to "05", 3 stays one digit, and "%%"
    // becomes a single percent sign without taking an argument.
    EXPECT_EQ(FormatNumberedText("Measurement %02d.%01d%%", {5, 3}), "Measurement 05.3%");
    EXPECT_EQ(FormatNumberedText("QV%d version %s", {4, QString("2.15")}), "QV4 version 2.15");
    EXPECT_EQ(FormatNumberedText("%s %s %d", {QString("a")}), "a %s %d"); // missing arguments stay text
    EXPECT_EQ(FormatNumberedText("%x %n 100%", {1}), "%x %n 100%");
}

TEST(Reader, HappyExaminationFillsSlotOneWithTheScriptedSamples)
{
    SimScript script;
    script.Source = DefaultRawMatrixSource(); // the example phantom
    // Electrode 200 is poor in the first map and good in the second, which shows that a contact
    // can recover during the check. Electrode 3 is poor in both.
    script.ContactMaps = {MapWithPoor({3, 200}), MapWithPoor({3})};
    for (int e = 0; e < 20; ++e)
        script.PoorSamples.push_back({40, e}); // a few poor samples in one frame
    script.PoorSamples.push_back({41, 3});
    // The entries are frame and electrode. {50, 3} is listed last on purpose, since the commands
    // must come out in slot order, and its electrode also has poor samples in frames 40 and 41.
    script.RemeasurePoints = {{2, 25}, {100, 130}, {255, 255}, {50, 3}};
    script.RemeasureAgain[{100, 130}] = 1; // reads 0x8001 once more
    script.ButtonAfterMaps = 2;
    ReaderRun run(script);
    run.Start();
    ASSERT_TRUE(run.Reader->Connected);
    run.Finish();

    EXPECT_TRUE(run.Events.Errors.empty()) << run.Events.Errors.front().toStdString();
    EXPECT_EQ(run.Events.Done, 1);
    EXPECT_TRUE(run.Messages.empty());
    EXPECT_TRUE(run.Buffer->Filled[0]);
    EXPECT_FALSE(run.Buffer->Filled[1]);
    for (int f = 0; f < 256; ++f)
        for (int e = 0; e < 256; ++e)
            ASSERT_EQ(run.Buffer->Slots[0][f][e], run.Sim->ExpectedSample(f, e)) << f << "," << e;
    // Electrode 0 of every frame stands for the whole slot here.
    for (int f = 0; f < 256; ++f) // the other slots are left alone
        ASSERT_EQ(run.Buffer->Slots[1][f][0], 0);

    // Contact state: poor electrodes stay 0 (also one that later asks for a re-measure), re-measured 2.
    const auto &state = run.Reader->ContactState;
    // The values are 0 for poor, 1 for good and 2 for re-measured, and poor wins. Electrode 3 has
    // poor samples and a re-measure point, yet must stay 0.
    EXPECT_EQ(state[0], 0);
    EXPECT_EQ(state[19], 0);
    EXPECT_EQ(state[3], 0);
    EXPECT_EQ(state[25], 2);
    EXPECT_EQ(state[130], 2);
    EXPECT_EQ(state[255], 2);
    EXPECT_EQ(state[20], 1);

    // The contact maps of the check, then one per frame.
    ASSERT_EQ(run.Events.Maps.size(), 2u + 256u);
    EXPECT_EQ(run.Events.Maps[0][3], 0);
    EXPECT_EQ(run.Events.Maps[0][200], 0);
    EXPECT_EQ(run.Events.Maps[0][201], 1);
    EXPECT_EQ(run.Events.Maps[1][200], 1);
    // No map follows the re-measure passes, so the map of the last frame must already hold the
    // final state, including the 2s.
    EXPECT_EQ(run.Events.Maps.back(), state);

    // Status line: version, waiting, the 256 progress texts, the re-measured points, the end.
    const std::vector<QString> &s = run.Events.Statuses;
    // Two opening texts, 256 progress texts, five re-measure texts (four points and one repeat)
    // and the closing text make 264. The re-measure texts therefore start at index 258, which is
    // 257 + i for i = 1.
    ASSERT_EQ(s.size(), 2u + 256u + 5u + 1u);
    EXPECT_EQ(s[0], "QV4 version 2.15");
    EXPECT_EQ(s[1], Text(600));
    EXPECT_EQ(s[2], "Measurement 00.0%");
    // The percentage is the frame index out of 256: 128 gives 50.0 and the last frame, 255, gives
    // 99.6. The full 100 is left to the closing text.
    EXPECT_EQ(s[2 + 128], "Measurement 50.0%");
    EXPECT_EQ(s[2 + 255], "Measurement 99.6%");
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(s[size_t(257 + i)], QString("Calibration %1").arg(i));
    EXPECT_EQ(s.back(), "100.0 % completed");

    // Re-measure commands in slot order, the point read again asked once more in the second pass, each
    // with the generator values of measurement 1.
    const auto commands = run.Sim->CalibrationCommands();
    ASSERT_EQ(commands.size(), 5u);
    // The first pass walks the slot by frame: 2, 50, 100, 255. Only {100, 130} still asks for a
    // re-measure afterwards, so the second pass consists of that one point.
    const std::vector<std::pair<int, int>> order = {{2, 25}, {50, 3}, {100, 130}, {255, 255}, {100, 130}};
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i][0], CMD_CALIBRATE_POINT);
        EXPECT_EQ(std::make_pair(int(commands[i][1]), int(commands[i][2])), order[i]);
        EXPECT_EQ(commands[i][3], 7);
        EXPECT_EQ(commands[i][4], 42);
        EXPECT_EQ(commands[i][5], 200);
    }
    // No stop packet after a complete run: the last host packets are answers with the right sums.
    const auto transcript = run.Sim->Transcript();
    EXPECT_EQ(std::count_if(transcript.begin(), transcript.end(),
                            [](const SimPacket &p) { return p.FromHost && !p.SumOk; }),
              0);
}

TEST(Reader, CaptureVariantSkipsTheRemeasurePasses)
{
    SimScript script;
    script.ButtonAfterMaps = 0;
    script.RemeasurePoints = {{1, 1}};
    // The empty fault leaves the device behaving normally, and the final false switches the
    // re-measure passes off.
    ReaderRun run(script, {}, false);
    run.Start();
    run.Finish();
    EXPECT_EQ(run.Events.Done, 1);
    // The marker the device sent stays in the slot as it came, and the slot still counts as
    // filled.
    EXPECT_EQ(uint16_t(run.Buffer->Slots[0][1][1]), kRemeasureValue);
    EXPECT_TRUE(run.Sim->CalibrationCommands().empty());
    EXPECT_TRUE(run.Buffer->Filled[0]);
}

TEST(Reader, StartOnScreenTurnsThePollsToZeroUntilTheDeviceButton)
{
    SimScript script; // the device's own button is never pressed
    ReaderRun run(script);
    // Maps are counted from 0, so number 2 answers the third poll and the fourth is the first to
    // carry the request. The hook has to be in place before Start, when the contact check begins.
    run.Sim->OnContactMapSent = [&run](int map) {
        if (map == 2)
            run.Self().StartRequested = true;
    };
    run.Start();
    run.Finish();
    EXPECT_EQ(run.Events.Done, 1);
    const auto polls = run.HeaderlessFromHost();
    // Guards the indexing below, which reaches polls[3].
    ASSERT_GE(polls.size(), 4u);
    EXPECT_EQ(polls[0], std::vector<uint8_t>{1});
    EXPECT_EQ(polls[2], std::vector<uint8_t>{1});
    EXPECT_EQ(polls[3], std::vector<uint8_t>{0}); // after START: 0, answered by the button
}

TEST(Reader, GreetingAndOpeningFailuresGiveOneMessageAndNoThread)
{
    struct Case {
        const char *what;
        std::string description;
        SimFaultKind fault;
        // Used by GreetingLate as the first attempt, counted from 0, that gets an answer: 2 means
        // success at the third hello, while 4 lies beyond the four attempts the reader makes.
        int at;
        int expectedText; // 0: connected
        int expectedHellos;
    };
    // An unknown prefix or silence is retried up to four hellos, but a type 1 prefix or a short
    // answer ends the greeting at the first. A bad version reply comes after a successful greeting
    // and has its own text.
    const Case cases[] = {
        {"no device", "", SimFaultKind::None, 0, 2400, 0},
        {"type 1 prefix", "ZIRA KOVA", SimFaultKind::GreetingType1, 0, 2401, 1},
        {"unknown prefix", "ZIRA KOVA", SimFaultKind::GreetingUnknown, 0, 2401, 4},
        {"short answer", "ZIRA KOVA", SimFaultKind::GreetingShort, 0, 2401, 1},
        {"never answers", "ZIRA KOVA", SimFaultKind::GreetingLate, 4, 2401, 4},
        {"answers at the third attempt", "TAVO USB Connection", SimFaultKind::GreetingLate, 2, 0, 3},
        {"bad version reply", "ZIRA KOVA", SimFaultKind::BadVersionReply, 0, 2404, 1},
        {"third description", "USB Serial Converter", SimFaultKind::None, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimScript script;
        script.Description = c.description;
        ReaderRun run(script, {c.fault, 0, 0, c.at});
        run.Start();
        const auto transcript = run.Sim->Transcript();
        const int hellos = int(std::count_if(transcript.begin(), transcript.end(),
                                             [](const SimPacket &p) { return p.Kind == "hello"; }));
        EXPECT_EQ(hellos, c.expectedHellos);
        if (c.expectedText == 0) {
            EXPECT_TRUE(run.Reader->Connected);
            EXPECT_EQ(run.Reader->DeviceType, 2);
            EXPECT_TRUE(run.Messages.empty());
        } else {
            EXPECT_FALSE(run.Reader->Connected);
            // Failures before the thread runs are shown through Messages, while Events stays
            // empty; a caller must not wait for an error or done event after them.
            ASSERT_EQ(run.Messages.size(), 1u);
            EXPECT_EQ(run.Messages[0], Text(c.expectedText));
            EXPECT_FALSE(run.Reader->isRunning());
            EXPECT_TRUE(run.Events.Errors.empty());
            EXPECT_EQ(run.Events.Done, 0);
        }
        // With no device present, all three descriptions must have been tried, in this order.
        const auto attempts = run.Sim->OpenAttempts();
        if (c.description.empty()) {
            const std::vector<std::string> all = {"ZIRA KOVA", "TAVO USB Connection", "USB Serial Converter"};
            EXPECT_EQ(attempts, all);
        }
        if (c.description == "ZIRA KOVA" || c.description.empty()) {
            // Each greeting attempt waits 100 ms first; the device's answers come at once.
            EXPECT_GE(run.Clock->NowMs(), 100 * c.expectedHellos);
        }
        // The reader has to be gone before WasClosed is asked, because the check covers what its
        // destruction leaves behind. With no device nothing was opened, so nothing may be closed.
        run.Reader.reset();
        EXPECT_EQ(run.Sim->WasClosed(), !c.description.empty());
        if (!c.description.empty()) {
            // The line settings are expected after failed greetings too, so they have to be made
            // before the first hello.
            const DeviceCommState line = run.Sim->CommState();
            EXPECT_EQ(line.BaudRate, 691188u);
            EXPECT_EQ(line.ByteSize, 8);
            EXPECT_EQ(line.XonLim, 0xFFFF);
            EXPECT_EQ(run.Sim->CommTimeouts().ReadIntervalTimeout, 100u);
        }
    }
}

TEST(Reader, RunErrorsGiveExactlyOneErrorAndNoDone)
{
    struct Case {
        const char *what;
        SimFault fault;
        int expectedText;
    };
    // A fault gives its kind, the frame, the message within the frame (0 or 1) and the contact
    // map. The text tells which message failed: the second one's number is 3 higher, as in 2415
    // and 2418 or 2413 and 2416. A missing salt or sum is reported like a flipped byte, and
    // silence during a frame like a short block.
    const Case cases[] = {
        {"flipped byte, first message", {SimFaultKind::FlippedByte, 2, 0, 0}, 2415},
        {"flipped byte, second message", {SimFaultKind::FlippedByte, 2, 1, 0}, 2418},
        {"short block, first message", {SimFaultKind::ShortBlock, 0, 0, 0}, 2413},
        {"short block, second message", {SimFaultKind::ShortBlock, 7, 1, 0}, 2416},
        {"missing salt", {SimFaultKind::MissingSalt, 3, 0, 0}, 2415},
        {"missing sum", {SimFaultKind::MissingSum, 4, 1, 0}, 2418},
        {"read failure at the first salt", {SimFaultKind::ReadFailure, 5, 0, 0}, 2425},
        {"read failure at the second salt", {SimFaultKind::ReadFailure, 5, 1, 0}, 2426},
        {"silence during the acquisition", {SimFaultKind::Silence, 6, 0, 0}, 2413},
        {"silence during the contact check", {SimFaultKind::Silence, -1, 0, 1}, 2408},
        {"bad contact map", {SimFaultKind::BadContactMap, 0, 0, 1}, 2423},
        {"error message from the device", {SimFaultKind::ContactError, 0, 0, 1}, 2411},
        {"bad button message", {SimFaultKind::BadButton, 0, 0, 0}, 2422},
        {"measure not acknowledged", {SimFaultKind::NoMeasureAck, 0, 0, 0}, 2412},
        {"re-measure refused", {SimFaultKind::BadCalibration, 0, 0, 0}, 2431},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimScript script;
        // Three maps leave time for the faults placed in map 1, and the re-measure point below
        // gives the refused re-measure something to refuse.
        script.ButtonAfterMaps = 3;
        script.RemeasurePoints = {{9, 9}};
        ReaderRun run(script, c.fault);
        run.Start();
        ASSERT_TRUE(run.Reader->Connected);
        run.Finish();
        ASSERT_EQ(run.Events.Errors.size(), 1u);
        EXPECT_EQ(run.Events.Errors[0], Text(c.expectedText));
        EXPECT_EQ(run.Events.Done, 0);
        EXPECT_FALSE(run.Buffer->Filled[0]);
        EXPECT_TRUE(run.Messages.empty());
        // Nothing is sent after the failing packet was read (no stop packet on an error).
        const auto transcript = run.Sim->Transcript();
        // Searching backwards finds the last packet the device sent. The range from rbegin up to
        // it is then what the host sent afterwards, and none of that may be the stop packet, a
        // lone 0.
        const auto lastFromDevice = std::find_if(transcript.rbegin(), transcript.rend(),
                                                 [](const SimPacket &p) { return !p.FromHost; });
        EXPECT_TRUE(std::none_of(transcript.rbegin(), lastFromDevice,
                                 [](const SimPacket &p) { return p.FromHost && p.Payload == std::vector<uint8_t>{0}; }));
    }
}

TEST(Reader, PoorContactsStopTheRunAbove128InOneFrame)
{
    SimScript script;
    script.ButtonAfterMaps = 0;
    // Frame 3 has electrodes 0, 2, ... 254 poor, exactly the limit, and must pass. Frame 5 has
    // 129, electrodes 127 to 255, and must stop the run. The count starts anew in each frame, or
    // the total would pass the limit earlier in frame 5.
    for (int e = 0; e < 128; ++e)
        script.PoorSamples.push_back({3, e * 2}); // exactly 128, spread over both messages
    for (int e = 0; e < 129; ++e)
        script.PoorSamples.push_back({5, 255 - e});
    ReaderRun run(script);
    run.Start();
    run.Finish();
    ASSERT_EQ(run.Events.Errors.size(), 1u);
    EXPECT_EQ(run.Events.Errors[0], Text(2419));
    EXPECT_EQ(run.Events.Done, 0);
    // Frames 0 to 4 reported progress, frame 5 did not.
    EXPECT_EQ(run.Events.Statuses.back(), "Measurement 01.5%");
    // The second message of frame 5 was answered with its sum, then the stop packet went out.
    const auto packets = run.HeaderlessFromHost();
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets.back(), std::vector<uint8_t>{0});
    EXPECT_EQ(run.Reader->ContactState[255], 0);
    // Electrode 1 is odd and below 127, so it is in neither list and keeps its good state.
    EXPECT_EQ(run.Reader->ContactState[1], 1);
}

TEST(Reader, StoppingDuringTheContactCheckSendsTheStopPacketAndReportsNothing)
{
    SimScript script;
    ReaderRun run(script);
    // Map 3 answers the fourth poll, so the stop falls inside the check and the next packet sent
    // has to be the stop packet.
    run.Sim->OnContactMapSent = [&run](int map) {
        if (map == 3)
            run.Self().Terminate();
    };
    run.Start();
    run.Finish();
    EXPECT_TRUE(run.Events.Errors.empty());
    // START was not given, so no measurement has begun that a done message could close.
    EXPECT_EQ(run.Events.Done, 0);
    const auto packets = run.HeaderlessFromHost();
    ASSERT_EQ(packets.size(), 5u); // four polls, then the stop
    EXPECT_EQ(packets[3], std::vector<uint8_t>{1});
    EXPECT_EQ(packets[4], std::vector<uint8_t>{0});
}

TEST(Reader, StoppingDuringTheAcquisitionAnswersWithTheComplementThenStops)
{
    SimScript script;
    script.ButtonAfterMaps = 1;
    script.RemeasurePoints = {{200, 1}};
    ReaderRun run(script);
    int blockReads = 0;
    run.Sim->OnRead = [&](uint32_t count) {
        // Each frame is read as two blocks of 256 bytes. Frames 0 to 9 take 20 of them, so block
        // 21 is the first message of frame 10. The counter is captured by reference and has to
        // outlive the run, which Finish ensures.
        if (count == 256 && ++blockReads == 21) // frame 10, first message
            run.Self().Terminate();
    };
    run.Start();
    run.Finish();
    ExpectStoppedWithDone(run);
    EXPECT_TRUE(run.Sim->CalibrationCommands().empty());

    const auto transcript = run.Sim->Transcript();
    auto message = std::find_if(transcript.begin(), transcript.end(),
                                [](const SimPacket &p) { return p.Kind == "samples" && p.Frame == 10 && p.Half == 0; });
    ASSERT_NE(message, transcript.end());
    // Rebuilds the sum the reader would normally send back, modulo 256 over the plain payload.
    uint8_t sum = 0;
    for (uint8_t b : message->Payload)
        sum = uint8_t(sum + b);
    const auto packets = run.HeaderlessFromHost();
    ASSERT_GE(packets.size(), 2u);
    // The complement differs from the right sum in every bit, for example 0xCA for 0x35, so the
    // device cannot take it for a normal answer. The cast is needed because ~ works on int.
    EXPECT_EQ(packets[packets.size() - 2], std::vector<uint8_t>{uint8_t(~sum)});
    EXPECT_EQ(packets.back(), std::vector<uint8_t>{0});
}

TEST(Reader, StoppingAfterStartBeforeTheButtonStillEndsWithDone)
{
    SimScript script;
    ReaderRun run(script);
    run.Sim->OnContactMapSent = [&run](int map) {
        if (map == 1) {
            // START is set before the stop so that the reader finds a measurement requested when
            // it ends. That is what turns this into a stop with a done message, unlike a stop
            // during the plain contact check.
            run.Self().StartRequested = true;
            run.Self().Terminate();
        }
    };
    run.Start();
    run.Finish();
    ExpectStoppedWithDone(run);
    const auto transcript = run.Sim->Transcript();
    EXPECT_TRUE(std::any_of(transcript.begin(), transcript.end(), [](const SimPacket &p) {
        return p.FromHost && p.Kind == "command" && p.Payload == std::vector<uint8_t>{CMD_MEASURE};
    }));
    // Samples of frame 0 are tolerated, since the device may already have sent some when the stop
    // arrives; later frames would mean the run went on.
    EXPECT_TRUE(std::none_of(transcript.begin(), transcript.end(),
                             [](const SimPacket &p) { return p.Kind == "samples" && p.Frame > 0; }));
}

TEST(Reader, QueuedEventsReachTheWindowThreadOnlyThroughItsEventLoop)
{
    CQueuedReaderEvents events;
    int errors = 0, done = 0, status = 0;
    std::vector<QByteArray> maps;
    QObject::connect(&events, &CQueuedReaderEvents::readerError, [&](const QString &) { ++errors; });
    QObject::connect(&events, &CQueuedReaderEvents::contactMap, [&](const QByteArray &map) { maps.push_back(map); });
    QObject::connect(&events, &CQueuedReaderEvents::measuringDone, [&] { ++done; });
    QObject::connect(&events, &CQueuedReaderEvents::statusText, [&](const QString &) { ++status; });

    SimScript script;
    script.ButtonAfterMaps = 1;
    script.ContactMaps = {MapWithPoor({17})};
    ReaderRun run(script);
    // Replaces the recording events and has to happen before Start, which hands the configuration
    // to the reader.
    run.Config.Events = &events;
    run.Start();
    run.Finish(); // the reader ran to its end without anyone handling its events
    // The reader has finished, yet its done message is still waiting in this thread's event queue.
    // A direct call from the reader's thread would already have made this 1.
    EXPECT_EQ(done, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(errors, 0);
    ASSERT_EQ(maps.size(), 1u + 256u);
    const QByteArray first = maps[0];
    ASSERT_EQ(first.size(), 256);
    EXPECT_EQ(first[17], 0);
    EXPECT_EQ(first[16], 1);
    // The version, the waiting text, 256 progress texts and the closing text; the script has no
    // re-measure points, so no calibration texts come between.
    EXPECT_EQ(status, 2 + 256 + 1);
}

// The device stops answering inside a contact map, or between two sample messages, and the reader waits
// for the link's real time-outs (about 100 ms per missing byte): the stop ends it at once, with no error,
// and the stop packet still goes out.
TEST(Reader, StopEndsARunStalledInsideAContactMapOrBetweenSampleMessagesAtOnceWithoutAnError)
{
    for (const bool insideMap : {true, false}) {
        SCOPED_TRACE(insideMap ? "inside a contact map" : "between sample messages");
        SimScript script;
        // One map without poor contacts; the stall is then the only thing unusual about the run.
        script.ContactMaps = {MapWithPoor({})};
        SimFault fault;
        if (!insideMap) {
            script.ButtonAfterMaps = 1;
            fault = {SimFaultKind::Silence, 5, 1, 0}; // nothing from the second message of frame 5 on
        }
        StallingDevice device(script, fault);
        if (insideMap)
            device.StallInsideContactMap(2, 40);
        CRecordingEvents events;
        auto buffer = std::make_unique<CAcquisitionBuffer>();
        ReaderConfig config;
        config.Link = device.Link;
        config.Events = &events;
        config.Buffer = buffer.get();
        config.Remeasure = false;
        TZIRAReader reader(config);
        ASSERT_TRUE(reader.Connected);
        // Makes sure the reader is really waiting for missing bytes. A stop given earlier could be
        // noticed between two reads and would prove nothing about interrupting a wait.
        ASSERT_TRUE(WaitForStall(device));
        EXPECT_TRUE(reader.isRunning());

        reader.Terminate();
        reader.WaitFor();
        EXPECT_GE(device.Clock->MsAfterStop(), 0) << "the stop reached the link";
        // Measured on the device's clock from the moment the stop reached the link; waiting out
        // the time-outs of the missing bytes would exceed the limit.
        EXPECT_LT(device.Clock->MsAfterStop(), kPromptStopMs);

        EXPECT_TRUE(events.Errors.empty()) << events.Errors.front().toStdString();
        EXPECT_FALSE(buffer->Filled[0]);
        // Inside the contact map no measurement has started, so there is no done message; between
        // sample messages there must be exactly one.
        EXPECT_EQ(events.Done, insideMap ? 0 : 1);
        if (!insideMap) {
            EXPECT_EQ(events.Statuses.back(), "100.0 % completed");
        }
        // Maps 0 and 1 arrived whole before map 2 stalled. In the other case there is one map from
        // the check and one for each of the frames 0 to 4; frame 5 lacks its second message and
        // reports none.
        EXPECT_EQ(events.Maps.size(), insideMap ? 2u : 1u + 5u);
    }
}

// A reader that opens the link again after a stopped run waits for the device as before.
TEST(Reader, ANewReaderOnTheSameLinkReadsWithItsTimeOutsAgain)
{
    SimScript script;
    script.ContactMaps = {MapWithPoor({})};
    script.ButtonAfterMaps = 1;
    StallingDevice device(script);
    // Puts the link into the state a stopped run leaves behind, before the new reader gets it.
    device.Link->StopReads();
    CRecordingEvents events;
    auto buffer = std::make_unique<CAcquisitionBuffer>();
    ReaderConfig config;
    config.Link = device.Link;
    config.Events = &events;
    config.Buffer = buffer.get();
    config.Remeasure = false;
    TZIRAReader reader(config);
    ASSERT_TRUE(reader.Connected);
    // Opening must have lifted the stop. Otherwise reads would return at once with whatever had
    // arrived, and a device answering a little later would look silent.
    EXPECT_FALSE(device.Link->ReadsStopped());
    // No Terminate here: the run has to reach its end by itself, which is what allows the slot to
    // be marked as filled.
    reader.WaitFor();
    EXPECT_TRUE(events.Errors.empty()) << events.Errors.front().toStdString();
    EXPECT_TRUE(buffer->Filled[0]);
}
