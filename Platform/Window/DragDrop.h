// Files dragged from the shell: the drop data (CF_HDROP as a DROPFILES block in global memory),
// the data object carrying it, drop targets registered per window, and the drag the shell runs
// over them. Only the calls and interface methods a drop target uses are here.
#pragma once

#include "Platform/Com/Com.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Window/WindowObjects.h"

#include <string>
#include <vector>

struct HDROP__;
using HDROP = HDROP__*;

constexpr UINT CF_HDROP = 15;
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_HGLOBAL = 1;

constexpr DWORD DROPEFFECT_NONE = 0;
constexpr DWORD DROPEFFECT_COPY = 1;
constexpr DWORD DROPEFFECT_MOVE = 2;
constexpr DWORD DROPEFFECT_LINK = 4;

constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);
constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IDropTarget{0x00000122, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct POINTL
{
    LONG x;
    LONG y;
};

struct FORMATETC
{
    UINT cfFormat;
    void* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

struct STGMEDIUM
{
    DWORD tymed;
    HGLOBAL hGlobal;
    IUnknown* pUnkForRelease;
};

struct IDataObject : IUnknown
{
    // The medium is the caller's, freed with ReleaseStgMedium.
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;

protected:
    ~IDataObject() = default;
};

struct IDropTarget : IUnknown
{
    virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
    virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
    virtual HRESULT DragLeave() = 0;
    virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;

protected:
    ~IDropTarget() = default;
};

HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();
// Holds a reference to the target until it is revoked or the window is destroyed. Needs
// OleInitialize on the calling thread.
HRESULT RegisterDragDrop(HWND window, IDropTarget* target);
HRESULT RevokeDragDrop(HWND window);
void ReleaseStgMedium(STGMEDIUM* medium);

// 0xFFFFFFFF as index answers the number of files; a null buffer the length of one; otherwise
// copies at most count - 1 units and a terminator and answers the units copied. A name that runs
// past the end of its block is left out.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT count);

namespace window
{
// A DROPFILES block in global memory naming the files, as the shell makes it; null when memory
// runs out.
HGLOBAL MakeFileDrop(const std::vector<std::u16string>& files);
// A data object giving the files as CF_HDROP, with one reference for the caller.
IDataObject* CreateFileDataObject(const std::vector<std::u16string>& files);

// The shell's drag of the files to the screen point: the drop target of the window there (or of
// its nearest ancestor with one) gets DragEnter and DragOver with copy, move and link offered,
// then Drop when the last answer was not DROPEFFECT_NONE and drop is asked, else DragLeave.
// Answers the effect of the last call; DROPEFFECT_NONE without a target.
DWORD DragFiles(POINT screen, const std::vector<std::u16string>& files, DWORD keyState, bool drop);
} // namespace window
