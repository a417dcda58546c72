// The process-wide registries of the skin model: counted references kept in an order of the
// owner's choosing (sorted by value, or in registration order), each entry owning one reference.
// A skin document decides how many entries there are and in what order they arrive, so no
// operation may cost in proportion to the registry: the entries lie in blocks of at most
// MaxBlock, a Fenwick tree over the block sizes finds a position in O(log n), and each instance's
// block is found by its address, so that an instance leaving its registry is not looked for from
// the first entry. One contiguous array would move every entry behind the insertion point, and
// reallocate, on each registration and each release.
//
// No lock: registries are used on the user-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/Win32Types.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace QV
{
// What a registry finds besides positions, as flags: nothing (an instance may then be held more
// than once); its instances by address (each registered once); also by name (T::GetName, exact
// code units; the owner tells each rename); also by value (T::GetValueHash, which must not change
// while the instance is registered and must agree for equal values).
namespace RegistryIndex
{
constexpr unsigned None = 0;
constexpr unsigned Address = 1;
constexpr unsigned Name = 2 | Address;
constexpr unsigned Value = 4 | Address;
} // namespace RegistryIndex

template <class T, class Ptr = ConstRCPtr<T>, unsigned Indexes = RegistryIndex::Address>
class InstanceRegistry
{
    static_assert(sizeof(Ptr) == sizeof(T*), "a counted pointer is one pointer");
    static constexpr bool ByAddress = (Indexes & RegistryIndex::Address) != 0;
    static constexpr bool ByName = (Indexes & RegistryIndex::Name) == RegistryIndex::Name;
    static constexpr bool ByValue = (Indexes & RegistryIndex::Value) == RegistryIndex::Value;

public:
    using Element = Ptr;
    using Instance = T;
    static constexpr ULONG MaxBlock = 512;

    InstanceRegistry() = default;
    InstanceRegistry(const InstanceRegistry&) = delete;
    InstanceRegistry& operator=(const InstanceRegistry&) = delete;

    // Every entry is released, first to last, once all have left the registry.
    ~InstanceRegistry()
    {
        std::vector<std::unique_ptr<Block>> blocks;
        blocks.swap(mBlocks);
        mTree.clear();
        mWhere.clear();
        mNamed.clear();
        mValued.clear();
        mCount = 0;
        for (const std::unique_ptr<Block>& block : blocks)
            for (T*& slot : block->slots)
            {
                Element taken;
                ExchangeReferences(taken, AsElement(slot));
            }
    }

    ULONG GetCount() const { return mCount; }

    // Raises Out of Range for a position past the last entry.
    const Element& operator[](ULONG index) const
    {
        if (index >= mCount)
            ThrowPastTheEnd("operator[]", __LINE__);
        const auto [block, offset] = Locate(index);
        return AsElement(mBlocks[block]->slots[offset]);
    }

    // The position of the instance, -1 when it is not registered here.
    LONG Find(const T* instance) const requires ByAddress
    {
        const auto found = mWhere.find(instance);
        if (found == mWhere.end())
            return -1;
        const Block& block = *found->second;
        for (ULONG i = 0; i < block.slots.size(); ++i)
            if (block.slots[i] == instance)
                return static_cast<LONG>(Prefix(block.index) + i);
        return -1;
    }

    // The registered instances of that name, in no order.
    const std::vector<const T*>& Named(const WideString& name) const requires ByName
    {
        return Bucket(mNamed, Key(name));
    }

    // The registered instance of that name that comes first; null for none.
    const T* FindByName(const WideString& name) const requires ByName
    {
        const std::vector<const T*>& named = Named(name);
        if (named.size() <= 1)
            return named.empty() ? nullptr : named.front();
        const T* first = named.front();
        LONG firstPosition = Find(first);
        for (const T* instance : named)
            if (const LONG position = Find(instance); position < firstPosition)
            {
                first = instance;
                firstPosition = position;
            }
        return first;
    }

    // After a registered instance's name changed from oldName.
    void Renamed(const T& instance, const WideString& oldName) requires ByName
    {
        if (mWhere.count(&instance) == 0)
            return;
        Forget(mNamed, Key(oldName), &instance);
        mNamed[Key(instance.GetName())].push_back(&instance);
    }

    // The registered instances whose values hash alike, in no order.
    const std::vector<const T*>& WithValueHash(std::size_t hash) const requires ByValue
    {
        return Bucket(mValued, hash);
    }

    // Answers the new count; E_INVALIDARG for a position past the end, for no instance or for
    // one registered already.
    LONG Insert(ULONG index, const Element& value)
    {
        // Held first: the value may be an entry of this registry.
        Element held(value);
        T* raw = const_cast<T*>(held.Get());
        if (index > mCount || raw == nullptr || (ByAddress && mWhere.count(raw) != 0))
            return E_INVALIDARG;
        if (mBlocks.empty())
        {
            mBlocks.push_back(std::make_unique<Block>());
            Rebuild(0);
        }
        ULONG block = static_cast<ULONG>(mBlocks.size() - 1);
        ULONG offset = static_cast<ULONG>(mBlocks[block]->slots.size());
        if (index < mCount)
            std::tie(block, offset) = Locate(index);
        Block& into = *mBlocks[block];
        into.slots.insert(into.slots.begin() + offset, nullptr);
        ExchangeReferences(AsElement(into.slots[offset]), held);
        if constexpr (ByAddress)
            mWhere.emplace(raw, &into);
        if constexpr (ByName)
            mNamed[Key(raw->GetName())].push_back(raw);
        if constexpr (ByValue)
            mValued[raw->GetValueHash()].push_back(raw);
        ++mCount;
        Add(block, 1);
        if (into.slots.size() > MaxBlock)
            Split(block);
        return static_cast<LONG>(mCount);
    }

    // Moves the entry's reference to out (after releasing what out held) and answers the new count.
    LONG RemoveItem(ULONG index, Element& out)
    {
        out = nullptr;
        if (index >= mCount)
            ThrowPastTheEnd("RemoveItem", __LINE__);
        const auto [block, offset] = Locate(index);
        Block& from = *mBlocks[block];
        if constexpr (ByAddress)
            mWhere.erase(from.slots[offset]);
        if constexpr (ByName)
            Forget(mNamed, Key(from.slots[offset]->GetName()), from.slots[offset]);
        if constexpr (ByValue)
            Forget(mValued, from.slots[offset]->GetValueHash(), from.slots[offset]);
        ExchangeReferences(out, AsElement(from.slots[offset]));
        from.slots.erase(from.slots.begin() + offset);
        --mCount;
        Add(block, -1);
        if (from.slots.empty())
            RemoveBlock(block);
        else if (from.slots.size() < MaxBlock / 4)
            MergeSmall(block);
        return static_cast<LONG>(mCount);
    }

    class Iterator
    {
    public:
        Iterator(const InstanceRegistry* registry, ULONG block, ULONG offset)
            : mRegistry(registry), mBlock(block), mOffset(offset)
        {
        }
        const Element& operator*() const { return AsElement(mRegistry->mBlocks[mBlock]->slots[mOffset]); }
        Iterator& operator++()
        {
            if (++mOffset == mRegistry->mBlocks[mBlock]->slots.size())
            {
                ++mBlock;
                mOffset = 0;
            }
            return *this;
        }
        bool operator==(const Iterator& other) const
        {
            return mBlock == other.mBlock && mOffset == other.mOffset;
        }

    private:
        const InstanceRegistry* mRegistry;
        ULONG mBlock;
        ULONG mOffset;
    };

    // Walks the registry as it is: an entry added or removed on the way ends the walk's meaning.
    Iterator begin() const { return Iterator(this, 0, 0); }
    Iterator end() const { return Iterator(this, static_cast<ULONG>(mBlocks.size()), 0); }

private:
    struct Block
    {
        std::vector<T*> slots;
        ULONG index = 0;
    };

    [[noreturn]] static void ThrowPastTheEnd(const char* operation, int line)
    {
        ThrowOutOfRange(FixedPlaceErrorText(ErrorKind::OutOfRange,
                                            std::string("QV::InstanceRegistry::") + operation,
                                            "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry", line)
                            .c_str());
    }

    static std::u16string Key(const WideString& name)
    {
        return name.IsEmpty() ? std::u16string()
                              : std::u16string(name.GetBuffer(), static_cast<std::size_t>(name.GetLength()));
    }

    template <class Map>
    static const std::vector<const T*>& Bucket(const Map& map, const typename Map::key_type& key)
    {
        static const std::vector<const T*> none;
        const auto found = map.find(key);
        return found == map.end() ? none : found->second;
    }

    template <class Map> static void Forget(Map& map, const typename Map::key_type& key, const T* instance)
    {
        const auto found = map.find(key);
        if (found == map.end())
            return;
        std::erase(found->second, instance);
        if (found->second.empty())
            map.erase(found);
    }

    static Element& AsElement(T*& slot) { return *reinterpret_cast<Element*>(&slot); }
    static const Element& AsElement(T* const& slot) { return *reinterpret_cast<const Element*>(&slot); }

    // The block holding the entry at the index and the entry's place in it; index < count.
    std::pair<ULONG, ULONG> Locate(ULONG index) const
    {
        const ULONG blocks = static_cast<ULONG>(mBlocks.size());
        ULONG position = 0;
        ULONG remaining = index;
        for (ULONG step = HighestBit(blocks); step != 0; step >>= 1)
            if (position + step <= blocks && mTree[position + step - 1] <= remaining)
            {
                position += step;
                remaining -= mTree[position - 1];
            }
        return {position, remaining};
    }

    // The number of entries in the blocks before this one.
    ULONG Prefix(ULONG block) const
    {
        ULONG sum = 0;
        for (ULONG i = block; i > 0; i -= i & (~i + 1))
            sum += mTree[i - 1];
        return sum;
    }

    void Add(ULONG block, LONG delta)
    {
        for (ULONG i = block + 1; i <= mTree.size(); i += i & (~i + 1))
            mTree[i - 1] += static_cast<ULONG>(delta);
    }

    static ULONG HighestBit(ULONG value)
    {
        ULONG bit = 1;
        while (value != 0 && bit <= value / 2)
            bit <<= 1;
        return value == 0 ? 0 : bit;
    }

    // After blocks came or went: their indices and the tree anew, in O(blocks).
    void Rebuild(ULONG fromBlock)
    {
        for (ULONG i = fromBlock; i < mBlocks.size(); ++i)
            mBlocks[i]->index = i;
        mTree.assign(mBlocks.size(), 0);
        for (ULONG i = 1; i <= mTree.size(); ++i)
        {
            mTree[i - 1] += static_cast<ULONG>(mBlocks[i - 1]->slots.size());
            const ULONG parent = i + (i & (~i + 1));
            if (parent <= mTree.size())
                mTree[parent - 1] += mTree[i - 1];
        }
    }

    void Split(ULONG block)
    {
        mBlocks.insert(mBlocks.begin() + block + 1, std::make_unique<Block>());
        Block& full = *mBlocks[block];
        Block& next = *mBlocks[block + 1];
        const auto half = full.slots.begin() + static_cast<std::ptrdiff_t>(full.slots.size() / 2);
        next.slots.assign(half, full.slots.end());
        full.slots.erase(half, full.slots.end());
        if constexpr (ByAddress)
            for (T* moved : next.slots)
                mWhere[moved] = &next;
        Rebuild(block);
    }

    void RemoveBlock(ULONG block)
    {
        mBlocks.erase(mBlocks.begin() + block);
        Rebuild(block);
    }

    // A block left small joins a neighbour with room, so that the blocks stay few.
    void MergeSmall(ULONG block)
    {
        for (const ULONG other : {block + 1, block - 1})
        {
            if (other >= mBlocks.size())
                continue;
            const ULONG first = std::min(block, other);
            Block& into = *mBlocks[first];
            Block& from = *mBlocks[first + 1];
            if (into.slots.size() + from.slots.size() > MaxBlock / 2)
                continue;
            if constexpr (ByAddress)
                for (T* moved : from.slots)
                    mWhere[moved] = &into;
            into.slots.insert(into.slots.end(), from.slots.begin(), from.slots.end());
            from.slots.clear();
            RemoveBlock(first + 1);
            return;
        }
    }

    std::vector<std::unique_ptr<Block>> mBlocks;
    // Fenwick tree of the block sizes.
    std::vector<ULONG> mTree;
    std::unordered_map<const T*, Block*> mWhere;
    // The instances of each name, and of each value hash, in no order.
    std::unordered_map<std::u16string, std::vector<const T*>> mNamed;
    std::unordered_map<std::size_t, std::vector<const T*>> mValued;
    ULONG mCount = 0;
};
template <class Registry> inline constexpr bool IsInstanceRegistry = false;
template <class T, class Ptr, unsigned Indexes>
inline constexpr bool IsInstanceRegistry<InstanceRegistry<T, Ptr, Indexes>> = true;

// The entry at a position of a registry or of an array of counted references.
template <class Registry> decltype(auto) EntryAt(const Registry& registry, ULONG index)
{
    if constexpr (IsInstanceRegistry<Registry>)
        return registry[index];
    else
        return registry.GetData()[index];
}
} // namespace QV
