// The string tables along the skin model: collected by their owner's identifier, merged where
// equal, their keys gathered, their slots found, their languages set.
#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"

namespace QV
{
namespace
{
// The skin of the framework's own editor strings takes no part in collection and lookup.
bool IsSkinningSkin(const LAppSkin& skin)
{
    return skin.GetName().name == SkinVocabulary::FrameworkSkinName;
}

// Answers the stored table when the identifier was there with another table object.
RCPtr<LStringTable>* Collect(StringTableMap& tables, LONG& conflicts, const ConstRCPtr<LControlIdentifier>& identifier,
                             const RCPtr<LStringTable>& table)
{
    auto [position, inserted] = tables.emplace(identifier, table);
    if (inserted || position->second.Get() == table.Get())
        return nullptr;
    ++conflicts;
    return &position->second;
}
} // namespace

void LControlDescriptor::CollectStringTables(StringTableMap& tables, LONG& conflicts, bool mergeEqual)
{
    WalkDescriptorTree(*this, WalkOrder::ParentFirst, [&](LControlDescriptor& descriptor) {
        // Without an identifier a table has no key to be found by.
        if (!descriptor.stringTable || !descriptor.GetControlIdentifier())
            return false;
        if (RCPtr<LStringTable>* stored =
                Collect(tables, conflicts, descriptor.GetControlIdentifier(), descriptor.stringTable))
            if (mergeEqual && descriptor.stringTable->HasEqualEntries(**stored))
                descriptor.stringTable = *stored;
        return false;
    });
}

HRESULT LControlDescriptor::SetStringTableLanguages(ULONG current, ULONG second)
{
    WalkDescriptorTree(*this, WalkOrder::ChildrenFirst, [&](LControlDescriptor& descriptor) {
        if (descriptor.stringTable)
        {
            descriptor.stringTable->currentLanguage = current;
            descriptor.stringTable->secondLanguage = second;
        }
        return false;
    });
    return 0;
}

// Two skins share a root identifier only when their full names are the same, so the skin's own
// table is replaced without comparing contents.
void LAppSkin::CollectStringTables(StringTableMap& tables, LONG& conflicts, bool mergeEqual)
{
    if (stringTable)
        if (RCPtr<LStringTable>* stored = Collect(tables, conflicts, GetRootIdentifier(), stringTable))
            if (mergeEqual)
                stringTable = *stored;
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
        if (mChildren.GetData()[i])
            mChildren.GetData()[i]->CollectStringTables(tables, conflicts, mergeEqual);
}

LONG LApplicationDescriptor::CollectStringTables(StringTableMap& tables, bool mergeEqual)
{
    tables.clear();
    LONG conflicts = 0;
    for (ULONG i = 0; i < mSkins.GetCount(); ++i)
        if (!IsSkinningSkin(*mSkins.GetData()[i]))
            mSkins.GetData()[i]->CollectStringTables(tables, conflicts, mergeEqual);
    return conflicts;
}

void LApplicationDescriptor::CollectStringTableKeys(std::set<WideString, WideStringLess>& keys)
{
    StringTableMap tables;
    LONG conflicts = 0;
    for (ULONG i = 0; i < mSkins.GetCount(); ++i)
        mSkins.GetData()[i]->CollectStringTables(tables, conflicts, false);
    for (const auto& [identifier, table] : tables)
        for (const auto& [key, entry] : table->GetEntryMap())
            keys.insert(key);
}

RCPtr<LStringTable>& LApplicationDescriptor::FindStringTableSlot(const ConstRCPtr<LControlIdentifier>& identifier)
{
    static RCPtr<LStringTable> emptySlot;
    // A caller may have assigned through the shared slot before.
    emptySlot = nullptr;
    for (ULONG s = 0; s < mSkins.GetCount(); ++s)
    {
        LAppSkin& skin = *mSkins.GetData()[s];
        if (IsSkinningSkin(skin))
            continue;
        if (skin.GetRootIdentifier().Get() == identifier.Get())
        {
            if (skin.stringTable)
                return skin.stringTable;
            continue;
        }
        for (ULONG i = 0; i < skin.GetChildren().GetCount(); ++i)
            if (const RCPtr<LControlDescriptor> found = skin.GetChildren().GetData()[i]->FindByIdentifier(identifier))
            {
                if (found->stringTable)
                    return found->stringTable;
                break;
            }
    }
    return emptySlot;
}
} // namespace QV
