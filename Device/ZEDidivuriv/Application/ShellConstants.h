// The process-wide constants of the shell: named texts, the cursor ids, and one shared null
// pointer per pointed-to type. Compile-time values, or built on first use: nothing here reads a
// file, the registry or the settings, or starts a thread, whatever the order in which the
// program's files are initialised; all of it is read-only and safe from any thread.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Platform/Win32/Win32Types.h"

#include <array>

namespace QV
{
// The name under which the application's default notification centre is registered.
inline constexpr WCHAR ApplicationCenterName[] = u"application";
// The installed version's value in the product's uninstall key.
inline constexpr WCHAR DisplayVersionValueName[] = u"DisplayVersion";
// Separates the words of composed texts (the progress bar's).
inline constexpr WCHAR SpaceSeparator[] = u" ";
// A line break of laid-out text.
inline constexpr WCHAR LineBreak[] = u"\n";
// Introduces a text-style escape in laid-out text.
inline constexpr WCHAR TextStyleEscape[] = u"\x1B[";
// The standard alphabet of Base64 coding.
inline constexpr char StandardBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The framework's cursors by name; the application turns a name into a cursor.
inline constexpr WCHAR UI_CURSOR_APP_STARTING[] = u"UI_CURSOR_APP_STARTING";
inline constexpr WCHAR UI_CURSOR_ARROW[] = u"UI_CURSOR_ARROW";
inline constexpr WCHAR UI_CURSOR_CROSS[] = u"UI_CURSOR_CROSS";
inline constexpr WCHAR UI_CURSOR_DROP_COPY[] = u"UI_CURSOR_DROP_COPY";
inline constexpr WCHAR UI_CURSOR_DROP_MOVE[] = u"UI_CURSOR_DROP_MOVE";
inline constexpr WCHAR UI_CURSOR_HAND[] = u"UI_CURSOR_HAND";
inline constexpr WCHAR UI_CURSOR_HELP[] = u"UI_CURSOR_HELP";
inline constexpr WCHAR UI_CURSOR_IBEAM[] = u"UI_CURSOR_IBEAM";
inline constexpr WCHAR UI_CURSOR_MAG[] = u"UI_CURSOR_MAG";
inline constexpr WCHAR UI_CURSOR_MAG_MINUS[] = u"UI_CURSOR_MAG_MINUS";
inline constexpr WCHAR UI_CURSOR_MAG_PLUS[] = u"UI_CURSOR_MAG_PLUS";
inline constexpr WCHAR UI_CURSOR_NO_DROP[] = u"UI_CURSOR_NO_DROP";
inline constexpr WCHAR UI_CURSOR_ROTATE[] = u"UI_CURSOR_ROTATE";
inline constexpr WCHAR UI_CURSOR_SIZE_ALL[] = u"UI_CURSOR_SIZE_ALL";
inline constexpr WCHAR UI_CURSOR_SIZE_NESW[] = u"UI_CURSOR_SIZE_NESW";
inline constexpr WCHAR UI_CURSOR_SIZE_NS[] = u"UI_CURSOR_SIZE_NS";
inline constexpr WCHAR UI_CURSOR_SIZE_NWSE[] = u"UI_CURSOR_SIZE_NWSE";
inline constexpr WCHAR UI_CURSOR_SIZE_WE[] = u"UI_CURSOR_SIZE_WE";
inline constexpr WCHAR UI_CURSOR_SPLIT_H[] = u"UI_CURSOR_SPLIT_H";
inline constexpr WCHAR UI_CURSOR_SPLIT_V[] = u"UI_CURSOR_SPLIT_V";
inline constexpr WCHAR UI_CURSOR_UP_ARROW[] = u"UI_CURSOR_UP_ARROW";
inline constexpr WCHAR UI_CURSOR_WAIT[] = u"UI_CURSOR_WAIT";

// Every cursor id, for the application's cursor table.
inline constexpr std::array<const WCHAR*, 22> CursorIds = {
    UI_CURSOR_APP_STARTING, UI_CURSOR_ARROW,     UI_CURSOR_CROSS,     UI_CURSOR_DROP_COPY, UI_CURSOR_DROP_MOVE,
    UI_CURSOR_HAND,         UI_CURSOR_HELP,      UI_CURSOR_IBEAM,     UI_CURSOR_MAG,       UI_CURSOR_MAG_MINUS,
    UI_CURSOR_MAG_PLUS,     UI_CURSOR_NO_DROP,   UI_CURSOR_ROTATE,    UI_CURSOR_SIZE_ALL,  UI_CURSOR_SIZE_NESW,
    UI_CURSOR_SIZE_NS,      UI_CURSOR_SIZE_NWSE, UI_CURSOR_SIZE_WE,   UI_CURSOR_SPLIT_H,   UI_CURSOR_SPLIT_V,
    UI_CURSOR_UP_ARROW,     UI_CURSOR_WAIT,
};

// The one always-null pointer of a type: a lookup that answers a reference to a pointer answers
// this one for an object that is not there, and callers pass it for an absent optional object.
// Made on first use, so it exists whatever the order of initialisation.
template <class T> const RCPtr<T>& NullRCPtr()
{
    static const RCPtr<T> null;
    return null;
}
} // namespace QV
