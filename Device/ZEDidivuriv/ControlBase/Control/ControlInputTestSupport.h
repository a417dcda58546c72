// Tools for tests of control input: a root window that hosts input for one tree and logs what
// the controls ask of it, and a control that logs its hooks and answers from a script.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <functional>
#include <string>
#include <vector>

namespace QV::Testing
{
inline std::string Narrow(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}

// Holds its controls by plain pointers, as the tree holds the window: the test keeps the tree.
class InputWindow : public IRootWindow, public IInputHost
{
public:
    HCURSOR SetCursor(HCURSOR cursor) override
    {
        log.push_back("SetCursor " + std::to_string(reinterpret_cast<ULONG_PTR>(cursor)));
        const HCURSOR replaced = windowCursor;
        windowCursor = cursor;
        return replaced;
    }
    RCPtr<IControl> GetFocusControl() const override { return RCPtr<IControl>(focus); }
    LGlobalHotKeyManager* GetHotKeyManager() const override { return hotKeys; }

    HRESULT SetMouseCapture(LControl* control) override
    {
        if (control == nullptr)
            return E_INVALIDARG;
        if (capture != nullptr)
            capture->OnCaptureReleased();
        capture = control;
        log.push_back("SetMouseCapture " + Narrow(control->GetName()));
        return S_OK;
    }
    HRESULT ReleaseMouseCapture(LControl* control) override
    {
        log.push_back("ReleaseMouseCapture");
        capture = nullptr;
        return S_OK;
    }
    void SetFocusControl(LControl* control) override
    {
        focus = control;
        log.push_back("SetFocusControl " + Narrow(control->GetName()));
    }
    void ClearFocusControl() override
    {
        focus = nullptr;
        log.push_back("ClearFocusControl");
    }
    ULONG GetMouseButtons() override { return buttons; }
    PointL GetCursorPos() override { return cursor; }
    void TabOut(const RCPtr<LKeyParam>& key) override
    {
        log.push_back("TabOut");
        if (top == nullptr)
            return;
        top->DropFocus();
        top->SetFocus((key->mKey.code & KeyCode::ShiftBit) == 0);
    }
    ControlRCPtr ControlAtPoint(const PointL& point, PointL& localPoint, bool updateHover) override
    {
        localPoint = PointL{};
        if (top == nullptr)
            return nullptr;
        LONG level = LControl::ClippedLevel;
        const PointL origin = PointD(top->GetRect().x, top->GetRect().y).ToPoint();
        ControlRCPtr hit =
            top->HitTest(PointL{point.x - origin.x, point.y - origin.y}, true, level, localPoint);
        if (updateHover)
        {
            log.push_back("hover " + (hit ? Narrow(hit->GetName()) : std::string("none")));
            if (hit.Get() != hover)
            {
                if (hover != nullptr)
                    hover->OnMouseLeave(*LPointWithModifiersParam::Create(point.x, point.y, 0, 0));
                hover = hit.Get();
                if (hover != nullptr)
                    hover->OnMouseEnter(*LPointWithModifiersParam::Create(point.x, point.y, 0, 0));
            }
        }
        return hit;
    }
    bool HasHoverControl() const override { return hover != nullptr; }

