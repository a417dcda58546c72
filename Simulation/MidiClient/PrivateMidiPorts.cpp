/*
 * Sends property requests to the control filter from inside a client process and reports how they
 * ended. `Get`, `Set` and the other port calls build a request and pass it to `Send`, which waits
 * for the end, while a `PrivateMidiRead` sends its own request and may stay pending. Win32 calls
 * are made within a `ProcessScope`, so handles belong to the client's process. A read refers to
 * its ports object until destroyed, so that object must outlive it, though its handle may close
 * earlier.
 */
#include "Simulation/MidiClient/PrivateMidiPorts.h"

#include "Platform/Win32/Win32Machine.h"

namespace sim
{
namespace
{
// A 32-bit caller's addresses travel in the low half of the 64-bit field.
ULONG64 WireAddress(platform::Process& process, const void* address)
{
    const auto wide = static_cast<ULONG64>(reinterpret_cast<ULONG_PTR>(address));
    // For a 32-bit process 0x123456780 goes out as 0x23456780; a 64-bit process sends it
    // unchanged.
    return process.Is32Bit() ? wide & 0xFFFFFFFFu : wide;
}
} // namespace

PrivateMidiPorts::PrivateMidiPorts(platform::Process& process, const std::u16string& controlPath)
    : mProcess(process)
{
    win32::ProcessScope in(mProcess);
    // The overlapped flag lets a read stay pending instead of blocking the caller. A failed open
    // leaves INVALID_HANDLE_VALUE, which `IsOpen` tests for.
    mHandle = CreateFileW(controlPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
}

void PrivateMidiPorts::Close()
{
    if (!IsOpen())
        return;
    win32::ProcessScope in(mProcess);
    CloseHandle(mHandle);
    // Makes a second `Close`, or the destructor after it, do nothing.
    mHandle = INVALID_HANDLE_VALUE;
}

NTSTATUS PrivateMidiPorts::Send(const void* request, ULONG requestSize, void* data, ULONG dataSize)
{
    if (!IsOpen())
        return STATUS_INVALID_HANDLE;
    win32::ProcessScope in(mProcess);
    // The handle is overlapped: a request that cannot pend still needs an event to be waited on.
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (!::DeviceIoControl(mHandle, IOCTL_KS_PROPERTY, const_cast<void*>(request), requestSize, data, dataSize,
                           &got, &overlapped))
    {
        if (GetLastError() == ERROR_IO_PENDING)
            GetOverlappedResult(mHandle, &overlapped, &got, TRUE);
        status = win32::LastNtStatus();
    }
    CloseHandle(overlapped.hEvent);
    return status;
}

NTSTATUS PrivateMidiPorts::Get(ULONG id, ULONG* value)
{
    control::PropertyRequest request{control::PROPSETID_MidiClient, id, control::kGet};
    return Send(&request, sizeof request, value, sizeof *value);
}

NTSTATUS PrivateMidiPorts::Set(ULONG id, ULONG value)
{
    control::PropertyRequest request{control::PROPSETID_MidiClient, id, control::kSet};
    // Passing the address of a parameter works because `Send` returns only after the request has
    // ended.
    return Send(&request, sizeof request, &value, sizeof value);
}

NTSTATUS PrivateMidiPorts::PortName(bool capture, ULONG port, control::MidiPortNameRecord* record)
{
    control::IndexedPropertyRequest request{
        {control::PROPSETID_MidiClient, capture ? control::midi_client::kCaptureName : control::midi_client::kRenderName,
         control::kGet},
        port,
        0};
    return Send(&request, sizeof request, record, sizeof *record);
}

NTSTATUS PrivateMidiPorts::Write(ULONG port, const void* bytes, ULONG length)
{
    control::PropertyRequest request{control::PROPSETID_MidiClient, control::midi_client::kWrite, control::kSet};
    // The record holds the address and length, not the bytes, so the memory must stay in place
    // until the driver is done with it.
    control::MidiWriteRecord record{port, 0, WireAddress(mProcess, bytes), length, 0};
    return Send(&request, sizeof request, &record, sizeof record);
}

NTSTATUS PrivateMidiPorts::RegisterEvent(HANDLE event)
{
    control::PropertyRequest request{control::PROPSETID_MidiClient, control::midi_client::kRegisterEvent,
                                     control::kSet};
    ULONG64 wide = reinterpret_cast<ULONG_PTR>(event);
    // A handle is narrowed in the same way as an address for a 32-bit process.
    if (mProcess.Is32Bit())
        wide &= 0xFFFFFFFFu;
    return Send(&request, sizeof request, &wide, sizeof wide);
}

PrivateMidiRead::PrivateMidiRead(PrivateMidiPorts& ports, ULONG port, void* buffer, ULONG length)
    : mPorts(ports), mHandle(ports.Handle())
{
    // Request, result and OVERLAPPED are members because a pending read goes on using them after
    // the constructor returns; this is also why the class cannot be copied.
    mRequest = {{control::PROPSETID_MidiClient, control::midi_client::kRead, control::kGet},
                port,
                0,
                WireAddress(ports.Process(), buffer),
                length,
                0};
    win32::ProcessScope in(mPorts.Process());
    mOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    if (::DeviceIoControl(mHandle, IOCTL_KS_PROPERTY, &mRequest, sizeof mRequest, &mResult, sizeof mResult, &got,
                          &mOverlapped))
    {
        mFinished = true;
        mReturned = static_cast<long>(got);
        return;
    }
    mError = GetLastError();
    mPending = mError == ERROR_IO_PENDING;
    // A read refused at once is finished too, with `mReturned` still -1 and the reason in
    // `mError`.
    if (!mPending)
        mFinished = true;
}

PrivateMidiRead::~PrivateMidiRead()
{
    if (mPending && !mFinished)
    {
        // The read may end by itself before the cancel reaches it, so the result of `Cancel` is
        // ignored and `Finish` waits either way. Without that wait, the system could write into a
        // destroyed object.
        Cancel();
        Finish();
    }
    win32::ProcessScope in(mPorts.Process());
    CloseHandle(mOverlapped.hEvent);
}

// Asked of the request, not of the event: the event is set a moment after the request ends.
bool PrivateMidiRead::Done()
{
    return Collect(false);
}

long PrivateMidiRead::Finish()
{
    Collect(true);
    return mReturned;
}

// Records the outcome once; later calls return it from the members. False is returned only when
// `wait` is false and the read is still running. A read that ends with no data gives 0 and no
// error, an aborted one gives -1 and its error code.
bool PrivateMidiRead::Collect(bool wait)
{
    if (mFinished)
        return true;
    win32::ProcessScope in(mPorts.Process());
    DWORD got = 0;
    if (GetOverlappedResult(mHandle, &mOverlapped, &got, wait ? TRUE : FALSE))
    {
        mError = 0;
        mReturned = static_cast<long>(got);
    }
    else
    {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return false;
        mError = error;
        mReturned = -1;
    }
    mFinished = true;
    return true;
}

bool PrivateMidiRead::Cancel()
{
    if (!mPending || mFinished)
        return false;
    win32::ProcessScope in(mPorts.Process());
    // Names this read's OVERLAPPED, so other reads on the same handle go on. Success means the
    // cancel was requested; the end still has to be collected.
    return CancelIoEx(mHandle, &mOverlapped) != FALSE;
}
} // namespace sim
