#include "Device/Panel/Panel/Application/Application.h"

#include "Device/ZEDidivuriv/Application/Program/FrameworkProgramTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace QV
{
namespace
{
using namespace Testing;

// The panel's application as the program makes it, asked to exit once its loop starts.
class SmokeApplication : public LApplication
{
public:
    using LApplication::LApplication;

    static inline bool sawMainControl = false;

protected:
    void BeforeMainLoop() override
    {
        const RCPtr<IRootWindow> first = GetRootWindow(0);
        const auto* root = dynamic_cast<const LRootWindow*>(first.Get());
        sawMainControl = root != nullptr && root->GetRootControl() &&
                         root->GetRootControl()->GetName() == WideString(u"mainControl") &&
                         IsWindowVisible(root->GetWindowHandle());
        ProgramApplication::PostExitRequest();
    }
};

std::string Contents(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(ProgramFixture, ThePanelStartsShowsItsMainControlSavesItsSettingsAndEndsNormally)
{
    // The panel's own descriptor, with its views.
    ASSERT_FALSE(ShippedDescriptor().empty());
    SetDescriptor(ShippedDescriptor());
    MFCFrameworkApp<SmokeApplication> program(u"Panel");
    SmokeApplication::sawMainControl = false;
    window::SetCommandLineText(u"\"/opt/vantor/Panel\" -renderer_gdi");

    EXPECT_EQ(RunEntry(), ProgramEndedNormally);

    EXPECT_TRUE(SmokeApplication::sawMainControl);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(MFCFrameworkAppBase::GetApplication());
    // The switch went to the machine-wide settings, which the application's end wrote out.
    bool found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename() == "AppSettings.ini")
        {
            found = true;
            EXPECT_NE(Contents(entry.path()).find("RendererType"), std::string::npos);
            EXPECT_NE(entry.path().string().find("{cbd765d0-3e45-4fce-807f-207e980055d5}"), std::string::npos);
        }
    EXPECT_TRUE(found);
}
} // namespace
} // namespace QV
