/*
 * Keeps one process-wide pointer to the record source, null until one is set; setting replaces it
 * without taking ownership.
 */
#include "Device/ZEDidivuriv/ControlBase/SkinRecordSource.h"

namespace QV
{
namespace
{
ISkinRecordSource*& InstalledRecordSource()
{
    static ISkinRecordSource* source = nullptr;
    return source;
}
} // namespace

ISkinRecordSource* GetSkinRecordSource()
{
    return InstalledRecordSource();
}

void SetSkinRecordSource(ISkinRecordSource* source)
{
    InstalledRecordSource() = source;
}
} // namespace QV
