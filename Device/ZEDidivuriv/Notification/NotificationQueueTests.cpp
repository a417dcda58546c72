/*
 * Checks the posting queue, the named centres with their manager, and the stopwatch. Most queue
 * tests build an OwnQueue, post numbered notifications, run passes by hand and compare what the
 * recorders wrote into a shared log. The numbers travel as parameters, so order and loss can be
 * read from what arrived. The centre tests use the process-wide manager and release it after each
 * test, while the stopwatch test drives the counter by a manual clock.
 */
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Notification/NotificationTestSupport.h"
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
using namespace QV;
using QV::testing::IdlePass;
using QV::testing::Recorder;
using Log = std::vector<std::string>;

// Wraps a number as a notification parameter, to be read back by NumberOf.
RCPtr<LHolder<int>> Number(int value)
{
    RCPtr<LHolder<int>> holder(new LHolder<int>());
    holder->SetValue(value);
    return holder;
}

int NumberOf(const ConstNotificationRCPtr& notification)
{
    auto holder = RCPtr<LHolder<int>>::Downcast(notification->GetParameter());
    // The tests post no negative numbers, so -1 cannot be mistaken for one of them.
    return holder ? holder->GetValue() : -1;
}

// A queue of its own that sends through a plain distributor, as a root window's does.
struct OwnQueue
{
    // Declared before the client, which keeps its address, so the log is destroyed after the
    // client's reference is released.
    Log log;
    NotificationDistributorRCPtr distributor{new LNotificationDistributor()};
    RCPtr<LNotificationQueue> queue{new LNotificationQueue()};
    RCPtr<Recorder> client{new Recorder("client", &log)};

    OwnQueue()
    {
        queue->SetDistributor(distributor);
        client->RegisterWithDistributor(distributor, NID_VALUE_CHANGE, 0);
    }
    ~OwnQueue()
    {
        // The queue and its posting receiver hold each other; without this call the pair would
        // outlive the test. It does no harm when the test has detached the queue already.
        queue->Detach();
        client->UnregisterFromAll();
    }
};

