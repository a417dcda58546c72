// The small parameter objects that user-interface events carry through the controls. Those made
// for every pointer movement, value change, condition change and menu choice come from a pool of
// their class, so that steady event handling does not go to the heap. The pools have no lock:
// they belong to the user-interface thread, the first thread that makes a pooled parameter, and
// any other thread that makes one raises "Logic Error".
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ReuseAllocator.h"

#include <cstddef>

namespace QV
{
namespace detail
{
// Raises "Logic Error" on any thread but the one that used the pools first.
void CheckEventParameterThread();
// The same for a release, which cannot raise: a release on another thread ends the program.
void CheckEventParameterThreadOnRelease() noexcept;

template <class T, ULONG N> void* AllocateEventParameter(std::size_t size)
{
    CheckEventParameterThread();
    return SharedReusePool<T, N, false>().Allocate(size);
}

template <class T, ULONG N> void FreeEventParameter(void* storage) noexcept
{
    CheckEventParameterThreadOnRelease();
    SharedReusePool<T, N, false>().Free(storage);
}
} // namespace detail

// The sizes of the pools.
inline constexpr ULONG PointerParamPoolSize = 32;
inline constexpr ULONG SmallParamPoolSize = 4;

// Mouse buttons, as the button and held-buttons fields carry them.
namespace MouseButton
{
inline constexpr LONG Left = 1, Middle = 2, Right = 4;
}

// A point in the receiving control's coordinates. Not pooled.
class LPointParam : public virtual LRefCountedObject
{
public:
    LPointParam(LONG x, LONG y) : mX(x), mY(y) {}
    // "point(x, y)".
    WideString ToString() const override;

    LONG mX;
    LONG mY;
};

class LPointWithModifiersParam : public LPointParam
{
public:
    static RCPtr<LPointWithModifiersParam> Create(LONG x, LONG y, ULONG modifiers, LONG pointerIndex);
    // The point's text, then "  modifiers: 0x" and the mask in eight hexadecimal digits.
    WideString ToString() const override;

    static void* operator new(std::size_t size)
    {
        return detail::AllocateEventParameter<LPointWithModifiersParam, PointerParamPoolSize>(size);
    }
    static void operator delete(void* storage) noexcept
    {
        detail::FreeEventParameter<LPointWithModifiersParam, PointerParamPoolSize>(storage);
    }

    // The key modifiers held (KeyModifier bits).
    ULONG mModifiers;
    // 0 for the mouse.
    LONG mPointerIndex;

protected:
    LPointWithModifiersParam(LONG x, LONG y, ULONG modifiers, LONG pointerIndex)
        : LPointParam(x, y), mModifiers(modifiers), mPointerIndex(pointerIndex)
    {
    }
};

// Its text is that of the point with modifiers: the button fields are not printed.
class LMouseButtonParam : public LPointWithModifiersParam
{
public:
    static RCPtr<LMouseButtonParam> Create(LONG button, LONG x, LONG y, ULONG modifiers, bool doubleClick,
                                           ULONG heldButtons, LONG pointerIndex);

    static void* operator new(std::size_t size)
    {
        return detail::AllocateEventParameter<LMouseButtonParam, PointerParamPoolSize>(size);
    }
    static void operator delete(void* storage) noexcept
    {
        detail::FreeEventParameter<LMouseButtonParam, PointerParamPoolSize>(storage);
    }

    // A MouseButton value; 0 for events that are not a button's.
    LONG mButton;
    // A double-click press, or the release that ends one; held in a 32-bit field.
    ULONG mDoubleClick;
    // The MouseButton bits held at the event.
    ULONG mHeldButtons;

private:
    LMouseButtonParam(LONG button, LONG x, LONG y, ULONG modifiers, bool doubleClick, ULONG heldButtons,
                      LONG pointerIndex)
        : LPointWithModifiersParam(x, y, modifiers, pointerIndex), mButton(button), mDoubleClick(doubleClick ? 1 : 0),
          mHeldButtons(heldButtons)
    {
    }
};

class LMouseWheelParam : public LPointWithModifiersParam
{
public:
    static RCPtr<LMouseWheelParam> Create(LONG x, LONG y, ULONG modifiers, LONG direction);
    // The text of the point with modifiers, then "  direction: " and "up" (not 0) or "down" (0).
    WideString ToString() const override;

    static void* operator new(std::size_t size)
    {
        return detail::AllocateEventParameter<LMouseWheelParam, SmallParamPoolSize>(size);
    }
    static void operator delete(void* storage) noexcept
    {
        detail::FreeEventParameter<LMouseWheelParam, SmallParamPoolSize>(storage);
    }

