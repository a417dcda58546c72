// Processes, their handle tables and their user memory. User regions are backed by memory
// files so that the kernel can map the same pages a second time.
#include "Platform/Kernel/KernelInternal.h"
#include "Platform/Kernel/ProcessInternal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <unordered_map>

using namespace platform;

namespace
{
thread_local EPROCESS* tCurrent = nullptr;
std::atomic<ULONG> gNextId{8};
std::mutex gProcessesLock;
std::set<EPROCESS*> gProcesses;

// Handle numbers come in blocks of 1023 values (a block's first value is never a handle), each
// held by one process at a time, so that no two live processes ever hand out the same value and
// a handle used in the wrong process is seen for what it is. Blocks go round in turn, so that
// a block is handed out again as late as can be. Below them lie the system process's numbers,
// above them the Win32 stand-in's own handles.
constexpr ULONG_PTR kBlockBytes = 0x1000;
constexpr ULONG_PTR kFirstBlock = 2;
constexpr ULONG_PTR kBlockLimit = 0x40000000 / kBlockBytes;

// Guards the numbering of every process: the blocks' holders and the values chosen by tests.
// Taken before a process's own lock, never after it.
std::mutex gNumberingLock;
std::vector<EPROCESS*> gBlockHolders(kBlockLimit, nullptr);
ULONG_PTR gNextBlock = kFirstBlock;
std::unordered_map<ULONG_PTR, EPROCESS*> gChosenValues; // value -> the live process that had it

bool InBlocks(ULONG_PTR value)
{
    return value >= kFirstBlock * kBlockBytes && value < kBlockLimit * kBlockBytes;
}

// Under gNumberingLock. Gives the process the block, or the next free one after the last handed out.
void TakeBlock(EPROCESS* p, ULONG_PTR wanted = 0)
{
    ULONG_PTR block = wanted;
    if (block == 0 || gBlockHolders[block] != nullptr)
    {
        for (ULONG_PTR tried = 0;; ++tried)
        {
            if (tried == kBlockLimit)
            {
                std::fprintf(stderr, "kernel stand-in: every handle number is in use\n");
                std::abort();
            }
            block = gNextBlock;
            gNextBlock = gNextBlock + 1 == kBlockLimit ? kFirstBlock : gNextBlock + 1;
            if (gBlockHolders[block] == nullptr)
                break;
        }
    }
    gBlockHolders[block] = p;
    p->blocks.push_back(block);
    p->nextHandle = block * kBlockBytes + 4;
    p->blockEnd = (block + 1) * kBlockBytes;
}

// Under gNumberingLock. The next value of the process that no other live process has had.
ULONG_PTR NextHandleValue(EPROCESS* p)
{
    if (p->blockEnd != 0)
    {
        if (p->nextHandle >= p->blockEnd)
            TakeBlock(p);
        const ULONG_PTR value = p->nextHandle;
        p->nextHandle += 4;
        return value;
    }
    for (;;)
    {
        const ULONG_PTR value = p->nextHandle;
        p->nextHandle += 4;
        if (value == 0 || InBlocks(value) || !gChosenValues.emplace(value, p).second)
            continue;
        p->chosenValues.push_back(value);
        return value;
    }
}

// Under gNumberingLock. The live process that handed the value out, or null.
EPROCESS* HolderOf(ULONG_PTR value)
{
    if (InBlocks(value))
        return gBlockHolders[value / kBlockBytes];
    const auto found = gChosenValues.find(value);
    return found != gChosenValues.end() ? found->second : nullptr;
}

constexpr size_t kProcessPage = 4096;
constexpr ULONG_PTR k32BitSearchStart = 0x10000000;
constexpr ULONG_PTR k32BitLimit = 0x100000000ull;

size_t RoundToPages(size_t bytes)
{
    return (bytes + kProcessPage - 1) & ~(kProcessPage - 1);
}

void* MapRegion(EPROCESS* p, ULONG_PTR at, size_t bytes, bool fixed)
{
    size_t size = RoundToPages(std::max<size_t>(bytes, 1));
    int fd = memfd_create("user-region", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
    {
        close(fd);
        return nullptr;
    }
    int flags = MAP_SHARED | (fixed ? MAP_FIXED_NOREPLACE : 0);
    void* base = mmap(reinterpret_cast<void*>(at), size, PROT_READ | PROT_WRITE, flags, fd, 0);
    if (base == MAP_FAILED || (fixed && reinterpret_cast<ULONG_PTR>(base) != at))
    {
        if (base != MAP_FAILED)
            munmap(base, size);
        close(fd);
        return nullptr;
    }
    std::lock_guard g(p->lock);
    p->regions.push_back({static_cast<char*>(base), size, fd});
    return base;
}

void ReleaseRegion(EPROCESS::Region& r)
{
    munmap(r.base, r.size);
    close(r.fd);
}
} // namespace

namespace platform::detail
{
EPROCESS* SystemProcess()
{
    static EPROCESS system{4, Bitness::Bits64};
    return &system;
}

EPROCESS::Region* FindRegion(EPROCESS* process, ULONG_PTR address, size_t bytes)
{
    for (auto& r : process->regions)
    {
        auto base = reinterpret_cast<ULONG_PTR>(r.base);
        if (r.freed || address < base)
            continue;
        ULONG_PTR offset = address - base;
        if (offset <= r.size && bytes <= r.size - offset)
            return &r;
    }
    return nullptr;
}
} // namespace platform::detail

PEPROCESS PsGetCurrentProcess()
{
    return tCurrent ? tCurrent : detail::SystemProcess();
}

PEPROCESS IoGetCurrentProcess()
{
    return PsGetCurrentProcess();
}

HANDLE PsGetProcessId(PEPROCESS process)
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(process->id));
}

void KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE state)
{
    state->Previous = tCurrent;
    tCurrent = process;
}

void KeUnstackDetachProcess(PRKAPC_STATE state)
{
    tCurrent = state->Previous;
}

namespace platform
{
bool Is32BitProcess(PEPROCESS process)
{
    return process && process->bitness == Bitness::Bits32;
}

Process::Process(Bitness bitness) : mProcess(new EPROCESS{gNextId.fetch_add(4), bitness})
{
    // Each process numbers its handles from blocks of its own (below the Win32 stand-in's range):
    // a handle kept by a library's static past its process then names nothing in the next one,
    // instead of another object that happens to have the same number.
    {
        std::lock_guard numbering(gNumberingLock);
        TakeBlock(mProcess);
    }
    std::lock_guard g(gProcessesLock);
    gProcesses.insert(mProcess);
}

Process::~Process()
{
    {
        std::lock_guard g(gProcessesLock);
        gProcesses.erase(mProcess);
    }
    std::map<ULONG_PTR, EPROCESS::HandleEntry> handles;
    {
        std::lock_guard g(mProcess->lock);
        handles.swap(mProcess->handles);
    }
    for (auto& [value, entry] : handles)
    {
        detail::AddHandleReference(entry.object, -1);
        ObDereferenceObject(entry.object);
    }
    {
        std::lock_guard numbering(gNumberingLock);
        for (ULONG_PTR block : mProcess->blocks)
            gBlockHolders[block] = nullptr;
        for (ULONG_PTR value : mProcess->chosenValues)
            gChosenValues.erase(value);
    }
    size_t locked = 0;
    for (auto& r : mProcess->regions)
    {
        locked += r.lockedPages;
        ReleaseRegion(r);
    }
    for (auto& [address, size] : mProcess->retiredAliases)
        munmap(address, size);
    if (locked)
        detail::Violate(Violation::LockedPages,
                        std::to_string(locked) + " page(s) still locked when the process ended");
    delete mProcess;
}

Bitness Process::GetBitness() const
{
    return mProcess->bitness;
}

HANDLE Process::CreateEvent(bool manualReset, bool signalled, ACCESS_MASK access)
{
    PKEVENT event = CreateEventObject(manualReset, signalled);
    HANDLE h = InsertHandle(event, access);
    ObDereferenceObject(event); // the handle's reference is the one that stays
    return h;
}

HANDLE Process::InsertHandle(PVOID object, ACCESS_MASK access)
{
    ObReferenceObject(object);
    detail::AddHandleReference(object, 1);
    ULONG_PTR value;
    {
        std::lock_guard numbering(gNumberingLock);
        value = NextHandleValue(mProcess);
    }
    std::lock_guard g(mProcess->lock);
    mProcess->handles[value] = {object, access};
    return reinterpret_cast<HANDLE>(value);
}

bool Process::CloseHandle(HANDLE handle)
{
    PVOID object;
    {
        std::lock_guard g(mProcess->lock);
        auto it = mProcess->handles.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it != mProcess->handles.end())
        {
            object = it->second.object;
            mProcess->handles.erase(it);
        }
        else
            object = nullptr;
    }
    if (object == nullptr)
    {
        CheckHandleOfAnotherProcess(mProcess, handle, "CloseHandle");
        return false;
    }
    detail::AddHandleReference(object, -1);
    ObDereferenceObject(object);
    return true;
}

