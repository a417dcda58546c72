// Splitters: thin bars between two areas of a container that the user drags to share the space.
// A splitter is placed after a sibling, its anchor; a drag changes the anchor's size, so that the
// layout moves the splitter and whatever is placed after it. The drag stays within what the
// anchor's and the dependants' size limits allow, and a resize of the window that leaves the
// splitter outside them pulls it back. LSplitterV is a vertical bar moving along x, LSplitterH a
// horizontal one moving along y. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"

namespace QV
{
class LSplitterBase : public LControl
{
public:
    // vertical: 1 moves along x, 0 along y.
    LSplitterBase(const ControlRCPtr& parent, const WideString& name, LONG vertical);

    // The sizing cursor of the axis. The result of the base's.
    HRESULT Initialize() override;
    // A left drag moves the splitter along its axis; the look follows the pointer and focus.
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    // Works out the range the splitter may move in, then places it where it stands for the drag.
    HRESULT BeginResize() override;
    // The anchor's size follows the splitter.
    void OnDragStep(const PointD& pointer) override;
    // The splitter is placed after its anchor again.
    HRESULT EndResize() override;
    // Fills the splitter's axis only: the range it may move in.
    void GetDragBounds(RectD& limits);
    void GetDragLimits(RectD& limits) override { GetDragBounds(limits); }
    // Pulls the splitter back within its limits by resizing the anchor. 0.
    HRESULT OnBoundsChanged(const PointL& parentSize) override;

    bool IsVertical() const { return mVertical != 0; }
    // The range of the last drag, in the parent's coordinates; the maximum is 2^52 for none.
    double GetMinPos() const { return mMinPos; }
    double GetMaxPos() const { return mMaxPos; }

protected:
    ~LSplitterBase() override = default;

private:
    int Axis() const { return mVertical != 0 ? 0 : 1; }
    double Position() const;
    // The sibling the splitter's position names; null when it names none.
    ControlRCPtr FindAnchor() const;
    // Narrows lo..hi by what each dependant's limits allow; evaluated sizes the layout is about to
    // give them, or their current ones.
    void LimitByDependants(double pos, bool evaluated, double& lo, double& hi);

    LONG mVertical;
    double mMinPos = 0;
    double mMaxPos = 0;
    double mSavedAbsOffset = 0;
    float mSavedRelOffset = 0;
    ControlRCPtr mAnchor;
    double mAnchorSize = 0;
    double mStartPos = 0;
};

class LSplitterH : public LSplitterBase
{
public:
    LSplitterH(const ControlRCPtr& parent, const WideString& name) : LSplitterBase(parent, name, 0) {}

protected:
    ~LSplitterH() override = default;
};

class LSplitterV : public LSplitterBase
{
public:
    LSplitterV(const ControlRCPtr& parent, const WideString& name) : LSplitterBase(parent, name, 1) {}

protected:
    ~LSplitterV() override = default;
};
} // namespace QV
