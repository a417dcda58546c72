/*
 * Keeps a map from interned command ID to the key codes that send it. Lookup by key walks the map
 * and compares with KeyCode::Matches, while lookup by command goes through InternID to one map
 * entry. LoadFromStringTable feeds AddBinding, whose refusal of an already matching key is what
 * keeps a key from having two commands.
 */
#include "Device/ZEDidivuriv/ControlBase/KeyBindingTable.h"

namespace QV
{
HRESULT KeyBindingTable::AddBinding(const KeyCode& key, const WideString& command)
{
    // FindCommand compares with Matches, so two character bindings that differ just in Ctrl or
    // Shift count as the same key here.
    if (!FindCommand(key).IsEmpty())
        return E_INVALIDARG;
    const NotificationID id = InternID(command.GetBuffer());
    if (id == nullptr)
        return E_INVALIDARG;
    mCommands[id].Add(key);
    return S_OK;
}

WideString KeyBindingTable::FindCommand(const KeyCode& key) const
{
    for (const auto& [id, keys] : mCommands)
        for (ULONG i = keys.GetCount(); i-- > 0;)
            if (keys.GetAt(i)->Matches(key))
                return WideString(id);
    return WideString();
}

Array<KeyCode> KeyBindingTable::GetBindings(const WideString& command) const
{
    auto found = mCommands.find(InternID(command.GetBuffer()));
    return found != mCommands.end() ? found->second : Array<KeyCode>();
}

bool KeyBindingTable::HasCommand(const WideString& command) const
{
    const NotificationID id = InternID(command.GetBuffer());
    return id != nullptr && mCommands.count(id) != 0;
}

HRESULT KeyBindingTable::LoadFromStringTable(const IStringTable* table, const WideString& prefix)
{
    if (table == nullptr)
        return E_INVALIDARG;
    // The added dot keeps prefix "keys" from taking in "keys2.open".
    const WideString lead = prefix + WideString(u".");
    Array<Pair<WideString, WideString>> entries;
    table->GetEntries(entries);
    for (ULONG i = 0; i < entries.GetCount(); ++i)
    {
        const Pair<WideString, WideString>& entry = *entries.GetAt(i);
        if (entry.key.Mid(0, lead.GetLength()) != lead)
            continue;
        // The lead ends in a dot, so the scan always finds one; "keys.file.open" gives the command
        // "open".
        int lastDot = -1;
        for (int at = 0; at < entry.key.GetLength(); ++at)
            if (entry.key.GetBuffer()[at] == u'.')
                lastDot = at;
        const KeyCode key = KeyCode::Parse(entry.value);
        if (!key.IsEmpty())
            AddBinding(key, entry.key.Mid(lastDot + 1));
    }
    return S_OK;
}
} // namespace QV
