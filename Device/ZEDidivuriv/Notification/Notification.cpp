/*
 * Interns names as stable addresses, and creates, pools and recycles the notifications that carry
 * them. Create and CreateNew first turn the name into an ID; Create then takes an object from the
 * pool if pooling is on and one is waiting, and otherwise builds a new one. Release closes the
 * circle by giving the pool a reference when the last other one goes. One lock covers the table,
 * the pool and the pooling switch.
 */
#include "Device/ZEDidivuriv/Notification/Notification.h"

#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

namespace QV
{
namespace
{
// Guards the ID table and the pool; re-entrant, since a pooled Create interns under it. Never
// destroyed: notifications may be released by other objects' destructors at exit.
Mutex& NotificationLock()
{
    static Mutex* lock = new Mutex;
    return *lock;
}

RCPtrArray<LNotification, 1, 0>& NotificationPool()
{
    static auto* pool = new RCPtrArray<LNotification, 1, 0>;
    return *pool;
}

bool gPoolingEnabled = false; // guarded by NotificationLock

// Both strings must be non-null. Testing for a difference before the terminator settles unequal
// lengths: for "ab" and "abc" the third step compares 0 with 'c' and returns false.
bool SameText(const WCHAR* a, const WCHAR* b)
{
    for (;; ++a, ++b)
    {
        if (*a != *b)
            return false;
        if (*a == 0)
            return true;
    }
}
} // namespace

StringArrayT<WCHAR, char>& GetNotificationIDTable()
{
    Mutex::ScopedLock guard(NotificationLock());
    static auto* table = new StringArrayT<WCHAR, char>;
    return *table;
}

NotificationID InternID(const WCHAR* name)
{
    if (name == nullptr || *name == 0)
        return nullptr;
    Mutex::ScopedLock guard(NotificationLock());
    auto& table = GetNotificationIDTable();
    const ULONG count = table.GetCount();
    // Every notification made by name scans the table: its elements are read in place, not
    // through the array's checked access per element.
    const WideString* names = table.GetData();
    // The address pass comes first, so a name that is already an ID is matched without comparing
    // text. Counting down with i-- > 0 suits the unsigned index: count 3 visits 2, 1, 0 and count
    // 0 visits nothing.
    for (ULONG i = count; i-- > 0;)
        if (names[i].GetBuffer() == name)
            return name;
    for (ULONG i = 0; i < count; ++i)
        if (SameText(names[i].GetBuffer(), name))
            return names[i].GetBuffer();
    table.Add(WideString(name));
    return table.GetAt(table.GetCount() - 1)->GetBuffer();
}

WideString GetIDText(NotificationID id)
{
    Mutex::ScopedLock guard(NotificationLock());
    auto& table = GetNotificationIDTable();
    const WideString* names = table.GetData();
    for (ULONG i = table.GetCount(); i-- > 0;)
        if (names[i].GetBuffer() == id)
            return names[i];
    return WideString();
}

LNotification::LNotification(NotificationID id, const RCPtr<LRefCountedObject>& parameter)
    : mID(id), mParameter(parameter)
{
}

RCPtr<LNotification> LNotification::CreateNew(const WCHAR* name, const RCPtr<LRefCountedObject>& parameter)
{
    const NotificationID id = InternID(name);
    if (id == nullptr)
        return nullptr;
    return RCPtr<LNotification>(new LNotification(id, parameter));
}

RCPtr<LNotification> LNotification::Create(const WCHAR* name, const RCPtr<LRefCountedObject>& parameter)
{
    const NotificationID id = InternID(name);
    if (id == nullptr)
        return nullptr;
    RCPtr<LNotification> reused;
    {
        Mutex::ScopedLock guard(NotificationLock());
        if (!gPoolingEnabled || NotificationPool().GetCount() == 0)
            return CreateNew(id, parameter);
        NotificationPool().RemoveLast(reused);
        reused->mID = id;
        reused->mParameter = parameter;
    }
    return reused;
}

void LNotification::SetPoolingEnabled(bool enabled)
{
    {
        Mutex::ScopedLock guard(NotificationLock());
        gPoolingEnabled = enabled;
        // The flag is already false here, so the releases this sets off destroy the objects
        // instead of adding them to the pool being emptied.
        if (!enabled)
            NotificationPool().SetCount(0);
    }
}

bool LNotification::IsPoolingEnabled()
{
    Mutex::ScopedLock guard(NotificationLock());
    return gPoolingEnabled;
}

ULONG LNotification::GetPooledCount()
{
    Mutex::ScopedLock guard(NotificationLock());
    return NotificationPool().GetCount();
}

bool LNotification::HasName(const WCHAR* name) const
{
    return name != nullptr && SameText(mID, name);
}

WideString LNotification::ToString() const
{
    return WideString(mID);
}

int LNotification::Release() const
{
    // With pooling on, the pool adds its own reference below and the base Release then drops the
    // caller's, which leaves the count at 1, held by the pool. mRecycling keeps releases nested in
    // this branch from entering it again.
    if (!mRecycling.load() && GetRefCount() == 1)
    {
        mRecycling.store(true);
        auto* self = const_cast<LNotification*>(this);
        // Dropped before the lock is taken, and so that an idle pooled object keeps no parameter
        // alive.
        self->mParameter = nullptr;
        {
            Mutex::ScopedLock guard(NotificationLock());
            if (gPoolingEnabled)
                NotificationPool().Add(RCPtr<LNotification>(self));
        }
        mRecycling.store(false);
    }
    return LRefCountedObject::Release();
}
} // namespace QV
