// The object manager as the driver sees it: objects with a type and a reference count, and
// handles resolved in the current process's table. Events are the one object type that user
// mode and the driver share.
#pragma once

#include "Platform/Base/AccessRights.h"
#include "Platform/Kernel/Wdm.h"

struct OBJECT_TYPE
{
    const char* Name;
};
using POBJECT_TYPE = OBJECT_TYPE*;

// Declared as pointers to the type pointer, as the platform exports them: callers pass
// *ExEventObjectType.
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* IoDeviceObjectType;

struct OBJECT_HANDLE_INFORMATION
{
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

// Resolves the handle in the current process (the caller's, for a request dispatched on its
// thread) and takes a reference. STATUS_INVALID_HANDLE for an unknown handle,
// STATUS_OBJECT_TYPE_MISMATCH for another type, STATUS_ACCESS_DENIED when the handle was not
// opened with the access asked for (UserMode only). PASSIVE_LEVEL only.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation);
LONG_PTR ObReferenceObject(PVOID object);
LONG_PTR ObDereferenceObject(PVOID object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject

namespace platform
{
using ObjectDestructor = void (*)(PVOID body);

// A new object of the type with one reference, owned by the caller. The destructor runs when
// the last reference goes; the body is zeroed.
PVOID CreateObject(POBJECT_TYPE type, size_t bodyBytes, ObjectDestructor destructor = nullptr);
// A new event object (a KEVENT body) with one reference.
PKEVENT CreateEventObject(bool manualReset, bool signalled);
LONG_PTR ObjectReferences(PVOID object);
POBJECT_TYPE ObjectTypeOf(PVOID object);
size_t LiveObjects(POBJECT_TYPE type);
// Fails the n-th ObReferenceObjectByHandle from now on (1 = the next) with STATUS_INVALID_HANDLE.
void FailNthObjectReference(unsigned n);

namespace detail
{
// How many of an object's references are held by handles; shutdown reports the others.
void AddHandleReference(PVOID object, int delta);
// Takes a reference when `body` is an object; false (and nothing taken) otherwise.
bool ReferenceIfObject(PVOID body);
// Objects that kernel references keep alive (beyond what handles hold).
size_t KernelReferencedObjects();
} // namespace detail
} // namespace platform
