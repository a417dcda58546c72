// Two small display controls. A label shows a text, and its string table may give one text per
// look, so that the look an owner selects also sets the text. A tool tip is the window-less popup
// a control shows near the pointer: started, it waits half a second, shows for five and then hides
// and has itself closed. User-interface thread only, the tips' shared last-hidden time included.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"

namespace QV
{
class LLabel : public LControl
{
public:
    LLabel(const ControlRCPtr& parent, const WideString& name);

    // The look alone shows, and the text its string table gives for that look, if any: the
    // result of selecting the look.
    HRESULT SelectLook(LONG index) override;
    // Never focusable. 0.
    HRESULT PostInitialize() override;
    // The caption itself when its look cuts it off, else the tool-tip text.
    WideString GetToolTipText() override;

protected:
    ~LLabel() override = default;
};

class LToolTip : public LControl, public IToolTipRole
{
public:
    enum State : int
    {
        Hidden = 0,
        Waiting = 1,
        Shown = 2,
    };
    // Milliseconds of the application's tick count.
    static constexpr DWORD ShowDelay = 500;
    static constexpr DWORD ShowDuration = 5000;
    // A tip started this soon after another one hid shows at once.
    static constexpr DWORD ChainWindow = 50;
    // How far below the pointer the tip's top edge goes.
    static constexpr LONG PointerGap = 20;
    // What the window's width leaves for the tip's.
    static constexpr LONG WidthMargin = 8;

    LToolTip(const ControlRCPtr& parent, const WideString& name);

    // IToolTipRole.
    void Start() override;
    void Stop() override;

    bool IsTransparentAt(const PointL& point) override { return false; }
    void OnIdleUpdate() override;
    // Never focusable; the control's own create parameters are not read. 0.
    HRESULT ReadCreateParams() override;
    // Hidden until its time comes. 0.
    HRESULT PostInitialize() override;

    int GetState() const { return mState; }
    // The tick count at which a shown tip last hid; shared by every tip.
    static DWORD GetLastHiddenTime() { return sLastHiddenTime; }
    static void SetLastHiddenTime(DWORD time) { sLastHiddenTime = time; }

protected:
    ~LToolTip() override = default;

private:
    void ShowNow(DWORD now);
    // Inside the window's client area, below the pointer.
    void Place();

    int mState = Hidden;
    DWORD mStartTime = 0;
    // Whether the tip holds its idle-update request.
    bool mIdleHeld = false;
    static DWORD sLastHiddenTime;
};

// What buttons, labels and items show as their tip: the caption when it is clipped, else the
// control's tool-tip text.
WideString ClippedTextOrToolTip(LControl& control);
// The leading decimal integer of a text: white space skipped, a sign allowed, reading stops at the
// first other unit. digits tells whether there was one; without, the answer is 0. Held within
// what 62 bits can say.
long long ReadLeadingInteger(const WideString& text, bool& digits);
} // namespace QV
