/*
 * Runs one set of expectations on IArray over six storage schemes, then checks what is particular
 * to Array, FixedCountArray and ArrayBuffer. A scheme names a container, turns small integers into
 * its elements and back, and states as constants where its answers differ. The typed fixture fills
 * the container through the interface and reads it back through the iterators as a vector of
 * integers, so the same expected lists serve numbers, strings and counted pointers. The
 * out-of-memory tests drive an ArrayBuffer over an allocator switched by a global flag, which
 * their fixture resets after each test.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ArrayBuffer.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ArrayTestSupport.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

using namespace QV;
using QV::Testing::LItem;

namespace
{
// ---- The IArray contract over every storage scheme -----------------------------------------------
// How a scheme refuses what it cannot do; the schemes differ here by design.
enum class Refusal
{
    // Throws std::out_of_range and leaves the out element as it was.
    Raises,
    InvalidArgument,
    Fails
};

// Each scheme: how to make an element from a number and read it back (0 is the empty element),
// and where it departs from the common answers.
struct DoubleArray
{
    using Container = Array<double>;
    using Element = double;
    static Element Make(int value) { return value; }
    static int Read(const Element& e) { return static_cast<int>(e); }
    // Whether Insert answers the new element's index instead of the new count: inserting at 2 into
    // two elements gives 2 or 3.
    static constexpr bool InsertAnswersIndex = false;
    // Concerns RemoveRange(count, 0) alone; an empty range that starts at an existing element
    // answers the count in every scheme.
    static constexpr bool RefusesEmptyRangeAtCount = true;
    static constexpr Refusal RemoveItemPastEnd = Refusal::Raises;
    static constexpr Refusal RemoveLastOnEmpty = Refusal::Raises;
};

struct StringArrayScheme
{
    using Container = StringArray;
    using Element = WideString;
    static Element Make(int value) { return WideString::FromInt(value, -1); }
    static int Read(const Element& e)
    {
        // Builds the number digit by digit: "12" gives 1, then 1 * 10 + 2 = 12. There is no sign
        // handling, so Make must be given non-negative values. An empty string skips the loop and
        // reads as 0, as an opened slot must.
        int value = 0;
        for (const WCHAR* unit = e.GetBuffer(); *unit != 0; ++unit)
            value = value * 10 + (*unit - u'0');
        return value;
    }
    static constexpr bool InsertAnswersIndex = false;
    static constexpr bool RefusesEmptyRangeAtCount = true;
    static constexpr Refusal RemoveItemPastEnd = Refusal::Raises;
    static constexpr Refusal RemoveLastOnEmpty = Refusal::Raises;
};

template <class Buffer, class T> struct BufferScheme
{
    using Container = Buffer;
    using Element = T;
    static Element Make(int value) { return static_cast<T>(value); }
    static int Read(const Element& e) { return static_cast<int>(e); }
    static constexpr bool InsertAnswersIndex = false;
    // ArrayBuffer returns the count for an empty range before it looks at the index.
    static constexpr bool RefusesEmptyRangeAtCount = false;
    // The index is tested before the element is copied out, so a refusal leaves out untouched.
    static constexpr Refusal RemoveItemPastEnd = Refusal::InvalidArgument;
    static constexpr Refusal RemoveLastOnEmpty = Refusal::InvalidArgument;
};

template <class Pointers, class Pointer, bool AnswersIndex> struct ReferenceScheme
{
    using Container = Pointers;
    using Element = Pointer;
    static Element Make(int value) { return Element(new LItem(value)); }
    // A null pointer reads as 0, so opened pointer slots compare equal to the zeros of the value
    // schemes.
    static int Read(const Element& e) { return e ? e->Value() : 0; }
    static constexpr bool InsertAnswersIndex = AnswersIndex;
    static constexpr bool RefusesEmptyRangeAtCount = false;
    static constexpr Refusal RemoveItemPastEnd = Refusal::Raises;
    static constexpr Refusal RemoveLastOnEmpty = Refusal::Fails;
};

template <class Scheme> class ArrayContract : public ::testing::Test
{
protected:
    using Container = typename Scheme::Container;
    using Element = typename Scheme::Element;

    // The array as its users see it: through the interface only.
    IArray<Element>& Fill(std::initializer_list<int> values)
    {
        // Add answers an index, so the first one into an empty array gives 0; only a negative
        // answer is a failure.
        for (int value : values)
            EXPECT_GE(array.Add(Scheme::Make(value)), 0);
        return array;
    }

    static std::vector<int> Contents(const IArray<Element>& a)
    {
        std::vector<int> values;
        for (auto it = a.Begin(); !(it == a.End()); ++it)
            values.push_back(Scheme::Read(*it));
        return values;
    }

    static std::vector<int> Backwards(const IArray<Element>& a)
    {
        std::vector<int> values;
        for (auto it = a.RBegin(); !(it == a.REnd()); ++it)
            values.push_back(Scheme::Read(*it));
        return values;
    }

    // Built afresh for each test. Tests write this->array because the fixture is a base class that
    // depends on the type parameter.
    Container array;
};

using Schemes =
    ::testing::Types<DoubleArray, StringArrayScheme, BufferScheme<ArrayBuffer<double, 1, 0>, double>,
                     BufferScheme<ArrayBuffer<unsigned, 4, 1600>, unsigned>,
                     ReferenceScheme<ConstRCPtrArray<LItem, 1, 0>, ConstRCPtr<LItem>, false>,
                     ReferenceScheme<RCPtrArray<LItem, 256, 256>, RCPtr<LItem>, true>>;
// The granules and slacks in the list exercise both resize paths: ArrayBuffer<double, 1, 0>
// reallocates whenever its count changes, while ArrayBuffer<unsigned, 4, 1600> keeps its block
// through the small removals made here.
TYPED_TEST_SUITE(ArrayContract, Schemes);

TYPED_TEST(ArrayContract, EmptyArrayHasNullPositionsAndTheMaximumCount)
{
    const IArray<typename TestFixture::Element>& a = this->array;
    EXPECT_EQ(a.GetCount(), 0u);
    // Counts share the LONG result with negative error codes, so the largest one must leave the
    // sign bit clear.
    EXPECT_EQ(a.GetMaxCount(), 0x7fffffff);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.FirstPosition(), nullptr);
    EXPECT_EQ(a.EndPosition(), nullptr);
    EXPECT_EQ(a.LastPosition(), nullptr);
    EXPECT_EQ(a.BeforeFirstPosition(), nullptr);
    // Stepping from null must stay at null, since there is no block to move within.
    EXPECT_EQ(a.Advance(nullptr, 3), nullptr);
    EXPECT_TRUE(a.Begin() == a.End());
    EXPECT_TRUE(this->Contents(a).empty());
}

TYPED_TEST(ArrayContract, InsertAtTheCountAppendsAndPastItIsRefused)
{
    auto& a = this->Fill({1, 2});
    EXPECT_EQ(a.Insert(2, TypeParam::Make(3)), TypeParam::InsertAnswersIndex ? 2 : 3);
    EXPECT_EQ(a.Insert(4, TypeParam::Make(9)), E_INVALIDARG);
    EXPECT_EQ(a.Insert(0, TypeParam::Make(7)), TypeParam::InsertAnswersIndex ? 0 : 4);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{7, 1, 2, 3}));
    // Unlike Insert, Add answers the index in every scheme: 4 here, although the count is now 5.
    EXPECT_EQ(a.Add(TypeParam::Make(5)), 4);
    // An element of the array itself survives the move that its insertion causes.
    EXPECT_GE(a.Insert(0, *a.GetAt(4)), 0);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{5, 7, 1, 2, 3, 5}));
}

TYPED_TEST(ArrayContract, RemoveRangeTakesOnlyRangesWithinTheArray)
{
    struct Case
    {
        ULONG index, count;
        LONG answer;
        std::vector<int> left;
    };
    const LONG atCount = TypeParam::RefusesEmptyRangeAtCount ? E_INVALIDARG : 3;
    // In the last case index + count wraps to 1, so a bounds check written as that sum would
    // accept it. The range {2, 2} overruns the end by a single element.
    const std::vector<Case> cases{
        {1, 2, 1, {1}},
        {0, 3, 0, {}},
        {2, 0, 3, {1, 2, 3}},
        {3, 0, atCount, {1, 2, 3}},
        {2, 2, E_INVALIDARG, {1, 2, 3}},
        {1, 5, E_INVALIDARG, {1, 2, 3}},
        {0xffffffffu, 2, E_INVALIDARG, {1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        // Each case needs its own three elements, because a successful removal shortens the array.
        typename TestFixture::Container array;
        IArray<typename TestFixture::Element>& a = array;
        for (int value : {1, 2, 3})
            a.Add(TypeParam::Make(value));
        EXPECT_EQ(a.RemoveRange(c.index, c.count), c.answer) << c.index << "," << c.count;
        EXPECT_EQ(this->Contents(a), c.left) << c.index << "," << c.count;
    }
}

TYPED_TEST(ArrayContract, SwapExchangesTwoElementsAndRefusesPastTheEnd)
{
    auto& a = this->Fill({1, 2, 3});
    EXPECT_EQ(a.Swap(0, 2), S_OK);
    // Swapping an element with itself is a valid request and changes nothing.
    EXPECT_EQ(a.Swap(1, 1), S_OK);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(a.Swap(0, 3), E_INVALIDARG);
    EXPECT_EQ(a.Swap(3, 0), E_INVALIDARG);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{3, 2, 1}));
}

TYPED_TEST(ArrayContract, OpenedSlotsAreEmpty)
{
    auto& a = this->Fill({1, 2});
    EXPECT_EQ(a.InsertEmpty(1, 2), 4);
    // Slot 1 held 2 before the tail moved up, so its 0 shows that vacated slots are cleared and
    // not merely opened.
    EXPECT_EQ(this->Contents(a), (std::vector<int>{1, 0, 0, 2}));
    EXPECT_EQ(a.InsertEmpty(5, 1), E_INVALIDARG);
    EXPECT_EQ(a.InsertEmpty(4, 0), 4);
    EXPECT_EQ(a.SetCount(6), 6);
    EXPECT_EQ(a.SetCount(6), 6);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{1, 0, 0, 2, 0, 0}));
    EXPECT_EQ(a.SetCount(1), 1);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{1}));
}

TYPED_TEST(ArrayContract, RemoveLastHandsBackTheLastElementAndRefusesOnEmpty)
{
    auto& a = this->Fill({1, 2});
    // No array here holds 9, so an out element that was never written can be told from one that
    // was.
    auto out = TypeParam::Make(9);
    EXPECT_EQ(a.RemoveLast(out), 1);
    EXPECT_EQ(TypeParam::Read(out), 2);
    // The 0 is the count left after the removal.
    EXPECT_EQ(a.RemoveLast(out), 0);
    EXPECT_EQ(TypeParam::Read(out), 1);

    out = TypeParam::Make(9);
    switch (TypeParam::RemoveLastOnEmpty)
    {
    case Refusal::Raises:
        EXPECT_THROW(a.RemoveLast(out), std::out_of_range);
        EXPECT_EQ(TypeParam::Read(out), 9);
        break;
    case Refusal::InvalidArgument:
        EXPECT_EQ(a.RemoveLast(out), E_INVALIDARG);
        EXPECT_EQ(TypeParam::Read(out), 9);
        break;
    case Refusal::Fails:
        // The out reference has let go of its object first.
        EXPECT_EQ(a.RemoveLast(out), E_FAIL);
        EXPECT_EQ(TypeParam::Read(out), 0);
        break;
    }
    EXPECT_EQ(a.GetCount(), 0u);
}

TYPED_TEST(ArrayContract, RemoveItemHandsBackTheElementAndRefusesPastTheEnd)
{
    auto& a = this->Fill({1, 2, 3});
    auto out = TypeParam::Make(9);
    EXPECT_EQ(a.RemoveItem(1, out), 2);
    EXPECT_EQ(TypeParam::Read(out), 2);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{1, 3}));

    // Index 2 equals the count after the first removal, the smallest index that must be refused.
    if (TypeParam::RemoveItemPastEnd == Refusal::Raises)
        EXPECT_THROW(a.RemoveItem(2, out), std::out_of_range);
    else
        EXPECT_EQ(a.RemoveItem(2, out), E_INVALIDARG);
    // Still the value from the first removal: the refusal has to come before out is written.
    EXPECT_EQ(TypeParam::Read(out), 2);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{1, 3}));
}

TYPED_TEST(ArrayContract, AppendOfItselfDoublesIt)
{
    auto& a = this->Fill({1, 2, 3});
    // The source grows while it is being appended, so only its original three elements may be
    // copied: 3 + 3 = 6.
    EXPECT_EQ(a.Append(a), 6);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(a.AppendRaw(a), 12);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));

    typename TestFixture::Container empty;
    // Kept to show that appending nothing leaves the block where it is.
    const auto* data = a.GetData();
    EXPECT_EQ(a.Append(empty), 12);
    EXPECT_EQ(a.GetData(), data);
}

TYPED_TEST(ArrayContract, AssignReplacesTheElementsAndOfItselfKeepsThem)
{
    auto& a = this->Fill({1, 2, 3});
    // An Assign that emptied the target before reading the source would lose everything here.
    EXPECT_EQ(a.Assign(a), 3);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{1, 2, 3}));

    typename TestFixture::Container other;
    other.Add(TypeParam::Make(8));
    EXPECT_EQ(a.Assign(other), 1);
    EXPECT_EQ(this->Contents(a), (std::vector<int>{8}));
    EXPECT_EQ(a.Clear(), S_OK);
    EXPECT_EQ(a.GetCount(), 0u);
}

TYPED_TEST(ArrayContract, PositionsWalkBothWaysAndAdvanceStopsAtTheEnds)
{
    auto& a = this->Fill({1, 2, 3});
    EXPECT_EQ(this->Backwards(a), (std::vector<int>{3, 2, 1}));
    // Steps beyond either end are clamped: five past the last element stops one past it, and five
    // before the first stops one before it.
    EXPECT_EQ(a.Advance(a.LastPosition(), 5), a.EndPosition());
    EXPECT_EQ(a.Advance(a.FirstPosition(), -5), a.BeforeFirstPosition());
    EXPECT_EQ(a.Advance(a.FirstPosition(), 2), a.LastPosition());
    EXPECT_EQ(a.GetAtPosition(a.LastPosition()), a.GetAt(2));
}

TYPED_TEST(ArrayContract, CheckedAccessRaisesPastTheEnd)
{
    auto& a = this->Fill({1, 2, 3});
    EXPECT_EQ(TypeParam::Read(*a.GetAtChecked(2)), 3);
    try
    {
        // Caught by hand because EXPECT_THROW checks only the type, and the message matters too.
        a.GetAtChecked(3);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    const IArray<typename TestFixture::Element>& readOnly = a;
    EXPECT_THROW(readOnly.At(3), std::out_of_range);
}

// ---- Array<T> --------------------------------------------------------------------------------------
TEST(ValueArray, GrowthPastTheLargestCountRaisesTheLengthError)
{
    Array<int> a;
    a.Add(1);
    try
    {
        a.SetCount(0x80000000u);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::length_error& e)
    {
        EXPECT_STREQ(e.what(), "vector too long");
    }
    // One existing element plus 0x7fffffff makes 0x80000000, one above the largest count, so this
    // fails as SetCount did.
    EXPECT_THROW(a.InsertEmpty(0, 0x7fffffffu), std::length_error);
    EXPECT_EQ(a.GetCount(), 1u);
}

TEST(ValueArray, CopiesShareNothingButTheValues)
{
    Array<int> a;
    a.Add(1);
    Array<int> b(a);
    b.Add(2);
    EXPECT_EQ(a.GetCount(), 1u);
    EXPECT_EQ(b.GetCount(), 2u);
}

// ---- FixedCountArray ---------------------------------------------------------------------------------
TEST(FixedCountArray, KeepsItsCountWhateverIsAsked)
{
    FixedCountArray<int, 2> a;
    IArray<int>& view = a;
    EXPECT_EQ(*view.GetAt(0), 0);
    // With the count fixed, Insert overwrites the slot and answers the unchanged count; RemoveItem
    // below copies the element out but leaves it in place.
    EXPECT_EQ(view.Insert(1, 7), 2);
    EXPECT_EQ(*view.GetAt(1), 7);
    int out = 0;
    EXPECT_EQ(view.RemoveItem(1, out), 2);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(*view.GetAt(1), 7);

    Array<int> one;
    one.Add(5);
    Array<int> none;
    // A braced list is evaluated left to right, so these calls run in the order written on the
    // same array.
    const std::vector<std::pair<const char*, LONG>> cases{
        {"SetCount(0)", view.SetCount(0)},
        {"InsertEmpty(0, 3)", view.InsertEmpty(0, 3)},
        {"RemoveRange(0, 2)", view.RemoveRange(0, 2)},
        {"Clear", view.Clear()},
        {"Append one", view.Append(one)},
        {"Append none", view.Append(none)},
        {"Assign one", view.Assign(one)},
        {"Insert(2, 1)", view.Insert(2, 1)},
        {"RemoveItem(2)", view.RemoveItem(2, out)},
        {"Swap(0, 2)", view.Swap(0, 2)},
    };
    // Matched to the cases by position, so both lists must keep the same order and length.
    // Requests to change the count quietly answer 2, Clear and the transfers from one element
    // fail, and positions past the end are invalid arguments.
    const std::vector<LONG> answers{2,           2, 2, E_FAIL, E_FAIL, 2, E_FAIL, E_INVALIDARG, E_INVALIDARG,
                                    E_INVALIDARG};
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].second, answers[i]) << cases[i].first;
    EXPECT_EQ(view.GetCount(), 2u);
    EXPECT_EQ(*view.GetAt(1), 7);
    EXPECT_THROW(view.GetAtChecked(2), std::out_of_range);
}

// ---- ArrayBuffer when memory runs out ---------------------------------------------------------------
class RefusingAllocator final : public IAllocator
{
public:
    // While set, every request for memory answers null; Free still works, so blocks obtained
    // earlier can be released.
    bool refuse = false;

    void* Malloc(ULONG size) override { return refuse ? nullptr : std::malloc(size); }
    void* Calloc(ULONG count, ULONG size) override { return refuse ? nullptr : std::calloc(count, size); }
    // A refused call leaves the old block valid, as the C runtime does; BufferT relies on this to
    // keep its contents.
    void* Realloc(void* block, ULONG size) override { return refuse ? nullptr : std::realloc(block, size); }
    void Free(void* block) override { std::free(block); }
};

// Global because ArrayBuffer takes its allocator as a function in a template argument, which
// cannot carry an object.
RefusingAllocator gRefusingAllocator;

IAllocator* GetRefusingAllocator()
{
    return &gRefusingAllocator;
}

class ArrayBufferOutOfMemory : public ::testing::Test
{
protected:
    // The flag outlives the fixture, so leaving it set would make the next test's allocations
    // fail.
    void TearDown() override { gRefusingAllocator.refuse = false; }

    // A granule of one int and no slack: each added element needs a larger block, so refusal shows
    // at once.
    ArrayBuffer<int, 1, 0, 1, 8, &GetRefusingAllocator> array;
};

TEST_F(ArrayBufferOutOfMemory, GrowthFailsWithTheArrayUnchanged)
{
    for (int value : {1, 2, 3})
        array.Add(value);
    gRefusingAllocator.refuse = true;
    // Array does not draw on gRefusingAllocator, so it can still be filled.
    Array<int> more;
    more.Add(4);
    EXPECT_EQ(array.SetCount(5), E_FAIL);
    // The block is resized before the tail moves, so a refusal cannot leave elements half shifted.
    EXPECT_EQ(array.InsertEmpty(1, 2), E_FAIL);
    EXPECT_EQ(array.Insert(0, 9), E_FAIL);
    EXPECT_EQ(array.Add(9), E_FAIL);
    EXPECT_EQ(array.Append(more), E_FAIL);
    // Fatal on failure, because the lines below dereference elements that must exist.
    ASSERT_EQ(array.GetCount(), 3u);
    EXPECT_EQ(*array.GetAt(0), 1);
    EXPECT_EQ(*array.GetAt(2), 3);
}

TEST_F(ArrayBufferOutOfMemory, RemovalStillSucceedsKeepingTheLargerBlock)
{
    for (int value : {1, 2, 3})
        array.Add(value);
    gRefusingAllocator.refuse = true;
    int out = 0;
    // Two ints leave 4 of 12 bytes spare, more than the 3 that may stay, so a smaller block is
    // requested. When that is refused, ElementStore only lowers the size.
    EXPECT_EQ(array.RemoveItem(0, out), 2);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(array.RemoveRange(0, 1), 1);
    EXPECT_EQ(*array.GetAt(0), 3);
    // The block still has room for three although one element is left.
    EXPECT_EQ(array.GetCapacity(), 3u);
}

TEST(ArrayBuffer, ResizeElementsKeepsTheContents)
{
    ArrayBuffer<double, 8, 0> a;
    a.Add(1.5);
    // Slots 1 and 2 are not cleared by this call, so only slot 0 may be compared.
    EXPECT_EQ(a.ResizeElements(3), 3);
    EXPECT_EQ(a.GetCapacity(), 8u);
    EXPECT_EQ(*a.GetAt(0), 1.5);
    EXPECT_EQ(a.ResizeElements(9), 9);
    // Nine doubles take 72 bytes, which round up to two granules of 64, or 16 elements.
    EXPECT_EQ(a.GetCapacity(), 16u);
    EXPECT_EQ(*a.GetAt(0), 1.5);
}
} // namespace