TEST(Posting, AThousandPostsBetweenPassesArriveInOrderInOnePass)
{
    OwnQueue q;
    // Post answers the number queued afterwards, so the answers run from 1 to 1000 as long as no
    // pass takes anything out.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(q.queue->Post(LNotification::Create(NID_VALUE_CHANGE, Number(i))), i + 1);
    EXPECT_FALSE(q.queue->ProcessPending(false));
    ASSERT_EQ(q.client->mReceived.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(NumberOf(q.client->mReceived[i]), i);
}

TEST(Posting, APostFromAHandlerGoesToTheNextPass)
{
    OwnQueue q;
    q.client->mOnReceive = [&](const auto&, const auto& notification)
    {
        // Only the first notification triggers another post, so the chain ends with the second
        // pass.
        if (NumberOf(notification) == 1)
            q.queue->Post(LNotification::Create(NID_VALUE_CHANGE, Number(2)));
    };
    q.queue->Post(LNotification::Create(NID_VALUE_CHANGE, Number(1)));
    EXPECT_TRUE(q.queue->ProcessPending(false)) << "the handler's post is still queued";
    EXPECT_EQ(q.log.size(), 1u);
    EXPECT_FALSE(q.queue->ProcessPending(false));
    EXPECT_EQ(q.log.size(), 2u);
}

TEST(Posting, ANotificationCanBePostedAgainOnlyAfterItsPass)
{
    OwnQueue q;
    auto n = LNotification::Create(NID_VALUE_CHANGE);
    EXPECT_EQ(q.queue->Post(n), 1);
    EXPECT_TRUE(n->IsPosted());
    // The same object is still waiting in the ring, so it is refused and the queue keeps a single
    // entry for it.
    EXPECT_EQ(q.queue->Post(n), E_INVALIDARG);
    q.queue->ProcessPending(false);
    EXPECT_FALSE(n->IsPosted());
    // The pass cleared the mark, and the emptied ring makes the answer 1 again.
    EXPECT_EQ(q.queue->Post(n), 1);
    EXPECT_EQ(q.queue->Post(nullptr), E_INVALIDARG);
}

TEST(Posting, AReenteredPassSendsOnlyTheIdleNotification)
{
    OwnQueue q;
    RCPtr<Recorder> idle(new Recorder("idle", &q.log));
    idle->RegisterWithDistributor(q.distributor, NID_IDLE, 0);
    // Each delivery calls back into the pass that is running. The inner call finds the processing
    // flag up, leaves the second post in the ring and sends only the idle notification.
    q.client->mOnReceive = [&](const auto&, const auto&) { q.queue->ProcessPending(true); };
    q.queue->Post(LNotification::Create(NID_VALUE_CHANGE));
    q.queue->Post(LNotification::Create(NID_VALUE_CHANGE));
    q.queue->ProcessPending(false);
    // Had the inner call emptied the ring, the second "client" would come before the first "idle".
    EXPECT_EQ(q.log, (Log{"client", "idle", "client", "idle"}));
    idle->UnregisterFromAll();
}

TEST(Posting, AHandlerThatThrowsLeavesTheQueueWorking)
{
    OwnQueue q;
    auto failing = LNotification::Create(NID_VALUE_CHANGE, Number(1));
    // The handler throws for number 1 only, so number 2 shows whether the queue still works.
    q.client->mOnReceive = [&](const auto&, const auto& notification)
    {
        if (NumberOf(notification) == 1)
            ThrowRuntimeError("handler failed");
    };
    q.queue->Post(failing);
    q.queue->Post(LNotification::Create(NID_VALUE_CHANGE, Number(2)));
    EXPECT_ANY_THROW(q.queue->ProcessPending(false));
    // The exception skipped the normal clearing of the mark; the clean-up object in ProcessPending
    // did it on the way out.
    EXPECT_FALSE(failing->IsPosted());
    q.client->mOnReceive = nullptr;
    // Number 2 was never taken out, so the failed one queues behind it and the answer is 2.
    EXPECT_EQ(q.queue->Post(failing), 2) << "behind the one the failed pass left";
    EXPECT_FALSE(q.queue->ProcessPending(false));
    // The recorder logs before it runs the handler, so the failed delivery counts too: 1, then 2,
    // then 1 again.
    ASSERT_EQ(q.log.size(), 3u);
    EXPECT_EQ(NumberOf(q.client->mReceived[1]), 2);
    EXPECT_EQ(NumberOf(q.client->mReceived[2]), 1);
}

// A way of emptying the queue from inside a handler, with its effect on later posts.
struct EmptiedDuringAPassCase
{
    const char* name;
    std::function<void(LNotificationQueue&)> action;
    // Also decides the final log size: 1 means the post was accepted and is sent, an error means
    // nothing more arrives.
    LONG postAfterwards; // what a later post answers
};

class EmptiedDuringAPass : public ::testing::TestWithParam<EmptiedDuringAPassCase>
{
};

// Three notifications are queued and the handler of the first empties the queue. The pass had
// counted three, so it must notice that two are gone and not read from an empty ring.
TEST_P(EmptiedDuringAPass, EndsThePassQuietly)
{
    OwnQueue q;
    std::vector<NotificationRCPtr> posted;
    for (int i = 1; i <= 3; ++i)
    {
        posted.push_back(LNotification::Create(NID_VALUE_CHANGE, Number(i)));
        q.queue->Post(posted.back());
    }
    q.client->mOnReceive = [&](const auto&, const auto&) { GetParam().action(*q.queue); };
    EXPECT_NO_THROW(EXPECT_FALSE(q.queue->ProcessPending(false)));
    EXPECT_EQ(q.log.size(), 1u) << "what was dropped is not sent";
    // The first loses its mark after its delivery, the other two when they are dropped unsent.
    for (const auto& n : posted)
        EXPECT_FALSE(n->IsPosted());
    q.client->mOnReceive = nullptr;
    // The second notification was dropped without being sent, so accepting it again shows that its
    // mark is really gone.
    EXPECT_EQ(q.queue->Post(posted[1]), GetParam().postAfterwards);
    q.queue->ProcessPending(false);
    EXPECT_EQ(q.log.size(), GetParam().postAfterwards == 1 ? 2u : 1u);
}

// Discarding leaves the queue usable, so a later post is the only one queued. Detaching takes the
// distributor away, so a later post fails.
INSTANTIATE_TEST_SUITE_P(Table, EmptiedDuringAPass,
                         ::testing::Values(EmptiedDuringAPassCase{"Discarded",
                                                                  [](LNotificationQueue& queue)
                                                                  { queue.DiscardPending(); },
                                                                  1},
                                           EmptiedDuringAPassCase{"Detached",
                                                                  [](LNotificationQueue& queue) { queue.Detach(); },
                                                                  E_FAIL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Posting, IsRefusedWithoutADistributorAndAfterDetach)
{
    RCPtr<LNotificationQueue> bare(new LNotificationQueue());
    EXPECT_EQ(bare->Post(LNotification::Create(NID_VALUE_CHANGE)), E_FAIL);
    NotificationDistributorRCPtr distributor(new LNotificationDistributor());
    EXPECT_EQ(bare->SetDistributor(distributor), S_OK);
    // A distributor is set once; even the same one is refused the second time.
    EXPECT_EQ(bare->SetDistributor(distributor), E_FAIL);
    auto pending = LNotification::Create(NID_VALUE_CHANGE);
    bare->Post(pending);
    bare->Detach();
    EXPECT_FALSE(pending->IsPosted());
    EXPECT_EQ(bare->GetPendingCount(), 0);
    EXPECT_EQ(bare->Post(LNotification::Create(NID_VALUE_CHANGE)), E_FAIL);
    EXPECT_EQ(bare->SetDistributor(distributor), E_FAIL);
    // Only the test's own reference is left, so the cycle with the posting receiver is broken and
    // its internal count taken back.
    EXPECT_EQ(bare->GetRefCount(), 1);
    EXPECT_EQ(bare->GetInternalRefCount(), 0);
}

TEST(Posting, ACoalescingClientReceivesOnlyTheLastOfABurstAndOthersReceiveAll)
{
    OwnQueue q;
    RCPtr<Recorder> statusBar(new Recorder("status", &q.log));
    RCPtr<Recorder> watcher(new Recorder("watcher", &q.log));
    // Each post is marked as the latest for its ID. The coalescing client gets only that one,
    // number 5, while the watcher, registered without the flag, gets all five.
    statusBar->RegisterWithDistributor(q.distributor, NID_SET_STATUS_TEXT, NotificationCoalescing);
    watcher->RegisterWithDistributor(q.distributor, NID_SET_STATUS_TEXT, 0);
    for (int i = 1; i <= 5; ++i)
        q.queue->Post(LNotification::Create(NID_SET_STATUS_TEXT, Number(i)));
    q.queue->ProcessPending(false);
    ASSERT_EQ(statusBar->mReceived.size(), 1u);
    EXPECT_EQ(NumberOf(statusBar->mReceived[0]), 5);
    EXPECT_EQ(watcher->mReceived.size(), 5u);
    statusBar->UnregisterFromAll();
    watcher->UnregisterFromAll();
}

TEST(Posting, ThePostingReceiverPostsACopy)
{
    OwnQueue q;
    auto original = LNotification::Create(NID_VALUE_CHANGE, Number(9));
    // The receiver does not use the distributor argument, so null will do.
    q.queue->GetPostingReceiver()->ReceiveNotification(nullptr, original);
    EXPECT_FALSE(original->IsPosted());
    EXPECT_EQ(q.queue->GetPendingCount(), 1);
    q.queue->ProcessPending(false);
    ASSERT_EQ(q.client->mReceived.size(), 1u);
    // A different object carrying the same number shows that the queue sent a copy with the
    // original's parameter.
    EXPECT_NE(q.client->mReceived[0].Get(), original.Get());
    EXPECT_EQ(NumberOf(q.client->mReceived[0]), 9);
}

TEST(Posting, PostsFromFourThreadsLoseNothingAndKeepEachThreadsOrder)
{
    OwnQueue q;
    constexpr int threads = 4, posts = 2500;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back(
            [&, t]
            {
                // The number holds both thread and position: 5003 is 2 * 2500 + 3, the fourth post
                // of the third thread.
                for (int i = 0; i < posts; ++i)
                    q.queue->Post(LNotification::Create(NID_VALUE_CHANGE, Number(t * posts + i)));
            });
    // The user-interface thread empties the queue while the posts arrive.
    size_t received = 0;
    // Passes run on this thread alone, so the client's list can be read without a lock. The loop
    // ends once all 10,000 have arrived.
    while (received < size_t{threads} * posts)
    {
        q.queue->ProcessPending(false);
        received = q.client->mReceived.size();
    }
    for (auto& p : posters)
        p.join();
    // The last position seen for each thread. Starting at -1 lets position 0 pass the check for a
    // rising order.
    std::vector<int> last(threads, -1);
    for (const auto& n : q.client->mReceived)
    {
        const int value = NumberOf(n);
        EXPECT_GT(value % posts, last[value / posts]);
        last[value / posts] = value % posts;
    }
    // Each thread's last position must be 2499. Together with strictly rising positions and 10,000
    // arrivals, this leaves no room for a gap or a duplicate.
    EXPECT_EQ(last, std::vector<int>(threads, posts - 1));
}

// ---- Centres ------------------------------------------------------------------------------------
class Centers : public ::testing::Test
{
protected:
    // The manager is process-wide; releasing it gives the next test a new one without centres.
    void TearDown() override { LNotificationCenterManager::ReleaseInstance(); }
};

TEST_F(Centers, AreFoundByExactName)
{
    auto manager = LNotificationCenterManager::GetInstance();
    auto application = manager->GetCenter(WideString("application"));
    ASSERT_TRUE(application);
    EXPECT_EQ(manager->GetCenter(WideString("application")).Get(), application.Get());
    EXPECT_EQ(LNotificationCenterManager::GetDefaultCenter().Get(), application.Get());
    // Names differ by case, so this makes a second centre instead of finding the first.
    auto other = manager->GetCenter(WideString("Application"));
    EXPECT_NE(other.Get(), application.Get());
    EXPECT_FALSE(manager->GetCenter(WideString()));
    // FindCenter only looks; GetCenter with this name would have created the centre.
    EXPECT_FALSE(manager->FindCenter(WideString("devices")));
}

TEST_F(Centers, TheIdlePassSendsPostsAndTheIdleNotificationOnlyInItsFirstPass)
{
    Log log;
    auto center = LNotificationCenterManager::GetDefaultCenter();
    RCPtr<Recorder> app(new Recorder("exit", &log)), idle(new Recorder("idle", &log));
    app->RegisterWithDistributor(center, NID_APP_EXIT_REQ, 0);
    idle->RegisterWithDistributor(center, NID_IDLE, 0);
    EXPECT_EQ(center->Post(LNotification::Create(NID_APP_EXIT_REQ)), 1);
    IdlePass pass;
    bool windowBusy = true;
    // Answers true once and false from then on, which forces exactly one further pass.
    pass.mRootWindowSteps.push_back([&](bool) { return std::exchange(windowBusy, false); });
    // The first pass sends the post and the idle notification, and the window asks for more. The
    // second runs without the idle notification and finds no work, so two passes ran and "idle" is
    // logged once.
    EXPECT_EQ(pass.Run(), 2);
    EXPECT_EQ(log, (Log{"exit", "idle"}));
    app = nullptr;
    idle = nullptr;
}

TEST_F(Centers, ReleasingTheManagerTellsTheClientsAndLeavesNothingBehind)
{
    Log log;
    RCPtr<Recorder> client(new Recorder("client", &log));
    auto center = LNotificationCenterManager::GetDefaultCenter();
    client->RegisterWithDistributor(center, NID_PARAM_MODULE_STATE_CHANGE, 0);
    center->Post(LNotification::Create(NID_PARAM_MODULE_STATE_CHANGE));
    // The registration counts as one internal reference, which must be gone again after the centre
    // has ended.
    EXPECT_EQ(client->GetInternalRefCount(), 1);
    // The test's own reference has to go first, or the centre would outlive the manager.
    center = nullptr;
    LNotificationCenterManager::ReleaseInstance();
    EXPECT_EQ(client->GetRegistrationCount(), 0);
    EXPECT_EQ(client->GetInternalRefCount(), 0);
    EXPECT_TRUE(log.empty()) << "pending posts are dropped, not sent";
}

TEST_F(Centers, PooledNotificationsPostedToACentreComeBackToThePool)
{
    LNotification::SetPoolingEnabled(true);
    Log log;
    RCPtr<Recorder> client(new Recorder("client", &log));
    auto center = LNotificationCenterManager::GetDefaultCenter();
    client->RegisterWithDistributor(center, NID_DEVICE_CONNECTION_STATE_CHANGE, 0);
    // The recorder keeps every notification it receives. Clearing the list drops that reference,
    // so the pass holds the last one and its release returns the object to the pool.
    client->mOnReceive = [&](const auto&, const auto&) { client->mReceived.clear(); };
    ASSERT_EQ(LNotification::GetPooledCount(), 0u);
    center->Post(LNotification::Create(NID_DEVICE_CONNECTION_STATE_CHANGE, Number(3)));
    LNotificationCenterManager::GetInstance()->ProcessQueues(false);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(LNotification::GetPooledCount(), 1u);
    client->UnregisterFromAll();
    center = nullptr;
    // The centre is released while pooling is still on, so anything it gives back to the pool is
    // destroyed by the switch that follows.
    LNotificationCenterManager::ReleaseInstance();
    LNotification::SetPoolingEnabled(false);
    EXPECT_EQ(LNotification::GetPooledCount(), 0u);
}

// ---- Time ---------------------------------------------------------------------------------------
TEST(Stopwatch, MeasuresOnTheCounterAndStopsMeasuringWhenStopped)
{
    win32::ManualClock clock;
    LStopwatch watch;
    watch.Clear();
    EXPECT_EQ(watch.GetElapsed(), 0);
    watch.Start();
    clock.AdvanceMicroseconds(1500);
    EXPECT_EQ(watch.GetElapsed(), 1500);
    watch.Stop();
    clock.Advance(20);
    EXPECT_EQ(watch.GetElapsed(), 1500);
    // The zero point is shared by the whole process and may have been set by earlier code, so only
    // the difference between two readings is checked.
    const LONGLONG now = GetElapsedMicroseconds();
    clock.AdvanceMicroseconds(7);
    EXPECT_EQ(GetElapsedMicroseconds(), now + 7);
}
} // namespace
