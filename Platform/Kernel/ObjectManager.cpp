// Objects with a header in front of their body: type, references, and the references that
// handles hold, so that what kernel code forgot to dereference shows at shutdown.
#include "Platform/Kernel/ObjectManager.h"

#include "Platform/Kernel/KernelInternal.h"
#include "Platform/Kernel/ProcessInternal.h"

#include <cstring>
#include <new>
#include <unordered_map>

using namespace platform;

namespace
{
// A type is identified by the address of its record, not by its name. The pointers below give the
// exported variables their extra level of indirection, so callers write *ExEventObjectType.
OBJECT_TYPE gEventType{"Event"};
OBJECT_TYPE gFileType{"File"};
OBJECT_TYPE gDeviceType{"Device"};
POBJECT_TYPE gEventTypePointer = &gEventType;
POBJECT_TYPE gFileTypePointer = &gFileType;
POBJECT_TYPE gDeviceTypePointer = &gDeviceType;

// Sits directly before the body in one block. The alignment rounds its five 8-byte fields up to 48
// bytes, which keeps the body 16-byte aligned as well.
struct alignas(16) ObjectHeader
{
    POBJECT_TYPE type;
    // All references, including those held by handles. The part above handleReferences is what
    // kernel code owes.
    LONG_PTR references;
    LONG_PTR handleReferences;
    ObjectDestructor destructor;
    size_t bodyBytes;
};

std::mutex gObjectsLock;
// Headers are found through this map and not by stepping back from the body, so a pointer that is
// not a live object gives null instead of a read of unrelated memory.
std::unordered_map<PVOID, ObjectHeader*> gObjects; // body -> header
unsigned gFailReferenceAt = 0;

// The caller must hold gObjectsLock, and keep it for as long as it uses the header, since a last
// dereference elsewhere could free it.
ObjectHeader* ObjectHeaderOf(PVOID body)
{
    auto it = gObjects.find(body);
    return it == gObjects.end() ? nullptr : it->second;
}

// An object with 3 references of which handles hold 2 counts as leaked; with 2 and 2 it does not,
// because open handles are not the kernel code's debt.
void ReportObjectsAndReset()
{
    size_t leaked = 0;
    {
        std::lock_guard g(gObjectsLock);
        for (auto& [body, header] : gObjects)
            if (header->references > header->handleReferences)
                ++leaked;
        gFailReferenceAt = 0;
    }
    if (leaked)
        detail::Violate(Violation::ObjectLeak,
                        std::to_string(leaked) + " object(s) still referenced by kernel code at shutdown");
}

const bool gObjectsRegistered = (Machine::AddShutdownCheck(ReportObjectsAndReset), true);
} // namespace

POBJECT_TYPE* ExEventObjectType = &gEventTypePointer;
POBJECT_TYPE* IoFileObjectType = &gFileTypePointer;
POBJECT_TYPE* IoDeviceObjectType = &gDeviceTypePointer;

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
    {
        detail::Violate(Violation::CallAtWrongIrql, "ObReferenceObjectByHandle above PASSIVE_LEVEL");
        return STATUS_INVALID_HANDLE;
    }
    *object = nullptr;
    EPROCESS* process = PsGetCurrentProcess();
    // The entry is copied out so that the process lock is released before gObjectsLock is taken;
    // the two are not nested here.
    EPROCESS::HandleEntry entry;
    bool found;
    {
        std::lock_guard pg(process->lock);
        auto it = process->handles.find(reinterpret_cast<ULONG_PTR>(handle));
        found = it != process->handles.end();
        if (found)
            entry = it->second;
    }
    if (!found)
    {
        // In a user's process a number that names nothing there is that program's mistake, which
        // the platform answers so; outside every user's process the driver has lost its context.
        if (process == detail::SystemProcess())
            CheckHandleOfAnotherProcess(process, handle, "ObReferenceObjectByHandle outside the caller's process");
        return STATUS_INVALID_HANDLE;
    }
    std::lock_guard g(gObjectsLock);
    // Reached once the handle has been found, so unknown handles do not use up the countdown.
    if (gFailReferenceAt && --gFailReferenceAt == 0)
        return STATUS_INVALID_HANDLE;
    // The handle may have been closed since the copy was made; if its object is gone, the lookup
    // fails and the handle is reported invalid.
    ObjectHeader* header = ObjectHeaderOf(entry.object);
    if (!header)
        return STATUS_INVALID_HANDLE;
    // A null objectType accepts an object of whatever type.
    if (objectType && header->type != objectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    // Every requested bit must have been granted: asking for 3 with 1 granted leaves 1, which
    // differs from 3. Kernel-mode callers skip this test.
    if (accessMode == UserMode && (entry.access & desiredAccess) != desiredAccess)
        return STATUS_ACCESS_DENIED;
    // Counted under the same lock as the lookup, so the object cannot be destroyed in between. The
    // caller now owes one ObDereferenceObject.
    ++header->references;
    *object = entry.object;
    if (handleInformation)
        *handleInformation = {0, entry.access};
    return STATUS_SUCCESS;
}

