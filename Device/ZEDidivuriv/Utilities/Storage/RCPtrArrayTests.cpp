/*
 * Checks the reference arrays from outside, through the counts, addresses, contents and
 * destruction order of small numbered items. A ledger runs one chain of operations on a single
 * array, so its steps depend on their order. The tests after it build their own arrays to look at
 * emptying, hand-over of references, copying of unshareable elements, error texts, capacity and
 * arrays that are themselves shared. Many bind a read-only reference to a mutable array, because
 * the same slots behave differently depending on the view through which a call is made.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

#include "Device/ZEDidivuriv/Utilities/Storage/ArrayTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace QV;
using QV::Testing::ConstItemRCPtr;
using QV::Testing::ItemRCPtr;
using QV::Testing::LItem;

namespace
{
// Needs only GetCount and GetAt, so it serves both views and the shared arrays. A null slot reads
// as 0, which makes it indistinguishable from an item whose value is 0.
template <class View> std::vector<int> Values(const View& view)
{
    std::vector<int> values;
    for (ULONG i = 0; i < view.GetCount(); ++i)
        values.push_back(*view.GetAt(i) ? (*view.GetAt(i))->Value() : 0);
    return values;
}

// ---- Reference ledger -----------------------------------------------------------------------------
// One array and three objects that the test also holds; each step runs on what the steps before
// it left, and names the count of every object afterwards.
struct Ledger
{
    // Each object starts with a count of 1 from the pointer here. An expected count is therefore
    // 1, plus the slots that hold the object, plus 1 while held refers to it.
    ItemRCPtr a{new LItem(1)};
    ItemRCPtr b{new LItem(2)};
    ItemRCPtr c{new LItem(3)};
    ItemRCPtr held;
    RCPtrArray<LItem, 1, 0> array;
    // Bound to the array of this very object. A copied Ledger would still refer to the source's
    // array, so the steps take the ledger by reference.
    ConstRCPtrArray<LItem, 1, 0>& readOnly = array;
};

struct LedgerStep
{
    const char* operation;
    std::function<LONG(Ledger&)> run;
    // The meaning depends on the call: the mutable Add and Insert answer an index, the read-only
    // Insert and the removals answer a count, Swap and Clear answer S_OK, and a refused call
    // answers its error code.
    LONG answer;
    std::vector<int> contents;
    std::vector<int> counts; // of a, b and c
};

TEST(ReferenceLedger, EveryOperationLeavesEachObjectWithItsExpectedCount)
{
    const std::vector<LedgerStep> steps{
        {"Add a", [](Ledger& l) { return l.array.Add(l.a); }, 0, {1}, {2, 1, 1}},
        {"Insert b at 0", [](Ledger& l) { return l.array.Insert(0, l.b); }, 0, {2, 1}, {2, 2, 1}},
        {"Insert c through the read-only view",
         [](Ledger& l) { return l.readOnly.Insert(2, ConstItemRCPtr(l.c)); },
         3,
         {2, 1, 3},
         {2, 2, 2}},
        {"Insert past the count",
         [](Ledger& l) { return l.array.Insert(4, l.a); },
         E_INVALIDARG,
         {2, 1, 3},
         {2, 2, 2}},
        {"Append itself",
         [](Ledger& l) { return l.array.Append(l.array); },
         6,
         {2, 1, 3, 2, 1, 3},
         {3, 3, 3}},
        {"RemoveItem 0 into an out that holds a",
         [](Ledger& l)
         {
             // The assignment raises a to 4. RemoveItem clears its out argument first, which
             // brings a back to 3, then moves slot 0's reference to b into it, so b stays at 3
             // although it has left the array.
             l.held = l.a;
             return l.array.RemoveItem(0, l.held);
         },
         5,
         {1, 3, 2, 1, 3},
         {3, 3, 3}},
        {"RemoveLast into the same out",
         [](Ledger& l) { return l.array.RemoveLast(l.held); },
         4,
         {1, 3, 2, 1},
         {3, 2, 3}},
        {"Swap through the mutable view",
         [](Ledger& l) { return l.array.Swap(0, 2); },
         S_OK,
         {2, 3, 1, 1},
         {3, 2, 3}},
        {"Swap through the read-only view",
         [](Ledger& l) { return l.readOnly.Swap(1, 3); },
         S_OK,
         {2, 1, 1, 3},
         {3, 2, 3}},
        {"Swap past the count through the read-only view",
         [](Ledger& l) { return l.readOnly.Swap(0, 4); },
         E_INVALIDARG,
         {2, 1, 1, 3},
         {3, 2, 3}},
        {"SetCount up opens null slots",
         [](Ledger& l) { return l.array.SetCount(6); },
         6,
         {2, 1, 1, 3, 0, 0},
         {3, 2, 3}},
        {"SetCount down releases", [](Ledger& l) { return l.array.SetCount(2); }, 2, {2, 1}, {2, 2, 2}},
        {"RemoveRange past the end is refused",
         [](Ledger& l) { return l.array.RemoveRange(1, 5); },
         E_INVALIDARG,
         {2, 1},
         {2, 2, 2}},
        {"Insert null", [](Ledger& l) { return l.array.Insert(1, ItemRCPtr()); }, 1, {2, 0, 1}, {2, 2, 2}},
        {"RemoveItem of the null slot",
         [](Ledger& l) { return l.array.RemoveItem(1, l.held); },
         2,
         {2, 1},
         {2, 2, 1}},
        {"Clear", [](Ledger& l) { return l.array.Clear(); }, S_OK, {}, {1, 1, 1}},
    };
    Ledger ledger;
    for (const LedgerStep& step : steps)
    {
        // The operation has to run before contents and counts are read. A mismatch does not stop
        // the loop, so later steps may fail only because an earlier one left a different state.
        EXPECT_EQ(step.run(ledger), step.answer) << step.operation;
        EXPECT_EQ(Values(ledger.array), step.contents) << step.operation;
        const std::vector<int> counts{ledger.a->GetRefCount(), ledger.b->GetRefCount(),
                                      ledger.c->GetRefCount()};
        EXPECT_EQ(counts, step.counts) << step.operation;
    }
}

// ---- Release order ------------------------------------------------------------------------------------
struct Emptying
{
    const char* way;
    // Takes the owning pointer by reference, so that destroying the array can be one of the ways.
    std::function<void(std::unique_ptr<RCPtrArray<LItem, 1, 0>>&)> run;
};

class EmptyingAnArray : public ::testing::TestWithParam<Emptying>
{
};

TEST_P(EmptyingAnArray, ReleasesEveryElementFirstToLast)
{
    std::vector<int> destroyed;
    auto array = std::make_unique<RCPtrArray<LItem, 1, 0>>();
    // The temporary pointer is gone after each Add, so the array holds the sole reference and
    // emptying it destroys the item.
    for (int value : {1, 2, 3})
        array->Add(ItemRCPtr(new LItem(value, &destroyed)));
    // Gives the slots 1, null, 2, 3: a null in the middle must neither stop the release nor
    // disturb its order. It also makes the count 4, which the RemoveRange case relies on.
    array->Insert(1, ItemRCPtr());
    GetParam().run(array);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));
}

// Destruction has a path of its own, moving all references into a vector before releasing them,
// while SetCount shrinks through RemoveRange; both must give the same order. The cases are named
// by index because a gtest name cannot contain the spaces found in the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Ways, EmptyingAnArray,
    ::testing::Values(Emptying{"destruction", [](auto& a) { a.reset(); }},
                      Emptying{"RemoveRange", [](auto& a) { EXPECT_EQ(a->RemoveRange(0, 4), 0); }},
                      Emptying{"SetCount", [](auto& a) { EXPECT_EQ(a->SetCount(0), 0); }},
                      Emptying{"Clear", [](auto& a) { EXPECT_EQ(a->Clear(), S_OK); }},
                      Emptying{"Assign of an empty array",
                               [](auto& a)
                               {
                                   RCPtrArray<LItem, 1, 0> empty;
                                   EXPECT_EQ(a->Assign(empty), 0);
                               }}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ReferenceArray, RemoveItemHandsOverTheArraysReference)
{
    // Declared before the array and out, so it outlives the items that are destroyed when those
    // leave scope.
    std::vector<int> destroyed;
    ConstRCPtrArray<LItem, 1, 0> array;
    array.Add(ConstItemRCPtr(new LItem(1, &destroyed)));
    array.Add(ConstItemRCPtr(new LItem(2, &destroyed)));
    ConstItemRCPtr out(new LItem(9, &destroyed));
    // Item 9 dies when out is cleared, before slot 1's reference moves in. The answer 1 is the
    // remaining count.
    EXPECT_EQ(array.RemoveItem(1, out), 1);
    EXPECT_EQ(destroyed, std::vector<int>{9});
    EXPECT_EQ(out->Value(), 2);
    // A count of 1 shows that the array kept no reference of its own to the item.
    EXPECT_EQ(out->GetRefCount(), 1);
}

// ---- The unshare rule ---------------------------------------------------------------------------------
TEST(ReferenceArray, UnshareableElementsAreCopiedOnInsert)
{
    ItemRCPtr original(new LItem(4));
    original->SetUnshareable(true);
    RCPtrArray<LItem, 1, 0> array;
    array.Add(original);
    ConstRCPtrArray<LItem, 1, 0>& readOnly = array;
    // Repeats the store through the read-only view, whose Insert is a separate implementation.
    readOnly.Insert(0, ConstItemRCPtr(original));
    for (ULONG i = 0; i < 2; ++i)
    {
        EXPECT_NE(array.GetAt(i)->Get(), original.Get());
        EXPECT_EQ((*array.GetAt(i))->Value(), 4);
    }
    // Both slots refer to copies, so the test's own pointer is the only reference left to the
    // original.
    EXPECT_EQ(original->GetRefCount(), 1);
}

TEST(ReferenceArray, SwapCopiesAnUnshareableElementOnlyThroughTheMutableView)
{
    std::vector<int> destroyed;
    RCPtrArray<LItem, 1, 0> array;
    array.Add(ItemRCPtr(new LItem(1, &destroyed)));
    array.Add(ItemRCPtr(new LItem(2, &destroyed)));
    // A plain pointer that owns nothing. Once the mutable Swap has destroyed the object, it may
    // only be compared as an address.
    LItem* first = array.GetAt(0)->Get();
    first->SetUnshareable(true);

    ConstRCPtrArray<LItem, 1, 0>& readOnly = array;
    // Exchanges the raw slot pointers, so the unshareable object itself moves to slot 1 and
    // nothing is copied or destroyed.
    EXPECT_EQ(readOnly.Swap(0, 1), S_OK);
    EXPECT_EQ(array.GetAt(1)->Get(), first);
    EXPECT_TRUE(destroyed.empty());

    // This Swap obeys the unshare rule: slot 0 receives a copy of item 1, and the original is
    // destroyed with its last reference.
    EXPECT_EQ(array.Swap(0, 1), S_OK);
    EXPECT_EQ(Values(array), (std::vector<int>{1, 2}));
    EXPECT_NE(array.GetAt(0)->Get(), first);
    EXPECT_EQ(destroyed, std::vector<int>{1});
}

// ---- Removal past the end -------------------------------------------------------------------------------
const std::string StoragePath = "Device/ZEDidivuriv/Utilities/Storage/";

// Catches only the framework's exception type. A plain std::out_of_range would escape and fail the
// test, and a call that raises nothing yields the fallback text.
template <class Call> std::string OutOfRangeText(Call call)
{
    try
    {
        call();
    }
    catch (const Exception<std::out_of_range>& e)
    {
        return e.what();
    }
    return "no framework Out of Range";
}

TEST(ReferenceArray, RemoveItemPastTheEndRaisesTheTextOfTheViewUsed)
{
    RCPtrArray<LItem, 1, 0> array;
    array.Add(ItemRCPtr(new LItem(1)));
    ItemRCPtr out(new LItem(9));
    ConstItemRCPtr readOut(out);
    ConstRCPtrArray<LItem, 1, 0>& readOnly = array;
    // The class name and the 175 are arguments that RemoveItem passes on, not positions taken from
    // the source, so moving code in the header must not change this text. The read-only view
    // passes 217.
    EXPECT_EQ(OutOfRangeText([&] { array.RemoveItem(1, out); }),
              "Out of Range : QV::RCPtrArray<class QV::Testing::LItem,1,0>::RemoveItem : " + StoragePath +
                  "RCPtrArray : Line 175");
    EXPECT_EQ(OutOfRangeText([&] { readOnly.RemoveItem(1, readOut); }),
              "Out of Range : QV::ConstRCPtrArray<class QV::Testing::LItem,1,0>::RemoveItem : " +
                  StoragePath + "ConstRCPtrArray : Line 217");
    RCPtrArray<LItem, 256, 256> store;
    EXPECT_EQ(OutOfRangeText([&] { store.RemoveItem(0, out); }),
              "Out of Range : QV::RCPtrArray<class QV::Testing::LItem,256,256>::RemoveItem : " + StoragePath +
                  "RCPtrArray : Line 175");
    // The index is tested before out is cleared, so a refused removal must leave item 9 in out and
    // the array as it was.
    out = ItemRCPtr(new LItem(9));
    EXPECT_THROW(array.RemoveItem(1, out), std::out_of_range);
    EXPECT_EQ(out->Value(), 9);
    EXPECT_EQ(Values(array), std::vector<int>{1});
}

// ---- Storage ------------------------------------------------------------------------------------------
TEST(ReferenceArray, BlocksOf256KeepTheirRoomUntilAWholeBlockStandsSpare)
{
    RCPtrArray<LItem, 256, 256> array;
    for (int i = 0; i < 300; ++i)
        array.Add(ItemRCPtr(new LItem(i)));
    // 300 pointers round up to two granules of 256.
    EXPECT_EQ(array.GetCapacity(), 512u);
    ItemRCPtr out;
    while (array.GetCount() > 256)
        array.RemoveLast(out);
    // At count 256 the spare room is 256, which does not exceed the slack. At 255 it would be 257,
    // so one granule is given back.
    EXPECT_EQ(array.GetCapacity(), 512u);
    array.RemoveLast(out);
    EXPECT_EQ(array.GetCapacity(), 256u);
    // Removal shrinks one element at a time, so the last block stays.
    EXPECT_EQ(array.RemoveRange(0, 255), 0);
    EXPECT_EQ(array.GetCapacity(), 256u);
}

TEST(ReferenceArray, ExactFitArraysHoldNoMoreRoomThanTheirCount)
{
    // With no slack allowed, the room reserved for 10 is given back during construction.
    RCPtrArray<LItem, 1, 0> array(0, 10);
    EXPECT_EQ(array.GetCapacity(), 0u);
    // Run in order on the same array, these leave counts of 1, 4, 7, 5, 10 and 0.
    const std::vector<std::function<void()>> operations{
        [&] { array.Add(ItemRCPtr(new LItem(1))); },
        [&] { array.InsertEmpty(0, 3); },
        [&] { array.SetCount(7); },
        [&] { array.RemoveRange(1, 2); },
        [&] { array.Append(array); },
        [&] { array.SetCount(0); },
    };
    for (const auto& operation : operations)
    {
        operation();
        EXPECT_EQ(array.GetCapacity(), array.GetCount());
    }
}

TEST(ReferenceArray, ConstructionOpensNullSlotsWithinTheReservedRoom)
{
    RCPtrArray<LItem, 256, 256> store(256, 256);
    EXPECT_EQ(store.GetCount(), 256u);
    EXPECT_EQ(store.GetCapacity(), 256u);
    EXPECT_EQ(Values(store), std::vector<int>(256, 0));
    RCPtrArray<LItem, 256, 256> reserved(0, 256);
    EXPECT_EQ(reserved.GetCapacity(), 256u);
    // GetData answers null for an empty array even when room is allocated.
    EXPECT_EQ(reserved.GetData(), nullptr);
}

TEST(ReferenceArray, CopiesReferenceTheSameElements)
{
    RCPtrArray<LItem, 1, 0> array;
    array.Add(ItemRCPtr(new LItem(1)));
    RCPtrArray<LItem, 1, 0> copy(array);
    EXPECT_EQ(copy.GetAt(0)->Get(), array.GetAt(0)->Get());
    EXPECT_EQ((*array.GetAt(0))->GetRefCount(), 2);
}

// ---- Shared arrays --------------------------------------------------------------------------------------
TEST(SharedReferenceArray, IsTextedAndCannotBeCopiedForTheUnshareRule)
{
    RCPtr<LRCPtrArray<LItem, 1, 0>> shared(new LRCPtrArray<LItem, 1, 0>(2, 0));
    EXPECT_EQ(shared->GetCount(), 2u);
    shared->SetText(WideString(u"looks"));
    EXPECT_EQ(shared->ToString(), u"looks");
    shared->SetUnshareable(true);
    using SharedRCPtr = RCPtr<LRCPtrArray<LItem, 1, 0>>;
    // Copying the pointer to an unshareable object calls for a copy of the object, which this
    // class cannot supply, so it raises and the count stays 1. The alias keeps the commas of the
    // template arguments out of the macro call.
    EXPECT_THROW(SharedRCPtr second(shared), Exception<std::logic_error>);
    EXPECT_EQ(shared->GetRefCount(), 1);

    // The destructor is protected, so the array has to be created with new and left to its last
    // reference.
    RCPtr<LConstRCPtrArray<LItem, 1, 0>> elements(new LConstRCPtrArray<LItem, 1, 0>());
    elements->Add(ConstItemRCPtr(new LItem(3)));
    EXPECT_EQ(Values(*elements), std::vector<int>{3});
}
} // namespace
