/*
 * Carries file names from a drag to the window they are dropped on. DragFiles finds the registered
 * target under a point, walking up the parents, and hands it a data object; the target asks that
 * object for a global memory block, which MakeFileDrop writes and DragQueryFileW reads back.
 * Registrations live in one map under a lock, and the map owns a reference to each target until
 * the window's entry is erased. The data object and the target found are both reference counted
 * and released at the end of the drag.
 */
#include "Platform/Window/DragDrop.h"

#include "Platform/Win32/ComLibrary.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/WindowInternal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace
{
// DROPFILES: offset of the file list, drop point, non-client flag, wide-character flag.
constexpr std::size_t kFilesOffsetField = 0;
constexpr std::size_t kWideField = 16;
constexpr std::size_t kDropFilesSize = 20;

// Guards the registrations; never held while a target runs.
std::mutex gTargetsLock;
std::map<HWND, IDropTarget*> gTargets;

// Compares the raw bytes, which works because an IID has no padding between its fields.
bool SameIid(REFIID a, REFIID b)
{
    return std::memcmp(&a, &b, sizeof(IID)) == 0;
}

// The file units of a drop block, as a span past the header; false when the block is malformed.
bool FileUnits(HGLOBAL memory, const std::uint8_t*& start, std::size_t& units)
{
    // On success the block stays locked, as start points into it, and the caller must unlock it.
    // On failure nothing is left locked.
    const SIZE_T size = GlobalSize(memory);
    const auto* block = static_cast<const std::uint8_t*>(GlobalLock(memory));
    if (block == nullptr)
        return false;
    DWORD offset = 0;
    BOOL wide = FALSE;
    if (size >= kDropFilesSize)
    {
        std::memcpy(&offset, block + kFilesOffsetField, sizeof(offset));
        std::memcpy(&wide, block + kWideField, sizeof(wide));
    }
    // The header is read only when the block can hold it. An offset inside the header or past the
    // end is refused, which also keeps size - offset from wrapping below zero.
    if (size < kDropFilesSize || !wide || offset < kDropFilesSize || offset > size)
    {
        GlobalUnlock(memory);
        return false;
    }
    start = block + offset;
    // A trailing odd byte is dropped by the division, so each unit read lies inside the block.
    units = (size - offset) / sizeof(WCHAR);
    return true;
}

// Collects units into a name until a zero ends it. An empty name, meaning two zeros in a row, ends
// the list; so does the end of the block, and a name still unfinished there is not added.
std::vector<std::u16string> FilesOf(HDROP drop)
{
    const auto memory = reinterpret_cast<HGLOBAL>(drop);
    const std::uint8_t* start = nullptr;
    std::size_t units = 0;
    std::vector<std::u16string> files;
    if (!FileUnits(memory, start, units))
        return files;
    std::u16string current;
    for (std::size_t i = 0; i < units; ++i)
    {
        WCHAR unit;
        // Copied rather than read through a pointer, because the offset in the header may be odd
        // and leave the units unaligned.
        std::memcpy(&unit, start + i * sizeof(WCHAR), sizeof(unit));
        if (unit != 0)
        {
            current.push_back(unit);
            continue;
        }
        if (current.empty())
            break;
        files.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is emptied before the next name.
        current.clear();
    }
    GlobalUnlock(memory);
    return files;
}

// Starts with one reference, the creator's, and deletes itself when the last is released; the
// private destructor keeps others from deleting it. The names cannot change after construction.
class FileDataObject final : public IDataObject
{
public:
    explicit FileDataObject(std::vector<std::u16string> files) : mFiles(std::move(files)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (SameIid(riid, IID_IUnknown) || SameIid(riid, IID_IDataObject))
        {
            *object = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++mReferences; }
    ULONG Release() override
    {
        const ULONG left = --mReferences;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (format == nullptr || medium == nullptr)
            return E_INVALIDARG;
        if (const HRESULT usable = QueryGetData(format); usable != S_OK)
            return usable;
        // Each call builds a new block, so a caller that frees or alters its own does not affect
        // another's.
        const HGLOBAL memory = window::MakeFileDrop(mFiles);
        if (memory == nullptr)
            return E_OUTOFMEMORY;
        *medium = STGMEDIUM{TYMED_HGLOBAL, memory, nullptr};
        return S_OK;
    }

    HRESULT QueryGetData(FORMATETC* format) override
    {
        if (format == nullptr)
            return E_INVALIDARG;
        // tymed is a set of bits: a caller that accepts several media is served as long as global
        // memory is among them.
        return format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) != 0 ? S_OK : DV_E_FORMATETC;
    }

private:
    ~FileDataObject() = default;

    std::atomic<ULONG> mReferences{1};
    const std::vector<std::u16string> mFiles;
};

// The nearest registered window wins, starting with the given one. The reference is taken under
// the lock, so a revoke on another thread cannot release the target between finding it and
// returning it. The caller must release it.
IDropTarget* TargetFor(HWND window)
{
    for (HWND at = window; at != nullptr; at = GetParent(at))
    {
        std::lock_guard hold(gTargetsLock);
        const auto found = gTargets.find(at);
        if (found != gTargets.end())
        {
            found->second->AddRef();
            return found->second;
        }
    }
    return nullptr;
}
} // namespace

