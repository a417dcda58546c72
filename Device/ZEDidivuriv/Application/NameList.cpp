#include "Device/ZEDidivuriv/Application/NameList.h"

namespace QV
{
RCPtr<TaggableArray> CreateTaggableArray(ULONG count, ULONG capacity)
{
    return RCPtr<TaggableArray>(new TaggableArray(count, capacity));
}

RCPtr<TaggableArray> BuildNameList(const IArray<WideString>& texts)
{
    RCPtr<TaggableArray> list = CreateTaggableArray(0, 0);
    for (ULONG i = 0; i < texts.GetCount(); ++i)
        list->Add(RCPtr<LTaggableObject>(new TextItem(*texts.GetAt(i))));
    return list;
}
} // namespace QV
