#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LabelFormat.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace QV
{
namespace
{
constexpr const WCHAR* NoRunningControlText = u"<No Runtime Control Being Edited>";
constexpr const WCHAR* ReskinText = u"Loading Skin...";
constexpr const WCHAR* InfoLabelName = u"controlInfoLabel";

// The running controls of the application's own windows (not the editor's) whose descriptor is
// one of the given declaration or drawn from the given class skin, the given control excepted.
void CollectSharing(const ControlRCPtr& control, const LControlIdentifier* declaration, const LSkinIdentifier* classSkin,
                    const LControl* except, std::vector<ControlRCPtr>& found)
{
    if (const RCPtr<LControlDescriptor>& own = control->GetDescriptor(); own && control.Get() != except)
    {
        const RCPtr<LSkinDescriptor>& skin = own->GetSkinDescriptor();
        if ((declaration != nullptr && own->GetControlIdentifier().Get() == declaration) ||
            (classSkin != nullptr && skin && skin->GetSkinIdentifier().Get() == classSkin))
            found.push_back(control);
    }
    LControl::ChildControlList& children = control->GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (const ControlRCPtr& child = children.GetAt(i))
            CollectSharing(child, declaration, classSkin, except, found);
}

std::vector<ControlRCPtr> RunningControlsSharing(const LControlDescriptor& edited, const LControl* except)
{
    std::vector<ControlRCPtr> found;
    const IApplicationShell* shell = GetApplicationShell();
    const RCPtr<LSkinDescriptor>& skin = edited.GetSkinDescriptor();
    for (ULONG i = 0; shell != nullptr && i < shell->GetRootWindowCount(); ++i)
    {
        const auto* window = dynamic_cast<LRootWindow*>(shell->GetRootWindow(i).Get());
        const ControlRCPtr top = window != nullptr ? window->GetRootControl() : nullptr;
        if (top && top->GetDescriptor() && top->GetDescriptor()->FindAppSkin() &&
            !IsEditorOwnTopLevel(*top->GetDescriptor()))
            CollectSharing(top, edited.GetControlIdentifier().Get(), skin ? skin->GetSkinIdentifier().Get() : nullptr,
                           except, found);
    }
    return found;
}

// The class the control was made as, as the language names it.
WideString RunningClassName(const LControl& control)
{
    const std::type_info& type = typeid(control);
    std::string name = type.name();
#if __has_include(<cxxabi.h>)
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                         &std::free);
    if (status == 0 && readable)
        name = readable.get();
#endif
    constexpr std::string_view ClassPrefix = "class ";
    if (name.starts_with(ClassPrefix))
        name.erase(0, ClassPrefix.size());
    return WideString(name.c_str());
}

void SetButton(const RCPtr<LButton>& button, bool on)
{
    if (button)
        button->SetChecked(on);
}

void ReadButton(const RCPtr<LButton>& button, bool& flag)
{
    if (button)
        flag = button->IsOn();
}
} // namespace

WideString LControlEditDlg::ClassOf(const LControlDescriptor& descriptor)
{
    return descriptor.GetSkinDescriptor() ? descriptor.GetSkinDescriptor()->GetClassName() : descriptor.GetName();
}

std::vector<WideString> LControlEditDlg::ChildNamesOf(const LControlDescriptor& descriptor)
{
    std::vector<WideString> names;
    if (const ControlDescriptorList* children = descriptor.GetChildren())
        for (ULONG i = 0; i < children->GetCount(); ++i)
            if (children->GetData()[i])
                names.push_back(children->GetData()[i]->GetControlName());
    return names;
}

HRESULT LControlEditDlg::SetControlDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor)
        return E_FAIL;
    FlagScope loading(mLoading);
    const RCPtr<LControlDescriptor> model = descriptor->FindStoredDescriptor();
    if (!model)
        return E_FAIL;
    // A copy of its own down to the children's children: the pages edit it in place.
    const RCPtr<LControlDescriptor> edited = LControlDescriptor::CloneDeep(*model, WideString());
    if (!edited)
        return E_FAIL;
    // The copy's layout and font are its own: the pages write into them.
    if (model->GetLayout())
        edited->SetLayout(model->GetLayout()->Clone());
    if (model->font)
        edited->font = model->font->Clone();
    // So are its tables: the class page edits them in place.
    if (model->stringTable)
        edited->stringTable = LStringTable::CopyOf(*model->stringTable);
    if (model->createParams)
        edited->createParams = RCPtr<LCreateParamTable>(new LCreateParamTable(*model->createParams));
    mEdited = edited;
    ShowControlInfo(*mEdited);
    mChildNames = ChildNamesOf(*mEdited);
    RebuildGoToChildMenu();

    if (const RCPtr<LLayoutDescriptor>& layout = mEdited->GetLayout())
    {
        SetButton(mClipToParent, layout->clip);
        SetButton(mIsVisible, layout->visible);
        SetButton(mIsEnabled, layout->enabled);
        SetButton(mIsScaled, layout->scalable);
        // A control placed in an application skin has nothing to dock to.
        if (mEdited->GetClassName().IsEmpty() && (layout->xDocked || layout->yDocked))
        {
            const RCPtr<LLayoutDescriptor> undocked = layout->Clone();
            undocked->xDocked = false;
            undocked->yDocked = false;
            mEdited->SetLayout(undocked);
        }
    }
    LoadLayoutPage();
    LoadFontPage();
    if (mClassName)
        mClassName->SetText(ClassOf(*mEdited));
    LoadClassPage();
    FillLookListPage();
    return S_OK;
}

