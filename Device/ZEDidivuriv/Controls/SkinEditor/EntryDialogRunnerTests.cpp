#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Platform/Window/Input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// The application's own runner: the dialogs of the editor's skin in windows of their own over the
// main window, run in its modal loop, and the application's message boxes.
class ApplicationEntryDialogs : public EditorApplicationFixture
{
protected:
    void SetUp() override
    {
        EditorApplicationFixture::SetUp();
        MakeEditorApplication();
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        SetActiveWindow(app->GetRootWindow(0)->GetWindowHandle());
    }

    RCPtr<IEntryDialogRunner> runner = CreateApplicationEntryDialogRunner();
};

TEST_F(ApplicationEntryDialogs, ADialogOfTheEditorsSkinRunsModallyAndAnswersItsClose)
{
    const RCPtr<LDialog> dialog = runner->CreateEntryDialog(u"dialogAddEditCreateParam");
    auto* param = dynamic_cast<LAddEditCreateParamEntryDlg*>(dialog.Get());
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(app->GetRootWindowCount(), 2u) << "a window of its own";
    ASSERT_EQ(param->Setup(u"RANGE_MAX", u"10", CreateParamInteger), S_OK);
    EXPECT_EQ(std::string(dialog->GetText().ToNarrow().GetBuffer()), "Edit Create Param");

    ScriptedModalIdle modal;
    modal.Then([&] { dialog->Close(LDialog::ResultOK); });
    EXPECT_EQ(runner->RunEntryDialog(*dialog), LDialog::ResultOK);
    WideString id;
    WideString value;
    LONG type = -1;
    ASSERT_EQ(param->GetCreateParam(id, value, type), S_OK);
    EXPECT_EQ(Utf8(id) + "=" + Utf8(value), "RANGE_MAX=10");
    EXPECT_EQ(type, CreateParamInteger);
}

// The child's skin stays chosen while the person looks at the dialog.
TEST_F(ApplicationEntryDialogs, TheChildDialogShowsTheSkinItWasGiven)
{
    const RCPtr<LDialog> dialog = runner->CreateEntryDialog(u"dialogAddEditChildControl");
    auto* child = dynamic_cast<LAddEditControlDlg*>(dialog.Get());
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->Setup(u"Framework.Button", u"buttonClose"), S_OK);
    auto* skins = dynamic_cast<LListBox*>(dialog->GetChild(u"listBoxSkinName").Get());
    ASSERT_NE(skins, nullptr);
    ASSERT_GE(skins->GetItemCount(), 1u) << "the editor's skin has a button skin";
    const LONG last = static_cast<LONG>(skins->GetItemCount()) - 1;
    const WideString chosen = skins->GetItemValue(static_cast<ULONG>(last))->ToString();
    ASSERT_EQ(child->SelectSkinName(chosen), S_OK);

    std::vector<ULONG> shown;
    LONG look = -1;
    ScriptedModalIdle modal;
    modal.Then([&] {
        shown = skins->GetSelectedIndices();
        if (const auto item = skins->GetItemControl(last))
            look = item->GetActiveLookIndex();
        dialog->Close(LDialog::ResultCancel);
    });
    EXPECT_EQ(runner->RunEntryDialog(*dialog), LDialog::ResultCancel);
    EXPECT_EQ(shown, (std::vector<ULONG>{static_cast<ULONG>(last)})) << Utf8(chosen);
    EXPECT_EQ(look, LListBoxItem::SelectedLook) << "and looks chosen";
}

// A person at a dialog: each time its loop waits, the next step; once the steps are done the
// dialog is closed as its window's close box would, so that a dialog that stays open ends too.
class Person
{
public:
    explicit Person(std::vector<std::function<void()>> steps) : mSteps(std::move(steps))
    {
        window::SetModalIdleHook([this](HWND modal) {
            if (mTaken < mSteps.size())
                mSteps[mTaken++]();
            else
            {
                mOutlived = true;
                PostMessageW(modal, WM_CLOSE, 0, 0);
            }
        });
    }
    ~Person() { window::SetModalIdleHook(nullptr); }
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;

