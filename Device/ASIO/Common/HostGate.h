// What a thread of the object and the one who ends it share about the host's code. The host may
// hold a thread in its callback while another of its threads ends the stream or releases the
// object, so only a thread the host has is given up on; any other is waited for to its end, and
// whatever it holds is closed before the closer returns.
#pragma once

#include "Platform/Win32/Synchronization.h"

#include <atomic>

namespace asiolink
{
class HostGate
{
public:
    // The thread, before it calls the host: false once closed, and then it calls the host no more.
    bool Enter()
    {
        LONG open = 0;
        return mState.compare_exchange_strong(open, kInHost, std::memory_order_acq_rel);
    }
    void Leave() { mState.fetch_and(~kInHost, std::memory_order_acq_rel); }

    // The closer: no call into the host starts after this. Waits for `thread` at most `limitMs`
    // while the host has it; true once it has ended.
    bool CloseAndWait(HANDLE thread, DWORD limitMs)
    {
        mState.fetch_or(kClosed, std::memory_order_acq_rel);
        if (WaitForSingleObject(thread, limitMs) == WAIT_OBJECT_0)
            return true;
        // A thread late only because it was not run yet cannot enter the host any more.
        if (mState.load(std::memory_order_acquire) & kInHost)
            return false;
        return WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
    }

private:
    static constexpr LONG kInHost = 1;
    static constexpr LONG kClosed = 2;
    std::atomic<LONG> mState{0};
};
} // namespace asiolink
