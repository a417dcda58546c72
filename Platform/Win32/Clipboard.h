// The clipboard, one for the machine: formats each holding a global-memory block, or announced
// without data, and a sequence number that every change moves on. The clipboard owns the blocks
// put on it and frees them when it is emptied. One caller at a time has it open.
#pragma once

#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <string>
#include <vector>

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;
// The first number of the range any program may use as it likes, without registering it.
constexpr UINT CF_PRIVATEFIRST = 0x0200;

constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// FALSE with ERROR_ACCESS_DENIED while it is open already.
BOOL OpenClipboard(HWND owner);
// FALSE with ERROR_CLIPBOARD_NOT_OPEN when it is not open.
BOOL CloseClipboard();
// Frees every block; the clipboard must be open.
BOOL EmptyClipboard();
// The clipboard takes the block and answers it; a null block announces the format without data
// and answers null. Null with ERROR_CLIPBOARD_NOT_OPEN when not open, ERROR_INVALID_HANDLE for a
// block that does not exist, ERROR_INVALID_PARAMETER for format 0.
HANDLE SetClipboardData(UINT format, HANDLE memory);
// The format's block, still the clipboard's; null when the format is absent or has no data, or
// with ERROR_CLIPBOARD_NOT_OPEN when not open.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
DWORD GetClipboardSequenceNumber();
// A number from 0xC000 up for the name, the same for every spelling of it that differs only in
// the case of ASCII letters; 0 with ERROR_INVALID_PARAMETER for a null or empty name.
UINT RegisterClipboardFormatW(LPCWSTR name);

namespace win32
{
// Another program replaces the clipboard's content with this text as CF_UNICODETEXT (with its
// terminator).
void SetClipboardTextFromOtherProgram(const std::u16string& text);
// Another program replaces the content with these bytes under one format, exactly as given.
void SetClipboardBlockFromOtherProgram(UINT format, const std::vector<unsigned char>& bytes);
// The formats on the clipboard in the order they were put.
std::vector<UINT> ClipboardFormats();
// A copy of a format's block; empty when the format is absent or has no data.
std::vector<unsigned char> ClipboardBlock(UINT format);
// GetClipboardData calls so far.
unsigned ClipboardReadCount();
// Another program holds the clipboard open, so that OpenClipboard fails, until released.
void HoldClipboardOpen(bool held);
// Empties and closes the clipboard; registered formats and the sequence number go on.
void ResetClipboard();
} // namespace win32
