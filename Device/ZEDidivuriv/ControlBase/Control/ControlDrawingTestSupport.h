// Controls for tests of drawing: placed by hand, painted by solid looks, and logging their draw
// hooks into a recording renderer's log. A paint runs the normal pass and then the deferred
// unclipped controls, as a root window does.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <string>
#include <vector>

namespace QV::Testing
{
struct Placement
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool clip = true;
    bool xDocked = false;
    bool yDocked = false;
    LONG zOrder = 0;
};

inline ConstRCPtr<LVisualPartDescriptor> SolidPart(const LColor& color)
{
    return LVisualPartDescriptor::CreateFromColorizer(
        LColorizer::CreateAnonymous(LColorizer::Solid, color, LColor(), 0, 0, 0, 0), {1, 1}, 0, 1.0f, ImageRef());
}

// A look whose client part fills the control less the inset on every side; with a strip colour
// (alpha above 0), a non-client strip as high as the inset runs along the top.
inline RCPtr<LLook> SolidLook(const LColor& client, LONG inset = 0, const LColor& strip = LColor(0, 0, 0, 0))
{
    DockedPartPlacement inside;
    inside.left = inset;
    inside.top = inset;
    inside.right = -inset;
    inside.bottom = -inset;
    ConstRCPtr<LNonClientList> nonClient;
    if (strip.alpha > 0)
    {
        DockedPartPlacement top;
        top.edgeFlags = DockedPartPlacement::EdgeLeft | DockedPartPlacement::EdgeTop | DockedPartPlacement::EdgeRight;
        top.hasHeight = true;
        top.height = inset;
        nonClient = InternNonClientList({LDockedPart::Create(SolidPart(strip), top)});
    }
    const ConstRCPtr<LLookDescriptorBase> base =
        CreateLookDescriptorBase(LDockedPart::Create(SolidPart(client), inside), nonClient, nullptr);
    return LLook::Create(LLookDescriptor::CreateForLook(base), false);
}

class Painted : public LControl
{
public:
    Painted(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

    void Place(double x, double y, double width, double height)
    {
        SetBounds({x, y}, {width, height});
        for (ULONG i = 0; i < GetLookCount(); ++i)
            if (const RCPtr<LLook> look = GetLookAt(static_cast<LONG>(i)))
                look->SetSize(static_cast<LONG>(width), static_cast<LONG>(height));
    }
    void ScrollTo(double x, double y) { SetScrollOffset({x, y}); }
    void SetLooks(const std::vector<RCPtr<LLook>>& looks, const std::vector<double>& weights)
    {
        for (size_t i = 0; i < looks.size(); ++i)
        {
            AddLook(looks[i]);
            SetLookWeight(static_cast<LONG>(i), i < weights.size() ? weights[i] : 0.0, false);
        }
        Place(GetRect().x, GetRect().y, GetRect().width, GetRect().height);
    }

    HRESULT DrawContent(const DrawContext& context) override { return Note("DrawContent", context); }
    HRESULT DrawForeground(const DrawContext& context) override { return Note("DrawForeground", context); }
    HRESULT Draw(const DrawContext& context) override
    {
        ++draws;
        return LControl::Draw(context);
    }

    int draws = 0;

protected:
    ~Painted() override = default;

private:
    HRESULT Note(const char* hook, const DrawContext& context)
    {
        if (auto* recording = dynamic_cast<LRecordingRenderer*>(context.renderer.Get()))
            recording->mLog.push_back(std::string(hook) + " " + GetName().ToNarrow().GetBuffer() + " | " +
                                      recording->State());
        return S_OK;
    }
};

using PaintedRCPtr = RCPtr<Painted>;

inline PaintedRCPtr MakePainted(const ControlRCPtr& parent, const char16_t* name, const Placement& p,
                                const std::vector<RCPtr<LLook>>& looks = {}, const std::vector<double>& weights = {})
{
    PaintedRCPtr control(new Painted(parent, name));
    RCPtr<LLayoutDescriptor> layout = ClientLayout(p.x, p.y, p.width, p.height);
    layout->clip = p.clip;
    layout->xDocked = p.xDocked;
    layout->yDocked = p.yDocked;
    layout->zOrder = p.zOrder;
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(name, name, u"", u"");
    descriptor->SetLayout(layout);
    control->ApplyDescriptor(descriptor);
    control->Place(p.x, p.y, p.width, p.height);
    control->SetLooks(looks, weights);
    return control;
}

// One paint of a tree: the normal pass from the top control, then each deferred control over it,
// placed at its parent's content origin, until none is left.
inline void PaintTree(LControl& top, const RCPtr<LRenderer>& renderer, const RectList& dirty)
{
    std::vector<ControlRCPtr> deferred;
    top.Draw(DrawContext{renderer, &dirty, &deferred, false});
    for (size_t i = 0; i < deferred.size(); ++i)
    {
        const ControlRCPtr overlay = deferred[i];
        const PointD position = overlay->GetRootPosition();
        const RectD rect = overlay->GetRect();
        renderer->PushState();
        renderer->PushOffset(PointD(position.x - rect.x, position.y - rect.y));
        overlay->Draw(DrawContext{renderer, &dirty, &deferred, true});
        renderer->PopState();
        renderer->PopState();
    }
}
} // namespace QV::Testing
