// The user-mode stand-in on the simulated machine: which of its processes a thread runs in.
// A thread in a process uses that process's handle table: its events are the kernel's event
// objects, which the driver can reference by handle, and its files are the machine's devices.
// A thread in no process keeps the stand-in's own handles and events, which need no machine.
// Tests and the simulated world use this; product code never does.
#pragma once

#include "Platform/Kernel/Process.h"
#include "Platform/Win32/Win32Types.h"

namespace win32
{
// The calling thread runs in `process` for the scope.
class ProcessScope
{
public:
    explicit ProcessScope(platform::Process& process);
    ~ProcessScope();
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    platform::Process* mPrevious;
    bool mPreviousBound;
};

// The calling thread runs in no process for the scope, whatever the default: what it makes
// belongs to the machine and serves every process, as a library's static data does, of which
// each process has its own copy on the platform and the machine only one.
class MachineScope
{
public:
    MachineScope();
    ~MachineScope();
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

private:
    platform::Process* mPrevious;
    bool mPreviousBound;
};

// The process of every thread that is in no scope of its own; null for none.
void SetDefaultProcess(platform::Process* process);
// The calling thread's process, or null.
platform::Process* CurrentProcess();

// The status the driver answered the thread's last request with, for exact checks.
int32_t LastNtStatus();
} // namespace win32
