// Where the editor's dialogs come from and how they come forward: the running application, its
// control factory, and windows of their own made from the editor's skin. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"
#include "Platform/Window/WindowObjects.h"

namespace QV::EditorWindows
{
inline LFrameworkApp* Application()
{
    return dynamic_cast<LFrameworkApp*>(GetApplicationShell());
}

inline LControlFactory* Factory()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetControlFactory() : nullptr;
}

inline LRootWindow* RootWindowOf(LControl& control)
{
    return dynamic_cast<LRootWindow*>(control.GetRootWindowRef().Get());
}

// Brought to the top, shown first when asked; nothing for a window without an OS window.
inline void ShowAndRaise(LRootWindow* window, bool show = true)
{
    if (window == nullptr || window->GetWindowHandle() == nullptr)
        return;
    if (show)
        ShowWindow(window->GetWindowHandle(), SW_SHOW);
    BringWindowToTop(window->GetWindowHandle());
}

inline void ShowAndRaise(LControl& dialog, bool show = true)
{
    ShowAndRaise(RootWindowOf(dialog), show);
}

// The editor skin's layout of that name in a top-level window of its own, whose top control is
// answered. Null when the skin lacks the layout (the application would raise for it) or makes a
// control of another class, whose window is then let go.
template <class T> RCPtr<T> CreateEditorWindow(const WCHAR* name)
{
    LFrameworkApp* application = Application();
    LControlFactory* factory = Factory();
    const RCPtr<LAppSkin> skin = GetSkinEditorAppSkin();
    const RCPtr<LControlDescriptor> descriptor =
        skin && application != nullptr && factory != nullptr ? factory->FindControlDescriptor(WideString(name), skin)
                                                             : nullptr;
    if (!descriptor)
        return nullptr;
    const RCPtr<LRootWindow> window = application->CreateRootWindow(descriptor, true, true, true, false);
    if (!window)
        return nullptr;
    RCPtr<T> top(dynamic_cast<T*>(window->GetRootControl().Get()));
    if (!top)
        window->RequestClose(0);
    return top;
}
} // namespace QV::EditorWindows
