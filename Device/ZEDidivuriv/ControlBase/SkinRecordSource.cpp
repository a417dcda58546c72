#include "Device/ZEDidivuriv/ControlBase/SkinRecordSource.h"

namespace QV
{
namespace
{
ISkinRecordSource*& Installed()
{
    static ISkinRecordSource* source = nullptr;
    return source;
}
} // namespace

ISkinRecordSource* GetSkinRecordSource()
{
    return Installed();
}

void SetSkinRecordSource(ISkinRecordSource* source)
{
    Installed() = source;
}
} // namespace QV
