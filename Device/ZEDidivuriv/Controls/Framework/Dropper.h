// Droppers: small controls the user drags freely over their parent, like a drag image, carrying a
// payload to wherever they are let go. A dropper the parent keeps as an overlay goes away when the
// drag ends; one that is a plain child stays where it was dropped. LDropper carries any counted
// object, LFileDropper a file path; otherwise the two behave alike. A dropper never takes the
// keyboard focus. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
class LDropperBase : public LControl
{
public:
    LDropperBase(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

    // Not focusable and shown, whatever the create parameters said. 0.
    HRESULT PostInitialize() override;
    // Stays not focusable: a new skin reads the focus parameters again.
    void SetNotFocusable(bool notFocusable) override;
    // A left press arms a free drag on both axes and asks for the front of the siblings.
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    // The base's end of the drag, then the dropper leaves its parent's overlays; a plain child is
    // refused there and stays. The base's result.
    HRESULT EndResize() override;

protected:
    ~LDropperBase() override = default;
};

class LDropper : public LDropperBase
{
public:
    LDropper(const ControlRCPtr& parent, const WideString& name) : LDropperBase(parent, name) {}

    const RCPtr<LRefCountedObject>& GetPayload() const { return mPayload; }
    void SetPayload(const RCPtr<LRefCountedObject>& payload) { mPayload = payload; }

protected:
    ~LDropper() override = default;

private:
    RCPtr<LRefCountedObject> mPayload;
};

class LFileDropper : public LDropperBase
{
public:
    LFileDropper(const ControlRCPtr& parent, const WideString& name) : LDropperBase(parent, name) {}

    const WideString& GetFilePath() const { return mFilePath; }
    void SetFilePath(const WideString& path) { mFilePath = path; }

protected:
    ~LFileDropper() override = default;

private:
    WideString mFilePath;
};
} // namespace QV
