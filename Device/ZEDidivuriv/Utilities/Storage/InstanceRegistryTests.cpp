/*
 * Tests a registry that keeps reference-counted instances in positional order and answers lookups
 * by address or by name. Entries write their id to a vector when they are destroyed, so a test
 * sees when the last reference went and in what order. That vector has to be declared before the
 * registry and the handles, since their destructors still write to it. The last test uses a class
 * that enters itself into a static registry on creation and leaves it through its release hook.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"

#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace QV::Testing
{
namespace
{
// The private destructor leaves deletion to the reference count, so an entry cannot stand on the
// stack or be deleted directly.
class LRegistryEntry : public virtual LRefCountedObject
{
public:
    LRegistryEntry(int id, std::vector<int>* released, const WideString& name = WideString())
        : mName(name), mId(id), mReleased(released)
    {
    }

    int Id() const { return mId; }
    const WideString& GetName() const { return mName; }

    // Renamed by the tests as an owner renames its entries.
    WideString mName;

private:
    ~LRegistryEntry() override
    {
        // Entries made without a log pass null and go unrecorded.
        if (mReleased != nullptr)
            mReleased->push_back(mId);
    }

    int mId;
    std::vector<int>* mReleased;
};

using EntryRegistry = InstanceRegistry<LRegistryEntry>;
using NamedEntryRegistry = InstanceRegistry<LRegistryEntry, ConstRCPtr<LRegistryEntry>, RegistryIndex::Name>;

ConstRCPtr<LRegistryEntry> MakeEntry(int id, std::vector<int>* released = nullptr,
                                     const WideString& name = WideString())
{
    return ConstRCPtr<LRegistryEntry>(new LRegistryEntry(id, released, name));
}

// Walks the registry's iterators, so the order is checked apart from operator[] and Find.
std::vector<int> EntryIds(const EntryRegistry& registry)
{
    std::vector<int> ids;
    for (const ConstRCPtr<LRegistryEntry>& entry : registry)
        ids.push_back(entry->Id());
    return ids;
}

// Insertions and removals at random places, far past one block, against a plain vector: each
// position, each address and each count as the vector has them, and every reference handed back.
TEST(InstanceRegistry, KeepsTheOrderOfAPlainArrayThroughInsertionsAndRemovalsAnywhere)
{
    std::vector<int> released;
    std::vector<ConstRCPtr<LRegistryEntry>> model;
    std::size_t remaining = 0;
    {
        EntryRegistry registry;
        // The fixed seed repeats the same run of operations, so a failing round can be reproduced.
        std::mt19937 random(7);
        int next = 0;
        for (int round = 0; round < 12000; ++round)
        {
            // Below 200 entries it always inserts. Above that, 3 rounds in 5 insert until round
            // 8000, a net gain of about one entry in five rounds, which reaches roughly 1760.
            // Afterwards 1 in 5 inserts, and the registry shrinks back towards 200.
            const bool grow = model.size() < 200 || random() % 5 < (round < 8000 ? 3u : 1u);
            if (grow)
            {
                // The + 1 lets the position equal the size, which appends.
                const ULONG at = static_cast<ULONG>(random() % (model.size() + 1));
                // Runs at the front, at the back and at one place, as sorted registries fill.
                const ULONG place =
                    round % 3 == 0 ? 0 : (round % 3 == 1 ? static_cast<ULONG>(model.size()) : at);
                const ConstRCPtr<LRegistryEntry> entry = MakeEntry(next++, &released);
                // A successful insertion returns the new count.
                ASSERT_EQ(registry.Insert(place, entry), static_cast<LONG>(model.size() + 1));
                model.insert(model.begin() + place, entry);
            }
            else
            {
                // The modulus is never zero: this branch is reached only with at least 200
                // entries.
                const ULONG at = static_cast<ULONG>(random() % model.size());
                ConstRCPtr<LRegistryEntry> taken;
                ASSERT_EQ(registry.RemoveItem(at, taken), static_cast<LONG>(model.size() - 1));
                // Compared before the erase, while the model still has the entry at that position.
                ASSERT_EQ(taken.Get(), model[at].Get());
                model.erase(model.begin() + at);
            }
            // A full comparison costs a walk and a Find for each entry, so it runs at every 997th
            // round and once more after the last.
            if (round % 997 == 0 || round == 11999)
            {
                ASSERT_EQ(registry.GetCount(), model.size());
                for (ULONG i = 0; i < model.size(); ++i)
                {
                    ASSERT_EQ(registry[i].Get(), model[i].Get()) << "position " << i << " round " << round;
                    ASSERT_EQ(registry.Find(model[i].Get()), static_cast<LONG>(i));
                }
                std::vector<int> ids;
                for (const ConstRCPtr<LRegistryEntry>& entry : model)
                    ids.push_back(entry->Id());
                ASSERT_EQ(EntryIds(registry), ids);
            }
        }
        // Iterating by reference matters here: a copied handle would raise the count to 3.
        for (const ConstRCPtr<LRegistryEntry>& entry : model)
            EXPECT_EQ(entry->GetRefCount(), 2) << "the model's reference and the registry's";
        remaining = model.size();
        // Drops the ids of entries removed during the rounds, so that only the remaining ones are
        // counted from here on.
        released.clear();
        model.clear();
        EXPECT_TRUE(released.empty()) << "the registry still holds each";
    }
    // The closing brace destroyed the registry, which held the last references once the model was
    // cleared.
    EXPECT_EQ(released.size(), remaining);
}

TEST(InstanceRegistry, RefusesWhatAnArrayOfRegisteredInstancesCannotHold)
{
    EntryRegistry registry;
    const ConstRCPtr<LRegistryEntry> a = MakeEntry(1);
    // In an empty registry 0 is the only position that can be inserted at.
    EXPECT_EQ(registry.Insert(1, a), E_INVALIDARG) << "past the end";
    EXPECT_EQ(registry.Insert(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(registry.Insert(0, a), 1);
    EXPECT_EQ(registry.Insert(1, a), E_INVALIDARG) << "registered once";
    // The temporary entry lives until the statement ends, so its address cannot be that of the
    // registered one.
    EXPECT_EQ(registry.Find(MakeEntry(2).Get()), -1);
    ConstRCPtr<LRegistryEntry> taken = MakeEntry(3);
    EXPECT_THROW(registry.RemoveItem(1, taken), Exception<std::out_of_range>);
    EXPECT_THROW(static_cast<void>(registry[1]), Exception<std::out_of_range>);
    // None of the refused calls changed the contents.
    EXPECT_EQ(registry.GetCount(), 1u);
}

TEST(InstanceRegistry, WithoutAnAddressIndexHoldsOneInstanceMoreThanOnce)
{
    InstanceRegistry<LRegistryEntry, ConstRCPtr<LRegistryEntry>, RegistryIndex::None> sequence;
    const ConstRCPtr<LRegistryEntry> a = MakeEntry(1);
    EXPECT_EQ(sequence.Insert(0, a), 1);
    EXPECT_EQ(sequence.Insert(0, a), 2);
    // One reference is the local handle's, two are the sequence's.
    EXPECT_EQ(a->GetRefCount(), 3);
}

// Taken away, the registry lets go of all its entries first to last, and an entry's release that
// looks into the registry finds it empty.
TEST(InstanceRegistry, GoingReleasesFirstToLastOnceAllHaveLeft)
{
    std::vector<int> released;
    {
        EntryRegistry registry;
        // The handle from MakeEntry ends with the statement, leaving the registry as sole owner.
        // Ids rise with position, so sorted ids below mean release from first to last.
        for (int i = 0; i < 1500; ++i)
            registry.Insert(static_cast<ULONG>(i), MakeEntry(i, &released));
    }
    // The count is asserted first because an empty log would also pass as sorted.
    ASSERT_EQ(released.size(), 1500u);
    EXPECT_TRUE(std::is_sorted(released.begin(), released.end()));
}

TEST(InstanceRegistry, FindsByNameTheFirstOfThatNameAndFollowsRenames)
{
    NamedEntryRegistry registry;
    const ConstRCPtr<LRegistryEntry> later = MakeEntry(1, nullptr, u"same");
    const ConstRCPtr<LRegistryEntry> first = MakeEntry(2, nullptr, u"same");
    const ConstRCPtr<LRegistryEntry> other = MakeEntry(3, nullptr, u"other");
    registry.Insert(0, later);
    registry.Insert(1, other);
    // The order is now first, later, other. The lookup must go by position, since "later" was
    // inserted earlier.
    registry.Insert(0, first);
    EXPECT_EQ(registry.FindByName(u"same"), first.Get());
    EXPECT_EQ(registry.FindByName(u"Same"), nullptr) << "exact code units";

    LRegistryEntry& renamed = const_cast<LRegistryEntry&>(*first);
    // A copy, because the next line overwrites the name and Renamed needs the old one to find
    // where the entry was indexed.
    const WideString oldName = renamed.mName;
    renamed.mName = u"new";
    registry.Renamed(renamed, oldName);
    EXPECT_EQ(registry.FindByName(u"same"), later.Get());
    EXPECT_EQ(registry.FindByName(u"new"), first.Get());

    ConstRCPtr<LRegistryEntry> taken;
    // Removal has to clear the name index too: "first" has been renamed, so nobody is left under
    // "same".
    registry.RemoveItem(static_cast<ULONG>(registry.Find(later.Get())), taken);
    EXPECT_EQ(registry.FindByName(u"same"), nullptr);
}

// The class helpers find a registered instance through the registry's own index, also when given
// as the shared base.
class LIndexedInstance;
// Needs only the declaration of the class, whose own members call this function. The registry is
// built at the first call and shared by all later ones.
InstanceRegistry<LIndexedInstance>& IndexedInstances()
{
    static InstanceRegistry<LIndexedInstance> registry;
    return registry;
}

class LIndexedInstance : public virtual LRefCountedObject
{
public:
    static ConstRCPtr<LIndexedInstance> Create()
    {
        ConstRCPtr<LIndexedInstance> created(new LIndexedInstance());
        Register(IndexedInstances(), 0, created);
        return created;
    }
    // The registry holds a reference of its own, which would keep the instance alive after the
    // outside handles are gone. This hook gives it up.
    HRESULT ReleaseInternalReferences() override
    {
        return ReleaseRegisteredInstance(IndexedInstances(), *this);
    }
};

TEST(InstanceRegistry, TheLastOutsideReferenceTakesAnInstanceOutOfAnyPlace)
{
    std::vector<ConstRCPtr<LIndexedInstance>> held;
    for (int i = 0; i < 2000; ++i)
        held.push_back(LIndexedInstance::Create());
    EXPECT_EQ(FindRegistered(IndexedInstances(), static_cast<const LRefCountedObject&>(*held[5])),
              IndexedInstances().Find(held[5].Get()));
    // Dropping the even positions takes 1000 of the 2000 instances out of scattered places, and
    // the odd ones must still be found after the shifts.
    for (std::size_t i = 0; i < held.size(); i += 2)
        held[i] = nullptr;
    ASSERT_EQ(IndexedInstances().GetCount(), 1000u);
    for (std::size_t i = 1; i < held.size(); i += 2)
        EXPECT_GE(IndexedInstances().Find(held[i].Get()), 0);
    held.clear();
    EXPECT_EQ(IndexedInstances().GetCount(), 0u);
}
} // namespace
} // namespace QV::Testing
