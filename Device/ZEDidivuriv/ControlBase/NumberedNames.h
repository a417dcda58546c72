// The order of numbered names for menus built from strings: a string table gives its keys in text
// order, where "10.X" comes before "2.X".
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
// Puts numbered names ("LIST.n.KEY", "n.KEY") in the order of their numbers, so that "2.X" comes
// before "10.X" and a menu of more than ten entries keeps them all. Names that differ elsewhere
// keep the order of their texts; equal ones their order.
void SortNumberedNames(Array<Pair<WideString, WideString>>& entries);
} // namespace QV
