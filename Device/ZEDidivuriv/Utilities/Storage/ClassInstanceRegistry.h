// Process-wide registries of the instances of a class (interned identifiers, colorizers, looks,
// parts, open editor dialogs): an InstanceRegistry, or an array of counted references where few
// instances are ever held, in which each entry counts as an internal reference of its instance, so
// that the last reference from outside makes the instance's ReleaseInternalReferences take it out
// and the instance then goes.
//
// Registration inserts the instance and raises its internal count by one. Every registered class
// leaves its registry through LeaveRegistry. Registries have no lock: they are used on the
// user-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"
#include "Platform/Win32/Win32Types.h"

#include <type_traits>

namespace QV
{
// The position of the instance in the registry, compared by identity from the first entry; -1
// when it is not there. An instance given as the registry's own class is compared as the entries'
// pointers: seen as the shared virtual base, every entry's object would be read on the way.
template <class Registry, class Instance>
LONG FindRegisteredFromFirst(const Registry& registry, const Instance& instance)
{
    using Entry = std::remove_cvref_t<decltype(*registry.GetData()[0].Get())>;
    const ULONG count = registry.GetCount();
    const auto* entries = registry.GetData();
    if constexpr (std::is_convertible_v<const Instance*, const Entry*>)
    {
        const Entry* wanted = &instance;
        for (ULONG i = 0; i < count; ++i)
            if (entries[i].Get() == wanted)
                return static_cast<LONG>(i);
    }
    else
    {
        const LRefCountedObject* wanted = &instance;
        for (ULONG i = 0; i < count; ++i)
            if (static_cast<const LRefCountedObject*>(entries[i].Get()) == wanted)
                return static_cast<LONG>(i);
    }
    return -1;
}

// The position of the instance in the registry; -1 when it is not there.
template <class Registry, class Instance>
LONG FindRegistered(const Registry& registry, const Instance& instance)
{
    if constexpr (IsInstanceRegistry<Registry>)
    {
        using Entry = typename Registry::Instance;
        if constexpr (std::is_convertible_v<const Instance*, const Entry*>)
            return registry.Find(&instance);
        else
        {
            const Entry* entry = dynamic_cast<const Entry*>(&instance);
            return entry == nullptr ? -1 : registry.Find(entry);
        }
    }
    else
        return FindRegisteredFromFirst(registry, instance);
}

// Registers the instance at the position given (the count to append).
template <class Registry>
LONG Register(Registry& registry, ULONG position, const typename Registry::Element& instance)
{
    const LONG result = registry.Insert(position, instance);
    if (result >= 0)
        instance->IncrementInternalRefCount();
    return result;
}

// Takes the instance's entry out of the registry; false when it was not there. The internal
// count drops before the registry's reference is released: released first, that reference would
// look like the last outside one while the caller still holds the instance, and the instance
// would let go of its members under the caller's feet.
template <class Registry, class Instance> bool LeaveRegistry(Registry& registry, const Instance& instance)
{
    const LONG index = FindRegistered(registry, instance);
    if (index < 0)
        return false;
    typename Registry::Element taken;
    registry.RemoveItem(static_cast<ULONG>(index), taken);
    instance.DecrementInternalRefCount();
    taken = nullptr;
    return true;
}

// The ReleaseInternalReferences of a registered class: out of the registry, then S_OK when the
// instance can now go (no internal references left and only the caller's reference), else E_FAIL.
template <class Registry, class Instance> HRESULT ReleaseRegisteredInstance(Registry& registry, Instance& instance)
{
    LeaveRegistry(registry, instance);
    return instance.LRefCountedObject::ReleaseInternalReferences();
}

// The control edit dialog's step before its control base's: when its look-name combo box still
// sends its context menu to the dialog, that reference (an internal one) goes first; then the
// dialog leaves its registry. The combo box offers GetContextMenuReceiver and
// SetContextMenuReceiver.
template <class Registry, class ComboBox>
void ReleaseEditDialogReferences(Registry& registry, LRefCountedObject& dialog, ComboBox* lookNameComboBox)
{
    if (lookNameComboBox != nullptr)
    {
        const LRefCountedObject* receiver = lookNameComboBox->GetContextMenuReceiver().Get();
        if (receiver == &dialog)
        {
            dialog.DecrementInternalRefCount();
            lookNameComboBox->SetContextMenuReceiver(nullptr);
        }
    }
    LeaveRegistry(registry, dialog);
}
} // namespace QV
