/*
 * Checks how a notification travels through the handler tables of a two-level listener. The
 * distributor calls the object once; the derived level looks up its own table first and passes on
 * to the base level what it has no entry for or what its member forwards. The tests read the route
 * from a log that the members write to. They also cover what registering, closing a distributor
 * and the scoped disabler do to the table entries on one side and the distributor's registration
 * on the other.
 */
#include "Device/ZEDidivuriv/Notification/NotificationHandler.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HandlerTests
{
using namespace QV;
using Log = std::vector<std::string>;

// Two class levels, each with its own table, as a control and a view derived from it.
class BaseListener : public LNotificationClient
{
    // The macro ends in a protected section with the handler member, so whatever follows needs its
    // own access specifier.
    QV_DECLARE_NOTIFICATION_HANDLER(BaseListener);

public:
    explicit BaseListener(Log* log) : mLog(log)
    {
        // The handler gets a plain pointer to its owner; a counted one would form a cycle, as the
        // owner holds the handler.
        mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<BaseListener>>(new LNotificationHandler<BaseListener>(this));
    }

    NHRESULT OnValue(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        mLog->push_back("base");
        return NH_HANDLED;
    }

    Log* mLog;
};
QV_IMPLEMENT_NOTIFICATION_HANDLER(BaseListener, LNotificationClient)

class DerivedListener : public BaseListener
{
    // Declares a second handler member of the same name, which hides the base's. Both exist in one
    // object, each with its own table.
    QV_DECLARE_NOTIFICATION_HANDLER(DerivedListener);

public:
    explicit DerivedListener(Log* log) : BaseListener(log)
    {
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<DerivedListener>>(new LNotificationHandler<DerivedListener>(this));
    }

    // The test chooses the answer through mResult, and with it whether the base level gets its
    // turn.
    NHRESULT OnValue(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        mLog->push_back("derived");
        return mResult;
    }
    NHRESULT OnOther(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        mLog->push_back("other");
        return NH_HANDLED;
    }

    // The qualified name is needed to reach the hidden base member; without it the derived handler
    // would be meant.
    RCPtr<LNotificationHandler<BaseListener>> BaseHandler() { return BaseListener::mNotificationHandlerRCPtr; }
    RCPtr<LNotificationHandler<DerivedListener>> Handler() { return mNotificationHandlerRCPtr; }

    NHRESULT mResult = NH_HANDLED;
};
QV_IMPLEMENT_NOTIFICATION_HANDLER(DerivedListener, BaseListener)
} // namespace HandlerTests

namespace
{
using namespace QV;
using namespace HandlerTests;

// Both levels enter a member for the same distributor and ID. The distributor keeps one record for
// the object, so one Send makes one call, and the tables decide which members run. The log stands
// first because the view writes to it and must go before it.
struct Fixture
{
    Log log;
    NotificationDistributorRCPtr slider{new LNotificationDistributor()};
    RCPtr<DerivedListener> view{new DerivedListener(&log)};

