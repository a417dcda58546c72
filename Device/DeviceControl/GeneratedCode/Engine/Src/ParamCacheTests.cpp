/*
 * Checks the cache through its public calls: whole values, paths into nested lists, refused keys,
 * change reports and concurrent writers. Tests work on a cache of their own, and the two case
 * tables make a new one per case, so no result depends on an earlier one. CountingCache records
 * the handler calls, which lets a test tell a write that was reported from one that was only
 * stored.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"

#include "Device/DeviceControl/GeneratedCode/Engine/Src/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace QV;
using namespace engine_testing;

// Indices 0 to 11 are valid, so 12 is the first one refused.
constexpr LONG ModelParams = 12;

// Keeps the reported indices and values in call order. The two vectors have no lock of their own;
// they are filled inside SetValue and read by the same thread afterwards.
class CountingCache : public LParamCache
{
public:
    CountingCache() : LParamCache(ModelParams) {}
    LONG OnValueChanged(ULONG index, const IVariant& value) override
    {
        changedIndices.push_back(index);
        // The handler only gets an interface reference, so the value is assigned to a variant that
        // outlives the call.
        VariantFast copy;
        copy.Assign(value);
        changedValues.push_back(copy);
        return LParamCache::OnValueChanged(index, value);
    }
    std::vector<ULONG> changedIndices;
    std::vector<VariantFast> changedValues;
};

RCPtr<CountingCache> NewCache()
{
    return RCPtr<CountingCache>(new CountingCache());
}

TEST(ParamCache, StartsEmptyAndStoresWholeValues)
{
    auto cache = NewCache();
    // Starts with a value so that the check below shows GetValue emptying it.
    VariantFast out = Int(7);
    EXPECT_EQ(cache->GetValue(Key(4), out), 0);
    EXPECT_TRUE(out.IsEmpty());

    EXPECT_EQ(cache->SetValue(Key(4), Dbl(48000.0), true), 0);
    EXPECT_EQ(cache->GetValue(Key(4), out), 0);
    EXPECT_EQ(out.GetDouble(), 48000.0);
    EXPECT_EQ(cache->changedIndices, std::vector<ULONG>{4});
}

TEST(ParamCache, WholeValueReadSharesTheStoredContents)
{
    auto cache = NewCache();
    const VariantFast stored = Arr({Int(64), Int(4096), Int(32)});
    cache->SetValue(Key(3), stored, false);
    VariantFast out;
    cache->GetValue(Key(3), out);
    // Comparing the contents pointers shows that a whole-value read hands out the stored array
    // itself and builds no second one.
    EXPECT_EQ(out.GetContents().Get(), stored.GetContents().Get());
}

TEST(ParamCache, RewritingTheSameValueReportsNothingChanged)
{
    auto cache = NewCache();
    EXPECT_EQ(cache->SetValue(Key(2), Int(256), true), 0);
    EXPECT_EQ(cache->SetValue(Key(2), Int(256), true), 1);
    // Slot 2 holds the plain 256 here, so this write turns it into a list and counts as a change.
    // Repeating it finds an equal entry, which leaves two reports out of four writes.
    EXPECT_EQ(cache->SetValue(Key(2, Int(5)), Int(1), true), 0);
    EXPECT_EQ(cache->SetValue(Key(2, Int(5)), Int(1), true), 1);
    EXPECT_EQ(cache->changedIndices, (std::vector<ULONG>{2, 2}));
}

TEST(ParamCache, NotifyClearCallsNoChangeHandler)
{
    auto cache = NewCache();
    // The two writes cover both branches of SetValue, the one for a whole value and the one for a
    // path.
    EXPECT_EQ(cache->SetValue(Key(1), Int(3), false), 0);
    EXPECT_EQ(cache->SetValue(Key(1, Int(9)), Int(3), false), 0);
    EXPECT_TRUE(cache->changedIndices.empty());
}

TEST(ParamCache, IndexNotBelowCountIsRefusedAndLeavesOutEmpty)
{
    auto cache = NewCache();
    // Takes the first index past the end, one further on, and a negative one.
    for (LONG index : {ModelParams, ModelParams + 1, -1})
    {
        SCOPED_TRACE(index);
        VariantFast out = Int(1);
        EXPECT_EQ(cache->GetValue(Key(index), out), -1);
        EXPECT_TRUE(out.IsEmpty());
        EXPECT_EQ(cache->SetValue(Key(index), Int(1), true), -1);
        // The index is checked before the descriptor is looked at, so a path is refused in the
        // same way.
        EXPECT_EQ(cache->SetValue(Key(index, Int(2)), Int(1), true), -1);
    }
    EXPECT_TRUE(cache->changedIndices.empty());
}

// Each case writes the entries in order, then reads one key.
struct PathCase
{
    const char* name;
    std::vector<std::pair<VariantFast, VariantFast>> writes; // descriptor, value
    // An empty descriptor reads the whole slot; readResult is then 0 whatever the slot holds.
    VariantFast readDescriptor;
    LONG readResult;
    VariantFast expected;
};

TEST(ParamCache, PathReadsAndWrites)
{
    const VariantFast v = Dbl(1.5);
    // The cases use slot 3, hence the 3 in every expected Entry. A nested list is the value of its
    // parent's entry: 1.5 written under [1, 2] gives a list whose entry 1 holds a list whose entry
    // 2 holds 1.5.
    const PathCase cases[] = {
        {"one step finds its value", {{Int(5), v}}, Int(5), 0, v},
        {"another step finds nothing", {{Int(5), v}}, Int(6), 1, VariantFast()},
        {"the empty descriptor reads the list", {{Int(5), v}}, VariantFast(), 0, Arr({Entry(v, 3, Int(5))})},
        {"two steps find their value", {{Arr({Int(1), Int(2)}), v}}, Arr({Int(1), Int(2)}), 0, v},
        {"the first step reads the nested list",
         {{Arr({Int(1), Int(2)}), v}},
         Int(1),
         0,
         Arr({Entry(v, 3, Int(2))})},
        {"a one-element array is one step", {{Arr({Int(5)}), v}}, Int(5), 0, v},
        {"a missing first step finds nothing", {{Arr({Int(1), Int(2)}), v}}, Arr({Int(7), Int(2)}), 1, VariantFast()},
        {"entries stand sorted",
         {{Int(9), Int(90)}, {Int(2), Int(20)}, {Int(5), Int(50)}},
         VariantFast(),
         0,
         Arr({Entry(Int(20), 3, Int(2)), Entry(Int(50), 3, Int(5)), Entry(Int(90), 3, Int(9))})},
        {"a new value keeps its entry's place",
         {{Int(2), Int(20)}, {Int(5), Int(50)}, {Int(2), Int(21)}},
         VariantFast(),
         0,
         Arr({Entry(Int(21), 3, Int(2)), Entry(Int(50), 3, Int(5))})},
        {"an empty value removes the entry",
         {{Int(2), Int(20)}, {Int(5), Int(50)}, {Int(2), VariantFast()}},
         VariantFast(),
         0,
         Arr({Entry(Int(50), 3, Int(5))})},
        {"removing the last entry leaves an empty list",
         {{Int(2), Int(20)}, {Int(2), VariantFast()}},
         VariantFast(),
         0,
         Arr({})},
        {"an emptied nested list stays in its parent",
         {{Arr({Int(1), Int(2)}), v}, {Arr({Int(1), Int(2)}), VariantFast()}},
         VariantFast(),
         0,
         Arr({Entry(Arr({}), 3, Int(1))})},
        {"a plain value is replaced by a list", {{VariantFast(), Int(4)}, {Int(5), v}}, Int(5), 0, v},
        {"a refused path stores nothing",
         {{Arr({}), Int(1)}},
         VariantFast(),
         0,
         VariantFast()},
    };
    for (const PathCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto cache = NewCache();
        // The write results are not checked here, because one case writes through a path that is
        // refused.
        for (const auto& [descriptor, value] : c.writes)
            cache->SetValue(Key(3, descriptor), value, true);
        // The -1 would show up if a read that finds nothing left out untouched.
        VariantFast out = Int(-1);
        EXPECT_EQ(cache->GetValue(Key(3, c.readDescriptor), out), c.readResult);
        EXPECT_TRUE(out.Equals(c.expected)) << Text(out);
    }
}

TEST(ParamCache, WriteResultsForPaths)
{
    struct Case
    {
        const char* name;
        VariantFast descriptor;
        VariantFast value;
        LONG result;
    };
    const Case cases[] = {
        {"a new entry is stored", Int(5), Int(1), 0},
        {"removing an entry that is not there changes nothing", Int(6), VariantFast(), 1},
        {"an array descriptor without elements is refused", Arr({}), Int(1), -1},
        {"an empty step is refused", Arr({Int(1), VariantFast()}), Int(1), -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto cache = NewCache();
        EXPECT_EQ(cache->SetValue(Key(3, c.descriptor), c.value, true), c.result);
        // Only result 0 may reach the handler, and just once; both 1 and -1 have to stay silent.
        EXPECT_EQ(cache->changedIndices.size(), c.result == 0 ? 1u : 0u);
    }
}

TEST(ParamCache, ChangeHandlerSeesTheSlotsWholeList)
{
    auto cache = NewCache();
    // Written in descending order, so the second report also shows that the list is sorted and
    // still holds the entry from the first write.
    cache->SetValue(Key(7, Int(2)), Int(20), true);
    cache->SetValue(Key(7, Int(1)), Int(10), true);
    ASSERT_EQ(cache->changedValues.size(), 2u);
    EXPECT_TRUE(cache->changedValues[1].Equals(Arr({Entry(Int(10), 7, Int(1)), Entry(Int(20), 7, Int(2))})));
}

TEST(ParamCache, InvalidPathsAreRefusedForReads)
{
    auto cache = NewCache();
    cache->SetValue(Key(3, Int(5)), Int(1), false);
    // Step 5 of the second descriptor exists in the slot, yet the read gives -1 and not 1: the
    // whole path is checked before any lookup.
    for (const VariantFast& descriptor : {Arr({}), Arr({Int(5), VariantFast()})})
    {
        VariantFast out = Int(1);
        EXPECT_EQ(cache->GetValue(Key(3, descriptor), out), -1);
        EXPECT_TRUE(out.IsEmpty());
    }
}

TEST(ParamCache, PlainSlotReadThroughAPathIsRefusedAndKept)
{
    auto cache = NewCache();
    cache->SetValue(Key(6), Int(4), false);
    VariantFast out;
    // A read never converts the slot. A write through the same path would replace the 4 by a list.
    EXPECT_EQ(cache->GetValue(Key(6, Int(1)), out), -1);
    EXPECT_EQ(cache->GetValue(Key(6), out), 0);
    EXPECT_EQ(out.GetInt32(), 4);
}

TEST(ParamCache, ListWhoseEntriesNameAnotherSlotIsNoList)
{
    auto cache = NewCache();
    // The entry carries ParamID 5 but is stored in slot 6, so IsValidList turns the whole list
    // down.
    cache->SetValue(Key(6), Arr({Entry(Int(1), 5, Int(1))}), false);
    VariantFast out;
    EXPECT_EQ(cache->GetValue(Key(6, Int(1)), out), -1);
    // The write drops the foreign list and starts a new one, which is why only entry 2 is left
    // below.
    EXPECT_EQ(cache->SetValue(Key(6, Int(2)), Int(2), false), 0);
    cache->GetValue(Key(6), out);
    EXPECT_TRUE(out.Equals(Arr({Entry(Int(2), 6, Int(2))})));
}

TEST(ParamCache, ReaderKeepsTheValueItGotAfterAWrite)
{
    auto cache = NewCache();
    cache->SetValue(Key(0), Int(1), false);
    VariantFast before;
    cache->GetValue(Key(0), before);
    cache->SetValue(Key(0), Int(2), false);
    // The value handed out earlier has to stay 1, since the later write replaces the slot's
    // variant and must not reach into the reader's.
    EXPECT_EQ(before.GetInt32(), 1);
}

TEST(ParamCache, GetValueIntoAssignsToAnyVariant)
{
    auto cache = NewCache();
    cache->SetValue(Key(4), Dbl(44100.0), false);
    VariantEx out;
    EXPECT_EQ(cache->GetValueInto(Key(4), out), 0);
    EXPECT_EQ(out.GetDouble(), 44100.0);
    // Slot 4 holds a plain number, so reading through a path fails, and out must lose the 44100
    // from the call before.
    EXPECT_EQ(cache->GetValueInto(Key(4, Int(1)), out), -1);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(ParamCache, SeededFlagIsAccepted)
{
    auto cache = NewCache();
    cache->SetValue(Key(0), Int(1), false);
    // Setting the flag must leave the stored values as they are.
    cache->SetSeeded(true);
    VariantFast out;
    cache->GetValue(Key(0), out);
    EXPECT_EQ(out.GetInt32(), 1);
}

// Each write reads a list, changes it and stores it again. Without one lock around all of that,
// two writers could start from the same list and one entry would be lost, which the counts below
// would show.
TEST(ParamCache, ConcurrentWritersKeepEveryListSorted)
{
    auto cache = RCPtr<LParamCache>(new LParamCache(ModelParams));
    constexpr LONG Writers = 4;
    constexpr LONG PerWriter = 40;
    std::vector<std::thread> threads;
    for (LONG w = 0; w < Writers; ++w)
        threads.emplace_back([&cache, w] {
            for (LONG k = 0; k < PerWriter; ++k)
            {
                // Interleaved descriptors from every writer, written high to low.
                const LONG descriptor = (PerWriter - k) * Writers + w;
                // The remainder modulo 4 is the writer's number, so no two threads share a
                // descriptor: writer 1 goes from 161 down to 5 in steps of 4.
                cache->SetValue(Key(5, Int(descriptor)), Int(descriptor), false);
                // Writers 0 and 2 share the nested list under 0, writers 1 and 3 the one under 1,
                // so threads compete for the same nested list as well as for the slot.
                cache->SetValue(Key(8, Arr({Int(w % 2), Int(descriptor)})), Int(descriptor), false);
                VariantFast out;
                cache->GetValue(Key(5, Int(descriptor)), out);
            }
        });
    // All writers have to be done before the lists are counted.
    for (auto& t : threads)
        t.join();

    auto expectSorted = [](const VariantFast& list, LONG index, size_t count) {
        ASSERT_EQ(list.GetCount(), count);
        // Strictly less, so a descriptor that was entered twice fails as well.
        for (ULONG i = 1; i < list.GetCount(); ++i)
            EXPECT_LT(list.GetAt(i - 1).GetAt(2).GetInt32(), list.GetAt(i).GetAt(2).GetInt32());
        for (ULONG i = 0; i < list.GetCount(); ++i)
            EXPECT_EQ(list.GetAt(i).GetAt(1).GetInt32(), index);
    };
    VariantFast out;
    cache->GetValue(Key(5), out);
    // 4 writers with 40 entries each make 160.
    expectSorted(out, 5, Writers * PerWriter);
    for (LONG half : {0, 1})
    {
        cache->GetValue(Key(8, Int(half)), out);
        // Two writers feed each half, so each nested list holds 80 entries.
        expectSorted(out, 8, Writers / 2 * PerWriter);
    }
}
} // namespace
