// The kernel executive as the driver sees it: IRQL, spin locks, dispatcher objects and waits,
// pool, timers and DPCs, work items, remove locks, time, strings, debug output and the registry.
// Our own declarations of the calls the driver makes, with the platform's names and semantics.
#pragma once

#include "Platform/Base/Interlocked.h"
#include "Platform/Base/RegistryTypes.h"
#include "Platform/Kernel/NtTypes.h"

#include <atomic>
#include <cstdarg>

// ---- IRQL ---------------------------------------------------------------------------------------
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

// ---- Threads ------------------------------------------------------------------------------------
struct KTHREAD;
using PKTHREAD = KTHREAD*;
// An identity of the calling thread, unique while it runs; never dereferenced.
PKTHREAD KeGetCurrentThread();

// ---- Spin locks ---------------------------------------------------------------------------------
struct KSPIN_LOCK
{
    std::atomic<uint64_t> Owner{0}; // holder's thread number, 0 when free
};
using PKSPIN_LOCK = KSPIN_LOCK*;

struct KLOCK_QUEUE_HANDLE
{
    PKSPIN_LOCK Lock;
    KIRQL OldIrql;
};
using PKLOCK_QUEUE_HANDLE = KLOCK_QUEUE_HANDLE*;

void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK lock, PKLOCK_QUEUE_HANDLE handle);
void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE handle);
void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK lock, PKLOCK_QUEUE_HANDLE handle);
void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE handle);
// The spin-wait hint: any IRQL, never blocks.
void YieldProcessor();

// ---- Dispatcher objects and waits ---------------------------------------------------------------
enum class DispatcherKind : UCHAR
{
    NotificationEvent,
    SynchronizationEvent,
    Mutex,
    NotificationTimer,
    SynchronizationTimer,
    Semaphore,
};

// Common head of every waitable object; the state is guarded by the dispatcher lock.
struct DISPATCHER_HEADER
{
    DispatcherKind Kind;
    LONG SignalState;
};

enum EVENT_TYPE
{
    NotificationEvent,
    SynchronizationEvent
};
enum TIMER_TYPE
{
    NotificationTimer,
    SynchronizationTimer
};
enum KWAIT_REASON
{
    Executive,
    UserRequest,
    Suspended
};
enum KPROCESSOR_MODE : CHAR
{
    KernelMode,
    UserMode
};
enum WAIT_TYPE
{
    WaitAll,
    WaitAny
};

struct KEVENT
{
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

struct KMUTEX
{
    DISPATCHER_HEADER Header; // SignalState 1 when free; owner and recursion below
    uint64_t OwnerThread;
    LONG Recursion;
};
using PKMUTEX = KMUTEX*;
using KMUTANT = KMUTEX;

struct KSEMAPHORE
{
    DISPATCHER_HEADER Header;
    LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;

constexpr LONG IO_NO_INCREMENT = 0;
constexpr LONG EVENT_INCREMENT = 1;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

void KeInitializeMutex(PKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PKMUTEX mutex);

void KeInitializeSemaphore(PKSEMAPHORE sem, LONG count, LONG limit);
LONG KeReleaseSemaphore(PKSEMAPHORE sem, KPRIORITY increment, LONG adjustment, BOOLEAN wait);

// timeout: null waits forever, negative is relative and positive absolute, in 100-ns units.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON reason,
                                  KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  void* waitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

// Fast mutexes raise to APC_LEVEL and are not recursive.
struct FAST_MUTEX
{
    KEVENT Event;
    LONG Count; // 1 when free
    uint64_t Owner;
    KIRQL OldIrql;
};
using PFAST_MUTEX = FAST_MUTEX*;
void ExInitializeFastMutex(PFAST_MUTEX m);
void ExAcquireFastMutex(PFAST_MUTEX m);
void ExReleaseFastMutex(PFAST_MUTEX m);
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX m);

// ---- Pool ---------------------------------------------------------------------------------------
enum POOL_TYPE
{
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
};
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

// ---- Time ---------------------------------------------------------------------------------------
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency);
ULONGLONG KeQueryInterruptTime();
void KeQueryTickCount(PLARGE_INTEGER ticks);
ULONG KeQueryTimeIncrement();
void KeQuerySystemTime(PLARGE_INTEGER time);
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);

