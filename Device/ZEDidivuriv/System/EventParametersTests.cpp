/*
 * Checks the event parameter classes mainly through their Create functions: that released storage
 * is reused and filled, that item conditions stay out of the conditions pool, how parameters print
 * as text, and which values they correct or start with. Addresses are kept as plain pointers after
 * the counted pointer has gone, since reuse shows only as an equal address. The last test runs
 * each case first on its own thread and then on a worker, where it must throw.
 */
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include "Device/ZEDidivuriv/System/Thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace QV
{
namespace
{
std::u16string Text(const LRefCountedObject& object)
{
    // The u16string copies the characters while the temporary string from ToString still lives;
    // returning the bare pointer would leave it dangling.
    return object.ToString().GetBuffer();
}

TEST(EventParametersTest, CreatingAndReleasingReusesOneSlot)
{
    // The temporary counted pointer is gone at the end of this statement, so first is an address
    // to compare with, no longer an object to use.
    const void* first = LMouseButtonParam::Create(1, 0, 0, 0, false, 0, 0).Get();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LMouseButtonParam::Create(MouseButton::Left, i, i, 0, false, 0, 0).Get(), first);
    const void* value = LValueParam::Create(0.5, 1.0).Get();
    EXPECT_EQ(LValueParam::Create(0.5, 1.0).Get(), value);
}

TEST(EventParametersTest, ReleasedStorageHoldsTheFillByteUntilReused)
{
    RCPtr<LPointWithModifiersParam> parameter = LPointWithModifiersParam::Create(1, 2, 3, 0);
    // The cast to void* gives the start of the complete object, which can differ from the held
    // pointer when there are virtual bases; the fill is checked from there over the full size.
    const auto* storage = reinterpret_cast<const unsigned char*>(dynamic_cast<void*>(parameter.Get()));
    parameter = nullptr;
    for (std::size_t i = 0; i < sizeof(LPointWithModifiersParam); ++i)
        ASSERT_EQ(storage[i], 0x7D) << i;
}

TEST(EventParametersTest, ItemConditionsGoToTheHeapNotTheConditionsPool)
{
    const void* pooled = LConditionsParam::Create().Get();
    RCPtr<LConditionsParam> conditions = LConditionsParam::Create();
    ASSERT_EQ(static_cast<const void*>(conditions.Get()), pooled);
    conditions->mPointX = 2.5;
    RCPtr<LItemConditionsParam> item = LItemConditionsParam::Create(*conditions, 3, 1, true);
    EXPECT_NE(static_cast<const void*>(item.Get()), pooled);
    EXPECT_EQ(item->mItemIndex, 3);
    EXPECT_EQ(Text(*item), u"(2.5, 0)");
    conditions = nullptr;
    // The item is released last, so if its storage had gone to the conditions pool, the next
    // Create could return that address instead of pooled.
    item = nullptr;
    // The pool's one slot is free again and has not been given to the item.
    EXPECT_EQ(static_cast<const void*>(LConditionsParam::Create().Get()), pooled);
}

TEST(EventParametersTest, TextForms)
{
    EXPECT_EQ(Text(LPointParam(3, -4)), u"point(3, -4)");
    EXPECT_EQ(Text(*LMouseButtonParam::Create(1, 3, -4, 9, true, 1, 0)), u"point(3, -4)  modifiers: 0x00000009");
    EXPECT_EQ(Text(*LMouseWheelParam::Create(1, 2, 0x40, 0)), u"point(1, 2)  modifiers: 0x00000040  direction: down");
    // A wheel value of 0 prints as down, on the line above, and a negative one as up.
    EXPECT_EQ(Text(*LMouseWheelParam::Create(1, 2, 0, -3)), u"point(1, 2)  modifiers: 0x00000000  direction: up");
    EXPECT_EQ(Text(*LValueParam::Create(0.25, 5.0)), u"ValueParam = 0.250000");
    EXPECT_EQ(Text(LKeyParam(KeyCode::Parse(u"Alt+VKEY_F4"), 1)), u"Alt+VKEY_F4");
}

TEST(EventParametersTest, AMenuIndexNotBelowTheItemCountBecomesMinusOne)
{
    EXPECT_EQ(LMenuActivationParam::Create(nullptr, 2, 3)->mIndex, 2);
    EXPECT_EQ(LMenuActivationParam::Create(nullptr, 3, 3)->mIndex, -1);
}

TEST(EventParametersTest, ASiblingKeyStartsUnanswered)
{
    EXPECT_EQ(LSiblingKeyParam(KeyCode::Parse(u"VKEY_TAB"), nullptr).mResult, -1);
}

// Every pool has its own storage and no lock, so each class must refuse another thread itself.
TEST(EventParametersTest, EveryPooledParameterIsMadeOnTheUserInterfaceThreadOnly)
{
    const RCPtr<LConditionsParam> base = LConditionsParam::Create();
    struct Case
    {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"pointer", [] { LPointWithModifiersParam::Create(1, 2, 0, 0); }},
        {"mouse button", [] { LMouseButtonParam::Create(MouseButton::Left, 1, 2, 0, false, 0, 0); }},
        {"mouse wheel", [] { LMouseWheelParam::Create(1, 2, 0, 1); }},
        {"value", [] { LValueParam::Create(0, 0); }},
        {"conditions", [] { LConditionsParam::Create(); }},
        {"item conditions", [base] { LItemConditionsParam::Create(*base, 0, 0, false); }},
        {"menu activation", [] { LMenuActivationParam::Create(nullptr, 0, 1); }},
    };
    for (const Case& c : cases)
    {
        // Success here first shows that a later refusal comes from the thread and not from the
        // arguments.
        c.make();
        struct Attempt
        {
            const std::function<void()>& make;
            bool refused = false;
        } attempt{c.make};
        Thread worker(
            [](void* context) -> DWORD
            {
                auto* attempt = static_cast<Attempt*>(context);
                try
                {
                    attempt->make();
                }
                catch (const std::logic_error&)
                {
                    attempt->refused = true;
                }
                return 0;
            },
            &attempt);
        ASSERT_TRUE(worker.Start()) << c.name;
        // The wait must end before refused is read: it is a plain bool written by the worker, and
        // attempt lives on this stack frame.
        ASSERT_TRUE(worker.WaitForExit(0xFFFFFFFF)) << c.name;
        EXPECT_TRUE(attempt.refused) << c.name;
    }
}
} // namespace
} // namespace QV
