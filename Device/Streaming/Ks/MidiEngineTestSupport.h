// A MIDI engine for the private MIDI client's tests: connections that keep what they are given,
// a manager that makes them on any port of its configuration, and a streaming core that is the
// doubles' own but for this manager.
#pragma once

#include "Device/Streaming/Ks/StreamingCore.h"
#include "Simulation/Machine/CoreDoubles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace midi_testing
{
// Sends either finish inside the call (short messages) or stay until the test lets them go
// (system-exclusive data).
struct FakeRender final : core::MidiRenderConnection
{
    core::MidiRenderOwner* owner = nullptr;
    ULONG port = 0;
    bool keep = false;   // sends stay with the engine until the test hands them back
    bool refuse = false; // sends fail
    std::vector<const UCHAR*> kept;
    std::vector<std::vector<UCHAR>> sent;
    HRESULT Send(LONGLONG, const UCHAR* bytes, ULONG length) override
    {
        if (refuse)
            return E_FAIL;
        sent.emplace_back(bytes, bytes + length);
        if (keep)
            kept.push_back(bytes);
        else
            owner->OnMidiSent(this, bytes);
        return S_OK;
    }
    bool IsActive() override { return true; }
    void SetOwnerId(ULONG) override {}
};

struct FakeCapture final : core::MidiCaptureConnection
{
    core::MidiCaptureOwner* owner = nullptr;
    ULONG port = 0;
    bool active = false;
    std::vector<std::vector<UCHAR>> ring;
    ULONG lastLength = 0;
    LONG Read(LONGLONG* time, UCHAR* buffer, ULONG length, bool* complete) override
    {
        lastLength = length;
        if (ring.empty())
            return 0;
        const ULONG n = std::min<ULONG>(length, static_cast<ULONG>(ring.front().size()));
        std::memcpy(buffer, ring.front().data(), n);
        ring.erase(ring.begin());
        *time = 1234;
        *complete = true;
        return static_cast<LONG>(n);
    }
    bool HasPendingEvents() override { return !ring.empty(); }
    bool IsActive() override { return active; }
    void SetOwnerId(ULONG) override {}
    LONG ArrivalCount() override { return 0; }

    // A message arrives, as the engine's input path announces it.
    void Arrive(std::vector<UCHAR> bytes)
    {
        const bool wasEmpty = ring.empty();
        ring.push_back(std::move(bytes));
        if (wasEmpty)
            owner->OnMidiPending(this);
    }
};

class FakeManager final : public core::MidiStreamManager
{
public:
    // The configuration is the streamer's when one is given, else `configuration`.
    explicit FakeManager(core::MidiStreamer* streamer = nullptr) : mStreamer(streamer) {}

    core::MidiConfiguration configuration{};
    bool refuseCaptures = false;
    std::map<ULONG, std::unique_ptr<FakeRender>> renders;   // by engine port
    std::map<ULONG, std::unique_ptr<FakeCapture>> captures; // by engine port

    void GetConfiguration(core::MidiConfiguration* out) override
    {
        if (mStreamer)
            mStreamer->GetConfiguration(out);
        else
            *out = configuration;
    }
    core::MidiCaptureConnection* CreateCaptureConnection(core::MidiCaptureOwner* owner, ULONG port) override
    {
        if (refuseCaptures)
            return nullptr;
        auto& c = captures[port] = std::make_unique<FakeCapture>();
        c->owner = owner;
        c->port = port;
        return c.get();
    }
    core::MidiRenderConnection* CreateRenderConnection(core::MidiRenderOwner* owner, ULONG port) override
    {
        auto& r = renders[port] = std::make_unique<FakeRender>();
        r->owner = owner;
        r->port = port;
        return r.get();
    }
    void DestroyCaptureConnection(core::MidiCaptureConnection* c) override
    {
        captures.erase(static_cast<FakeCapture*>(c)->port);
    }
    void DestroyRenderConnection(core::MidiRenderConnection* c) override
    {
        renders.erase(static_cast<FakeRender*>(c)->port);
    }
    void SetCaptureActive(core::MidiCaptureConnection* c, bool active) override
    {
        static_cast<FakeCapture*>(c)->active = active;
    }

private:
    core::MidiStreamer* mStreamer;
};

// The streaming-core doubles with FakeManager as the MIDI stream manager; lent for its lifetime,
// so it must be made after the doubles it wraps and go before them.
class MidiEngineDoubles final : public core::StreamingCoreFactory
{
public:
    explicit MidiEngineDoubles(sim::CoreDoubles& doubles) : mDoubles(doubles) {}

    core::DescriptorParser* CreateDescriptorParser() override { return mDoubles.CreateDescriptorParser(); }
    core::DeviceCore* CreateDeviceCore(PKSDEVICE device) override { return mDoubles.CreateDeviceCore(device); }
    core::AudioStreamManager* CreateAudioStreamManager(core::AudioStreamer* streamer) override
    {
        return mDoubles.CreateAudioStreamManager(streamer);
    }
    core::MidiStreamManager* CreateMidiStreamManager(core::MidiStreamer* streamer) override
    {
        return streamer ? new FakeManager(streamer) : nullptr;
    }
    core::FilterFactories* GetFilterFactories() override { return mDoubles.GetFilterFactories(); }

private:
    sim::CoreDoubles& mDoubles;
    core::StreamingCoreLoan mLoan{this};
};
} // namespace midi_testing
