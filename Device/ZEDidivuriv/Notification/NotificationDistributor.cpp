/*
 * Delivers notifications to the clients registered under their IDs, and keeps the references that
 * tie clients and distributors together. The distributor has one pool per ID; a pool holds a
 * record per client and walks them from the newest down to the oldest. Distribute finds the pool
 * and lets go of the distributor's lock before Dispatch calls clients, so they may register and
 * unregister during a delivery, and removals adjust the cursors of running passes. Where both
 * locks are needed, the distributor's is taken before the pool's.
 */
#include "Device/ZEDidivuriv/Notification/NotificationDistributor.h"

#include <algorithm>
#include <optional>

namespace QV
{
using Pool = LNotificationDistributor::LNotificationClientPool;
using Record = LNotificationDistributor::LNotificationRegisteredClientInfo;

// ---- Client pool --------------------------------------------------------------------------------
ULONG Pool::GetFlags()
{
    Mutex::ScopedLock guard(mLock);
    return mFlags;
}

LONG Pool::GetClientCount()
{
    Mutex::ScopedLock guard(mLock);
    return static_cast<LONG>(mClients.GetCount());
}

HRESULT Pool::AddClient(LNotificationReceiver* client, ULONG flags)
{
    if (client == nullptr)
        return E_INVALIDARG;
    Mutex::ScopedLock guard(mLock);
    ULONG all = 0;
    bool found = false;
    // The scan goes on after a match because changed flags force the union to be rebuilt: with
    // clients at 1 and 2, changing the 1 to 4 gives 2 | 4 = 6, where OR-ing into mFlags would keep
    // the old 1.
    for (ULONG i = mClients.GetCount(); i-- > 0;)
    {
        Record& record = **mClients.GetAt(i);
        if (record.mClient.Get() == client)
        {
            if (record.mFlags == flags)
                return S_OK;
            record.mFlags = flags;
            found = true;
        }
        all |= record.mFlags;
    }
    if (found)
    {
        mFlags = all;
        return S_OK;
    }
    mClients.Add(RCPtr<Record>(new Record(client, flags)));
    mFlags |= flags;
    return S_OK;
}

LONG Pool::FindClient(const LNotificationReceiver* client)
{
    Mutex::ScopedLock guard(mLock);
    for (ULONG i = mClients.GetCount(); i-- > 0;)
        if ((*mClients.GetAt(i))->mClient.Get() == client)
            return static_cast<LONG>(i);
    return -1;
}

HRESULT Pool::RemoveClient(const LNotificationReceiver* client)
{
    RCPtr<Record> removed;
    {
        Mutex::ScopedLock guard(mLock);
        LONG index = -1;
        for (ULONG i = mClients.GetCount(); i-- > 0;)
            if ((*mClients.GetAt(i))->mClient.Get() == client)
            {
                index = static_cast<LONG>(i);
                break;
            }
        if (index < 0)
            return S_FALSE;
        // Say A, B, C, D are registered and C at index 2 is being served. Removing A moves C to 1
        // and the cursor with it, so B is next; removing C leaves the cursor at 2, and the pass's
        // own decrement leads to B.
        mClients.RemoveItem(static_cast<ULONG>(index), removed);
        // Passes in progress go on with the client that was below the removed one.
        for (LONG* cursor : mCursors)
            if (index < *cursor)
                --*cursor;
    }
    // The record's reference to its client goes outside the pool lock.
    return S_OK;
}

RCPtr<Record> Pool::GetRecord(LONG index)
{
    Mutex::ScopedLock guard(mLock);
    if (index < 0 || static_cast<ULONG>(index) >= mClients.GetCount())
        return nullptr;
    return *mClients.GetAt(static_cast<ULONG>(index));
}

// A coalescing client gets only the notification marked last, so marking has to come before
// distribution. With N1 and then N2 marked, Serve skips N1 and delivers N2.
void Pool::MarkLatestPosted(const ConstNotificationRCPtr& notification)
{
    Mutex::ScopedLock guard(mLock);
    if ((mFlags & NotificationCoalescing) == 0)
        return;
    for (ULONG i = mClients.GetCount(); i-- > 0;)
    {
        Record& record = **mClients.GetAt(i);
        if ((record.mFlags & NotificationCoalescing) != 0)
            record.mLatestPosted = notification;
    }
}

bool Pool::Serve(const NotificationDistributorRCPtr& distributor, LONG& cursor,
                 const ConstNotificationRCPtr& notification)
{
    RCPtr<Record> record;
    {
        Mutex::ScopedLock guard(mLock);
        if (cursor < 0 || static_cast<ULONG>(cursor) >= mClients.GetCount())
            return false;
        record = *mClients.GetAt(static_cast<ULONG>(cursor));
        if ((record->mFlags & NotificationCoalescing) != 0)
        {
            // The record's reference keeps the marked notification from being recycled, so its
            // address cannot come to mean a different one while it is compared here.
            if (record->mLatestPosted.Get() != notification.Get())
                return false;
            record->mLatestPosted = nullptr;
        }
    }
    // Called without the pool lock, so the client may remove itself or others here; the local
    // reference keeps the record valid if it does.
    record->mClient->ReceiveNotification(distributor, notification);
    return true;
}

// Keeps a pass's cursor known to the pool while the pass runs, and forgets it on every way out,
// a client that throws included, so that removals never write through a dead cursor.
class Pool::CursorScope
{
public:
    // The caller must hold the pool's lock, since mCursors is changed here without taking it; the
    // destructor takes the lock itself.
    CursorScope(Pool& pool, LONG* cursor) : mPool(pool), mCursor(cursor) { mPool.mCursors.push_back(cursor); }
    ~CursorScope()
    {
        Mutex::ScopedLock guard(mPool.mLock);
        mPool.mCursors.erase(std::find(mPool.mCursors.begin(), mPool.mCursors.end(), mCursor));
    }
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;

private:
    Pool& mPool;
    LONG* mCursor;
};

HRESULT Pool::Dispatch(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification)
{
    LONG cursor;
    // Optional, so that it can be set up under the lock and outlive that block. Declared after the
    // cursor, it is destroyed first and unlists the cursor while that still exists.
    std::optional<CursorScope> scope;
    {
        Mutex::ScopedLock guard(mLock);
        if (mClients.GetCount() == 0)
            return S_FALSE;
        // A client that a delivery adds lands at the end, at or above the cursor, and is not
        // reached by this pass.
        cursor = static_cast<LONG>(mClients.GetCount()) - 1;
        scope.emplace(*this, &cursor);
    }
    for (;;)
    {
        {
            Mutex::ScopedLock guard(mLock);
            if (cursor < 0)
                return S_OK;
            // Serve turns down an index equal to the count, and the decrement below then lands on
            // the last client: from 2 to 1 with two clients left.
            if (static_cast<ULONG>(cursor) >= mClients.GetCount())
                cursor = static_cast<LONG>(mClients.GetCount());
        }
        Serve(distributor, cursor, notification);
        Mutex::ScopedLock guard(mLock);
        --cursor;
    }
}

// Delivers to one index and returns where that position is afterwards, so a caller can step down
// from it: if serving index 2 removes the client at 0, the result is 1. An index out of range
// delivers nothing and gives the client count.
LONG Pool::DispatchAt(const NotificationDistributorRCPtr& distributor, LONG index,
                      const ConstNotificationRCPtr& notification)
{
    LONG cursor = index;
    std::optional<CursorScope> scope;
    {
        Mutex::ScopedLock guard(mLock);
        if (index < 0 || static_cast<ULONG>(index) >= mClients.GetCount())
            return static_cast<LONG>(mClients.GetCount());
        scope.emplace(*this, &cursor);
    }
    Serve(distributor, cursor, notification);
    Mutex::ScopedLock guard(mLock);
    return cursor;
}

// ---- Distributor --------------------------------------------------------------------------------
LNotificationDistributor::~LNotificationDistributor() = default;

// A repeated registration only updates the flags and returns S_FALSE, with no further reference or
// count; a null or empty name returns S_FALSE too.
HRESULT LNotificationDistributor::RegisterClient(LNotificationReceiver* client, const WCHAR* name, ULONG flags)
{
    if (client == nullptr)
        return E_INVALIDARG;
    const NotificationID id = InternID(name);
    if (id == nullptr)
        return S_FALSE;
    Mutex::ScopedLock guard(mLock);
    RCPtr<Pool> pool = FindClientPool(id);
    const bool registered = pool && pool->FindClient(client) >= 0;
    if (!registered)
    {
        // The registration's reference to the distributor, released when it ends.
        AddRef();
        IncrementInternalRefCount();
        ++mRegistrationCount;
    }
    // A pool stays in mPools after its last client leaves, and a later registration under the same
    // ID uses it again.
    if (!pool)
    {
        pool = RCPtr<Pool>(new Pool(id));
        mPools.Add(pool);
    }
    pool->AddClient(client, flags);
    return registered ? S_FALSE : S_OK;
}

HRESULT LNotificationDistributor::UnregisterClient(LNotificationReceiver* client, const WCHAR* name)
{
    const NotificationID id = client == nullptr ? nullptr : InternID(name);
    if (id == nullptr)
        return E_INVALIDARG;
    {
        Mutex::ScopedLock guard(mLock);
        RCPtr<Pool> pool = FindClientPool(id);
        if (!pool || pool->RemoveClient(client) != S_OK)
            return S_FALSE;
        --mRegistrationCount;
    }
    // The lock is given back before the registration's reference, which may be the last.
    DecrementInternalRefCount();
    // Comes last because it may destroy the distributor; no member may be touched after it.
    Release();
    return S_OK;
}

LONG LNotificationDistributor::UnregisterClientFromAll(LNotificationReceiver* client)
{
    if (client == nullptr)
        return E_INVALIDARG;
    // Each UnregisterClient call drops a reference while this function still holds mLock. Declared
    // before the guard, self outlives it, so the distributor cannot go before its lock is
    // released.
    RCPtr<LNotificationDistributor> self(this);
    Mutex::ScopedLock guard(mLock);
    LONG removed = 0;
    for (ULONG i = mPools.GetCount(); i-- > 0;)
        if (UnregisterClient(client, (*mPools.GetAt(i))->GetID()) == S_OK)
            ++removed;
    return removed;
}

bool LNotificationDistributor::IsClientRegistered(const LNotificationReceiver* client)
{
    Mutex::ScopedLock guard(mLock);
    for (ULONG i = 0; i < mPools.GetCount(); ++i)
        if ((*mPools.GetAt(i))->FindClient(client) >= 0)
            return true;
    return false;
}

HRESULT LNotificationDistributor::GetClientFlags(const LNotificationReceiver* client, const WCHAR* name,
                                                 ULONG& flags)
{
    const NotificationID id = InternID(name);
    if (id == nullptr)
        return E_FAIL;
    RCPtr<Pool> pool = FindClientPool(id);
    if (!pool)
        return E_FAIL;
    RCPtr<Record> record = pool->GetRecord(pool->FindClient(client));
    if (!record)
        return E_FAIL;
    Mutex::ScopedLock guard(pool->mLock);
    flags = record->mFlags;
    return S_OK;
}

// Matches by address alone, so the argument has to come from InternID; another copy of the same
// text finds nothing.
RCPtr<Pool> LNotificationDistributor::FindClientPool(NotificationID id)
{
    Mutex::ScopedLock guard(mLock);
    for (ULONG i = mPools.GetCount(); i-- > 0;)
        if ((*mPools.GetAt(i))->GetID() == id)
            return *mPools.GetAt(i);
    return nullptr;
}

HRESULT LNotificationDistributor::Distribute(const ConstNotificationRCPtr& notification)
{
    if (!notification)
        return E_INVALIDARG;
    RCPtr<Pool> pool = FindClientPool(notification->GetID());
    if (!pool)
        return S_FALSE;
    // The temporary reference lasts until Dispatch returns, so the distributor survives clients
    // that unregister during the pass.
    return pool->Dispatch(NotificationDistributorRCPtr(this), notification);
}

HRESULT LNotificationDistributor::NotifyClientsOfShutdown()
{
    // Held past the lock's release: a client's unregistration may drop the last other reference.
    NotificationDistributorRCPtr self(this);
    Mutex::ScopedLock guard(mLock);
    for (ULONG p = mPools.GetCount(); p-- > 0;)
    {
        RCPtr<Pool> pool = *mPools.GetAt(p);
        // Counting down lets a client unregister itself without shifting those still to come. If
        // it removes others too, an index may be past the end and GetRecord returns null: of three
        // clients, 2 removing itself and 1 leaves nothing at index 1.
        for (LONG i = pool->GetClientCount(); i-- > 0;)
        {
            RCPtr<Record> record = pool->GetRecord(i);
            if (record)
                record->mClient->OnDistributorClosing(self, pool->GetID());
        }
    }
    return S_OK;
}

LONG LNotificationDistributor::GetRegistrationCount()
{
    Mutex::ScopedLock guard(mLock);
    return mRegistrationCount;
}

ULONG LNotificationDistributor::GetPoolCount()
{
    Mutex::ScopedLock guard(mLock);
    return mPools.GetCount();
}

// ---- Client -------------------------------------------------------------------------------------
LNotificationClient::~LNotificationClient() = default;

void LNotificationClient::ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) {}

