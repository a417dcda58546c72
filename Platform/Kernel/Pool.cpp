// Pool with tags: every block carries a header with its tag, so that a free with another tag, a
// double free and what is still live at shutdown can be reported per tag.
#include "Platform/Kernel/KernelInternal.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>

using namespace platform;
using namespace platform::detail;

namespace
{
// Written at allocation; FreeBlock and ResetPool overwrite it with kFreedMagic just before the
// memory goes back to the heap.
constexpr uint64_t kLiveMagic = 0x4C4F4F50564C4956ull; // "VILVPOOL"
constexpr uint64_t kFreedMagic = 0x44454552464C4F50ull;
constexpr unsigned char kNewFill = 0xCD;   // shows code that relies on zeroed memory it never zeroed
constexpr unsigned char kFreedFill = 0xDD; // shows use after free

// The alignment rounds sizeof(Header) up to a multiple of 16, so the caller's bytes, which start
// right after the header, stay aligned to 16 as well.
struct alignas(16) Header
{
    uint64_t magic;
    ULONG tag;
    POOL_TYPE type;
    size_t size;
    Header* prev;
    Header* next;
};

struct Fault
{
    ULONG tag;          // 0: any tag
    unsigned countdown; // 0: every allocation with the tag
};

std::mutex gPoolLock;
// Sentinel of a circular list: an empty list points at itself, so linking and unlinking need no
// null checks.
Header gLive{0, 0, NonPagedPool, 0, &gLive, &gLive};
// The same blocks as the list, found by address alone, so a pointer can be judged without reading
// what it points to.
std::unordered_set<Header*> gLiveSet;
std::map<ULONG, uint64_t> gAllocations;
std::vector<Fault> gFaults;

// Call with gPoolLock held, as it changes gFaults. Faults are tried in the order added, and the
// first to fire ends the search, so later ones are not counted down by that allocation. A
// countdown of 3 goes 2, 1, 0: the third matching allocation fails and the entry goes.
bool ShouldFail(ULONG tag)
{
    for (auto it = gFaults.begin(); it != gFaults.end(); ++it)
    {
        if (it->tag != 0 && it->tag != tag)
            continue;
        if (it->countdown == 0)
            return true;
        if (--it->countdown == 0)
        {
            // The erase invalidates the iterator, so the loop must not go on after it.
            gFaults.erase(it);
            return true;
        }
    }
    return false;
}

Header* HeaderOf(PVOID p)
{
    return reinterpret_cast<Header*>(static_cast<char*>(p) - sizeof(Header));
}

void FreeBlock(PVOID p, ULONG tag, bool checkTag)
{
    CheckCeiling(Call::ExFreePool);
    if (!p)
    {
        Violate(Violation::PoolBadFree, "free of a null pointer");
        return;
    }
    Header* h = HeaderOf(p);
    std::unique_lock g(gPoolLock);
    // Looked up before the header is read: a block freed twice is no longer ours to read.
    if (!gLiveSet.count(h))
    {
        g.unlock();
        Violate(Violation::PoolBadFree, "block freed twice, or not a pool block");
        return;
    }
    if (checkTag && h->tag != tag)
    {
        // The text is built under the lock because it reads the header. A wrong tag is only
        // reported: the block is still freed below, so it does not count as a leak too.
        std::string text = "block of tag '" + TagText(h->tag) + "' freed with '" + TagText(tag) + "'";
        g.unlock();
        Violate(Violation::PoolFreeWithWrongTag, text);
        g.lock();
    }
    h->prev->next = h->next;
    h->next->prev = h->prev;
    gLiveSet.erase(h);
    const ULONG blockTag = h->tag;
    g.unlock();
    // Runs before the fill and the free, while the block still has its contents and its size can
    // be read.
    CheckReleasedMemory(p, h->size, [blockTag] { return "pool of tag '" + TagText(blockTag) + "'"; });
    h->magic = kFreedMagic;
    std::memset(p, kFreedFill, h->size);
    std::free(h);
}
} // namespace

