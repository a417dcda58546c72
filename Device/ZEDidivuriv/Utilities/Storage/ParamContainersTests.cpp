/*
 * Checks how parameter descriptors, values and ranges behave when held in variants: how they
 * print, copy, sort and are looked up, and how a queue passes whole lists on. Small helpers build
 * the input variants and descriptors, and DumpText turns the wide text into a string the test
 * framework can compare. The numeric answers follow one pattern here: 0 for success and -4 for a
 * null source with a count or an index past the end. The queue tests come last, first on one
 * thread and then with a producer and a consumer.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace QV;

namespace
{
// The length goes along with the buffer, so a null character inside the text would show up in the
// comparison instead of ending it.
std::u16string DumpText(const WideString& text)
{
    return std::u16string(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()));
}

VariantFast Int32Variant(LONG value)
{
    return VariantFast(value);
}

VariantFast StringVariant(const char* text)
{
    VariantFast v;
    v.SetString(text);
    return v;
}

// With one argument the descriptor stays an empty variant, which the dumps below print as <empty>.
ParamDescriptorT<VariantFast> Descriptor(LONG id, const VariantFast& descriptor = VariantFast())
{
    return {id, descriptor};
}
} // namespace

TEST(ParamDescriptorEx, PrintsTheIdSignedAndTheDescriptorText)
{
    const struct
    {
        const char* name;
        ParamDescriptorEx descriptor;
        std::u16string text;
    } rows[] = {
        {"default", ParamDescriptorEx(), u"ParamID = -1, Descriptor = <empty>"},
        {"from an ID", ParamDescriptorEx(5), u"ParamID = 5, Descriptor = <empty>"},
        {"from a record", ParamDescriptorEx(Descriptor(7, StringVariant("left"))),
         u"ParamID = 7, Descriptor = left"},
        {"an ID held as uint32",
         ParamDescriptorEx(
             []
             {
                 // 4294967295 has all 32 bits set, which reads as -1 when signed. The pair is an
                 // array variant with the ID at 0 and the descriptor at 1, so this row also shows
                 // that a record can be built from such an array.
                 VariantFast id;
                 id.SetUInt32(4294967295u);
                 const VariantFast pair[2] = {id, Int32Variant(3)};
                 VariantFast v;
                 v.SetArray(pair, 2);
                 return v;
             }()),
         u"ParamID = -1, Descriptor = 3 (0x00000003)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DumpText(row.descriptor.ToWideString()), row.text) << row.name;
    // Both elements are there even when only the ID was given; the second is just empty.
    EXPECT_EQ(ParamDescriptorEx(5).GetCount(), 2u);
    EXPECT_TRUE(ParamDescriptorEx(5).GetAt(1).IsEmpty());
}

TEST(ParamDescriptorEx, TheSharedPairPrintsItsIdUnsigned)
{
    const RCPtr<LParamDescriptorValuePair> pair(
        new LParamDescriptorValuePair(Descriptor(-1), Int32Variant(1)));
    // The same ID of -1 that the descriptor's own dump prints signed comes out here as 2^32 - 1,
    // and neither the descriptor nor the value 1 is part of the text.
    EXPECT_EQ(pair->ToString(), u"4294967295");
}

TEST(ParamValuesEx, DumpsTheLastEntryFirstEachAfterALineBreakAndItsIndex)
{
    ParamValuesT<VariantFast> values;
    EXPECT_EQ(values.Add(Descriptor(5), Int32Variant(50)), 0);
    EXPECT_EQ(values.Add(Descriptor(9, StringVariant("d")), StringVariant("on")), 0);
    const ParamValuesEx dump(values);
    // The entry at index 1 comes before the one at 0. The line break leads each entry, so the text
    // has none at its end, and an empty list gives an empty text. An integer prints in decimal and
    // then as eight hex digits: 50 is 0x00000032.
    EXPECT_EQ(DumpText(dump.ToWideString()),
              u"\n1:ParamID = 9, Descriptor = d, Value = on"
              u"\n0:ParamID = 5, Descriptor = <empty>, Value = 50 (0x00000032)");
    EXPECT_EQ(DumpText(ParamValuesEx().ToWideString()), u"");
    EXPECT_EQ(DumpText(CreateWrapped(ParamValuesT<VariantFast>())->ToWideString()), u"");
}

TEST(ParamValuesEx, AShortEntryPrintsEmptyTexts)
{
    ParamValuesEx list;
    VariantFast entry;
    // An entry keeps its value at 0, its ID at 1 and its descriptor at 2. Setting just element 0
    // leaves a value without an ID, and the missing ID prints as 0, not as the -1 of a default
    // descriptor.
    entry.SetAt(0, Int32Variant(1));
    list.SetAt(0, entry);
    EXPECT_EQ(DumpText(list.ToWideString()),
              u"\n0:ParamID = 0, Descriptor = <empty>, Value = 1 (0x00000001)");
}

TEST(ParamValuesEx, EntriesReadAsDescriptorAndValue)
{
    ParamValuesT<VariantFast> values(Descriptor(4, StringVariant("rate")), Int32Variant(48000));
    const ParamValuesEx list(values);
    Pair<ParamDescriptorEx, VariantFast> entry;
    EXPECT_EQ(list.GetEntry(0, entry), 0);
    EXPECT_EQ(entry.key.GetAt(0).GetInt32(), 4);
    EXPECT_STREQ(entry.key.GetAt(1).GetString(), "rate");
    EXPECT_EQ(entry.value.GetInt32(), 48000);
    // The list has one entry, so index 1 is refused. The output does not keep the data of the
    // previous call: it goes back to ID -1 and an empty value.
    EXPECT_EQ(list.GetEntry(1, entry), -4);
    EXPECT_EQ(entry.key.GetAt(0).GetInt32(), -1);
    EXPECT_TRUE(entry.value.IsEmpty());
}

TEST(ParamLists, BuildFromRecordsAndRanges)
{
    ParamDescriptorsT<VariantFast> descriptors;
    const ParamDescriptorT<VariantFast> records[] = {Descriptor(3), Descriptor(-2, StringVariant("x"))};
    EXPECT_EQ(descriptors.Set(records, 2), 0);
    EXPECT_EQ(descriptors.GetCount(), 2u);
    EXPECT_EQ(descriptors.GetAt(1).GetAt(0).GetInt32(), -2);
    // A null source with a count is refused, yet the list has already lost its two records and
    // remains an empty array. Null with a count of 0 is a valid way to set an empty list.
    EXPECT_EQ(descriptors.Set(nullptr, 3), -4);
    EXPECT_TRUE(descriptors.IsArray());
    EXPECT_EQ(descriptors.GetCount(), 0u);
    EXPECT_EQ(descriptors.Set(nullptr, 0), 0);

    // The range is a first ID and a count, so {100, 12} becomes twelve descriptors with the IDs
    // 100 to 111, and a count of 0 gives none.
    const ParamDescriptorsT<VariantFast> expanded(ParamRangeT{100, 12}, VariantFast());
    ASSERT_EQ(expanded.GetCount(), 12u);
    for (ULONG i = 0; i < 12; ++i)
    {
        EXPECT_EQ(expanded.GetAt(i).GetAt(0).GetInt32(), static_cast<LONG>(100 + i));
        EXPECT_TRUE(expanded.GetAt(i).GetAt(1).IsEmpty());
    }
    EXPECT_EQ(ParamDescriptorsT<VariantFast>(ParamRangeT{7, 0}, VariantFast()).GetCount(), 0u);

    ParamRangesT<VariantFast> ranges;
    // Here a range stays one element of two numbers and is not expanded: element 1 of {10, 5} is
    // the count 5.
    const ParamRangeT spans[] = {{1, 2}, {10, 5}};
    EXPECT_EQ(ranges.Set(spans, 2), 0);
    EXPECT_EQ(ranges.GetAt(1).GetAt(1).GetInt32(), 5);
    EXPECT_EQ(ranges.Set(nullptr, 1), -4);
}

TEST(ParamLists, CopiesStayUnchangedWhenTheOriginalGrows)
{
    ParamValuesT<VariantFast> values;
    values.Add(Descriptor(1), Int32Variant(10));
    // Taken while the list has one entry; the second Add must not show through it.
    const ParamValuesT<VariantFast> copy(values);
    values.Add(Descriptor(2), Int32Variant(20));
    EXPECT_EQ(copy.GetCount(), 1u);
    EXPECT_EQ(values.GetCount(), 2u);
}

TEST(ParamLists, DescriptorOrderPutsNegativeIdsLast)
{
    // The IDs order as if unsigned, so -1 counts as 4294967295 and follows 5. With equal IDs the
    // descriptors decide, and an empty one comes before an integer 0.
    EXPECT_TRUE(ParamDescriptorLess(Descriptor(5), Descriptor(-1)));
    EXPECT_FALSE(ParamDescriptorLess(Descriptor(-1), Descriptor(5)));
    EXPECT_TRUE(ParamDescriptorLess(Descriptor(5), Descriptor(5, Int32Variant(0))));
    QV::Array<ParamDescriptorT<VariantFast>> sorted;
    for (const LONG id : {3, 5, 9})
        sorted.Add(Descriptor(id));
    // A miss answers the complement of the place where the ID would go in. 7 belongs before the 9
    // at index 2, so the answer is ~2, or -3. In the empty array the place is 0 and ~0 is -1, so
    // any negative result means not found.
    EXPECT_EQ(FindParamDescriptor(Descriptor(7), sorted), ~2);
    EXPECT_EQ(FindParamDescriptor(Descriptor(5), sorted), 1);
    EXPECT_EQ(FindParamDescriptor(Descriptor(-1), sorted), ~3);
    EXPECT_EQ(FindParamDescriptor(Descriptor(5), QV::Array<ParamDescriptorT<VariantFast>>()), -1);
}

TEST(ParamArrays, ElementsOfEveryKindCopyAndTheFixedPairKeepsItsCount)
{
    FixedCountArray<VariantFast, 2> pair;
    // The answer is the count in force, not the one asked for.
    EXPECT_EQ(pair.SetCount(5), 2);
    EXPECT_EQ(pair.GetCount(), 2u);

    QV::Array<ParamValueT<VariantFast>> writes;
    writes.InsertEmpty(0, 1);
    EXPECT_EQ(writes.GetAt(0)->ParamID, -1);
    EXPECT_TRUE(writes.GetAt(0)->Value.IsEmpty());

    QV::Array<VariantBase> bases;
    VariantBase text;
    text.SetString("t");
    bases.Add(text);
    // Moves the text to index 1, so the swap has to carry it back across a default element.
    bases.InsertEmpty(0, 1);
    EXPECT_EQ(bases.Swap(0, 1), S_OK);
    EXPECT_STREQ(bases.GetAt(0)->GetString(), "t");

    QV::Array<ParamValuesEx> lists;
    // New elements are constructed, not just zeroed: a list made this way is already an array
    // variant.
    lists.SetCount(2);
    EXPECT_TRUE(lists.GetAt(1)->IsArray());
}

TEST(ParamArrays, RemoveItemPastTheEndRaisesOutOfRangeAndKeepsTheArray)
{
    RCPtrArray<ParamValuesWrapper, 256, 256> wrappers;
    wrappers.Add(CreateWrapped(ParamValuesT<VariantFast>()));
    RCPtr<ParamValuesWrapper> out;
    // With one element, index 1 is the first past the end. The call throws before it changes the
    // count.
    EXPECT_THROW(wrappers.RemoveItem(1, out), std::out_of_range);
    EXPECT_EQ(wrappers.GetCount(), 1u);
    EXPECT_EQ(wrappers.RemoveItem(0, out), 0);
    EXPECT_TRUE(out);
}

TEST(ParamValuesQueue, HandsListsOverInOrderAcrossTheRingsWrap)
{
    FastMutex lock;
    ParamValuesQueue queue(&lock);
    // Runs on across the rounds. The IDs go from 0 to 599 while at most 200 lists wait at once, so
    // a list lost, repeated or out of order breaks the match with element 1, the ID.
    LONG next = 0;
    for (LONG round = 0; round < 3; ++round)
    {
        for (LONG i = 0; i < 200; ++i)
            queue.Enqueue(
                CreateWrapped(ParamValuesT<VariantFast>(Descriptor(round * 200 + i), Int32Variant(i))));
        while (queue.GetCount() > 0)
        {
            const ParamValuesT<VariantFast> values(*queue.Dequeue());
            ASSERT_EQ(values.GetAt(0).GetAt(1).GetInt32(), next++);
        }
    }
    try
    {
        // The queue was drained above, so this must throw. The text is checked at its start and
        // its tail; the type name between the angle brackets is left open.
        queue.Dequeue();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        const std::string text = error.what();
        EXPECT_EQ(text.find("Runtime Error : QV::RCPtrQueue<"), 0u) << text;
        EXPECT_NE(text.find(">::Dequeue : Device/ZEDidivuriv/Utilities/Storage/RCPtrQueue : Line 115"),
                  std::string::npos)
            << text;
    }
}

TEST(ParamValuesQueue, AProducerAndAConsumerOnTwoThreadsLoseNothing)
{
    FastMutex lock;
    ParamValuesQueue queue(&lock);
    constexpr LONG Count = 2000;
    std::thread producer(
        [&]
        {
            // One string variant goes into all the lists, so the producer builds new lists from it
            // while the consumer reads and drops earlier ones.
            VariantFast shared;
            shared.SetString("shared descriptor");
            for (LONG i = 0; i < Count; ++i)
                queue.Enqueue(
                    CreateWrapped(ParamValuesT<VariantFast>(Descriptor(i, shared), Int32Variant(i))));
        });
    LONG received = 0;
    bool inOrder = true;
    while (received < Count)
    {
        // This thread is the sole consumer, so a count above 0 cannot fall back before the Dequeue
        // below, and the exception for an empty queue does not arise.
        if (queue.GetCount() == 0)
        {
            std::this_thread::yield();
            continue;
        }
        const ParamValuesT<VariantFast> values(*queue.Dequeue());
        const VariantFast entry = values.GetAt(0);
        // Gathered in a flag because a failing ASSERT would return at once, and destroying a
        // thread that was not joined ends the program.
        inOrder = inOrder && entry.GetAt(1).GetInt32() == received &&
                  std::string(entry.GetAt(2).GetString()) == "shared descriptor";
        ++received;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}
