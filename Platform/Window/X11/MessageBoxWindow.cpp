#include "Platform/Window/X11/MessageBoxWindow.h"

#include "Platform/Win32/Threads.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/WindowObjects.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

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
const char* const kFace = "DejaVu Sans";
constexpr double kHeadingSize = 13;
constexpr double kTextSize = 12;
constexpr int kMargin = 16;
constexpr int kHeadingHeight = 22;
constexpr int kLineHeight = 17;
constexpr int kTextWidthLimit = 440;
constexpr int kMinimumWidth = 280;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 26;
constexpr int kButtonGap = 8;

struct Colour
{
    double r, g, b;
};
constexpr Colour kBackground{0.94, 0.94, 0.95};
constexpr Colour kBorder{0.45, 0.47, 0.52};
constexpr Colour kInk{0.10, 0.10, 0.12};
constexpr Colour kButtonFace{0.99, 0.99, 1.00};
constexpr Colour kButtonHot{0.86, 0.91, 0.98};
constexpr Colour kButtonPressed{0.70, 0.79, 0.93};
constexpr Colour kDefaultFrame{0.16, 0.38, 0.75};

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

std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The box's two faces, found once through a fontconfig setup of their own and kept for the
// process: the library's shared setup is never given back.
struct BoxFaces
{
    cairo_font_face_t* regular = nullptr;
    cairo_font_face_t* bold = nullptr;
};

cairo_font_face_t* LoadFace(FcConfig* config, FT_Library library, bool bold)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFace));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult matched = FcResultNoMatch;
    FcPattern* font = FcFontMatch(config, pattern, &matched);
    FcChar8* file = nullptr;
    int index = 0;
    FT_Face face = nullptr;
    if (font != nullptr && FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch)
    {
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0)
            face = nullptr;
    }
    if (font != nullptr)
        FcPatternDestroy(font);
    FcPatternDestroy(pattern);
    return face != nullptr ? cairo_ft_font_face_create_for_ft_face(face, 0) : nullptr;
}

const BoxFaces& Faces()
{
    static const BoxFaces faces = [] {
        BoxFaces found;
        static FT_Library library = nullptr;
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (config != nullptr && FT_Init_FreeType(&library) == 0)
        {
            found.regular = LoadFace(config, library, false);
            found.bold = LoadFace(config, library, true);
        }
        if (config != nullptr)
            FcConfigDestroy(config);
        return found;
    }();
    return faces;
}

void UseFont(cairo_t* cr, double size, bool bold)
{
    cairo_font_face_t* face = bold ? Faces().bold : Faces().regular;
    if (face != nullptr)
        cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, size);
}

double TextWidth(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// The text's lines within the width: its own line breaks, then breaks between words; a word
// wider than the width stands on a line of its own.
std::vector<std::string> WrapLines(cairo_t* cr, const std::string& text, double width)
{
    std::vector<std::string> lines;
    size_t start = 0;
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
    while (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    return lines;
}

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

    RECT ButtonRect(size_t index) const
    {
        const int count = static_cast<int>(buttons.size());
        const int row = count * kButtonWidth + (count - 1) * kButtonGap;
        const int left = width - kMargin - row + static_cast<int>(index) * (kButtonWidth + kButtonGap);
        const int top = height - kMargin - kButtonHeight;
        return RECT{left, top, left + kButtonWidth, top + kButtonHeight};
    }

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

    bool MayLeave() const
    {
        return std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end() ||
               (buttons.size() == 1 && buttons.front() == IDOK);
    }
};

thread_local Box* tOpen = nullptr;
thread_local HWND tOpenWindow = nullptr;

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
    box.defaultButton = static_cast<size_t>(
        std::find(box.buttons.begin(), box.buttons.end(), proposed) - box.buttons.begin());
    box.focus = box.defaultButton;
    Measure(box);
    return box;
}