LONG_PTR ObReferenceObject(PVOID object)
{
    detail::CheckCeiling(detail::Call::ObReferenceObject);
    std::lock_guard g(gObjectsLock);
    ObjectHeader* header = ObjectHeaderOf(object);
    if (!header)
    {
        detail::Violate(Violation::PoolBadFree, "ObReferenceObject of something that is not an object");
        return 0;
    }
    return ++header->references;
}

// Returns the references left. The last one destroys the object in steps: out of the map, then its
// destructor, then the memory.
LONG_PTR ObDereferenceObject(PVOID object)
{
    detail::CheckCeiling(detail::Call::ObDereferenceObject);
    ObjectHeader* header;
    LONG_PTR left;
    {
        std::lock_guard g(gObjectsLock);
        header = ObjectHeaderOf(object);
        if (!header)
        {
            detail::Violate(Violation::PoolBadFree, "ObDereferenceObject of something that is not an object");
            return 0;
        }
        left = --header->references;
        if (left > 0)
            return left;
        // Erased under the lock, so that no other thread can find the object and revive it while
        // it is being destroyed.
        gObjects.erase(object);
    }
    // Runs without gObjectsLock, so a destructor may dereference other objects without
    // deadlocking. The body is still intact at this point.
    if (header->destructor)
        header->destructor(object);
    // Has to come before the header is destroyed, because the callback reads the type's name from
    // it.
    detail::CheckReleasedMemory(object, header->bodyBytes,
                                [header] { return std::string(header->type->Name) + " object"; });
    header->~ObjectHeader();
    ::operator delete(header, std::align_val_t(alignof(ObjectHeader)));
    return 0;
}

namespace platform
{
// Allocates header and body together: 100 body bytes take 148, with the body at offset 48. The
// single initial reference belongs to the caller.
PVOID CreateObject(POBJECT_TYPE type, size_t bodyBytes, ObjectDestructor destructor)
{
    void* block = ::operator new(sizeof(ObjectHeader) + bodyBytes, std::align_val_t(alignof(ObjectHeader)));
    auto* header = new (block) ObjectHeader{type, 1, 0, destructor, bodyBytes};
    PVOID body = header + 1;
    std::memset(body, 0, bodyBytes);
    // Published last, so a lookup cannot meet an object whose header or body is not yet set up.
    std::lock_guard g(gObjectsLock);
    gObjects[body] = header;
    return body;
}

PKEVENT CreateEventObject(bool manualReset, bool signalled)
{
    auto* event = static_cast<PKEVENT>(CreateObject(*ExEventObjectType, sizeof(KEVENT)));
    KeInitializeEvent(event, manualReset ? NotificationEvent : SynchronizationEvent,
                      signalled ? TRUE : FALSE);
    return event;
}

// A snapshot that may be out of date once the lock is released; 0 means the address is not a live
// object.
LONG_PTR ObjectReferences(PVOID object)
{
    std::lock_guard g(gObjectsLock);
    ObjectHeader* header = ObjectHeaderOf(object);
    return header ? header->references : 0;
}

POBJECT_TYPE ObjectTypeOf(PVOID object)
{
    std::lock_guard g(gObjectsLock);
    ObjectHeader* header = ObjectHeaderOf(object);
    return header ? header->type : nullptr;
}

// Counts objects held by handles alone too, unlike KernelReferencedObjects.
size_t LiveObjects(POBJECT_TYPE type)
{
    std::lock_guard g(gObjectsLock);
    size_t n = 0;
    for (auto& [body, header] : gObjects)
        n += header->type == type;
    return n;
}

// With 1 the next lookup of a valid handle fails; 0 turns the failure off. References taken by
// pointer are not affected.
void FailNthObjectReference(unsigned n)
{
    std::lock_guard g(gObjectsLock);
    gFailReferenceAt = n;
}

namespace detail
{
// For addresses that may not be objects: unlike ObReferenceObject it reports no violation. After
// true, the caller owes a dereference.
bool ReferenceIfObject(PVOID body)
{
    std::lock_guard g(gObjectsLock);
    ObjectHeader* header = ObjectHeaderOf(body);
    if (!header)
        return false;
    ++header->references;
    return true;
}

// Applies the same test as the shutdown check, but can be asked while objects are still in use.
size_t KernelReferencedObjects()
{
    std::lock_guard g(gObjectsLock);
    size_t n = 0;
    for (auto& [body, header] : gObjects)
        n += header->references > header->handleReferences;
    return n;
}

// Changes the handles' share but not the total, so the reference itself must be taken or dropped
// separately. With a delta of 1, a new object's only reference counts as the handle's and no
// longer as the kernel's. Addresses that are not objects are ignored.
void AddHandleReference(PVOID object, int delta)
{
    std::lock_guard g(gObjectsLock);
    if (ObjectHeader* header = ObjectHeaderOf(object))
        header->handleReferences += delta;
}
} // namespace detail
} // namespace platform
