/*
 * Drives a window of framework controls through a fixed list of steps and saves a picture after
 * each. Skins are written as trees of plain Part values; Describe turns such a tree into control
 * descriptors, from which the factory or the application builds the live controls. The tour then
 * acts on those controls, partly by calling them and partly by simulated mouse and keyboard, and
 * each step returns the line to print beside its picture's path. Steps share the controls, the
 * graph's points and the dialog, so their order matters. Mouse positions follow from the skins'
 * coordinates.
 */
#include "Simulation/Machine/Demos.h"

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"
#include "Device/ZEDidivuriv/Controls/Framework/Graph.h"
#include "Device/ZEDidivuriv/Controls/Framework/LevelMeter.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/ProgressBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/StatusBar.h"
#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Window/InputDriver.h"
#include "Simulation/Machine/DemoApplication.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace demo
{
namespace
{
using namespace QV;

constexpr LONG Width = 480;
constexpr LONG Height = 300;

// A control of the gallery's skin: class, place in the parent's client area, solid looks, the
// label it shows and its children. Looks with text carry a text area across the control.
struct Part
{
    // The key by which GetChild finds the control and by which a sibling's after refers to it.
    const char16_t* name;
    const char16_t* className;
    double x, y, width, height;
    // One look per colour, in this order; a look's index is what ties it to a state, as in Shades
    // and ClipLooks.
    std::vector<LColor> looks;
    bool text = false;
    std::vector<Part> children = {};
    // Null leaves the control without a string table.
    const char16_t* label = nullptr;
    // Placed after this sibling along x (a splitter and what follows it), else at x. A width of
    // 0 fills the rest of the parent.
    const char16_t* after = nullptr;
    // Passed on to the layout. In the gallery's split box the parts placed after a sibling carry a
    // higher number than that sibling: left 0, split 1, right 2.
    LONG lOrder = 0;
    // Kept in place while the parent's content scrolls, as a scroll view's bars are.
    bool docked = false;
};

ConstRCPtr<LVisualPartDescriptor> SolidPart(const LColor& colour)
{
    return LVisualPartDescriptor::CreateFromColorizer(
        LColorizer::CreateAnonymous(LColorizer::Solid, colour, LColor(), 0, 0, 0, 0), {1, 1}, 0, 1.0f, ImageRef());
}

// Text sits 3 in from the left and right edges, in near-black ink.
RCPtr<LLookDescriptor> SolidLookDescriptor(const LColor& colour, bool text)
{
    // Relative values scale with the control and absolute ones are added in pixels: in a button 64
    // wide the text's right edge lies at 64 - 3 = 61.
    LookTextPlacement placement;
    placement.leftAbsolute = 3;
    placement.rightRelative = 1;
    placement.rightAbsolute = -3;
    placement.bottomRelative = 1;
    const ConstRCPtr<LLookTextDescriptor> area =
        text ? ConstRCPtr<LLookTextDescriptor>(
                   new LLookTextDescriptor(placement, SolidPart(LColor(0.05f, 0.05f, 0.05f, 1)), nullptr))
             : nullptr;
    return LLookDescriptor::CreateForLook(
        CreateLookDescriptorBase(LDockedPart::Create(SolidPart(colour), DockedPartPlacement()), nullptr, area));
}

// Works through the tree recursively: a part's children are described the same way and attached to
// its skin in the order they are listed. The class name serves both the control and its skin.
RCPtr<LControlDescriptor> Describe(const Part& p)
{
    const WideString className(p.className);
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(className, p.name, className, u"Gallery");
    descriptor->AttachSkinDescriptor(LSkinDescriptor::Create(u"Gallery", className, className, u"Gallery", p.name));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    // The 1.0 takes the named sibling's far edge: behind a left pane 140 wide the splitter starts
    // at 140, and what follows its 6 pixels starts at 146.
    layout->xPosition = p.after != nullptr ? LayoutReference{0, PositionNamed, WideString(p.after), 1.0f, 0}
                                           : LayoutReference{0, PositionClient, WideString(), 0, p.x};
    layout->yPosition = LayoutReference{0, PositionClient, WideString(), 0, p.y};
    layout->xSize = p.width > 0 ? LayoutReference{0, SizeSelf, WideString(), 0, p.width}
                                : LayoutReference{0, SizeClient, WideString(), 1.0f, 0};
    // Height has no fill rule as width has; the number is taken as given.
    layout->ySize = LayoutReference{0, SizeSelf, WideString(), 0, p.height};
    layout->lOrder = p.lOrder;
    layout->xDocked = layout->yDocked = p.docked;
    descriptor->SetLayout(layout);
    RCPtr<LookList> looks(new LookList);
    for (const LColor& colour : p.looks)
        looks->Add(SolidLookDescriptor(colour, p.text));
    descriptor->GetSkinDescriptor()->SetLookList(looks);
    if (p.text)
    {
        descriptor->font = LFontDescriptor::CreateDefault();
        descriptor->font->family = u"DejaVu Sans";
        descriptor->font->size = 9;
    }
    if (p.label != nullptr)
    {
        StringTableEntries entries;
        // The text is entered under English, so the table's current language has to be set to
        // English as well for the label to be found.
        entries[WideString(u"LABEL")].texts[LanguageEnglish] = WideString(p.label);
        descriptor->stringTable = LStringTable::BuildFromEntries(entries);
        descriptor->stringTable->currentLanguage = LanguageEnglish;
    }
    std::vector<RCPtr<LControlDescriptor>> children;
    for (const Part& child : p.children)
        children.push_back(Describe(child));
    descriptor->GetSkinDescriptor()->SetChildren(children);
    return descriptor;
}

// Fourteen looks, so that every state of a button or list row has one: the pressed ones (the
// third and sixth of each seven, without and with the focus) darker than the plain one, all others
// lighter, so that hover, press and selection each show, and a press differs from the hover it
// starts from.
std::vector<LColor> Shades(float r, float g, float b)
{
    std::vector<LColor> looks;
    for (int i = 0; i < 14; ++i)
    {
        // True for indices 2, 5, 9 and 12.
        const bool pressed = i % 7 == 2 || i % 7 == 5;
        // Only index 0 is left plain; index 7, the first of the second seven, is lifted like the
        // rest. The Play button's green of 0.55 becomes 0.85 when lifted and 0.40 when pressed.
        const float lift = i == 0 ? 0.0f : pressed ? -0.15f : 0.3f;
        // A dark channel would go below zero when pressed, as 0.1 - 0.15 does, so it stops at 0.
        looks.push_back(LColor(std::max(r + lift, 0.0f), std::max(g + lift, 0.0f), std::max(b + lift, 0.0f), 1));
    }
    return looks;
}

// Dark in the seven looks of the off state, red in the seven of the on state.
std::vector<LColor> ClipLooks()
{
    std::vector<LColor> looks(7, LColor(0.08f, 0.08f, 0.09f, 1));
    // Growing the vector fills only the new entries, 7 to 13, with red; the first seven keep the
    // dark colour.
    looks.resize(14, LColor(0.90f, 0.15f, 0.10f, 1));
    return looks;
}

const LColor Ground(0.16f, 0.17f, 0.19f, 1);
const LColor Well(0.08f, 0.08f, 0.09f, 1);
const LColor Green(0.30f, 0.85f, 0.35f, 1);
const LColor Amber(0.95f, 0.80f, 0.10f, 1);
const LColor Red(0.90f, 0.15f, 0.10f, 1);
const LColor Blue(0.20f, 0.50f, 0.90f, 1);
const LColor Paper(0.85f, 0.85f, 0.85f, 1);
// For labels over another part: only their text shows.
const LColor Clear(0, 0, 0, 0);

// A vertical scroll bar of arrows, track and thumb along the right edge of a list.
Part ScrollBarPart(double x, double length)
{
    // Leaves 12 at either end for the arrows. With a length of 84 the up arrow covers 0 to 12, the
    // track 12 to 72 and the down arrow 72 to 84.
    Part channel{u"channel", u"Framework.ScrollChannel", 0, 12, 12, length - 24, {Paper, Paper}, false,
                 {{u"thumb", u"Framework.Button", 0, 0, 12, 12, Shades(0.3f, 0.3f, 0.45f)}}};
    // The values are positional, so the closing true is docked and the ones before it are label,
    // after and lOrder.
    return {u"vBar", u"Framework.ScrollBar", x, 0, 12, length, {Well}, false,
            {{u"dec", u"Framework.Button", 0, 0, 12, 12, Shades(0.4f, 0.4f, 0.4f)}, channel,
             {u"inc", u"Framework.Button", 0, length - 12, 12, 12, Shades(0.4f, 0.4f, 0.4f)}},
            nullptr, nullptr, 0, true};
}

// The numbers here are also the source of the tour's mouse positions, which are written out by
// hand in its steps. Moving the button, split box, text box or list means moving the clicks that
// aim at them.
Part GallerySkin()
{
    Part meter{u"meter", u"Framework.LevelMeter", 90, 14, 200, 16, {Well}, false,
               {{u"activeOverlay", u"Framework.Panel", 0, 0, 180, 16, {Green}},
                {u"peakLo", u"Framework.Panel", 10, 12, 2, 4, {Amber}},
                {u"peakHi", u"Framework.Panel", 170, 12, 2, 4, {Amber}},
                {u"clipButton", u"Framework.Button", 184, 0, 16, 16, ClipLooks()}}};
    Part progress{u"progress", u"Framework.ProgressBar", 90, 40, 200, 20, {Paper}, false,
                  {{u"activeOverlay", u"Framework.Panel", 0, 0, 200, 20, {Blue}},
                   {u"percentCompleteLabel", u"Framework.Label", 0, 0, 40, 20, {Clear}, true},
                   {u"timeRemainingLabel", u"Framework.Label", 40, 0, 160, 20, {Clear}, true}}};
    Part graph{u"graph", u"Framework.Graph", 310, 14, 160, 110, {Paper}, false,
               {{u"pointTemplate", u"Framework.Panel", 0, 0, 8, 8, {Red}}}};
    // The x of 0 given for split and right is not used, since both name a sibling to follow;
    // right's width of 0 makes it fill what is left.
    Part split{u"box", u"Framework.Panel", 10, 140, 280, 100, {Ground}, false,
               {{u"left", u"Framework.Panel", 0, 0, 140, 100, {LColor(0.55f, 0.60f, 0.75f, 1)}},
                {u"split", u"Framework.SplitterV", 0, 0, 6, 100, Shades(0.9f, 0.9f, 0.9f), false, {}, nullptr,
                 u"left", 1},
                {u"right", u"Framework.Panel", 0, 0, 0, 100, {LColor(0.75f, 0.55f, 0.55f, 1)}, false, {}, nullptr,
                 u"split", 2}}};
    // Rows 100 wide and a bar of 12 make up the width of 112, and six rows of 14 fill the height
    // of 84.
    Part list{u"list", u"Framework.ListBox", 310, 140, 112, 84, {Paper}, false,
              {ScrollBarPart(100, 84), {u"templateItem", u"Framework.ListBoxItem", 0, 0, 100, 14,
                                        Shades(0.7f, 0.7f, 0.7f), true}}};
    return {u"top", u"Framework.Panel", 0, 0, Width, Height, {Ground}, false,
            {{u"play", u"Framework.Button", 10, 14, 64, 24, Shades(0.2f, 0.55f, 0.3f), true, {}, u"Play"},
             meter, progress, graph, split, list,
             {u"text", u"Framework.TextBox", 10, 250, 280, 20, {Paper, Paper, Paper, Paper}, true},
             {u"status", u"Framework.StatusBar", 0, 280, Width, 20, {Paper}, false,
              {{u"label1", u"Framework.Label", 4, 0, Width - 4, 20, {Clear}, true, {}, u"Ready"}}}}};
}

// Copies what the window last showed into a PNG file. Returns false when the pixels do not match
// the given size, or when the bitmap cannot be made or saved.
bool WritePng(HWND handle, LONG width, LONG height, const std::string& path)
{
    std::vector<std::uint32_t> pixels = window::ReadFrontBuffer(handle);
    // The bitmap below reads width times height pixels straight from this buffer, so a buffer of
    // another size must not reach it.
    if (pixels.size() != static_cast<std::size_t>(width) * height)
        return false;
    GpBitmap* shot = nullptr;
    // GDI+ works on the caller's memory here and takes no copy, so pixels has to outlive the
    // bitmap. The stride is 4 bytes per pixel, 1920 for a row of 480.
    const bool written = GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppARGB,
                                                   reinterpret_cast<BYTE*>(pixels.data()), &shot) == Ok &&
                         gdiplus::SaveBitmapAsPng(shot, path.c_str());
    // Runs whether or not saving worked, as the bitmap may exist although the file does not.
    if (shot != nullptr)
        GdipDisposeImage(shot);
    return written;
}

// Follows the child names down from top, one level per name. The result is null when a name is not
// found or the control reached is not a T; an empty path tests top itself, which is how the dialog
// is fetched.
template <class T> RCPtr<T> Find(const ControlRCPtr& top, std::initializer_list<const char16_t*> path)
{
    ControlRCPtr current = top;
    for (const char16_t* name : path)
        current = current ? current->GetChild(name) : nullptr;
    return RCPtr<T>(dynamic_cast<T*>(current.Get()));
}

// For printing: each code unit outside ASCII becomes one question mark, and a null buffer gives an
// empty string.
std::string Narrowed(const WideString& text)
{
    std::string out;
    for (const WCHAR* c = text.GetBuffer(); c != nullptr && *c != 0; ++c)
        out += *c < 0x80 ? static_cast<char>(*c) : '?';
    return out;
}
constexpr LONG DialogWidth = 240;
constexpr LONG DialogHeight = 100;

// The tour clicks the middle of buttonOK, so its place and size here are tied to the dialog_ok
// step.
Part DialogSkin()
{
    return {u"dialog", u"Framework.Dialog", 0, 0, DialogWidth, DialogHeight, {Paper}, false,
            {{u"question", u"Framework.Label", 10, 14, 220, 20, {Clear}, true, {}, u"Use 256 samples from now on?"},
             {u"buttonOK", u"Framework.Button", 40, 60, 70, 24, Shades(0.2f, 0.55f, 0.3f), true, {}, u"OK"},
             {u"buttonCancel", u"Framework.Button", 130, 60, 70, 24, Shades(0.55f, 0.3f, 0.3f), true, {}, u"Cancel"}}};
}

// Gives a dash when the list has no row control at index 0, so that the step's line can still be
// printed.
std::string TopRow(LListBox& list)
{
    const RCPtr<LListBoxItem> row = list.GetItemControl(0);
    return row ? Narrowed(row->GetText()) : std::string("-");
}
} // namespace

