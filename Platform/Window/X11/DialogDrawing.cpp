/*
 * Draws the parts of simple dialogs with cairo and runs them modally. PaintWindow gives a painter
 * an off-screen image and copies the result into the window, and the painter builds its picture
 * from the drawing helpers, which share the state of one cairo context. Fonts are loaded on first
 * use and kept. RunDialogLoop holds the thread's other windows disabled until an answer, a quit
 * message or the end of the program, then restores them and destroys the dialog.
 */
#include "Platform/Window/X11/DialogDrawing.h"

#include "Platform/Win32/Threads.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/WindowObjects.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace window::dialog
{
namespace
{
const char* const kFace = "DejaVu Sans";

// The dialogs' two faces, found once through a fontconfig setup of their own and kept for the
// process: the library's shared setup is never given back.
struct DialogFaces
{
    cairo_font_face_t* regular = nullptr;
    cairo_font_face_t* bold = nullptr;
};

// Asks fontconfig for the closest installed font and opens its file with FreeType. The match may
// be another family if the wanted one is absent. Returns null if there is no match or the file
// cannot be opened.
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
    // The file name belongs to the matched pattern, so the face must be opened before that pattern
    // is destroyed.
    if (font != nullptr && FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch)
    {
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0)
            face = nullptr;
    }
    if (font != nullptr)
        FcPatternDestroy(font);
    FcPatternDestroy(pattern);
    // The cairo face goes on using the FreeType face without owning it, so the latter is not
    // released here.
    return face != nullptr ? cairo_ft_font_face_create_for_ft_face(face, 0) : nullptr;
}

// The initialiser runs once, on the first call. If either library cannot start, both faces stay
// null and UseFont leaves the context's current face in place.
const DialogFaces& Faces()
{
    static const DialogFaces faces = [] {
        DialogFaces found;
        // Static because the loaded faces depend on the library for as long as they are used.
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

// Takes only windows that are both visible and enabled. One that was already disabled is not
// listed, and so is not enabled by mistake afterwards. Returning TRUE keeps the enumeration going.
BOOL CollectShownEnabled(HWND window, LPARAM list)
{
    if (IsWindowVisible(window) && IsWindowEnabled(window))
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}
} // namespace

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
    // The advance, unlike the inked width, includes spaces at the ends. It depends on the font set
    // at the time, so UseFont has to come first.
    return extents.x_advance;
}

void Fill(cairo_t* cr, const Colour& c)
{
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void FocusRing(cairo_t* cr, double left, double top, double width, double height)
{
    const double dash[] = {1, 2};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1);
    Fill(cr, kInk);
    // The half pixel puts the one-pixel line on pixel centres, where it stays sharp.
    cairo_rectangle(cr, left + 0.5, top + 0.5, width - 1, height - 1);
    cairo_stroke(cr);
    // The dash pattern stays in the context, and later borders would be dotted without this.
    cairo_set_dash(cr, nullptr, 0, 0);
}

// Pressed wins over hot when both are set. The border is drawn inside the rectangle, and the focus
// ring 4 pixels further in.
void Button(cairo_t* cr, const RECT& r, const std::string& label, bool hot, bool pressed, bool framed, bool focused)
{
    const double width = r.right - r.left;
    const double height = r.bottom - r.top;
    Fill(cr, pressed ? kButtonPressed : hot ? kButtonHot : kButtonFace);
    cairo_rectangle(cr, r.left, r.top, width, height);
    cairo_fill(cr);
    Fill(cr, framed ? kDefaultFrame : kBorder);
    cairo_set_line_width(cr, framed ? 2 : 1);
    // Half the line width, so the stroke ends exactly at the edge: a 2 wide line centred at 1
    // covers 0 to 2.
    const double inset = framed ? 1 : 0.5;
    cairo_rectangle(cr, r.left + inset, r.top + inset, width - 2 * inset, height - 2 * inset);
    cairo_stroke(cr);
    if (focused)
        FocusRing(cr, r.left + 4, r.top + 4, width - 8, height - 8);
    Fill(cr, kInk);
    UseFont(cr, 12, false);
    // Centres the label by its advance. The baseline is half the font size below the middle, less
    // 2: for a height of 24 it lies at 12 + 6 - 2 = 16.
    cairo_move_to(cr, r.left + (width - TextWidth(cr, label)) / 2, r.top + height / 2.0 + 12 / 2.0 - 2);
    cairo_show_text(cr, label.c_str());
}

