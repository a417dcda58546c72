/*
 * Turns a service name into a callable entry point: the registry supplies the image path, the
 * host's dynamic loader maps that file, and a step that fails sets *status and returns null.
 */
#include "Platform/Kernel/DriverImage.h"

#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/Registry.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace platform
{
DriverEntryRoutine LoadDriverImage(const std::u16string& serviceName, NTSTATUS* status)
{
    const std::optional<std::u16string> imagePath =
        Registry::GetString(std::u16string(kServicesKey) + serviceName, u"ImagePath");
    struct stat file;
    const std::string path = imagePath ? Utf16ToUtf8(*imagePath) : std::string();
    // Testing for the file before dlopen tells a missing file from one the loader rejects, since
    // dlopen returns null for both.
    if (path.empty() || stat(path.c_str(), &file) != 0)
    {
        *status = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }
    // RTLD_LOCAL keeps one driver's names from resolving another's.
    void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!image)
    {
        *status = STATUS_INVALID_IMAGE_FORMAT;
        return nullptr;
    }
    auto entry = reinterpret_cast<DriverEntryRoutine>(dlsym(image, "DriverEntry"));
    if (!entry)
    {
        dlclose(image);
        *status = STATUS_PROCEDURE_NOT_FOUND;
        return nullptr;
    }
    *status = STATUS_SUCCESS;
    return entry;
}
} // namespace platform
