/*
 * Gives labels the text that belongs to their selected look and runs tool tips on a clock. Start
 * takes an idle-update request and either shows the tip at once or leaves it waiting; OnIdleUpdate
 * then compares tick counts and calls ShowNow or Stop. Stop returns the request, records the
 * hiding time that every tip shares, and leaves the closing to the parent's queue. Start must
 * therefore come first, and Stop balances its request.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlClock.h"
#include "Device/ZEDidivuriv/ControlBase/Control/InputHost.h"
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
const WCHAR* const LookTextPrefix = u"LABEL.LOOK.";
// Used as a cap on the magnitude, it leaves room to negate the result and to do each step without
// overflow.
constexpr long long IntegerLimit = 1LL << 62;

bool IsBlank(WCHAR unit)
{
    return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
}
} // namespace

long long ReadLeadingInteger(const WideString& text, bool& digits)
{
    const WCHAR* unit = text.GetBuffer();
    digits = false;
    if (unit == nullptr)
        return 0;
    while (IsBlank(*unit))
        ++unit;
    bool negative = false;
    // The sign is consumed even if no digit follows, so "- 3" stops at the blank and answers 0
    // with digits false.
    if (*unit == u'+' || *unit == u'-')
        negative = *unit++ == u'-';
    long long value = 0;
    for (; *unit >= u'0' && *unit <= u'9'; ++unit)
    {
        digits = true;
        const long long digit = *unit - u'0';
        // The test comes before the multiplication so that nothing overflows: 12 followed by 3
        // gives 123, while a value too large for another digit becomes the cap and stays there.
        value = value > (IntegerLimit - digit) / 10 ? IntegerLimit : value * 10 + digit;
    }
    return negative ? -value : value;
}

WideString ClippedTextOrToolTip(LControl& control)
{
    return control.IsTextClipped() ? control.GetText() : control.GetToolTipTextMember();
}

// The label.

LLabel::LLabel(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

HRESULT LLabel::SelectLook(LONG index)
{
    // The look goes first: an index it refuses returns here, before the text is touched, even if
    // the table has a key for it.
    const HRESULT result = SetLookWeight(index, 1.0, true);
    if (result < 0)
        return result;
    const RCPtr<LStringTable> table = GetStringTable();
    if (!table)
        return result;
    LStringTable::TextList entries;
    table->FindEntriesWithPrefix(LookTextPrefix, entries);
    const int prefixLength = WideString(LookTextPrefix).GetLength();
    for (ULONG i = 0; i < entries.GetCount(); ++i)
    {
        const Pair<WideString, WideString>& entry = *entries.GetAt(i);
        bool digits = false;
        // The digits flag is not consulted, so a key without a number counts as look 0. The loop
        // runs on after a match, which lets a later entry for the same look win.
        if (ReadLeadingInteger(entry.key.Mid(prefixLength), digits) == index)
            SetText(entry.value);
    }
    return result;
}

HRESULT LLabel::PostInitialize()
{
    SetNotFocusable(true);
    return S_OK;
}

WideString LLabel::GetToolTipText()
{
    return ClippedTextOrToolTip(*this);
}

// The tool tip.

DWORD LToolTip::sLastHiddenTime = 0;

LToolTip::LToolTip(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

HRESULT LToolTip::ReadCreateParams()
{
    SetNotFocusable(true);
    return S_OK;
}

HRESULT LToolTip::PostInitialize()
{
    SetShown(false);
    return S_OK;
}

void LToolTip::Start()
{
    const ControlRCPtr hold(this);
    LONG screenX = 0, screenY = 0, width = 0, height = 0;
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    LayoutLimit minimum, maximum;
    // Without a window there is no width to keep within.
    if (window && window->GetClientArea(screenX, screenY, width, height) &&
        GetSizeParams(0, minimum, maximum) == S_OK)
    {
        // The limit becomes a plain pixel count with no reference: a client width of 200 gives
        // 192.
        maximum.relative = false;
        maximum.referenceName = WideString();
        maximum.absOffset = static_cast<double>(width) - WidthMargin;
        SetSizeParams(0, minimum, maximum);
    }
    // Read before the state changes below, since both branches overwrite it.
    const bool wasHidden = mState == Hidden;
    const DWORD now = ControlMilliseconds();
    mStartTime = now;
    // Unsigned subtraction survives the wrap of the tick count: hidden at 0xFFFFFFF0 and started
    // at 0x10 is 32 ms, so the tip shows at once.
    if (static_cast<DWORD>(now - sLastHiddenTime) < ChainWindow)
        ShowNow(now);
    else
        mState = Waiting;
    // A second start keeps the one request the first took.
    if (wasHidden && !mIdleHeld)
    {
        mIdleHeld = true;
        RequestIdleUpdate();
    }
}

void LToolTip::ShowNow(DWORD now)
{
    mState = Shown;
    // The display time counts from the showing, not from Start. Placing comes before showing so
    // that the tip does not appear at its former position.
    mStartTime = now;
    Place();
    SetShown(true);
}

void LToolTip::OnIdleUpdate()
{
    const DWORD now = ControlMilliseconds();
    const DWORD elapsed = now - mStartTime;
    if (mState == Waiting && elapsed > ShowDelay)
        ShowNow(now);
    else if (mState == Shown && elapsed > ShowDuration)
        Stop();
}

void LToolTip::Stop()
{
    const ControlRCPtr hold(this);
    if (mState != Hidden)
    {
        mState = Hidden;
        if (mIdleHeld)
        {
            // Cleared before the release, so a nested Stop cannot give the request back twice.
            mIdleHeld = false;
            ReleaseIdleUpdate();
        }
    }
    // A tip stopped while still waiting was not visible and must not shorten the next tip's delay.
    if (IsShown(false))
        sLastHiddenTime = ControlMilliseconds();
    if (const ControlRCPtr parent = GetParent())
        parent->QueueClose(ControlRCPtr(this));
}

void LToolTip::Place()
{
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    auto* host = dynamic_cast<IInputHost*>(window.Get());
    if (!window || host == nullptr)
        return;
    const PointL pointer = host->GetCursorPos();
    LONG screenX = 0, screenY = 0, clientWidth = 0, clientHeight = 0;
    window->GetClientArea(screenX, screenY, clientWidth, clientHeight);
    const RectD rect = GetRect();
    const LONG width = PointD(rect.width, 0).ToPoint().x;
    const LONG height = PointD(0, rect.height).ToPoint().y;

    LONG x = pointer.x;
    // With a client width of 200, a 60 wide tip at pointer 180 would end at 240, so it moves to
    // 140.
    if (x + width > clientWidth)
        x = clientWidth - width;
    LONG y = pointer.y + PointerGap;
    if (y + height > clientHeight)
        y = clientHeight - height;
    // The clamp to zero comes last, so a tip larger than the window keeps its top left corner
    // inside.
    x = std::max<LONG>(x, 0);
    y = std::max<LONG>(y, 0);

    // The origin of the parent's content in the window: where the tip's position counts from,
    // the parent's look inset included.
    PointD origin(0, 0);
    if (const ControlRCPtr& parent = GetParent())
    {
        const PointD root = parent->GetRootPosition();
        const RCPtr<LLook> look = parent->GetLookAt(parent->GetActiveLookIndex());
        const RectL content = look ? look->GetClientRect() : RectL{};
        const PointD scroll = parent->GetScrollOffset();
        origin = PointD(root.x + content.x - scroll.x, root.y + content.y - scroll.y);
    }
    const PointL offset = origin.ToPoint();

    AxisPlacement horizontal, vertical;
    if (GetLayoutParams(0, horizontal) != S_OK || GetLayoutParams(1, vertical) != S_OK)
        return;
    // Only the offsets change; the rest of each placement stays as read. A parent at 30 with an
    // inset of 3 and no scroll has its origin at 33, so window position 10 becomes -23.
    horizontal.position.absOffset = static_cast<double>(x) - offset.x;
    vertical.position.absOffset = static_cast<double>(y) - offset.y;
    SetLayoutParams(horizontal, vertical);
}
} // namespace QV
