/*
 * Checks that idle requests are counted, follow a control between windows and end with it, and
 * that handler entries are added and removed as asked. A fake root window sends NID_IDLE on demand
 * and reports its registered clients, while probe controls count the ticks they receive. The idle
 * tests build small trees through the control factory, change requests, parents or windows, then
 * compare ticks, client counts and pending counts.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
using Testing::ControlFactoryFixture;
using Testing::ControlSpec;

constexpr const WCHAR* TickClassName = u"Test.Tick";

// Counts the idle passes that reach it while it has requests pending.
class TickProbe : public LControl
{
public:
    TickProbe(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}
    void OnIdleUpdate() override { ++ticks; }
    int ticks = 0;
};

// A root window that sends its idle notification when told to.
class IdleWindow : public LNotificationDistributor, public IRootWindow
{
public:
    HCURSOR SetCursor(HCURSOR cursor) override { return cursor; }
    // The tests read the tick counts right after this call, so the notification has to reach its
    // handlers before it returns.
    void Pass() { Distribute(LNotification::Create(NID_IDLE, nullptr)); }
    LONG IdleClients()
    {
        // The lookup may find no pool for the ID, which counts as 0 clients.
        const auto pool = FindClientPool(InternID(NID_IDLE));
        return pool ? pool->GetClientCount() : 0;
    }
};

class IdleRequests : public ::testing::Test
{
protected:
    IdleRequests()
    {
        // Tree names this class in its specs, so it has to be registered before a test body runs.
        factory.mFactory->RegisterControlClass(TickClassName, &LControl::Create<TickProbe>);
    }

    // A top control "top" with the children "a" and "b".
    ControlRCPtr Tree(const char16_t* name = u"top")
    {
        ControlSpec spec{name, TickClassName};
        spec.children = {ControlSpec{u"a", TickClassName}, ControlSpec{u"b", TickClassName}};
        return factory.Create(spec);
    }

    // The cast is dereferenced unchecked: pass only controls created as TickClassName.
    static TickProbe& Ticker(const ControlRCPtr& control) { return *dynamic_cast<TickProbe*>(control.Get()); }

    static bool HasIdleEntry(const ControlRCPtr& control, const RCPtr<IdleWindow>& window)
    {
        // A control that has not subscribed yet has no handler map, which counts as no entry.
        const auto& handler = control->GetNotificationHandler();
        return handler && handler->Find(window.Get(), InternID(NID_IDLE)) != nullptr;
    }

    ControlFactoryFixture factory;
    // The fixture holds both windows, so these references last longer than the local ones in a
    // test body.
    RCPtr<IdleWindow> window{new IdleWindow()};
    RCPtr<IdleWindow> other{new IdleWindow()};
};

// Two requests bring the count to 2 but register one client, so a pass gives one tick, not two.
// The first release leaves 1 and the ticks go on; the second leaves 0 and they stop.
TEST_F(IdleRequests, TwoRequestsSubscribeOnceAndOnlyTheLastReleaseUnsubscribes)
{
    const ControlRCPtr top = Tree();
    top->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
    const ControlRCPtr a = top->GetChild(u"a");
    EXPECT_EQ(a->RequestIdleUpdate(), S_OK);
    EXPECT_EQ(a->RequestIdleUpdate(), S_OK);
    EXPECT_EQ(window->IdleClients(), 1);
    window->Pass();
    EXPECT_EQ(Ticker(a).ticks, 1);

    EXPECT_EQ(a->ReleaseIdleUpdate(), 1);
    EXPECT_EQ(window->IdleClients(), 1);
    window->Pass();
    EXPECT_EQ(Ticker(a).ticks, 2);

    EXPECT_EQ(a->ReleaseIdleUpdate(), 0);
    EXPECT_EQ(window->IdleClients(), 0);
    // The control's own map entry has to go as well as the window's client.
    EXPECT_FALSE(HasIdleEntry(a, window));
    window->Pass();
    EXPECT_EQ(Ticker(a).ticks, 2);
}

TEST_F(IdleRequests, RequestsMadeUnhostedSubscribeWhenTheTreeJoinsAWindow)
{
    const ControlRCPtr top = Tree();
    const ControlRCPtr b = top->GetChild(u"b");
    EXPECT_EQ(b->RequestIdleUpdate(), S_OK);
    // At this point only the count of 1 records the request; SetRootWindow turns it into a
    // subscription.
    EXPECT_FALSE(HasIdleEntry(b, window));

    top->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
    EXPECT_EQ(window->IdleClients(), 1);
    window->Pass();
    EXPECT_EQ(Ticker(b).ticks, 1);
    EXPECT_EQ(Ticker(top->GetChild(u"a")).ticks, 0) << "a control without requests is not subscribed";
}

TEST_F(IdleRequests, AReleaseWithNothingPendingLeavesTheNextRequestWorking)
{
    const ControlRCPtr top = Tree();
    top->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
    const ControlRCPtr a = top->GetChild(u"a");
    // Were the count to become -1 here, the request below would see a value other than 0 and
    // return S_OK without subscribing.
    EXPECT_EQ(a->ReleaseIdleUpdate(), 0);
    EXPECT_EQ(a->GetIdleUpdateCount(), 0);

    a->RequestIdleUpdate();
    window->Pass();
    EXPECT_EQ(Ticker(a).ticks, 1) << "the request after an unpaired release subscribes";
}

TEST_F(IdleRequests, AControlMovedToAnotherWindowTicksWithTheNewOneOnly)
{
    const ControlRCPtr top = Tree();
    const ControlRCPtr second = Tree(u"second");
    top->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
    second->SetRootWindow(RCPtr<IRootWindow>(other.Get()));
    const ControlRCPtr a = top->GetChild(u"a");
    a->RequestIdleUpdate();
    const ControlRCPtr moved = second->GetChild(u"a");
    // Takes the second tree's own "a" out first, so that the name is free for the control that
    // moves in.
    moved->SetParent(nullptr);
    ASSERT_EQ(a->SetParent(second), S_OK);

    window->Pass();
    EXPECT_EQ(Ticker(a).ticks, 0) << "the old window's idle pass";
    other->Pass();
    EXPECT_EQ(Ticker(a).ticks, 1) << "the new window's idle pass";
    // The release looks for the window through the control's present tree, so it has to find the
    // new one. The old window lost its client during the move.
    EXPECT_EQ(a->ReleaseIdleUpdate(), 0);
    EXPECT_EQ(other->IdleClients(), 0);
    EXPECT_EQ(window->IdleClients(), 0);
}

TEST_F(IdleRequests, AControlTakenOutOfItsTreeKeepsItsRequestsUntilItJoinsAnother)
{
    const ControlRCPtr top = Tree();
    const ControlRCPtr second = Tree(u"second");
    top->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
    const ControlRCPtr a = top->GetChild(u"a");
    a->RequestIdleUpdate();
    // Leaving the tree ends the subscription but not the request: the window has 0 clients while
    // the count stays 1.
    a->SetParent(nullptr);
    window->Pass();
    EXPECT_EQ(Ticker(a).ticks, 0);
    EXPECT_EQ(window->IdleClients(), 0);
    EXPECT_EQ(a->GetIdleUpdateCount(), 1);

    second->GetChild(u"a")->SetParent(nullptr);
    a->SetParent(second);
    // The second tree has no window when the control joins it, so the kept request is subscribed
    // only here.
    second->SetRootWindow(RCPtr<IRootWindow>(other.Get()));
    other->Pass();
    EXPECT_EQ(Ticker(a).ticks, 1);
}

TEST_F(IdleRequests, ClosingATopControlUnsubscribesItsWholeTree)
{
    const ControlRCPtr top = Tree();
    top->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
    top->RequestIdleUpdate();
    top->GetChild(u"b")->RequestIdleUpdate();
    EXPECT_EQ(window->IdleClients(), 2);
    // Closing clears the count too, whereas leaving a tree keeps it.
    top->Close();
    EXPECT_EQ(window->IdleClients(), 0);
    EXPECT_EQ(top->GetIdleUpdateCount(), 0);
}

TEST_F(IdleRequests, RegisteringWithoutAWindowDropsTheRequests)
{
    const ControlRCPtr top = Tree();
    // Two requests are pending, and a single failed registration clears both.
    top->RequestIdleUpdate();
    top->RequestIdleUpdate();
    EXPECT_EQ(top->RegisterIdleNotification(), E_INVALIDARG);
    EXPECT_EQ(top->GetIdleUpdateCount(), 0);
}

// Two different handlers with the same signature, so that the result of Find shows which one an
// entry holds.
NHRESULT (LControl::*const IdleTick)(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) =
    &LControl::OnIdleTick;
NHRESULT (LControl::*const SiblingKey)(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) =
    &LControl::OnSiblingKeyNotification;

TEST_F(IdleRequests, SubscribeRefusesANullDistributorAndKeepsAnExistingEntry)
{
    const ControlRCPtr top = Tree();
    const NotificationDistributorRCPtr distributor(window.Get());
    EXPECT_EQ(top->Subscribe(IdleTick, nullptr, u"NID_X", 0), E_INVALIDARG);
    // Null is the key of entries made without a distributor, so a refused subscription must not
    // leave one there.
    EXPECT_EQ(top->GetNotificationHandler()->Find(nullptr, InternID(u"NID_X")), nullptr);

    EXPECT_EQ(top->Subscribe(IdleTick, distributor, u"NID_X", 0), S_OK);
    // The second call succeeds but replaces nothing: the first handler stays and the window still
    // has one registration.
    EXPECT_EQ(top->Subscribe(SiblingKey, distributor, u"NID_X", 0), S_OK);
    EXPECT_EQ(top->GetNotificationHandler()->Find(window.Get(), InternID(u"NID_X")), IdleTick);
    EXPECT_EQ(window->GetRegistrationCount(), 1);
}

TEST_F(IdleRequests, DirectEntriesNeedANameAndRemovalSaysWhetherThereWasOne)
{
    const ControlRCPtr top = Tree();
    EXPECT_EQ(top->RegisterForNotification(SiblingKey, u""), E_FAIL);
    EXPECT_EQ(top->RegisterForNotification(SiblingKey, nullptr), E_FAIL);
    EXPECT_EQ(top->RegisterForNotification(SiblingKey, u"NID_Y"), S_OK);
    // An entry registered without a distributor is found under null, and is removed with null too.
    EXPECT_EQ(top->GetNotificationHandler()->Find(nullptr, InternID(u"NID_Y")), SiblingKey);
    EXPECT_TRUE(top->RemoveHandler(nullptr, u"NID_Y"));
    EXPECT_FALSE(top->RemoveHandler(nullptr, u"NID_Y"));
}
} // namespace
} // namespace QV
