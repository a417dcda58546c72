/*
 * Creates the parameter objects of user-interface events, formats their text and ties their pools
 * to one thread. For a pooled class, Create runs the class's operator new, which checks the thread
 * before it takes storage; the matching operator delete checks again on release. The first thread
 * to pass either check becomes the owner and stays so.
 */
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include "Platform/Win32/Threads.h"

#include <atomic>
#include <exception>

namespace QV
{
namespace
{
// The thread the pools belong to; 0 until the first pooled parameter is made.
std::atomic<DWORD> gEventParameterThread{0};

bool OnEventParameterThread()
{
    const DWORD self = GetCurrentThreadId();
    DWORD expected = 0;
    // The exchange succeeds only while the owner is 0; otherwise it puts the current owner into
    // expected. With owner 7, thread 7 compares 7 with 7 and passes, and thread 9 fails.
    return gEventParameterThread.compare_exchange_strong(expected, self) || expected == self;
}
} // namespace

namespace detail
{
void CheckEventParameterThread()
{
    if (!OnEventParameterThread())
        ThrowLogicErrorString(ErrorText(ErrorKind::LogicError, "event parameters are made on the user-interface thread only"));
}

void CheckEventParameterThreadOnRelease() noexcept
{
    // The pools have no lock: a release elsewhere would corrupt them.
    if (!OnEventParameterThread())
        std::terminate();
}
} // namespace detail

WideString LPointParam::ToString() const
{
    return WideString::Format(u"point(%d, %d)", mX, mY);
}

RCPtr<LPointWithModifiersParam> LPointWithModifiersParam::Create(LONG x, LONG y, ULONG modifiers, LONG pointerIndex)
{
    return RCPtr<LPointWithModifiersParam>(new LPointWithModifiersParam(x, y, modifiers, pointerIndex));
}

WideString LPointWithModifiersParam::ToString() const
{
    // For the point 3, 4 and modifiers 5 this gives "point(3, 4)  modifiers: 0x00000005".
    return LPointParam::ToString() + WideString::Format(u"  modifiers: 0x%08x", mModifiers);
}

RCPtr<LMouseButtonParam> LMouseButtonParam::Create(LONG button, LONG x, LONG y, ULONG modifiers, bool doubleClick,
                                                   ULONG heldButtons, LONG pointerIndex)
{
    return RCPtr<LMouseButtonParam>(
        new LMouseButtonParam(button, x, y, modifiers, doubleClick, heldButtons, pointerIndex));
}

RCPtr<LMouseWheelParam> LMouseWheelParam::Create(LONG x, LONG y, ULONG modifiers, LONG direction)
{
    return RCPtr<LMouseWheelParam>(new LMouseWheelParam(x, y, modifiers, direction));
}

WideString LMouseWheelParam::ToString() const
{
    return LPointWithModifiersParam::ToString() +
           WideString::Format(u"  direction: %s", mDirection != 0 ? u"up" : u"down");
}

RCPtr<LValueParam> LValueParam::Create(double fraction, double value)
{
    return RCPtr<LValueParam>(new LValueParam(fraction, value));
}

WideString LValueParam::ToString() const
{
    // Only the fraction is printed: 0.5 gives "ValueParam = 0.500000".
    return WideString::Format(u"ValueParam = %lf", mFraction);
}

RCPtr<LConditionsParam> LConditionsParam::Create()
{
    return RCPtr<LConditionsParam>(new LConditionsParam());
}

WideString LConditionsParam::ToString() const
{
    // %g drops trailing zeros, so 12.5 and 3 give "(12.5, 3)".
    return WideString::Format(u"(%g, %g)", mPointX, mPointY);
}

RCPtr<LItemConditionsParam> LItemConditionsParam::Create(const LConditionsParam& conditions, LONG itemIndex,
                                                         LONG lookIndex, bool hovered)
{
    // Copies the flags and the point but starts the LRefCountedObject base afresh, so the copy
    // does not depend on the original's references.
    return RCPtr<LItemConditionsParam>(new LItemConditionsParam(conditions, itemIndex, lookIndex, hovered));
}

RCPtr<LMenuActivationParam> LMenuActivationParam::Create(const ConstRCPtr<LRefCountedObject>& target,
                                                         LONG selectedIndex, LONG itemCount)
{
    // With three items, index 2 is kept and 3 becomes -1; a negative index passes unchanged.
    return RCPtr<LMenuActivationParam>(new LMenuActivationParam(target, selectedIndex < itemCount ? selectedIndex : -1));
}

WideString LKeyParam::ToString() const
{
    return KeyCode::ToText(mKey);
}
} // namespace QV