    size_t StepsTaken() const { return mTaken; }
    // The dialog waited again after the last step.
    bool Outlived() const { return mOutlived; }

private:
    std::vector<std::function<void()>> mSteps;
    size_t mTaken = 0;
    bool mOutlived = false;
};

ControlRCPtr PartOf(const LDialog& dialog, const WCHAR* path)
{
    return FindChildControl(ControlRCPtr(const_cast<LDialog*>(&dialog)), path);
}

// A point of a control, at a share of its width and height, on the screen.
POINT OnScreen(LControl& control, double across, double down)
{
    const PointD at = control.GetRootPosition();
    POINT point{static_cast<LONG>(at.x + control.GetRect().width * across),
                static_cast<LONG>(at.y + control.GetRect().height * down)};
    if (const RCPtr<IRootWindow> window = control.GetRootWindowRef())
        ClientToScreen(window->GetWindowHandle(), &point);
    return point;
}

void ClickAt(POINT screen)
{
    window::InjectMouseMove(screen);
    window::InjectButton(window::MouseButton::Left, true);
    window::InjectButton(window::MouseButton::Left, false);
}

void Press(std::initializer_list<int> keys)
{
    for (const int key : keys)
        window::InjectKey(key, true);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
        window::InjectKey(*key, false);
}

// What the dialog's window shows across a control's width, from its bottom down to rows below.
std::vector<std::uint32_t> ShownBelow(LControl& control, LONG rows)
{
    std::vector<std::uint32_t> pixels;
    const RCPtr<IRootWindow> window = control.GetRootWindowRef();
    if (!window)
        return pixels;
    const HWND handle = window->GetWindowHandle();
    UpdateWindow(handle);
    const PointD at = control.GetRootPosition();
    const LONG left = static_cast<LONG>(at.x);
    const LONG top = static_cast<LONG>(at.y + control.GetRect().height) + 2;
    for (LONG y = top; y < top + rows; ++y)
        for (LONG x = left + 2; x < left + static_cast<LONG>(control.GetRect().width) - 2; ++x)
            pixels.push_back(window::FrontBufferPixel(handle, x, y));
    return pixels;
}

struct ComboCase
{
    const WCHAR* dialog;
    const WCHAR* combo;
};

