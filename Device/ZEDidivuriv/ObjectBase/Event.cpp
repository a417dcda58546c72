#include "Device/ZEDidivuriv/ObjectBase/Event.h"

#include "Platform/Win32/Win32.h"

namespace QV
{
Event::Event(bool autoReset)
    : mRecord(new Record{CreateEventW(nullptr, autoReset ? FALSE : TRUE, FALSE, nullptr), 0})
{
}

Event::~Event()
{
    if (mRecord->handle != nullptr)
        CloseHandle(mRecord->handle);
}

bool Event::Set()
{
    return SetEvent(mRecord->handle) != FALSE;
}

DWORD Event::Wait(int milliseconds)
{
    InterlockedIncrement(&mRecord->waiters);
    const DWORD result = WaitForSingleObject(mRecord->handle, static_cast<DWORD>(milliseconds));
    InterlockedDecrement(&mRecord->waiters);
    return result;
}
} // namespace QV
