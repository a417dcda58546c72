/*
 * Keeps one process-wide clipboard: a list of formats with their memory blocks, an open flag, a
 * sequence number and a table of registered names. Each public call takes the state's lock for its
 * own duration, while the open flag spans calls: a caller opens, empties, sets or gets data, then
 * closes. Blocks that are set belong to the list from then on and are freed when replaced or
 * emptied. The win32 functions play another program or inspect the content, and work without
 * opening the clipboard.
 */
#include "Platform/Win32/Clipboard.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/GlobalMemory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace
{
constexpr UINT FirstRegisteredFormat = 0xC000;
// The range has room for 0x4000 (16384) names.
constexpr UINT LastRegisteredFormat = 0xFFFF;

struct Entry
{
    UINT format;
    HGLOBAL memory; // null: announced without data
};

// The fields are read and written with lock held. The private helpers below take no lock
// themselves, except ReplaceFromOtherProgram.
struct ClipboardState
{
    std::mutex lock;
    std::vector<Entry> entries;
    bool open = false;
    bool heldByOtherProgram = false;
    DWORD sequence = 1;
    unsigned reads = 0;
    std::map<std::u16string, UINT> registered; // by the name with ASCII letters upper-cased
};

ClipboardState& State()
{
    // Created on first use and never destroyed, so the lock and the entries stay usable while
    // static objects are torn down at exit.
    static ClipboardState* state = new ClipboardState;
    return *state;
}

// Leaves the sequence number to the caller; emptying counts as a change in some callers and comes
// before a further one in others.
void FreeEntries(ClipboardState& state)
{
    for (const Entry& entry : state.entries)
        if (entry.memory != nullptr)
            GlobalFree(entry.memory);
    state.entries.clear();
}

// The pointer goes into the vector and is good only until an entry is added or the list is
// cleared.
Entry* FindEntry(ClipboardState& state, UINT format)
{
    auto it = std::find_if(state.entries.begin(), state.entries.end(),
                           [format](const Entry& entry) { return entry.format == format; });
    return it == state.entries.end() ? nullptr : &*it;
}

// A format already present keeps its place in the order and has its old block freed. Setting the
// very block it already holds must not free it, hence the comparison. Each call moves the sequence
// number on by one.
void Put(ClipboardState& state, UINT format, HGLOBAL memory)
{
    if (Entry* entry = FindEntry(state, format))
    {
        if (entry->memory != nullptr && entry->memory != memory)
            GlobalFree(entry->memory);
        entry->memory = memory;
    }
    else
        state.entries.push_back({format, memory});
    ++state.sequence;
}

HGLOBAL BlockOf(const void* bytes, std::size_t size)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr)
        return nullptr;
    // With size 0 there is nothing to copy and bytes may be null, so the block is not locked.
    if (size > 0)
    {
        std::memcpy(GlobalLock(memory), bytes, size);
        GlobalUnlock(memory);
    }
    return memory;
}

// Moves the sequence number on twice, once for the emptying and once in Put. If no block can be
// allocated, the format ends up announced without data.
void ReplaceFromOtherProgram(UINT format, const void* bytes, std::size_t size)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    FreeEntries(state);
    ++state.sequence;
    Put(state, format, BlockOf(bytes, size));
}
} // namespace

// The window is ignored and no owner is recorded, so a second open is refused even to the caller
// that has it open.
BOOL OpenClipboard(HWND)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (state.open || state.heldByOtherProgram)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    state.open = true;
    return TRUE;
}

BOOL CloseClipboard()
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (!state.open)
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    state.open = false;
    return TRUE;
}

BOOL EmptyClipboard()
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (!state.open)
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    FreeEntries(state);
    ++state.sequence;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (!state.open)
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (format == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A size of 0 stands for a block that does not exist as well as an empty one. On any refusal
    // here the block is not taken over, and the caller still has to free it.
    if (memory != nullptr && GlobalSize(memory) == 0)
    {
        // Empty blocks are refused too: nothing could be read from them.
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Put(state, format, memory);
    return memory;
}

HANDLE GetClipboardData(UINT format)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    // Counted before the open check, so refused reads are included.
    ++state.reads;
    if (!state.open)
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    Entry* entry = FindEntry(state, format);
    // An absent format and one announced without data both give null; IsClipboardFormatAvailable
    // tells them apart.
    return entry != nullptr ? entry->memory : nullptr;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    return FindEntry(state, format) != nullptr ? TRUE : FALSE;
}

DWORD GetClipboardSequenceNumber()
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    return state.sequence;
}

UINT RegisterClipboardFormatW(LPCWSTR name)
{
    if (name == nullptr || *name == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Folding the case by hand touches only a to z: "Vantor Marker" and "VANTOR marker" share the
    // key "VANTOR MARKER", while accented letters stay distinct.
    std::u16string key(name);
    for (char16_t& c : key)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    auto& state = State();
    std::lock_guard guard(state.lock);
    auto found = state.registered.find(key);
    if (found != state.registered.end())
        return found->second;
    // Names are never removed, so the table's size is the next free offset: the first name gets
    // 0xC000, the second 0xC001.
    const UINT format = FirstRegisteredFormat + static_cast<UINT>(state.registered.size());
    if (format > LastRegisteredFormat)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    state.registered.emplace(key, format);
    return format;
}

namespace win32
{
void SetClipboardTextFromOtherProgram(const std::u16string& text)
{
    // The terminator is part of the block: "hi" takes (2 + 1) * 2 = 6 bytes.
    ReplaceFromOtherProgram(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

void SetClipboardBlockFromOtherProgram(UINT format, const std::vector<unsigned char>& bytes)
{
    ReplaceFromOtherProgram(format, bytes.data(), bytes.size());
}

std::vector<UINT> ClipboardFormats()
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    std::vector<UINT> formats;
    for (const Entry& entry : state.entries)
        formats.push_back(entry.format);
    return formats;
}

std::vector<unsigned char> ClipboardBlock(UINT format)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    Entry* entry = FindEntry(state, format);
    if (entry == nullptr || entry->memory == nullptr)
        return {};
    const SIZE_T size = GlobalSize(entry->memory);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(entry->memory));
    // Copied while the state's lock is held, so no other clipboard call can free the block midway.
    std::vector<unsigned char> copy(bytes, bytes + size);
    GlobalUnlock(entry->memory);
    return copy;
}

unsigned ClipboardReadCount()
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    return state.reads;
}

void HoldClipboardOpen(bool held)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    // Affects later opens only; a caller that already has the clipboard open can go on using and
    // closing it.
    state.heldByOtherProgram = held;
}

// The read count is not cleared either, so a test has to compare it with an earlier reading.
void ResetClipboard()
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    FreeEntries(state);
    state.open = false;
    state.heldByOtherProgram = false;
    ++state.sequence;
}
} // namespace win32
