// The skin editor's test harness. The editor's own skin as the program ships it; panels built from
// it in a window on fake OS services; and, for dialogs, the application over it with the user's
// part scripted: message-box answers queued by the test (a box nobody scripted fails the test, and
// so does an answer no box took), steps run where a modal loop waits for the user, the installed
// font families and the default interface font, and the busy texts the application was shown.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBaseTestSupport.h"
#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorControls.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinEditorTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Platform/Gdi/GdiTestSupport.h"
#include "Platform/Window/ModalIdleHook.h"
#include "Platform/Window/SystemParameters.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <initializer_list>
#include <vector>

namespace QV::Testing
{
// ---- the editor's skin --------------------------------------------------------------------

// Read from the program's resources, as the loader reads the skin file beside a descriptor.
inline RCPtr<LAppSkin> LoadEditorSkin()
{
    RCPtr<LAppSkin> skin;
    const WideString fileName =
        WideString(SkinVocabulary::FrameworkSkinName) + SkinVocabulary::SkinFileExtension;
    if (FAILED(LoadSkinFile(skin, WideString(u"::"), fileName, WideString())))
        return nullptr;
    return skin;
}

// The first top-level control of that name in the skin; null for none.
inline RCPtr<LControlDescriptor> FindTopLevel(const LAppSkin& skin, const WideString& name)
{
    const auto& children = skin.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (children.GetData()[i] && children.GetData()[i]->GetControlName() == name)
            return children.GetData()[i];
    return nullptr;
}

// The descendant at a path of child names joined by "/"; null when a step is missing. The empty
// path is the descriptor itself.
inline RCPtr<LControlDescriptor> FindDescendant(const RCPtr<LControlDescriptor>& descriptor,
                                                const std::u16string& path)
{
    RCPtr<LControlDescriptor> at = descriptor;
    std::size_t start = 0;
    while (at && start < path.size())
    {
        const std::size_t end = std::min(path.find(u'/', start), path.size());
        const WideString step(path.substr(start, end - start).c_str());
        const ControlDescriptorList* children = at->GetChildren();
        RCPtr<LControlDescriptor> next;
        for (ULONG i = 0; children != nullptr && i < children->GetCount() && !next; ++i)
            if (children->GetData()[i] && children->GetData()[i]->GetControlName() == step)
                next = children->GetData()[i];
        at = next;
        start = end + 1;
    }
    return at;
}

// The created control at a path of child names, as FindDescendant walks descriptors.
inline ControlRCPtr FindChildControl(const ControlRCPtr& control, const std::u16string& path)
{
    ControlRCPtr at = control;
    std::size_t start = 0;
    while (at && start < path.size())
    {
        const std::size_t end = std::min(path.find(u'/', start), path.size());
        at = at->GetChild(WideString(path.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return at;
}

// A copy of a descriptor whose child at the path (names joined by "/") is taken out, or replaced
// by a copy of the replacement under the child's name; the source is left as it is.
inline RCPtr<LControlDescriptor> BrokenCopy(const RCPtr<LControlDescriptor>& source,
                                            const std::u16string& path,
                                            const RCPtr<LControlDescriptor>& replacement = nullptr)
{
    const RCPtr<LControlDescriptor> copy = LControlDescriptor::CloneWithName(*source, WideString());
    const std::size_t slash = path.find(u'/');
    const WideString step(path.substr(0, slash).c_str());
    const RCPtr<ControlDescriptorList> children(new ControlDescriptorList);
    const ControlDescriptorList* original = source->GetChildren();
    for (ULONG i = 0; original != nullptr && i < original->GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = original->GetData()[i];
        if (!(child->GetControlName() == step))
            children->Add(child);
        else if (slash != std::u16string::npos)
            children->Add(BrokenCopy(child, path.substr(slash + 1), replacement));
        else if (replacement)
            children->Add(LControlDescriptor::CloneWithName(*replacement, step));
    }
    copy->GetSkinDescriptor()->SetChildList(children);
    return copy;
}

// The families every test of the editor installs: the first check of the program keeps its set.
inline std::vector<std::u16string> EditorTestFamilies()
{
    return {u"Arial", u"verdana", u"Nunito Regular", u"DejaVu Sans", u"Times New Roman"};
}

// The font families the system reports and the font it gives for interface text, for the test's
// scope. The font registry enumerates the families once per process, at the first check that finds
// any, so the set in force at that check is the one the whole program keeps.
class EditorFonts
{
public:
    explicit EditorFonts(std::vector<std::u16string> families = EditorTestFamilies(),
                         const std::u16string& defaultFace = u"Nunito", LONG defaultHeight = -12,
                         LONG defaultWeight = 400)
        : mFamilies(std::move(families))
    {
        LOGFONTW font{};
        font.lfHeight = defaultHeight;
        font.lfWeight = defaultWeight;
        const std::size_t length = std::min(defaultFace.size(), std::size_t(LF_FACESIZE - 1));
        std::copy_n(defaultFace.begin(), length, font.lfFaceName);
        window::SetIconTitleFont(&font);
    }
    ~EditorFonts() { window::SetIconTitleFont(nullptr); }
    EditorFonts(const EditorFonts&) = delete;
    EditorFonts& operator=(const EditorFonts&) = delete;

private:
    gdi::ScopedInstalledFontFullNames mFamilies;
};

// ---- panels -------------------------------------------------------------------------------

// A window on fake OS services whose factory knows the framework's classes and the editor's, with
// the editor's skin as the application's only skin and the font families given installed.
class EditorPanelWindow : public FrameworkWindow
{
public:
    explicit EditorPanelWindow(std::vector<std::u16string> families = EditorTestFamilies())
        : FrameworkWindow(400, 400), fonts(std::move(families)), skin(LoadEditorSkin())
    {
        RegisterEditorControls(*kit.mFactory);
        if (skin)
            kit.mFactory->SetApplicationDescriptor(LApplicationDescriptor::Create(u"Test", {skin}));
        kit.mFactory->SetCurrentSkinIndex(0);
    }

    // The top-level control of the editor's skin by that name, made under parent (the window's top
    // control by default); null when the skin has no such control or it is of another class.
    template <class T = LControl>
    RCPtr<T> MakeFromSkin(const WideString& name, const ControlRCPtr& parent = nullptr)
    {
        if (!skin)
            return nullptr;
        const RCPtr<LControlDescriptor> descriptor = FindTopLevel(*skin, name);
        if (!descriptor)
            return nullptr;
        const ControlRCPtr made =
            kit.mFactory->CreateControl(descriptor, parent ? parent : ControlRCPtr(top.Get()));
        return RCPtr<T>(dynamic_cast<T*>(made.Get()));
    }

    // Runs the window's idle steps, the clocks moving a second a step, until none is wanted any
    // more or the steps run out: animations finish, posted notifications arrive.
    void SettleIdle(int rounds = 50)
    {
        for (int round = 0; round < rounds; ++round)
        {
            kit.mShell.mAppTime += 1.0;
            kit.mShell.mMilliseconds += 1000;
            if (!window->Idle(true))
                return;
        }
    }

    EditorFonts fonts;
    RCPtr<LAppSkin> skin;
};

// ---- the user's part, scripted ------------------------------------------------------------

// The answers of the message boxes a test expects, in order. A box shown beyond them, or an
// answer that no box took, fails the test when the script ends.
class ScriptedMessageBoxes
{
public:
    ScriptedMessageBoxes()
    {
        window::TakeMessageBoxes();
        window::DropMessageBoxAnswers();
    }
    ~ScriptedMessageBoxes() { Verify(); }
    ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
    ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

    void Answer(int answer)
    {
        window::ScriptMessageBoxAnswer(answer);
        ++mScripted;
    }
    // Every box shown since the script began, oldest first.
    const std::vector<window::RecordedMessageBox>& Shown()
    {
        for (window::RecordedMessageBox& box : window::TakeMessageBoxes())
            mShown.push_back(std::move(box));
        return mShown;
    }
    // Fails the test for every box nobody scripted and every answer no box took, then starts over.
    void Verify()
    {
        Shown();
        for (std::size_t i = mScripted; i < mShown.size(); ++i)
            ADD_FAILURE() << "message box nobody scripted: \"" << Utf8(mShown[i].caption) << "\": \""
                          << Utf8(mShown[i].text) << "\"";
        if (const std::size_t unused = window::DropMessageBoxAnswers(); unused > 0)
            ADD_FAILURE() << unused << " scripted message-box answer(s) no box took";
        mShown.clear();
        mScripted = 0;
    }

private:
    static std::string Utf8(const std::u16string& text)
    {
        return WideString(text.c_str()).ToNarrow().GetBuffer();
    }

    std::vector<window::RecordedMessageBox> mShown;
    std::size_t mScripted = 0;
};

// Steps run one at a time where a modal loop has nothing left to do and would wait for the user,
// each after the idle passes of what the one before changed. A loop that waits with no step left
// fails the test and is closed; a step no loop ran fails it when the script ends.
class ScriptedModalIdle
{
public:
    ScriptedModalIdle()
    {
        window::SetModalIdleHook([this](HWND modal) { Turn(modal); });
    }
    ~ScriptedModalIdle()
    {
        window::SetModalIdleHook(nullptr);
        if (!mSteps.empty())
            ADD_FAILURE() << mSteps.size() << " modal step(s) no loop ran";
    }
    ScriptedModalIdle(const ScriptedModalIdle&) = delete;
    ScriptedModalIdle& operator=(const ScriptedModalIdle&) = delete;

    void Then(std::function<void()> step) { mSteps.push_back(std::move(step)); }
    // How many steps the loops ran.
    int Ran() const { return mRan; }

private:
    void Turn(HWND modal)
    {
        if (mSteps.empty())
        {
            ADD_FAILURE() << "a modal loop waited for the user with no step scripted";
            PostMessageW(modal, WM_CLOSE, 0, 0);
            return;
        }
        const std::function<void()> step = std::move(mSteps.front());
        mSteps.pop_front();
        ++mRan;
        step();
    }

    std::deque<std::function<void()>> mSteps;
    int mRan = 0;
};

// ---- dialogs ------------------------------------------------------------------------------

// The application, recording every text it was asked to show while busy.
class EditorApplication : public TestApplication
{
public:
    using LApplicationBase::QueryDefaultFont;
    using TestApplication::TestApplication;

    HRESULT SetStatusText(const WideString& text, bool immediate) override
    {
        busyTexts.push_back(text.ToNarrow().GetBuffer());
        return TestApplication::SetStatusText(text, immediate);
    }

    std::vector<std::string> busyTexts;
};

// The application over a skin "Main" and the editor's skin, its factory knowing the framework's
// classes and the editor's.
// A top-level control of its own class skin ("Default"), placed at the origin 50 by 50, with the
// sub-controls named, each of partClass at (1, 1), 10 by 10.
inline RCPtr<LControlDescriptor> ClassHost(const char16_t* className, const char16_t* name,
                                           const char16_t* partClass,
                                           std::initializer_list<const char16_t*> parts)
{
    const RCPtr<LControlDescriptor> host = LControlDescriptor::Create(className, name, u"", u"Default");
    host->AttachSkinDescriptor(LSkinDescriptor::Create(u"Default", className, u"", u"", u""));
    host->SetLayout(PlacedLayout(0, 0, 50, 50));
    for (const char16_t* part : parts)
    {
        const RCPtr<LControlDescriptor> sub = LControlDescriptor::Create(partClass, part, className, u"Default");
        sub->SetLayout(PlacedLayout(1, 1, 10, 10));
        host->InsertChild(sub);
    }
    return host;
}

// The application editor as the control edit dialogs reach it: open or not, opening when asked if
// it can, and counting what it was asked to do. A closed editor writes nothing.
class AppEditorDouble : public IAppEditorSeam
{
public:
    RCPtr<LAppSkin> GetSkinEditorAppSkin() override { return skin; }
    HRESULT SaveSkinEdits() override
    {
        if (!open)
            return S_FALSE;
        if (FAILED(writeResult))
            return writeResult;
        ++saves;
        return S_OK;
    }
    HRESULT OpenAppEditDlg() override
    {
        ++opens;
        open = canOpen;
        return canOpen ? S_OK : E_FAIL;
    }

    RCPtr<LAppSkin> skin;
    bool open = false;
    bool canOpen = false;
    // What an open editor's writing gives; a failure is one the editor has reported itself.
    HRESULT writeResult = S_OK;
    int saves = 0;
    int opens = 0;

protected:
    ~AppEditorDouble() override = default;
};

class EditorApplicationFixture : public ApplicationFixture
{
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        RegisterFrameworkControls(*factory);
        RegisterEditorControls(*factory);
        editorSkin = LoadEditorSkin();
        ASSERT_TRUE(editorSkin) << "the editor's skin is among the program's resources";
    }
    void TearDown() override
    {
        editorApp = nullptr;
        ApplicationFixture::TearDown();
    }

    // The skin "Main" holds the application's main control, a probe at (100, 100), 400 by 300,
    // then the other top-level controls given.
    void MakeEditorApplication(const std::vector<RCPtr<LControlDescriptor>>& others = {})
    {
        const RCPtr<LControlDescriptor> main = BuildDescriptor(ControlSpec{.name = u"mainControl"});
        main->SetLayout(PlacedLayout(100, 100, 400, 300));
        std::vector<RCPtr<LControlDescriptor>> controls{main};
        controls.insert(controls.end(), others.begin(), others.end());
        factory->SetApplicationDescriptor(LApplicationDescriptor::Create(
            u"Test", {LAppSkin::Create(AppSkinName(u"Main", {}), nullptr, nullptr, controls), editorSkin}));
        factory->SetCurrentSkinIndex(0);
        editorApp = RCPtr<EditorApplication>(
            new EditorApplication(factory, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})),
                                  WideString(u"Panel.exe"), ApplicationHost()));
        app = editorApp;
        mainSkin = factory->GetApplicationDescriptor()->GetSkins().GetData()[0];
    }
    // As above, its main window made and active.
    void StartEditorApplication(const std::vector<RCPtr<LControlDescriptor>>& others)
    {
        MakeEditorApplication(others);
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        SetActiveWindow(app->GetRootWindow(0)->GetWindowHandle());
    }

