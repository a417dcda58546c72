/*
 * Owns one kernel event that starts unset and is closed on destruction. A failed creation raises
 * nothing here; it shows when a call uses the handle.
 */
#include "Device/ZEDidivuriv/ObjectBase/Event.h"

#include "Platform/Win32/Win32.h"

namespace QV
{
// The platform's parameter asks for manual reset, so autoReset goes in inverted.
Event::Event(bool autoReset)
    : mRecord(new Record{CreateEventW(nullptr, autoReset ? FALSE : TRUE, FALSE, nullptr), {0}})
{
}

Event::~Event()
{
    if (mRecord->mHandle != nullptr)
        CloseHandle(mRecord->mHandle);
}

bool Event::Set()
{
    return SetEvent(mRecord->mHandle) != FALSE;
}

BOOL Event::Signal()
{
    return SetEvent(mRecord->mHandle);
}

BOOL Event::Reset()
{
    return ResetEvent(mRecord->mHandle);
}

bool Event::IsSet()
{
    return Wait(0) == WAIT_OBJECT_0;
}

DWORD Event::Wait(int milliseconds)
{
    ++mRecord->mWaiters;
    const DWORD result = WaitForSingleObject(mRecord->mHandle, static_cast<DWORD>(milliseconds));
    --mRecord->mWaiters;
    return result;
}
} // namespace QV