// ---- DPCs and timers ----------------------------------------------------------------------------
struct KDPC;
using PKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1,
                                    PVOID systemArgument2);

struct KDPC
{
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    std::atomic<bool> Inserted{false};
    CHAR TargetProcessor = -1; // -1: the processor that queues it
};

struct KTIMER
{
    DISPATCHER_HEADER Header;
    LONGLONG DueTime; // interrupt time, 100-ns units
    LONG Period;      // milliseconds, 0 for a one-shot
    PKDPC Dpc;
    bool Inserted;
    uint64_t Sequence; // orders timers that fall due at the same time
};
using PKTIMER = KTIMER*;

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
BOOLEAN KeRemoveQueueDpc(PKDPC dpc);
void KeFlushQueuedDpcs();
// Queues the DPC on that processor from now on, whoever queues it.
void KeSetTargetProcessorDpc(PKDPC dpc, CHAR number);
ULONG KeGetCurrentProcessorNumber();

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// ---- Device objects, work items, remove locks ---------------------------------------------------
struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;
struct DRIVER_OBJECT
{
    SHORT Type;
    SHORT Size;
    DEVICE_OBJECT* DeviceObject;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};
using PDRIVER_OBJECT = DRIVER_OBJECT*;

struct DEVICE_OBJECT
{
    SHORT Type;
    USHORT Size;
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;
    DEVICE_OBJECT* AttachedDevice;
    ULONG Flags;
    PVOID DeviceExtension;
    CHAR StackSize;
    std::atomic<LONG> ReferenceCount{0}; // queued work items and other kernel references
    bool DeletePending = false;          // IoDeleteDevice called; freed with its last reference
};
using PDEVICE_OBJECT = DEVICE_OBJECT*;

// The device object and its extension (zeroed) in one block, with one reference: the driver's.
// IoDeleteDevice gives that reference back; the block is freed when the last other reference
// (a queued work item's, ObReferenceObject's) goes. PASSIVE_LEVEL only.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG extensionSize, PUNICODE_STRING deviceName,
                        ULONG deviceType, ULONG characteristics, BOOLEAN exclusive, DEVICE_OBJECT** deviceObject);
void IoDeleteDevice(DEVICE_OBJECT* deviceObject);

struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = void (*)(PDEVICE_OBJECT deviceObject, PVOID context);
enum WORK_QUEUE_TYPE
{
    CriticalWorkQueue,
    DelayedWorkQueue,
    HyperCriticalWorkQueue
};
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject);
void IoFreeWorkItem(PIO_WORKITEM item);
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue, PVOID context);

struct IO_REMOVE_LOCK
{
    LONG Removed;
    LONG IoCount; // starts at 1: the bias that release-and-wait takes away
    KEVENT RemoveEvent;
    ULONG AllocateTag;
    LONG HighWatermark;
    LONG MaxLockedMinutes;
};
using PIO_REMOVE_LOCK = IO_REMOVE_LOCK*;
void IoInitializeRemoveLock(PIO_REMOVE_LOCK lock, ULONG allocateTag, ULONG maxLockedMinutes,
                            ULONG highWatermark);
NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK lock, PVOID tag);
void IoReleaseRemoveLock(PIO_REMOVE_LOCK lock, PVOID tag);
void IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK lock, PVOID tag);
#define IoInitializeRemoveLockEx(lock, tag, minutes, watermark, size)                                        \
    IoInitializeRemoveLock(lock, tag, minutes, watermark)
#define IoAcquireRemoveLockEx(lock, tag, file, line, size) IoAcquireRemoveLock(lock, tag)
#define IoReleaseRemoveLockEx(lock, tag, size) IoReleaseRemoveLock(lock, tag)
#define IoReleaseRemoveLockAndWaitEx(lock, tag, size) IoReleaseRemoveLockAndWait(lock, tag)

// ---- Strings and debug output -------------------------------------------------------------------
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
size_t WcsLen(PCWSTR s);