// Each combo box of the entry dialogs, with a text box or without: Down shows its list over what
// lies below it, and a click on the box shows it too; a click on the list's second row chooses
// that row's item.
TEST_F(ApplicationEntryDialogs, EveryComboBoxShowsItsListByDownAndByAClickAndAClickOnARowChoosesIt)
{
    const ComboCase cases[] = {
        {u"dialogAddEditCreateParam", u"comboBoxCreateParamType"},
        {u"dialogAddEditCreateParam", u"comboTextBoxParamID"},
        {u"dialogAddEditStringTableEntry", u"comboTextBoxStringTableEntryID"},
        {u"dialogAddEditChildControl", u"comboTextBoxControlClassName"},
    };
    for (const ComboCase& c : cases)
    {
        SCOPED_TRACE(Utf8(WideString(c.dialog)) + " " + Utf8(WideString(c.combo)));
        const RCPtr<LDialog> dialog = runner->CreateEntryDialog(c.dialog);
        ASSERT_TRUE(dialog);
        const RCPtr<LComboBox> combo(dynamic_cast<LComboBox*>(PartOf(*dialog, c.combo).Get()));
        ASSERT_TRUE(combo && combo->GetListBox());
        ASSERT_GE(combo->GetListBox()->GetItemCount(), 2u);
        const ControlRCPtr text = combo->GetChild(u"textBox");
        // Taken once the dialog runs, which may move its window over its owner: the box itself, or
        // its text field, takes the keyboard by a click; its drop button lies at its right end.
        const auto field = [&] { return text ? OnScreen(*text, 0.5, 0.5) : OnScreen(*combo, 0.5, 0.5); };
        const auto beside = [&] { return OnScreen(*combo, 1 - 8 / combo->GetRect().width, 0.5); };
        std::vector<std::uint32_t> closed;
        std::vector<std::uint32_t> byDown;
        std::vector<std::uint32_t> byClick;
        const WideString secondText = combo->GetItemValue(1)->ToString();
        Person person({
            [&] { ClickAt(field()); },
            [&] {
                if (combo->IsDropDownShown())
                    Press({VK_ESCAPE});
            },
            [&] {
                closed = ShownBelow(*combo, 30);
                Press({VK_DOWN});
            },
            [&] {
                byDown = ShownBelow(*combo, 30);
                Press({VK_ESCAPE});
            },
            [&] { ClickAt(beside()); },
            [&] {
                byClick = ShownBelow(*combo, 30);
                if (const auto row = combo->GetListBox()->GetItemControl(1))
                    ClickAt(OnScreen(*row, 0.5, 0.5));
            },
            [&] { dialog->Close(LDialog::ResultCancel); },
        });
        EXPECT_EQ(runner->RunEntryDialog(*dialog), LDialog::ResultCancel);
        EXPECT_EQ(person.StepsTaken(), 7u);
        ASSERT_FALSE(closed.empty());
        EXPECT_TRUE(byDown != closed) << "Down shows the list";
        EXPECT_TRUE(byClick != closed) << "a click shows the list";
        EXPECT_EQ(Utf8(combo->GetText()), Utf8(secondText)) << "the row clicked is chosen";
    }
}

struct TabCase
{
    const WCHAR* dialog;
    const WCHAR* combo;
    // Where Tab from the box's text field goes.
    const WCHAR* next;
    // A label beside it, which takes no focus.
    const WCHAR* label;
};

// The text field of a combo box is left by Tab and Shift+Tab as a text box is, and Escape there,
// also after a click on a label, closes the dialog as Cancel does.
TEST_F(ApplicationEntryDialogs, TabShiftTabAndEscapeLeaveAComboBoxsTextFieldAsTheyLeaveATextBox)
{
    const TabCase cases[] = {
        {u"dialogAddEditStringTableEntry", u"comboTextBoxStringTableEntryID", u"textBoxStringTableEntryValue",
         u"labelStringTableEntryID"},
        {u"dialogAddEditCreateParam", u"comboTextBoxParamID", u"comboBoxCreateParamType", u"labelParamID"},
        {u"dialogAddEditChildControl", u"comboTextBoxControlClassName", u"textBoxControlName",
         u"labelControlClassName"},
    };
    for (const TabCase& c : cases)
    {
        SCOPED_TRACE(Utf8(WideString(c.dialog)));
        const RCPtr<LDialog> dialog = runner->CreateEntryDialog(c.dialog);
        ASSERT_TRUE(dialog);
        const RCPtr<LComboBox> combo(dynamic_cast<LComboBox*>(PartOf(*dialog, c.combo).Get()));
        const ControlRCPtr next = PartOf(*dialog, c.next);
        const ControlRCPtr label = PartOf(*dialog, c.label);
        ASSERT_TRUE(combo && next && label);
        const ControlRCPtr text = combo->GetChild(u"textBox");
        ASSERT_TRUE(text);
        const POINT field = OnScreen(*text, 0.5, 0.5);
        WideString typed;
        bool nextAfterTab = false;
        bool comboAfterTab = true;
        bool comboAfterShiftTab = true;
        WideString afterTab;
        Person person({
            [&] { ClickAt(field); },
            [&] { Press({'A'}); },
            [&] {
                typed = text->GetText();
                Press({VK_TAB});
            },
            [&] {
                nextAfterTab = next->HasOrContainsFocus();
                comboAfterTab = combo->HasOrContainsFocus();
                Press({'C'});
            },
            [&] {
                afterTab = text->GetText();
                ClickAt(field);
            },
            [&] { Press({VK_SHIFT, VK_TAB}); },
            [&] {
                comboAfterShiftTab = combo->HasOrContainsFocus();
                ClickAt(field);
            },
            [&] { ClickAt(OnScreen(*label, 0.5, 0.5)); },
            [&] { Press({VK_ESCAPE}); },
        });
        EXPECT_EQ(runner->RunEntryDialog(*dialog), LDialog::ResultCancel);
        EXPECT_NE(Utf8(typed).find_first_of("Aa"), std::string::npos) << "the field had the keyboard";
        EXPECT_TRUE(nextAfterTab) << "Tab went on to the next field";
        EXPECT_FALSE(comboAfterTab);
        // Leaving the field may change the case of what it holds, not its length.
        EXPECT_EQ(afterTab.GetLength(), typed.GetLength()) << "what was typed after Tab went elsewhere";
        EXPECT_FALSE(comboAfterShiftTab) << "Shift+Tab left the field";
        EXPECT_EQ(person.StepsTaken(), 9u);
        EXPECT_FALSE(person.Outlived()) << "Escape closed the dialog";
    }
}

