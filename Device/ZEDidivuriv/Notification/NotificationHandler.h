// Handler tables: each class level of a listener keeps a table from (distributor, ID) to one of
// its member functions. Its receiver slots look the pair up; what a level does not handle (no
// entry, or a member that answers NH_FORWARD_TO_BASE) goes on to its base class. An entry with a
// null distributor serves notifications handed to the object directly.
#pragma once

#include "Device/ZEDidivuriv/Notification/NotificationDistributor.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>

namespace QV
{
using NHRESULT = LONG;
// Not handled at this class level: the base class's handling runs.
constexpr NHRESULT NH_FORWARD_TO_BASE = 0;
constexpr NHRESULT NH_HANDLED = 1;

template <class T> class LNotificationHandler : public virtual LRefCountedObject
{
public:
    using Member = NHRESULT (T::*)(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);

    explicit LNotificationHandler(T* owner) : mOwner(owner) {}

    // Registers the owner with the distributor and enters the member; an entry that exists for the
    // pair stays (the registration's flags are still updated). E_INVALIDARG for a null
    // distributor, E_FAIL when the registration gives no ID.
    HRESULT RegisterForNotification(Member member, const NotificationDistributorRCPtr& distributor,
                                    const WCHAR* name, ULONG flags = 0)
    {
        if (!distributor)
            return E_INVALIDARG;
        const NotificationID id = mOwner->RegisterWithDistributor(distributor, name, flags);
        if (id == nullptr)
            return E_FAIL;
        mTable.emplace(Key(distributor.Get(), id), member);
        return S_OK;
    }

    // The entry for notifications handed to the owner with no distributor.
    HRESULT RegisterForNotification(Member member, const WCHAR* name)
    {
        const NotificationID id = InternID(name);
        if (id == nullptr)
            return E_FAIL;
        mTable.emplace(Key(nullptr, id), member);
        return S_OK;
    }

    bool RemoveHandler(const LNotificationDistributor* distributor, const WCHAR* name)
    {
        const NotificationID id = InternID(name);
        return id != nullptr && mTable.erase(Key(distributor, id)) != 0;
    }

    // Null when the pair has no entry.
    Member Find(const LNotificationDistributor* distributor, NotificationID id) const
    {
        auto it = mTable.find(Key(distributor, id));
        return it == mTable.end() ? nullptr : it->second;
    }

    // True when this level handled the notification.
    bool Handle(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification)
    {
        if (!notification)
            return false;
        Member member = Find(distributor.Get(), notification->GetID());
        return member != nullptr && (mOwner->*member)(distributor, notification) != NH_FORWARD_TO_BASE;
    }

    T* GetOwner() const { return mOwner; }

private:
    using KeyType = std::pair<std::uintptr_t, std::uintptr_t>;

    static KeyType Key(const LNotificationDistributor* distributor, NotificationID id)
    {
        return {reinterpret_cast<std::uintptr_t>(distributor), reinterpret_cast<std::uintptr_t>(id)};
    }

    T* mOwner; // the owner holds the handler, not the other way round
    std::map<KeyType, Member> mTable;
};

// Switches the owner's handling of one (distributor, ID) off for its scope, so that a class does
// not react to the notification its own change of a child causes.
template <class T> class CAutoNotificationDisabler
{
public:
    CAutoNotificationDisabler(const RCPtr<LNotificationHandler<T>>& handler,
                              const NotificationDistributorRCPtr& distributor, const WCHAR* name)
        : mHandler(handler), mDistributor(distributor), mID(InternID(name))
    {
        mMember = mHandler->Find(mDistributor.Get(), mID);
        if (mMember == nullptr)
            Raise(E_FAIL, 245);
        const HRESULT flagsResult = mDistributor->GetClientFlags(mHandler->GetOwner(), mID, mFlags);
        if (flagsResult < 0)
            Raise(flagsResult, 245);
        const HRESULT unregistered = mHandler->GetOwner()->UnregisterFromDistributor(mDistributor, mID);
        if (!mHandler->RemoveHandler(mDistributor.Get(), mID))
            Raise(E_FAIL, 246);
        if (unregistered < 0)
            Raise(unregistered, 246);
    }

    // A failure to register again cannot leave a destructor, so it goes to the debug stream; a
    // caller that must know calls Restore first.
    ~CAutoNotificationDisabler()
    {
        try
        {
            const HRESULT result = Restore();
            if (result < 0)
                DebugOut() << Describe(result, "~CAutoNotificationDisabler", 251) << std::endl;
        }
        catch (const std::exception& error)
        {
            DebugOut() << error.what() << std::endl;
        }
    }

    // Registers the member again with the flags it had; answers the registration's result, or 1
    // when it has been restored already.
    HRESULT Restore()
    {
        if (mRestored)
            return S_FALSE;
        mRestored = true;
        return mHandler->RegisterForNotification(mMember, mDistributor, mID, mFlags);
    }

    CAutoNotificationDisabler(const CAutoNotificationDisabler&) = delete;
    CAutoNotificationDisabler& operator=(const CAutoNotificationDisabler&) = delete;

private:
    static std::string Describe(HRESULT code, const char* function, int line)
    {
        return FixedPlaceErrorText(ErrorKind::FailedResult,
                                   ResultToString(code) + " : QV::CAutoNotificationDisabler<" +
                                       PlatformTypeName<T>() + ">::" + function,
                                   "Device/ZEDidivuriv/Notification/NotificationHandler", line);
    }

    [[noreturn]] static void Raise(HRESULT code, int line)
    {
        ThrowFailedResult(Describe(code, "CAutoNotificationDisabler", line));
    }

    RCPtr<LNotificationHandler<T>> mHandler;
    NotificationDistributorRCPtr mDistributor;
    NotificationID mID;
    ULONG mFlags = 0;
    typename LNotificationHandler<T>::Member mMember = nullptr;
    bool mRestored = false;
};
} // namespace QV

// In the body of a listening class: its handler and the two receiver slots.
#define QV_DECLARE_NOTIFICATION_HANDLER(Class)                                                               \
public:                                                                                                      \
    void ReceiveNotification(const ::QV::NotificationDistributorRCPtr& distributor,                          \
                             const ::QV::ConstNotificationRCPtr& notification) override;                     \
    HRESULT OnDistributorClosing(const ::QV::NotificationDistributorRCPtr& distributor,                      \
                                 ::QV::NotificationID id) override;                                          \
                                                                                                             \
protected:                                                                                                   \
    ::QV::RCPtr<::QV::LNotificationHandler<Class>> mNotificationHandlerRCPtr

// Beside the class: the slots, forwarding to Base what this level leaves.
#define QV_IMPLEMENT_NOTIFICATION_HANDLER(Class, Base)                                                       \
    void Class::ReceiveNotification(const ::QV::NotificationDistributorRCPtr& distributor,                   \
                                    const ::QV::ConstNotificationRCPtr& notification)                        \
    {                                                                                                        \
        if (!mNotificationHandlerRCPtr || !mNotificationHandlerRCPtr->Handle(distributor, notification))     \
            Base::ReceiveNotification(distributor, notification);                                            \
    }                                                                                                        \
    HRESULT Class::OnDistributorClosing(const ::QV::NotificationDistributorRCPtr& distributor,               \
                                        ::QV::NotificationID id)                                             \
    {                                                                                                        \
        if (mNotificationHandlerRCPtr)                                                                       \
            mNotificationHandlerRCPtr->RemoveHandler(distributor.Get(), id);                                 \
        return Base::OnDistributorClosing(distributor, id);                                                  \
    }