// Pictures go to setup.folder. If the window or one of the controls the steps rely on cannot be
// made, the tour reports it, closes the window it may have opened and returns before the first
// step.
void GalleryTour(const TourSetup& setup)
{
    std::printf("== gallery: the framework's controls in one headless window, driven step by step\n");
    const RCPtr<LControlFactory> factory = LControlFactory::Create(u"Gallery", WideString());
    // Has to come before the first CreateControl, because the descriptors name their classes only
    // by strings such as Framework.Button.
    RegisterFrameworkControls(*factory);
    const RCPtr<DemoApplication> application(new DemoApplication(factory, u"top"));
    // Time is moved on by the steps themselves, so the half minute in progress_half need not be
    // waited for.
    win32::ManualClock clock;
    DemoWinApp app(u"VANTOR 8 Gallery");
    window::InputDriver input(app.Loop(), clock);
    // Not deleted here, since the window deletes itself on closing. That is also why the handle is
    // copied below: it can still be asked about once the object is gone.
    auto* osWindow = new OSWindow;
    if (!osWindow->CreateEx(0, ProgramWindowClassName, u"VANTOR 8", WS_POPUP | WS_VISIBLE, 100, 80, Width, Height,
                            nullptr, nullptr) ||
        FAILED(osWindow->Create(RendererTypeGdiPlus)))
    {
        // The window may already exist when only the renderer failed, and then it still has to be
        // closed.
        if (window::IsWindow(osWindow->m_hWnd))
            SendMessageW(osWindow->m_hWnd, WM_CLOSE, 0, 0);
        demo::Fail("the window could not be made");
        std::printf("\n");
        return;
    }
    const HWND handle = osWindow->m_hWnd;
    const ControlRCPtr top = factory->CreateControl(Describe(GallerySkin()), nullptr);
    osWindow->GetRootWindow()->SetRootControl(top);

    const auto meter = Find<LLevelMeter>(top, {u"meter"});
    const auto progress = Find<LProgressBar>(top, {u"progress"});
    const auto graph = Find<LGraph>(top, {u"graph"});
    const auto list = Find<LListBox>(top, {u"list"});
    const auto status = Find<LStatusBar>(top, {u"status"});
    // The steps use these pointers without checking them again.
    if (!meter || !progress || !graph || !list || !status)
    {
        demo::Fail("the gallery's skin did not build every control");
        std::printf("\n");
        SendMessageW(handle, WM_CLOSE, 0, 0);
        return;
    }
    // Held in the order they were added, which graph_moved relies on when it picks index 1.
    std::vector<ControlRCPtr> points;
    // The window deletes itself when it closes; its handle tells whether it still stands.
    HWND dialogHandle = nullptr;
    DialogRCPtr dialog;
    // The window a step shows, when not the gallery's.
    RCPtr<LRootWindow> shown;
    // Names are handed out in turn, and a fourth point would be called p1 again.
    const char16_t* const pointNames[] = {u"p1", u"p2", u"p3"};
    const auto addPoint = [&](double x, double y) {
        const Part spec{pointNames[points.size() % 3], u"Framework.Panel", x, y, 8, 8, {}};
        points.push_back(factory->CreateControl(Describe(spec), nullptr));
        graph->OnChildAttached(points.back(), nullptr);
    };
    // Takes client coordinates of the gallery's window and pumps the loop afterwards, so that the
    // click has been handled before the step reads any result.
    const auto click = [&](LONG x, LONG y) {
        input.MoveMouse(handle, x, y);
        input.Click();
        input.Pump();
    };

    // The name becomes part of the picture's file name; run performs the step and returns the text
    // printed for it. The lambdas capture by reference, so the locals above must live as long as
    // the list.
    struct Step
    {
        const char* name;
        std::function<std::string()> run;
    };
    // Order counts: graph_moved needs the points of graph_points, button_released ends the press
    // before it, dialog_ok answers the dialog of dialog_shown, and the two scrolling steps need
    // the rows from list_filled.
    const Step steps[] = {
        {"start", [&] { return std::string("the window as built"); }},
        {"meter_quarter", [&] { meter->SetLevels(0.25, 0.4); return std::string("level meter at 0.25, peak 0.4"); }},
        {"meter_clip", [&] {
             // One more than the count the meter already holds, so that it sees a new clip.
             meter->ShowLevels(0.75, 0.9, meter->GetClipCount() + 1);
             return "level meter at 0.75 with a clip, clip light " + std::string(meter->IsClipLit() ? "lit" : "dark");
         }},
        {"progress_half", [&] {
             progress->SetEstimateTimeRemaining(true);
             progress->OnValueChange(0.25);
             // Puts a known time between the two values: the bar gains a quarter in 30 seconds.
             input.AdvanceTime(30000);
             progress->OnValueChange(0.5);
             return "progress bar at 0.5 after 30 s, \"" +
                    Narrowed(progress->GetChild(u"timeRemainingLabel")->GetText()) + "\"";
         }},
        {"graph_points", [&] {
             addPoint(20, 80);
             addPoint(70, 20);
             addPoint(130, 60);
             return "graph of " + std::to_string(graph->GetPointCount()) + " points";
         }},
        {"graph_moved", [&] {
             points[1]->SetBounds(PointD(70, 90), PointD(8, 8));
             return std::string("graph's second point moved down to (70, 90)");
         }},
        {"splitter_dragged", [&] {
             const ControlRCPtr left = top->GetChild(u"box")->GetChild(u"left");
             // The middle of the splitter in window coordinates: the box's 10, the left pane's 140
             // and half the splitter's 6 give 153. The y of 190 is halfway down the box.
             const LONG from = static_cast<LONG>(10 + left->GetRect().width + 3);
             input.MoveMouse(handle, from, 190);
             input.Press();
             // Both moves are measured from the press point, 153 to 149 and then to 93, so the
             // whole drag is 60 and not 64. A pane that follows the pointer goes from 140 to 80.
             input.MoveMouse(handle, from - 4, 190);
             input.MoveMouse(handle, from - 60, 190);
             input.Release();
             input.Pump();
             return "splitter dragged 60 to the left, left pane " +
                    std::to_string(static_cast<int>(left->GetRect().width)) + " wide";
         }},
        {"status_posted", [&] {
             status->PostStatusText(u"Buffer size 256 samples");
             // Read before the loop is pumped; after a pump the old text could no longer be shown
             // for comparison.
             const std::string before = Narrowed(status->GetChild(u"label1")->GetText());
             // Any input wakes the loop, whose idle pass then shows the posted text.
             input.MoveMouse(handle, 300, 270);
             input.Pump();
             const std::string after = Narrowed(status->GetChild(u"label1")->GetText());
             return "status posted (\"" + before + "\" before idle), at idle \"" + after + "\"";
         }},
        {"button_pressed", [&] {
             // Inside the Play button, which spans 10 to 74 by 14 to 38. The mouse button stays
             // down when the step ends, so that the picture catches the pressed look.
             input.MoveMouse(handle, 40, 26);
             input.Press();
             input.Pump();
             return std::string("button held down");
         }},
        {"button_released", [&] {
             input.Release();
             input.Pump();
             return std::string("button released");
         }},
        {"text_typed", [&] {
             // The middle of the text box, which needs the focus from this click before typing can
             // reach it.
             click(150, 260);
             input.Type(u"Deck A");
             input.Pump();
             return "text box clicked and typed into: \"" + Narrowed(top->GetChild(u"text")->GetText()) + "\"";
         }},
        {"list_filled", [&] {
             std::vector<ConstRCPtr<LTaggableObject>> values;
             // Twenty rows of 14 need 280 in a list 84 high, so the arrow and wheel steps have
             // something to scroll.
             for (int i = 1; i <= 20; ++i)
                 values.push_back(CreateStringValue(WideString::Format(u"Track %d", i)));
             list->SetItems(&values);
             input.Pump();
             return "list box of " + std::to_string(list->GetItemCount()) + " tracks";
         }},
        {"dialog_shown", [&] {
             const RCPtr<LRootWindow> root = application->CreateRootWindow(Describe(DialogSkin()), false, false,
                                                                           false, false);
             if (!root)
                 return std::string("the dialog's window could not be made");
             // Kept apart from the dialog control, because the handle is what later tells whether
             // the window has closed.
             dialogHandle = root->GetWindowHandle();
             dialog = Find<LDialog>(root->GetRootControl(), {});
             // Makes the loop below picture the dialog instead of the gallery, for this step
             // alone.
             shown = root;
             return std::string("a dialog in a window of its own over the gallery");
         }},
        {"dialog_ok", [&] {
             if (!dialog)
                 return std::string("no dialog to answer");
             // The middle of buttonOK in the dialog's own coordinates: 40 + 35 and 60 + 12.
             input.MoveMouse(dialogHandle, 75, 72);
             input.Click();
             input.Pump();
             // The reference in dialog keeps the control alive, so its result can be read even if
             // its window has closed.
             return "its OK button clicked: result " + std::to_string(dialog->GetResult()) + ", its window " +
                    (window::IsWindow(dialogHandle) ? "still open" : "closed");
         }},
        {"list_arrow", [&] {
             // The middle of the down arrow: the bar starts 100 into the list and is 12 wide,
             // hence 106, and the arrow takes the last 12 of the height, hence 6 up from the
             // bottom.
             click(310 + 106, 140 + 84 - 6);
             return "list box's down arrow clicked, top row \"" + TopRow(*list) + "\"";
         }},
        {"list_wheel", [&] {
             // The pointer is put over the rows first, so that the wheel turns with the list
             // beneath it. Windows counts 120 per notch, and a negative value turns towards the
             // user.
             input.MoveMouse(handle, 350, 180);
             input.Wheel(-120);
             input.Pump();
             return "list box wheeled down one notch, top row \"" + TopRow(*list) + "\"";
         }},
    };
    int number = 0;
    for (const Step& step : steps)
    {
        const std::string what = step.run();
        // Handles whatever the step left in the queue, so that the picture shows its outcome.
        input.Pump();
        // Takes its own reference to the window before shown is cleared, so the next step falls
        // back to the gallery.
        const RCPtr<LRootWindow> painted = shown ? shown : osWindow->GetRootWindow();
        shown = nullptr;
        // The picture is read from the front buffer, so the new state has to be painted before
        // WritePng runs.
        painted->RedrawNow();
        const RectL client = painted->GetClientRect();
        char name[96];
        // Two digits keep the files in step order when sorted by name, as in
        // vantor_gallery_00_start.png.
        std::snprintf(name, sizeof(name), "vantor_gallery_%02d_%s.png", number++, step.name);
        const std::string path = (setup.folder / name).string();
        const bool written = WritePng(painted->GetWindowHandle(), client.width, client.height, path);
        // A picture that could not be written is noted on its line, and the tour goes on.
        std::printf("  %-60s %s\n", what.c_str(), written ? path.c_str() : "(not written)");
    }
    // The tour's own references to the points and the dialog are let go before the windows close.
    points.clear();
    dialog = nullptr;
    // Needed only if the click on OK did not close the dialog already.
    if (dialogHandle != nullptr && window::IsWindow(dialogHandle))
        SendMessageW(dialogHandle, WM_CLOSE, 0, 0);
    if (window::IsWindow(handle))
        SendMessageW(handle, WM_CLOSE, 0, 0);
    // Lets the loop deal with what closing has queued while the window's surroundings, such as the
    // factory and the application, still exist.
    input.Pump();
    std::printf("\n");
}
} // namespace demo