    LControl* top = nullptr;
    LControl* capture = nullptr;
    LControl* focus = nullptr;
    LControl* hover = nullptr;
    ULONG buttons = 0;
    PointL cursor;
    HCURSOR windowCursor = CursorHandle(1);
    LGlobalHotKeyManager* hotKeys = nullptr;
    std::vector<std::string> log;
};

// Where a probe sits in its parent and how it takes the focus.
struct ProbePlace
{
    double x = 0;
    double y = 0;
    double width = 10;
    double height = 10;
    LONG tabStop = 0;
    bool notFocusable = false;
    bool clip = true;
    LONG zOrder = 0;
    bool wantsTab = false;
};

// The descriptor of a probe placed in its parent's client area, with one empty look, which the
// creator selects.
inline RCPtr<LControlDescriptor> ProbeDescriptor(const WideString& name, const ProbePlace& place)
{
    RCPtr<LLayoutDescriptor> layout = ClientLayout(place.x, place.y, place.width, place.height);
    layout->tabStop = place.tabStop;
    layout->clip = place.clip;
    layout->zOrder = place.zOrder;
    const WideString className(u"Test.InputProbe");
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(className, name, className, TestSkinName);
    const RCPtr<LSkinDescriptor> skin =
        LSkinDescriptor::Create(TestSkinName, className, className, TestSkinName, name);
    const RCPtr<LookList> looks(new LookList());
    looks->Add(RCPtr<LLookDescriptor>());
    skin->SetLookList(looks);
    descriptor->AttachSkinDescriptor(skin);
    descriptor->SetLayout(layout);
    CreateParamMap params;
    params[WideString(u"NOT_FOCUSABLE")] =
        CreateParamEntry{WideString(place.notFocusable ? u"true" : u"false"), WideString(u"String")};
    params[WideString(u"WANTS_TAB")] =
        CreateParamEntry{WideString(place.wantsTab ? u"true" : u"false"), WideString(u"String")};
    descriptor->createParams = LCreateParamTable::Create(params);
    return descriptor;
}

// Built by the creator the control factory runs, so that the conditions are those a control
// of the product starts with. A top control has no window to lay it out in and is placed
// afterwards, as its window would.
template <class T>
RCPtr<T> CreateProbe(const ControlRCPtr& parent, const WideString& name, const ProbePlace& place)
{
    ControlRCPtr created;
    LControl::Create<T>(created, parent, ProbeDescriptor(name, place), nullptr);
    RCPtr<T> probe(static_cast<T*>(created.Get()));
    if (!parent)
        probe->Place(place.x, place.y, place.width, place.height);
    return probe;
}

class InputProbe : public LControl
{
public:
    InputProbe(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

    static RCPtr<InputProbe> Make(const ControlRCPtr& parent, const WideString& name,
                                  const ProbePlace& place = {})
    {
        return CreateProbe<InputProbe>(parent, name, place);
    }

    // What a window does to its top control: its bounds change, its conditions stay.
    void Place(double x, double y, double width, double height) { SetBounds({x, y}, {width, height}); }
    void Velocity(double x, double y) { SetDragVelocity(x, y); }
    void StoreOffset(double x, double y) { LControl::SetScrollOffset({x, y}); }
    // The focus flags set as they are, with no evaluation of the conditions.
    void SetFocusFlagsOnly(bool has, bool contains) { SetFocusFlags(has, contains); }

    bool CanFocus() override
    {
        ++canFocusCalls;
        return LControl::CanFocus();
    }
    void OnConditionsChanged(const LConditionsParam&) override
    {
        if (onConditionsChanged)
            onConditionsChanged();
    }
    HRESULT InvalidateRect(const ControlArea&, bool) override { return S_OK; }
    ULONG GetColorAtPoint(const PointL&, LONG) override { return 0xFF102030; }
    bool CommitInput() override
    {
        Log("CommitInput");
        return commits;
    }
    LONG OnKeyPress(const RCPtr<LKeyParam>& key) override
    {
        Log("OnKeyPress " + Narrow(KeyCode::ToText(key->mKey)));
        return keyPressResult;
    }
    LONG OnSiblingKey(const RCPtr<LKeyParam>& key) override
    {
        Log("OnSiblingKey");
        return LControl::OnSiblingKey(key);
    }
    LONG OnKeyDown(const RCPtr<LKeyParam>& key) override
    {
        Log("OnKeyDown");
        return LControl::OnKeyDown(key);
    }
    LONG OnLeftButtonDown(const LMouseButtonParam&) override
    {
        Log("OnLeftButtonDown");
        return 1;
    }
    LONG OnLeftButtonUp(const LMouseButtonParam&) override
    {
        Log("OnLeftButtonUp");
        return 1;
    }
    LONG OnPointerMove(const LPointWithModifiersParam& event) override
    {
        Log("OnPointerMove " + std::to_string(event.mX) + "," + std::to_string(event.mY) + " " +
            (IsDragging(MouseButton::Left) ? "dragging"
             : IsArmed(MouseButton::Left)  ? "armed"
                                           : "idle"));
        return 1;
    }
    LONG OnVerticalWheel(const LMouseWheelParam&) override
    {
        Log("OnVerticalWheel");
        return wheelResult;
    }
    LONG OnHorizontalWheel(const LMouseWheelParam&) override
    {
        Log("OnHorizontalWheel");
        return wheelResult;
    }
    HRESULT BeginResize() override
    {
        Log("BeginResize");
        return S_OK;
    }
    HRESULT EndResize() override
    {
        Log("EndResize");
        return S_OK;
    }
    HRESULT TrackResize(const PointD& pointer) override
    {
        Log("TrackResize " + std::to_string(static_cast<int>(pointer.x)) + "," +
            std::to_string(static_cast<int>(pointer.y)));
        return gestures ? LControl::TrackResize(pointer) : S_OK;
    }
    RectD GetScrollLimits(LControl*) override { return limits; }
    HRESULT SetScrollOffset(const PointD& offset) override
    {
        LControl::SetScrollOffset(offset);
        return S_OK;
    }
    // What the control is handed: commands and keys straight, sibling keys from its parent.
    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override
    {
        auto* key = dynamic_cast<LSiblingKeyParam*>(notification->GetParameter().Get());
        if (!distributor)
        {
            Log("received " + Narrow(GetIDText(notification->GetID())));
            if (key != nullptr && ownSiblingKeyResult >= 0)
                key->mResult = ownSiblingKeyResult;
        }
        else if (key != nullptr)
        {
            Log("sibling key");
            if (siblingKeyResult >= 0)
                key->mResult = siblingKeyResult;
        }
        LControl::ReceiveNotification(distributor, notification);
    }

    void Log(const std::string& entry)
    {
        if (log != nullptr)
            log->push_back(Narrow(GetName()) + " " + entry);
    }

    std::vector<std::string>* log = nullptr;
    int canFocusCalls = 0;
    bool commits = true;
    LONG keyPressResult = 1;
    LONG wheelResult = 1;
    // What the control writes into a sibling key its siblings hand it; -1 leaves it alone.
    LONG siblingKeyResult = -1;
    // What the control writes into a sibling key of its own; -1 leaves it alone.
    LONG ownSiblingKeyResult = -1;
    RectD limits{0, 0, 1e6, 1e6};
    // The gesture steps run as a control's do; else they are only logged.
    bool gestures = false;
    std::function<void()> onConditionsChanged;
};

using InputProbeRCPtr = RCPtr<InputProbe>;

// Listens to a control for the notifications of input and conditions.
inline void WatchInput(NotificationSpy& spy, const ControlRCPtr& control)
{
    for (const WCHAR* name :
         {NID_MOUSE_DOWN, NID_MOUSE_MOVE, NID_MOUSE_UP, NID_LEFT_CLICK, NID_MIDDLE_CLICK, NID_RIGHT_CLICK,
          NID_CONDITION_CHANGE, NID_HAS_FOCUS_CONDITION_CHANGE, NID_CONTAINS_FOCUS_CONDITION_CHANGE,
          NID_HOVER_CONDITION_CHANGE, NID_CAPTURE_CONDITION_CHANGE, NID_LEFT_DRAG_CONDITION_CHANGE,
          NID_MIDDLE_DRAG_CONDITION_CHANGE, NID_RIGHT_DRAG_CONDITION_CHANGE, NID_ENABLED_CONDITION_CHANGE,
          NID_VISIBLITY_CONDITION_CHANGE})
        spy.Watch(NotificationDistributorRCPtr(control.Get()), name);
}
} // namespace QV::Testing
