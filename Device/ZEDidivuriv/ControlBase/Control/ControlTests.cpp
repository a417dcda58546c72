/*
 * Checks how LControl trees behave: child ordering, moves between parents, clip counts, lookups,
 * queued closing, overlays, lifetime and key target order. The tests build small trees of Probe
 * controls through MakeChild or MakeDescribed, act on them through the public calls, then compare
 * pointers, counts and HRESULTs. Every Probe raises one global counter when built and lowers it
 * when destroyed, and the fixture expects that counter at zero after each test. A test therefore
 * has to drop its references before it ends, which local RCPtr variables do by going out of scope.
 * Refused calls are checked twice over: for their result, and for having left the tree as it was.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace QV
{
namespace
{
// Shared by all tests in the process, so a control leaked by one test also fails the teardown of
// the tests that run after it.
int gLiveProbes = 0;

// A control that counts its invalidations and its instances.
class Probe : public LControl
{
public:
    Probe(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) { ++gLiveProbes; }

    // Only counts, without calling the base. Building a child and applying its descriptor may also
    // invalidate, so tests reset the counter just before the step they measure.
    HRESULT InvalidateRect(const ControlArea&, bool) override
    {
        ++invalidations;
        return S_OK;
    }
    HRESULT OnCaptureReleased() override
    {
        ++captureReleases;
        return S_OK;
    }
    // Gives a control a pressed state to lose, so that closing or hiding it has a capture to
    // release, which captureReleases then records.
    void Press() { SetPressed(true); }
    void Focus(bool has, bool contains) { SetFocusFlags(has, contains); }
    void MakeFocusable() { SetNotFocusableFlag(false); }

    int invalidations = 0;
    int captureReleases = 0;

protected:
    // Protected, so a Probe can't live on the stack or be deleted by a test; its lifetime has to
    // run through RCPtr.
    ~Probe() override { --gLiveProbes; }
};

using ProbeRCPtr = RCPtr<Probe>;

// Keep the field order: the tests fill this with designated initializers such as {.clip = true,
// .zOrder = 0, .xDocked = true}, which must follow the order of declaration to compile. A field
// left out keeps its default, which gives a clipped, undocked control with all orders at 0.
struct LayoutSpec
{
    LONG lOrder = 0;
    bool clip = true;
    LONG zOrder = 0;
    bool xDocked = false;
    LONG tabStop = 0;
};

// Builds a new layout on each call, so no two descriptors made here start out sharing one.
RCPtr<LControlDescriptor> MakeDescriptor(const WideString& name, const LayoutSpec& spec)
{
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->lOrder = spec.lOrder;
    layout->clip = spec.clip;
    layout->zOrder = spec.zOrder;
    layout->xDocked = spec.xDocked;
    layout->tabStop = spec.tabStop;
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(name, name, u"", u"");
    descriptor->SetLayout(layout);
    return descriptor;
}

// Constructed under the parent, then given its descriptor, as the creator does.
ProbeRCPtr MakeChild(const ControlRCPtr& parent, const WideString& name, const LayoutSpec& spec = {})
{
    // The child enters the parent's list before it has a descriptor, so spec.lOrder can't steer
    // where the constructor puts it. If a sibling already has the name, the control ends up
    // without a parent and this helper doesn't report it, so callers need distinct names.
    ProbeRCPtr control(new Probe(parent, name));
    control->ApplyDescriptor(MakeDescriptor(name, spec));
    return control;
}

// Adds in the list's own order, for lists whose children already carry a descriptor.
ProbeRCPtr MakeDescribed(const WideString& name, const LayoutSpec& spec = {})
{
    ProbeRCPtr control(new Probe(nullptr, name));
    control->ApplyDescriptor(MakeDescriptor(name, spec));
    return control;
}

// Returns plain pointers so that a whole order can be compared in one EXPECT_EQ. They hold no
// reference; the caller must keep the children alive while it uses them.
std::vector<LControl*> InOrder(LControl& parent, ULONG order)
{
    std::vector<LControl*> result;
    for (ULONG i = 0; i < parent.GetChildren().GetCount(); ++i)
        result.push_back(parent.GetChildren().GetAt(i, order).Get());
    return result;
}

// Stands in for a window where the tests need only its identity: they compare its address and
// never use a cursor.
class RootWindowDouble : public IRootWindow
{
public:
    HCURSOR SetCursor(HCURSOR) override { return nullptr; }
};

// TearDown runs after the locals of the test body are gone, so a count above zero means that
// controls are still held by something other than the test's own variables.
class ControlTreeTest : public testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(gLiveProbes, 0) << "a control outlived every reference to its tree"; }
};

TEST_F(ControlTreeTest, SortedStoredOrderIsLayoutOrderThenTheOrderTheyCameIn)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    const WideString names[] = {u"a", u"b", u"c", u"d", u"e", u"f"};
    std::vector<ProbeRCPtr> children;
    for (const WideString& name : names)
        children.push_back(MakeDescribed(name));
    // From the highest address down, so that an order by address would reverse every tie.
    std::sort(children.begin(), children.end(), [](const ProbeRCPtr& x, const ProbeRCPtr& y) {
        // Compared as integers because the built-in > on pointers to unrelated objects gives no
        // specified order.
        return reinterpret_cast<uintptr_t>(x.Get()) > reinterpret_cast<uintptr_t>(y.Get());
    });
    // All six still have lOrder 0 here, so each lands after its equals and the stored order
    // matches the vector.
    for (const ProbeRCPtr& child : children)
        ASSERT_EQ(child->SetParent(top), S_OK);
    // Positions 1, 3 and 5 get order 1 and positions 0, 2 and 4 get order 5. Sorting must keep
    // each group in its order of arrival, which gives 1, 3, 5, 0, 2, 4.
    const LONG orders[] = {5, 1, 5, 1, 5, 1};
    for (size_t i = 0; i < children.size(); ++i)
        children[i]->ApplyDescriptor(MakeDescriptor(children[i]->GetName(), {.lOrder = orders[i]}));
    top->GetChildren().Sort();
    EXPECT_EQ(InOrder(*top, StoredOrder),
              (std::vector<LControl*>{children[1].Get(), children[3].Get(), children[5].Get(), children[0].Get(),
                                      children[2].Get(), children[4].Get()}));
}

// The list grows as five; one, five; one, five, otherFive; and at last three goes before the first
// 5, giving one, three, five, otherFive. No Sort call is involved: SetParent alone has to find the
// place.
TEST_F(ControlTreeTest, AddPlacesAChildBeforeTheFirstGreaterOrderAndAfterEqualOnes)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr five = MakeDescribed(u"five", {.lOrder = 5});
    ProbeRCPtr one = MakeDescribed(u"one", {.lOrder = 1});
    ProbeRCPtr otherFive = MakeDescribed(u"otherFive", {.lOrder = 5});
    ProbeRCPtr three = MakeDescribed(u"three", {.lOrder = 3});
    for (const ProbeRCPtr& child : {five, one, otherFive, three})
        ASSERT_EQ(child->SetParent(top), S_OK);
    EXPECT_EQ(InOrder(*top, StoredOrder),
              (std::vector<LControl*>{one.Get(), three.Get(), five.Get(), otherFive.Get()}));
}

// Clipping decides before docking: C is docked but clipped, so it still comes before the unclipped
// B. Of the two clipped children, the undocked A comes first.
TEST_F(ControlTreeTest, DrawingOrderPutsUnclippedThenDockedLast)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr a = MakeChild(top, u"A", {.clip = true, .zOrder = 5});
    ProbeRCPtr b = MakeChild(top, u"B", {.clip = false, .zOrder = 0});
    ProbeRCPtr c = MakeChild(top, u"C", {.clip = true, .zOrder = 0, .xDocked = true});
    EXPECT_EQ(InOrder(*top, DrawingOrder), (std::vector<LControl*>{a.Get(), c.Get(), b.Get()}));
}

// Tab stops are 2, 1, 2 and -1 for a to d. The negative one is not left out but sorts first, and
// the tie at 2 is settled by a standing before c in the list.
TEST_F(ControlTreeTest, TabOrderIsTabStopThenStoredIndex)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr a = MakeChild(top, u"a", {.tabStop = 2});
    ProbeRCPtr b = MakeChild(top, u"b", {.tabStop = 1});
    ProbeRCPtr c = MakeChild(top, u"c", {.tabStop = 2});
    ProbeRCPtr d = MakeChild(top, u"d", {.tabStop = -1});
    EXPECT_EQ(InOrder(*top, TabOrder), (std::vector<LControl*>{d.Get(), b.Get(), a.Get(), c.Get()}));
}

TEST_F(ControlTreeTest, DrawingOrderFollowsSetClipAtOnce)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr a = MakeChild(top, u"a");
    ProbeRCPtr b = MakeChild(top, u"b");
    // Reading the order before SetClip matters: an order remembered from this read and not renewed
    // would make the checks below fail.
    ASSERT_EQ(top->GetChildren().GetAt(0, DrawingOrder).Get(), a.Get());
    a->SetClip(false);
    EXPECT_EQ(top->GetChildren().GetAt(0, DrawingOrder).Get(), b.Get());
    EXPECT_EQ(top->GetChildren().GetAt(1, DrawingOrder).Get(), a.Get());
}

TEST_F(ControlTreeTest, GetAtRefusesABadIndexOrOrderWithARuntimeError)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr a = MakeChild(top, u"a");
    const struct
    {
        // There is one child, so 0 is the only good index. Index 1 tests the first value past the
        // end, and the last row pairs a good index with an order value that is not accepted.
        ULONG index;
        ULONG order;
    } cases[] = {{1, StoredOrder}, {1, DrawingOrder}, {7, TabOrder}, {0, 3}};
    for (const auto& c : cases)
    {
        try
        {
            top->GetChildren().GetAt(c.index, c.order);
            ADD_FAILURE() << "no error for index " << c.index << " order " << c.order;
        }
        catch (const std::runtime_error& error)
        {
            const std::string text = error.what();
            // rfind with start position 0 can match only at the beginning, so this checks a
            // prefix; the next check finds the method name anywhere in the text.
            EXPECT_EQ(text.rfind("Runtime Error", 0), 0u) << text;
            EXPECT_NE(text.find("QV::LControl::ChildControlList::GetAt"), std::string::npos) << text;
        }
    }
}

TEST_F(ControlTreeTest, ATakenNameIsRefusedAndTheControlStaysWhereItWas)
{
    const WideString names[] = {u"same", u""};
    for (const WideString& name : names)
    {
        ProbeRCPtr top(new Probe(nullptr, u"top"));
        ProbeRCPtr oldParent = MakeChild(top, u"old");
        ProbeRCPtr newParent = MakeChild(top, u"new");
        ProbeRCPtr holder = MakeChild(newParent, name);
        // Unclipped on purpose, so that a refused move which had already shifted the counts would
        // show up as oldParent at 0 or newParent at 1.
        ProbeRCPtr mover = MakeChild(oldParent, name, {.clip = false});
        ASSERT_EQ(top->GetUnclippedCount(), 1);
        mover->invalidations = 0;

        // The name clash has to be found before the control is detached. Otherwise the mover would
        // lose its old parent, its place in the counts or its painted state although the call
        // failed.
        EXPECT_EQ(mover->SetParent(newParent), E_FAIL);
        EXPECT_EQ(mover->GetParent().Get(), oldParent.Get());
        EXPECT_EQ(oldParent->GetChild(name).Get(), mover.Get());
        EXPECT_EQ(newParent->GetChildren().GetCount(), 1u);
        EXPECT_EQ(oldParent->GetUnclippedCount(), 1);
        EXPECT_EQ(newParent->GetUnclippedCount(), 0);
        EXPECT_EQ(top->GetUnclippedCount(), 1);
        EXPECT_EQ(mover->invalidations, 0);
    }
}

TEST_F(ControlTreeTest, AControlNamedLikeASiblingIsBuiltWithoutParent)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr first(new Probe(top, u"x"));
    // A constructor has no HRESULT to return, so the null parent is the only sign of the refusal.
    // Code that builds a control under a parent has to check GetParent if the name may be taken.
    ProbeRCPtr second(new Probe(top, u"x"));
    EXPECT_EQ(second->GetParent().Get(), nullptr);
    EXPECT_EQ(top->GetChildren().GetCount(), 1u);
}

TEST_F(ControlTreeTest, MovingAnUnclippedSubtreeMovesItsCounts)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr left = MakeChild(top, u"left");
    ProbeRCPtr right = MakeChild(top, u"right");
    ProbeRCPtr leftInner = MakeChild(left, u"leftInner");
    ProbeRCPtr mover = MakeChild(leftInner, u"mover", {.clip = false});
    ProbeRCPtr below = MakeChild(mover, u"below", {.clip = false});
    // A control's count covers the unclipped controls below it, not itself: mover is unclipped but
    // counts only below, while leftInner counts both.
    ASSERT_EQ(mover->GetUnclippedCount(), 1);
    ASSERT_EQ(leftInner->GetUnclippedCount(), 2);
    ASSERT_EQ(top->GetUnclippedCount(), 2);
    mover->invalidations = 0;

    // Both counts leave leftInner and left and arrive at right. The top is an ancestor of both
    // places, so it has to end at 2 again, neither 0 nor 4. The move invalidates the mover exactly
    // once.
    ASSERT_EQ(mover->SetParent(right), S_OK);
    EXPECT_EQ(leftInner->GetUnclippedCount(), 0);
    EXPECT_EQ(left->GetUnclippedCount(), 0);
    EXPECT_EQ(right->GetUnclippedCount(), 2);
    EXPECT_EQ(top->GetUnclippedCount(), 2);
    EXPECT_EQ(mover->invalidations, 1);
}

TEST_F(ControlTreeTest, SetClipOnAGrandchildCountsUpTheChain)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr child = MakeChild(top, u"child");
    ProbeRCPtr grandchild = MakeChild(child, u"grandchild");
    // The return value is the clip state after the call, not the one before: the control was
    // clipped, yet this answers false.
    EXPECT_FALSE(grandchild->SetClip(false));
    EXPECT_EQ(child->GetUnclippedCount(), 1);
    EXPECT_EQ(top->GetUnclippedCount(), 1);
    // Setting the same value again must not count the control a second time, or the later
    // SetClip(true) would leave the ancestors at 1.
    EXPECT_FALSE(grandchild->SetClip(false));
    EXPECT_EQ(top->GetUnclippedCount(), 1);
    EXPECT_TRUE(grandchild->SetClip(true));
    EXPECT_EQ(child->GetUnclippedCount(), 0);
    EXPECT_EQ(top->GetUnclippedCount(), 0);
}

TEST_F(ControlTreeTest, ReApplyingADescriptorKeepsTheParentsCountTrue)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr child = MakeChild(top, u"child");
    // The clip state changes here through a new layout and not through SetClip, so applying a
    // descriptor has to correct the ancestors' counts by itself: 0 to 1, then back to 0.
    child->ApplyDescriptor(MakeDescriptor(u"child", {.clip = false}));
    EXPECT_EQ(top->GetUnclippedCount(), 1);
    child->ApplyDescriptor(MakeDescriptor(u"child", {.clip = true}));
    EXPECT_EQ(top->GetUnclippedCount(), 0);
}

TEST_F(ControlTreeTest, SetParentWithTheCurrentParentChangesNothing)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr child = MakeChild(top, u"child");
    child->invalidations = 0;
    // S_FALSE is a success code, so a caller that tests with SUCCEEDED sees no error; only a
    // comparison with S_OK tells a real move from this one.
    EXPECT_EQ(child->SetParent(top), S_FALSE);
    EXPECT_EQ(child->invalidations, 0);
    EXPECT_EQ(top->GetChildren().GetCount(), 1u);
}

TEST_F(ControlTreeTest, AParentBelowTheControlIsRefused)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr child = MakeChild(top, u"child");
    ProbeRCPtr grandchild = MakeChild(child, u"grandchild");
    // Either move would close a loop in the parent chain, and a walk up to the root would then
    // never end.
    EXPECT_EQ(child->SetParent(grandchild), E_INVALIDARG);
    EXPECT_EQ(child->SetParent(child), E_INVALIDARG);
    EXPECT_EQ(child->GetParent().Get(), top.Get());
    EXPECT_EQ(grandchild->GetChildren().GetCount(), 0u);
}

TEST_F(ControlTreeTest, RootWindowBelongsToTopControlsOnly)
{
    RCPtr<IRootWindow> window(new RootWindowDouble());
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr other(new Probe(nullptr, u"other"));
    ProbeRCPtr child = MakeChild(top, u"child");
    // The child has a parent, so it can't hold a window of its own; further down it reports the
    // window of top once top has one.
    EXPECT_EQ(child->SetRootWindow(window), E_FAIL);
    EXPECT_EQ(child->GetRootWindowRef().Get(), nullptr);

    ASSERT_EQ(other->SetRootWindow(window), S_OK);
    EXPECT_EQ(other->GetRootWindowRef().Get(), window.Get());
    ASSERT_EQ(top->SetRootWindow(window), S_OK);
    EXPECT_EQ(child->GetRootWindowRef().Get(), window.Get());

    // The control held a window of its own before it joined top. After joining and leaving it has
    // none, so a control that becomes a top control again needs a new SetRootWindow call.
    ASSERT_EQ(other->SetParent(top), S_OK);
    ASSERT_EQ(other->SetParent(nullptr), S_OK);
    EXPECT_EQ(other->GetRootWindowRef().Get(), nullptr);
}

TEST_F(ControlTreeTest, RemoveAndClearAnswerForWhatTheyFound)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr stranger(new Probe(nullptr, u"stranger"));
    // Clear on an empty list is a success that did nothing, while Remove answers -1 for a control
    // that is not in the list and 0 for a, the first one in it.
    EXPECT_EQ(top->GetChildren().Clear(), S_FALSE);
    EXPECT_EQ(top->GetChildren().Remove(stranger), -1);
    EXPECT_EQ(top->GetChildren().Add(nullptr), E_INVALIDARG);
    ProbeRCPtr a = MakeChild(top, u"a");
    ProbeRCPtr b = MakeChild(top, u"b");
    EXPECT_EQ(top->GetChildren().Remove(a), 0);
    EXPECT_EQ(a->GetParent().Get(), nullptr);
    EXPECT_EQ(top->GetChildren().Clear(), S_OK);
    EXPECT_EQ(b->GetParent().Get(), nullptr);
    // With both children gone, nothing inside the tree refers to the parent any more.
    EXPECT_EQ(top->GetInternalRefCount(), 0);
}

TEST_F(ControlTreeTest, ATreeIsFreedWithItsLastOutsideReference)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr child = MakeChild(top, u"child");
    MakeChild(child, u"grandchild");
    MakeChild(top, u"second");
    // The updaters are created to put one more link back to the control into the tree, which must
    // not keep it alive.
    top->GetMenuItemUpdater();
    child->GetMenuItemUpdater();
    // Four controls stay alive, since child is still held by its parent's list.
    child = nullptr;
    ASSERT_EQ(gLiveProbes, 4);
    // The three match the two children of top and its menu item updater; the grandchild refers to
    // child, not to top.
    EXPECT_EQ(top->GetInternalRefCount(), 3);
    top = nullptr;
    EXPECT_EQ(gLiveProbes, 0);
}

TEST_F(ControlTreeTest, ASubtreeHeldOnlyByItsChildrenGoesWhenItLeavesItsParent)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    {
        ProbeRCPtr child = MakeChild(top, u"child");
        MakeChild(child, u"grandchild");
    }
    ASSERT_EQ(gLiveProbes, 3);
    // The inner scope has dropped the test's own references, so the list of top held the last
    // outside one to child. The grandchild's link back to child must not save it: only top is
    // left.
    top->GetChildren().Clear();
    EXPECT_EQ(gLiveProbes, 1);
}

TEST_F(ControlTreeTest, TheMenuItemUpdaterLetsGoOfItsControl)
{
    RCPtr<LMenuItemUpdater> updater;
    {
        ProbeRCPtr top(new Probe(nullptr, u"top"));
        updater = top->GetMenuItemUpdater();
        EXPECT_EQ(top->GetMenuItemUpdater().Get(), updater.Get());
        EXPECT_EQ(updater->GetControl(), top.Get());
    }
    EXPECT_EQ(gLiveProbes, 0);
    // The updater outlives its control here and has to answer null, not a pointer to a destroyed
    // object.
    EXPECT_EQ(updater->GetControl(), nullptr);
}

// The tree is top with a and b, a with a1 and a2, and a1 with a1x. Three controls share the name x
// at three depths, which is allowed because names need to differ only among siblings.
TEST_F(ControlTreeTest, LookupsWalkTheTreeInTheirOrders)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr a = MakeChild(top, u"a", {.lOrder = 1});
    ProbeRCPtr b = MakeChild(top, u"x", {.lOrder = 2});
    ProbeRCPtr a1 = MakeChild(a, u"x", {.lOrder = 1});
    ProbeRCPtr a2 = MakeChild(a, u"a2", {.lOrder = 2});
    ProbeRCPtr a1x = MakeChild(a1, u"x");

    std::vector<ControlRCPtr> found;
    // The matches come in the reverse of the order that CollectDescendants gives: b, then a1x,
    // then a1. Callers that take the first match depend on this.
    EXPECT_EQ(top->FindAllByName(u"x", found), 3);
    EXPECT_EQ(found[0].Get(), b.Get());
    EXPECT_EQ(found[1].Get(), a1x.Get());
    EXPECT_EQ(found[2].Get(), a1.Get());

    // The vector still holds the three earlier matches. The result has exactly five entries, so
    // the call replaces the contents; parents come before their children, and top itself is not
    // included.
    EXPECT_EQ(top->CollectDescendants(found), 5);
    std::vector<LControl*> all;
    for (const auto& control : found)
        all.push_back(control.Get());
    EXPECT_EQ(all, (std::vector<LControl*>{a.Get(), a1.Get(), a1x.Get(), a2.Get(), b.Get()}));

    // Looks at direct children only: x finds b although two deeper controls have that name, and a2
    // is not found from top because it sits under a.
    EXPECT_EQ(top->GetChild(u"x").Get(), b.Get());
    EXPECT_EQ(top->GetChild(u"a2").Get(), nullptr);
    EXPECT_EQ(top->GetChildInOrder(b.Get(), StoredOrder), 1);
    EXPECT_EQ(top->GetChildInOrder(a1.Get(), StoredOrder), -1);
    EXPECT_EQ(a1x->GetRootControl().Get(), top.Get());

    EXPECT_EQ(top->GetFocusChild().Get(), nullptr);
    // The child itself has no focus and only contains it, which is enough for it to be the focus
    // child of its parent.
    a->Focus(false, true);
    EXPECT_EQ(top->GetFocusChild().Get(), a.Get());
}

TEST_F(ControlTreeTest, QueueCloseRefusesAControlOfAnotherParent)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr other = MakeChild(top, u"other");
    ProbeRCPtr foreign = MakeChild(other, u"foreign");
    // The control is a descendant of top but not its direct child, and that is what counts. The
    // refusal must come before hiding, queueing or the idle request, as the checks below show.
    EXPECT_EQ(top->QueueClose(foreign), E_INVALIDARG);
    EXPECT_EQ(top->QueueClose(nullptr), E_INVALIDARG);
    EXPECT_TRUE(foreign->GetLayout()->visible);
    EXPECT_EQ(top->GetQueuedCloseCount(), 0u);
    EXPECT_EQ(top->GetIdleUpdateCount(), 0);
}

TEST_F(ControlTreeTest, QueuedChildrenCloseAndGiveTheIdleRequestBack)
{
    // Runs with one, two and three queued children because the idle request is made once for the
    // whole queue: the count is 1 for each size and has to return to 0, not to a value that
    // depends on the size.
    for (int queued = 1; queued <= 3; ++queued)
    {
        ProbeRCPtr top(new Probe(nullptr, u"top"));
        std::vector<ProbeRCPtr> children;
        for (int i = 0; i < queued; ++i)
            children.push_back(MakeChild(top, WideString(1, static_cast<char16_t>(u'a' + i))));
        // Only the first child is pressed, so queueing it must release its capture once.
        children[0]->Press();
        for (const auto& child : children)
            ASSERT_EQ(top->QueueClose(child), S_OK);
        EXPECT_EQ(children[0]->captureReleases, 1);
        EXPECT_FALSE(children.back()->GetLayout()->visible);
        EXPECT_EQ(top->GetIdleUpdateCount(), 1) << queued << " queued";

        EXPECT_EQ(top->CloseQueuedChildren(), S_OK);
        EXPECT_EQ(top->GetQueuedCloseCount(), 0u);
        EXPECT_EQ(top->GetIdleUpdateCount(), 0) << queued << " queued";
        EXPECT_EQ(top->GetChildren().GetCount(), 0u);
    }
}

TEST_F(ControlTreeTest, AQueuedChildGivesItsNameUpBeforeANewChildArrives)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr old = MakeChild(top, u"tip");
    ASSERT_EQ(top->QueueClose(old), S_OK);
    ProbeRCPtr replacement(new Probe(nullptr, u"tip"));
    // The queued control is still in the list under the same name when this starts, and the test
    // never calls CloseQueuedChildren. SetParent has to finish the pending close first, or the
    // name would be refused; the idle request is given back along with it.
    EXPECT_EQ(replacement->SetParent(top), S_OK);
    EXPECT_EQ(top->GetChild(u"tip").Get(), replacement.Get());
    EXPECT_EQ(top->GetIdleUpdateCount(), 0);
}

TEST_F(ControlTreeTest, OnlyAChildJoinsTheOverlaysAndOnlyOnce)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr child = MakeChild(top, u"child");
    ProbeRCPtr grandchild = MakeChild(child, u"grandchild");
    ProbeRCPtr loose(new Probe(nullptr, u"loose"));
    // The rows run in sequence on one parent, so their order matters: count is the state after
    // each row, and the last row gets S_FALSE only because the one before it added the same child.
    const struct
    {
        ControlRCPtr control;
        HRESULT expected;
        ULONG count;
    } cases[] = {
        {nullptr, E_INVALIDARG, 0},
        {loose, E_INVALIDARG, 0},
        {grandchild, E_INVALIDARG, 0},
        {top, E_INVALIDARG, 0},
        {child, S_OK, 1},
        {child, S_FALSE, 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(top->AddOverlay(cases[i].control), cases[i].expected) << "case " << i;
        EXPECT_EQ(top->GetOverlayCount(), cases[i].count) << "case " << i;
    }
    EXPECT_TRUE(top->IsOverlay(child.Get()));
    EXPECT_FALSE(top->IsOverlay(grandchild.Get()));
    // Joining the overlays turns clipping off, and the drawing order puts unclipped children last.
    // Only the overlay itself changes; the control below it stays clipped.
    EXPECT_FALSE(child->GetLayout()->clip) << "drawn last, over everything else";
    EXPECT_TRUE(grandchild->GetLayout()->clip);
}

TEST_F(ControlTreeTest, RemoveOverlayRefusesAControlThatIsNoOverlay)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr plain = MakeChild(top, u"plain");
    ProbeRCPtr other = MakeChild(top, u"other");
    ProbeRCPtr foreign = MakeChild(other, u"foreign");
    ASSERT_EQ(other->AddOverlay(foreign), S_OK);
    // Three kinds of refusal: a child that is no overlay, an overlay of another parent, and null.
    // Each is wrapped in ControlRCPtr because a braced list in a range loop needs elements of one
    // type.
    for (const ControlRCPtr& control : {ControlRCPtr(plain), ControlRCPtr(foreign), ControlRCPtr()})
        EXPECT_EQ(top->RemoveOverlay(control), E_INVALIDARG);
    EXPECT_TRUE(plain->GetLayout()->visible) << "a plain child stays where it is";
    EXPECT_EQ(top->GetChild(u"plain").Get(), plain.Get());
    EXPECT_EQ(top->GetQueuedCloseCount(), 0u);
    EXPECT_EQ(top->GetIdleUpdateCount(), 0);
    EXPECT_TRUE(other->IsOverlay(foreign.Get())) << "another control's overlay is left alone";
}

TEST_F(ControlTreeTest, ARemovedOverlayIsReleasedHiddenAndClosedAtTheNextIdlePass)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr overlay = MakeChild(top, u"menu");
    ASSERT_EQ(top->AddOverlay(overlay), S_OK);
    overlay->Press();

    // Removal works in two stages: the control leaves the overlays, loses its capture and is
    // hidden at once, but closing it waits in the queue. That is why a second RemoveOverlay
    // already fails.
    EXPECT_EQ(top->RemoveOverlay(overlay), S_OK);
    EXPECT_EQ(overlay->captureReleases, 1);
    EXPECT_FALSE(overlay->GetLayout()->visible);
    EXPECT_EQ(top->GetOverlayCount(), 0u);
    EXPECT_EQ(top->GetQueuedCloseCount(), 1u);
    EXPECT_EQ(top->GetIdleUpdateCount(), 1);
    EXPECT_EQ(top->RemoveOverlay(overlay), E_INVALIDARG) << "it left the list";

    // Called directly in place of an idle pass; this takes the control out of its parent and gives
    // the idle request back.
    top->CloseQueuedChildren();
    EXPECT_EQ(top->GetChild(u"menu").Get(), nullptr);
    EXPECT_EQ(top->GetIdleUpdateCount(), 0);
}

TEST_F(ControlTreeTest, AnOverlayThatLeavesItsParentLeavesTheOverlays)
{
    const int before = gLiveProbes;
    {
        ProbeRCPtr top(new Probe(nullptr, u"top"));
        ProbeRCPtr elsewhere = MakeChild(top, u"elsewhere");
        {
            ProbeRCPtr moved = MakeChild(top, u"moved");
            ProbeRCPtr closed = MakeChild(top, u"closed");
            ASSERT_EQ(top->AddOverlay(moved), S_OK);
            ASSERT_EQ(top->AddOverlay(closed), S_OK);
            // One overlay leaves by moving and the other by closing, and neither goes through
            // RemoveOverlay. Both ways have to clear the list entry.
            EXPECT_EQ(moved->SetParent(elsewhere), S_OK);
            EXPECT_EQ(closed->Close(), S_OK);
            EXPECT_EQ(top->GetOverlayCount(), 0u);
            EXPECT_EQ(top->RemoveOverlay(moved), E_INVALIDARG);
            EXPECT_EQ(elsewhere->GetChild(u"moved").Get(), moved.Get());
        }
        // The three are top, elsewhere and moved, which elsewhere now holds. A leftover entry for
        // closed in the overlay list would make it four.
        EXPECT_EQ(gLiveProbes, before + 3) << "the closed overlay is not kept alive by the list";
    }
    EXPECT_EQ(gLiveProbes, before);
}

TEST_F(ControlTreeTest, SetOrderIndexStoresOnlyIndicesFromZero)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    EXPECT_EQ(top->GetOrderIndex(), -1);
    // All rows act on the same control, so held after a refused index is the value of the row
    // before: -1 leaves 3, and INT_MIN leaves 0. The initial -1 can't be set again through this
    // call.
    const struct
    {
        LONG index;
        HRESULT expected;
        LONG held;
    } cases[] = {{3, S_OK, 3}, {-1, E_INVALIDARG, 3}, {0, S_OK, 0}, {INT_MIN, E_INVALIDARG, 0}, {INT_MAX, S_OK, INT_MAX}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(top->SetOrderIndex(c.index), c.expected) << c.index;
        EXPECT_EQ(top->GetOrderIndex(), c.held) << c.index;
    }
}

TEST_F(ControlTreeTest, SetDragThresholdRefusesANegativeValue)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    EXPECT_EQ(top->GetDragThreshold(), 1);
    EXPECT_EQ(top->SetDragThreshold(-1), E_INVALIDARG);
    EXPECT_EQ(top->GetDragThreshold(), 1);
    // Zero is the smallest value accepted, so only values below it are refused.
    EXPECT_EQ(top->SetDragThreshold(0), S_OK);
    EXPECT_EQ(top->GetDragThreshold(), 0);
}

// A client that is not a control.
class PlainReceiver : public LNotificationClient
{
};

TEST_F(ControlTreeTest, SiblingKeyTargetsRotateAfterTheSender)
{
    ProbeRCPtr top(new Probe(nullptr, u"top"));
    ProbeRCPtr t0 = MakeChild(top, u"t0", {.tabStop = 0});
    ProbeRCPtr t1 = MakeChild(top, u"t1", {.tabStop = 1});
    ProbeRCPtr t2 = MakeChild(top, u"t2", {.tabStop = 2});
    ProbeRCPtr t3 = MakeChild(top, u"t3", {.tabStop = 3});
    for (const auto& c : {t0, t1, t2, t3})
        c->MakeFocusable();
    // Not a child of top, so it has no place in the tab order of top; in the results it stands
    // after t3, the last child.
    ProbeRCPtr stranger(new Probe(nullptr, u"stranger"));
    stranger->MakeFocusable();
    RCPtr<PlainReceiver> plain(new PlainReceiver());

    // Registration indices: 0 t2, 1 plain, 2 t0, 3 stranger, 4 t3, 5 t1.
    const std::vector<const LNotificationReceiver*> registrations = {t2.Get(), plain.Get(),     t0.Get(),
                                                                     stranger.Get(), t3.Get(), t1.Get()};
    const struct
    {
        const LControl* sender;
        // Positions in registrations, not tab stops: 4 means t3.
        std::vector<ULONG> expected;
    } cases[] = {
        // The plain receiver comes first; the stranger is focusable, so the rotation starts there.
        {t1.Get(), {1, 0, 4, 3, 2, 5}},
        {t3.Get(), {1, 3, 2, 5, 0, 4}},
        {nullptr, {1, 2, 5, 0, 4, 3}},
    };
    // Without a sender the ring is t0, t1, t2, t3, stranger, or 2, 5, 0, 4, 3. A sender turns it
    // so that its successor leads and the sender itself comes last: for t1 that is t2, t3,
    // stranger, t0, t1, or 0, 4, 3, 2, 5. The plain receiver, index 1, stays in front and takes no
    // part in the turning.
    for (const auto& c : cases)
    {
        // Starts with a value that is no valid index, so the comparison fails if the call appends
        // to the vector and doesn't replace its contents.
        std::vector<ULONG> order{99};
        EXPECT_EQ(top->OrderSiblingKeyTargets(c.sender, registrations, order), S_OK);
        EXPECT_EQ(order, c.expected);
    }
}
} // namespace
} // namespace QV