// Bounded formatting with the platform's conversions: in a wide format %s is wide and %S narrow,
// in a narrow one the other way round; %ws/%ls always wide, %hs always narrow; %wZ a
// UNICODE_STRING; I64/I32/ll/l/h sizes. Always terminated; STATUS_BUFFER_OVERFLOW when cut.
NTSTATUS RtlStringCchPrintfW(PWSTR dest, size_t cchDest, PCWSTR format, ...);
NTSTATUS RtlStringCchVPrintfW(PWSTR dest, size_t cchDest, PCWSTR format, va_list args);
NTSTATUS RtlStringCchPrintfA(PSTR dest, size_t cchDest, PCSTR format, ...);
NTSTATUS RtlStringCchVPrintfA(PSTR dest, size_t cchDest, PCSTR format, va_list args);
NTSTATUS RtlStringCbPrintfW(PWSTR dest, size_t cbDest, PCWSTR format, ...);
NTSTATUS RtlStringCchCopyW(PWSTR dest, size_t cchDest, PCWSTR src);
NTSTATUS RtlStringCchCatW(PWSTR dest, size_t cchDest, PCWSTR src);
NTSTATUS RtlStringCchLengthW(PCWSTR s, size_t cchMax, size_t* length);

ULONG DbgPrint(PCSTR format, ...);

// ---- Registry -----------------------------------------------------------------------------------
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;
constexpr ULONG OBJ_OPENIF = 0x80;

struct OBJECT_ATTRIBUTES
{
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES oa, PUNICODE_STRING name, ULONG attributes,
                                       HANDLE root, PVOID securityDescriptor)
{
    oa->Length = sizeof(OBJECT_ATTRIBUTES);
    oa->RootDirectory = root;
    oa->ObjectName = name;
    oa->Attributes = attributes;
    oa->SecurityDescriptor = securityDescriptor;
    oa->SecurityQualityOfService = nullptr;
}

constexpr ULONG REG_OPTION_NON_VOLATILE = 0;
constexpr ULONG REG_OPTION_VOLATILE = 1;

enum KEY_VALUE_INFORMATION_CLASS
{
    KeyValueBasicInformation,
    KeyValueFullInformation,
    KeyValuePartialInformation
};
struct KEY_VALUE_FULL_INFORMATION
{
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;
    ULONG DataLength;
    ULONG NameLength; // bytes
    WCHAR Name[1];
};
struct KEY_VALUE_PARTIAL_INFORMATION
{
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
struct KEY_VALUE_BASIC_INFORMATION
{
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength;
    WCHAR Name[1];
};
enum KEY_INFORMATION_CLASS
{
    KeyBasicInformation
};
struct KEY_BASIC_INFORMATION
{
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength;
    WCHAR Name[1];
};

NTSTATUS ZwOpenKey(HANDLE* keyHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa);
NTSTATUS ZwCreateKey(HANDLE* keyHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa, ULONG titleIndex,
                     PUNICODE_STRING className, ULONG createOptions, PULONG disposition);
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS cls, PVOID info,
                         ULONG length, PULONG resultLength);
NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize);
NTSTATUS ZwDeleteValueKey(HANDLE key, PUNICODE_STRING valueName);
NTSTATUS ZwEnumerateKey(HANDLE key, ULONG index, KEY_INFORMATION_CLASS cls, PVOID info, ULONG length,
                        PULONG resultLength);
NTSTATUS ZwEnumerateValueKey(HANDLE key, ULONG index, KEY_VALUE_INFORMATION_CLASS cls, PVOID info,
                             ULONG length, PULONG resultLength);
NTSTATUS ZwDeleteKey(HANDLE key);
NTSTATUS ZwClose(HANDLE handle);
// The key of a registered device interface, for values the interface's users read. Only a
// symbolic link the machine registered has one: STATUS_OBJECT_NAME_NOT_FOUND otherwise.
NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName, ACCESS_MASK access, HANDLE* key);

constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
constexpr ULONG RTL_REGISTRY_SERVICES = 1;
constexpr ULONG RTL_REGISTRY_CONTROL = 2;
constexpr ULONG RTL_REGISTRY_WINDOWS_NT = 3;
constexpr ULONG RTL_REGISTRY_DEVICEMAP = 4;
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                               PVOID valueData, ULONG valueLength);

#include "Platform/Kernel/Irp.h"
