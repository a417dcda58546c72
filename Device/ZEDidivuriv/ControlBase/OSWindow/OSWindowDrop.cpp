#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"

#include <cstring>
#include <vector>

namespace QV
{
namespace
{
constexpr UINT FileCountQuery = 0xFFFFFFFF;

// Every path of the data's CF_HDROP block, each at its full length.
std::vector<WideString> DroppedFiles(IDataObject* data)
{
    std::vector<WideString> files;
    if (data == nullptr)
        return files;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (data->GetData(&format, &medium) != S_OK)
        return files;
    // The drop handle is the medium's memory handle itself.
    const auto drop = reinterpret_cast<HDROP>(medium.hGlobal);
    const UINT count = DragQueryFileW(drop, FileCountQuery, nullptr, 0);
    for (UINT i = 0; i < count; ++i)
    {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::vector<WCHAR> path(static_cast<std::size_t>(length) + 1, 0);
        if (DragQueryFileW(drop, i, path.data(), length + 1) != 0)
            files.push_back(WideString(path.data()));
    }
    ReleaseStgMedium(&medium);
    return files;
}
} // namespace

HRESULT OSWindow::QueryInterface(REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (std::memcmp(&riid, &IID_IUnknown, sizeof(IID)) == 0 || std::memcmp(&riid, &IID_IDropTarget, sizeof(IID)) == 0)
    {
        *object = static_cast<IDropTarget*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG OSWindow::AddRef()
{
    return ++mDropTargetReferences;
}

ULONG OSWindow::Release()
{
    // The window's own end deletes the object, never this count.
    return --mDropTargetReferences;
}

HRESULT OSWindow::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect)
{
    if (effect == nullptr)
        return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    mDragAccepted = false;
    if (!mRootWindow)
        return S_OK;
    // What an earlier drag left must not answer for these files.
    mRootWindow->EndDrag();
    const std::vector<WideString> files = DroppedFiles(data);
    if (!files.empty())
        mRootWindow->SetDragFiles(files);
    return S_OK;
}

HRESULT OSWindow::DragOver(DWORD, POINTL point, DWORD* effect)
{
    if (effect == nullptr)
        return E_INVALIDARG;
    mDragAccepted = mRootWindow && mRootWindow->DragOver(ScreenToClient(PointL{point.x, point.y}));
    *effect = mDragAccepted ? (*effect & DROPEFFECT_COPY) : DROPEFFECT_NONE;
    return S_OK;
}

HRESULT OSWindow::DragLeave()
{
    mDragAccepted = false;
    if (mRootWindow)
        mRootWindow->EndDrag();
    return S_OK;
}

HRESULT OSWindow::Drop(IDataObject*, DWORD, POINTL, DWORD* effect)
{
    if (effect == nullptr)
        return E_INVALIDARG;
    const bool accepted = std::exchange(mDragAccepted, false);
    if (!mRootWindow)
    {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    const RCPtr<LRootWindow> root = mRootWindow;
    // Only a drop the last DragOver accepted reaches the control; the drag ends either way.
    const bool delivered = accepted && root->DropFiles() == S_OK;
    root->EndDrag();
    *effect = delivered ? (*effect & DROPEFFECT_COPY) : DROPEFFECT_NONE;
    return S_OK;
}
} // namespace QV