void LControlEditDlg::TakeBaseline()
{
    if (!mEdited)
        return;
    mComponentRenamed = false;
    mBaseline = LControlDescriptor::CloneDeep(*mEdited, WideString());
    if (mBaseline && mEdited->GetLayout())
        mBaseline->SetLayout(mEdited->GetLayout()->Clone());
    // The class page edits the edited copy's tables in place; the baseline keeps its own.
    if (mBaseline && mEdited->stringTable)
        mBaseline->stringTable = LStringTable::CopyOf(*mEdited->stringTable);
    if (mBaseline && mEdited->createParams)
        mBaseline->createParams = RCPtr<LCreateParamTable>(new LCreateParamTable(*mEdited->createParams));
    UpdateTitle(0);
}

HRESULT LControlEditDlg::BindRunningControl(const ControlRCPtr& control)
{
    if (!control)
        return E_FAIL;
    mRunning = control;
    if (control->GetDescriptor())
        ShowControlInfo(*control->GetDescriptor());
    return S_OK;
}

void LControlEditDlg::ShowControlInfo(const LControlDescriptor& descriptor)
{
    const RCPtr<LLabel> label = GetPart<LLabel>(InfoLabelName);
    if (!label)
        return;
    const WideString running = mRunning ? RunningClassName(*mRunning) : WideString(NoRunningControlText);
    const WideString classText = ClassOf(descriptor) + WideString(u"  {") + running + WideString(u"}");
    label->SetText(FormatLabel(label->GetTableString(u"LABEL"), {descriptor.GetControlName(), classText}));
}

void LControlEditDlg::UpdateTitle(LONG count)
{
    if (!mEdited)
        return;
    WideString title = mEdited->GetClassName().IsEmpty()
                           ? WideString(u"ROOT")
                           : mEdited->GetClassName() + WideString(u":") + mEdited->GetSkinName();
    title = title + WideString(u" : ") + ClassOf(*mEdited) + WideString(u" : ") + mEdited->GetControlName();
    if (HasUnsavedEdits())
        title = FormatLabel(u"(*%u) ", {static_cast<ULONG>(count)}) + title;
    SetText(title);
    if (IRootWindow* window = GetRootWindowRef().Get())
        window->SetTitle(title);
}

void LControlEditDlg::RebuildAncestorNames()
{
    mAncestorNames.clear();
    if (!mRunning)
        return;
    ControlRCPtr top;
    for (ControlRCPtr at = mRunning->GetParent(); at; at = at->GetParent())
    {
        mAncestorNames.insert(mAncestorNames.begin(), at->GetName());
        top = at;
    }
    const RCPtr<LControlDescriptor> topDescriptor = top ? top->GetDescriptor() : mRunning->GetDescriptor();
    if (const RCPtr<LAppSkin> skin = topDescriptor ? topDescriptor->FindAppSkin() : nullptr)
        mAncestorNames.insert(mAncestorNames.begin(), skin->GetName().GetFullName());
}

HRESULT LControlEditDlg::OpenChildEditDialog(const WideString& childName)
{
    return OpenChildEditDlg(childName) ? S_OK : E_FAIL;
}

ControlEditDlgRCPtr LControlEditDlg::OpenChildEditDlg(const WideString& name)
{
    if (mRunning)
    {
        if (const ControlRCPtr child = mRunning->GetChild(name))
            return OpenControlEditDlgForControl(child);
        RebuildAncestorNames();
    }
    if (!mEdited || !mEdited->GetSkinDescriptor())
        return nullptr;
    const LONG index = mEdited->GetSkinDescriptor()->FindIndexByName(name);
    if (index < 0)
        return nullptr;
    std::vector<WideString> ancestors = mAncestorNames;
    ancestors.push_back(mEdited->GetControlName());
    return OpenControlEditDlg(mEdited->GetSkinDescriptor()->GetChildren()->GetData()[index], ancestors);
}

