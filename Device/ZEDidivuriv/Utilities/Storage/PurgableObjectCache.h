// A bounded cache of objects built from sources (display lists, textures, cached bitmaps, paths,
// fonts): a fixed table of entries, an index from key to entry, a use clock, least-recently-used
// eviction with the hit count breaking ties, and a purge that drops what was not used since the
// previous purge. The owner builds the objects itself: a lookup answers the entry's slot, and an
// empty slot is the owner's to fill.
//
// Once an entry has a key it keeps one; only eviction gives it another. Entries with a key are
// always the first ones of the table. Used on the drawing thread only: no lock.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/HashedList.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace QV
{
template <class Obj, class Key> class PurgableCacheEntry
{
public:
    virtual ~PurgableCacheEntry() = default;

    virtual bool IsEmpty() const { return !object; }

    void Reset()
    {
        object = nullptr;
        stamp = 0;
        hits = 0;
    }

    Key key{};
    RCPtr<Obj> object;
    // The cache's use clock at the last use; 0 when reset.
    ULONG stamp = 0;
    // Uses since the last reset, saturating.
    ULONG hits = 0;
};

template <class Obj, class Source, class Key, Key (*GetID)(const Source&), unsigned Bits,
          ULONG (*GetBucket)(const Key&)>
class PurgableObjectCache
{
public:
    using Entry = PurgableCacheEntry<Obj, Key>;

    static Key GetEntryID(Entry* const& entry) { return entry->key; }

    // At least one entry.
    explicit PurgableObjectCache(LONG capacity)
        : mCapacity(std::max<LONG>(capacity, 1)), mEntries(new Entry[static_cast<std::size_t>(mCapacity)])
    {
    }

    PurgableObjectCache(const PurgableObjectCache&) = delete;
    PurgableObjectCache& operator=(const PurgableObjectCache&) = delete;

    // The entries go before the index.
    virtual ~PurgableObjectCache() { mEntries.reset(); }

    // The slot of the source's entry; with invalidate, a present entry is emptied first.
    RCPtr<Obj>& Get(const Source& source, bool invalidate)
    {
        const Key key = GetID(source);
        Entry* entry = FindEntry(key);
        if (entry != nullptr)
        {
            if (invalidate)
                entry->Reset();
        }
        else if (mIndex.GetCount() < mCapacity)
        {
            entry = &mEntries[mIndex.GetCount()];
            Assign(*entry, key);
        }
        else
        {
            entry = &mEntries[Victim()];
            mIndex.Remove(entry->key);
            Assign(*entry, key);
        }
        if (entry->hits != std::numeric_limits<ULONG>::max())
            ++entry->hits;
        entry->stamp = ++mUseClock;
        return entry->object;
    }

    // 0 when the source had an entry (now empty, its key kept), 1 when it had none.
    LONG Remove(const Source& source)
    {
        Entry* entry = FindEntry(GetID(source));
        if (entry == nullptr)
            return 1;
        entry->Reset();
        return 0;
    }

    // Empties every entry not used since the previous purge; answers the new purge mark.
    ULONG Purge()
    {
        for (LONG i = 0; i < mCapacity; ++i)
            if (static_cast<LONG>(mEntries[i].stamp - mPurgeMark) < 0)
                mEntries[i].Reset();
        mPurgeMark = mUseClock;
        return mPurgeMark;
    }

    LONG GetCapacity() const { return mCapacity; }
    LONG GetKeyCount() const { return mIndex.GetCount(); }
    ULONG GetUseClock() const { return mUseClock; }
    const Entry& GetEntry(LONG index) const { return mEntries[index]; }

private:
    Entry* FindEntry(const Key& key)
    {
        Entry** found = mIndex.Find(key, nullptr);
        return found != nullptr ? *found : nullptr;
    }

    void Assign(Entry& entry, const Key& key)
    {
        entry.Reset();
        entry.key = key;
        Entry* indexed = &entry;
        mIndex.Insert(indexed);
    }

    // The first emptied entry, else the one unused longest, the fewer hits breaking ties, then
    // the lower position.
    LONG Victim() const
    {
        LONG candidate = 0;
        ULONG candidateAge = 0;
        ULONG candidateHits = std::numeric_limits<ULONG>::max();
        for (LONG i = 0; i < mCapacity; ++i)
        {
            const Entry& entry = mEntries[i];
            if (entry.IsEmpty())
                return i;
            const ULONG age = mUseClock - entry.stamp;
            if (age > candidateAge || (age == candidateAge && entry.hits < candidateHits))
            {
                candidate = i;
                candidateAge = age;
                candidateHits = entry.hits;
            }
        }
        return candidate;
    }

    LONG mCapacity;
    ULONG mUseClock = 0;
    ULONG mPurgeMark = 0;
    std::unique_ptr<Entry[]> mEntries;
    HashedList<Entry*, Key, &PurgableObjectCache::GetEntryID, Bits, GetBucket> mIndex;
};
} // namespace QV