HRESULT LNotificationClient::OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id)
{
    return UnregisterFromDistributor(distributor, id);
}

HRESULT LNotificationClient::ReleaseInternalReferences()
{
    UnregisterFromAll();
    return LRefCountedObject::ReleaseInternalReferences();
}

NotificationID LNotificationClient::RegisterWithDistributor(const NotificationDistributorRCPtr& distributor,
                                                            const WCHAR* name, ULONG flags)
{
    const NotificationID id = distributor ? InternID(name) : nullptr;
    if (id == nullptr)
        return nullptr;
    const HRESULT result = distributor->RegisterClient(this, id, flags);
    if (result == S_OK)
    {
        // The record's reference to this client.
        IncrementInternalRefCount();
        ++mRegistrationCount;
    }
    // A distributor is listed once, however many names this client has registered with it, so
    // UnregisterFromAll visits it once.
    if ((result == S_OK || result == S_FALSE) &&
        std::find(mDistributors.begin(), mDistributors.end(), distributor.Get()) == mDistributors.end())
        mDistributors.push_back(distributor.Get());
    return id;
}

HRESULT LNotificationClient::UnregisterFromDistributor(const NotificationDistributorRCPtr& distributor,
                                                       const WCHAR* name)
{
    if (mRegistrationCount < 1)
        return S_FALSE;
    if (!distributor || name == nullptr)
        return E_INVALIDARG;
    // Held so that the record's release cannot look like the release of the last outside reference.
    RCPtr<LNotificationClient> self(this);
    const HRESULT result = distributor->UnregisterClient(this, name);
    if (result == S_OK)
    {
        DecrementInternalRefCount();
        --mRegistrationCount;
        // With two names registered, the first unregistration keeps the distributor listed and the
        // second takes it off.
        if (!distributor->IsClientRegistered(this))
            mDistributors.erase(std::find(mDistributors.begin(), mDistributors.end(), distributor.Get()));
    }
    return result;
}

LONG LNotificationClient::UnregisterFromAll()
{
    if (mRegistrationCount < 1)
        return 0;
    for (LONG i = 0; i < mRegistrationCount; ++i)
        DecrementInternalRefCount();
    // Keeps the client alive while the records' references go, since mRegistrationCount is still
    // written after the loop.
    RCPtr<LNotificationClient> self(this);
    LONG removed = 0;
    while (!mDistributors.empty())
    {
        // The registrations' references to the distributor end in the call below; this one keeps
        // it alive until that call has returned.
        NotificationDistributorRCPtr distributor(mDistributors.back());
        mDistributors.pop_back();
        removed += distributor->UnregisterClientFromAll(this);
    }
    mRegistrationCount = 0;
    return removed;
}
} // namespace QV
