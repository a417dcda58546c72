/*
 * Checks a pool that serves requests of exactly one size from reusable slots and passes other
 * sizes to the heap. The first tests drive a pool directly and compare addresses, fill bytes and
 * result codes; a threaded test looks for slots handed out twice. The remaining tests go through
 * new and delete of a class bound to its shared pool, up to a release during program exit. Freed
 * slots can be inspected because the pool keeps their memory.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/ReuseAllocator.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

using namespace QV;

namespace
{
// An aggregate with a trivial destructor, so tests may give its storage back without destroying
// it. Its size decides the route: a request for sizeof(Record) gets a slot.
struct Record
{
    std::uint64_t stamp;
    double level;
    char name[20];
};

using RecordPool = ReuseAllocator<Record, 4>;

// Compares raw bytes, padding included. The storage must be a slot whose pool still exists; a
// block from the heap is gone once freed.
bool FilledWithReuseByte(const void* storage, std::size_t size = sizeof(Record))
{
    const auto* bytes = static_cast<const unsigned char*>(storage);
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != ReuseFillByte)
            return false;
    return true;
}

TEST(ReuseAllocator, HandsOutTheMostRecentlyFreedSlotFirst)
{
    RecordPool pool(false);
    void* a = pool.Allocate(sizeof(Record));
    void* b = pool.Allocate(sizeof(Record));
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.Free(a), S_OK);
    EXPECT_EQ(pool.Allocate(sizeof(Record)), a);
    // Freed in the order a, b, so b lies on top: the next two requests get b and then a, and the
    // third finds the list empty and needs a new slot.
    EXPECT_EQ(pool.Free(a), S_OK);
    EXPECT_EQ(pool.Free(b), S_OK);
    EXPECT_EQ(pool.Allocate(sizeof(Record)), b);
    EXPECT_EQ(pool.Allocate(sizeof(Record)), a);
    void* c = pool.Allocate(sizeof(Record));
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

TEST(ReuseAllocator, FillsFreedStorageUntilItIsHandedOutAgain)
{
    RecordPool pool(true);
    auto* record = new (pool.Allocate(sizeof(Record))) Record{42, 0.5, "input"};
    EXPECT_EQ(record->stamp, 42u);
    pool.Free(record);
    EXPECT_TRUE(FilledWithReuseByte(record));
    // Allocate does not clear a reused slot, so the fill is still there until the caller writes.
    EXPECT_TRUE(FilledWithReuseByte(pool.Allocate(sizeof(Record))));
}

TEST(ReuseAllocator, TakesOtherSizesFromTheHeapWithoutTouchingThePool)
{
    RecordPool pool(false);
    // Before any slot exists, and after.
    void* early = pool.Allocate(sizeof(Record) + 8);
    // The header of a heap block has index -1, so Free hands it back without consulting the slot
    // table, which is still empty here.
    EXPECT_EQ(pool.Free(early), S_OK);
    void* a = pool.Allocate(sizeof(Record));
    pool.Free(a);
    // One size below sizeof(Record) and one above: the route depends on equality, not on what
    // would fit in a slot.
    void* small = pool.Allocate(1);
    void* large = pool.Allocate(4096);
    EXPECT_NE(small, a);
    EXPECT_NE(large, a);
    static_cast<char*>(large)[4095] = 1;
    EXPECT_EQ(pool.Free(large), S_OK);
    EXPECT_EQ(pool.Free(small), S_OK);
    // The free list still has a on top.
    EXPECT_EQ(pool.Allocate(sizeof(Record)), a);
    EXPECT_EQ(pool.Free(nullptr), S_OK);
}

TEST(ReuseAllocator, RefusesADoubleFreeSoThatNoSlotIsHandedOutTwice)
{
    RecordPool pool(false);
    void* a = pool.Allocate(sizeof(Record));
    EXPECT_EQ(pool.Free(a), S_OK);
    // The header of a now holds its free list position, 0, instead of -1, and that is what refuses
    // the second call.
    EXPECT_EQ(pool.Free(a), E_FAIL);
    void* first = pool.Allocate(sizeof(Record));
    // Had a been listed twice, it would come back here a second time.
    void* second = pool.Allocate(sizeof(Record));
    EXPECT_EQ(first, a);
    EXPECT_NE(second, a);
}

TEST(ReuseAllocator, RefusesStorageOfAnotherPool)
{
    RecordPool pool(false);
    RecordPool other(false);
    void* mine = pool.Allocate(sizeof(Record));
    // other has no slots yet, so index 0 from the header of mine is out of range.
    EXPECT_EQ(other.Free(mine), E_INVALIDARG);
    // With a slot of its own, other accepts index 0 as in range, and the comparison of block
    // addresses has to tell the two apart.
    other.Allocate(sizeof(Record));
    EXPECT_EQ(other.Free(mine), E_INVALIDARG);
    EXPECT_EQ(pool.Free(mine), S_OK);
}

TEST(ReuseAllocator, DestroyedWithSlotsInUseFreesThemWithoutDestroyingTheObjects)
{
    // Its destructor leaves a trace outside the pool, so a pool that destroyed objects would be
    // noticed.
    struct Watched
    {
        bool* destroyed;
        ~Watched() { *destroyed = true; }
    };
    bool destroyed = false;
    {
        ReuseAllocator<Watched, 2> pool(false);
        new (pool.Allocate(sizeof(Watched))) Watched{&destroyed};
        new (pool.Allocate(sizeof(Watched))) Watched{&destroyed};
        // A third slot, one more than N = 2, is taken and freed, so the destructor meets slots in
        // use and a free one.
        pool.Free(pool.Allocate(sizeof(Watched)));
    }
    // The leak checker would report a slot that was not freed.
    EXPECT_FALSE(destroyed);
}

TEST(ReuseAllocator, GivesDistinctStorageToThreadsWorkingAtOnce)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 64;
    constexpr int Rounds = 200;
    ReuseAllocator<Record, 32> pool(true);
    std::vector<std::vector<Record*>> held(Threads);
    // The extra party is the main thread. Between the two barriers the workers leave held alone,
    // so the main thread can read it without a lock.
    std::barrier allHolding(Threads + 1);
    std::barrier checked(Threads + 1);
    std::vector<int> overwritten(Threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                for (int round = 0; round < Rounds; ++round)
                {
                    for (int i = 0; i < PerThread; ++i)
                    {
                        auto* record = static_cast<Record*>(pool.Allocate(sizeof(Record)));
                        // The thread goes into the upper 32 bits and a running number into the
                        // lower: thread 2, round 3, i = 5 gives 2 and 3 * 64 + 5 = 197.
                        record->stamp =
                            (std::uint64_t{static_cast<unsigned>(t)} << 32) | (round * PerThread + i);
                        held[t].push_back(record);
                    }
                    allHolding.arrive_and_wait();
                    checked.arrive_and_wait();
                    for (int i = 0; i < PerThread; ++i)
                    {
                        const std::uint64_t stamp =
                            (std::uint64_t{static_cast<unsigned>(t)} << 32) | (round * PerThread + i);
                        // A slot given to two threads at once would carry the stamp of whichever
                        // wrote last.
                        if (held[t][i]->stamp != stamp)
                            ++overwritten[t];
                        pool.Free(held[t][i]);
                    }
                    held[t].clear();
                }
            });
    int duplicates = 0;
    for (int round = 0; round < Rounds; ++round)
    {
        allHolding.arrive_and_wait();
        std::set<Record*> addresses;
        // Each round should yield 4 * 64 = 256 different addresses; insert reports false for one
        // already seen.
        for (const auto& records : held)
            for (Record* record : records)
                duplicates += addresses.insert(record).second ? 0 : 1;
        // Lets the workers free their slots and clear held, so held must not be read after this.
        checked.arrive_and_wait();
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(overwritten, std::vector<int>(Threads, 0));
}

// ---- Per-class pools ----------------------------------------------------------------------------------
class Pooled : public PooledObject<Pooled, 4, true>
{
public:
    // Virtual, so that deleting a LargerPooled through a Pooled pointer destroys the whole object.
    virtual ~Pooled() = default;
    int value = 0;
};

// The extra bytes make its size differ from Pooled, which is what sends it to the heap although it
// inherits the same operator new.
class LargerPooled : public Pooled
{
public:
    char extra[64] = {};
};

TEST(PooledObject, NewAndDeleteGoThroughTheClassPool)
{
    auto* first = new Pooled;
    Pooled* address = first;
    delete first;
    EXPECT_TRUE(FilledWithReuseByte(address, sizeof(Pooled)));
    auto* second = new Pooled;
    EXPECT_EQ(second, address);
    // A derived class is a foreign size: it comes from the heap and goes back there.
    Pooled* derived = new LargerPooled;
    EXPECT_NE(derived, address);
    delete derived;
    delete second;
    using ClassPool = ReuseAllocator<Pooled, 4>;
    // The pool is chosen by all three arguments, so they must match those of the base class of
    // Pooled to reach the pool that new uses.
    ClassPool& pool = SharedReusePool<Pooled, 4, true>();
    EXPECT_EQ(&pool, (&SharedReusePool<Pooled, 4, true>()));
}

// Made before any pool and destroyed after every static made later, it releases its object when
// a pool that ended with the program would already be gone; the sanitizer then reports the use
// of freed memory at exit.
struct HeldUntilExit
{
    // Deleting null does nothing, so a run that leaves out the test below still ends normally.
    ~HeldUntilExit() { delete object; }
    Pooled* object = nullptr;
};
HeldUntilExit gHeldUntilExit;

TEST(PooledObject, OutlivesItsLastUserAtExit)
{
    gHeldUntilExit.object = new Pooled;
    gHeldUntilExit.object->value = 7;
    EXPECT_EQ(gHeldUntilExit.object->value, 7);
}
} // namespace
