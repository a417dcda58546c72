#include "Platform/Win32/Threads.h"

#include <atomic>

DWORD GetCurrentThreadId()
{
    static std::atomic<DWORD> next{4};
    thread_local const DWORD id = next.fetch_add(4);
    return id;
}
