// The context of a filter or pin, made in non-paged pool and handed to the object's bag, so that
// it is freed with the object on every path that closes it.
#pragma once

#include "Platform/KernelStreaming/Ks.h"

#include <new>
#include <utility>

template <class Base, ULONG Tag> void FreeBagContext(PVOID item)
{
    auto* context = static_cast<Base*>(item);
    context->~Base();
    ExFreePoolWithTag(context, Tag);
}

// A `Made` (one of `Base`'s kind) built from `args`, in the object's bag and its Context; null with
// `status` saying why when there is no memory or the bag refuses it (it is then freed at once).
template <class Base, ULONG Tag, class Made, class Object, class... Args>
Made* NewBagContext(Object* object, NTSTATUS& status, Args&&... args)
{
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(Made), Tag);
    if (!memory)
    {
        status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    Made* made = new (memory) Made(std::forward<Args>(args)...);
    KsAcquireControl(object);
    status = KsAddItemToObjectBag(object->Bag, static_cast<Base*>(made), FreeBagContext<Base, Tag>);
    KsReleaseControl(object);
    if (!NT_SUCCESS(status))
    {
        FreeBagContext<Base, Tag>(static_cast<Base*>(made));
        return nullptr;
    }
    object->Context = static_cast<Base*>(made);
    return made;
}
