// What the I/O manager knows of a request beyond the packet itself: the file object it was
// sent on and the process that sent it. Kept beside the IRP, keyed by it, by whoever builds the
// request (the kernel-streaming stand-in for a handle's requests).
#pragma once

#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Wdm.h"

struct IRP;
using PIRP = IRP*;

struct FILE_OBJECT
{
    SHORT Type;
    SHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;  // the object the handle was opened on
    PVOID FsContext2; // the opener's own
};
using PFILE_OBJECT = FILE_OBJECT*;

// The process that sent the request; the system process for one built in the kernel.
PEPROCESS IoGetRequestorProcess(PIRP irp);
// Whether the request came from a 32-bit process.
BOOLEAN IoIs32bitProcess(PIRP irp);
// The file object of the request, or null.
PFILE_OBJECT IoGetRequestFileObject(PIRP irp);

namespace platform
{
void SetRequestOrigin(PIRP irp, PEPROCESS process, PFILE_OBJECT fileObject);
void ClearRequestOrigin(PIRP irp);
} // namespace platform
