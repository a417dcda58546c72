// Tools for tests of the root window: OS services that answer from fields and log what they are
// asked, and a control that logs what its root window hands it.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlInputTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"

#include <functional>
#include <string>
#include <vector>

namespace QV::Testing
{
// Queries answer from public fields that a test may change at any time, and commands leave an
// entry in the log. SetTitle, SetClientRect and SetCursor also store what they are given, so a
// test can read it back.
class FakeWindowOSServices : public IWindowOSServices
{
public:
    HRESULT SetTitle(const WideString& text) override
    {
        Log("SetTitle " + std::string(text.ToNarrow().GetBuffer()));
        title = text;
        return S_OK;
    }
    // The origin here is 0,0 because client.x and client.y hold the screen position, which only
    // the two conversions use. With client at 300,200 the screen point 310,240 becomes 10,40.
    RectL GetClientRect() override { return RectL{0, 0, client.width, client.height}; }
    PointL ClientToScreen(const PointL& point) override { return PointL{point.x + client.x, point.y + client.y}; }
    PointL ScreenToClient(const PointL& point) override { return PointL{point.x - client.x, point.y - client.y}; }
    void SetClientRect(const RectL& rect) override
    {
        Log("SetClientRect " + Text(rect));
        client = rect;
    }
    void GetDpi(ULONG& x, ULONG& y) override
    {
        // Counted so that a test can tell a fresh query from a remembered value.
        ++dpiQueries;
        x = dpiX;
        y = dpiY;
    }
    void InvalidateRect(const RectL& rect) override
    {
        // Logged on request only, so that tests about other things do not find a rectangle entry
        // for every repaint.
        if (logInvalidations)
            Log("InvalidateRect " + Text(rect));
    }
    void InvalidateAll() override { Log("InvalidateAll"); }
    bool IsActive() override { return active; }
    bool HasFocus() override { return focused; }
    void SetFocus() override { Log("SetFocus"); }
    bool IsModal() override { return modal; }
    void EndModal(LONG result) override { Log("EndModal " + std::to_string(result)); }
    LONG RunModal() override
    {
        Log("RunModal");
        // There is no real message loop: whileModal stands for whatever happens during it. The
        // result is read after it returns, so the callback can still set modalResult; EndModal
        // only logs its value.
        if (whileModal)
            whileModal();
        return modalResult;
    }
    bool Show(int command) override
    {
        Log("Show " + std::to_string(command));
        // Answers with the scripted field, whatever the command was; showing does not change it.
        return visible;
    }
    HRESULT RedrawNow() override
    {
        Log("RedrawNow");
        return S_OK;
    }
    HRESULT BringToTop() override
    {
        Log("BringToTop");
        return S_OK;
    }
    HRESULT SetTopMost(bool on) override
    {
        Log(std::string("SetTopMost ") + (on ? "on" : "off"));
        return S_OK;
    }
    void UpdateFrame(bool flag, LONG value) override
    {
        Log(std::string("UpdateFrame ") + (flag ? "1 " : "0 ") + std::to_string(value));
    }
    PointL GetCursorPos() override { return cursor; }
    ULONG GetMouseButtons() override { return buttons; }
    HCURSOR SetCursor(HCURSOR value) override
    {
        Log("SetCursor " + std::to_string(reinterpret_cast<ULONG_PTR>(value)));
        // Hands back the cursor it replaces, as the Windows call of this name does. The log shows
        // the handle as a number, with 0 for none.
        const HCURSOR previous = windowCursor;
        windowCursor = value;
        return previous;
    }
    HWND GetWindowHandle() override { return window; }
    HWND GetParentWindowHandle() override { return parent; }

    static std::string Text(const RectL& rect)
    {
        return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
               std::to_string(rect.height);
    }
    void Log(const std::string& entry)
    {
        // Without a log, entries are dropped. The name goes directly in front, so it brings its
        // own space, as in "w0 " for "w0 SetFocus".
        if (log != nullptr)
            log->push_back(name + entry);
    }

    WideString title;
    // The script: the client area's screen position and size.
    RectL client{0, 0, 200, 200};
    ULONG dpiX = 96;
    ULONG dpiY = 96;
    int dpiQueries = 0;
    bool active = true;
    bool focused = true;
    bool modal = false;
    LONG modalResult = 0;
    // Runs inside the modal loop.
    std::function<void()> whileModal;
    bool visible = false;
    PointL cursor;
    ULONG buttons = 0;
    HCURSOR windowCursor = nullptr;
    HWND window = nullptr;
    HWND parent = nullptr;
    bool logInvalidations = false;
    std::string name;
    // Borrowed, not owned: the vector must outlive every call on these services.
    std::vector<std::string>* log = nullptr;
};

// A control that logs what reaches it from its root window, then does what a control does.
class WindowProbe : public InputProbe
{
public:
    WindowProbe(const ControlRCPtr& parent, const WideString& name) : InputProbe(parent, name) {}
    ~WindowProbe() override
    {
        // Lets a test see the moment the probe is freed. The flag is written from the destructor,
        // so it must outlive the probe.
        if (destroyed != nullptr)
            *destroyed = true;
    }

