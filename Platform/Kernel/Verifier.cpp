// The highest IRQL each call allows. Past it the platform would touch paged code or data or take
// a lock at the wrong level; here the verifier says so.
#include "Platform/Kernel/KernelInternal.h"

#include <array>

namespace platform::detail
{
namespace
{
struct Ceiling
{
    Call call;
    // Opens the text of the report, and the tests look for it there, so the two spellings must
    // agree.
    const char* name;
    KIRQL highest;
};

// A row's position is its key: CheckCeiling indexes by the call's number and does not search. A
// row left out would leave a zero-filled entry at the end, whose call does not match its index.
constexpr std::array<Ceiling, static_cast<size_t>(Call::Count)> kCeilings{{
    {Call::KeSetEvent, "KeSetEvent", DISPATCH_LEVEL},
    {Call::KeClearEvent, "KeClearEvent", DISPATCH_LEVEL},
    {Call::KeResetEvent, "KeResetEvent", DISPATCH_LEVEL},
    {Call::KeReleaseSemaphore, "KeReleaseSemaphore", DISPATCH_LEVEL},
    {Call::KeReleaseMutex, "KeReleaseMutex", DISPATCH_LEVEL},
    {Call::KeSetTimer, "KeSetTimer", DISPATCH_LEVEL},
    {Call::KeCancelTimer, "KeCancelTimer", DISPATCH_LEVEL},
    {Call::ExAllocatePool, "ExAllocatePoolWithTag", DISPATCH_LEVEL},
    {Call::ExFreePool, "ExFreePoolWithTag", DISPATCH_LEVEL},
    {Call::IoAllocateWorkItem, "IoAllocateWorkItem", DISPATCH_LEVEL},
    {Call::IoQueueWorkItem, "IoQueueWorkItem", DISPATCH_LEVEL},
    {Call::IoFreeWorkItem, "IoFreeWorkItem", DISPATCH_LEVEL},
    {Call::ObReferenceObject, "ObReferenceObject", DISPATCH_LEVEL},
    {Call::ObDereferenceObject, "ObDereferenceObject", DISPATCH_LEVEL},
    {Call::IoAcquireRemoveLock, "IoAcquireRemoveLock", DISPATCH_LEVEL},
    {Call::IoReleaseRemoveLock, "IoReleaseRemoveLock", DISPATCH_LEVEL},
    {Call::IoCreateDevice, "IoCreateDevice", PASSIVE_LEVEL},
    {Call::IoDeleteDevice, "IoDeleteDevice", PASSIVE_LEVEL},
}};

// Evaluated at compile time, so a misplaced row stops the build. With the first two rows swapped,
// index 0 would hold call 1 and the first comparison would fail.
constexpr bool RowsInOrder()
{
    for (size_t i = 0; i < kCeilings.size(); ++i)
        if (static_cast<size_t>(kCeilings[i].call) != i)
            return false;
    return true;
}
static_assert(RowsInOrder(), "one row per call, in the order of the enumeration");
} // namespace

// The comparison is strict, so a call made exactly at its ceiling passes: at DISPATCH_LEVEL
// KeSetEvent is silent while IoCreateDevice is reported. Call::Count has no row and must not be
// passed.
void CheckCeiling(Call call)
{
    const Ceiling& row = kCeilings[static_cast<size_t>(call)];
    const KIRQL irql = CurrentIrql();
    if (irql > row.highest)
        Violate(Violation::CallAtWrongIrql, std::string(row.name) + " at IRQL " + std::to_string(irql) +
                                                ", above its ceiling " + std::to_string(row.highest));
}
} // namespace platform::detail
