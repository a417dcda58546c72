// An event over the platform's event object: auto-reset (one set releases one waiter) or manual.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <atomic>
#include <memory>

namespace QV
{
class Event
{
public:
    explicit Event(bool autoReset);
    virtual ~Event();

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Set();
    // Set with the platform call's result unchanged.
    BOOL Signal();
    BOOL Reset();

    // 0 when the event was set, WAIT_TIMEOUT when the time ran out; -1 waits without limit.
    DWORD Wait(int milliseconds);

    // A wait that does not block; on an auto-reset event it consumes the signal. A wait that
    // failed is not a set event: the platform's last error tells why.
    bool IsSet();

private:
    struct Record
    {
        HANDLE mHandle;
        std::atomic<LONG> mWaiters;
    };
    std::unique_ptr<Record> mRecord;
};
} // namespace QV
