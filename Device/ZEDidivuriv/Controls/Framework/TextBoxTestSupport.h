// Tools for tests of text boxes and the controls built on them: a window with the framework
// classes, the application's clipboard over the system clipboard stand-in, the C.UTF-8 locale
// pinned for the blank and printable classes, and keys and characters handed straight to a box.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/System/ClipBoard.h"
#include "Platform/Win32/Clipboard.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace QV::Testing
{
// Virtual keys the tests press.
namespace Vk
{
inline constexpr ULONG Back = 0x08, Tab = 0x09, Enter = 0x0D, End = 0x23, Home = 0x24, Left = 0x25, Up = 0x26,
                       Right = 0x27, Down = 0x28, Delete = 0x2E, A = 0x41;
} // namespace Vk

class TextBoxWindow : public testing::Test, public FrameworkWindow
{
protected:
    TextBoxWindow()
    {
        std::setlocale(LC_ALL, "C.UTF-8");
        win32::ResetClipboard();
        kit.mShell.mClipboard = clipboard.Get();
    }
    ~TextBoxWindow() override
    {
        kit.mShell.mClipboard = nullptr;
        kit.mShell.mActiveRootWindow = nullptr;
        clipboard->UnregisterFromAll();
        win32::ResetClipboard();
        std::setlocale(LC_ALL, "C");
    }

    RCPtr<LTextBox> MakeBox(const WideString& text = WideString(), ControlSpec spec = {},
                            const Build& build = {.x = 10, .y = 10, .width = 100, .height = 20, .textArea = true})
    {
        if (spec.name.empty())
            spec.name = u"box";
        spec.className = u"Framework.TextBox";
        RCPtr<LTextBox> box = Make<LTextBox>(spec, build);
        if (box && !text.IsEmpty())
            box->SetText(text);
        return box;
    }

    static LONG PressKey(LTextBox& box, ULONG virtualKey, ULONG modifiers = 0)
    {
        return box.OnKeyPress(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, true, false, modifiers), 0)));
    }
    static LONG ReleaseKey(LTextBox& box, ULONG virtualKey)
    {
        return box.OnKeyPress(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, false, true, 0), 0)));
    }
    static LONG Type(LTextBox& box, WCHAR character)
    {
        return box.OnKeyPress(RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromCharacter(character, 0), 0)));
    }
    static void TypeText(LTextBox& box, const char16_t* text)
    {
        for (; *text != 0; ++text)
            Type(box, *text);
    }
    // The application's clipboard text, as a pasting control would find it.
    std::u16string ClipboardText()
    {
        return std::u16string(IStringableToString(ConstRCPtr<LRefCountedObject>(clipboard->GetText().Get())).GetBuffer());
    }
    void PutOnClipboard(const WideString& text)
    {
        clipboard->SetText(RCPtr<LRefCountedObject>(LClipboard::CreateTextData(text).Get()));
    }

    RCPtr<LClipboard> clipboard = LClipboard::Create();
};

inline std::u16string TextOf(const LControl& control)
{
    return std::u16string(control.GetText().GetBuffer());
}
} // namespace QV::Testing
