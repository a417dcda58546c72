// Tools for tests of the program object: an application whose start-up, idle answer and main
// loop a test scripts, a small descriptor entered as the program's resource, a scope of its own
// for the names that mark a running copy, and a machine root of its own.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBaseTestSupport.h"
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgram.h"
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Win32/Resources.h"
#include "Platform/Window/Instances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace QV::Testing
{
// What the scripted application does; one per test.
struct ProgramScript
{
    // Replaces the start-up's result.
    std::optional<HRESULT> startupResult;
    // Replaces the idle pass's answer (the pass still runs).
    std::optional<bool> idleAnswer;
    // Runs once the main window exists, just before the loop; an exit request is posted after it
    // unless it asks otherwise.
    std::function<void()> beforeLoop;
    bool postExitRequest = true;
    // What happened.
    std::vector<std::u16string> parsedCommandLines;
    std::vector<std::u16string> processedCommandLines;
    int applicationsDestroyed = 0;
    int loopsRun = 0;
};

// The control of that name in a running tree, the control itself first, then depth first.
inline ControlRCPtr FindControl(const ControlRCPtr& control, const WideString& name)
{
    if (!control || control->GetName() == name)
        return control;
    for (ULONG i = 0; i < control->GetChildren().GetCount(); ++i)
        if (ControlRCPtr found = FindControl(control->GetChildren().GetAt(i), name))
            return found;
    return nullptr;
}

inline ProgramScript*& CurrentScript()
{
    static ProgramScript* script = nullptr;
    return script;
}

class ProgramApplication : public TestApplication
{
public:
    using TestApplication::TestApplication;
    ~ProgramApplication() override { ++CurrentScript()->applicationsDestroyed; }

    LONG ParseCommandLine(const WideString& commandLine)
    {
        CurrentScript()->parsedCommandLines.emplace_back(commandLine.GetBuffer());
        return 0;
    }
    LONG ProcessCommandLine(const WideString& commandLine) override
    {
        CurrentScript()->processedCommandLines.emplace_back(commandLine.GetBuffer());
        return TestApplication::ProcessCommandLine(commandLine);
    }
    HRESULT RunApplicationStartup() override
    {
        const HRESULT result = TestApplication::RunApplicationStartup();
        return CurrentScript()->startupResult.value_or(result);
    }
    bool OnIdle(bool firstPass) override
    {
        const bool more = TestApplication::OnIdle(firstPass);
        return CurrentScript()->idleAnswer.value_or(more);
    }

protected:
    void BeforeMainLoop() override
    {
        ProgramScript& script = *CurrentScript();
        ++script.loopsRun;
        if (script.beforeLoop)
            script.beforeLoop();
        if (script.postExitRequest)
            PostExitRequest();
    }

public:
    static void PostExitRequest()
    {
        LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(u"NID_APP_EXIT_REQ"));
    }
};

using TestProgram = MFCFrameworkApp<ProgramApplication>;

// A skin "Default" whose "mainControl" is a panel of 200 x 100 filled red; with another name for
// the top control, the skin has no main control.
inline std::string ProgramDescriptor(const std::string& mainControlName = "mainControl",
                                     const std::string& locales = "9",
                                     const std::string& mainControlClass = "Framework.Panel")
{
    const std::string placement = R"("position": {"anchor": 0.0, "docked": false, "reference": "parent", "relOffset": 0.0, "absOffset": 100},
        "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
        "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0})";
    return R"({"version": 2, "name": "Application", "locales": [)" + locales + R"(],
        "colorizers": [{"name": "Red", "type": "solid", "color": "#FF0000FF"}],
        "parts": [{"name": "Fill", "width": 4, "height": 4, "resize": "stretch", "colorizer": "Red"}],
        "nonClientLists": [],
        "looks": [{"name": "Plain", "clientPart": {"name": "Fill", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0}}],
        "controls": [{"class": ")" + mainControlClass + R"(", "skin": "Default", "lookList": ["Plain"]}],
        "skins": [{"name": "Default", "subControls": [{"name": ")" +
           mainControlName + R"(", "class": ")" + mainControlClass + R"(", "skin": "Default",
            "layout": {"clip": true, "zOrder": 0, "lOrder": 0, "tabStop": 0, "visible": true,
              "xPlacement": {)" + placement + R"(, "size": {"reference": "self", "relOffset": 0.0, "absOffset": 200}},
              "yPlacement": {)" + placement + R"(, "size": {"reference": "self", "relOffset": 0.0, "absOffset": 100}}}}]}]})";
}

class ProgramFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        CurrentScript() = &script;
        window::SetMonitors({});
        window::ResetInput();
        window::TakeMessageBoxes();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterized test's name holds a '/', which would make the folder a subfolder.
        std::replace(name.begin(), name.end(), '/', '_');
        // A held name stays held for the process's life: every run of a test takes new ones.
        static int run = 0;
        scope = "program-" + std::to_string(getpid()) + "-" + std::to_string(run++) + "-" + name;
        window::SetInstanceScope(std::u16string(scope.begin(), scope.end()));
        root = std::filesystem::temp_directory_path() / scope;
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        win32::SetMachineRoot(root.u16string());
        platform::Registry::DeleteKey(TestProfileKey);
        module = win32::CreateResourceModule();
        ShippedDescriptor();
        SetDescriptor(ProgramDescriptor());
        window::SetCommandLineText(u"\"/opt/vantor/Panel\" -x");
    }
    void TearDown() override
    {
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
        }
        window::FailProgramStep(window::ProgramStep::FrameworkStart, false);
        window::FailProgramStep(window::ProgramStep::OleStart, false);
        gdiplus::RefuseStartup(false);
        // The program's descriptor resource points into this fixture: the next reader gets the
        // shipped one back.
        if (ShippedDescriptor().empty())
            win32::RemoveResource(nullptr, u"QVJSON", u"APPLICATION_DSC");
        else
            win32::AddResource(nullptr, u"QVJSON", u"APPLICATION_DSC", ShippedDescriptor().data(),
                               ShippedDescriptor().size());
        win32::RemoveResourceModule(module);
        platform::Registry::DeleteKey(TestProfileKey);
        win32::SetMachineRoot(u"");
        std::filesystem::remove_all(root);
        window::SetCommandLineText(u"");
        CurrentScript() = nullptr;
    }

    // The descriptor the program was built with, as it was before any test replaced it; empty for
    // a program without one.
    static const std::string& ShippedDescriptor()
    {
        static const std::string shipped = [] {
            const HRSRC found = FindResourceW(nullptr, u"APPLICATION_DSC", u"QVJSON");
            if (found == nullptr)
                return std::string();
            const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
            return std::string(bytes, SizeofResource(nullptr, found));
        }();
        return shipped;
    }
    void SetDescriptor(const std::string& text)
    {
        descriptor = text;
        win32::AddResource(nullptr, u"QVJSON", u"APPLICATION_DSC", descriptor.data(), descriptor.size());
    }
    int RunEntry() { return MFCFrameworkWinMain(module, nullptr, GetCommandLineW(), 1); }
    static std::vector<window::RecordedMessageBox> Boxes() { return window::TakeMessageBoxes(); }

    ProgramScript script;
    std::string scope;
    std::filesystem::path root;
    HMODULE module = nullptr;
    std::string descriptor;
};
} // namespace QV::Testing