    LONG mDirection;

private:
    LMouseWheelParam(LONG x, LONG y, ULONG modifiers, LONG direction)
        : LPointWithModifiersParam(x, y, modifiers, 0), mDirection(direction)
    {
    }
};

// The parameter of a value change.
class LValueParam : public virtual LRefCountedObject
{
public:
    static RCPtr<LValueParam> Create(double fraction, double value);
    // "ValueParam = " and the fraction with six decimals.
    WideString ToString() const override;

    static void* operator new(std::size_t size)
    {
        return detail::AllocateEventParameter<LValueParam, SmallParamPoolSize>(size);
    }
    static void operator delete(void* storage) noexcept
    {
        detail::FreeEventParameter<LValueParam, SmallParamPoolSize>(storage);
    }

    // The control's normalised position, 0 to 1.
    double mFraction;
    // That position in the control's value range.
    double mValue;

private:
    LValueParam(double fraction, double value) : mFraction(fraction), mValue(value) {}
};

// The parameter of a condition change: the condition words before and after, and the pointer.
class LConditionsParam : public virtual LRefCountedObject
{
public:
    static RCPtr<LConditionsParam> Create();
    // "(x, y)" of the pointer, each as %g; the condition words are not printed.
    WideString ToString() const override;

    static void* operator new(std::size_t size)
    {
        return detail::AllocateEventParameter<LConditionsParam, SmallParamPoolSize>(size);
    }
    static void operator delete(void* storage) noexcept
    {
        detail::FreeEventParameter<LConditionsParam, SmallParamPoolSize>(storage);
    }

    ULONG mPreviousFlags = 0;
    ULONG mFlags = 0;
    double mPointX = 0;
    double mPointY = 0;

protected:
    LConditionsParam() = default;
    LConditionsParam(const LConditionsParam&) = default;
};

// An item control's conditions as its list passes them on. Larger than its base, so its storage
// comes from the heap through the same pool, and goes back there.
class LItemConditionsParam : public LConditionsParam
{
public:
    static RCPtr<LItemConditionsParam> Create(const LConditionsParam& conditions, LONG itemIndex, LONG lookIndex,
                                              bool hovered);

    LONG mItemIndex;
    LONG mLookIndex;
    // The item control's condition byte for condition bit 0x4.
    bool mHovered;

private:
    LItemConditionsParam(const LConditionsParam& conditions, LONG itemIndex, LONG lookIndex, bool hovered)
        : LRefCountedObject(), LConditionsParam(conditions), mItemIndex(itemIndex), mLookIndex(lookIndex),
          mHovered(hovered)
    {
    }
};

// A menu choice: what the menu hands along with it and the chosen entry. Its text is the base text.
class LMenuActivationParam : public virtual LRefCountedObject
{
public:
    // The index becomes -1 unless it is below the menu's item count.
    static RCPtr<LMenuActivationParam> Create(const ConstRCPtr<LRefCountedObject>& target, LONG selectedIndex,
                                              LONG itemCount);

    static void* operator new(std::size_t size)
    {
        return detail::AllocateEventParameter<LMenuActivationParam, SmallParamPoolSize>(size);
    }
    static void operator delete(void* storage) noexcept
    {
        detail::FreeEventParameter<LMenuActivationParam, SmallParamPoolSize>(storage);
    }

    ConstRCPtr<LRefCountedObject> mTarget;
    LONG mIndex;

private:
    LMenuActivationParam(const ConstRCPtr<LRefCountedObject>& target, LONG index) : mTarget(target), mIndex(index) {}
};

// A key combination as a notification's parameter. Not pooled.
class LKeyParam : public virtual LRefCountedObject
{
public:
    LKeyParam(const KeyCode& key, LONG value) : mKey(key), mValue(value) {}
    // The combination's stored text.
    WideString ToString() const override;

    KeyCode mKey;
    // 1 from the hot keys.
    LONG mValue;
    // Empty when created.
    RCPtrArray<LRefCountedObject, 1, 0> mObjects;
};

// A key that a control passes on to its siblings; a recipient writes 0 when it handled it, 1 when
// not. Its text is the base text. Not pooled.
class LSiblingKeyParam : public virtual LRefCountedObject
{
public:
    LSiblingKeyParam(const KeyCode& key, const RCPtr<IControl>& sender) : mKey(key), mSender(sender) {}

    KeyCode mKey;
    RCPtr<IControl> mSender;
    LONG mResult = -1;
};
} // namespace QV
