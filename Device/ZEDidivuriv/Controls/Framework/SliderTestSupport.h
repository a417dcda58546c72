// Tools for tests of sliders: a slider skin with its two markers, input through the root window
// (pointer, keys, the application clock) and the notifications heard, by sender and name.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/Slider.h"

#include <sstream>
#include <string>
#include <vector>

namespace QV::Testing
{
inline const LColor SliderTrack(0.8f, 0.8f, 0.85f, 1);
inline const LColor SliderFocusedTrack(0.7f, 0.75f, 0.9f, 1);
inline const LColor SliderThumb(0.25f, 0.3f, 0.45f, 1);

// A slider of that class at (x, y) of the window, size by size, whose markers, each 10 wide and
// 20 high, stand at the start and end points; its looks are the normal, focused and disabled
// tracks.
inline SkinSpec SliderSpec(const PointD& start, const PointD& end, const char16_t* className = u"Framework.Slider",
                           double x = 20, double y = 20, double width = 140, double height = 140)
{
    SkinSpec slider =
        Spec(u"slider", className, x, y, width, height, {SliderTrack, SliderFocusedTrack, SliderTrack});
    slider.children.push_back(Spec(u"thumbStart", u"Framework.Button", start.x, start.y, 10, 20, {SliderThumb}));
    slider.children.push_back(Spec(u"thumbEnd", u"Framework.Button", end.x, end.y, 10, 20, {SliderThumb}));
    return slider;
}

class SliderFixture : public FrameworkFixture
{
protected:
    SliderFixture() { Host(); }

    template <class T = LSlider> RCPtr<T> MakeSlider(const SkinSpec& spec)
    {
        const RCPtr<T> slider = CreateAs<T>(spec, mTop);
        if (slider)
            WatchValues(ControlRCPtr(slider.Get()));
        return slider;
    }

    void WatchValues(const ControlRCPtr& control)
    {
        for (const WCHAR* id : {NID_VALUE_CHANGE, NID_VALUE_CHANGE_CAPTURE, NID_VALUE_CHANGE_KEY_DOWN,
                                NID_VALUE_CHANGE_KEY_UP})
            mSpy->Watch(NotificationDistributorRCPtr(control.Get()), id);
    }

    // The thumb's top-left corner in the slider's content.
    static PointL ThumbAt(const LSlider& slider)
    {
        const RectD rect = slider.GetThumb()->GetRect();
        return PointD(rect.x, rect.y).ToPoint();
    }
    // The window point that lies at a point of the slider's content.
    static PointL WindowPoint(const LSlider& slider, const PointL& content)
    {
        const PointD origin = slider.GetScreenOffset();
        const RCPtr<LLook> look = slider.GetLookAt(slider.GetActiveLookIndex());
        const RectL client = look ? look->GetClientRect() : RectL{};
        return PointD(origin.x + client.x + content.x, origin.y + client.y + content.y).ToPoint();
    }
    // A window point inside the thumb, at that offset from its corner.
    static PointL OnThumb(const LSlider& slider, const PointL& offset = {5, 5})
    {
        const PointL at = ThumbAt(slider);
        return WindowPoint(slider, {at.x + offset.x, at.y + offset.y});
    }

    void Click(const PointL& point)
    {
        MoveTo(point);
        Press(point);
        Release(point);
    }

    void Key(ULONG virtualKey, bool down, ULONG modifiers = 0, bool previous = false)
    {
        mWindow->DeliverKey(
            RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, down, previous, modifiers), 0)));
    }

    // What was heard since the last call, as "sender id", the parameter left out.
    std::vector<std::string> Heard()
    {
        std::vector<std::string> names;
        for (const std::string& entry : mSpy->heard)
        {
            std::istringstream words(entry);
            std::string sender;
            std::string id;
            words >> sender >> id;
            names.push_back(sender + " " + id);
        }
        mSpy->heard.clear();
        return names;
    }
};
} // namespace QV::Testing
