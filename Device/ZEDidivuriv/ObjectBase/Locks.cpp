#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

namespace QV
{
FastMutex::FastMutex() : mEvent(true) {}

void FastMutex::LockContended()
{
    // Whoever wakes marks the lock contended again, so a wake-up is never lost; the cost is at
    // most one set of the event with nobody waiting.
    while (mState.exchange(Contended) != Free)
        mEvent.Wait(-1);
}
} // namespace QV