void LControlEditDlg::BuildGoToChildMenu(LMenuDescriptor& menu, const LControlDescriptor& descriptor)
{
    const ControlDescriptorList* children = descriptor.GetChildren();
    for (ULONG i = 0; children != nullptr && i < children->GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = children->GetData()[i];
        if (!child)
            continue;
        const LONG index =
            menu.InsertNewItem(menu.GetItemCount(), child->GetControlName(), WideString(NID_MENU_GOTO_CHILD), true, false);
        if (index >= 0 && child->GetChildren() != nullptr && child->GetChildren()->GetCount() > 0)
            if (const RCPtr<LMenuItemDescriptor> item = menu.GetItem(static_cast<ULONG>(index)))
                BuildGoToChildMenu(*item, *child);
    }
}

ControlEditDlgRCPtr LControlEditDlg::GoToChild(const RCPtr<LMenuItemDescriptor>& item)
{
    // Target first, then each item above it; the last is the menu's own top-level item.
    std::vector<WideString> names;
    for (const LMenuDescriptor* at = item.Get(); const auto* entry = dynamic_cast<const LMenuItemDescriptor*>(at);
         at = entry->GetOwner().Get())
        names.push_back(entry->label);
    if (names.size() < 2)
        return nullptr;
    names.pop_back();
    if (mRunning)
    {
        ControlRCPtr at = mRunning;
        for (size_t i = names.size(); i-- > 0 && at;)
            at = at->GetChild(names[i]);
        if (at)
            return OpenControlEditDlgForControl(at);
        RebuildAncestorNames();
    }
    if (!mEdited)
        return nullptr;
    RCPtr<LControlDescriptor> descriptor = mEdited;
    std::vector<WideString> ancestors = mAncestorNames;
    ancestors.push_back(mEdited->GetControlName());
    for (size_t i = names.size(); i-- > 0;)
    {
        const RCPtr<LSkinDescriptor>& skin = descriptor->GetSkinDescriptor();
        const LONG index = skin ? skin->FindIndexByName(names[i]) : -1;
        if (index < 0)
            return nullptr;
        descriptor = skin->GetChildren()->GetData()[index];
        ancestors.push_back(names[i]);
    }
    ancestors.pop_back();
    return OpenControlEditDlg(descriptor, ancestors);
}

ControlEditDlgRCPtr LControlEditDlg::OpenParentEditDlg()
{
    if (mRunning && mRunning->GetParent())
        return OpenControlEditDlgForControl(mRunning->GetParent());
    if (!mEdited)
        return nullptr;
    if (mEdited->GetClassName().IsEmpty())
    {
        OpenAppEditDlg();
        return nullptr;
    }
    // The parent's own ancestors are these less its name; without any there is no route.
    if (mAncestorNames.empty())
        return nullptr;
    std::vector<WideString> ancestors = mAncestorNames;
    ancestors.pop_back();
    return OpenControlEditDlg(mEdited->FindClassDefinition(), ancestors);
}

NHRESULT LControlEditDlg::OnPageValueChange(const NotificationDistributorRCPtr& source, const ConstNotificationRCPtr&)
{
    // A change of the children changes what the pages offer, so the dialog reloads too.
    if (!mLoading)
        RequestReskin(mChildrenPanel && source.Get() == static_cast<LNotificationDistributor*>(mChildrenPanel.Get()));
    return NH_HANDLED;
}

HRESULT LControlEditDlg::RequestReskin(bool reload)
{
    const RCPtr<LNotification> request = LNotification::Create(
        reload ? NID_CONTROL_EDIT_DLG_UPDATE_RESKIN_AND_RELOAD_REQ : NID_CONTROL_EDIT_DLG_UPDATE_AND_RESKIN_REQ,
        RCPtr<LRefCountedObject>(this));
    return OnUpdateRequest(nullptr, request);
}

NHRESULT LControlEditDlg::OnUpdateRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const bool fromThis = notification->GetParameter().Get() == static_cast<const LRefCountedObject*>(this);
    const bool updated = notification->HasName(NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED);
    if (!fromThis)
    {
        // Another dialog changed the model: the pages show it anew, the baseline stays. While this
        // dialog applies (the busy cursor lets posted notifications through), its pages are not
        // yet in the model: they would be lost, so the reload waits for the apply to end.
        if (updated && mApplying)
            mReloadPending = true;
        else if (updated && mEdited)
            SetControlDescriptor(mEdited);
        return NH_HANDLED;
    }
    if (!updated && mEdited)
        ApplyPages(notification->HasName(NID_CONTROL_EDIT_DLG_UPDATE_RESKIN_AND_RELOAD_REQ));
    return NH_HANDLED;
}

