// A graph: its data points are child controls built from one template child, "pointTemplate",
// and straight lines join each point to the next in the order they were attached. A point that
// moves tells the graph's listeners ("NID_GRAPH_POINT_MOVED", the point as parameter) and the whole
// graph repaints, so that the lines follow. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"

#include <vector>

namespace QV
{
class LGraph : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(LGraph);

public:
    LGraph(const ControlRCPtr& parent, const WideString& name);

    // Keeps the template child's description and takes the child out: only its looks serve.
    // The result of the base's.
    HRESULT Initialize() override;
    // Adds a point: a control without a description gets the template's looks and keeps its own
    // place; a description alone is taken as the template when it is named "pointTemplate" (0),
    // any other gives E_FAIL and nothing is made. Every control attached joins the line.
    HRESULT OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) override;
    // A point that leaves the graph leaves the line.
    HRESULT OnChildRemoved(const ControlRCPtr& child, ULONG index) override;
    // A point changed: listeners hear of it and the whole graph repaints.
    void Invalidate(LControl* child) override;
    // The lines between consecutive points, through the point each template anchor designates. 0.
    HRESULT DrawForeground(const DrawContext& context) override;

    const RCPtr<LControlDescriptor>& GetPointTemplate() const { return mPointTemplate; }
    ULONG GetPointCount() const { return static_cast<ULONG>(mPoints.size()); }
    void SetDrawLines(bool draw) { mDrawLines = draw; }
    void SetLineStyle(const LColor& color, float width)
    {
        mLineColor = color;
        mLineWidth = width;
    }

protected:
    ~LGraph() override;

private:
    // The template's anchor offset goes with the template, so that each graph joins its own points.
    void SetPointTemplate(const RCPtr<LControlDescriptor>& pointTemplate);
    PointD AnchorOf(const LControl& point) const;

    RCPtr<LControlDescriptor> mPointTemplate;
    // In attachment order; the lines follow it.
    std::vector<ControlRCPtr> mPoints;
    bool mDrawLines = true;
    LColor mLineColor;
    float mLineWidth = 1.0f;
    // Where in a point its template's placement anchors lie.
    PointD mTemplateOffset;
};

using GraphRCPtr = RCPtr<LGraph>;
} // namespace QV
