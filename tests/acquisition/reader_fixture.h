#pragma once
// A reader run against the simulated device on a virtual clock, with its events recorded.
#include "acquisition/Uzirareader.h"
#include "acquisition/simdevice.h"
#include "measurement/acquisitionbuffer.h"
#include "settings/messagesink.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CRecordingEvents final : public IReaderEvents {
public:
    void ReaderError(const QString &text) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Errors.push_back(text);
    }
    void ContactMap(const std::array<uint8_t, 256> &map) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Maps.push_back(map);
    }
    void MeasuringDone() override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        ++Done;
    }
    void StatusText(const QString &text) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Statuses.push_back(text);
    }

    std::mutex Mutex;
    std::vector<QString> Errors;
    std::vector<std::array<uint8_t, 256>> Maps;
    std::vector<QString> Statuses;
    int Done = 0;
};

struct ReaderRun {
    explicit ReaderRun(SimScript script, SimFault fault = {}, bool remeasure = true)
    {
        PreviousSink = SetMessageSink([this](MessageKind, const QString &text) {
            Messages.push_back(text);
            return 1;
        });
        Buffer->Clear();
        if (!script.Source)
            script.Source = BuiltinRawMatrix; // quick; the examination test uses the phantom
        Sim = std::make_shared<CSimDevice>(std::move(script), Clock, fault);
        Config.Link = Sim;
        Config.Events = &Events;
        Config.Generator = {7, 42, 200};
        Config.Remeasure = remeasure;
        Config.Buffer = Buffer.get();
    }
    ~ReaderRun()
    {
        if (Reader) {
            Reader->Terminate();
            Reader->WaitFor();
        }
        Reader.reset();
        SetMessageSink(PreviousSink);
    }
    // Creates the reader (which greets the device and starts its thread when that succeeds).
    void Start()
    {
        Reader = std::make_unique<TZIRAReader>(Config);
        Published = Reader.get();
    }
    // The reader as the device's hooks see it (they run on the reader's thread, maybe before Start returned).
    TZIRAReader &Self()
    {
        while (!Published.load())
            std::this_thread::yield();
        return *Published.load();
    }
    void Finish() { Reader->WaitFor(); }

    // Host packets without header, in order.
    std::vector<std::vector<uint8_t>> HeaderlessFromHost() const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const SimPacket &p : Sim->Transcript())
            if (p.FromHost && p.Kind == "packet")
                out.push_back(p.Payload);
        return out;
    }

    std::shared_ptr<CVirtualClock> Clock = std::make_shared<CVirtualClock>();
    std::shared_ptr<CSimDevice> Sim;
    std::unique_ptr<CAcquisitionBuffer> Buffer = std::make_unique<CAcquisitionBuffer>();
    CRecordingEvents Events;
    ReaderConfig Config;
    std::unique_ptr<TZIRAReader> Reader;
    std::atomic<TZIRAReader *> Published{nullptr};
    std::vector<QString> Messages;
    MessageSink PreviousSink;
};