void Fill(cairo_t* cr, const Colour& c)
{
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void Paint(HWND window, const Box& box)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
    cairo_t* cr = cairo_create(surface);
    Fill(cr, kBackground);
    cairo_paint(cr);
    Fill(cr, kBorder);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, box.width - 1, box.height - 1);
    cairo_stroke(cr);

    Fill(cr, kInk);
    UseFont(cr, kHeadingSize, true);
    cairo_move_to(cr, kMargin, kMargin + kHeadingSize);
    cairo_show_text(cr, box.heading.c_str());
    UseFont(cr, kTextSize, false);
    for (size_t i = 0; i < box.lines.size(); ++i)
    {
        cairo_move_to(cr, kMargin, kMargin + kHeadingHeight + static_cast<double>(i) * kLineHeight + kTextSize);
        cairo_show_text(cr, box.lines[i].c_str());
    }

    for (size_t i = 0; i < box.buttons.size(); ++i)
    {
        const RECT r = box.ButtonRect(i);
        const bool pressed = box.pressed == static_cast<int>(i) && box.hot == static_cast<int>(i);
        Fill(cr, pressed ? kButtonPressed : box.hot == static_cast<int>(i) ? kButtonHot : kButtonFace);
        cairo_rectangle(cr, r.left, r.top, kButtonWidth, kButtonHeight);
        cairo_fill(cr);
        const bool framed = i == box.defaultButton;
        Fill(cr, framed ? kDefaultFrame : kBorder);
        cairo_set_line_width(cr, framed ? 2 : 1);
        const double inset = framed ? 1 : 0.5;
        cairo_rectangle(cr, r.left + inset, r.top + inset, kButtonWidth - 2 * inset, kButtonHeight - 2 * inset);
        cairo_stroke(cr);
        if (i == box.focus)
        {
            // The keyboard's button: a dotted ring inside, as Space presses it.
            const double dash[] = {1, 2};
            cairo_set_dash(cr, dash, 2, 0);
            cairo_set_line_width(cr, 1);
            Fill(cr, kInk);
            cairo_rectangle(cr, r.left + 4.5, r.top + 4.5, kButtonWidth - 9, kButtonHeight - 9);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
        }
        Fill(cr, kInk);
        UseFont(cr, kTextSize, false);
        const char* label = Label(box.buttons[i]);
        const double labelWidth = TextWidth(cr, label);
        cairo_move_to(cr, r.left + (kButtonWidth - labelWidth) / 2, r.top + kButtonHeight / 2.0 + kTextSize / 2.0 - 2);
        cairo_show_text(cr, label);
    }
    cairo_surface_flush(surface);
    WritePixels(window, 0, 0, box.width, box.height, cairo_image_surface_get_data(surface),
                cairo_image_surface_get_stride(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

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
            box->focus = (box->focus + (back ? count - 1 : 1)) % count;
            Redraw(window);
            break;
        }
        default:
            break;
        }
        return 0;
    case WM_CHAR:
        for (const int answer : box->buttons)
            if (std::tolower(static_cast<unsigned char>(Label(answer)[0])) ==
                std::tolower(static_cast<int>(wParam < 0x80 ? wParam : 0)))
            {
                Answer(*box, answer);
                break;
            }
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) != SC_CLOSE)
            break;
        [[fallthrough]];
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

BOOL CollectShownEnabled(HWND window, LPARAM list)
{
    if (IsWindowVisible(window) && IsWindowEnabled(window))
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

POINT CentreOver(HWND owner, int width, int height)
{
    RECT over{};
    HWND top = owner;
    while (top != nullptr && (GetWindowLongPtrW(top, GWL_STYLE) & WS_CHILD) != 0)
        top = GetParent(top);
    if (top == nullptr || !IsWindowVisible(top) || !GetWindowRect(top, &over))
    {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
        over = info.rcWork;
    }
    return POINT{(over.left + over.right - width) / 2, std::max<LONG>(over.top, (over.top + over.bottom - height) / 2)};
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

    // Until the answer, the program's other windows wait with the question.
    std::vector<HWND> held;
    EnumThreadWindows(GetCurrentThreadId(), CollectShownEnabled, reinterpret_cast<LPARAM>(&held));
    const HWND wasActive = GetActiveWindow();
    for (HWND window : held)
        EnableWindow(window, FALSE);

    Box* const outerBox = std::exchange(tOpen, &box);
    const HWND outerWindow = tOpenWindow;
    const POINT at = CentreOver(recorded.owner != nullptr ? recorded.owner : wasActive, box.width, box.height);
    const HWND window = CreateWindowExW(WS_EX_TOPMOST, kMessageBoxClass, recorded.caption.c_str(),
                                        WS_POPUP | WS_SYSMENU, at.x, at.y, box.width, box.height, nullptr, nullptr,
                                        nullptr, nullptr);
    tOpenWindow = window;
    bool quit = false;
    int quitCode = 0;
    if (window != nullptr)
    {
        ShowWindow(window, SW_SHOW);
        SetActiveWindow(window);
        SetFocus(window);
        while (box.answer == 0)
        {
            if (IsProgramEnding())
            {
                Answer(box, MessageBoxLeftAnswer(recorded.type));
                break;
            }
            MSG message{};
            if (!GetMessageW(&message, nullptr, 0, 0))
            {
                quit = true;
                quitCode = static_cast<int>(message.wParam);
                Answer(box, MessageBoxLeftAnswer(recorded.type));
                break;
            }
            // What the end asks of the other windows waits for the loop outside.
            if (IsProgramEnding() && message.hwnd != window)
            {
                if (message.hwnd != nullptr)
                    PostMessageW(message.hwnd, message.message, message.wParam, message.lParam);
                else
                    PostThreadMessageW(GetCurrentThreadId(), message.message, message.wParam, message.lParam);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    else
        Answer(box, MessageBoxLeftAnswer(recorded.type));

    for (HWND held_window : held)
        if (IsWindow(held_window))
            EnableWindow(held_window, TRUE);
    if (window != nullptr)
        DestroyWindow(window);
    tOpen = outerBox;
    tOpenWindow = outerWindow;
    if (wasActive != nullptr && IsWindow(wasActive))
        SetActiveWindow(wasActive);
    if (quit)
        PostQuitMessage(quitCode);
    return box.answer;
}

RECT MessageBoxButtonPlace(const RecordedMessageBox& recorded, int answer)
{
    const Box box = MakeBox(recorded);
    for (size_t i = 0; i < box.buttons.size(); ++i)
        if (box.buttons[i] == answer)
            return box.ButtonRect(i);
    return RECT{};
}
} // namespace window
