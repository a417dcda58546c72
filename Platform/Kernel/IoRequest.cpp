/*
 * Keeps a side table, under one mutex, from an IRP's address to its sending process and file
 * object; the lookups fall back to the system process or null for an IRP that has no entry.
 */
#include "Platform/Kernel/IoRequest.h"

#include "Platform/Kernel/ProcessInternal.h"

#include <mutex>
#include <unordered_map>

namespace
{
struct Origin
{
    PEPROCESS process;
    PFILE_OBJECT fileObject;
};
std::mutex gOriginsLock;
std::unordered_map<PIRP, Origin> gOrigins;
} // namespace

PEPROCESS IoGetRequestorProcess(PIRP irp)
{
    std::lock_guard g(gOriginsLock);
    auto it = gOrigins.find(irp);
    return it == gOrigins.end() ? platform::detail::SystemProcess() : it->second.process;
}

BOOLEAN IoIs32bitProcess(PIRP irp)
{
    return platform::Is32BitProcess(IoGetRequestorProcess(irp)) ? TRUE : FALSE;
}

PFILE_OBJECT IoGetRequestFileObject(PIRP irp)
{
    std::lock_guard g(gOriginsLock);
    auto it = gOrigins.find(irp);
    return it == gOrigins.end() ? nullptr : it->second.fileObject;
}

namespace platform
{
void SetRequestOrigin(PIRP irp, PEPROCESS process, PFILE_OBJECT fileObject)
{
    std::lock_guard g(gOriginsLock);
    gOrigins[irp] = {process, fileObject};
}

void ClearRequestOrigin(PIRP irp)
{
    // Must run before the IRP's memory goes back to the pool, or a later IRP at the same address
    // would inherit this origin.
    std::lock_guard g(gOriginsLock);
    gOrigins.erase(irp);
}
} // namespace platform
