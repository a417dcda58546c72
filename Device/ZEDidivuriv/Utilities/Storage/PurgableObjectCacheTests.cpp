/*
 * Runs small caches of one to four entries and follows which entry a source gets, when its object
 * goes and what a purge leaves. Use plays the owner, filling a slot that comes back empty, and
 * items given a vector record their destruction in it. Keys lists the table by position, which
 * shows whose entry was taken over. Each lookup moves the clock by one, so the stamps and purge
 * marks can be counted by hand from the order of the calls.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/PurgableObjectCache.h"

#include "Device/ZEDidivuriv/Utilities/Storage/ArrayTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace QV::Testing
{
namespace
{
struct Source
{
    int id;
};

int SourceID(const Source& source)
{
    return source.id;
}

using Cache = PurgableObjectCache<LItem, Source, int, &SourceID, 8, &GetBits<8, 4, int>>;

const Source S1{0x10};
const Source S2{0x20};
const Source S3{0x30};
const Source S4{0x40};

// Fills the slot the way an owner does when the cache answers an empty one.
RCPtr<LItem>& Use(Cache& cache, const Source& source, std::vector<int>* destroyed = nullptr)
{
    // The reference points into the cache's entry, so filling it stores the object there. It stays
    // tied to the entry, not to the source: after an eviction the same slot belongs to another
    // key. A lookup counts as a use even when the slot is full.
    RCPtr<LItem>& slot = cache.Get(source, false);
    if (!slot)
        slot = ItemRCPtr(new LItem(source.id, destroyed));
    return slot;
}

// Emptied entries are listed too, since they keep their key.
std::vector<int> Keys(const Cache& cache)
{
    std::vector<int> keys;
    for (LONG i = 0; i < cache.GetKeyCount(); ++i)
        keys.push_back(cache.GetEntry(i).key);
    return keys;
}

TEST(PurgableObjectCache, ANewSourceGetsAnEmptySlotThatTheCacheKeeps)
{
    Cache cache(2);
    RCPtr<LItem>& slot = cache.Get(S1, false);
    EXPECT_FALSE(slot);
    slot = ItemRCPtr(new LItem(1));
    EXPECT_EQ(cache.Get(S1, false)->Value(), 1);
    // Two lookups were made. The clock steps before it is stored, so the second use is stamped 2.
    EXPECT_EQ(cache.GetEntry(0).hits, 2u);
    EXPECT_EQ(cache.GetEntry(0).stamp, 2u);
}

TEST(PurgableObjectCache, EvictsTheLeastRecentlyUsed)
{
    std::vector<int> destroyed;
    Cache cache(2);
    Use(cache, S1, &destroyed);
    Use(cache, S2, &destroyed);
    Use(cache, S3, &destroyed);
    EXPECT_EQ(Keys(cache), (std::vector<int>{S3.id, S2.id})) << "S3 took S1's entry";
    EXPECT_EQ(destroyed, std::vector<int>{S1.id});

    // S3 was stamped 3 and this use stamps S2 with 4. When S1 returns, the ages are 1 and 0, so
    // position 0 changes hands again.
    Use(cache, S2, &destroyed);
    Use(cache, S1, &destroyed);
    EXPECT_EQ(Keys(cache), (std::vector<int>{S1.id, S2.id})) << "S3 was used least recently";
    EXPECT_EQ(destroyed, (std::vector<int>{S1.id, S3.id}));
}

TEST(PurgableObjectCache, AnEmptiedEntryIsReusedBeforeAnythingIsEvicted)
{
    for (bool byPurge : {false, true})
    {
        Cache cache(3);
        Use(cache, S1);
        Use(cache, S2);
        Use(cache, S3);
        if (byPurge)
        {
            Use(cache, S1);
            cache.Purge();
            Use(cache, S1);
            cache.Purge(); // S2 was not used since the first purge
        }
        else
            EXPECT_EQ(cache.Remove(S2), 0);
        EXPECT_TRUE(cache.GetEntry(1).IsEmpty());
        // In the purge run the mark was 4, so S3 with stamp 3 was emptied along with S2. The
        // search takes the first emptied entry, which is why S4 lands at position 1 in both runs.
        Use(cache, S4);
        EXPECT_EQ(Keys(cache), (std::vector<int>{S1.id, S4.id, S3.id})) << (byPurge ? "purge" : "remove");
        EXPECT_FALSE(cache.Get(S2, false)) << "S2's key went with the reuse";
    }
}

TEST(PurgableObjectCache, InvalidatingEmptiesTheSlotAndKeepsTheEntry)
{
    std::vector<int> destroyed;
    Cache cache(4);
    Use(cache, S1, &destroyed);
    Use(cache, S2, &destroyed);
    // The reset drops the object and zeroes the hits, and then this same lookup counts as the
    // first use.
    RCPtr<LItem>& slot = cache.Get(S1, true);
    EXPECT_FALSE(slot);
    EXPECT_EQ(destroyed, std::vector<int>{S1.id});
    EXPECT_EQ(Keys(cache), (std::vector<int>{S1.id, S2.id}));
    EXPECT_EQ(cache.GetEntry(0).hits, 1u) << "counted afresh from the reset";
}

TEST(PurgableObjectCache, PurgeDropsWhatWasNotUsedSinceThePreviousPurge)
{
    Cache cache(4);
    EXPECT_EQ(cache.Purge(), 0u) << "nothing used yet";

    Use(cache, S1);
    Use(cache, S2);
    EXPECT_EQ(cache.Purge(), 2u);
    EXPECT_FALSE(cache.GetEntry(0).IsEmpty()) << "the first purge after use keeps everything";
    // The mark is now 2. S1 with stamp 1 lies before it and goes; S2 with stamp 2 does not and
    // stays.
    EXPECT_EQ(cache.Purge(), 2u);
    EXPECT_TRUE(cache.GetEntry(0).IsEmpty());
    EXPECT_FALSE(cache.GetEntry(1).IsEmpty()) << "its stamp equals the mark";
    EXPECT_EQ(cache.GetEntry(0).stamp, 0u);
    EXPECT_EQ(cache.GetEntry(0).hits, 0u);

    EXPECT_EQ(cache.GetKeyCount(), 2) << "keys stay indexed";
}

TEST(PurgableObjectCache, AnEntryUsedBetweenTwoPurgesSurvivesTheSecond)
{
    Cache cache(4);
    Use(cache, S1);
    Use(cache, S2);
    Use(cache, S3);
    EXPECT_EQ(cache.Purge(), 3u);
    Use(cache, S1);
    // Measured against the mark 3 of the first purge: the stamps are 4, 2 and 3, so just S2 falls
    // below it.
    EXPECT_EQ(cache.Purge(), 4u);
    EXPECT_FALSE(cache.GetEntry(0).IsEmpty()) << "used between the purges";
    EXPECT_TRUE(cache.GetEntry(1).IsEmpty()) << "not used since the first purge";
    EXPECT_FALSE(cache.GetEntry(2).IsEmpty()) << "the last use before the first purge";
}

TEST(PurgableObjectCache, RemovingAnUnknownSourceChangesNothing)
{
    Cache cache(2);
    Use(cache, S1);
    EXPECT_EQ(cache.Remove(S2), 1);
    EXPECT_EQ(cache.Remove(S1), 0);
    // The emptied entry still holds its key, so the count does not drop.
    EXPECT_EQ(cache.GetKeyCount(), 1);
    // The one lookup moved the clock; removing is not a use.
    EXPECT_EQ(cache.GetUseClock(), 1u);
}

TEST(PurgableObjectCache, ASaturatedHitCountStaysThere)
{
    Cache cache(1);
    Use(cache, S1);
    // Writes the count directly, as reaching the limit through lookups would take over four
    // billion calls.
    auto& entry = const_cast<Cache::Entry&>(cache.GetEntry(0));
    // One below the limit: the next use reaches it, and the one after must not wrap to 0.
    entry.hits = std::numeric_limits<ULONG>::max() - 1;
    Use(cache, S1);
    EXPECT_EQ(entry.hits, std::numeric_limits<ULONG>::max());
    Use(cache, S1);
    EXPECT_EQ(entry.hits, std::numeric_limits<ULONG>::max());
}

TEST(PurgableObjectCache, TiesInAgeGoToTheFewerHits)
{
    // Ages tie only when the clock wraps past the stamps; give the entries equal stamps directly.
    Cache cache(2);
    Use(cache, S1);
    Use(cache, S1);
    Use(cache, S2);
    auto& first = const_cast<Cache::Entry&>(cache.GetEntry(0));
    auto& second = const_cast<Cache::Entry&>(cache.GetEntry(1));
    // The clock stands at 3, so both entries have age 2. The first becomes the candidate with 2
    // hits, then the second replaces it with 1, and S3 takes position 1.
    first.stamp = second.stamp = 1;
    EXPECT_EQ(first.hits, 2u);
    EXPECT_EQ(second.hits, 1u);
    Use(cache, S3);
    EXPECT_EQ(Keys(cache), (std::vector<int>{S1.id, S3.id}));
}

TEST(PurgableObjectCache, DestructionReleasesEveryObject)
{
    // Declared outside the block because the items write to it while the cache is being destroyed.
    std::vector<int> destroyed;
    {
        Cache cache(3);
        Use(cache, S1, &destroyed);
        Use(cache, S2, &destroyed);
    }
    // Sorted so that the test does not depend on the order in which the entries go.
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<int>{S1.id, S2.id}));
}
} // namespace
} // namespace QV::Testing
