#include "Simulation/Soak/PrivateMidiClient.h"


namespace soak
{
namespace
{
constexpr ULONG kRenderPin = 0; // the MIDI-format render pin of the device's filter
const std::u16string kMidiFilter = u"VANTOR8";
} // namespace

PrivateMidiClient::PrivateMidiClient(platform::Bitness bitness, PKSDEVICE device, const std::u16string& controlPath)
    : mProcess(bitness), mPins(std::make_unique<sim::MidiClient>(mProcess, device, kMidiFilter)),
      mPorts(std::make_unique<sim::PrivateMidiPorts>(mProcess, controlPath))
{
    mReadBuffer = static_cast<uint8_t*>(mProcess.Allocate(kReadBytes));
}

PrivateMidiClient::~PrivateMidiClient()
{
    Close();
}

NTSTATUS PrivateMidiClient::Start()
{
    std::lock_guard g(mLock);
    if (mClosed || !mReadBuffer)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = mPorts->Set(control::midi_client::kOpenCapture, kSpyPort);
    if (!NT_SUCCESS(status))
        return status;
    mSpyOpen = true;
    status = mPins->OpenPin(kRenderPin, false);
    if (NT_SUCCESS(status))
        status = mPins->SetState(KSSTATE_RUN);
    mStarted = NT_SUCCESS(status);
    return status;
}

NTSTATUS PrivateMidiClient::Write(const uint8_t* bytes, ULONG length)
{
    std::lock_guard g(mLock);
    if (!mStarted || mClosed)
        return STATUS_UNSUCCESSFUL;
    platform::ks::Frame& frame = mPins->Queue(sim::MidiFrame(std::vector<uint8_t>(bytes, bytes + length)));
    // A frame refused on the spot was never the pin's to hand back.
    if (frame.IsDone() && !NT_SUCCESS(frame.Status()))
    {
        ++mRefused;
        return frame.Status();
    }
    ++mAccepted;
    mWritten.insert(mWritten.end(), bytes, bytes + length);
    return STATUS_SUCCESS;
}

void PrivateMidiClient::Step()
{
    std::lock_guard g(mLock);
    if (!mSpyOpen || mClosed)
        return;
    if (mRead && !mRead->IsPending())
        TakeRead();
    if (!mRead)
        SendRead();
    if (mRead->IsPending())
        return;
    // Refused at once: the port is no longer the client's (the device went); none is sent again.
    if (!NT_SUCCESS(mRead->Status()))
        mSpyOpen = false;
    TakeRead();
}

void PrivateMidiClient::SendRead()
{
    const auto address = static_cast<ULONG64>(reinterpret_cast<ULONG_PTR>(mReadBuffer));
    mReadAsk = {{control::PROPSETID_MidiClient, control::midi_client::kRead, control::kGet},
                kSpyPort,
                0,
                mProcess.Is32Bit() ? address & 0xFFFFFFFFu : address,
                kReadBytes,
                0};
    mReadResult = {};
    mRead = std::make_unique<platform::ks::Request>(mProcess, mPorts->Handle(), IOCTL_KS_PROPERTY, &mReadAsk,
                                                    sizeof mReadAsk, &mReadResult, sizeof mReadResult);
}

void PrivateMidiClient::TakeRead()
{
    const NTSTATUS status = mRead->Wait();
    // Refusals of a device that went, and the client's own cancel, are no fault.
    if (!NT_SUCCESS(status) && status != STATUS_CANCELLED && status != STATUS_UNSUCCESSFUL)
        ++mFaults.failedReads;
    if (NT_SUCCESS(status) && mRead->Information() == sizeof(control::MidiReadResult))
    {
        const ULONG n = std::min<ULONG>(mReadResult.bytesRead, kReadBytes);
        mBytesRead += n;
        CheckSpied(mReadBuffer, n);
    }
    mRead.reset();
}

// The spy port shows what the engine sent, in the order written; a frame the engine dropped on
// the way (the device going) leaves a gap, never another byte.
void PrivateMidiClient::CheckSpied(const uint8_t* bytes, ULONG length)
{
    for (ULONG i = 0; i < length; ++i)
    {
        size_t at = mMatched;
        while (at < mWritten.size() && mWritten[at] != bytes[i])
            ++at;
        if (at == mWritten.size())
            ++mFaults.strangeBytes;
        else
            mMatched = at + 1;
    }
}

void PrivateMidiClient::Close()
{
    std::lock_guard g(mLock);
    if (mClosed)
        return;
    mClosed = true;
    // The waiting read goes first: it holds the handle's file open. Data it got is still taken.
    if (mRead)
    {
        mRead->Cancel();
        TakeRead();
    }
    mPorts->Close();
    mSpyOpen = false;
    const size_t frames = mPins->Frames();
    mFaults.keptFrames = mPins->ClosePin();
    mHandedBackAtClose = frames - mFaults.keptFrames - mRefused;
    mPins.reset();
}

uint64_t PrivateMidiClient::Accepted()
{
    std::lock_guard g(mLock);
    return mAccepted;
}

uint64_t PrivateMidiClient::HandedBack()
{
    std::lock_guard g(mLock);
    return mClosed ? mHandedBackAtClose : mPins->DoneFrames() - mRefused;
}

uint64_t PrivateMidiClient::BytesRead()
{
    std::lock_guard g(mLock);
    return mBytesRead;
}

MidiClientFaults PrivateMidiClient::Faults()
{
    std::lock_guard g(mLock);
    return mFaults;
}
} // namespace soak
