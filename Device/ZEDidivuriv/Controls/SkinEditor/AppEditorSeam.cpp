/*
 * Answers the control edit dialogs through one installed seam object, falling back on the running
 * application's model or a fixed result code when none is installed. What an edit must leave alone
 * is built by subtraction: what the editor's skin uses, less what the application's other skins
 * use, and then what the live editor windows hold is added. The results carry raw descriptor
 * pointers, so they hold good only while the skins and controls keep those descriptors alive.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"

#include <set>

namespace QV
{
namespace
{
// The seam that the application editor installed; only touched on the user-interface thread.
RCPtr<IAppEditorSeam>& InstalledSeam()
{
    static RCPtr<IAppEditorSeam> seam;
    return seam;
}

// Goes depth first, a control before its children. A descriptor held by several controls is added
// once for each, and a control without one still has its children visited.
void AddDescriptorsOfTree(LControl& control, VisitedDescriptors& descriptors)
{
    if (const RCPtr<LControlDescriptor>& own = control.GetDescriptor())
        descriptors.push_back(own.Get());
    LControl::ChildControlList& children = control.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (const ControlRCPtr& child = children.GetAt(i))
            AddDescriptorsOfTree(*child, descriptors);
}

// The descriptors the running controls of the editor's own windows hold.
void AddEditorWindowDescriptors(VisitedDescriptors& descriptors)
{
    const IApplicationShell* shell = GetApplicationShell();
    for (ULONG i = 0; shell != nullptr && i < shell->GetRootWindowCount(); ++i)
    {
        const auto* window = dynamic_cast<LRootWindow*>(shell->GetRootWindow(i).Get());
        // The counted pointer keeps the root control alive during the walk. A null window, or one
        // that is no LRootWindow, leaves the cast as null and is passed over.
        const ControlRCPtr top = window != nullptr ? window->GetRootControl() : nullptr;
        if (top && top->GetDescriptor() && IsEditorOwnTopLevel(*top->GetDescriptor()))
            AddDescriptorsOfTree(*top, descriptors);
    }
}
} // namespace

RCPtr<LAppSkin> FindModelSkinEditorAppSkin()
{
    const IApplicationShell* shell = GetApplicationShell();
    LControlFactory* factory = shell != nullptr ? shell->GetControlFactory() : nullptr;
    const RCPtr<LApplicationDescriptor> model = factory != nullptr ? factory->GetApplicationDescriptor() : nullptr;
    return model ? model->FindAppSkin(AppSkinName(WideString(SkinVocabulary::FrameworkSkinName), {})) : nullptr;
}

void SetAppEditorSeam(const RCPtr<IAppEditorSeam>& seam)
{
    InstalledSeam() = seam;
}

RCPtr<LAppSkin> GetSkinEditorAppSkin()
{
    return InstalledSeam() ? InstalledSeam()->GetSkinEditorAppSkin() : FindModelSkinEditorAppSkin();
}

bool IsEditorOwnTopLevel(const LControlDescriptor& descriptor)
{
    return descriptor.GetClassName().IsEmpty() &&
           descriptor.GetSkinName() == WideString(SkinVocabulary::FrameworkSkinName);
}

EditorOwnSkin FindEditorOwnSkin()
{
    EditorOwnSkin own;
    const RCPtr<LAppSkin> editor = GetSkinEditorAppSkin();
    if (!editor)
        return own;
    CollectSkinRecords(*editor, own.records, own.descriptors);
    SkinRecordSet application;
    VisitedDescriptors applicationDescriptors;
    // The editor's skin is left out by identity and by name, since the seam may supply another
    // object than the model holds; counting the model's one as an application skin would take its
    // records out of the result. Without a current model nothing is subtracted.
    if (const RCPtr<LApplicationDescriptor> model = GetCurrentApplicationDescriptor())
        for (ULONG i = 0; i < model->GetSkins().GetCount(); ++i)
            if (const RCPtr<LAppSkin>& skin = model->GetSkins().GetData()[i];
                skin && skin.Get() != editor.Get() && skin->GetName().name != WideString(SkinVocabulary::FrameworkSkinName))
                CollectSkinRecords(*skin, application, applicationDescriptors);
    // With editor records {a, b} and application records {b, c} this leaves {a}; erasing the
    // absent c does nothing.
    const auto drop = [](auto& mine, const auto& theirs) {
        for (const auto* record : theirs)
            mine.erase(record);
    };
    drop(own.records.colorizers, application.colorizers);
    drop(own.records.parts, application.parts);
    drop(own.records.nonClientLists, application.nonClientLists);
    drop(own.records.looks, application.looks);
    const std::set<const LControlDescriptor*> shared(applicationDescriptors.begin(), applicationDescriptors.end());
    std::erase_if(own.descriptors, [&shared](const LControlDescriptor* d) { return shared.count(d) > 0; });
    return own;
}

VisitedDescriptors EditorOwnDescriptors()
{
    VisitedDescriptors own = FindEditorOwnSkin().descriptors;
    // Added after the subtraction, so a descriptor that an editor window holds stays in the list
    // even when an application skin uses it too.
    AddEditorWindowDescriptors(own);
    return own;
}

HRESULT SaveSkinEdits()
{
    // S_FALSE is a success code, so a caller that tests only for failure carries on without a
    // seam, unlike the E_FAIL of OpenAppEditDlg.
    return InstalledSeam() ? InstalledSeam()->SaveSkinEdits() : S_FALSE;
}

HRESULT OpenAppEditDlg()
{
    return InstalledSeam() ? InstalledSeam()->OpenAppEditDlg() : E_FAIL;
}
} // namespace QV
