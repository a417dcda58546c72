/*
 * Builds shared arrays of text items, and lets callers handle a taggable array and an
 * LSharedChoices alike when they read the choices or set the shown text.
 */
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

LSharedChoices::LSharedChoices(const ConstRCPtr<TaggableArray>& choices, const WideString& text)
    : mChoices(choices), mText(text)
{
}

const TaggableArray* ChoicesOf(const LTaggableObject* value)
{
    // A dynamic_cast of null gives null, so a null value fails both tests and the result is null.
    if (const auto* list = dynamic_cast<const TaggableArray*>(value))
        return list;
    const auto* shared = dynamic_cast<const LSharedChoices*>(value);
    return shared != nullptr ? shared->GetChoices().Get() : nullptr;
}

bool ShowChoice(LTaggableObject& value, const WideString& text)
{
    // Only the shown text changes; an LSharedChoices holds its list as const, and other records
    // may offer it too.
    if (auto* list = dynamic_cast<TaggableArray*>(&value))
        list->SetText(text);
    else if (auto* shared = dynamic_cast<LSharedChoices*>(&value))
        shared->SetText(text);
    else
        return false;
    return true;
}
} // namespace QV
