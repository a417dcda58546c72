/*
 * Keeps the process's command line and the switches that make a start step fail, both behind one
 * lock. SetCommandLine turns UTF-8 arguments into UTF-16, quotes them and stores the joined text
 * through SetCommandLineText; GetCommandLineW hands out a pointer into that stored text.
 * AfxWinInit and AfxOleInit look at their switch before they report success.
 */
#include "Platform/Window/ProgramStart.h"

#include "Platform/Win32/VersionInfo.h"
#include "Platform/Window/CommonControls.h"
#include "Platform/Window/DragDrop.h"

#include <mutex>
#include <string>

namespace
{
// Guards the command line and the failing steps.
std::mutex gStartLock;
std::u16string gCommandLine;
// Indexed by the value of ProgramStep, so a new step needs another element here.
bool gFailing[2] = {false, false};

bool Failing(window::ProgramStep step)
{
    std::lock_guard hold(gStartLock);
    return gFailing[static_cast<int>(step)];
}

std::u16string FromUtf8(const char* text)
{
    std::u16string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; bytes[i] != 0;)
    {
        char32_t c = bytes[i];
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c = more == 3 ? c & 0x07 : more == 2 ? c & 0x0F : more == 1 ? c & 0x1F : c;
        ++i;
        // The terminating zero is not a continuation byte, so a sequence cut short stops here
        // without reading past the end. It becomes U+FFFD, and decoding resumes at the byte that
        // broke it.
        for (; more > 0 && (bytes[i] & 0xC0) == 0x80; --more, ++i)
            c = (c << 6) | (bytes[i] & 0x3F);
        if (more > 0 || c > 0x10FFFF)
            c = 0xFFFD;
        if (c >= 0x10000)
        {
            // A surrogate pair: U+1F3B5 less 0x10000 is 0xF3B5, which gives 0xD83C and 0xDFB5.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
            out += static_cast<char16_t>(c);
    }
    return out;
}

// An argument as the system's command-line parser reads it back: quotes around it when needed,
// a quote escaped by a backslash, and the backslashes in front of a quote doubled.
std::u16string Quoted(const std::u16string& argument)
{
    if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos)
        return argument;
    std::u16string out = u"\"";
    // Backslashes are held back until the next character shows whether they need doubling. One
    // before a quote becomes three, one before a letter stays one, and one at the end becomes two
    // because the closing quote follows.
    std::size_t backslashes = 0;
    for (const char16_t c : argument)
    {
        if (c == u'\\')
        {
            ++backslashes;
            continue;
        }
        out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\');
    return out + u"\"";
}
} // namespace

LPWSTR GetCommandLineW()
{
    std::lock_guard hold(gStartLock);
    // The lock covers only taking the pointer; replacing the text invalidates it, so copy what
    // must last.
    return gCommandLine.data();
}

LCID GetUserDefaultLCID()
{
    return GetUserDefaultLangID();
}

BOOL AfxWinInit(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    return Failing(window::ProgramStep::FrameworkStart) ? FALSE : TRUE;
}

void AfxWinTerm() {}

void InitCommonControls()
{
    window::RegisterCommonControls();
}

BOOL AfxOleInit()
{
    if (Failing(window::ProgramStep::OleStart))
        return FALSE;
    // OleInitialize answers S_FALSE, a positive value, when the thread has OLE already; that
    // counts as success.
    return OleInitialize(nullptr) >= 0 ? TRUE : FALSE;
}

namespace window
{
void SetCommandLine(int argc, const char* const* argv)
{
    std::u16string text;
    for (int i = 0; i < argc; ++i)
    {
        const std::u16string argument = FromUtf8(argv[i] != nullptr ? argv[i] : "");
        if (i > 0)
            text += u' ';
        // The program's path is always quoted, as the shell starts programs.
        text += i == 0 ? u"\"" + argument + u"\"" : Quoted(argument);
    }
    // Called without the lock held: SetCommandLineText takes it, and the mutex is not recursive.
    SetCommandLineText(text);
}

void SetCommandLineText(const std::u16string& commandLine)
{
    std::lock_guard hold(gStartLock);
    gCommandLine = commandLine;
}

void FailProgramStep(ProgramStep step, bool fail)
{
    std::lock_guard hold(gStartLock);
    gFailing[static_cast<int>(step)] = fail;
}
} // namespace window
