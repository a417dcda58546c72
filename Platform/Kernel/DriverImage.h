// The system's loader of driver images: a driver is found by the name of its service, its image
// is the file the service key's ImagePath names, and it is entered through its exported
// DriverEntry. Here the image is a shared library of the host.
#pragma once

#include "Platform/Kernel/Wdm.h"

#include <string>

namespace platform
{
using DriverEntryRoutine = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

inline constexpr char16_t kServicesKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

// The DriverEntry of the image of service `serviceName`, loaded when needed; null with the reason
// in *status: STATUS_OBJECT_NAME_NOT_FOUND without the service or its ImagePath or the file,
// STATUS_INVALID_IMAGE_FORMAT for a file that is no image, STATUS_PROCEDURE_NOT_FOUND for an image
// without the entry. An image stays loaded for the rest of the process: a loaded image is not
// loaded twice, and code of an unloaded driver may still be on a thread's stack.
DriverEntryRoutine LoadDriverImage(const std::u16string& serviceName, NTSTATUS* status);
} // namespace platform
