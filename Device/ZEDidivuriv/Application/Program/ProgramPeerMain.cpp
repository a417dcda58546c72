// A second copy of a program for the tests of the program object: the program object over the
// tests' application, started from its entry with this process's command line, on the tests'
// descriptor. Its exit code is the entry's.
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgramTestSupport.h"

int main(int argc, char** argv)
{
    using namespace QV::Testing;
    ProgramScript script;
    CurrentScript() = &script;
    const std::string descriptor = ProgramDescriptor();
    win32::AddResource(nullptr, u"QVJSON", u"APPLICATION_DSC", descriptor.data(), descriptor.size());
    window::SetCommandLine(argc, argv);
    TestProgram program(u"Panel");
    const int code = QV::MFCFrameworkWinMain(nullptr, nullptr, GetCommandLineW(), 1);
    CurrentScript() = nullptr;
    return code;
}
