#include "Device/ZEDidivuriv/ControlBase/PartBitmap.h"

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
    return Installed();
}

void SetPartBitmapService(IPartBitmapService* service)
{
    Installed() = service;
}
} // namespace QV