void PaintWindow(HWND window, int width, int height, const std::function<void(cairo_t*)>& painter)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    painter(cr);
    // Pending drawing must reach the image before its memory is read. That memory belongs to the
    // surface, which is therefore destroyed only after the copy.
    cairo_surface_flush(surface);
    WritePixels(window, 0, 0, width, height, cairo_image_surface_get_data(surface),
                cairo_image_surface_get_stride(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

POINT CentreOver(HWND owner, int width, int height)
{
    RECT over{};
    // A child's rectangle is not what the box should cover, so the search climbs to the top-level
    // window. Without a visible one, the primary monitor's work area takes its place.
    HWND top = owner;
    while (top != nullptr && (GetWindowLongPtrW(top, GWL_STYLE) & WS_CHILD) != 0)
        top = GetParent(top);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (top == nullptr || !IsWindowVisible(top) || !GetWindowRect(top, &over))
    {
        GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
        over = info.rcWork;
    }
    else
        GetMonitorInfoW(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &info);
    // An owner near an edge, or partly off the screen, would put the box off it: the box stays
    // within the work area, its top left corner first when it is larger.
    const RECT& work = info.rcWork;
    // An owner from 100 to 500 and a box 200 wide give (600 - 200) / 2 = 200. A box taller than
    // its owner starts at the owner's top.
    POINT at{(over.left + over.right - width) / 2, std::max<LONG>(over.top, (over.top + over.bottom - height) / 2)};
    if (work.right > work.left && work.bottom > work.top)
    {
        // The outer max decides when the box is too large: with a work area of 0 to 1000 and a
        // width of 1200, min gives at most -200 and max brings it back to 0.
        at.x = std::max<LONG>(work.left, std::min<LONG>(at.x, work.right - width));
        at.y = std::max<LONG>(work.top, std::min<LONG>(at.y, work.bottom - height));
    }
    return at;
}

// Returns once answered() is true or the loop has been left early, in which case leave() is called
// first. The window is destroyed here, so the caller must not use it afterwards.
void RunDialogLoop(HWND window, const std::function<bool()>& answered, const std::function<void()>& leave)
{
    // Until the answer, the program's other windows wait with the question.
    std::vector<HWND> held;
    EnumThreadWindows(GetCurrentThreadId(), CollectShownEnabled, reinterpret_cast<LPARAM>(&held));
    const HWND wasActive = GetActiveWindow();
    for (HWND other : held)
        if (other != window)
            EnableWindow(other, FALSE);

    bool quit = false;
    int quitCode = 0;
    ShowWindow(window, SW_SHOW);
    SetActiveWindow(window);
    SetFocus(window);
    while (!answered())
    {
        if (IsProgramEnding())
        {
            leave();
            break;
        }
        MSG message{};
        if (!GetMessageW(&message, nullptr, 0, 0))
        {
            quit = true;
            // The quit message is consumed here, so its code is kept and posted again at the end.
            // Otherwise the outer loop would never see it.
            quitCode = static_cast<int>(message.wParam);
            leave();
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

    // A held window may have been destroyed by a message handled meanwhile. The others are enabled
    // before the dialog goes, so that activation can return to one of them.
    for (HWND other : held)
        if (other != window && IsWindow(other))
            EnableWindow(other, TRUE);
    DestroyWindow(window);
    if (wasActive != nullptr && IsWindow(wasActive))
        SetActiveWindow(wasActive);
    if (quit)
        PostQuitMessage(quitCode);
}
} // namespace window::dialog