PVOID Process::ObjectOf(HANDLE handle) const
{
    {
        std::lock_guard g(mProcess->lock);
        auto it = mProcess->handles.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it != mProcess->handles.end())
            return it->second.object;
    }
    CheckHandleOfAnotherProcess(mProcess, handle, "handle lookup");
    return nullptr;
}

bool Process::SetEvent(HANDLE handle)
{
    PVOID object = ObjectOf(handle);
    if (!object || ObjectTypeOf(object) != *ExEventObjectType)
        return false;
    KeSetEvent(static_cast<PKEVENT>(object), 0, FALSE);
    return true;
}

bool Process::ResetEvent(HANDLE handle)
{
    PVOID object = ObjectOf(handle);
    if (!object || ObjectTypeOf(object) != *ExEventObjectType)
        return false;
    KeClearEvent(static_cast<PKEVENT>(object));
    return true;
}

bool Process::IsSignalled(HANDLE handle) const
{
    PVOID object = ObjectOf(handle);
    return object && ObjectTypeOf(object) == *ExEventObjectType &&
           KeReadStateEvent(static_cast<PKEVENT>(object)) != 0;
}

bool Process::IsAwaited(HANDLE handle) const
{
    const PVOID object = ObjectOf(handle);
    return object && Machine::IsAwaited(object);
}

size_t Process::OpenHandles() const
{
    std::lock_guard g(mProcess->lock);
    return mProcess->handles.size();
}

void Process::SetNextHandleValue(ULONG_PTR value)
{
    value &= ~ULONG_PTR{3};
    std::lock_guard numbering(gNumberingLock);
    if (!InBlocks(value))
    {
        mProcess->nextHandle = value;
        mProcess->blockEnd = 0;
        return;
    }
    // A value among the blocks comes from a block of the process's own: its block when free.
    const ULONG_PTR block = value / kBlockBytes;
    if (gBlockHolders[block] != mProcess)
        TakeBlock(mProcess, block);
    if (gBlockHolders[block] == mProcess)
    {
        mProcess->nextHandle = std::max(value, block * kBlockBytes + 4);
        mProcess->blockEnd = (block + 1) * kBlockBytes;
    }
}

void* Process::Allocate(size_t bytes)
{
    if (!Is32Bit())
        return MapRegion(mProcess, 0, bytes, false);
    // Below 4 GB; under AddressSanitizer only the lowest 2 GB are free for it.
    for (ULONG_PTR at = k32BitSearchStart; at + RoundToPages(bytes) <= k32BitLimit; at += 0x01000000)
        if (void* p = MapRegion(mProcess, at, bytes, true))
            return p;
    return nullptr;
}

void* Process::AllocateAt(ULONG_PTR address, size_t bytes)
{
    if (address % kProcessPage || (Is32Bit() && address + RoundToPages(bytes) > k32BitLimit))
        return nullptr;
    return MapRegion(mProcess, address, bytes, true);
}

void Process::Free(void* region)
{
    std::lock_guard g(mProcess->lock);
    auto it = std::find_if(mProcess->regions.begin(), mProcess->regions.end(),
                           [&](auto& r) { return r.base == region && !r.freed; });
    if (it == mProcess->regions.end())
        return;
    if (it->lockedPages)
    {
        // The pages stay until the process goes, where they are reported.
        it->freed = true;
        return;
    }
    ReleaseRegion(*it);
    mProcess->regions.erase(it);
}

size_t Process::LockedPages() const
{
    std::lock_guard g(mProcess->lock);
    size_t n = 0;
    for (auto& r : mProcess->regions)
        n += r.lockedPages;
    return n;
}

size_t LiveProcesses()
{
    std::lock_guard g(gProcessesLock);
    return gProcesses.size();
}

void CheckHandleOfAnotherProcess(PEPROCESS caller, HANDLE handle, const char* call)
{
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    ULONG holder = 0;
    {
        std::lock_guard numbering(gNumberingLock);
        EPROCESS* p = HolderOf(value);
        if (p == nullptr || p == caller)
            return;
        std::lock_guard g(p->lock);
        if (p->handles.count(value) == 0)
            return;
        holder = p->id;
    }
    char number[24];
    std::snprintf(number, sizeof number, "0x%llx", static_cast<unsigned long long>(value));
    const std::string report = std::string(call) + ": handle " + number + " of process " + std::to_string(holder) +
                               (caller == nullptr ? " used by a thread in no process"
                                                  : " used in process " + std::to_string(caller->id));
    detail::Violate(Violation::HandleOfAnotherProcess, report);
}
} // namespace platform
