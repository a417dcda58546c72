#include "Device/ZEDidivuriv/ControlBase/PartBitmap.h"

#include "Device/ZEDidivuriv/ControlBase/BitmapPartService.h"

namespace QV
{
namespace
{
IPartBitmapService*& Installed()
{
    static IPartBitmapService* service = nullptr;
    return service;
}
} // namespace

IPartBitmapService* GetPartBitmapService()
{
    static LBitmapPartService bitmaps;
    IPartBitmapService* installed = Installed();
    return installed != nullptr ? installed : &bitmaps;
}

void SetPartBitmapService(IPartBitmapService* service)
{
    Installed() = service;
}
} // namespace QV
