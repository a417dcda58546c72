/*
 * Builds a control and its children from a descriptor, and applies a new descriptor to a control
 * that already exists. RunCreationSequence sets the string table, applies the descriptor, makes
 * the children through the factory and then initializes. Until mInitialized is set,
 * ApplyDescriptor fills in a new control; afterwards it replaces the layout, looks and font but
 * carries over the state the program set, and matches the existing children to the new descriptors
 * by name. The order matters, because later steps read the table, descriptor and layout stored by
 * earlier ones.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace QV
{
namespace
{
const WCHAR* const InitialValueParam = u"INITIAL_VALUE";
const WCHAR* const NotFocusableParam = u"NOT_FOCUSABLE";
const WCHAR* const UseParentToolTipParam = u"USE_PARENT_TOOLTIP";
const WCHAR* const WantsTabParam = u"WANTS_TAB";
const WCHAR* const DeferCreateParam = u"DEFER_CREATE";
const WCHAR* const LabelKey = u"LABEL";
const WCHAR* const ToolTipKey = u"TOOLTIP";
const WCHAR* const LocalHotKeyPrefix = u"LHK";

LONG LayoutOrderOf(const LControlDescriptor* descriptor)
{
    // Without a layout the order is the largest LONG, so such a control belongs behind those that
    // state an order.
    if (descriptor == nullptr || !descriptor->GetLayout())
        return std::numeric_limits<LONG>::max();
    return descriptor->GetLayout()->lOrder;
}

LControlFactory* Factory()
{
    IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetControlFactory() : nullptr;
}

// A child that cannot be made is left out; its siblings are still made.
ControlRCPtr CreateThroughFactory(const RCPtr<LControlDescriptor>& descriptor, const ControlRCPtr& parent)
{
    LControlFactory* factory = Factory();
    if (factory == nullptr)
    {
        DebugOut() << "no control factory to create \"" << descriptor->GetControlName().ToNarrow().GetBuffer()
                   << "\"" << std::endl;
        return nullptr;
    }
    try
    {
        return factory->CreateControl(descriptor, parent);
    }
    catch (const std::exception& error)
    {
        DebugOut() << "control \"" << descriptor->GetControlName().ToNarrow().GetBuffer()
                   << "\" not created: " << error.what() << std::endl;
        return nullptr;
    }
}

// Whether any "LHK" entry of the table gave the bindings a command.
bool HasLocalBinding(const LStringTable& table, const KeyBindingTable& bindings)
{
    // The dot is part of the lead, so a key such as "LHKX.A" does not match.
    const WideString lead = WideString(LocalHotKeyPrefix) + WideString(u".");
    for (const auto& entry : table.GetEntryMap())
    {
        const WideString& key = entry.first;
        if (!(key.Mid(0, lead.GetLength()) == lead))
            continue;
        int lastDot = -1;
        for (int at = 0; at < key.GetLength(); ++at)
            if (key.GetBuffer()[at] == u'.')
                lastDot = at;
        // The command is what follows the last dot: "LHK.A.B" asks for "B". The lead guarantees at
        // least one dot.
        if (bindings.HasCommand(key.Mid(lastDot + 1)))
            return true;
    }
    return false;
}

bool AnyRelativeLimit(const LLayoutDescriptor& layout)
{
    return layout.xMinimum.relative || layout.yMinimum.relative || layout.xMaximum.relative ||
           layout.yMaximum.relative;
}

// One axis is enough, by position or by size; the minimum and maximum limits are not looked at.
bool FollowsParent(const LLayoutDescriptor& layout)
{
    const auto byParent = [](LONG kind) { return kind == PositionParent || kind == PositionClient; };
    return byParent(layout.xPosition.referenceKind) || byParent(layout.yPosition.referenceKind) ||
           layout.xSize.referenceKind == SizeParent || layout.xSize.referenceKind == SizeClient ||
           layout.ySize.referenceKind == SizeParent || layout.ySize.referenceKind == SizeClient;
}
} // namespace

bool LControl::ParentNeedsSort(const ControlRCPtr& parent, const RCPtr<LControlDescriptor>& descriptor)
{
    if (!parent || parent->mChildren.GetCount() == 0)
        return false;
    const ControlRCPtr& last = parent->mChildren.GetAt(parent->mChildren.GetCount() - 1);
    // Comparing with the last child is enough while the list is in order. If the last has order 5,
    // a 3 needs a sort and another 5 does not.
    return LayoutOrderOf(descriptor.Get()) < LayoutOrderOf(last->mDescriptor.Get());
}

WideString LControl::DescriptorControlName(const RCPtr<LControlDescriptor>& descriptor)
{
    return descriptor ? descriptor->GetControlName() : WideString();
}

void LControl::ThrowMissingPart(const char* className, const WideString& name)
{
    const std::string message = std::string(className) + " couldn't find " + name.ToNarrow().GetBuffer();
    ThrowNullPointer(message.c_str());
}

void LControl::RunCreationSequence(const RCPtr<LControlDescriptor>& descriptor,
                                   const RCPtr<IRootWindow>& rootWindow, bool sortParent)
{
    // Set first, because ApplyDescriptor treats a control with a root window as the top one.
    mRootWindow = rootWindow;
    if (descriptor)
    {
        // Before ApplyDescriptor, which takes the first text from the table's label.
        SetStringTable(descriptor);
        ApplyDescriptor(descriptor);
    }
    // Only now does the control hold its descriptor, from which its layout order is read.
    if (sortParent && mParent)
        mParent->mChildren.Sort();
    if (descriptor)
        CreateChildren(descriptor);
    Initialize();
    PostInitialize();
    // Set last: from here on, ApplyDescriptor takes the path for an existing control.
    mInitialized = true;
}

bool LControl::IsTrueFlag(const WideString& text)
{
    // Case and surrounding blanks do not matter, so " True " counts; "1" or "yes" is false.
    return text.ToLower().Trim() == u"true";
}

bool LControl::GetCreateParam(const WideString& name, WideString& text) const
{
    return mDescriptor && mDescriptor->createParams && mDescriptor->createParams->Lookup(name, text);
}

// CreateChildren passes over a deferred child, which GetOrCreateChild then makes when it is asked
// for by name.
bool LControl::IsDeferred(const LControlDescriptor& childDescriptor)
{
    WideString text;
    return childDescriptor.createParams && childDescriptor.createParams->Lookup(DeferCreateParam, text) &&
           IsTrueFlag(text);
}

void LControl::SetStringTable(const RCPtr<LControlDescriptor>& descriptor)
{
    // The control gets a copy of its own; a descriptor without a table leaves the present one in
    // place.
    if (descriptor && descriptor->stringTable)
        mStringTable = LStringTable::CopyOf(*descriptor->stringTable);
}

WideString LControl::GetTableString(const WideString& key)
{
    WideString text;
    if (const RCPtr<LStringTable> table = GetStringTable())
        table->Lookup(key, text);
    return text;
}

// Runs once during creation and again for each later descriptor. On a later run the visible and
// enabled flags, look weights, text and children are set aside before their holders are replaced,
// then merged with what the new descriptor says. A null descriptor is refused before anything
// changes.
HRESULT LControl::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor)
        return E_INVALIDARG;
    const bool again = mInitialized;
    bool keptVisible = true;
    bool keptEnabled = true;
    if (again && mLayout)
    {
        keptVisible = mLayout->visible;
        keptEnabled = mLayout->enabled;
    }
    // A skin that says the same as the one before leaves the state the program gave the control
    // since: a device-bound control stays as the device set it.
    const bool skinEnabledBefore = again ? mSkinEnabled : keptEnabled;
    // The counts above are settled before the layout that they count is replaced.
    if (again || IsUnclipped())
        SetClip(true);

    mDescriptor = descriptor;
    // Cloned because SetShown, SetEnabled and FillClientArea write into the layout, and the
    // descriptor must keep its own values.
    mLayout = descriptor->GetLayout() ? descriptor->GetLayout()->Clone() : nullptr;
    mSkinEnabled = !mLayout || mLayout->enabled;
    mLayoutFollowsParent = mLayout && FollowsParent(*mLayout);
    mHasRelativeLimits = mLayout && AnyRelativeLimit(*mLayout);
    if (mRootWindow && mLayout)
    {
        // A top control counts as visible whatever its descriptor says. keptVisible is set too, so
        // the comparison below finds no difference and SetShown is not called.
        mLayout->visible = true;
        keptVisible = true;
        if (again)
        {
            // The window stays where it is; a class may still adjust the rectangle offered.
            LONG clientX = 0, clientY = 0, clientWidth = 0, clientHeight = 0;
            mRootWindow->GetClientArea(clientX, clientY, clientWidth, clientHeight);
            RectD bounds{static_cast<double>(clientX), static_cast<double>(clientY), mWidth, mHeight};
            auto* host = dynamic_cast<ILayoutHost*>(mRootWindow.Get());
            // Only S_FALSE moves the window, to the rectangle as AdjustTopBounds left it.
            if (AdjustTopBounds(bounds) == S_FALSE && host != nullptr)
                host->SetWindowRect(bounds.ToRect());
        }
    }
    if (again && mLayout)
    {
        const bool visible = mLayout->visible;
        const bool enabled = mLayout->enabled;
        // The old state is put back first, since SetShown and SetEnabled return early when nothing
        // differs; this way a real change also moves the focus, evaluates the conditions and
        // invalidates.
        mLayout->visible = keptVisible;
        mLayout->enabled = keptEnabled;
        if (visible != keptVisible)
            SetShown(visible);
        // If both skins say enabled and the device has disabled the control, enabled equals
        // skinEnabledBefore and the control stays disabled. A skin that turns from enabled to
        // disabled does disable it.
        if (enabled != skinEnabledBefore && enabled != keptEnabled)
            SetEnabled(enabled);
        ReadFocusability();
    }
    if (descriptor->font)
    {
        mXOverflow = descriptor->font->xOverflow;
        mYOverflow = descriptor->font->yOverflow;
    }
    // The control's state stays in the looks it keeps; without this an edited control would
    // show no look at all.
    const std::vector<double> keptWeights = again ? mLookWeights : std::vector<double>();
    ApplyLooks(*descriptor);
    if (again)
    {
        // The skins may differ in their number of looks, so only the shared part is copied.
        // Weights {0, 0, 1} put on two looks leave {0, 0}, and the first look is then selected.
        const size_t common = std::min(keptWeights.size(), mLookWeights.size());
        std::copy_n(keptWeights.begin(), common, mLookWeights.begin());
        if (!mLookWeights.empty() && std::all_of(mLookWeights.begin(), mLookWeights.end(),
                                                 [](double weight) { return weight == 0.0; }))
            SelectLook(0);
    }
    ApplyFont(*descriptor);

    if (!again)
    {
        if (mStringTable)
            ChangeText(GetTableString(LabelKey), false);
    }
    else
    {
        // An edited string table reaches a control that still shows its old label; a text set
        // since stays.
        WideString kept = mText;
        if (descriptor->stringTable)
        {
            // Compared before the new table is set, while the old label can still be read. With
            // the label going from "Play" to "Start", a control showing "Play" changes to "Start",
            // and one set to "Stop" keeps it.
            const bool showsLabel = mStringTable && kept == GetTableString(LabelKey);
            SetStringTable(descriptor);
            if (showsLabel)
                kept = GetTableString(LabelKey);
        }
        // Carried out whatever the text is, so that the new looks get it; a sentinel text would
        // stop a text that equals the sentinel.
        CarryOutTextChange(kept, false);
    }

    if (IsUnclipped() && mParent)
        mParent->IncrementUnclippedCount();
    if (mParent)
        mParent->mChildren.AdvanceOrderStamp();

    // These references keep the children alive while the list is empty.
    std::vector<ControlRCPtr> kept;
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
        kept.push_back(mChildren.GetAt(i));
    mChildren.Clear();
    // The focused descendant has just left the list, so this control takes the focus itself.
    if (mContainsFocus)
        SetFocus(true);
    // Cleared only here, because the window bounds above still needed the old size.
    mX = mY = mWidth = mHeight = 0;
    UpdateLayout();

    if (again)
    {
        ReattachChildren(*descriptor, kept);
        // Initialize is not run again, so the hot keys and the sibling key subscription are not
        // set up twice.
        PostInitialize();
        mChildren.AdvanceOrderStamp();
        // The new layout's own position and size give way to the client area, since the window
        // keeps its size; the UpdateLayout below applies that.
        if (mRootWindow)
            FillClientArea();
        UpdateLayout();
        InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, !IsUnclipped());
    }
    else
    {
        SelectLook(0);
        // Stored now, so that the first evaluation announces only what changes after creation.
        mConditions->mPreviousFlags = mConditions->mFlags;
        mConditions->mFlags = GetConditionFlags();
        mConditions->mPointX = mDrag.anchor.x;
        mConditions->mPointY = mDrag.anchor.y;
    }
    return S_OK;
}

void LControl::ApplyLooks(const LControlDescriptor& descriptor)
{
    // Emptied before the skin is looked at, so a descriptor without one leaves the control with no
    // looks.
    mLooks.clear();
    mLookWeights.clear();
    const RCPtr<LSkinDescriptor>& skin = descriptor.GetSkinDescriptor();
    if (!skin || !skin->GetLookList())
        return;
    const LookList& list = *skin->GetLookList();
    for (ULONG i = 0; i < list.GetCount(); ++i)
    {
        const RCPtr<LLookDescriptor>& entry = list.GetData()[i];
        // A null entry still adds an empty look, which keeps the look indices equal to those of
        // the skin's list.
        AddLook(entry ? LLook::Create(entry, mXOverflow == LFontDescriptor::OverflowWrap) : RCPtr<LLook>());
    }
}

void LControl::ApplyFont(const LControlDescriptor& descriptor)
{
    mInheritParentFont = descriptor.inheritsFromParent;
    // Passed on even when the descriptor has no font, so a font from an earlier descriptor does
    // not linger.
    FontSpec spec;
    if (descriptor.font)
    {
        spec.family = descriptor.font->family;
        spec.size = descriptor.font->size;
        spec.style = descriptor.font->style;
        spec.relative = descriptor.font->sizeIsRelative;
    }
    mFontSizeRelative = spec.relative;
    SetFontSpec(spec);
}

void LControl::ReattachChildren(const LControlDescriptor& descriptor, std::vector<ControlRCPtr>& kept)
{
    // Stays set until each child is handled; the one layout pass comes after it is cleared.
    mInLayout = true;
    if (const ControlDescriptorList* children = descriptor.GetChildren())
    {
        for (ULONG i = 0; i < children->GetCount(); ++i)
        {
            const RCPtr<LControlDescriptor>& childDescriptor = children->GetData()[i];
            if (!childDescriptor)
                continue;
            ControlRCPtr child;
            for (auto at = kept.begin(); at != kept.end(); ++at)
            {
                if ((*at)->mName == childDescriptor->GetControlName())
                {
                    child = *at;
                    // A matched child leaves the list, so two descriptors of the same name are
                    // paired with two children of that name in turn.
                    kept.erase(at);
                    break;
                }
            }
            // Where no name matched, child is null and a new control is made from the descriptor.
            OnChildAttached(child, childDescriptor);
        }
    }
    // Children the new descriptor no longer names get a null descriptor, with which
    // OnChildAttached does not put them back.
    for (const ControlRCPtr& child : kept)
        OnChildAttached(child, nullptr);
    mInLayout = false;
    if (mChildren.GetCount() > 0)
        UpdateLayout();
}

void LControl::FillClientArea()
{
    if (!mLayout)
        return;
    for (LayoutReference* position : {&mLayout->xPosition, &mLayout->yPosition})
    {
        position->anchor = 0;
        position->referenceKind = PositionClient;
        position->referenceName = WideString();
        position->relOffset = 0;
        position->absOffset = 0;
    }
    for (LayoutReference* size : {&mLayout->xSize, &mLayout->ySize})
    {
        size->referenceKind = SizeClient;
        size->referenceName = WideString();
        // All of the client size with nothing added: a client width of 800 gives a width of 800.
        size->relOffset = 1.0f;
        size->absOffset = 0;
    }
}

// A child with a descriptor is attached and updated, a descriptor alone makes a new child, a child
// alone is left out with S_FALSE, and neither is E_FAIL. S_OK for a new child does not prove that
// it was made, since CreateThroughFactory only logs a failure.
HRESULT LControl::OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor)
{
    if (child)
    {
        if (!descriptor)
            return S_FALSE;
        // The parent comes first, because ApplyDescriptor updates the parent's unclipped count and
        // order stamp.
        const HRESULT result = child->SetParent(ControlRCPtr(this));
        if (result >= 0)
            child->ApplyDescriptor(descriptor);
        return result;
    }
    if (!descriptor)
        return E_FAIL;
    CreateThroughFactory(descriptor, ControlRCPtr(this));
    return S_OK;
}

HRESULT LControl::CreateChildren(const RCPtr<LControlDescriptor>& descriptor)
{
    mChildren.Clear();
    if (descriptor)
    {
        if (const ControlDescriptorList* children = descriptor->GetChildren())
        {
            const ControlRCPtr self(this);
            for (ULONG i = 0; i < children->GetCount(); ++i)
            {
                const RCPtr<LControlDescriptor>& childDescriptor = children->GetData()[i];
                if (childDescriptor && !IsDeferred(*childDescriptor))
                    CreateThroughFactory(childDescriptor, self);
            }
        }
    }
    // Laid out once after the whole list, and also when there are no children.
    UpdateLayout();
    return S_OK;
}

ControlRCPtr LControl::GetOrCreateChild(const WideString& name)
{
    if (ControlRCPtr child = GetChild(name))
        return child;
    if (!mDescriptor)
        return nullptr;
    if (const ControlDescriptorList* children = mDescriptor->GetChildren())
    {
        const ControlRCPtr self(this);
        for (ULONG i = 0; i < children->GetCount(); ++i)
        {
            const RCPtr<LControlDescriptor>& childDescriptor = children->GetData()[i];
            // Deferral is not asked about here, as the request by name is what a deferred child
            // waits for.
            if (childDescriptor && childDescriptor->GetControlName() == name)
                CreateThroughFactory(childDescriptor, self);
        }
    }
    // Looked up again, so a creation that failed gives null.
    return GetChild(name);
}

HRESULT LControl::Initialize()
{
    mNotificationCenter = LNotificationCenterManager::GetDefaultCenter();
    // Subscriptions made before, such as idle requests, keep their entries.
    GetHandlerMap();
    // Comes before the early return, since the creation parameters do not depend on a string
    // table.
    ReadCreateParams();
    if (!mStringTable)
        return S_OK;
    mToolTipText = GetTableString(ToolTipKey);
    mKeyBindings.LoadFromStringTable(mStringTable.Get(), LocalHotKeyPrefix);
    // The parent's sibling key notification is subscribed to only if some local hot key really
    // gave a command.
    if (mParent && HasLocalBinding(*mStringTable, mKeyBindings))
        mHandler->RegisterForNotification(&LControl::OnSiblingKeyNotification,
                                          NotificationDistributorRCPtr(mParent.Get()), NID_SIBLING_KEY);
    return S_OK;
}

HRESULT LControl::ReadCreateParams()
{
    if (!mDescriptor || !mDescriptor->createParams)
    {
        // Needed here as well: without parameters the layout's tab stop still decides.
        ReadFocusability();
        return S_OK;
    }
    WideString text;
    if (GetCreateParam(InitialValueParam, text))
        OnValueChange(text.ToDouble());
    ReadFocusability();
    if (GetCreateParam(UseParentToolTipParam, text))
        mUseParentToolTip = IsTrueFlag(text);
    if (GetCreateParam(WantsTabParam, text))
        mWantsTab = IsTrueFlag(text);
    return S_OK;
}

// The creation parameter wins over the layout. A tabStop of -1 makes the control not focusable,
// unless NOT_FOCUSABLE is given as "false"; a tabStop of 0 leaves it focusable. ApplyDescriptor
// calls this again when the layout is replaced.
void LControl::ReadFocusability()
{
    WideString text;
    if (GetCreateParam(NotFocusableParam, text))
        SetNotFocusable(IsTrueFlag(text));
    else
        SetNotFocusable(mLayout && mLayout->tabStop < 0);
}
} // namespace QV
