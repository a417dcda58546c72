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

// A record value that shows a text of its own and offers a list of choices, as a taggable array
// does with its text; many records may offer one list, which no edit of a record changes.
class LSharedChoices : public virtual LTaggableObject
{
public:
    LSharedChoices(const ConstRCPtr<TaggableArray>& choices, const WideString& text);

    WideString ToString() const override { return mText; }
    const WideString& GetText() const { return mText; }
    void SetText(const WideString& text) { mText = text; }
    const ConstRCPtr<TaggableArray>& GetChoices() const { return mChoices; }

protected:
    ~LSharedChoices() override = default;

private:
    ConstRCPtr<TaggableArray> mChoices;
    WideString mText;
};

// The choices a record value offers: a taggable array's own items, or the shared list; null for
// any other value.
const TaggableArray* ChoicesOf(const LTaggableObject* value);
// Makes a value that offers choices show the text; false, changing nothing, for any other value.
bool ShowChoice(LTaggableObject& value, const WideString& text);
} // namespace QV
