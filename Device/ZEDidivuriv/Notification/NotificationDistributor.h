// Distributors and clients. A client registers with a distributor for one ID at a time; the
// distributor sends a notification synchronously to the clients of its ID, newest registration
// first, with no lock held while a client runs, so that clients may send, register and unregister
// from inside their call.
//
// Lock order: the distributor lock before a pool lock; both are re-entrant. Registrations form
// reference cycles (a record holds its client, a registration holds its distributor) that the
// internal counts break: a client that loses its last outside reference unregisters from
// everything.
#pragma once

#include "Device/ZEDidivuriv/Notification/Notification.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

#include <vector>

namespace QV
{
class LNotificationDistributor;
using NotificationDistributorRCPtr = RCPtr<LNotificationDistributor>;

// Of several notifications of the ID posted before the next dispatch, only the latest reaches a
// client registered with this flag.
constexpr ULONG NotificationCoalescing = 0x1;

class LNotificationReceiver : public virtual LRefCountedObject
{
public:
    // The distributor may be null: a notification handed to the receiver directly.
    virtual void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification) = 0;
    // The distributor is going away; the receiver was registered with it for `id`.
    virtual HRESULT OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id) = 0;
};

using NotificationReceiverRCPtr = RCPtr<LNotificationReceiver>;

class LNotificationDistributor : public virtual LRefCountedObject
{
public:
    class LNotificationRegisteredClientInfo : public LTaggableObject
    {
    public:
        LNotificationRegisteredClientInfo(LNotificationReceiver* client, ULONG flags)
            : mClient(client), mFlags(flags)
        {
        }

        NotificationReceiverRCPtr mClient;
        ConstNotificationRCPtr mLatestPosted; // guarded by the pool lock
        ULONG mFlags;                         // guarded by the pool lock
    };

    class LNotificationClientPool : public LRefCountedObject
    {
    public:
        explicit LNotificationClientPool(NotificationID id) : mID(id) {}

        NotificationID GetID() const { return mID; }
        ULONG GetFlags();
        LONG GetClientCount();

        HRESULT AddClient(LNotificationReceiver* client, ULONG flags);
        // The index of the client's record, or -1.
        LONG FindClient(const LNotificationReceiver* client);
        // 0 when the record was removed, 1 when the client had none.
        HRESULT RemoveClient(const LNotificationReceiver* client);
        // 1 without clients, else 0.
        HRESULT Dispatch(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
        // Hands the notification to the one client at `index` and answers where to go on from:
        // `index` when a coalescing record was skipped, else the index after removals during the
        // call; the client count for an index out of range.
        LONG DispatchAt(const NotificationDistributorRCPtr& distributor, LONG index,
                        const ConstNotificationRCPtr& notification);
        // Marks the notification as the one every coalescing record of the pool waits for.
        void MarkLatestPosted(const ConstNotificationRCPtr& notification);
        RCPtr<LNotificationRegisteredClientInfo> GetRecord(LONG index);

    private:
        friend class LNotificationDistributor;
        class CursorScope;

        // Hands over under the coalescing rule; false when the record was skipped.
        bool Serve(const NotificationDistributorRCPtr& distributor, LONG& cursor,
                   const ConstNotificationRCPtr& notification);

        ULONG mFlags = 0;
        const NotificationID mID;
        RCPtrArray<LNotificationRegisteredClientInfo, 1, 0> mClients;
        // The position of every dispatch pass now going through the pool, each its own, so that
        // a pass started from inside a client does not move the pass that called it.
        std::vector<LONG*> mCursors;
        Mutex mLock; // guards everything above but mID
    };

    ~LNotificationDistributor() override;

    // 0 for a new registration, 1 when the client was registered (its flags are replaced) or the
    // name interns to null; E_INVALIDARG for a null client.
    HRESULT RegisterClient(LNotificationReceiver* client, const WCHAR* name, ULONG flags);
    // 0 when removed, 1 when there was none; E_INVALIDARG for a null client or name.
    HRESULT UnregisterClient(LNotificationReceiver* client, const WCHAR* name);
    // The number of registrations removed, or E_INVALIDARG.
    LONG UnregisterClientFromAll(LNotificationReceiver* client);
    bool IsClientRegistered(const LNotificationReceiver* client);
    HRESULT GetClientFlags(const LNotificationReceiver* client, const WCHAR* name, ULONG& flags);
    RCPtr<LNotificationClientPool> FindClientPool(NotificationID id);
    // 0 when sent, 1 when nobody listens, E_INVALIDARG for a null notification.
    HRESULT Distribute(const ConstNotificationRCPtr& notification);
    // Tells every registered client; clients are called with the distributor lock held.
    HRESULT NotifyClientsOfShutdown();
    LONG GetRegistrationCount();
    ULONG GetPoolCount();

private:
    Mutex mLock;
    RCPtrArray<LNotificationClientPool, 1, 0> mPools; // guarded by mLock
    LONG mRegistrationCount = 0;                      // guarded by mLock
};

class LNotificationClient : public LNotificationReceiver
{
public:
    ~LNotificationClient() override;

    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override;
    // Unregisters from the closing distributor for the ID.
    HRESULT OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id) override;
    // Unregisters from everything, then answers as the base does.
    HRESULT ReleaseInternalReferences() override;

    // The interned ID, or null for a null distributor or a name that interns to null.
    NotificationID RegisterWithDistributor(const NotificationDistributorRCPtr& distributor, const WCHAR* name,
                                           ULONG flags);
    // 1 when the client holds no registration; E_INVALIDARG for a null distributor or name;
    // otherwise what the distributor answers.
    HRESULT UnregisterFromDistributor(const NotificationDistributorRCPtr& distributor, const WCHAR* name);
    LONG UnregisterFromAll();
    LONG GetRegistrationCount() const { return mRegistrationCount; }

private:
    // Registrations are made and dropped on the client's own thread.
    LONG mRegistrationCount = 0;
    std::vector<LNotificationDistributor*> mDistributors;
};

using NotificationClientRCPtr = RCPtr<LNotificationClient>;
} // namespace QV
