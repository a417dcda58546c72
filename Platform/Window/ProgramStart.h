// What a program's entry asks of the system before its first window: its command line, the
// user's locale, and the start of the framework, the common controls and OLE. Tests set the
// command line and make any of the starts fail. Any thread.
#pragma once

#include "Platform/Window/Window.h"

#include <string>

using LCID = DWORD;

// The whole command line as the system would give it: the program's path in quotes, then each
// argument, quoted when it holds a space, a tab or a quote, or is empty. Valid until the next
// window::SetCommandLine.
LPWSTR GetCommandLineW();
// The user's locale: the user's default language, sort order 0.
LCID GetUserDefaultLCID();

// The framework's start for the program's module; FALSE when a test made it fail.
BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
void AfxWinTerm();
// Registers the common controls' window classes (the progress bar among them).
void InitCommonControls();
// OLE for the calling thread; FALSE when a test made it fail.
BOOL AfxOleInit();

namespace window
{
// From the entry's arguments (UTF-8), the first being the program.
void SetCommandLine(int argc, const char* const* argv);
// The text GetCommandLineW gives from now on.
void SetCommandLineText(const std::u16string& commandLine);

enum class ProgramStep
{
    FrameworkStart,
    OleStart,
};
// While set, the step fails every time.
void FailProgramStep(ProgramStep step, bool fail);
} // namespace window