    Fixture()
    {
        view->BaseHandler()->RegisterForNotification(&BaseListener::OnValue, slider, NID_VALUE_CHANGE);
        view->Handler()->RegisterForNotification(&DerivedListener::OnValue, slider, NID_VALUE_CHANGE);
    }
    // Runs before the members are destroyed, so the slider and the log are still there while the
    // view unregisters.
    ~Fixture() { view->UnregisterFromAll(); }
    void Send() { slider->Distribute(LNotification::Create(NID_VALUE_CHANGE)); }
};

struct ChainCase
{
    const char* name;
    NHRESULT derivedResult;
    Log expected;
};

class HandlerChain : public ::testing::TestWithParam<ChainCase>
{
};

// Handle compares the member's answer with NH_FORWARD_TO_BASE, which is 0, and with nothing else.
// So -7 counts as handled just as NH_HANDLED does, and a negative answer is not passed on as an
// error.
TEST_P(HandlerChain, ForwardsToTheBaseOnlyWhenAskedTo)
{
    Fixture f;
    f.view->mResult = GetParam().derivedResult;
    f.Send();
    EXPECT_EQ(f.log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HandlerChain,
                         ::testing::Values(ChainCase{"HandledStops", NH_HANDLED, {"derived"}},
                                           ChainCase{"AnyOtherResultStops", -7, {"derived"}},
                                           ChainCase{"ForwardReachesTheBase", NH_FORWARD_TO_BASE, {"derived", "base"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The handler registers with the distributor first and then calls emplace, which leaves an
// existing entry alone. The flags change, the member does not, and S_OK does not tell the caller
// which member is in force.
TEST(Handler, ASecondRegistrationForThePairKeepsTheFirstMember)
{
    Fixture f;
    // Differs from NotificationCoalescing (0x1), so the plain Send below is still delivered.
    constexpr ULONG otherFlags = 0x2;
    EXPECT_EQ(f.view->Handler()->RegisterForNotification(&DerivedListener::OnOther, f.slider, NID_VALUE_CHANGE,
                                                          otherFlags),
              S_OK);
    f.Send();
    EXPECT_EQ(f.log, Log{"derived"});
    ULONG flags = 0;
    f.slider->GetClientFlags(f.view.Get(), NID_VALUE_CHANGE, flags);
    EXPECT_EQ(flags, otherFlags) << "the registration's flags are updated all the same";
}

TEST(Handler, RefusesANullDistributorAndANameWithoutID)
{
    Fixture f;
    EXPECT_EQ(f.view->Handler()->RegisterForNotification(&DerivedListener::OnOther, nullptr, NID_LEFT_CLICK),
              E_INVALIDARG);
    EXPECT_EQ(f.view->Handler()->RegisterForNotification(&DerivedListener::OnOther, f.slider, u""), E_FAIL);
    // The refused registration above left no entry for this ID, so there is nothing to remove.
    EXPECT_FALSE(f.view->Handler()->RemoveHandler(f.slider.Get(), NID_LEFT_CLICK));
}

TEST(Handler, AnEntryWithoutDistributorServesNotificationsHandedOverDirectly)
{
    Fixture f;
    // This overload only fills the table, under a null distributor; it registers the view nowhere.
    EXPECT_EQ(f.view->Handler()->RegisterForNotification(&DerivedListener::OnOther, NID_SIBLING_KEY), S_OK);
    f.view->ReceiveNotification(nullptr, LNotification::Create(NID_SIBLING_KEY));
    // The slider has no client for this ID, so the log gets one entry, from the direct call alone.
    f.slider->Distribute(LNotification::Create(NID_SIBLING_KEY));
    EXPECT_EQ(f.log, Log{"other"});
}

// Each level removes its own entry and then calls its base, down to the client class, which
// unregisters. Entries are keyed by the distributor's address, so one left behind could match a
// later distributor created at the same address.
TEST(Handler, AClosingDistributorTakesItsEntriesAndRegistrationsAlong)
{
    Fixture f;
    f.slider->NotifyClientsOfShutdown();
    EXPECT_EQ(f.view->Handler()->Find(f.slider.Get(), InternID(NID_VALUE_CHANGE)), nullptr);
    EXPECT_EQ(f.view->BaseHandler()->Find(f.slider.Get(), InternID(NID_VALUE_CHANGE)), nullptr);
    EXPECT_EQ(f.view->GetRegistrationCount(), 0);
}

TEST(Disabler, SilencesThePairForItsScopeAndRestoresMemberAndFlags)
{
    Fixture f;
    f.view->mResult = NH_FORWARD_TO_BASE;
    // The pair has its entry already, so this call changes only the flags, giving the disabler a
    // value other than 0 to restore.
    f.view->Handler()->RegisterForNotification(&DerivedListener::OnValue, f.slider, NID_VALUE_CHANGE,
                                               NotificationCoalescing);
    {
        // The constructor takes the whole object off the distributor for this ID but removes only
        // the derived level's entry. The base's entry stays in its table, unreachable through the
        // slider until the scope ends.
        CAutoNotificationDisabler<DerivedListener> quiet(f.view->Handler(), f.slider, NID_VALUE_CHANGE);
        f.Send();
        EXPECT_TRUE(f.log.empty()) << "neither this level nor, through it, its base";
        EXPECT_FALSE(f.slider->IsClientRegistered(f.view.Get()));
    }
    ULONG flags = 0;
    EXPECT_EQ(f.slider->GetClientFlags(f.view.Get(), NID_VALUE_CHANGE, flags), S_OK);
    EXPECT_EQ(flags, NotificationCoalescing);
    EXPECT_EQ(f.view->Handler()->Find(f.slider.Get(), InternID(NID_VALUE_CHANGE)), &DerivedListener::OnValue);
    // A coalescing registration now waits for posts; hand it over directly to see the chain again.
    f.view->ReceiveNotification(f.slider, LNotification::Create(NID_VALUE_CHANGE));
    // The restored derived member answers NH_FORWARD_TO_BASE, so the base's entry, which was never
    // removed, runs next.
    EXPECT_EQ(f.log, (Log{"derived", "base"}));
}

// The lookup fails before the constructor touches the registration or the table. As the
// constructor throws, the destructor does not run, and nothing is registered in its place.
TEST(Disabler, RaisesFailedResultForAPairWithoutEntry)
{
    Fixture f;
    try
    {
        CAutoNotificationDisabler<DerivedListener> quiet(f.view->Handler(), f.slider, NID_LEFT_CLICK);
        FAIL() << "no exception";
    }
    catch (const FailedResultException& e)
    {
        // The text contains the listener's full type name and the number passed to Raise, so
        // renaming the class or its namespace changes what is expected here.
        EXPECT_STREQ(e.what(), "Failed Result : QVRESULT = 80004005 : "
                               "QV::CAutoNotificationDisabler<class HandlerTests::DerivedListener>"
                               "::CAutoNotificationDisabler : Device/ZEDidivuriv/Notification/NotificationHandler : "
                               "Line 245");
    }
}
} // namespace
