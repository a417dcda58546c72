/*
 * Exercises the intrusive count, the final release that makes an object's parts let go, the
 * shareable flag and the counted pointers in plain and atomic storage, first on one thread and
 * then on several. The sample objects report destruction, copies and internal releases to a
 * Counters record, which lets a test check an object's end after the object itself is gone. They
 * keep a bare pointer to that record, so it has to be declared before, and so destroyed after, the
 * pointers that hold them.
 */
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace QV;

namespace Samples
{
// Atomic because the threaded tests destroy objects on worker threads while the main thread reads
// the numbers.
struct Counters
{
    std::atomic<int> destroyed{0};
    std::atomic<int> internalReleases{0};
    std::atomic<int> copies{0};
};

class Tracked : public virtual LRefCountedObject
{
public:
    explicit Tracked(Counters& counters, int value = 0) : value(value), mCounters(&counters) {}
    // Copies the value and the counters pointer; the root part starts with count 0 and shareable.
    Tracked(const Tracked&) = default;
    // A copy reports here as well, so a test that copies one object once expects two destructions
    // in all.
    ~Tracked() override { ++mCounters->destroyed; }

    int value;

protected:
    // Not owned; it must stay valid until the destructor has run.
    Counters* mCounters;
};

// Copyable, as a buffer is, so that it may be marked unshareable.
class Buffer : public Tracked
{
public:
    using Tracked::Tracked;

    RCPtr<LRefCountedObject> CreateCopy() const override
    {
        ++mCounters->copies;
        // The new object starts at count 0 and the returned pointer brings it to 1; value comes
        // over with the copy.
        return RCPtr<LRefCountedObject>(new Buffer(*this));
    }
};

// Its copy is of another class.
class Stranger : public Tracked
{
public:
    using Tracked::Tracked;

    RCPtr<LRefCountedObject> CreateCopy() const override
    {
        ++mCounters->copies;
        // A Tracked is not a Stranger, so the dynamic cast in Unshare yields null and the pointer
        // raises its logic error.
        return RCPtr<LRefCountedObject>(new Tracked(*mCounters));
    }
};

// Owns parts that each hold a reference back to it, counted as internal.
class Owner : public Tracked
{
public:
    using Tracked::Tracked;

    // A part is modelled by its counts alone: one reference, also marked as internal. Raising the
    // total first means the object never looks, between the two calls, as if it had fewer outside
    // holders than it has.
    void AttachPart()
    {
        AddRef();
        IncrementInternalRefCount();
        ++mParts;
    }

    // Runs inside the final release, while the outside reference being dropped is still counted,
    // so the nested Release calls cannot reach 0. With two parts the total goes 3, 2, 1 and the
    // internal count 2, 1, 0. Each nested Release sees one outside reference left, but finds the
    // final release already running and only decrements.
    HRESULT ReleaseInternalReferences() override
    {
        ++mCounters->internalReleases;
        for (; mParts > mKeptParts; --mParts)
        {
            Release();
            DecrementInternalRefCount();
        }
        // Answers S_OK when all parts let go and E_FAIL when some were kept; FinalRelease ignores
        // the result and looks at the counts itself.
        return LRefCountedObject::ReleaseInternalReferences();
    }

    // Parts that refuse to let go; above 0 it lets the object outlive its final release.
    int mKeptParts = 0;

private:
    int mParts = 0;
};

class Base : public virtual LRefCountedObject
{
};
class Derived : public Base
{
};
// Shares Base with Derived but is not a Derived, so a downcast from Base to Derived has a case
// that must fail.
class Sibling : public Base
{
};

struct Node : public Tracked
{
    using Tracked::Tracked;
    // Owns the following node, so destroying one node can destroy the chain behind it.
    RCPtr<Node> next;
};
} // namespace Samples

