// Lookup tables with a fixed number of buckets (2 to the power Bits), each bucket an exact-size
// array of shared key/value pairs in insertion order, scanned newest first. A key function takes
// the key from a stored value and a bits function picks the bucket from the key. There is no
// rehashing: the tables are sized for the few hundred drawing resources a renderer keeps.
//
// Keys made from an object's address are ULONG_PTR, never a narrower integer: two objects whose
// addresses differ only in the high half must not share a key.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Pair.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <concepts>
#include <type_traits>

namespace QV
{
// The bucket function of most tables: Bits bits of the key from bit Shift upwards.
template <unsigned Bits, unsigned Shift, class Key> ULONG GetBits(const Key& key)
{
    static_assert(std::is_integral_v<Key> && Bits < 32, "an integer key and fewer than 32 bits");
    using Unsigned = std::make_unsigned_t<Key>;
    return static_cast<ULONG>((static_cast<Unsigned>(key) >> Shift) & ((Unsigned{1} << Bits) - 1));
}

// The text of a pair: an integer key in hexadecimal, a key with a text of its own as that text.
template <class Key> WideString HashedKeyToString(const Key& key)
{
    if constexpr (std::is_integral_v<Key>)
        return WideString::Format(u"0x%I64x", static_cast<ULONG64>(key));
    else if constexpr (std::is_same_v<Key, WideString>)
        return key;
    else if constexpr (requires { { key.ToString() } -> std::convertible_to<WideString>; })
        return key.ToString();
    else
        return WideString();
}

template <class T, class Key, Key (*GetKey)(const T&), unsigned Bits, ULONG (*GetBucket)(const Key&)>
class HashedList
{
public:
    using PairType = LPair<Key, T, &HashedKeyToString<Key>, LTaggableObject>;
    using Bucket = RCPtrArray<PairType, 1, 0>;
    static constexpr ULONG BucketCount = ULONG{1} << Bits;

    HashedList() = default;
    HashedList(const HashedList&) = delete;
    HashedList& operator=(const HashedList&) = delete;

    virtual LONG GetCount() const { return mCount; }

    virtual void RemoveAll()
    {
        for (Bucket& bucket : mBuckets)
            bucket.SetCount(0);
        mCount = 0;
    }

    // True when a new pair was added, false when the value under an equal key was replaced.
    virtual bool Insert(const T& value)
    {
        const Key key = GetKey(value);
        Bucket& bucket = BucketOf(key);
        if (PairType* pair = FindPair(bucket, key))
        {
            pair->value = value;
            return false;
        }
        bucket.Add(RCPtr<PairType>(new PairType(key, value)));
        ++mCount;
        return true;
    }

    // The stored value, or the default given when the key is absent.
    virtual T* Find(const Key& key, T* defaultValue)
    {
        PairType* pair = FindPair(BucketOf(key), key);
        return pair != nullptr ? &pair->value : defaultValue;
    }

    virtual bool Remove(const Key& key)
    {
        Bucket& bucket = BucketOf(key);
        const LONG index = IndexOf(bucket, key);
        if (index < 0)
            return false;
        RCPtr<PairType> removed;
        bucket.RemoveItem(static_cast<ULONG>(index), removed);
        --mCount;
        return true;
    }

    virtual ~HashedList() = default;

    const T* Find(const Key& key, const T* defaultValue) const
    {
        return const_cast<HashedList*>(this)->Find(key, const_cast<T*>(defaultValue));
    }

private:
    Bucket& BucketOf(const Key& key) { return mBuckets[GetBucket(key) & (BucketCount - 1)]; }

    static LONG IndexOf(Bucket& bucket, const Key& key)
    {
        for (ULONG i = bucket.GetCount(); i-- > 0;)
            if (bucket.GetData()[i]->key == key)
                return static_cast<LONG>(i);
        return -1;
    }

    static PairType* FindPair(Bucket& bucket, const Key& key)
    {
        const LONG index = IndexOf(bucket, key);
        return index < 0 ? nullptr : bucket.GetData()[index].Get();
    }

    LONG mCount = 0;
    Bucket mBuckets[BucketCount];
};

// The identity of an object as a key: its whole address.
template <class T> ULONG_PTR IdentityKey(const T* object)
{
    return reinterpret_cast<ULONG_PTR>(object);
}

// The key and bucket functions of a map from shared objects, by the identity of the pair's first
// object.
template <class K, class V, unsigned Bits> struct RCPtrHalfMapHelper
{
    using Entry = LPair<ConstRCPtr<K>, RCPtr<V>, &ToString<ConstRCPtr<K>>, LTaggableObject>;
    using EntryRCPtr = RCPtr<Entry>;

    static const ConstRCPtr<K>& GetFirstRCPtr(const EntryRCPtr& entry) { return entry->key; }
    // The entry's key object, by identity.
    static ULONG_PTR GetKey(const EntryRCPtr& entry) { return IdentityKey(GetFirstRCPtr(entry).Get()); }
    // Bits of the address above the allocator's alignment.
    static ULONG GetHandleBits(const ULONG_PTR& key) { return GetBits<Bits, 4, ULONG_PTR>(key); }
};

// Shared objects mapped to shared values by the identity of the key object.
template <class K, class V, unsigned Bits> class RCPtrMap
{
public:
    using Helper = RCPtrHalfMapHelper<K, V, Bits>;
    using Entry = typename Helper::Entry;
    using EntryRCPtr = typename Helper::EntryRCPtr;

    LONG GetCount() const { return mList.GetCount(); }

    // Null when the key object has no entry.
    RCPtr<V> Find(const ConstRCPtr<K>& key) const
    {
        const EntryRCPtr* entry = mList.Find(IdentityKey(key.Get()), nullptr);
        return entry != nullptr ? (*entry)->value : RCPtr<V>();
    }

    // True for a new entry, false when the key object's value was replaced.
    bool Add(const ConstRCPtr<K>& key, const RCPtr<V>& value)
    {
        return mList.Insert(EntryRCPtr(new Entry(key, value)));
    }

    bool Remove(const ConstRCPtr<K>& key) { return mList.Remove(IdentityKey(key.Get())); }
    void Clear() { mList.RemoveAll(); }

private:
    HashedList<EntryRCPtr, ULONG_PTR, &Helper::GetKey, Bits, &Helper::GetHandleBits> mList;
};
} // namespace QV
