// Tools for tests of the OS window: an application shell whose root-window list the OS windows
// fill and whose idle pass reaches them, with the system's key states, pointer and screen; a
// control that records the keys, wheel turns and releases it gets; and a fixture that makes one
// window of the stand-in, headless, driven through the input driver as a user would.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindowTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Window/InputDriver.h"
#include "Platform/Window/MfcApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QV::Testing
{
class WindowShell : public ApplicationShellDouble
{
public:
    void RegisterRootWindow(const RCPtr<IRootWindow>& window) override
    {
        mRootWindows.push_back(window);
        mActiveRootWindow = window;
    }
    void UnregisterRootWindow(const IRootWindow* window) override
    {
        std::erase_if(mRootWindows, [&](const RCPtr<IRootWindow>& held) { return held.Get() == window; });
        if (mActiveRootWindow.Get() == window)
            mActiveRootWindow = nullptr;
    }
    // Every root window's idle step, from the last to the first, over a copy of the list: a step
    // may close its window.
    bool OnIdle(bool firstPass) override
    {
        const std::vector<RCPtr<IRootWindow>> windows = mRootWindows;
        bool more = false;
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (auto* root = dynamic_cast<LRootWindow*>(it->Get()))
                more = root->Idle(firstPass) || more;
        return more;
    }
    LONG OnCommandLine(const WideString& text) override
    {
        mLog.push_back("command line " + Narrow(text));
        return 0;
    }
    LONG_PTR OnPowerBroadcast(ULONG_PTR event, LONG_PTR) override
    {
        mLog.push_back("power " + std::to_string(event));
        return 1;
    }
    // The system's, as an application's are.
    void GetKeyState(ULONG virtualKey, bool& down, bool& toggled) const override
    {
        IApplicationShell::GetKeyState(virtualKey, down, toggled);
    }
    ULONG GetMouseButtons() const override { return IApplicationShell::GetMouseButtons(); }
    void GetCursorPosition(LONG& x, LONG& y) const override { IApplicationShell::GetCursorPosition(x, y); }
    HRESULT SetCursorPosition(LONG x, LONG y) override { return IApplicationShell::SetCursorPosition(x, y); }
    void GetScreenRect(LONG& x, LONG& y, LONG& width, LONG& height) const override
    {
        IApplicationShell::GetScreenRect(x, y, width, height);
    }
};

// Records what reaches it as a focused or pointed control.
class RecordingProbe : public WindowProbe
{
public:
    RecordingProbe(const ControlRCPtr& parent, const WideString& name) : WindowProbe(parent, name) {}

    // Without a look the probe draws nothing and is hit everywhere.
    static RCPtr<RecordingProbe> Make(const ControlRCPtr& parent, const WideString& name,
                                      std::vector<std::string>* log, const ProbePlace& place,
                                      const RCPtr<LLook>& look = nullptr)
    {
        RCPtr<RecordingProbe> probe(new RecordingProbe(parent, name));
        RCPtr<LLayoutDescriptor> layout = ClientLayout(place.x, place.y, place.width, place.height);
        RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(name, name, u"", u"");
        descriptor->SetLayout(layout);
        probe->ApplyDescriptor(descriptor);
        probe->AddLook(look);
        probe->SetLookWeight(0, 1.0, false);
        probe->Initialize();
        probe->SetNotFocusable(place.notFocusable);
        probe->Place(place.x, place.y, place.width, place.height);
        if (look)
            look->SetSize(static_cast<LONG>(place.width), static_cast<LONG>(place.height));
        probe->log = log;
        return probe;
    }

    LONG OnKey(const RCPtr<LKeyParam>& key) override
    {
        keys.push_back(key->mKey);
        return recordOnly ? 1 : WindowProbe::OnKey(key);
    }
    LONG HandleVerticalWheel(const LMouseWheelParam& event) override
    {
        wheel.push_back(event.mDirection);
        return 0;
    }
    LONG HandleHorizontalWheel(const LMouseWheelParam& event) override
    {
        wheel.push_back(event.mDirection);
        return 0;
    }
    LONG OnMouseUp(const LMouseButtonParam& event) override
    {
        heldAtRelease.push_back(event.mHeldButtons);
        return WindowProbe::OnMouseUp(event);
    }

    HRESULT Draw(const DrawContext& context) override
    {
        RectNode bounds{};
        if (context.dirty != nullptr && context.dirty->GetBounds(bounds))
            drawn.push_back(std::to_string(bounds.left) + "," + std::to_string(bounds.top) + "," +
                            std::to_string(bounds.right) + "," + std::to_string(bounds.bottom));
        return WindowProbe::Draw(context);
    }
    HRESULT OnBoundsChanged(const PointL& size) override
    {
        resized.push_back(std::to_string(size.x) + "x" + std::to_string(size.y));
        return WindowProbe::OnBoundsChanged(size);
    }
    bool OnDragFilesOver(const std::vector<WideString>& paths, const PointD& point) override
    {
        dragged = paths;
        return WindowProbe::OnDragFilesOver(paths, point);
    }

    bool recordOnly = true;
    // The bounds of each dirty list the control was drawn with.
    std::vector<std::string> drawn;
    std::vector<std::string> resized;
    std::vector<WideString> dragged;
    std::vector<KeyCode> keys;
    std::vector<LONG> wheel;
    std::vector<ULONG> heldAtRelease;
};

class TestApp : public CWinApp
{
public:
    TestApp() : CWinApp(u"VantorPanelTests") {}
    BOOL OnIdle(LONG count) override
    {
        IApplicationShell* shell = GetApplicationShell();
        return shell != nullptr && shell->OnIdle(count == 0) && count < 2 ? TRUE : FALSE;
    }
};

class OSWindowFixture : public testing::Test
{
protected:
    static constexpr LONG Left = 100;
    static constexpr LONG Top = 80;
    static constexpr LONG Width = 200;
    static constexpr LONG Height = 150;

    void SetUp() override
    {
        window::ResetInput();
        window::SetMonitors({});
        recording = RCPtr<LRecordingRenderer>(new LRecordingRenderer);
    }
    void TearDown() override
    {
        top = nullptr;
        CloseAll();
        driver.Pump();
        window::ResetInput();
    }

    // A window of the stand-in with a root window and a recording probe filling it.
    OSWindow* Open(DWORD style = WS_POPUP | WS_VISIBLE, HWND parent = nullptr, const RCPtr<LRenderer>& renderer = nullptr)
    {
        auto* made = new OSWindow;
        const BOOL created = made->CreateEx(0, u"OSWindowTests", nullptr, style, Left, Top, Width, Height, parent, nullptr);
        EXPECT_TRUE(created);
        if (!created)
            return nullptr;
        handles.push_back(made->m_hWnd);
        foundCursors.emplace_back(made->m_hWnd, GetClassLongPtrW(made->m_hWnd, GCLP_HCURSOR));
        made->OnCreateHook(renderer ? renderer : RCPtr<LRenderer>(recording.Get()));
        return made;
    }
    RCPtr<RecordingProbe> Fill(OSWindow& osWindow)
    {
        RCPtr<RecordingProbe> probe =
            RecordingProbe::Make(nullptr, u"top", &log, ProbePlace{.width = Width, .height = Height});
        osWindow.GetRootWindow()->SetRootControl(probe);
        return probe;
    }
    void CloseAll()
    {
        // A window's cursor is its class's, and the class outlives the test: it goes back to what
        // the test found, the earliest window's record last.
        for (auto it = foundCursors.rbegin(); it != foundCursors.rend(); ++it)
            if (window::IsWindow(it->first))
                SetClassLongPtrW(it->first, GCLP_HCURSOR, static_cast<LONG_PTR>(it->second));
        foundCursors.clear();
        for (auto it = handles.rbegin(); it != handles.rend(); ++it)
            if (window::IsWindow(*it))
                SendMessageW(*it, WM_CLOSE, 0, 0);
        handles.clear();
    }

    WindowShell shell;
    win32::ManualClock clock;
    TestApp app;
    window::InputDriver driver{app.Loop(), clock};
    std::vector<std::string> log;
    RCPtr<LRecordingRenderer> recording;
    std::vector<HWND> handles;
    std::vector<std::pair<HWND, ULONG_PTR>> foundCursors;
    RCPtr<RecordingProbe> top;
};
} // namespace QV::Testing