namespace platform
{
// Reads the lowest byte first: 0x41424344 gives "DCBA". Bytes that do not print become '?', so the
// text is four characters long whatever the tag.
std::string TagText(ULONG tag)
{
    std::string t;
    for (int i = 0; i < 4; ++i)
    {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        t += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return t;
}

// Sums the live blocks per tag, in ascending order of tag value. Bytes are those asked for,
// without headers.
std::vector<PoolTagUsage> Machine::LivePool()
{
    std::map<ULONG, PoolTagUsage> byTag;
    std::lock_guard g(gPoolLock);
    for (Header* h = gLive.next; h != &gLive; h = h->next)
    {
        auto& u = byTag[h->tag];
        u.tag = h->tag;
        ++u.blocks;
        u.bytes += h->size;
    }
    std::vector<PoolTagUsage> out;
    for (auto& [tag, u] : byTag)
        out.push_back(u);
    return out;
}

size_t Machine::LiveBlocks(ULONG tag)
{
    size_t n = 0;
    std::lock_guard g(gPoolLock);
    for (Header* h = gLive.next; h != &gLive; h = h->next)
        n += h->tag == tag;
    return n;
}

uint64_t Machine::AllocationCount(ULONG tag)
{
    std::lock_guard g(gPoolLock);
    auto it = gAllocations.find(tag);
    return it == gAllocations.end() ? 0 : it->second;
}

// An n of 0 is taken as 1, since a stored countdown of 0 means every allocation.
void Machine::FailNthAllocation(ULONG tag, unsigned n)
{
    std::lock_guard g(gPoolLock);
    gFaults.push_back({tag, n == 0 ? 1 : n});
}

void Machine::FailAllAllocations(ULONG tag)
{
    std::lock_guard g(gPoolLock);
    gFaults.push_back({tag, 0});
}

void Machine::ClearFaults()
{
    {
        std::lock_guard g(gPoolLock);
        gFaults.clear();
    }
    FailNthWorkItemAllocation(0);
}
} // namespace platform

namespace platform::detail
{
// LivePool has released gPoolLock by the time it returns, so the reports are made without it.
void ReportPoolLeaks()
{
    for (const PoolTagUsage& u : Machine::LivePool())
        Violate(Violation::PoolLeak, "tag '" + TagText(u.tag) + "': " + std::to_string(u.blocks) +
                                         " block(s), " + std::to_string(u.bytes) + " bytes");
}

// Frees what is still live without reporting it, so ReportPoolLeaks has to run first for leaks to
// be seen.
void ResetPool()
{
    std::lock_guard g(gPoolLock);
    for (Header* h = gLive.next; h != &gLive;)
    {
        Header* next = h->next;
        h->magic = kFreedMagic;
        std::free(h);
        h = next;
    }
    gLive.next = gLive.prev = &gLive;
    gLiveSet.clear();
    gAllocations.clear();
    gFaults.clear();
}
} // namespace platform::detail

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag)
{
    CheckCeiling(Call::ExAllocatePool);
    if (type == PagedPool && KeGetCurrentIrql() > APC_LEVEL)
        Violate(Violation::PagedPoolAboveApcLevel, "tag '" + TagText(tag) + "'");
    // The limit also keeps the sum with the header size below from overflowing.
    if (bytes > (SIZE_T(1) << 40))
        return nullptr;
    std::unique_lock g(gPoolLock);
    // Counted before the fault check, so attempts made to fail count too; requests over the limit
    // do not.
    ++gAllocations[tag];
    if (ShouldFail(tag))
        return nullptr;
    // The heap call and the fill need no lock: no other thread can reach the block until it is
    // linked below.
    g.unlock();
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
    if (!h)
        return nullptr;
    h->magic = kLiveMagic;
    h->tag = tag;
    h->type = type;
    h->size = bytes;
    PVOID p = h + 1;
    std::memset(p, kNewFill, bytes);
    g.lock();
    h->next = &gLive;
    h->prev = gLive.prev;
    gLive.prev->next = h;
    gLive.prev = h;
    gLiveSet.insert(h);
    return p;
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes)
{
    return ExAllocatePoolWithTag(type, bytes, PoolTag("None"));
}

void ExFreePoolWithTag(PVOID p, ULONG tag)
{
    FreeBlock(p, tag, true);
}

void ExFreePool(PVOID p)
{
    FreeBlock(p, 0, false);
}
