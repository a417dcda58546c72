// The input side of a control as its root window calls it. Pointer, wheel and key input arrive
// through the controls' own handlers; these are the calls that carry no event record.
#pragma once

namespace QV
{
class UITarget
{
public:
    // The control lost the pointer capture it held while pressed.
    virtual void OnCaptureReleased() {}
    // Pending input (an edit in progress) is taken over; false keeps the focus where it is.
    virtual bool CommitInput() { return true; }
    virtual void DropFocus() {}

protected:
    ~UITarget() = default;
};
} // namespace QV
