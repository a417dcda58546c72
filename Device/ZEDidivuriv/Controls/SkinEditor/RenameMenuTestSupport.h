// The rename route of the editor's panels: a panel made from the editor's skin over the running
// application, and the name box's "Rename ..." entry chosen with a name typed into the dialog it
// opens over the application's window.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <gtest/gtest.h>

#include <string>

namespace QV::Testing
{
class RenameMenuFixture : public EditorApplicationFixture
{
protected:
    void SetUp() override
    {
        EditorApplicationFixture::SetUp();
        MakeEditorApplication();
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        SetActiveWindow(app->GetRootWindow(0)->GetWindowHandle());
    }

    // The editor skin's top-level control of that name, made without a parent; null for none.
    template <class T> RCPtr<T> MakePanel(const WideString& name)
    {
        return RCPtr<T>(dynamic_cast<T*>(factory->CreateControl(FindTopLevel(*editorSkin, name), nullptr).Get()));
    }

    // Chooses the first entry of the context menu of the name box at that path and types the name
    // into the rename dialog, which is then accepted.
    void Rename(const ControlRCPtr& panel, const std::u16string& nameBox, const char16_t* typed)
    {
        const RCPtr<LComboBox> box(dynamic_cast<LComboBox*>(FindChildControl(panel, nameBox).Get()));
        ASSERT_TRUE(box);
        const RCPtr<LMenuDescriptor> menu = box->GetContextMenu();
        ASSERT_TRUE(menu);
        ScriptedModalIdle modal;
        modal.Then(
            [&]
            {
                const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(app->GetRootWindow(1).Get()));
                ASSERT_TRUE(window);
                const ControlRCPtr dialog = window->GetRootControl();
                dialog->GetPart<LTextBox>(u"textBoxNewSkinName")->SetText(typed);
                dynamic_cast<LDialog*>(dialog.Get())->Close(LDialog::ResultOK);
            });
        panel->ReceiveNotification(
            nullptr,
            LNotification::Create(
                NID_RENAME_COMPONENT,
                RCPtr<LRefCountedObject>(
                    LMenuActivationParam::Create(ConstRCPtr<LRefCountedObject>(menu.Get()), 0, 1).Get())));
    }
};
} // namespace QV::Testing