// However the dialog goes, by Escape, by Cancel or by its close box, the window it was opened over
// has the keyboard again, as a window the system activates when its owned window goes.
TEST_F(ApplicationEntryDialogs, WhenADialogClosesTheWindowItWasOpenedOverHasTheKeyboardAgain)
{
    const HWND owner = app->GetRootWindow(0)->GetWindowHandle();
    enum class Leave
    {
        Escape,
        Cancel,
        CloseBox,
    };
    for (const Leave leave : {Leave::Escape, Leave::Cancel, Leave::CloseBox})
    {
        SCOPED_TRACE(static_cast<int>(leave));
        SetFocus(owner);
        const RCPtr<LDialog> dialog = runner->CreateEntryDialog(u"dialogAddEditStringTableEntry");
        ASSERT_TRUE(dialog);
        const ControlRCPtr value = PartOf(*dialog, u"textBoxStringTableEntryValue");
        const ControlRCPtr cancel = PartOf(*dialog, u"buttonCancel");
        ASSERT_TRUE(value && cancel);
        HWND dialogWindow = nullptr;
        Person person({
            [&] {
                dialogWindow = dialog->GetRootWindowRef()->GetWindowHandle();
                ClickAt(OnScreen(*value, 0.5, 0.5));
            },
            [&] {
                if (leave == Leave::Escape)
                    Press({VK_ESCAPE});
                else if (leave == Leave::Cancel)
                    ClickAt(OnScreen(*cancel, 0.5, 0.5));
                else
                    PostMessageW(dialogWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
            },
        });
        EXPECT_EQ(runner->RunEntryDialog(*dialog), LDialog::ResultCancel);
        EXPECT_FALSE(person.Outlived());
        EXPECT_NE(dialogWindow, owner);
        EXPECT_EQ(GetActiveWindow(), owner);
        EXPECT_EQ(GetFocus(), owner);
    }
}

TEST_F(ApplicationEntryDialogs, ANameTheSkinLacksMakesNoDialog)
{
    EXPECT_FALSE(runner->CreateEntryDialog(u"dialogNobodyMade"));
    EXPECT_FALSE(runner->CreateEntryDialog(u"panelChildView")) << "a panel is no dialog";
}

TEST_F(ApplicationEntryDialogs, ConfirmationsAreTheApplicationsMessageBoxes)
{
    boxes.Answer(IDNO);
    EXPECT_EQ(runner->Confirm(u"Are you sure you want to remove Control: knob1", u"Remove Control", 4), IDNO);
    const auto& shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"Are you sure you want to remove Control: knob1");
    EXPECT_EQ(shown[0].caption, u"Remove Control");
    EXPECT_EQ(shown[0].type, 4u);
}
} // namespace
} // namespace QV