    static RCPtr<WindowProbe> Make(const ControlRCPtr& parent, const WideString& name, std::vector<std::string>* log,
                                   const ProbePlace& place = {})
    {
        RCPtr<WindowProbe> probe = CreateProbe<WindowProbe>(parent, name, place);
        // Set only once the probe exists, so nothing that happens while it is created reaches this
        // log.
        probe->log = log;
        return probe;
    }

    LONG OnMouseEnter(const LPointWithModifiersParam& event) override
    {
        Log("enter");
        // Names LControl, so a version of the handler in InputProbe would not run. The entry is
        // written first, so whatever the control does in answer is logged after it.
        return LControl::OnMouseEnter(event);
    }
    LONG OnMouseLeave(const LPointWithModifiersParam& event) override
    {
        Log("leave");
        return LControl::OnMouseLeave(event);
    }
    LONG OnMouseDown(const LMouseButtonParam& event) override
    {
        // Coordinates are the control's own: a press at 120,20 on a control placed at 100,10 logs
        // "down 20,10".
        Log("down " + std::to_string(event.mX) + "," + std::to_string(event.mY) +
            (event.mDoubleClick ? " double" : ""));
        return LControl::OnMouseDown(event);
    }
    LONG OnMouseUp(const LMouseButtonParam& event) override
    {
        Log(std::string("up") + (event.mDoubleClick ? " double" : ""));
        return LControl::OnMouseUp(event);
    }
    LONG HandleVerticalWheel(const LMouseWheelParam& event) override
    {
        Log("wheel");
        // Does not pass the event to LControl; the answer is scripted, and with 1 the root window
        // offers the wheel to the focus control next.
        return wheelResult;
    }
    HRESULT ShowToolTip(bool show) override
    {
        // Logs the request and shows nothing, so no real tip is needed.
        Log(show ? "tooltip shown" : "tooltip hidden");
        return S_OK;
    }
    WideString GetToolTipText() override { return toolTip; }
    bool OnDragFilesOver(const std::vector<WideString>& paths, const PointD& point) override
    {
        // Logs how many files there are but not the point or the names, so two drags of one file
        // each leave equal entries.
        Log("drag over " + std::to_string(paths.size()));
        return acceptsFiles;
    }
    HRESULT OnDropFiles(const std::vector<WideString>& paths, const PointD& point) override
    {
        Log("drop " + std::to_string(paths.size()));
        return S_OK;
    }
    HRESULT UpdateLayout() override
    {
        Log("layout");
        if (onLayout)
            onLayout();
        return LControl::UpdateLayout();
    }

    // A table set by the test wins; without one the control looks it up in the usual way.
    RCPtr<LStringTable> GetStringTable() override { return strings ? strings : LControl::GetStringTable(); }

    LONG wheelResult = 1;
    RCPtr<LStringTable> strings;
    bool* destroyed = nullptr;
    bool acceptsFiles = false;
    WideString toolTip;
    std::function<void()> onLayout;
};

using WindowProbeRCPtr = RCPtr<WindowProbe>;

// Logs the notifications a distributor hands it, and the distributor's closing.
class LoggingClient : public LNotificationClient
{
public:
    explicit LoggingClient(std::vector<std::string>* logValue) : log(logValue) {}

    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        // Written before onHeard runs, so entries made by the callback follow it. Unlike the fake
        // services, this client does not check for null and needs a log.
        log->push_back(std::string("heard ") + GetIDText(notification->GetID()).ToNarrow().GetBuffer());
        if (onHeard)
            onHeard();
    }
    HRESULT OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id) override
    {
        log->push_back("distributor closing");
        // The base class still does its own part of the closing; this override only adds the
        // entry.
        return LNotificationClient::OnDistributorClosing(distributor, id);
    }
    HRESULT Watch(const NotificationDistributorRCPtr& distributor, const WCHAR* name)
    {
        // Turns the registration's result into a status: null means it failed.
        return RegisterWithDistributor(distributor, name, 0) != nullptr ? S_OK : E_FAIL;
    }

    std::vector<std::string>* log;
    std::function<void()> onHeard;
};
} // namespace QV::Testing
