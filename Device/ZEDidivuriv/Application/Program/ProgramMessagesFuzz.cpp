// What other programs hand the panel's windows: the command line a second copy forwards by
// WM_COPYDATA (any code, any length, any bytes), the debug switches read from a command line,
// files dropped on a window (any names), and clipboard blocks another program left, pasted into
// a text box.
//
// Input: operations, each an op byte and its arguments.
//
// Checked: WM_COPYDATA hands a command line on exactly when it is one, the window takes input and
// the text reaches the first zero byte within the length, and the text handed on is that text; a
// debug port is 0 or a port, with a host only beside a port, and the program's path never
// changes the switches; a drop a control accepted delivers the names whole and in order, a
// refused one or one beside the control delivers nothing; a paste leaves the text within its
// maximum, one-line boxes without line breaks, the caret in the text, and pastes plain text as
// it stood on the clipboard.
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Application/Program/DebugSwitches.h"
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/System/ClipBoard.h"
#include "Platform/Win32/Clipboard.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Window/DragDrop.h"
#include "Platform/Window/InputDriver.h"
#include "Platform/Window/MfcApp.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace QV;
using namespace QV::Testing;

namespace
{
[[noreturn]] void MessagesFuzzFail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

void MessagesFuzzRequire(bool condition, const char* what)
{
    if (!condition)
        MessagesFuzzFail(what);
}

class MessagesFuzzInput
{
public:
    MessagesFuzzInput(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    bool Empty() const { return mAt >= mSize; }
    std::uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    std::uint16_t Short()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | static_cast<std::uint16_t>(Byte()) << 8);
    }
    std::string Take(std::size_t n)
    {
        const std::size_t at = std::min(mAt, mSize);
        n = std::min(n, mSize - at);
        mAt = at + n;
        return std::string(reinterpret_cast<const char*>(mData) + at, n);
    }
    // UTF-16 units, any of them.
    std::u16string Units(std::size_t n)
    {
        std::u16string units;
        for (; n > 0 && !Empty(); --n)
            units.push_back(static_cast<char16_t>(Short()));
        return units;
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mAt = 0;
};

// Keeps the root windows the OS windows register, and what reaches the application.
class MessagesShell : public ApplicationShellDouble
{
public:
    void RegisterRootWindow(const RCPtr<IRootWindow>& window) override
    {
        mRootWindows.push_back(window);
        mActiveRootWindow = window;
    }
    void UnregisterRootWindow(const IRootWindow* window) override
    {
        std::erase_if(mRootWindows, [&](const RCPtr<IRootWindow>& held) { return held.Get() == window; });
        if (mActiveRootWindow.Get() == window)
            mActiveRootWindow = nullptr;
    }
    LONG OnCommandLine(const WideString& text) override
    {
        commandLines.push_back(text);
        return 0;
    }
    std::vector<WideString> commandLines;
};

// Fills the window; records the names dragged over it and dropped on it.
class DropTargetProbe : public WindowProbe
{
public:
    DropTargetProbe(const ControlRCPtr& parent, const WideString& name) : WindowProbe(parent, name) {}
    bool OnDragFilesOver(const std::vector<WideString>& paths, const PointD& point) override
    {
        dragged = paths;
        return WindowProbe::OnDragFilesOver(paths, point);
    }
    HRESULT OnDropFiles(const std::vector<WideString>& paths, const PointD& point) override
    {
        dropped.push_back(paths);
        return WindowProbe::OnDropFiles(paths, point);
    }
    std::vector<WideString> dragged;
    std::vector<std::vector<WideString>> dropped;
};

constexpr LONG MessagesWidth = 200;
constexpr LONG MessagesHeight = 150;

// One window of the stand-in, headless, with a control filling it; a framework window of its
// own for the text boxes; the clipboard the application reads.
struct MessagesHarness
{
    MessagesHarness()
    {
        std::setlocale(LC_ALL, "C.UTF-8");
        window::ResetInput();
        window::SetMonitors({});
        win32::ResetClipboard();
        shell.mControlFactory = frame.kit.mFactory.Get();
        shell.mClipboard = clipboard.Get();
        main = new OSWindow;
        MessagesFuzzRequire(main->CreateEx(0, u"ProgramMessagesFuzz", nullptr, WS_POPUP | WS_VISIBLE, 100, 80,
                                           MessagesWidth, MessagesHeight, nullptr, nullptr) != FALSE,
                            "the window cannot be made");
        main->OnCreateHook(RCPtr<LRenderer>(new LRecordingRenderer));
        top = CreateProbe<DropTargetProbe>(nullptr, u"top", ProbePlace{.width = MessagesWidth, .height = MessagesHeight});
        main->GetRootWindow()->SetRootControl(top);
        handle = main->m_hWnd;
        driver.Pump();
    }

