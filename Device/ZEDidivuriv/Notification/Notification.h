// Notification IDs and notification objects. An ID is the address of the one interned copy of a
// name, so IDs compare by address; names are case-sensitive and never leave the table. A
// notification carries an ID and one parameter object; with pooling on, a released notification
// goes back to a pool instead of the heap, so that the steady stream of notifications costs no
// allocation.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/ObjectBase.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

#include <atomic>

namespace QV
{
using NotificationID = const WCHAR*;

// The canonical ID of a name; null for a null or empty name. An ID interns to itself.
NotificationID InternID(const WCHAR* name);
// The table of interned names. Entries are only ever appended.
StringArrayT<WCHAR, char>& GetNotificationIDTable();
// The name of an ID; empty for an address that is not an ID.
WideString GetIDText(NotificationID id);

class LNotification : public virtual LRefCountedObject
{
public:
    // Pooled when pooling is on. Null for a null or empty name.
    static RCPtr<LNotification> Create(const WCHAR* name, const RCPtr<LRefCountedObject>& parameter = nullptr);
    static RCPtr<LNotification> CreateNew(const WCHAR* name,
                                          const RCPtr<LRefCountedObject>& parameter = nullptr);
    // Off at start; switching it off destroys every pooled object.
    static void SetPoolingEnabled(bool enabled);
    static bool IsPoolingEnabled();
    static ULONG GetPooledCount();

    NotificationID GetID() const { return mID; }
    const RCPtr<LRefCountedObject>& GetParameter() const { return mParameter; }
    // Set while the notification waits in a posting queue.
    bool IsPosted() const { return mPosted.load(); }
    void SetPosted(bool posted) const { mPosted.store(posted); }

    // Compares the characters of the ID with `name`, exactly.
    bool HasName(const WCHAR* name) const;

    WideString ToString() const override;
    // The release of the last reference hands the object to the pool when pooling is on.
    int Release() const override;

private:
    LNotification(NotificationID id, const RCPtr<LRefCountedObject>& parameter);

    NotificationID mID;
    RCPtr<LRefCountedObject> mParameter;
    mutable std::atomic<bool> mPosted{false};
    mutable std::atomic<bool> mRecycling{false};
};

using NotificationRCPtr = RCPtr<LNotification>;
using ConstNotificationRCPtr = ConstRCPtr<LNotification>;
} // namespace QV
