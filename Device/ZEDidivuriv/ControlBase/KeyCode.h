// Key combinations as one small packed record, with the text skins bind them by ("Alt+VKEY_F4")
// and the text menus show them by ("Alt+F4").
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/Win32Types.h"

namespace QV
{
// The modifier mask that key events carry: each generic bit, and the bits of its left and right key.
namespace KeyModifier
{
inline constexpr ULONG Ctrl = 0x1, LeftCtrl = 0x2, RightCtrl = 0x4;
inline constexpr ULONG Shift = 0x8, LeftShift = 0x10, RightShift = 0x20;
inline constexpr ULONG Alt = 0x40, LeftAlt = 0x80, RightAlt = 0x100;
inline constexpr ULONG Win = 0x200, LeftWin = 0x400, RightWin = 0x800;
inline constexpr ULONG Flag = 0x1000;
} // namespace KeyModifier

struct KeyCode
{
    // Bits of code.
    static constexpr ULONG CharacterMask = 0xFFFF;
    static constexpr ULONG VirtualKeyMask = 0xFF0000;
    static constexpr ULONG CtrlBit = 0x1000000;
    static constexpr ULONG ShiftBit = 0x2000000;
    static constexpr ULONG AltBit = 0x4000000;
    static constexpr ULONG CommandBit = 0x8000000;
    static constexpr ULONG FlagBit = 0x10000000;
    static constexpr ULONG KeyDownBit = 0x20000000;
    static constexpr ULONG EmptyBit = 0x80000000;

    // The empty key code: bound to nothing.
    KeyCode() = default;
    KeyCode(ULONG codeWord, ULONG sidesWord, UCHAR previous) : code(codeWord), sides(sidesWord), previousState(previous)
    {
    }
    // A binding of a virtual key: key down, with the modifiers of the mask.
    KeyCode(ULONG virtualKey, ULONG modifierMask);

    static KeyCode FromKeyEvent(ULONG virtualKey, bool down, bool previous, ULONG modifierMask);
    static KeyCode FromCharacter(WCHAR character, ULONG modifierMask);

    // The menu form: "Ctrl+", "Alt+", "Shift+", "Cmd+", then the key's display name.
    static WideString ToDisplayText(const KeyCode& key);
    // The stored form, which Parse reads back.
    static WideString ToText(const KeyCode& key);
    // Never fails: what the text does not name stays out of the result.
    static KeyCode Parse(const WideString& text);

    bool IsEmpty() const { return (code & EmptyBit) != 0; }
    ULONG GetVirtualKey() const { return (code & VirtualKeyMask) >> 16; }
    // The character of a character event; 0 for a key event or the empty key code.
    WCHAR GetCharacter() const
    {
        return (code & (VirtualKeyMask | EmptyBit)) == 0 ? static_cast<WCHAR>(code & CharacterMask) : 0;
    }
    // Whether a pressed key triggers this binding: exact, but for two characters the Ctrl and
    // Shift bits do not count. The sides and the previous state never do.
    bool Matches(const KeyCode& pressed) const;

    ULONG code = EmptyBit;
    // Which physical modifier keys were held.
    ULONG sides = 0;
    // For key events: the key was down before this event.
    UCHAR previousState = 0;
};
} // namespace QV
