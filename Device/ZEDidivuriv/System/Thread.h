// A thread that is created suspended and started explicitly. Waiting for a thread that was never
// started cancels it: its procedure never runs. A thread that does not end within the
// destructor's wait is left to finish on its own, never killed: killing a thread leaves its locks
// held and its heap in an unknown state.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/ObjectBase.h"
#include "Device/ZEDidivuriv/System/Events.h"

#include <atomic>

namespace QV
{
class Thread
{
public:
    using Procedure = DWORD (*)(void* userData);

    // How long the destructor waits for the thread to end.
    static constexpr DWORD ExitWaitMilliseconds = 60000;

    Thread(Procedure procedure, void* userData);
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True when this call resumed the thread; false when it was resumed before, cancelled, or
    // never created.
    bool Start();
    bool HasFinished();
    // True when the thread has ended or ends within the time-out (0xFFFFFFFF waits without limit).
    bool WaitForExit(DWORD milliseconds);
    bool SetPriority(int priority);
    bool SetPriorityBoost(bool enable);
    // The procedure's result once the thread has ended; false before, or without a thread.
    bool GetExitCode(DWORD& exitCode);

private:
    struct Record;

    static DWORD StartRoutine(LPVOID record);
    static void ReleaseRecord(Record* record);
    bool HasFinishedLocked() const;

    Record* mRecord;
};
} // namespace QV
