// The control class pattern: a class that receives notifications of its own keeps one handler
// map for its level and falls back to its base's handling. Nothing is dispatched before the
// creator has finished the control.
//
//   class LSlider : public LPanel
//   {
//       QV_DECLARE_CONTROL_HANDLER(LSlider);
//       ...
//   };
//   QV_IMPLEMENT_CONTROL_HANDLER(LSlider, LPanel)
//
// Its Initialize calls the base's first, returns a negative result at once, then creates
// mNotificationHandlerRCPtr bound to the control, finds its parts (GetPart) and registers its
// members with the parts' distributors.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

// A control class declares its slots as any listening class does; only the bodies differ.
#define QV_DECLARE_CONTROL_HANDLER(Class) QV_DECLARE_NOTIFICATION_HANDLER(Class)

// A closing distributor's entry goes from this level's map and, through Base, from every map
// below it down to LControl's.
#define QV_IMPLEMENT_CONTROL_HANDLER(Class, Base)                                                            \
    void Class::ReceiveNotification(const ::QV::NotificationDistributorRCPtr& distributor,                   \
                                    const ::QV::ConstNotificationRCPtr& notification)                        \
    {                                                                                                        \
        if (!mNotificationHandlerRCPtr || !IsInitialized() ||                                                \
            !mNotificationHandlerRCPtr->Handle(distributor, notification))                                   \
            Base::ReceiveNotification(distributor, notification);                                            \
    }                                                                                                        \
    HRESULT Class::OnDistributorClosing(const ::QV::NotificationDistributorRCPtr& distributor,               \
                                        ::QV::NotificationID id)                                             \
    {                                                                                                        \
        if (mNotificationHandlerRCPtr)                                                                       \
            mNotificationHandlerRCPtr->RemoveHandler(distributor.Get(), id);                                 \
        return Base::OnDistributorClosing(distributor, id);                                                  \
    }
