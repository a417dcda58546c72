// Spreadsheets from translators: whatever the bytes, the import either refuses them with a message
// and changes nothing, or merges texts only into string IDs the tables held, and never adds one.
#include "Device/ZEDidivuriv/Controls/SkinEditor/LocalisationSheet.h"

#include <cstdint>
#include <cstdlib>

namespace
{
using namespace QV;

StringTableEntry English(const char16_t* text)
{
    StringTableEntry entry;
    entry.texts[LanguageEnglish] = text;
    return entry;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const RCPtr<LStringTable> skinTable = LStringTable::BuildFromEntries({{u"TITLE", English(u"Hello")}});
    const RCPtr<LStringTable> childTable = LStringTable::BuildFromEntries({{u"OK", English(u"OK")}});
    const AppSkinName main(u"Main", {});
    RCPtr<LControlDescriptor> child = LControlDescriptor::CreateForAppSkin(u"Framework.Panel", u"mainControl", main);
    child->stringTable = childTable;
    RCPtr<LApplicationDescriptor> application =
        LApplicationDescriptor::Create(u"Panel", {LAppSkin::Create(main, nullptr, skinTable, {child})});

    LONG count = -1;
    WideString message;
    const HRESULT result = SkinUtils::ImportStringTables(*application, data, size, count, message);
    const bool refused = result != S_OK;
    if (refused && (message.IsEmpty() || count != 0))
        std::abort();
    // Each merged row counts, so a string ID given on two rows counts twice: never more than the
    // sheet has lines.
    std::size_t lines = 1;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        lines += data[i] == '\n' && data[i + 1] == 0;
    if (count < 0 || static_cast<std::size_t>(count) > lines || skinTable->GetEntryMap().size() != 1 ||
        childTable->GetEntryMap().size() != 1)
        std::abort();
    if (refused && (!(skinTable->GetEntryMap().begin()->second == English(u"Hello")) ||
                    !(childTable->GetEntryMap().begin()->second == English(u"OK"))))
        std::abort();
    return 0;
}
