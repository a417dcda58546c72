/*
 * Checks how a distributor hands notifications to its clients while those clients change the
 * registrations under it. Recorders write their names to a shared log as they are served, so the
 * order of names shows which clients a pass reached and when. The table cases run one scripted
 * action inside a pass; the single tests cover exceptions, result codes, coalescing, DispatchAt
 * and the reference counts that tie clients and distributors together. Records stand in
 * registration order, A at 0, B at 1, C at 2, and a pass walks down from the highest index.
 */
#include "Device/ZEDidivuriv/Notification/NotificationDistributor.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Notification/NotificationTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace QV;
using QV::testing::Recorder;
using Log = std::vector<std::string>;

// Members are destroyed in reverse order: the clients go first, while the distributor and the log
// they write to still exist. Keep the log declared ahead of the clients.
struct Listeners
{
    Log log;
    NotificationDistributorRCPtr distributor{new LNotificationDistributor()};
    std::map<std::string, RCPtr<Recorder>> clients;

    // The map's reference keeps the client registered after the caller drops the returned one,
    // since a client without outside references unregisters itself.
    RCPtr<Recorder> Add(const std::string& name)
    {
        RCPtr<Recorder> client(new Recorder(name, &log));
        client->RegisterWithDistributor(distributor, NID_VALUE_CHANGE, 0);
        clients[name] = client;
        return client;
    }
    // The name has to be one given to Add before: operator[] enters a null pointer for an unknown
    // name, and the call would go through it.
    void Unregister(const std::string& name) { clients[name]->UnregisterFromDistributor(distributor, NID_VALUE_CHANGE); }
    HRESULT Send() { return distributor->Distribute(LNotification::Create(NID_VALUE_CHANGE)); }
};

struct DispatchCase
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    const char* actor;
    std::function<void(Listeners&)> action; // what the actor does on its first call
    // Names in the order the clients are reached, with those of a nested pass at the point where
    // it ran.
    Log expected;
};

class DispatchDuringAPass : public ::testing::TestWithParam<DispatchCase>
{
};

TEST_P(DispatchDuringAPass, ServesNewestFirstAndSurvivesChanges)
{
    const auto& c = GetParam();
    Listeners l;
    for (const char* name : {"A", "B", "C"})
        l.Add(name);
    bool done = false;
    l.clients[c.actor]->mOnReceive = [&](const auto&, const auto&)
    {
        // The flag is set before the action starts, so a nested Send that comes back to the actor
        // only logs; otherwise that case would recurse without end.
        if (!std::exchange(done, true))
            c.action(l);
    };
    EXPECT_EQ(l.Send(), S_OK);
    EXPECT_EQ(l.log, c.expected);
}

