// The framework's events beyond the auto-reset QV::Event: the manual-reset TrafficLight, which
// stays set until reset (the done gate of a thread), and LEvent, a shared auto-reset event that
// several owners hand each other by counted pointer.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/ObjectBase.h"

namespace QV
{
class TrafficLight : public Event
{
public:
    TrafficLight() : Event(false) {}
};

class LEvent : public virtual LRefCountedObject
{
public:
    LEvent() : mEvent(true) {}

    bool Set() { return mEvent.Set(); }
    BOOL Signal() { return mEvent.Signal(); }
    BOOL Reset() { return mEvent.Reset(); }
    // 0 when the event was set, WAIT_TIMEOUT when the time ran out; -1 waits without limit.
    DWORD Wait(int milliseconds) { return mEvent.Wait(milliseconds); }
    bool IsSet() { return mEvent.IsSet(); }

private:
    Event mEvent;
};

using EventRCPtr = RCPtr<LEvent>;
using TrafficLightRCPtr = RCPtr<LWrapper<TrafficLight, LRefCountedObject>>;
} // namespace QV
