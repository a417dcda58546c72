// A library that the loader's tests load by path and look into by name.
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Synchronization.h"

extern "C" __attribute__((visibility("default"))) int LoaderTestAnswer()
{
    return 42;
}

namespace
{
// Static data with an event, made while the library loads and closed as it unloads.
struct EventOfTheLibrary
{
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~EventOfTheLibrary() { CloseHandle(handle); }
};
const EventOfTheLibrary gEvent;
} // namespace

extern "C" __attribute__((visibility("default"))) HANDLE LoaderTestEvent()
{
    return gEvent.handle;
}
