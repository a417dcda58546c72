#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

namespace QV
{
FastMutex::FastMutex() : mState(Free), mEvent(true)
{
    // Publishes the state with a full barrier before any thread uses the lock.
    InterlockedExchange(&mState, Free);
}

void FastMutex::LockContended()
{
    // Whoever wakes marks the lock contended again, so a wake-up is never lost; the cost is at
    // most one set of the event with nobody waiting.
    while (InterlockedExchange(&mState, Contended) != Free)
        mEvent.Wait(-1);
}
} // namespace QV
