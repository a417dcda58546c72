// The soak's MIDI client: a Windows-style program that writes through the device's MIDI render
// pin and, on a handle of the control filter, reads the spy port of that render port through the
// private MIDI client set, with a read always waiting. It checks what a program could see go
// wrong: a frame never handed back, a read that ends with an error, bytes on the spy port that
// were never written.
//
// Requests run one at a time, from any thread.
#pragma once

#include "Platform/Kernel/Process.h"
#include "Platform/KernelStreaming/Ks.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Simulation/MidiClient/MidiClient.h"
#include "Simulation/MidiClient/PrivateMidiPorts.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace soak
{
// What the driver did that a client must not see.
struct MidiClientFaults
{
    uint64_t failedReads = 0;  // a read that ended other than with data, its cancel or a refusal
    uint64_t strangeBytes = 0; // spy bytes not in the order they were written
    uint64_t keptFrames = 0;   // frames not handed back once the pin's handle closed
    bool Any() const { return failedReads + strangeBytes + keptFrames != 0; }
};

class PrivateMidiClient
{
public:
    static constexpr ULONG kSpyPort = 0; // the private capture port mirroring render port 0
    static constexpr ULONG kReadBytes = 256;

    // Opens the device's MIDI filter and the control filter at `controlPath`.
    PrivateMidiClient(platform::Bitness bitness, PKSDEVICE device, const std::u16string& controlPath);
    ~PrivateMidiClient();
    PrivateMidiClient(const PrivateMidiClient&) = delete;
    PrivateMidiClient& operator=(const PrivateMidiClient&) = delete;

    bool IsOpen() const { return mPins && mPins->IsOpen() && mPorts->IsOpen(); }
    platform::Process& Process() { return mProcess; }

    // Opens the spy port and runs the render pin.
    NTSTATUS Start();
    // A message in a MIDI frame of the render pin; refused once the pin is gone.
    NTSTATUS Write(const uint8_t* bytes, ULONG length);
    // Takes a finished read and sends the next.
    void Step();
    // Closes the spy port, the pin and both handles; a waiting read ends with them.
    void Close();

    uint64_t Accepted();   // frames the pin took
    uint64_t HandedBack(); // of those, frames it handed back
    uint64_t BytesRead();
    MidiClientFaults Faults();

private:
    void SendRead();
    void TakeRead();
    void CheckSpied(const uint8_t* bytes, ULONG length);

    platform::Process mProcess;
    std::mutex mLock; // every member below
    std::unique_ptr<sim::MidiClient> mPins; // null once closed
    std::unique_ptr<sim::PrivateMidiPorts> mPorts;
    uint8_t* mReadBuffer = nullptr; // in the process
    // The waiting read: an asynchronous request with no thread waiting for it, so that a run on
    // one processor is the same every time.
    control::MidiReadRequest mReadAsk{};
    control::MidiReadResult mReadResult{};
    std::unique_ptr<platform::ks::Request> mRead;
    bool mStarted = false;
    bool mSpyOpen = false;
    std::vector<uint8_t> mWritten; // every byte the pin took, in order
    size_t mMatched = 0;           // of mWritten, bytes the spy port has shown so far
    uint64_t mAccepted = 0;
    uint64_t mRefused = 0; // frames the pin refused on the spot
    uint64_t mHandedBackAtClose = 0;
    uint64_t mBytesRead = 0;
    bool mClosed = false;
    MidiClientFaults mFaults;
};
} // namespace soak
