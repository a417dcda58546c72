// The sources the skin editor generates for the product's own skin, compiled against the
// framework's headers by the compiler of this build.
#include "Device/Panel/Panel/UI/ControlPanelClasses.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinSourceTree.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SourceGenerator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace QV
{
namespace
{
namespace fs = std::filesystem;

// Reads in binary mode, so comparisons made with the result are byte for byte. A file that cannot
// be opened gives an empty string rather than an error.
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(GeneratedSources, OfTheProductsSkinCompileAgainstTheFrameworksHeaders)
{
    const fs::path source(VANTOR_SOURCE_ROOT);
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory; a leftover under a reused id is cleared next.
    const fs::path root = fs::temp_directory_path() / ("generated-sources-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "AppSkins");
    const fs::path shippedList = source / "Device/Panel/Panel/Resources/Application.classes";
    // The generator is rooted at the temporary tree and works on this copy, which leaves the
    // shipped list as the reference to compare with.
    fs::copy_file(shippedList, root / "AppSkins" / "Application.classes");

    // The product's descriptor and classes, as the program loads and registers them.
    const RCPtr<LControlFactory> factory = LControlFactory::Create(u"Panel", WideString());
    ASSERT_GE(factory->LoadApplicationDescriptor(WideString(u"::"), 9), 0);
    // Both registrations must come before GetControlClassNames below, or the generator's input
    // would lack the classes registered later.
    ASSERT_EQ(RegisterFrameworkControls(*factory), S_OK);
    ASSERT_EQ(RegisterControlPanelClasses(*factory), S_OK);
    SkinUtils::GeneratorInputs inputs;
    inputs.registeredClasses = factory->GetControlClassNames();
    inputs.frameworkClassNames = FrameworkControlClassNames();
    inputs.application = factory->GetApplicationDescriptor();
    SkinUtils::SourceGenerator generator(SkinUtils::SkinSourceTree(WideString(root.u16string().c_str())), inputs);
    ASSERT_EQ(generator.WriteControlClassList(), S_OK);
    // EXPECT rather than ASSERT: a differing list is reported, and the generated code is still
    // compiled.
    EXPECT_EQ(ReadText(root / "AppSkins" / "Application.classes"), ReadText(shippedList))
        << "the shipped class list names every class the product registers, with its C++ class";
    // Any success code passes here, S_FALSE included, while the list above must return exactly
    // S_OK.
    ASSERT_GE(generator.WriteControlClassRegistrations(), 0);
    ASSERT_GE(generator.WriteControlClassSkeletons(), 0);

    const fs::path generated = root / "GeneratedCode";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the compiler reads it. The registrations header is included inside the namespace, which puts
    // its declarations in QV.
    std::ofstream(generated / "Registrations.cpp")
        << "#include \"Device/ZEDidivuriv/ControlBase/ControlClassRegistration.h\"\n"
           "#include \"AppControls_pch.h\"\n"
           "namespace QV\n{\n#include \"ControlClassRegistrations.h\"\n"
           "void RegisterGeneratedClasses(const ControlFactoryRCPtr& factory) { RegisterControlClasses(factory); }\n"
           "} // namespace QV\n";
    const fs::path log = root / "compiler.log";
    // With -fsyntax-only nothing is linked, so declarations are enough, and -Werror makes a mere
    // warning fail the test. The quotes keep paths with spaces whole in the shell.
    const std::string command = std::string("\"") + VANTOR_CXX_COMPILER + "\" -std=c++20 -fsyntax-only -Wall -Werror" +
                                " -I\"" + source.string() + "\" -I\"" + (source / "Device/Panel/Panel/UI").string() +
                                "\" -I\"" + (source / "Device/Panel/Panel/UI/Common").string() + "\" -I\"" +
                                generated.string() + "\" \"" + (generated / "Registrations.cpp").string() + "\" > \"" +
                                log.string() + "\" 2>&1";
    // The streamed texts are read only on failure, while the directory still exists.
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(generated / "ControlClassRegistrations.h")
                                               << ReadText(generated / "AppControls_pch.h") << ReadText(log);
    // Reached even when the compilation fails; a failed ASSERT above returns earlier and leaves
    // the directory behind.
    fs::remove_all(root);
}
} // namespace
} // namespace QV
