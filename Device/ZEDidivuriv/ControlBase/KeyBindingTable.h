// Which key combinations send which commands. A command is a notification name, kept interned, so
// that two spellings of one ID are one command; a key combination sends at most one command of a
// table. Used on the user-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/Notification/Notification.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"

#include <map>

namespace QV
{
class KeyBindingTable
{
public:
    // E_INVALIDARG, and nothing changes, when the key already sends a command (this one too) or
    // the name is empty.
    HRESULT AddBinding(const KeyCode& key, const WideString& command);
    // The command the key sends; empty when none.
    WideString FindCommand(const KeyCode& key) const;
    // The keys bound to the command, a copy; empty for an empty or unbound name.
    Array<KeyCode> GetBindings(const WideString& command) const;
    bool HasCommand(const WideString& command) const;
    // Binds every entry whose key is prefix + "." + ... : the command is the key's part after its
    // last ".", the combination the entry's text. A key already bound keeps its first command.
    // E_INVALIDARG for a null table.
    HRESULT LoadFromStringTable(const IStringTable* table, const WideString& prefix);

private:
    // Ordered by the interned ID's address; any order answers alike, since a key is bound once.
    std::map<NotificationID, Array<KeyCode>> mCommands;
};
} // namespace QV