void LControlEditDlg::ApplyPages(bool reload)
{
    FlagScope applying(mApplying);
    const RCPtr<LLayoutDescriptor> layout =
        mEdited->GetLayout() ? mEdited->GetLayout()->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor);
    ReadButton(mClipToParent, layout->clip);
    ReadButton(mIsVisible, layout->visible);
    ReadButton(mIsEnabled, layout->enabled);
    ReadButton(mIsScaled, layout->scalable);
    ReadLayoutPage(*layout);
    mEdited->SetLayout(layout);
    ApplyFontPage();
    const bool newDescription = StoreSelectedLook();
    ApplyClassPage();

    LONG count = 0;
    {
        LBusyCursor busy{WideString(ReskinText)};
        LRootWindow* window =
            mRunning ? dynamic_cast<LRootWindow*>(mRunning->GetRootWindowRef().Get()) : nullptr;
        if (mRunning && window == nullptr)
        {
            // The control still knows its parents; once it is let go the dialog could not find
            // its parent or its inherited font without these names.
            if (mAncestorNames.empty())
                RebuildAncestorNames();
            // The control's window has gone: from now on only the model is edited.
            mRunning = nullptr;
            ShowControlInfo(*mEdited);
        }
        bool modelWritten = !mRunning;
        if (!mRunning)
            count = ApplyEditsToModel();
        else
        {
            const RCPtr<LRootWindow> hold(window);
            const bool tookFocus = window->IsActive();
            if (tookFocus)
                window->OnFocusLost();
            modelWritten = SUCCEEDED(mRunning->ApplyDescriptor(mEdited));
            if (modelWritten)
                count = ApplyEditsToModel();
            window->UpdateClientRect();
            if (tookFocus)
                window->OnFocusGained();
        }
        // A control keeps the looks it was made with: the others drawn from what the model now
        // holds take their changed descriptors again, or they would go on showing the old ones.
        if (modelWritten)
            for (const ControlRCPtr& control : RunningControlsSharing(*mEdited, mRunning.Get()))
                if (const RCPtr<LControlDescriptor> own = control->GetDescriptor(); own && control->GetRootWindowRef())
                    control->ApplyDescriptor(own);
    }
    mChildNames = ChildNamesOf(*mEdited);
    RebuildGoToChildMenu();
    UpdateTitle(count);
    if (reload || std::exchange(mReloadPending, false))
        SetControlDescriptor(mEdited);
    else if (const RCPtr<LLookDescriptor> look = GetSelectedLook())
    {
        // Where an override is off the overrides page shows the description, and where the text
        // inherits its font both pages show the control's; a switch turned on starts from what it
        // shows, so a page left as loaded would bring back the look or font as they were.
        const RCPtr<LFontDescriptor> font = GetEffectiveFont();
        const bool newFont = font && !font->IsEqual(mLookFont.Get());
        if (newDescription || newFont)
        {
            FlagScope loading(mLoading);
            LoadLookPanels(look, newFont, true);
        }
    }
    PostDescriptorUpdated();
}

void LControlEditDlg::PostDescriptorUpdated()
{
    if (const NotificationCenterRCPtr center = LNotificationCenterManager::GetDefaultCenter())
        center->Post(LNotification::Create(NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED, RCPtr<LRefCountedObject>(this)));
}

std::vector<WideString> LControlEditDlg::ApplicationSkinNamesOfClass() const
{
    std::vector<WideString> names;
    if (!mEdited)
        return names;
    const WideString className = ClassOf(*mEdited);
    GetSkinNamesOfClass(className, names);
    // A name stays while a class skin of it is no part of the editor's own skin or windows.
    std::set<const LSkinDescriptor*> editors;
    for (const LControlDescriptor* descriptor : EditorOwnDescriptors())
        editors.insert(descriptor->GetSkinDescriptor().Get());
    std::set<WideString, WideStringLess> application;
    const SkinDescriptorRegistry& registry = LSkinDescriptor::GetRegistry();
    for (ULONG i = 0; i < registry.GetCount(); ++i)
        if (const LSkinDescriptor* skin = registry[i].Get();
            skin != nullptr && skin->GetClassName() == className && !editors.count(skin))
            application.insert(skin->GetSkinName());
    std::erase_if(names, [&application](const WideString& name) { return !application.count(name); });
    return names;
}

LONG LControlEditDlg::ApplyEditsToModel()
{
    if (!mEdited)
        return 0;
    VisitedDescriptors excluded = EditorOwnDescriptors();
    excluded.push_back(mEdited.Get());
    excluded.push_back(mBaseline.Get());
    if (const RCPtr<LSkinDescriptor>& skin = mEdited->GetSkinDescriptor())
        if (skin->GetLookList())
            PropagateLookList(skin->GetSkinIdentifier(), *skin->GetLookList(), excluded);
    return PropagateControlDescriptor(mEdited->GetControlIdentifier(), *mEdited, excluded);
}
} // namespace QV
