// Tools for tests of layout and gestures: a control that lays itself out for real and records
// what reaches it, a root window that queues layouts and sizes its window, and a shell that
// answers a pointer and a screen.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Application/ShellConstants.h"
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"

#include <string>
#include <vector>

namespace QV::Testing
{
// Where a laid-out control goes: its position in the client area and a size of its own.
struct Layout
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    LONG lOrder = 0;
    bool clip = true;
};

class Laid : public LControl
{
public:
    Laid(const ControlRCPtr& parent, const WideString& name, std::vector<std::string>* events = nullptr)
        : LControl(parent, name), mEvents(events)
    {
    }

    HRESULT UpdateLayout() override
    {
        ++layouts;
        return LControl::UpdateLayout();
    }
    HRESULT OnBoundsChanged(const PointL& parentSize) override
    {
        notified.push_back(parentSize);
        return LControl::OnBoundsChanged(parentSize);
    }
    HRESULT InvalidateRect(const ControlArea& area, bool clip) override
    {
        invalidated.push_back(area);
        return LControl::InvalidateRect(area, clip);
    }
    HRESULT RequestLayout(LControl* child) override
    {
        ++layoutRequests;
        return LControl::RequestLayout(child);
    }
    HRESULT SetFocus(bool focus) override
    {
        if (focus)
            ++focusTaken;
        return LControl::SetFocus(focus);
    }
    RectD GetScrollLimits(LControl* child) override { return hasLimits ? limits : LControl::GetScrollLimits(child); }
    // Opaque everywhere once painted, so that hit tests find it.
    ULONG GetColorAtPoint(const PointL&, LONG) override { return 0xFF000000; }
    bool AcceptsDrop(LControl*) override { return acceptsDrops; }
    LONG GetDropAutoScroll(LControl*) override { return dropAutoScroll; }
    void OnDragEnter(LControl* dragged) override { Log("enter", dragged); }
    void OnDragOver(LControl* dragged, const PointD&) override { Log("over", dragged); }
    void OnDragLeave(LControl* dragged) override { Log("leave", dragged); }
    HRESULT OnDrop(LControl* dragged) override
    {
        Log("drop", dragged);
        return S_OK;
    }

    void Paint()
    {
        AddLook(nullptr);
        SetLookWeight(static_cast<LONG>(GetLookCount()) - 1, 1.0, false);
    }
    void Press() { SetPressed(true); }
    void Focus() { SetFocusFlags(true, false); }
    void ClearCounts()
    {
        layouts = layoutRequests = focusTaken = 0;
        notified.clear();
        invalidated.clear();
    }

    int layouts = 0;
    int layoutRequests = 0;
    int focusTaken = 0;
    std::vector<PointL> notified;
    std::vector<ControlArea> invalidated;
    bool acceptsDrops = false;
    LONG dropAutoScroll = 0;
    bool hasLimits = false;
    RectD limits;

protected:
    ~Laid() override = default;

private:
    void Log(const char* what, LControl* dragged)
    {
        if (mEvents != nullptr)
            mEvents->push_back(GetName().ToNarrow().GetBuffer() + std::string(" ") + what + " " +
                               dragged->GetName().ToNarrow().GetBuffer());
    }

    std::vector<std::string>* mEvents;
};

using LaidRCPtr = RCPtr<Laid>;

inline RCPtr<LControlDescriptor> LayoutDescriptor(const WCHAR* name, const Layout& at)
{
    RCPtr<LLayoutDescriptor> layout = ClientLayout(at.x, at.y, at.width, at.height);
    layout->lOrder = at.lOrder;
    layout->clip = at.clip;
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(name, name, u"", u"");
    descriptor->SetLayout(layout);
    return descriptor;
}

// A control laid out where the layout says; a top control is sized by hand, having no window.
inline LaidRCPtr MakeLaid(const ControlRCPtr& parent, const WCHAR* name, const Layout& at,
                          std::vector<std::string>* events = nullptr)
{
    LaidRCPtr control(new Laid(parent, name, events));
    control->ApplyDescriptor(LayoutDescriptor(name, at));
    if (!parent)
        control->SetBounds({at.x, at.y}, {at.width, at.height});
    control->Paint();
    control->ClearCounts();
    return control;
}

// A root window whose client area lies at a screen position; it queues layouts by name and
// records the window rectangles asked for.
class HostWindow : public IRootWindow, public ILayoutHost
{
public:
    HCURSOR SetCursor(HCURSOR cursor) override
    {
        cursors.push_back(cursor);
        return nullptr;
    }
    float GetScale() const override { return scale; }
    bool GetClientArea(LONG& screenX, LONG& screenY, LONG& width, LONG& height) override
    {
        screenX = client.x;
        screenY = client.y;
        width = client.width;
        height = client.height;
        return true;
    }
    void QueueLayout(const ControlRCPtr& control) override { queued.push_back(control->GetName().ToNarrow().GetBuffer()); }
    void DropQueuedLayouts(const LControl&) override {}
    void SetWindowRect(const RectL& rect) override { windowRects.push_back(rect); }

    float scale = 1.0f;
    RectL client{100, 50, 300, 200};
    std::vector<HCURSOR> cursors;
    std::vector<std::string> queued;
    std::vector<RectL> windowRects;
};

// A shell that answers the pointer's screen position and a screen.
class PointerShell : public ApplicationShellDouble
{
public:
    PointerShell()
    {
        mCursors[UI_CURSOR_ARROW] = CursorHandle(1);
        mCursors[UI_CURSOR_DROP_MOVE] = CursorHandle(2);
        mCursors[UI_CURSOR_NO_DROP] = CursorHandle(3);
    }
    void GetCursorPosition(LONG& x, LONG& y) const override
    {
        x = pointer.x;
        y = pointer.y;
    }
    void GetScreenRect(LONG& x, LONG& y, LONG& width, LONG& height) const override
    {
        x = 0;
        y = 0;
        width = 1920;
        height = 1080;
    }

    PointL pointer;
};
} // namespace QV::Testing
