/*
 * Keeps one process-wide pointer that the setter writes and the getter reads on each call, so a
 * change takes effect at the next call.
 */
#include "Device/ZEDidivuriv/ControlBase/PartBitmap.h"

#include "Device/ZEDidivuriv/ControlBase/BitmapPartService.h"

namespace QV
{
namespace
{
IPartBitmapService*& InstalledBitmapService()
{
    static IPartBitmapService* service = nullptr;
    return service;
}
} // namespace

IPartBitmapService* GetPartBitmapService()
{
    // Constructed on the first call, even while another service is installed.
    static LBitmapPartService bitmaps;
    IPartBitmapService* installed = InstalledBitmapService();
    return installed != nullptr ? installed : &bitmaps;
}

void SetPartBitmapService(IPartBitmapService* service)
{
    InstalledBitmapService() = service;
}
} // namespace QV
