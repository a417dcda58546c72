/*
 * Sends notifications later than they were posted: posts from different threads go into a ring
 * under one shared lock, and a pass on the user-interface thread takes them out and hands them to
 * the queue's distributor. A notification is marked posted from its entry into the ring until it
 * has been sent or dropped, which keeps one object from being queued twice. Queues and centres
 * hold counted references to themselves, so they must be detached or told to release them before
 * they can end. The stopwatch functions share a process-wide zero point.
 */
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Win32/Win32.h"

namespace QV
{
namespace
{
// The one lock of every queue's ring. Never destroyed: queues may outlive the statics.
Mutex& QueueLock()
{
    static Mutex* lock = new Mutex;
    return *lock;
}

RCPtr<LNotificationCenterManager>& ManagerInstance()
{
    // The pointer object is never destroyed, so process exit does not release the manager;
    // ReleaseInstance has to clear it.
    static auto* instance = new RCPtr<LNotificationCenterManager>;
    return *instance;
}
} // namespace

// ---- Queue --------------------------------------------------------------------------------------
LNotificationQueue::LNotificationQueue()
    : mRing(&QueueLock()), mPostingReceiver(new LPostingReceiver(this)),
      mIdleNotification(LNotification::Create(NID_IDLE))
{
    // The receiver's reference back to the queue.
    IncrementInternalRefCount();
}

// Clears the posted mark of whatever is still in the ring, so that a caller who kept such a
// notification can post it again.
LNotificationQueue::~LNotificationQueue()
{
    DiscardPending();
}

HRESULT LNotificationQueue::SetDistributor(const NotificationDistributorRCPtr& distributor)
{
    // A null receiver is the mark of a detached queue, so a queue that was cut loose cannot be
    // brought back by a new distributor.
    if (mDistributor || !mPostingReceiver)
        return E_FAIL;
    mDistributor = distributor;
    return S_OK;
}

// The result is either a count or an HRESULT. The error codes are negative as a LONG, so a
// positive answer means the post was accepted.
LONG LNotificationQueue::Post(const NotificationRCPtr& notification)
{
    if (!notification || notification->IsPosted())
        return E_INVALIDARG;
    if (!mDistributor)
        return E_FAIL;
    return Enqueue(notification);
}

LONG LNotificationQueue::Enqueue(const NotificationRCPtr& notification)
{
    if (RCPtr<LNotificationDistributor::LNotificationClientPool> pool =
            mDistributor->FindClientPool(notification->GetID()))
        pool->MarkLatestPosted(notification);
    // The mark is set before the ring takes the notification. Once it is in, a pass on another
    // thread may send it and clear the mark at once, and setting it afterwards would leave it
    // marked for good.
    notification->SetPosted(true);
    return mRing.Enqueue(notification);
}

// The flag lets only one pass run at a time. A handler that calls back in here skips the loop and
// at most sends the idle notification.
bool LNotificationQueue::ProcessPending(bool sendIdle)
{
    if (!mProcessing.exchange(true))
    {
        // Whatever a handler does, raising included, the queue takes posts and passes again.
        struct PassEnd
        {
            LNotificationQueue& queue;
            // Set while a notification is with its handlers. If one throws, the destructor still
            // finds it here and clears its mark.
            NotificationRCPtr current;
            ~PassEnd()
            {
                if (current)
                    current->SetPosted(false);
                queue.mPassRemaining = 0;
                queue.mProcessing.store(false);
            }
        } end{*this, nullptr};
        // A handler that discards or detaches lowers what is left of the pass.
        for (mPassRemaining = mRing.GetCount(); mPassRemaining > 0;)
        {
            // Counted down before sending, so that during a handler the field holds only what is
            // still in the ring for this pass. With three queued and a fourth posted by the first
            // handler, the pass still ends after three.
            --mPassRemaining;
            end.current = mRing.Dequeue();
            if (mDistributor)
                mDistributor->Distribute(end.current);
            // Cleared only after the handlers return, so a handler that posts the very object it
            // is receiving gets E_INVALIDARG.
            end.current->SetPosted(false);
            end.current = nullptr;
        }
    }
    // The idle notification bypasses the ring and is the same object each time. The processing
    // flag of an outer pass is already down here, so an idle handler may start a full pass of its
    // own.
    if (sendIdle && mDistributor)
        mDistributor->Distribute(mIdleNotification);
    return mRing.GetCount() != 0;
}

bool LNotificationQueue::DiscardPending()
{
    // What a pass now running counted is among what goes.
    mPassRemaining = 0;
    // The count is taken once, so posts that arrive meanwhile stay queued and make the result
    // true.
    for (LONG n = mRing.GetCount(); n > 0; --n)
        mRing.Dequeue()->SetPosted(false);
    return mRing.GetCount() != 0;
}

void LNotificationQueue::DropLinks()
{
    DiscardPending();
    mDistributor = nullptr;
    if (mPostingReceiver)
    {
        // Others may still hold the receiver. Without its owner it ignores what it gets, and its
        // reference to the queue is gone.
        mPostingReceiver->Detach();
        mPostingReceiver = nullptr;
    }
}

void LNotificationQueue::Detach()
{
    // A second call stops here, so the internal count raised in the constructor is lowered just
    // once.
    if (!mPostingReceiver)
        return;
    // DropLinks releases the receiver's reference to this queue, which may be the last one; this
    // one keeps the object alive until the count is lowered.
    RCPtr<LNotificationQueue> self(this);
    DropLinks();
    DecrementInternalRefCount();
}

void LNotificationQueue::LPostingReceiver::ReceiveNotification(const NotificationDistributorRCPtr&,
                                                               const ConstNotificationRCPtr& notification)
{
    if (!mOwner || !notification || !mOwner->mDistributor)
        return;
    // The posted mark belongs to the object, and the one received is const and may be in use
    // elsewhere, so a fresh one with the same ID and parameter is queued. Being new, it needs none
    // of the checks in Post.
    NotificationRCPtr copy = LNotification::Create(notification->GetID(), notification->GetParameter());
    if (copy)
        mOwner->Enqueue(copy);
}

HRESULT LNotificationQueue::LPostingReceiver::OnDistributorClosing(const NotificationDistributorRCPtr&,
                                                                   NotificationID)
{
    return E_FAIL;
}

// ---- Centre -------------------------------------------------------------------------------------
RCPtr<LNotificationCenter> LNotificationCenter::Create(const WideString& name)
{
    RCPtr<LNotificationCenter> center(new LNotificationCenter(name));
    // The centre is its own distributor and so holds a reference to itself, counted as internal
    // beside the one from the queue's constructor.
    if (center->SetDistributor(NotificationDistributorRCPtr(center.Get())) == S_OK)
        center->IncrementInternalRefCount();
    return center;
}

HRESULT LNotificationCenter::ReleaseInternalReferences()
{
    NotifyClientsOfShutdown();
    // Read before DropLinks clears the receiver. It tells a first call from a repeated one, so the
    // two internal counts are lowered only once.
    const bool linked = static_cast<bool>(GetPostingReceiver());
    DropLinks();
    if (linked)
    {
        DecrementInternalRefCount();
        DecrementInternalRefCount();
    }
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

// ---- Manager ------------------------------------------------------------------------------------
RCPtr<LNotificationCenterManager> LNotificationCenterManager::GetInstance()
{
    // After ReleaseInstance the next call makes a new manager, which starts without centres.
    auto& instance = ManagerInstance();
    if (!instance)
        instance = RCPtr<LNotificationCenterManager>(new LNotificationCenterManager);
    return instance;
}

void LNotificationCenterManager::ReleaseInstance()
{
    ManagerInstance() = nullptr;
}

NotificationCenterRCPtr LNotificationCenterManager::GetDefaultCenter()
{
    return GetInstance()->GetCenter(WideString("application"));
}

NotificationCenterRCPtr LNotificationCenterManager::FindCenter(const WideString& name)
{
    for (ULONG i = 0; i < mCenters.GetCount(); ++i)
    {
        const WideString& candidate = (*mCenters.GetAt(i))->GetName();
        // Equal buffer addresses settle the match without comparing text.
        if (candidate.GetBuffer() == name.GetBuffer() || candidate == name)
            return *mCenters.GetAt(i);
    }
    return nullptr;
}

NotificationCenterRCPtr LNotificationCenterManager::GetCenter(const WideString& name)
{
    if (name.GetLength() == 0)
        return nullptr;
    if (NotificationCenterRCPtr existing = FindCenter(name))
        return existing;
    mCenters.Add(LNotificationCenter::Create(name));
    return *mCenters.GetAt(mCenters.GetCount() - 1);
}

bool LNotificationCenterManager::ProcessQueues(bool sendIdle)
{
    bool remaining = false;
    // The test comes before the decrement, so the unsigned index never wraps inside the body: two
    // centres give 1, then 0. Centres added by a handler wait for the next call.
    for (ULONG i = mCenters.GetCount(); i-- > 0;)
    {
        // A reference of its own keeps the centre alive while its handlers run.
        NotificationCenterRCPtr center = *mCenters.GetAt(i);
        remaining |= center->ProcessPending(sendIdle);
    }
    return remaining;
}

// ---- Time ---------------------------------------------------------------------------------------
namespace
{
LONGLONG CounterMicroseconds()
{
    LARGE_INTEGER count{}, frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // Split so that the product cannot overflow however long the machine has run.
    const LONGLONG f = frequency.QuadPart;
    // Whole seconds and the remainder are converted apart. At 10,000,000 ticks a second,
    // 25,000,003 ticks give 2,000,000 plus 5,000,003 * 1,000,000 / 10,000,000 = 500,000, together
    // 2,500,000.
    return count.QuadPart / f * 1'000'000 + count.QuadPart % f * 1'000'000 / f;
}

// Marks the zero point as not yet set; 0 would not do, since it could be a real reading.
constexpr LONGLONG NoZero = INT64_MIN;
std::atomic<LONGLONG> gZeroPoint{NoZero};
} // namespace

LONGLONG GetElapsedMicroseconds()
{
    const LONGLONG now = CounterMicroseconds();
    LONGLONG expected = NoZero;
    // Of two first calls at once, the first to store sets the zero point.
    gZeroPoint.compare_exchange_strong(expected, now);
    return now - gZeroPoint.load();
}

void LStopwatch::Clear()
{
    mStart = mStop = 0;
    mRunning = false;
}

void LStopwatch::Start()
{
    mStart = GetElapsedMicroseconds();
    mRunning = true;
}

void LStopwatch::Stop()
{
    mStop = GetElapsedMicroseconds();
    mRunning = false;
}

LONGLONG LStopwatch::GetElapsed() const
{
    // While running, the old stop value is ignored. Started at 100 and stopped at 1600, the watch
    // answers 1500 however late it is asked.
    return (mRunning ? GetElapsedMicroseconds() : mStop) - mStart;
}
} // namespace QV