    FrameworkWindow frame;
    // Installed after the framework window's: the shell the windows and controls find.
    MessagesShell shell;
    RCPtr<LClipboard> clipboard = LClipboard::Create();
    CWinApp app{u"VantorPanelMessagesFuzz"};
    win32::ManualClock clock;
    window::InputDriver driver{app.Loop(), clock};
    OSWindow* main = nullptr;
    HWND handle = nullptr;
    RCPtr<DropTargetProbe> top;
};

MessagesHarness& Harness()
{
    // Lives as long as the process: the windows outlast every input.
    static MessagesHarness* harness = new MessagesHarness;
    return *harness;
}

bool IsPlainAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

void CopyData(MessagesHarness& h, MessagesFuzzInput& input)
{
    const std::uint8_t choice = input.Byte();
    const ULONG_PTR code = choice < 0xC0 ? OSWindow::CommandLineDataCode : input.Short();
    const std::string bytes = input.Take(input.Short() % 512);
    const std::size_t before = h.shell.commandLines.size();
    const LRESULT result = h.driver.CopyData(h.handle, code, bytes.data(), static_cast<DWORD>(bytes.size()));
    const std::string text = bytes.substr(0, bytes.find('\0'));
    const bool commandLine = code == OSWindow::CommandLineDataCode && !text.empty() && IsWindowEnabled(h.handle);
    MessagesFuzzRequire(result == TRUE || result == FALSE, "WM_COPYDATA answers neither TRUE nor FALSE");
    MessagesFuzzRequire(commandLine || result == FALSE, "WM_COPYDATA took what is no command line");
    MessagesFuzzRequire(h.shell.commandLines.size() == before + (result == TRUE ? 1 : 0),
                        "a command line was handed on other than once per accepted message");
    if (result == TRUE)
    {
        // Bytes that are no UTF-8 end the text where they stand, which may leave nothing.
        const WideString& handed = h.shell.commandLines.back();
        if (IsPlainAscii(text))
            MessagesFuzzRequire(handed == WideString(text.c_str()), "the command line handed on is not the one sent");
    }
    else if (IsPlainAscii(text) && commandLine)
        MessagesFuzzFail("a plain command line was refused");
    h.shell.commandLines.clear();
}

void DebugSwitchesOf(MessagesFuzzInput& input)
{
    const std::u16string arguments = input.Units(input.Byte() % 48);
    const auto parse = [&](const char16_t* program) {
        const std::u16string line = std::u16string(program) + u" " + arguments;
        return ParseDebugSwitches(WideString(line.c_str()));
    };
    const DebugSwitches plain = parse(u"Panel.exe");
    MessagesFuzzRequire(plain.port >= 0 && plain.port <= 65535, "a debug port outside the ports");
    MessagesFuzzRequire(plain.port != 0 || plain.host.empty(), "a debug host without a port");
    MessagesFuzzRequire(plain.host.find(' ') == std::string::npos, "a debug host holds a blank");
    MessagesFuzzRequire(!(plain.console && plain.port != 0), "both a console and datagrams");
    const DebugSwitches quoted = parse(u"\"C:\\Tools -DEBUG_CONSOLE:4000:x\\Panel.exe\"");
    MessagesFuzzRequire(quoted.console == plain.console && quoted.port == plain.port && quoted.host == plain.host,
                        "the program's path changed the debug switches");
}

void DropFiles(MessagesHarness& h, MessagesFuzzInput& input)
{
    const std::uint8_t flags = input.Byte();
    std::vector<std::u16string> files;
    for (int n = input.Byte() % 5; n > 0; --n)
    {
        std::u16string name = input.Units(input.Byte() % 40);
        // A path holds no zero, and no drop lists an empty one.
        std::replace(name.begin(), name.end(), u'\0', u'_');
        if (!name.empty())
            files.push_back(name);
        else if (input.Byte() % 2 == 0)
            files.push_back(u"/music/" + std::u16string(300 + input.Short() % 800, u'x') + u".wav");
    }
    const bool inside = (flags & 1) == 0;
    const bool accepts = (flags & 2) != 0;
    const bool drop = (flags & 4) == 0;
    const LONG x = inside ? input.Byte() % MessagesWidth : -10;
    const LONG y = inside ? input.Byte() % MessagesHeight : -10;
    h.top->acceptsFiles = accepts;
    h.top->dragged.clear();
    h.top->dropped.clear();
    const DWORD effect = h.driver.DragFiles(h.handle, x, y, files, drop);
    h.driver.Pump();

    std::vector<WideString> expected;
    for (const std::u16string& file : files)
        expected.push_back(WideString(file.c_str()));
    if (!h.top->dragged.empty())
        MessagesFuzzRequire(h.top->dragged == expected, "the dragged names are not the ones dropped");
    if (inside && !files.empty())
        MessagesFuzzRequire(!h.top->dragged.empty(), "the control under the drag was not asked");
    // A drag without files (text from another program, say) still asks the control under it,
    // with no names; whatever it answers, no name arrives.
    if (files.empty())
    {
        for (const std::vector<WideString>& names : h.top->dropped)
            MessagesFuzzRequire(names.empty(), "names arrived from a drag without files");
        return;
    }
    const bool delivered = inside && accepts && drop;
    MessagesFuzzRequire(effect == (delivered ? DROPEFFECT_COPY : DROPEFFECT_NONE),
                        "the drop's effect is not whether the control took it");
    MessagesFuzzRequire(h.top->dropped.size() == (delivered ? 1u : 0u), "files were dropped other than once");
    if (delivered)
        MessagesFuzzRequire(h.top->dropped[0] == expected, "the dropped names are not the ones dropped");
}

void Paste(MessagesHarness& h, MessagesFuzzInput& input)
{
    const std::uint8_t flags = input.Byte();
    const bool unicode = (flags & 1) == 0;
    const bool multiLine = (flags & 2) != 0;
    const LONG maximum = (flags & 4) != 0 ? input.Byte() % 40 : 0;
    const std::string block = input.Take(input.Short() % 600);
    win32::SetClipboardBlockFromOtherProgram(unicode ? CF_UNICODETEXT : CF_TEXT,
                                             std::vector<unsigned char>(block.begin(), block.end()));

    RCPtr<LTextBox> box = h.frame.Make<LTextBox>(
        ControlSpec{.name = u"box", .className = u"Framework.TextBox"},
        Build{.x = 10, .y = 10, .width = 100, .height = 20, .textArea = true});
    MessagesFuzzRequire(box.Get() != nullptr, "the text box cannot be made");
    box->SetText(WideString(u"abcdef"));
    box->SetMultiLine(multiLine);
    if (maximum > 0)
        box->SetMaxTextLength(maximum);
    const std::u16string before(box->GetText().GetBuffer());
    const LONG first = input.Byte() % 8;
    const LONG last = first + input.Byte() % 4 - 1;
    box->SelectRange(first, last);
    const LONG start = box->GetSelectionStart();
    const LONG length = box->GetSelectionLength();
    MessagesFuzzRequire(start >= 0 && length >= 0 && start + length <= static_cast<LONG>(before.size()),
                        "the selection lies outside the text");
    // A paste replaces the selection, or goes in at the caret when nothing is selected.
    const LONG at = length > 0 ? start : box->GetCaretPosition();
    box->PerformEdit(EditPaste);

    const std::u16string after(box->GetText().GetBuffer());
    const LONG caret = box->GetCaretPosition();
    MessagesFuzzRequire(maximum == 0 || static_cast<LONG>(after.size()) <= maximum, "a paste went past the maximum");
    MessagesFuzzRequire(caret >= 0 && caret <= static_cast<LONG>(after.size()), "the caret left the text");
    MessagesFuzzRequire(box->GetSelectionStart() >= 0 && box->GetSelectionLength() >= 0 &&
                            box->GetSelectionStart() + box->GetSelectionLength() <= static_cast<LONG>(after.size()),
                        "the selection left the text");
    if (!multiLine)
        MessagesFuzzRequire(after.find_first_of(u"\r\n") == std::u16string::npos, "a line break in a one-line box");

    // Text in the block up to its first zero, or all of it; printable units only, to compare.
    if (unicode)
    {
        std::u16string pasted;
        for (std::size_t i = 0; i + 1 < block.size(); i += 2)
        {
            const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(block[i]) |
                                                        static_cast<unsigned char>(block[i + 1]) << 8);
            if (unit == 0)
                break;
            pasted.push_back(unit);
        }
        const bool plain = std::all_of(pasted.begin(), pasted.end(), [](char16_t c) {
            return c >= 0x20 && c != 0x7F && (c < 0xD800 || c > 0xDFFF) && c < 0xFFFE;
        });
        const std::u16string expected = before.substr(0, at) + pasted + before.substr(at + length);
        if (plain && !pasted.empty() && (maximum == 0 || static_cast<LONG>(expected.size()) <= maximum))
        {
            MessagesFuzzRequire(after == expected, "the pasted text is not the clipboard's");
            MessagesFuzzRequire(caret == at + static_cast<LONG>(pasted.size()), "the caret is not after the paste");
        }
        if (plain && maximum > 0 && static_cast<LONG>(expected.size()) > maximum && !pasted.empty())
            MessagesFuzzRequire(after == before, "a paste beyond the maximum changed the text");
    }
    box->Close();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MessagesHarness& h = Harness();
    MessagesFuzzInput input(data, size);
    EnableWindow(h.handle, TRUE);
    for (int steps = 0; !input.Empty() && steps < 16; ++steps)
    {
        switch (input.Byte() % 5)
        {
        case 0:
            CopyData(h, input);
            break;
        case 1:
            EnableWindow(h.handle, IsWindowEnabled(h.handle) ? FALSE : TRUE);
            break;
        case 2:
            DebugSwitchesOf(input);
            break;
        case 3:
            DropFiles(h, input);
            break;
        default:
            Paste(h, input);
            break;
        }
    }
    h.driver.Pump();
    return 0;
}
