/*
 * Runs a modal message box on the calling thread and returns the chosen answer. MakeBox turns the
 * request into a Box, and Measure fixes its line breaks and size once, so that painting, hit
 * testing and MessageBoxButtonPlace read one layout. RunMessageBoxWindow puts the Box in tOpen,
 * creates the window and then names it in tOpenWindow; from then on BoxProcedure acts on its
 * messages. Input moves the focus, hot or pressed button and asks for a repaint, or goes through
 * Answer, whose nonzero value ends the dialog loop.
 */
#include "Platform/Window/X11/MessageBoxWindow.h"

#include "Platform/Win32/Threads.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/WindowObjects.h"
#include "Platform/Window/X11/DialogDrawing.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace window
{
namespace
{
constexpr double kHeadingSize = 13;
constexpr double kTextSize = 12;
constexpr int kMargin = 16;
constexpr int kHeadingHeight = 22;
constexpr int kLineHeight = 17;
// Limits the wrapped text but not the window: the heading is not wrapped, and a long heading or a
// single long word makes the box wider.
constexpr int kTextWidthLimit = 440;
constexpr int kMinimumWidth = 280;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 26;
constexpr int kButtonGap = 8;

using dialog::Fill;
using dialog::kBackground;
using dialog::kBorder;
using dialog::kInk;
using dialog::TextWidth;
using dialog::UseFont;
using dialog::Utf8;

// The first letter is also the button's key in BoxProcedure, so a changed label changes the
// keyboard too.
const char* Label(int answer)
{
    switch (answer)
    {
    case IDCANCEL:
        return "Cancel";
    case IDABORT:
        return "Abort";
    case IDRETRY:
        return "Retry";
    case IDIGNORE:
        return "Ignore";
    case IDYES:
        return "Yes";
    case IDNO:
        return "No";
    default:
        return "OK";
    }
}

// The text's lines within the width: its own line breaks, then breaks between words; a word
// wider than the width stands on a line of its own.
std::vector<std::string> WrapLines(cairo_t* cr, const std::string& text, double width)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // The comparison takes in text.size() itself, so an empty text still gives one empty line, and
    // a text ending in a line break gives a last empty one, dropped below.
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string paragraph = text.substr(start, end - start);
        if (!paragraph.empty() && paragraph.back() == '\r')
            paragraph.pop_back();
        std::string line;
        size_t at = 0;
        while (at < paragraph.size())
        {
            const size_t space = paragraph.find(' ', at);
            const size_t wordEnd = space == std::string::npos ? paragraph.size() : space;
            const std::string word = paragraph.substr(at, wordEnd - at);
            // Splitting at single spaces keeps a double space inside a line, since the empty word
            // between them adds one, but drops the spaces a line would begin with.
            const std::string tried = line.empty() ? word : line + " " + word;
            if (!line.empty() && TextWidth(cr, tried) > width)
            {
                lines.push_back(line);
                line = word;
            }
            else
                line = tried;
            at = wordEnd + 1;
        }
        lines.push_back(line);
        start = end + 1;
    }
    // Blank lines at the end would only add height. One line is kept, so the result is never
    // empty; blank lines in the middle stay.
    while (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    return lines;
}

// One box while it is up: the request, the layout made from it and the state of the input. An
// answer of 0 means not answered yet, and -1 in pressed or hot means no button.
struct Box
{
    RecordedMessageBox box;
    std::vector<int> buttons;
    std::string heading;
    std::vector<std::string> lines;
    int width = 0;
    int height = 0;
    size_t focus = 0;
    size_t defaultButton = 0;
    int pressed = -1;
    int hot = -1;
    int answer = 0;

    // The row is set against the right margin. Three buttons take 3 * 84 + 2 * 8 = 268, so in a
    // box 300 wide they start at 16, 108 and 200 and the last ends at 284, a margin short of the
    // edge.
    RECT ButtonRect(size_t index) const
    {
        const int count = static_cast<int>(buttons.size());
        const int row = count * kButtonWidth + (count - 1) * kButtonGap;
        const int left = width - kMargin - row + static_cast<int>(index) * (kButtonWidth + kButtonGap);
        const int top = height - kMargin - kButtonHeight;
        return RECT{left, top, left + kButtonWidth, top + kButtonHeight};
    }

    // The right and bottom edges belong to no button, as is usual for a RECT, and the gaps between
    // buttons give -1.
    int ButtonAt(int x, int y) const
    {
        for (size_t i = 0; i < buttons.size(); ++i)
        {
            const RECT r = ButtonRect(i);
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                return static_cast<int>(i);
        }
        return -1;
    }

    // A box may be left without a choice when it has Cancel, or when OK is its one button and
    // there is nothing to choose. Yes/No alone must be answered.
    bool MayLeave() const
    {
        return std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end() ||
               (buttons.size() == 1 && buttons.front() == IDOK);
    }
};

// These two belong together: the procedure uses tOpen for the window named in tOpenWindow and for
// no other. While an inner box is up, the outer box's window therefore gets the default handling.
thread_local Box* tOpen = nullptr;
thread_local HWND tOpenWindow = nullptr;

// Needs the buttons and the heading in place. The one-pixel surface is never drawn on; it is there
// because cairo measures text through a context.
void Measure(Box& box)
{
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    UseFont(cr, kHeadingSize, true);
    const double headingWidth = TextWidth(cr, box.heading);
    UseFont(cr, kTextSize, false);
    box.lines = WrapLines(cr, Utf8(box.box.text), kTextWidthLimit);
    double textWidth = headingWidth;
    for (const std::string& line : box.lines)
        textWidth = std::max(textWidth, TextWidth(cr, line));
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    const int count = static_cast<int>(box.buttons.size());
    const int row = count * kButtonWidth + (count - 1) * kButtonGap;
    // The cast drops the fraction and the 1 makes up for it: a text 100.4 wide gets 101 plus the
    // margins. Three buttons need 268 + 32 = 300, more than the minimum of 280.
    box.width = std::max({kMinimumWidth, row + 2 * kMargin, static_cast<int>(textWidth) + 1 + 2 * kMargin});
    box.height = kMargin + kHeadingHeight + static_cast<int>(box.lines.size()) * kLineHeight + kMargin +
                 kButtonHeight + kMargin;
}

Box MakeBox(const RecordedMessageBox& recorded)
{
    Box box;
    box.box = recorded;
    box.buttons = MessageBoxButtons(recorded.type);
    box.heading = Utf8(recorded.caption);
    const int proposed = MessageBoxDefaultAnswer(recorded.type);
    // The index is used unchecked as the focus, so the proposed answer has to be among the
    // buttons. With Yes, No, Cancel and MB_DEFBUTTON2 it is No, index 1.
    box.defaultButton = static_cast<size_t>(
        std::find(box.buttons.begin(), box.buttons.end(), proposed) - box.buttons.begin());
    box.focus = box.defaultButton;
    Measure(box);
    return box;
}

void Paint(HWND window, const Box& box)
{
    dialog::PaintWindow(window, box.width, box.height, [&box](cairo_t* cr) {
        Fill(cr, kBackground);
        cairo_paint(cr);
        Fill(cr, kBorder);
        cairo_set_line_width(cr, 1);
        // Half-pixel corners put the one-wide line inside a single row of pixels; whole numbers
        // would spread it over two.
        cairo_rectangle(cr, 0.5, 0.5, box.width - 1, box.height - 1);
        cairo_stroke(cr);

        Fill(cr, kInk);
        UseFont(cr, kHeadingSize, true);
        cairo_move_to(cr, kMargin, kMargin + kHeadingSize);
        cairo_show_text(cr, box.heading.c_str());
        UseFont(cr, kTextSize, false);
        for (size_t i = 0; i < box.lines.size(); ++i)
        {
            // cairo places text by its baseline, hence the added text size: the first line's
            // baseline is at 16 + 22 + 12 = 50, the second's at 67.
            cairo_move_to(cr, kMargin, kMargin + kHeadingHeight + static_cast<double>(i) * kLineHeight + kTextSize);
            cairo_show_text(cr, box.lines[i].c_str());
        }
        for (size_t i = 0; i < box.buttons.size(); ++i)
        {
            // A held button looks pressed while the pointer is over it, and comes up when the
            // pointer is dragged off, where letting go answers nothing.
            const bool pressed = box.pressed == static_cast<int>(i) && box.hot == static_cast<int>(i);
            dialog::Button(cr, box.ButtonRect(i), Label(box.buttons[i]), box.hot == static_cast<int>(i), pressed,
                           i == box.defaultButton, i == box.focus);
        }
    });
}

// The first answer stands. A close request or key that arrives before the loop has noticed the
// answer does not change it.
void Answer(Box& box, int answer)
{
    if (box.answer == 0)
        box.answer = answer;
}

void Redraw(HWND window)
{
    InvalidateRect(window, nullptr, FALSE);
}

LRESULT BoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Box* box = tOpenWindow == window ? tOpen : nullptr;
    if (box == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    // The coordinates are signed: with the mouse captured, a pointer just left of the window gives
    // 0xFFFF, which must read as -1 and not 65535.
    const int x = static_cast<std::int16_t>(lParam & 0xFFFF);
    const int y = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
    switch (message)
    {
    case WM_PAINT:
    {
        PAINTSTRUCT paint{};
        BeginPaint(window, &paint);
        Paint(window, *box);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (const int hot = box->ButtonAt(x, y); hot != box->hot)
        {
            box->hot = hot;
            Redraw(window);
        }
        return 0;
    case WM_LBUTTONDOWN:
        box->pressed = box->ButtonAt(x, y);
        box->hot = box->pressed;
        if (box->pressed >= 0)
        {
            box->focus = static_cast<size_t>(box->pressed);
            // The capture brings the release here even when it happens outside the window; without
            // it the button could stay pressed.
            SetCapture(window);
        }
        Redraw(window);
        return 0;
    case WM_LBUTTONUP:
        if (box->pressed >= 0)
        {
            const int pressed = std::exchange(box->pressed, -1);
            ReleaseCapture();
            if (box->ButtonAt(x, y) == pressed)
                Answer(*box, box->buttons[static_cast<size_t>(pressed)]);
            Redraw(window);
        }
        return 0;
    case WM_KEYDOWN:
        switch (static_cast<int>(wParam))
        {
        // The keyboard is on the framed button until Tab, an arrow or a press moves it.
        case VK_RETURN:
        case VK_SPACE:
            Answer(*box, box->buttons[box->focus]);
            break;
        case VK_ESCAPE:
            if (box->MayLeave())
                Answer(*box, MessageBoxLeftAnswer(box->box.type));
            break;
        case VK_TAB:
        case VK_RIGHT:
        case VK_LEFT:
        {
            const bool back = wParam == VK_LEFT || (wParam == VK_TAB && (GetKeyState(VK_SHIFT) & 0x8000) != 0);
            const size_t count = box->buttons.size();
            // Going back adds count - 1 to keep the unsigned index from falling below zero: of
            // three buttons, back from 0 gives 2, and forward from 2 gives 0.
            box->focus = (box->focus + (back ? count - 1 : 1)) % count;
            Redraw(window);
            break;
        }
        default:
            break;
        }
        return 0;
    // A button's letter answers with Alt too, as a dialog's mnemonic does.
    case WM_CHAR:
    case WM_SYSCHAR:
        // A character outside ASCII is compared as 0, which matches no label. Case does not
        // matter, and the first matching button wins.
        for (const int answer : box->buttons)
            if (std::tolower(static_cast<unsigned char>(Label(answer)[0])) ==
                std::tolower(static_cast<int>(wParam < 0x80 ? wParam : 0)))
            {
                Answer(*box, answer);
                break;
            }
        return 0;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command for itself, so they are masked off
        // before comparing.
        if ((wParam & 0xFFF0) != SC_CLOSE)
            break;
        [[fallthrough]];
    // Returning 0 keeps the default handling from destroying the window, so a Yes/No box stays up
    // when its close is refused.
    case WM_CLOSE:
        // The close box leaves the box where Escape may; the program's end leaves any box.
        if (box->MayLeave() || IsProgramEnding())
            Answer(*box, MessageBoxLeftAnswer(box->box.type));
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int RunMessageBoxWindow(const RecordedMessageBox& recorded)
{
    static const ATOM registered = [] {
        WNDCLASSEXW boxClass{};
        boxClass.cbSize = sizeof(boxClass);
        boxClass.lpfnWndProc = BoxProcedure;
        boxClass.lpszClassName = kMessageBoxClass;
        return RegisterClassExW(&boxClass);
    }();
    (void)registered;

    Box box = MakeBox(recorded);
    // The outer box's pointer is kept for the end: box lives on this stack frame, and tOpen must
    // not point to it after the return.
    Box* const outerBox = std::exchange(tOpen, &box);
    const HWND outerWindow = tOpenWindow;
    // The active window is asked for before the box's own window exists, so that the box cannot be
    // centred over itself.
    const POINT at = dialog::CentreOver(recorded.owner != nullptr ? recorded.owner : GetActiveWindow(), box.width,
                                        box.height);
    const HWND window = CreateWindowExW(WS_EX_TOPMOST, kMessageBoxClass, recorded.caption.c_str(),
                                        WS_POPUP | WS_SYSMENU, at.x, at.y, box.width, box.height, nullptr, nullptr,
                                        nullptr, nullptr);
    // Messages sent during creation come before this and get the default handling.
    tOpenWindow = window;
    // Also answers when the window could not be created, so that the caller is not left with a box
    // nobody can see.
    const auto leave = [&box, &recorded] { Answer(box, MessageBoxLeftAnswer(recorded.type)); };
    if (window != nullptr)
        dialog::RunDialogLoop(window, [&box] { return box.answer != 0; }, leave);
    else
        leave();
    tOpen = outerBox;
    tOpenWindow = outerWindow;
    return box.answer;
}

// Lays the box out anew without a window. The place depends on the type, caption and text and not
// on the owner, so it fits an open box made from the same three.
RECT MessageBoxButtonPlace(const RecordedMessageBox& recorded, int answer)
{
    const Box box = MakeBox(recorded);
    for (size_t i = 0; i < box.buttons.size(); ++i)
        if (box.buttons[i] == answer)
            return box.ButtonRect(i);
    return RECT{};
}
} // namespace window
