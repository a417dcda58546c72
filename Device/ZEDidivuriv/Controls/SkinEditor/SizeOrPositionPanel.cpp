/*
 * Edits one layout reference, be it a position, a size or a size limit, through a reference
 * choice, two offsets and a few controls that depend on the mode. FindChildren settles between
 * position and size by the choice the skin provides; SetSize and SetMinMaxSize then switch a size
 * panel between its two modes, and each getter answers only in its own mode. The setters fill the
 * fields under mLoading, which silences OnChildValueChange; otherwise a change goes out as
 * NID_VALUE_CHANGE, and a listener can read the values back through the getter.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/SizeOrPositionPanel.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>

namespace QV
{
namespace
{
using EditorFields::Part;
// Fixed items of the reference choice, their index being the reference kind.
constexpr const WCHAR* ChildReferences[] = {u"PARENT", u"CLIENT"};
constexpr const WCHAR* TopLevelReferences[] = {u"SCREEN", u"ACTIVE_WINDOW", u"MOUSE_POSITION"};
// Third in the list for sizes, but first in the list for limits.
constexpr WCHAR SelfReference[] = u"SELF";
// The fixed counts are also the index of the first item after the fixed ones: with PARENT and
// CLIENT at 0 and 1, the first sibling of a position is item 2.
constexpr LONG PositionFixedCount = 2;
constexpr LONG TopLevelFixedCount = 3;
// SELF takes index 2 in a size list, so the sibling names start at 3.
constexpr LONG SizeFixedCount = 3;
// Only SELF is fixed here, so index 1 already means a relative limit.
constexpr LONG MinMaxFixedCount = 1;

// Range, decimal places (0: left as the skin has them) and step of a numeric field.
struct FieldSetup
{
    double minimum;
    double maximum;
    LONG decimalPlaces;
    double step;
};
constexpr FieldSetup AnchorSetup{0, 1, 4, 0.05};
constexpr FieldSetup AbsoluteSetup{-9999, 9999, 0, 1};
constexpr FieldSetup RelativeSetup{-999.9999, 999.9999, 4, 0.05};

void SetUp(LNumericUpDown& field, const FieldSetup& setup)
{
    field.SetValueRange(setup.minimum, setup.maximum, 0);
    if (setup.decimalPlaces > 0)
        field.SetDecimalPlaces(setup.decimalPlaces);
    field.SetIncrement(setup.step);
}

} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LSizeOrPositionPanel, LPanel)

LSizeOrPositionPanel::LSizeOrPositionPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name)
{
}

LSizeOrPositionPanel::~LSizeOrPositionPanel()
{
    // The handler holds a raw pointer to this panel, so it is dropped before the panel's members
    // go.
    mNotificationHandlerRCPtr = nullptr;
}

// The name of the reference choice decides the mode: a position panel must also have its docked
// button and anchor, while a size panel needs only the choice. Both need the two offset fields. On
// false the fields found so far stay set, so mReady and not a single field tells whether the panel
// can be used.
bool LSizeOrPositionPanel::FindChildren()
{
    mReferenceChoice = GetPart<LComboBox>(u"comboBoxPositionToControl");
    if (mReferenceChoice)
    {
        mMode = PositionMode;
        mDocked = GetPart<LButton>(u"buttonIsDocked");
        mAnchor = GetPart<LNumericUpDown>(u"numericUpDownAnchor");
        if (!mDocked || !mAnchor)
            return false;
    }
    else
    {
        mMode = SizeMode;
        mReferenceChoice = GetPart<LComboBox>(u"comboBoxSizeToControl");
        if (!mReferenceChoice)
            return false;
    }
    LControl* const offsets = GetChild(u"relativeAbsolutePanel").Get();
    mAbsolute = Part<LNumericUpDown>(offsets, u"numericUpDownAbsSize");
    mRelative = Part<LNumericUpDown>(offsets, u"numericUpDownRelativeSize");
    if (!mAbsolute || !mRelative)
        return false;
    // Optional; but a sibling-type panel without its three buttons cannot say which length.
    mSiblingTypePanel = GetPart<LPanel>(u"sizeToSibTypePanel");
    if (mSiblingTypePanel)
    {
        mToLayout = mSiblingTypePanel->GetPart<LButton>(u"toSibLayout");
        mToWidth = mSiblingTypePanel->GetPart<LButton>(u"toSibWidth");
        mToHeight = mSiblingTypePanel->GetPart<LButton>(u"toSibHeight");
        if (!mToLayout || !mToWidth || !mToHeight)
            return false;
    }
    return true;
}

HRESULT LSizeOrPositionPanel::Initialize()
{
    const HRESULT base = LPanel::Initialize();
    if (FAILED(base))
        return base;
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LSizeOrPositionPanel>>(
        new LNotificationHandler<LSizeOrPositionPanel>(this));
    // Stays up until the function returns, so that a notification raised during the set-up is not
    // passed on as an edit.
    const FlagScope loading(mLoading);
    // Each setter and getter tests this flag first, so a panel that failed here answers E_FAIL
    // instead of using an empty field.
    mReady = FindChildren();
    if (!mReady)
        return E_FAIL;
    if (mAnchor)
        SetUp(*mAnchor, AnchorSetup);
    SetUp(*mAbsolute, AbsoluteSetup);
    SetUp(*mRelative, RelativeSetup);
    // The layout button stands for the plain named kind, the one GetSize returns when neither
    // width nor height is on.
    if (mToLayout)
        mToLayout->SetChecked(true);
    // Skips the children this panel does not have: a size panel has no docked button or anchor,
    // and the sibling-type buttons are optional.
    const auto listen = [this](const ControlRCPtr& child, const WCHAR* id)
    {
        if (child)
            mNotificationHandlerRCPtr->RegisterForNotification(&LSizeOrPositionPanel::OnChildValueChange,
                                                               NotificationDistributorRCPtr(child.Get()), id);
    };
    listen(mDocked, NID_VALUE_CHANGE);
    listen(mAnchor, NID_VALUE_CHANGE);
    listen(mToLayout, NID_VALUE_CHANGE);
    listen(mToWidth, NID_VALUE_CHANGE);
    listen(mToHeight, NID_VALUE_CHANGE);
    listen(mAbsolute, NID_VALUE_CHANGE);
    listen(mRelative, NID_VALUE_CHANGE);
    // The choice reports a new selection under its own notification name, but it ends in the same
    // handler as the value changes.
    listen(mReferenceChoice, NID_SELECTION_CHANGE);
    return S_OK;
}

void LSizeOrPositionPanel::SetOffsets(double absolute, float relative)
{
    EditorFields::SetValue(*mAbsolute, absolute);
    EditorFields::SetValue(*mRelative, relative);
}

// An unknown name, or a choice without a list, falls back to item 0: PARENT for a child's position
// or size, SELF for a limit.
LONG LSizeOrPositionPanel::IndexOfName(const WideString& name) const
{
    const ListBoxRCPtr& list = mReferenceChoice->GetListBox();
    const LONG found = list ? list->FindItemByText(name, true) : -1;
    return found >= 0 ? found : 0;
}

// Does nothing where the skin has no sibling-type panel, so the callers need not ask.
void LSizeOrPositionPanel::ShowSiblingTypes(bool show)
{
    if (!mSiblingTypePanel)
        return;
    if (show)
        mSiblingTypePanel->StartExpand(1);
    else
        mSiblingTypePanel->StartCollapse(1);
}

bool LSizeOrPositionPanel::IsSiblingTypeButton(const LControl* control) const
{
    // The null test is needed because the three fields are empty in a panel without these buttons,
    // and a null sender would then match them.
    return control != nullptr &&
           (control == mToLayout.Get() || control == mToWidth.Get() || control == mToHeight.Get());
}

// Lists the fixed items first and the siblings after them. With siblings "List" and "Title" a
// child gets four items, PARENT, CLIENT, List and Title, and a reference named "Title" selects
// index 3. A top-level position gets its three fixed items and no siblings.
HRESULT LSizeOrPositionPanel::SetPosition(const LayoutReference& position, bool docked,
                                          const std::vector<WideString>& siblingNames, bool topLevel)
{
    if (!mReady || mMode != PositionMode)
        return E_FAIL;
    const FlagScope loading(mLoading);
    SetOffsets(position.absOffset, position.relOffset);
    // The two arrays differ in length, so the choice between them yields a plain pointer;
    // fixedCount has to carry the length and bound the loop below.
    const auto& fixed = topLevel ? TopLevelReferences : ChildReferences;
    const LONG fixedCount = topLevel ? TopLevelFixedCount : PositionFixedCount;
    mReferenceChoice->SetItemCount(
        static_cast<ULONG>(fixedCount + (topLevel ? 0 : LONG(siblingNames.size()))));
    for (LONG i = 0; i < fixedCount; ++i)
        mReferenceChoice->SetItemText(i, fixed[i]);
    mFixedCount = fixedCount;
    if (topLevel)
    {
        mReferenceChoice->SetSelectedIndex(position.referenceKind);
        // A top-level position is shown undocked and locked, whatever the docked argument says.
        mDocked->SetChecked(false);
        mDocked->SetEnabled(false);
    }
    else
    {
        for (size_t i = 0; i < siblingNames.size(); ++i)
            mReferenceChoice->SetItemText(fixedCount + static_cast<LONG>(i), siblingNames[i]);
        // A fixed kind is its own index, but a named one has to be looked up, since its place
        // depends on the sibling list passed in.
        mReferenceChoice->SetSelectedIndex(position.referenceKind < PositionNamed
                                               ? position.referenceKind
                                               : IndexOfName(position.referenceName));
        mDocked->SetChecked(docked);
        mDocked->SetEnabled(true);
    }
    EditorFields::SetValue(*mAnchor, position.anchor);
    return S_OK;
}

HRESULT LSizeOrPositionPanel::SetSize(const LayoutReference& size,
                                      const std::vector<WideString>& siblingNames, bool topLevel)
{
    // Refuses only a position panel, so that SetSize can also bring a panel back from MinMaxMode.
    if (!mReady || mMode == PositionMode)
        return E_FAIL;
    const FlagScope loading(mLoading);
    mMode = SizeMode;
    SetOffsets(size.absOffset, size.relOffset);
    const auto& fixed = topLevel ? TopLevelReferences : ChildReferences;
    mReferenceChoice->SetItemCount(
        static_cast<ULONG>(SizeFixedCount + (topLevel ? 0 : LONG(siblingNames.size()))));
    // A size takes just the first two names of either array, so MOUSE_POSITION is not offered to a
    // top-level control.
    mReferenceChoice->SetItemText(0, fixed[0]);
    mReferenceChoice->SetItemText(1, fixed[1]);
    mReferenceChoice->SetItemText(2, SelfReference);
    mFixedCount = SizeFixedCount;
    if (topLevel)
    {
        ShowSiblingTypes(false);
        mReferenceChoice->SetSelectedIndex(size.referenceKind);
        return S_OK;
    }
    for (size_t i = 0; i < siblingNames.size(); ++i)
        mReferenceChoice->SetItemText(SizeFixedCount + static_cast<LONG>(i), siblingNames[i]);
    if (size.referenceKind < SizeNamed)
    {
        mReferenceChoice->SetSelectedIndex(size.referenceKind);
        ShowSiblingTypes(false);
        return S_OK;
    }
    // The named kinds share one list item per sibling, so the choice shows which sibling is meant
    // and the buttons show which of its lengths.
    mReferenceChoice->SetSelectedIndex(IndexOfName(size.referenceName));
    ShowSiblingTypes(true);
    // Any named kind other than width and height lands on the layout button. The result is null
    // where the skin has no sibling-type panel.
    const RCPtr<LButton>& chosen = size.referenceKind == SizeNamedWidth    ? mToWidth
                                   : size.referenceKind == SizeNamedHeight ? mToHeight
                                                                           : mToLayout;
    if (chosen)
        chosen->SetChecked(true);
    return S_OK;
}

HRESULT LSizeOrPositionPanel::SetMinMaxSize(const LayoutLimit& limit)
{
    if (!mReady || mMode == PositionMode)
        return E_FAIL;
    const FlagScope loading(mLoading);
    // From here on GetSize answers E_FAIL, until SetSize puts the panel back into SizeMode.
    mMode = MinMaxMode;
    SetOffsets(limit.absOffset, limit.relOffset);
    mReferenceChoice->SetItemCount(2);
    mReferenceChoice->SetItemText(0, SelfReference);
    mReferenceChoice->SetItemText(1, SkinVocabulary::ChildrenReferenceName);
    mFixedCount = MinMaxFixedCount;
    // A limit that is not relative selects SELF at 0, and so does a relative one whose name is not
    // in the list.
    mReferenceChoice->SetSelectedIndex(limit.relative ? IndexOfName(limit.referenceName) : 0);
    return S_OK;
}

double LSizeOrPositionPanel::ReadAbsolute() const
{
    // The absolute offset is rounded on the way out, while the relative one below is only narrowed
    // to float.
    return EditorFields::RoundHalfAway(EditorFields::GetValue(*mAbsolute));
}

float LSizeOrPositionPanel::ReadRelative() const
{
    return static_cast<float>(EditorFields::GetValue(*mRelative));
}

HRESULT LSizeOrPositionPanel::GetPosition(LayoutReference& position, bool& docked) const
{
    if (!mReady || mMode != PositionMode)
        return E_FAIL;
    // An index past PositionNamed is capped to it, so all later siblings share that one kind and
    // only the name read below tells them apart.
    position.referenceKind = std::min<LONG>(mReferenceChoice->GetSelectedIndex(), PositionNamed);
    position.anchor = static_cast<float>(EditorFields::GetValue(*mAnchor));
    position.referenceName =
        position.referenceKind == PositionNamed ? mReferenceChoice->GetText() : WideString();
    position.absOffset = ReadAbsolute();
    position.relOffset = ReadRelative();
    docked = EditorFields::IsOn(*mDocked);
    return S_OK;
}

HRESULT LSizeOrPositionPanel::GetSize(LayoutReference& size) const
{
    if (!mReady || mMode != SizeMode)
        return E_FAIL;
    // Capped as in GetPosition, which leaves a sibling at SizeNamed until the buttons refine it.
    size.referenceKind = std::min<LONG>(mReferenceChoice->GetSelectedIndex(), SizeNamed);
    size.referenceName = WideString();
    if (size.referenceKind == SizeNamed)
    {
        size.referenceName = mReferenceChoice->GetText();
        // Width is tested first and wins if both buttons are on; with neither on, the kind stays
        // SizeNamed.
        if (mToWidth && EditorFields::IsOn(*mToWidth))
            size.referenceKind = SizeNamedWidth;
        else if (mToHeight && EditorFields::IsOn(*mToHeight))
            size.referenceKind = SizeNamedHeight;
    }
    size.absOffset = ReadAbsolute();
    size.relOffset = ReadRelative();
    return S_OK;
}

HRESULT LSizeOrPositionPanel::GetMinMaxSize(LayoutLimit& limit) const
{
    if (!mReady || mMode != MinMaxMode)
        return E_FAIL;
    // With one fixed item, index 0 gives an absolute limit with an empty name, and index 1 gives a
    // relative one that takes its name from the choice.
    limit.relative = mReferenceChoice->GetSelectedIndex() >= mFixedCount;
    limit.referenceName = limit.relative ? mReferenceChoice->GetText() : WideString();
    limit.absOffset = ReadAbsolute();
    limit.relOffset = ReadRelative();
    return S_OK;
}

// Turns any change of a child into one notification from the panel. It carries no values, so a
// listener has to ask the getter of the current mode for them.
NHRESULT LSizeOrPositionPanel::OnChildValueChange(const NotificationDistributorRCPtr& distributor,
                                                  const ConstNotificationRCPtr&)
{
    // A setter is filling the fields, and passing this on would report the loaded values as an
    // edit.
    if (mLoading)
        return NH_HANDLED;
    if (mMode == SizeMode)
    {
        const auto* sender = dynamic_cast<const LControl*>(distributor.Get());
        // A radio change switches one button off and another on: only the one switched on counts.
        if (IsSiblingTypeButton(sender) && !EditorFields::IsOn(*sender))
            return NH_HANDLED;
        // Follows a move between fixed items and siblings: index 2, SELF, folds the buttons away
        // and index 3, the first sibling, opens them.
        ShowSiblingTypes(mReferenceChoice->GetSelectedIndex() >= SizeFixedCount);
    }
    // A listener may drop the last outside reference to the panel during the call, so this one
    // keeps it alive until the handler returns.
    const ControlRCPtr hold(this);
    Distribute(LNotification::Create(NID_VALUE_CHANGE));
    return NH_HANDLED;
}
} // namespace QV
