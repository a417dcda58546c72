/*
 * Builds a window from a table of coloured rectangles, runs it for a while and saves its pixels as
 * a PNG. The same path serves an X display and a headless run: a null display pointer means
 * headless, and it decides which message loop runs. The controls are made in table order, parents
 * first, and hung under the window's root before the loop starts. The picture is read back after
 * the loop and before the window is closed, since it needs a live window.
 */
#include "Simulation/Machine/Demos.h"

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"
#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/X11/X11BackEnd.h"
#include "Simulation/Machine/DemoApplication.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace demo
{
namespace
{
using namespace QV;

// The size is shared by the window, the top control and the check on the pixels read back, which
// expects exactly 480 x 300 = 144,000 of them.
constexpr LONG WindowWidth = 480;
constexpr LONG WindowHeight = 300;
// How long the window stays on an X display before the tour closes it.
constexpr auto ShownOnDisplay = std::chrono::seconds(3);
// A pause added to each pass's own work, so the loop runs at somewhat under 62 passes a second.
constexpr auto FramePeriod = std::chrono::milliseconds(16);

// The tour's own loop: on an X display, events and frames for a few seconds; headless, the
// messages waiting.
class WindowTourApplication : public DemoApplication
{
public:
    WindowTourApplication() : DemoApplication(nullptr, u"panel") {}

    // Borrowed from WindowTour, which owns the back end; null selects the base class's loop.
    window::X11BackEnd* display = nullptr;
    // The loop stops early once this window no longer exists.
    HWND shownWindow = nullptr;

protected:
    LONG RunMessageLoop() override
    {
        CWinApp* app = AfxGetApp();
        if (display == nullptr || app == nullptr)
            return DemoApplication::RunMessageLoop();
        const auto end = std::chrono::steady_clock::now() + ShownOnDisplay;
        while (std::chrono::steady_clock::now() < end && window::IsWindow(shownWindow))
        {
            // In this order, what an event sets off in the pump can be presented in the same pass
            // rather than one period later.
            display->ProcessEvents();
            app->Loop().Pump();
            display->PresentAll();
            std::this_thread::sleep_for(FramePeriod);
        }
        return 0;
    }
};

// A look that fills the control with one colour.
RCPtr<LLook> SolidLook(const LColor& colour)
{
    // The look is built from the inside out: the colour becomes a colorizer, that a visual part,
    // that a docked part in a base descriptor, and the look is made from the descriptor around it.
    const ConstRCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateFromColorizer(
        LColorizer::CreateAnonymous(LColorizer::Solid, colour, LColor(), 0, 0, 0, 0), {1, 1}, 0, 1.0f, ImageRef());
    const ConstRCPtr<LLookDescriptorBase> base =
        CreateLookDescriptorBase(LDockedPart::Create(part, DockedPartPlacement()), nullptr, nullptr);
    return LLook::Create(LLookDescriptor::CreateForLook(base), false);
}

struct PlainControl
{
    const char16_t* name;
    // Position within the parent, not the window. The left level has y 70 and height 130, so it
    // ends at 200, the bottom of its meter; in the window it starts at 64 + 70 = 134.
    LONG x;
    LONG y;
    LONG width;
    LONG height;
    LColor colour;
    // Index of the parent in the table; -1 for the window's top control.
    int parent;
};

// A panel with a header, four pads, two level meters and a fader, as plain coloured controls.
const PlainControl Controls[] = {
    {u"panel", 0, 0, WindowWidth, WindowHeight, LColor(0.16f, 0.17f, 0.19f, 1), -1},
    {u"header", 0, 0, WindowWidth, 36, LColor(0.85f, 0.35f, 0.10f, 1), 0},
    {u"pad1", 24, 64, 72, 72, LColor(0.20f, 0.55f, 0.90f, 1), 0},
    {u"pad2", 112, 64, 72, 72, LColor(0.20f, 0.75f, 0.45f, 1), 0},
    {u"pad3", 24, 152, 72, 72, LColor(0.90f, 0.80f, 0.20f, 1), 0},
    {u"pad4", 112, 152, 72, 72, LColor(0.75f, 0.25f, 0.60f, 1), 0},
    {u"meterLeft", 232, 64, 24, 200, LColor(0.08f, 0.08f, 0.09f, 1), 0},
    {u"meterRight", 268, 64, 24, 200, LColor(0.08f, 0.08f, 0.09f, 1), 0},
    {u"levelLeft", 0, 70, 24, 130, LColor(0.30f, 0.85f, 0.35f, 1), 6},
    {u"levelRight", 0, 95, 24, 105, LColor(0.30f, 0.85f, 0.35f, 1), 7},
    {u"faderTrack", 352, 64, 12, 200, LColor(0.35f, 0.36f, 0.40f, 1), 0},
    {u"faderCap", 332, 140, 52, 24, LColor(0.92f, 0.92f, 0.94f, 1), 0},
};

// Makes one control under the given parent, or a top control when the parent is null. The
// rectangle is given three times, to the layout, to the control's bounds and, as a size, to the
// look, so a change to one has to be made to the others.
ControlRCPtr MakePlain(const ControlRCPtr& parent, const PlainControl& spec)
{
    ControlRCPtr control(new LControl(parent, spec.name));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->xPosition = LayoutReference{0, PositionClient, WideString(), 0, static_cast<double>(spec.x)};
    layout->yPosition = LayoutReference{0, PositionClient, WideString(), 0, static_cast<double>(spec.y)};
    layout->xSize = LayoutReference{0, SizeSelf, WideString(), 0, static_cast<double>(spec.width)};
    layout->ySize = LayoutReference{0, SizeSelf, WideString(), 0, static_cast<double>(spec.height)};
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(spec.name, spec.name, u"", u"");
    descriptor->SetLayout(layout);
    control->ApplyDescriptor(descriptor);
    const RCPtr<LLook> look = SolidLook(spec.colour);
    control->AddLook(look);
    // Index 0 is the look just added, so AddLook has to come first.
    control->SetLookWeight(0, 1.0, false);
    control->Initialize();
    control->SetBounds({static_cast<double>(spec.x), static_cast<double>(spec.y)},
                       {static_cast<double>(spec.width), static_cast<double>(spec.height)});
    look->SetSize(spec.width, spec.height);
    return control;
}

// Returns false when the pixels read back don't match the window's size, or when the bitmap can't
// be made or saved.
bool WriteWindowPng(HWND handle, const std::string& path)
{
    std::vector<std::uint32_t> pixels = window::ReadFrontBuffer(handle);
    // The bitmap below is told the size and a row length of 480 x 4 = 1920 bytes, not the length
    // of the buffer, so a shorter one would be read past its end.
    if (pixels.size() != static_cast<std::size_t>(WindowWidth) * WindowHeight)
        return false;
    // GDI+ uses the caller's pixels in place without copying them, so the bitmap is disposed of
    // while the vector still exists, whether or not the save succeeded.
    GpBitmap* shot = nullptr;
    const bool written = GdipCreateBitmapFromScan0(WindowWidth, WindowHeight, WindowWidth * 4, PixelFormat32bppARGB,
                                                   reinterpret_cast<BYTE*>(pixels.data()), &shot) == Ok &&
                         gdiplus::SaveBitmapAsPng(shot, path.c_str());
    if (shot != nullptr)
        GdipDisposeImage(shot);
    return written;
}
} // namespace

void WindowTour(const TourSetup& setup)
{
    std::printf("== window: the panel's window of plain controls, on X11 when a display is set\n");
    // Declared first and so destroyed last, after the display and this function's reference to the
    // application.
    DemoWinApp app(u"VANTOR 8 Panel");
    const RCPtr<WindowTourApplication> application(new WindowTourApplication);
    std::unique_ptr<window::X11BackEnd> display;
    if (window::WantsX11Display())
    {
        display = std::make_unique<window::X11BackEnd>();
        if (!display->IsOpen())
        {
            std::printf("  the X display could not be opened; the window stays headless\n");
            // From here on an empty pointer stands for headless, whether no display was wanted or
            // it failed to open.
            display.reset();
        }
    }
    auto* osWindow = new OSWindow;
    if (!osWindow->CreateEx(0, ProgramWindowClassName, u"VANTOR 8", WS_POPUP | WS_VISIBLE, 120, 100, WindowWidth,
                            WindowHeight, nullptr, nullptr))
    {
        demo::Fail("the window could not be made");
        std::printf("\n");
        return;
    }
    // Kept as a plain handle because the window may be gone when the loop returns; after that it
    // is reached only through this value.
    const HWND handle = osWindow->m_hWnd;
    // An exception is printed and goes no further, so the detaching and closing below run in
    // either case.
    try
    {
        if (FAILED(osWindow->Create(RendererTypeGdiPlus)))
            throw std::runtime_error("no renderer for the window");
        osWindow->SetTitle(u"VANTOR 8");
        std::vector<ControlRCPtr> made;
        // A parent is looked up among the controls already made, so its row has to stand before
        // those of its children.
        for (const PlainControl& spec : Controls)
            made.push_back(MakePlain(spec.parent >= 0 ? made[static_cast<std::size_t>(spec.parent)] : nullptr, spec));
        osWindow->GetRootWindow()->SetRootControl(made.front());
        // If the window can't be attached, the run goes on headless, even though the display is
        // open.
        const bool shown = display && display->Attach(handle);
        application->display = shown ? display.get() : nullptr;
        application->shownWindow = handle;
        application->RunMainLoop();
        if (shown)
            std::printf("  %ld x %ld window shown on the X display for %lld s\n", static_cast<long>(WindowWidth),
                        static_cast<long>(WindowHeight), static_cast<long long>(ShownOnDisplay.count()));
        else
            std::printf("  %ld x %ld window painted headless\n", static_cast<long>(WindowWidth),
                        static_cast<long>(WindowHeight));
        const std::string path = (setup.folder / "vantor_panel_window.png").string();
        // A window closed during the loop has no pixels left to read, and that is reported as a
        // failure.
        if (window::IsWindow(handle) && WriteWindowPng(handle, path))
            std::printf("  its pixels are in\n  %s\n", path.c_str());
        else
            demo::Fail("the window's pixels could not be written");
    }
    catch (const std::exception& error)
    {
        std::printf("  %s\n", error.what());
    }
    // The back end lets go of the window before it is closed.
    if (display)
        display->Detach(handle);
    // SendMessageW returns only after the window has handled the message, so closing is dealt with
    // before the display and the application object go away.
    if (window::IsWindow(handle))
        SendMessageW(handle, WM_CLOSE, 0, 0);
    std::printf("\n");
}
} // namespace demo
