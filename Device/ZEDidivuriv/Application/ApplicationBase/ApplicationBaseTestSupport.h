// Tools for tests of the application's platform layer: an application whose company, editor and
// main control answers a test sets, over a skin built in code, with a machine root of its own,
// the stand-in's framework application object and an empty profile.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBase.h"
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Kernel/Registry.h"
#include "Platform/Window/MfcApp.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace QV::Testing
{
class TestApplication : public LApplicationBase
{
public:
    using LApplicationBase::LApplicationBase;
    using LApplicationBase::RunMessageLoop;

    WideString GetCompanyName() const override
    {
        return company.IsEmpty() ? LApplicationBase::GetCompanyName() : company;
    }
    WideString GetSettingsVersion() const override { return WideString(u"1_0_0"); }
    WideString GetMainControlName() const override { return WideString(u"mainControl"); }
    IniFileHandle GetSettingsFile(LONG) override { return 0; }
    LONG GetRendererType() override { return 1; }
    bool CanCloseMainControl() override { return mainControlAgrees; }
    // The list of root windows takes no new one while refuseRootWindows is set.
    void RegisterRootWindow(const RCPtr<IRootWindow>& window) override
    {
        if (!refuseRootWindows)
            LApplicationBase::RegisterRootWindow(window);
    }

    WideString company;
    bool mainControlAgrees = true;
    bool refuseRootWindows = false;
    // The root window whose application editor answers, and its answer.
    const LRootWindow* editorWindow = nullptr;
    bool editorAgrees = true;

protected:
    bool FindAppEditorAnswer(const LRootWindow& window, bool& mayClose) override
    {
        if (&window != editorWindow)
            return false;
        mayClose = editorAgrees;
        return true;
    }
};

// The profile's root for these tests; deleted before and after each.
inline constexpr char16_t TestProfileKey[] = u"\\Registry\\User\\CurrentUser\\Software\\VantorApplicationTests";

class ApplicationFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        window::SetMonitors({});
        window::ResetInput();
        window::TakeMessageBoxes();
        // A parameterized test's name holds a '/', which would make the folder a subfolder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        root = std::filesystem::temp_directory_path() / ("application-tests-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        win32::SetMachineRoot(root.u16string());
        platform::Registry::DeleteKey(TestProfileKey);
        winApp.SetRegistryKey(u"VantorApplicationTests");
        factory = LControlFactory::Create(u"Test", std::make_unique<EmptyXmlSkinStorage>(),
                                          std::make_unique<EmptyJsonSkinStorage>(), WideString());
        factory->RegisterControlClass(ProbeClassName, &LControl::Create<LProbeControl>);
    }
    void TearDown() override
    {
        CloseWindows();
        if (app)
            app->ReleaseServices();
        app = nullptr;
        factory = nullptr;
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
        }
        platform::Registry::DeleteKey(TestProfileKey);
        win32::SetMachineRoot(u"");
        std::filesystem::remove_all(root);
        window::SetMonitors({});
    }

    // The skin's top-level controls, each with its layout; then the application over it.
    void MakeApplication(const std::vector<std::pair<ControlSpec, RCPtr<LLayoutDescriptor>>>& controls,
                         const RCPtr<LStringTable>& skinStrings = nullptr)
    {
        std::vector<RCPtr<LControlDescriptor>> descriptors;
        for (const auto& [spec, layout] : controls)
        {
            RCPtr<LControlDescriptor> descriptor = BuildDescriptor(spec);
            descriptor->SetLayout(layout);
            descriptors.push_back(descriptor);
        }
        factory->SetApplicationDescriptor(LApplicationDescriptor::Create(
            u"Test", {LAppSkin::Create(AppSkinName(TestSkinName, {}), nullptr, skinStrings, descriptors)}));
        factory->SetCurrentSkinIndex(0);
        MakeApplication();
    }
    void MakeApplication(const ApplicationHost& host = ApplicationHost())
    {
        app = RCPtr<TestApplication>(new TestApplication(
            factory, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), WideString(u"Panel.exe"), host));
    }
    void CloseWindows()
    {
        if (!app)
            return;
        for (ULONG i = app->GetRootWindowCount(); i > 0; --i)
            if (const RCPtr<IRootWindow> window = app->GetRootWindow(i - 1))
                if (const HWND handle = window->GetWindowHandle(); handle != nullptr && window::IsWindow(handle))
                    SendMessageW(handle, WM_CLOSE, 0, 0);
        winApp.m_pMainWnd = nullptr;
    }

    std::filesystem::path root;
    CWinApp winApp{u"Panel"};
    RCPtr<LControlFactory> factory;
    RCPtr<TestApplication> app;
};

// A layout at (x, y), width by height, with no size limits.
inline RCPtr<LLayoutDescriptor> PlacedLayout(double x, double y, double width, double height)
{
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->xPosition = LayoutReference{0, PositionParent, WideString(), 0, x};
    layout->yPosition = LayoutReference{0, PositionParent, WideString(), 0, y};
    layout->xSize = LayoutReference{0, SizeSelf, WideString(), 0, width};
    layout->ySize = LayoutReference{0, SizeSelf, WideString(), 0, height};
    return layout;
}

// A table of English texts.
inline RCPtr<LStringTable> EnglishTable(const std::vector<std::pair<std::u16string, std::u16string>>& texts)
{
    StringTableEntries entries;
    for (const auto& [key, text] : texts)
        entries[WideString(key.c_str())].texts[LanguageEnglish] = WideString(text.c_str());
    RCPtr<LStringTable> table = LStringTable::BuildFromEntries(entries);
    table->currentLanguage = LanguageEnglish;
    return table;
}

inline std::string ToText(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}
} // namespace QV::Testing