namespace window::detail
{
void ForgetDropTarget(HWND window)
{
    // Erased under the lock but released after it: the last Release may run the target's
    // destructor, and code there that came back to this map would wait for the lock its own thread
    // holds.
    IDropTarget* target = nullptr;
    {
        std::lock_guard hold(gTargetsLock);
        const auto found = gTargets.find(window);
        if (found == gTargets.end())
            return;
        target = found->second;
        gTargets.erase(found);
    }
    target->Release();
}
} // namespace window::detail

HRESULT OleInitialize(LPVOID reserved)
{
    return CoInitialize(reserved);
}

void OleUninitialize()
{
    CoUninitialize();
}

// The order of the checks decides which error is given when several apply: target, then window,
// then library, then an earlier registration.
HRESULT RegisterDragDrop(HWND window, IDropTarget* target)
{
    if (target == nullptr)
        return E_INVALIDARG;
    if (!window::IsWindow(window))
        return DRAGDROP_E_INVALIDHWND;
    if (win32::ComInitializeCount() == 0)
        return CO_E_NOTINITIALIZED;
    {
        std::lock_guard hold(gTargetsLock);
        // emplace leaves an existing entry alone, so a refused second registration does not
        // replace the first target.
        if (!gTargets.emplace(window, target).second)
            return DRAGDROP_E_ALREADYREGISTERED;
    }
    target->AddRef();
    return S_OK;
}

HRESULT RevokeDragDrop(HWND window)
{
    IDropTarget* target = nullptr;
    {
        std::lock_guard hold(gTargetsLock);
        const auto found = gTargets.find(window);
        if (found == gTargets.end())
            return DRAGDROP_E_NOTREGISTERED;
        target = found->second;
        gTargets.erase(found);
    }
    target->Release();
    return S_OK;
}

// The medium is left empty at the end, so a second call with it finds nothing to free.
void ReleaseStgMedium(STGMEDIUM* medium)
{
    if (medium == nullptr)
        return;
    if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr)
        GlobalFree(medium->hGlobal);
    if (medium->pUnkForRelease != nullptr)
        medium->pUnkForRelease->Release();
    *medium = STGMEDIUM{0, nullptr, nullptr};
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT count)
{
    const std::vector<std::u16string> files = FilesOf(drop);
    if (index == 0xFFFFFFFFu)
        return static_cast<UINT>(files.size());
    if (index >= files.size())
        return 0;
    const std::u16string& name = files[index];
    if (file == nullptr)
        return static_cast<UINT>(name.size());
    // Without this, count - 1 would wrap to the largest value and the copy would overrun the
    // buffer.
    if (count == 0)
        return 0;
    // One unit is kept for the terminator: "second" with a count of 4 is copied as "sec", and the
    // answer is 3.
    const std::size_t copied = std::min<std::size_t>(name.size(), count - 1);
    std::copy_n(name.begin(), copied, file);
    file[copied] = 0;
    return static_cast<UINT>(copied);
}

namespace window
{
HGLOBAL MakeFileDrop(const std::vector<std::u16string>& files)
{
    // Starts at 1 for the zero that ends the list, then adds each name and its own zero: "one" and
    // "second" need 1 + 4 + 7 = 12 units, so 20 + 24 = 44 bytes. An empty name would look like the
    // end of the list to FilesOf.
    std::size_t units = 1;
    for (const std::u16string& f : files)
        units += f.size() + 1;
    const HGLOBAL memory = GlobalAlloc(GHND, kDropFilesSize + units * sizeof(WCHAR));
    if (memory == nullptr)
        return nullptr;
    auto* block = static_cast<std::uint8_t*>(GlobalLock(memory));
    const DWORD offset = kDropFilesSize;
    const BOOL wide = TRUE;
    std::memcpy(block + kFilesOffsetField, &offset, sizeof(offset));
    std::memcpy(block + kWideField, &wide, sizeof(wide));
    std::uint8_t* at = block + kDropFilesSize;
    for (const std::u16string& f : files)
    {
        std::memcpy(at, f.data(), f.size() * sizeof(WCHAR));
        // The block is zero-filled, so the terminators are already there.
        at += (f.size() + 1) * sizeof(WCHAR);
    }
    GlobalUnlock(memory);
    return memory;
}

IDataObject* CreateFileDataObject(const std::vector<std::u16string>& files)
{
    return new FileDataObject(files);
}

DWORD DragFiles(POINT screen, const std::vector<std::u16string>& files, DWORD keyState, bool drop)
{
    IDropTarget* target = TargetFor(WindowFromPoint(screen));
    if (target == nullptr)
        return DROPEFFECT_NONE;
    IDataObject* data = CreateFileDataObject(files);
    constexpr DWORD kOffered = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    const POINTL point{screen.x, screen.y};
    // The effect goes in as what is offered and comes back as what the target chose, so it is set
    // again before each call. DragOver's answer alone decides whether the drop happens.
    DWORD effect = kOffered;
    target->DragEnter(data, keyState, point, &effect);
    effect = kOffered;
    target->DragOver(keyState, point, &effect);
    if (drop && effect != DROPEFFECT_NONE)
    {
        effect = kOffered;
        target->Drop(data, keyState, point, &effect);
    }
    else
    {
        target->DragLeave();
        effect = DROPEFFECT_NONE;
    }
    data->Release();
    target->Release();
    return effect;
}
} // namespace window
