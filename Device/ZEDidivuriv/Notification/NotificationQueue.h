// Posting: a notification posted to a queue from any thread is sent through the queue's
// distributor later, on the user-interface thread, in the idle step. A centre is a named
// distributor whose queue sends through the centre itself; the manager keeps the process's
// centres and empties their queues in every idle pass.
//
// Each pass sends only what was queued when it began, so a handler that posts again cannot keep
// the idle step busy forever. Every queue's ring shares one process-wide lock.
#pragma once

#include "Device/ZEDidivuriv/Notification/NotificationDistributor.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrQueue.h"

#include <atomic>

namespace QV
{
class LNotificationQueue : public virtual LRefCountedObject
{
public:
    // The queue's entry for code that holds a plain receiver: what it receives is posted, as a
    // copy, into the queue.
    class LPostingReceiver : public LNotificationReceiver
    {
    public:
        explicit LPostingReceiver(LNotificationQueue* owner) : mOwner(owner) {}

        void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification) override;
        HRESULT OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id) override;

        void Detach() { mOwner = nullptr; }

    private:
        RCPtr<LNotificationQueue> mOwner; // used on the user-interface thread
    };

    LNotificationQueue();
    ~LNotificationQueue() override;

    // E_FAIL when a distributor is set already or the queue has been detached.
    HRESULT SetDistributor(const NotificationDistributorRCPtr& distributor);
    // The number queued afterwards; E_INVALIDARG for a null or already posted notification,
    // E_FAIL without a distributor. Any thread may post.
    LONG Post(const NotificationRCPtr& notification);
    // Sends what was queued at entry, then "NID_IDLE" when asked; true when more is queued.
    bool ProcessPending(bool sendIdle);
    // Drops what was queued at entry; true when more is queued.
    bool DiscardPending();
    // Cuts the queue loose for good: pending posts are dropped and later posts refused.
    void Detach();

    RCPtr<LPostingReceiver> GetPostingReceiver() const { return mPostingReceiver; }
    LONG GetPendingCount() const { return mRing.GetCount(); }

protected:
    // Breaks the queue's own cycles; the owner lowers the internal counts.
    void DropLinks();

private:
    // Steps 2 to 4 of a post, for a notification known to be new.
    LONG Enqueue(const NotificationRCPtr& notification);

    std::atomic<bool> mProcessing{false};
    // What the pass now running has still to send; user-interface thread only.
    LONG mPassRemaining = 0;
    RCPtrQueue<LNotification, 256, Mutex> mRing;
    // Set once on the user-interface thread before posts begin; dropped only there.
    NotificationDistributorRCPtr mDistributor;
    RCPtr<LPostingReceiver> mPostingReceiver;
    NotificationRCPtr mIdleNotification;
};

class LNotificationCenter : public LNotificationDistributor, public LNotificationQueue
{
public:
    static RCPtr<LNotificationCenter> Create(const WideString& name);

    const WideString& GetName() const { return mName; }

    // Tells the clients, drops pending posts and breaks the centre's own cycles.
    HRESULT ReleaseInternalReferences() override;

private:
    explicit LNotificationCenter(const WideString& name) : mName(name) {}

    WideString mName;
};

using NotificationCenterRCPtr = RCPtr<LNotificationCenter>;

class LNotificationCenterManager : public LRefCountedObject
{
public:
    static RCPtr<LNotificationCenterManager> GetInstance();
    // Clears the process-wide reference; the manager ends when nothing else holds it.
    static void ReleaseInstance();
    static NotificationCenterRCPtr GetDefaultCenter();

    NotificationCenterRCPtr FindCenter(const WideString& name);
    // Created and kept when missing; null for an empty name.
    NotificationCenterRCPtr GetCenter(const WideString& name);
    // True when any queue still holds notifications afterwards.
    bool ProcessQueues(bool sendIdle);

private:
    // Filled on the user-interface thread during start-up; other threads only look centres up.
    RCPtrArray<LNotificationCenter, 1, 0> mCenters;
};

// Microseconds since the first call, on the performance counter.
LONGLONG GetElapsedMicroseconds();

class LStopwatch
{
public:
    void Clear();
    void Start();
    void Stop();
    // Now minus the start while running, else the stop minus the start.
    LONGLONG GetElapsed() const;

private:
    LONGLONG mStart = 0;
    LONGLONG mStop = 0;
    bool mRunning = false;
};
} // namespace QV
