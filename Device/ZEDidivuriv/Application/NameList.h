// Lists of texts as the list boxes take their items: shared, taggable arrays of shared texts.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

namespace QV
{
using TaggableArray = LRCPtrArray<LTaggableObject, 1, 0>;
// A text as a list item: a copy of it, shown as itself.
using TextItem = LWrapperStringable<WideString, &StringToString, LTaggableObject>;

// A new array without text, of count empty slots, with room for capacity.
RCPtr<TaggableArray> CreateTaggableArray(ULONG count, ULONG capacity);
// A new array holding one item per text, in the list's order.
RCPtr<TaggableArray> BuildNameList(const IArray<WideString>& texts);
} // namespace QV