// A removal below a pass's position moves the position down by one; a removal above leaves it
// alone. With B served at 1, removing A moves the position to 0 and nothing is left below, while
// removing C at 2 leaves A still to come. D lands at 3, above the position, and so misses this
// pass.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchDuringAPass,
    ::testing::Values(
        DispatchCase{"NothingChanges", "C", [](Listeners&) {}, {"C", "B", "A"}},
        DispatchCase{"NewestRemovesItself", "C", [](Listeners& l) { l.Unregister("C"); }, {"C", "B", "A"}},
        DispatchCase{"NewestRemovesTheOldest", "C", [](Listeners& l) { l.Unregister("A"); }, {"C", "B"}},
        DispatchCase{"MiddleRemovesTheOldest", "B", [](Listeners& l) { l.Unregister("A"); }, {"C", "B"}},
        DispatchCase{"MiddleRemovesTheNewest", "B", [](Listeners& l) { l.Unregister("C"); }, {"C", "B", "A"}},
        DispatchCase{"NewestRemovesAllOthers", "C",
                     [](Listeners& l)
                     {
                         // The two removals move the position from 2 to 1 and then to 0, which
                         // ends the pass after C.
                         l.Unregister("A");
                         l.Unregister("B");
                     },
                     {"C"}},
        DispatchCase{"ARegistrationDuringThePassWaitsForTheNext", "B", [](Listeners& l) { l.Add("D"); },
                     {"C", "B", "A"}},
        DispatchCase{"ANestedPassOfTheSameIDLeavesTheOuterPassWhole", "C", [](Listeners& l) { l.Send(); },
                     {"C", "C", "B", "A", "B", "A"}},
        DispatchCase{"ANestedPassThatRemovesAClientMovesTheOuterPassToo", "C",
                     [](Listeners& l)
                     {
                         // When B drops A, the outer pass stands at 2 and the inner one at 1. They
                         // move to 1 and 0: the inner pass ends, and the outer one goes on with B,
                         // now at index 0. B's second attempt to remove A finds no registration.
                         l.clients["B"]->mOnReceive = [&l](const auto&, const auto&) { l.Unregister("A"); };
                         l.Send();
                     },
                     {"C", "C", "B", "B"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The pool lists the position of each running pass and moves it on a removal. A position left in
// the list after an exception would point to a variable that is gone, so the removal in the last
// pass here would write through it.
TEST(Distributor, AClientThatThrowsLeavesLaterPassesWhole)
{
    Listeners l;
    for (const char* name : {"A", "B", "C"})
        l.Add(name);
    l.clients["C"]->mOnReceive = [](const auto&, const auto&) { ThrowRuntimeError("client failed"); };
    EXPECT_ANY_THROW(l.Send());
    auto pool = l.distributor->FindClientPool(InternID(NID_VALUE_CHANGE));
    // Index 2 is C, which throws again, this time out of a call for a single client rather than a
    // whole pass.
    EXPECT_ANY_THROW(pool->DispatchAt(l.distributor, 2, LNotification::Create(NID_VALUE_CHANGE)));
    l.log.clear();
    l.clients["C"]->mOnReceive = [&](const auto&, const auto&) { l.Unregister("A"); };
    EXPECT_EQ(l.Send(), S_OK);
    EXPECT_EQ(l.log, (Log{"C", "B"}));
}

TEST(Distributor, RegisteringTwiceKeepsOneRecordWithTheNewerFlags)
{
    NotificationDistributorRCPtr distributor(new LNotificationDistributor());
    Log log;
    RCPtr<Recorder> client(new Recorder("A", &log));
    EXPECT_EQ(distributor->RegisterClient(client.Get(), NID_SET_STATUS_TEXT, 0), S_OK);
    // S_FALSE tells the caller that the record existed; the flags are replaced, not combined.
    EXPECT_EQ(distributor->RegisterClient(client.Get(), NID_SET_STATUS_TEXT, NotificationCoalescing), S_FALSE);
    ULONG flags = 0;
    EXPECT_EQ(distributor->GetClientFlags(client.Get(), NID_SET_STATUS_TEXT, flags), S_OK);
    EXPECT_EQ(flags, NotificationCoalescing);
    EXPECT_EQ(distributor->GetRegistrationCount(), 1);
    EXPECT_EQ(distributor->FindClientPool(InternID(NID_SET_STATUS_TEXT))->GetClientCount(), 1);
    // The registration was made at the distributor directly, so the client's own count knows
    // nothing of it and UnregisterFromDistributor would answer S_FALSE. It has to be removed the
    // way it was made.
    EXPECT_EQ(distributor->UnregisterClient(client.Get(), NID_SET_STATUS_TEXT), S_OK);
}

TEST(Distributor, AnswersAsItsContractSays)
{
    NotificationDistributorRCPtr distributor(new LNotificationDistributor());
    Log log;
    RCPtr<Recorder> client(new Recorder("A", &log));
    ULONG flags = 0;
    EXPECT_EQ(distributor->Distribute(nullptr), E_INVALIDARG);
    EXPECT_EQ(distributor->Distribute(LNotification::Create(NID_TAB_SELECTED)), S_FALSE) << "never registered";
    EXPECT_EQ(distributor->RegisterClient(nullptr, NID_TAB_SELECTED, 0), E_INVALIDARG);
    EXPECT_EQ(distributor->RegisterClient(client.Get(), u"", 0), S_FALSE);
    EXPECT_EQ(distributor->UnregisterClient(client.Get(), NID_TAB_SELECTED), S_FALSE) << "not registered";
    EXPECT_EQ(distributor->UnregisterClient(client.Get(), u""), E_INVALIDARG);
    EXPECT_EQ(distributor->UnregisterClientFromAll(nullptr), E_INVALIDARG);
    EXPECT_EQ(distributor->GetClientFlags(client.Get(), NID_TAB_SELECTED, flags), E_FAIL);

    // The client answers with the interned ID and not with a result code, so success is any value
    // but null.
    EXPECT_NE(client->RegisterWithDistributor(distributor, NID_TAB_SELECTED, 0), nullptr);
    EXPECT_EQ(distributor->Distribute(LNotification::Create(NID_TAB_SELECTED)), S_OK);
    EXPECT_EQ(client->UnregisterFromDistributor(distributor, NID_TAB_SELECTED), S_OK);
    EXPECT_EQ(distributor->Distribute(LNotification::Create(NID_TAB_SELECTED)), S_FALSE) << "all unregistered";
    // Here the client answers from its own count, without needing the distributor.
    EXPECT_EQ(client->UnregisterFromDistributor(distributor, NID_TAB_SELECTED), S_FALSE) << "holds none";
    EXPECT_EQ(client->RegisterWithDistributor(nullptr, NID_TAB_SELECTED, 0), nullptr);
    EXPECT_EQ(log, Log{"A"});
}

// A coalescing record accepts only the notification marked as its latest posted one. Distribute
// does not mark what it sends, so the record is skipped; S_OK says that the ID has a client, not
// that one was served.
TEST(Distributor, ACoalescingRecordNeverReceivesAMereSend)
{
    NotificationDistributorRCPtr distributor(new LNotificationDistributor());
    Log log;
    RCPtr<Recorder> client(new Recorder("A", &log));
    client->RegisterWithDistributor(distributor, NID_SET_STATUS_TEXT, NotificationCoalescing);
    EXPECT_EQ(distributor->Distribute(LNotification::Create(NID_SET_STATUS_TEXT)), S_OK);
    EXPECT_TRUE(log.empty());
    client->UnregisterFromAll();
}

TEST(Distributor, DispatchAtServesOneClientAndSaysWhereToGoOn)
{
    Listeners l;
    for (const char* name : {"A", "B", "C"})
        l.Add(name);
    auto pool = l.distributor->FindClientPool(InternID(NID_VALUE_CHANGE));
    auto n = LNotification::Create(NID_VALUE_CHANGE);
    EXPECT_EQ(pool->DispatchAt(l.distributor, 1, n), 1);
    l.clients["B"]->mOnReceive = [&](const auto&, const auto&) { l.Unregister("A"); };
    // B was served at 1; with A gone from 0 it now stands at 0, and a caller walking down has
    // nothing left below.
    EXPECT_EQ(pool->DispatchAt(l.distributor, 1, n), 0) << "a client below was removed meanwhile";
    // Only B and C remain, so an index out of range answers 2 and serves nobody, which is why the
    // log holds just two names.
    EXPECT_EQ(pool->DispatchAt(l.distributor, 7, n), 2);
    EXPECT_EQ(l.log, (Log{"B", "B"}));
}

TEST(Distributor, ShutdownUnregistersEveryDefaultClientAndLeavesNoReferences)
{
    NotificationDistributorRCPtr distributor(new LNotificationDistributor());
    Log log;
    RCPtr<Recorder> a(new Recorder("A", &log)), b(new Recorder("B", &log));
    a->RegisterWithDistributor(distributor, NID_LEFT_CLICK, 0);
    a->RegisterWithDistributor(distributor, NID_RIGHT_CLICK, 0);
    b->RegisterWithDistributor(distributor, NID_LEFT_CLICK, 0);
    EXPECT_EQ(distributor->GetRegistrationCount(), 3);
    // Each registration holds the distributor once, and each record holds its client once: two for
    // a and one for b make three.
    EXPECT_EQ(distributor->GetInternalRefCount(), 3);
    EXPECT_EQ(a->GetInternalRefCount(), 2);

    // Each client unregisters from inside this call, so the records change while the distributor
    // is still going through them.
    EXPECT_EQ(distributor->NotifyClientsOfShutdown(), S_OK);
    EXPECT_EQ(distributor->GetRegistrationCount(), 0);
    EXPECT_EQ(distributor->FindClientPool(InternID(NID_LEFT_CLICK))->GetClientCount(), 0);
    EXPECT_EQ(distributor->GetPoolCount(), 2u) << "pools stay";
    EXPECT_EQ(distributor->GetRefCount(), 1);
    EXPECT_EQ(distributor->GetInternalRefCount(), 0);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(a->GetInternalRefCount(), 0);
    EXPECT_EQ(a->GetRegistrationCount(), 0);
}

// Reports its destruction through a flag that belongs to the test and has to outlive the object.
class Tracked : public Recorder
{
public:
    Tracked(Log* log, bool* destroyed) : Recorder("T", log), mDestroyed(destroyed) {}
    ~Tracked() override { *mDestroyed = true; }

private:
    bool* mDestroyed;
};

TEST(Client, ReleasingTheLastOutsideReferenceUnregistersAndDestroysIt)
{
    NotificationDistributorRCPtr first(new LNotificationDistributor()), second(new LNotificationDistributor());
    Log log;
    bool destroyed = false;
    RCPtr<Tracked> client(new Tracked(&log, &destroyed));
    client->RegisterWithDistributor(first, NID_MOUSE_MOVE, 0);
    client->RegisterWithDistributor(first, NID_MOUSE_UP, 0);
    client->RegisterWithDistributor(second, NID_MOUSE_MOVE, 0);
    // Three records still hold the client at this point. Losing the last outside reference makes
    // it unregister from both distributors, which drops those records and lets it be destroyed.
    client = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(first->GetRegistrationCount(), 0);
    EXPECT_EQ(second->GetRegistrationCount(), 0);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(first->Distribute(LNotification::Create(NID_MOUSE_MOVE)), S_FALSE);
}

// The client lists its distributors as plain pointers, so UnregisterFromAll depends on the
// registration's reference to keep the distributor alive once the block has ended.
TEST(Client, ADistributorLivesWhileClientsAreRegisteredWithIt)
{
    Log log;
    RCPtr<Recorder> client(new Recorder("A", &log));
    {
        NotificationDistributorRCPtr distributor(new LNotificationDistributor());
        client->RegisterWithDistributor(distributor, NID_MOUSE_DOWN, 0);
    }
    // The registration holds the distributor; unregistering from everything lets it go.
    EXPECT_EQ(client->UnregisterFromAll(), 1);
    EXPECT_EQ(client->GetInternalRefCount(), 0);
}
} // namespace
