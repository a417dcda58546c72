#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"

namespace QV
{
FastMutex::FastMutex() : mEvent(true) {}

void FastMutex::LockContended()
{
    // Whoever wakes marks the lock contended again, so a wake-up is never lost; the cost is at
    // most one set of the event with nobody waiting.
    while (mState.exchange(Contended) != Free)
        if (mEvent.Wait(-1) != WAIT_OBJECT_0)
            ThrowRuntimeError(ErrorText(ErrorKind::RuntimeError, "the lock's event cannot be waited on").c_str());
}

void FastMutex::WakeWaiter()
{
    if (!mEvent.Set())
        ThrowRuntimeError(ErrorText(ErrorKind::RuntimeError, "the lock's event cannot be set").c_str());
}
} // namespace QV