namespace
{
using namespace Samples;

std::string Narrow(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}

template <class Raise> std::string TextOf(Raise raise)
{
    try
    {
        raise();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    // A marker text, so that a missing exception shows up as a readable mismatch in the
    // comparison.
    return "nothing thrown";
}

// ---- Lifecycle ----------------------------------------------------------------------------------
class Lifecycle : public ::testing::Test
{
protected:
    // An owner held from outside by the fixture's pointer alone, after that many AttachPart calls.
    Owner* HeldOwner(int attached)
    {
        auto* owner = new Owner(counters);
        // The temporary's reference is gone after this line, leaving a count of 1; each attached
        // part then adds one, so HeldOwner(2) gives 3 in total with 2 internal.
        pointer = RCPtr<Owner>(owner);
        for (int i = 0; i < attached; ++i)
            owner->AttachPart();
        // Handed out bare so that a test can inspect the owner after clearing the fixture's
        // pointer; it is valid only while some reference remains.
        return owner;
    }

    // Declared before the pointer, so it is destroyed after it and the owner's destructor can
    // still report.
    Counters counters;
    RCPtr<Owner> pointer;
};

TEST_F(Lifecycle, ANewObjectIsUnreferencedUntilAPointerTakesIt)
{
    auto* object = new Tracked(counters);
    EXPECT_EQ(object->GetRefCount(), 0);
    {
        RCPtr<Tracked> holder(object);
        EXPECT_EQ(object->GetRefCount(), 1);
    }
    EXPECT_EQ(counters.destroyed, 1);
}

TEST_F(Lifecycle, AddRefAndReleaseAnswerTheNewCountAndTheLastReleaseDeletes)
{
    auto* object = new Tracked(counters);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(counters.destroyed, 0);
    // The object is gone after this call, so only the counters may be read from here on.
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(counters.destroyed, 1);
}

TEST_F(Lifecycle, TheLastOutsideReleaseMakesThePartsLetGoOnce)
{
    Owner* owner = HeldOwner(2);
    EXPECT_EQ(owner->GetRefCount(), 3);
    EXPECT_EQ(owner->GetInternalRefCount(), 2);

    // Total 3 minus 2 internal leaves one outside reference, which starts the final release. Both
    // parts let go, the total falls to 1, and dropping that one deletes the object.
    pointer = nullptr;
    EXPECT_EQ(counters.internalReleases, 1);
    EXPECT_EQ(counters.destroyed, 1);
}

TEST_F(Lifecycle, AnObjectWhosePartKeepsItsReferenceSurvivesAndGoesWithThatReference)
{
    Owner* owner = HeldOwner(2);
    owner->mKeptParts = 1;

    // One of the two parts lets go, so the total is 2 when the final release checks it. It
    // therefore clears its running flag and drops the outside reference, leaving 1 total and 1
    // internal.
    pointer = nullptr;
    EXPECT_EQ(counters.internalReleases, 1);
    EXPECT_EQ(counters.destroyed, 0);
    EXPECT_EQ(owner->GetRefCount(), 1);

    // The kept part drops its reference.
    EXPECT_EQ(owner->Release(), 0);
    EXPECT_EQ(counters.destroyed, 1);
    // With 1 total and 1 internal there is no outside reference left, so that release was a plain
    // decrement to 0 and did not ask the parts again.
    EXPECT_EQ(counters.internalReleases, 1);
}

TEST_F(Lifecycle, AnObjectRevivedAfterItsFinalReleaseRunsItAgainForItsNextLastHolder)
{
    Owner* owner = HeldOwner(1);
    owner->mKeptParts = 1;
    pointer = nullptr;
    ASSERT_EQ(owner->GetRefCount(), 1);

    // Total 2 and internal 1: the object again has one outside holder. Its next release can run
    // the final release only because the first one cleared the running flag on finding a reference
    // kept.
    RCPtr<Owner> again(owner);
    owner->mKeptParts = 0;
    again = nullptr;
    EXPECT_EQ(counters.internalReleases, 2);
    EXPECT_EQ(counters.destroyed, 1);
}

struct InternalCheckCase
{
    int references;
    int internal;
    HRESULT result;
};

class BaseInternalRelease : public ::testing::TestWithParam<InternalCheckCase>
{
};

TEST_P(BaseInternalRelease, SucceedsOnlyForASoleOutsideHolderWithNoInternalReferences)
{
    Counters counters;
    auto* object = new Tracked(counters);
    for (int i = 0; i < GetParam().references; ++i)
        object->AddRef();
    for (int i = 0; i < GetParam().internal; ++i)
        object->IncrementInternalRefCount();
    // Called directly on a class without an override, so only the root's check of the two counts
    // is exercised; nothing is released.
    EXPECT_EQ(object->ReleaseInternalReferences(), GetParam().result);
    // Internal marks go first, so that the releases below are plain decrements and the last one
    // deletes the object.
    for (int i = 0; i < GetParam().internal; ++i)
        object->DecrementInternalRefCount();
    for (int i = 0; i < GetParam().references; ++i)
        object->Release();
    EXPECT_EQ(counters.destroyed, 1);
}

// Success needs both a total of 1 and an internal count of 0; the other rows break the first
// condition, both, and then the second alone.
INSTANTIATE_TEST_SUITE_P(Table, BaseInternalRelease,
                         ::testing::Values(InternalCheckCase{1, 0, S_OK}, InternalCheckCase{2, 0, E_FAIL},
                                           InternalCheckCase{2, 1, E_FAIL}, InternalCheckCase{1, 1, E_FAIL}));

// ---- Default bodies -----------------------------------------------------------------------------
TEST(DefaultBodies, ToStringNamesTheDynamicType)
{
    Counters counters;
    // Held through a pointer to the root, so the name can only come from the object's dynamic
    // type.
    RCPtr<LRefCountedObject> object(new Buffer(counters));
    EXPECT_EQ(Narrow(object->ToString()), "LRefCountedObject::ToString() not overridden. Returning TypeName: "
                                          "Samples::Buffer");
}

TEST(DefaultBodies, UndoAndCreateCopyRaiseLogicErrors)
{
    Counters counters;
    RCPtr<Tracked> object(new Tracked(counters));
    const std::string undo = TextOf([&] { object->Undo(); });
    // A backward search that starts at position 0 can match only there, so a result of 0 means the
    // text begins with this prefix.
    EXPECT_EQ(undo.rfind("Logic Error : Undo() not implemented for RefCountedObject : "
                         "QV::LRefCountedObject::Undo : ",
                         0),
              0u)
        << undo;
    // The line number itself is left out of the check, so edits that shift lines in the header do
    // not matter.
    EXPECT_NE(undo.find("ObjectBase/RefCountedObject.h : Line "), std::string::npos) << undo;

    const std::string copy = TextOf([&] { object->CreateCopy(); });
    EXPECT_EQ(copy.rfind("Logic Error : CreateCopy() not implemented for RefCountedObject : "
                         "QV::LRefCountedObject::CreateCopy : ",
                         0),
              0u)
        << copy;
    EXPECT_THROW(object->Undo(), Exception<std::logic_error>);
    EXPECT_THROW(object->CreateCopy(), Exception<std::logic_error>);
}

TEST(DefaultBodies, IsSameObjectOnlyForTheVeryObject)
{
    Counters counters;
    RCPtr<Buffer> first(new Buffer(counters, 5));
    RCPtr<Buffer> twin(new Buffer(counters, 5));
    // The twin and the copy hold the same value 5 as the first object, which shows that identity
    // goes by address and not by content.
    RCPtr<LRefCountedObject> copy = first->CreateCopy();
    EXPECT_TRUE(first->IsSameObject(first.Get()));
    EXPECT_FALSE(first->IsSameObject(twin.Get()));
    EXPECT_FALSE(first->IsSameObject(copy.Get()));
}

// ---- Shareable flag -----------------------------------------------------------------------------
struct UnshareableCase
{
    int references;
    bool unshareable;
    bool raises;
};

class MarkingUnshareable : public ::testing::TestWithParam<UnshareableCase>
{
};

TEST_P(MarkingUnshareable, IsRefusedOnlyForASharedObject)
{
    Counters counters;
    auto* object = new Buffer(counters);
    std::vector<RCPtr<Buffer>> holders;
    // All holders are taken while the object is still shareable, so each of them holds this same
    // object.
    for (int i = 0; i < GetParam().references; ++i)
        holders.emplace_back(object);
    if (GetParam().raises)
    {
        // The check comes before the flag is written, so a refused call leaves the object as it
        // was.
        const std::string text = TextOf([&] { object->SetUnshareable(GetParam().unshareable); });
        EXPECT_EQ(text.rfind("Runtime Error : QV::LRefCountedObject::SetUnshareable : ", 0), 0u) << text;
        EXPECT_NE(text.find("ObjectBase/RefCountedObject.cpp : Line "), std::string::npos) << text;
        // Still shareable: another holder gets the same object.
        RCPtr<Buffer> another(holders.front());
        EXPECT_EQ(another.Get(), object);
    }
    else
        EXPECT_NO_THROW(object->SetUnshareable(GetParam().unshareable));
    // With no holder there is no release to delete the object, so it is deleted by hand.
    if (holders.empty())
        delete object;
}

// Marking is allowed at counts 0 and 1 and refused at 2; clearing the mark is allowed even at 2.
INSTANTIATE_TEST_SUITE_P(Table, MarkingUnshareable,
                         ::testing::Values(UnshareableCase{0, true, false}, UnshareableCase{1, true, false},
                                           UnshareableCase{2, true, true}, UnshareableCase{2, false, false},
                                           UnshareableCase{1, false, false}));

// ---- Pointers, plain and atomic -----------------------------------------------------------------
struct PlainStorage
{
    template <class T> using Pointer = ConstRCPtr<T, T*>;
};
// Atomic storage changes only how the pointer loads and exchanges its address; the counting rules
// are the same, so both kinds run through the same tests.
struct AtomicStorage
{
    template <class T> using Pointer = ConstRCPtr<T, std::atomic<T*>>;
};

template <class Storage> class Pointers : public ::testing::Test
{
};
using Storages = ::testing::Types<PlainStorage, AtomicStorage>;
TYPED_TEST_SUITE(Pointers, Storages);

TYPED_TEST(Pointers, TakingAnObjectCopiesItOnlyWhenItIsUnshareableAndHeldElsewhere)
{
    using Pointer = typename TypeParam::template Pointer<Buffer>;
    struct Case
    {
        const char* name;
        bool shareable;
        int holders;
        bool copied;
        int originalCount;
    };
    // In the second row the taker raises the original to 2, finds it unshareable and moves to a
    // copy, which puts the original back to 1. In the third row the taker's own reference makes
    // the count 1, so it is the sole holder and no copy is made.
    for (const Case c :
         {Case{"shareable held twice", true, 2, false, 3}, Case{"unshareable held once", false, 1, true, 1},
          Case{"unshareable held by nobody", false, 0, false, 1}})
    {
        Counters counters;
        auto* original = new Buffer(counters, 42);
        std::vector<Pointer> holders;
        for (int i = 0; i < c.holders; ++i)
            holders.emplace_back(original);
        // Marked only after the holders exist: a further holder of a marked object would receive a
        // copy instead.
        if (!c.shareable)
            original->SetUnshareable(true);

        // A raw pointer and another counted pointer take different constructors, but both go
        // through the same check of the shareable flag.
        Pointer taken = holders.empty() ? Pointer(original) : Pointer(holders.front());

        EXPECT_EQ(taken.Get() != original, c.copied) << c.name;
        EXPECT_EQ(taken->value, 42) << c.name;
        EXPECT_EQ(original->GetRefCount(), c.originalCount) << c.name;
        EXPECT_EQ(taken->GetRefCount(), c.copied ? 1 : c.originalCount) << c.name;
        EXPECT_EQ(counters.copies, c.copied ? 1 : 0) << c.name;
        holders.clear();
        taken = nullptr;
        EXPECT_EQ(counters.destroyed, c.copied ? 2 : 1) << c.name;
    }
}

TYPED_TEST(Pointers, ACopyOfAnotherClassRaisesALogicErrorAndLeavesThePointerEmpty)
{
    using Pointer = typename TypeParam::template Pointer<Stranger>;
    Counters counters;
    auto* original = new Stranger(counters);
    Pointer holder(original);
    original->SetUnshareable(true);
    Pointer taker;

    // The taker briefly holds the original, making its count 2. The copy does not cast to
    // Stranger, so assigning the empty result releases the original again, and only then does
    // Unshare throw.
    const std::string text = TextOf([&] { taker = holder; });
    // The function's name is the compiler's own spelling of it.
    EXPECT_EQ(text.rfind("Logic Error : Samples::Stranger : QV::ConstRCPtr<", 0), 0u) << text;
    EXPECT_NE(text.find(">::Unshare ["), std::string::npos) << text;
    EXPECT_NE(text.find("T = Samples::Stranger"), std::string::npos) << text;
    EXPECT_NE(text.find("ObjectBase/RefCountedObject.h : Line "), std::string::npos) << text;
    EXPECT_FALSE(taker);
    EXPECT_EQ(original->GetRefCount(), 1);
    EXPECT_EQ(counters.copies, 1);
    EXPECT_EQ(counters.destroyed, 1); // the copy
}

TYPED_TEST(Pointers, AnObjectThatCannotBeCopiedIsNotTakenAndTheOldObjectIsStillReleased)
{
    using Pointer = typename TypeParam::template Pointer<Tracked>;
    Counters counters;
    auto* uncopyable = new Tracked(counters);
    Pointer holder(uncopyable);
    uncopyable->SetUnshareable(true);

    // A constructor that throws gets no destructor call, so the pointer must return its reference
    // itself; the count of 1 below shows that it did.
    EXPECT_THROW(Pointer{holder}, Exception<std::logic_error>);
    EXPECT_EQ(uncopyable->GetRefCount(), 1);

    Pointer other(new Tracked(counters));
    // The new address is already in place when the copy fails. The pointer is then emptied and its
    // former object released, so a failed assignment does not restore the old value.
    EXPECT_THROW(other = holder, Exception<std::logic_error>);
    EXPECT_FALSE(other);
    EXPECT_EQ(counters.destroyed, 1); // the object other held
    EXPECT_EQ(uncopyable->GetRefCount(), 1);

    holder = nullptr;
    EXPECT_EQ(counters.destroyed, 2);
}

TYPED_TEST(Pointers, AssignmentCountsOnlyRealChanges)
{
    using Pointer = typename TypeParam::template Pointer<Tracked>;
    Counters counters;
    auto* a = new Tracked(counters);
    auto* b = new Tracked(counters);
    Pointer p(a);
    Pointer q(a);
    Pointer r(b);

    Pointer& self = p;
    // Self-assignment and assignment from a pointer to the same object both return early, before
    // any count changes.
    p = self;
    p = q;
    EXPECT_EQ(a->GetRefCount(), 2);

    // b is counted before a is released: a drops to 1, held by q, and b rises to 2.
    p = r;
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(b->GetRefCount(), 2);

    // q was the last holder of a, so emptying it destroys a.
    q = Pointer();
    EXPECT_FALSE(q);
    EXPECT_EQ(counters.destroyed, 1);
}

TYPED_TEST(Pointers, UnshareOnItsOwnCopiesASharedObject)
{
    using Pointer = typename TypeParam::template Pointer<Buffer>;
    Counters counters;
    Pointer p(new Buffer(counters, 9));
    Pointer q(p);
    // Called directly, Unshare ignores the shareable flag and looks only at the count: 2 leads to
    // a copy.
    q.Unshare();
    EXPECT_NE(q.Get(), p.Get());
    EXPECT_EQ(q->value, 9);
    EXPECT_EQ(p->GetRefCount(), 1);
    EXPECT_EQ(q->GetRefCount(), 1);
    // Now the sole holder, so the call returns without making another copy.
    q.Unshare();
    EXPECT_EQ(counters.copies, 1);
}

TEST(Pointers, AssigningFromAMemberOfTheReleasedObjectKeepsThatMember)
{
    Counters counters;
    RCPtr<Node> p(new Node(counters, 1));
    p->next = RCPtr<Node>(new Node(counters, 2));

    // The source lives inside the node about to be released. Its address is read and the second
    // node counted, going from 1 to 2, before the first node goes and takes its next pointer
    // along, bringing it back to 1. Releasing first would destroy the second node too.
    p = p->next;
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_EQ(p->value, 2);
    EXPECT_EQ(p->GetRefCount(), 1);
}

TEST(Pointers, DowncastGivesTheSameObjectOrNothing)
{
    ConstRCPtr<Base> base(new Derived);
    // A successful downcast takes a reference of its own, so the count below is 2.
    RCPtr<Derived> derived = RCPtr<Derived>::Downcast(base);
    EXPECT_EQ(static_cast<const Base*>(derived.Get()), base.Get());
    EXPECT_EQ(base->GetRefCount(), 2);

    // The failed dynamic cast gives null, and an empty pointer takes no reference.
    RCPtr<Sibling> sibling = RCPtr<Sibling>::Downcast(base);
    EXPECT_FALSE(sibling);
    EXPECT_EQ(base->GetRefCount(), 2);
}

// Read-only never turns writable, a base never turns derived, and a plain pointer is taken only on purpose.
static_assert(std::is_constructible_v<ConstRCPtr<Base>, RCPtr<Derived>>);
// Not constructible even explicitly: RCPtr converts only from another RCPtr, so read-only access
// cannot become writable by conversion.
static_assert(!std::is_constructible_v<RCPtr<Derived>, ConstRCPtr<Derived>>);
static_assert(!std::is_constructible_v<RCPtr<Derived>, RCPtr<Base>>);
static_assert(!std::is_assignable_v<RCPtr<Derived>&, ConstRCPtr<Derived>>);
// Taking a plain pointer is explicit, because each counted pointer built from it starts counting
// on the object and may delete it.
static_assert(!std::is_convertible_v<Derived*, RCPtr<Derived>>);

TEST(Pointers, ConvertToPointersOfTheirBases)
{
    RCPtr<Derived> derived(new Derived);
    ConstRCPtr<Base> base(derived);
    RCPtr<LRefCountedObject> root(derived);
    ConstRCPtr<LRefCountedObject> constRoot = base;
    // Four pointers of three target types hold the object, all through the one count in the
    // virtual root.
    EXPECT_EQ(derived->GetRefCount(), 4);
    EXPECT_TRUE(constRoot->IsSameObject(root.Get()));
}

TEST(Pointers, AreCheckedForNullLikePlainPointers)
{
    ConstRCPtr<Base> base(new Sibling);
    RCPtr<Derived> child;
    // The assignment is itself the checked value: the object is a Sibling, so the downcast leaves
    // child empty and the check raises.
    EXPECT_THROW(THROW_IF_NULL(child = RCPtr<Derived>::Downcast(base), "Child Control Not Found"),
                 Exception<std::runtime_error>);
    EXPECT_NO_THROW(THROW_IF_NULL(base, "Child Control Not Found"));
}

// ---- Threads ------------------------------------------------------------------------------------
TEST(Threads, CopyingAndDroppingPointersToOneObjectDeletesItOnce)
{
    Counters counters;
    constexpr int threads = 8, rounds = 20000;
    std::vector<ConstRCPtr<Tracked>> own;
    {
        ConstRCPtr<Tracked> first(new Tracked(counters));
        // Filled before first goes out of scope, so exactly eight references remain, one for each
        // worker.
        own.assign(threads, first);
    }
    std::vector<std::thread> workers;
    // Each worker uses only its own element, so the threads share the object's count but no
    // pointer.
    for (auto& pointer : own)
        workers.emplace_back(
            [&pointer]
            {
                for (int i = 0; i < rounds; ++i)
                {
                    // Both pointers take a reference and give it back within the round, one of
                    // them through the root type.
                    ConstRCPtr<Tracked> copy(pointer);
                    ConstRCPtr<LRefCountedObject> other(copy);
                }
                // Whichever worker clears its element last deletes the object; a result other than
                // 1 below would mean a lost or doubled count.
                pointer = nullptr;
            });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(counters.destroyed, 1);
}

// Spins rather than blocks, so that both releasers start within a few instructions of each other.
void SpinUntilReached(const std::atomic<int>& value, int target)
{
    // Yields once in every 4096 turns, so that the awaited thread can run even when there are few
    // processors.
    for (int spins = 1; value.load() < target; ++spins)
        if (spins % 4096 == 0)
            std::this_thread::yield();
}

TEST(Threads, TwoLastOutsideHoldersReleasingAtOnceFreeAnObjectWithInternalReferences)
{
    Counters counters;
    constexpr int rounds = 3000;
    // go carries the number of the round in progress; done is not reset and grows by two in each
    // round.
    std::atomic<int> go{0}, done{0};
    RCPtr<Owner> left, right;
    auto releaser = [&](RCPtr<Owner>& mine)
    {
        for (int round = 1; round <= rounds; ++round)
        {
            SpinUntilReached(go, round);
            mine = nullptr;
            ++done;
        }
    };
    std::thread a(releaser, std::ref(left)), b(releaser, std::ref(right));
    for (int round = 1; round <= rounds; ++round)
    {
        auto* owner = new Owner(counters);
        left = RCPtr<Owner>(owner);
        right = left;
        owner->AttachPart();
        // Publishes the round: the pointers are plain, so they are written before this store and
        // left alone until both threads have reported. The owner now has a total of 3, 1 of it
        // internal. The first release brings it to 2, and the second, finding one outside
        // reference, must run the final release.
        go = round;
        SpinUntilReached(done, 2 * round);
        // If both releases had only decremented, the object would remain with just its part's
        // reference and the destruction would be missing.
        if (counters.destroyed != round)
        {
            ADD_FAILURE() << "leaked in round " << round;
            break;
        }
    }
    // After an early break this lets both workers run through their remaining rounds on empty
    // pointers; otherwise join would wait forever.
    go = rounds;
    a.join();
    b.join();
    // Equal numbers mean that each destroyed owner asked its parts to let go once, not once for
    // each releasing thread.
    EXPECT_EQ(counters.internalReleases, counters.destroyed.load());
}

TEST(Threads, InternalCountChangesAreNotLost)
{
    Counters counters;
    RCPtr<Tracked> object(new Tracked(counters));
    constexpr int threads = 8, rounds = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&object]
            {
                for (int i = 0; i < rounds; ++i)
                    object->IncrementInternalRefCount();
            });
    for (auto& w : workers)
        w.join();
    // Eight threads adding 20000 each must give 160000; an update that was not atomic could lose
    // some.
    EXPECT_EQ(object->GetInternalRefCount(), threads * rounds);
    // No part stands behind these marks, so they are taken back before the pointer releases the
    // object.
    for (int i = 0; i < threads * rounds; ++i)
        object->DecrementInternalRefCount();
}
} // namespace