    // The editor skin's top-level control of that name, in a root window of its own run modally;
    // E_FAIL when the skin has no such control or it could not be made.
    LONG RunModal(const WideString& name)
    {
        const RCPtr<LControlDescriptor> descriptor = FindTopLevel(*editorSkin, name);
        if (!descriptor)
            return E_FAIL;
        const RCPtr<LControl> control = factory->CreateControl(descriptor, nullptr);
        if (!control)
            return E_FAIL;
        return app->RunModalRootWindow(control, true);
    }

    RCPtr<LAppSkin> editorSkin;
    RCPtr<LAppSkin> mainSkin;
    RCPtr<EditorApplication> editorApp;
    ScriptedMessageBoxes boxes;
    EditorFonts fonts;
};
// ---- the running editor ---------------------------------------------------------------------

// The editor's Go To > Child entry of the shown skin's main control, sent to the editor's window as
// its menu sends it: the main control's edit dialog opens. False when the editor has no such entry
// or no window.
inline bool GoToMainControl(LAppEditDlg& editor)
{
    const RCPtr<LMenuDescriptor> goTo = editor.GetMainMenu()->GetMenu(1);
    auto* window = dynamic_cast<LRootWindow*>(editor.GetRootWindowRef().Get());
    if (window == nullptr || !goTo || goTo->GetItemCount() < 2)
        return false;
    window->Distribute(LNotification::Create(
        NID_MENU_GOTO_CHILD,
        RCPtr<LRefCountedObject>(
            LMenuActivationParam::Create(goTo->GetItem(1), 0, goTo->GetItem(1)->GetItemCount()).Get())));
    return true;
}

} // namespace QV::Testing
