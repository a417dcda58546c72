#include "Simulation/Machine/Demos.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"
#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/MfcApp.h"
#include "Platform/Window/X11/X11BackEnd.h"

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

constexpr LONG WindowWidth = 480;
constexpr LONG WindowHeight = 300;
// How long the window stays on an X display before the tour closes it.
constexpr auto ShownOnDisplay = std::chrono::seconds(3);
constexpr auto FramePeriod = std::chrono::milliseconds(16);

// The application as far as one window needs it: the root-window list and the idle pass.
class DemoShell : public IApplicationShell
{
public:
    DemoShell() : mPrevious(SetApplicationShell(this)) {}
    ~DemoShell() { SetApplicationShell(mPrevious); }
    DemoShell(const DemoShell&) = delete;
    DemoShell& operator=(const DemoShell&) = delete;

    void RegisterRootWindow(const RCPtr<IRootWindow>& window) override { mWindows.push_back(window); }
    void UnregisterRootWindow(const IRootWindow* window) override
    {
        std::erase_if(mWindows, [&](const RCPtr<IRootWindow>& held) { return held.Get() == window; });
    }
    RCPtr<IRootWindow> FindActiveRootWindow() const override
    {
        return mWindows.empty() ? nullptr : mWindows.back();
    }
    ULONG GetRootWindowCount() const override { return static_cast<ULONG>(mWindows.size()); }
    RCPtr<IRootWindow> GetRootWindow(ULONG index) const override
    {
        return index < mWindows.size() ? mWindows[index] : nullptr;
    }
    HCURSOR GetCursor(const WideString&) const override { return LoadCursorW(nullptr, IDC_ARROW); }
    HRESULT SetStatusText(const WideString&, bool) override { return E_FAIL; }
    HRESULT RestoreStatusText(bool) override { return E_FAIL; }
    bool OnIdle(bool firstPass) override
    {
        const std::vector<RCPtr<IRootWindow>> windows = mWindows;
        bool more = false;
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (auto* root = dynamic_cast<LRootWindow*>(it->Get()))
                more = root->Idle(firstPass) || more;
        return more;
    }
    DWORD GetMilliseconds() const override { return timeGetTime(); }
    HINSTANCE GetInstanceHandle() const override { return nullptr; }
    INT MessageBox(const WideString&, const WideString&, UINT) override { return 1; }
    WideString LookupString(const WideString&) const override { return WideString(); }
    LRenderer* GetMainRenderer() const override { return nullptr; }

private:
    IApplicationShell* mPrevious;
    std::vector<RCPtr<IRootWindow>> mWindows;
};

class DemoApp : public CWinApp
{
public:
    DemoApp() : CWinApp(u"VANTOR 8 Panel") {}
    BOOL OnIdle(LONG count) override
    {
        IApplicationShell* shell = GetApplicationShell();
        return shell != nullptr && shell->OnIdle(count == 0) && count < 2 ? TRUE : FALSE;
    }
};

// A look that fills the control with one colour.
RCPtr<LLook> SolidLook(const LColor& colour)
{
    const ConstRCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateFromColorizer(
        LColorizer::CreateAnonymous(LColorizer::Solid, colour, LColor(), 0, 0, 0, 0), {1, 1}, 0, 1.0f, ImageRef());
    const ConstRCPtr<LLookDescriptorBase> base =
        CreateLookDescriptorBase(LDockedPart::Create(part, DockedPartPlacement()), nullptr, nullptr);
    return LLook::Create(LLookDescriptor::CreateForLook(base), false);
}

struct PlainControl
{
    const char16_t* name;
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
    control->SetLookWeight(0, 1.0, false);
    control->Initialize();
    control->SetBounds({static_cast<double>(spec.x), static_cast<double>(spec.y)},
                       {static_cast<double>(spec.width), static_cast<double>(spec.height)});
    look->SetSize(spec.width, spec.height);
    return control;
}

bool WantsDisplay()
{
    if (std::getenv(window::kBackEndVariable) != nullptr)
        return window::BackEndFromEnvironment() == window::BackEndKind::X11;
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}

bool WritePng(HWND handle, const std::string& path)
{
    std::vector<std::uint32_t> pixels = window::ReadFrontBuffer(handle);
    if (pixels.size() != static_cast<std::size_t>(WindowWidth) * WindowHeight)
        return false;
    GpBitmap* shot = nullptr;
    const bool written = GdipCreateBitmapFromScan0(WindowWidth, WindowHeight, WindowWidth * 4, PixelFormat32bppARGB,
                                                   reinterpret_cast<BYTE*>(pixels.data()), &shot) == Ok &&
                         gdiplus::SaveBitmapAsPng(shot, path.c_str());
    if (shot != nullptr)
        GdipDisposeImage(shot);
    return written;
}
} // namespace

void WindowTour(const TourSetup&)
{
    std::printf("== window: the panel's window of plain controls, on X11 when a display is set\n");
    DemoShell shell;
    DemoApp app;
    std::unique_ptr<window::X11BackEnd> display;
    if (WantsDisplay())
    {
        display = std::make_unique<window::X11BackEnd>();
        if (!display->IsOpen())
        {
            std::printf("  the X display could not be opened; the window stays headless\n");
            display.reset();
        }
    }
    auto* osWindow = new OSWindow;
    if (!osWindow->CreateEx(0, ProgramWindowClassName, u"VANTOR 8", WS_POPUP | WS_VISIBLE, 120, 100, WindowWidth,
                            WindowHeight, nullptr, nullptr))
    {
        std::printf("  the window could not be made\n\n");
        return;
    }
    const HWND handle = osWindow->m_hWnd;
    try
    {
        if (FAILED(osWindow->Create(RendererTypeGdiPlus)))
            throw std::runtime_error("no renderer for the window");
        osWindow->SetTitle(u"VANTOR 8");
        std::vector<ControlRCPtr> made;
        for (const PlainControl& spec : Controls)
            made.push_back(MakePlain(spec.parent >= 0 ? made[static_cast<std::size_t>(spec.parent)] : nullptr, spec));
        osWindow->GetRootWindow()->SetRootControl(made.front());
        if (display && display->Attach(handle))
        {
            const auto end = std::chrono::steady_clock::now() + ShownOnDisplay;
            while (std::chrono::steady_clock::now() < end && window::IsWindow(handle))
            {
                display->ProcessEvents();
                app.Loop().Pump();
                display->PresentAll();
                std::this_thread::sleep_for(FramePeriod);
            }
            std::printf("  %ld x %ld window shown on the X display for %lld s\n", static_cast<long>(WindowWidth),
                        static_cast<long>(WindowHeight), static_cast<long long>(ShownOnDisplay.count()));
        }
        else
        {
            app.Loop().Pump();
            std::printf("  %ld x %ld window painted headless\n", static_cast<long>(WindowWidth),
                        static_cast<long>(WindowHeight));
        }
        const std::string path = (std::filesystem::temp_directory_path() / "vantor_panel_window.png").string();
        if (window::IsWindow(handle) && WritePng(handle, path))
            std::printf("  its pixels are in\n  %s\n", path.c_str());
        else
            std::printf("  the window's pixels could not be written\n");
    }
    catch (const std::exception& error)
    {
        std::printf("  %s\n", error.what());
    }
    if (display)
        display->Detach(handle);
    if (window::IsWindow(handle))
        SendMessageW(handle, WM_CLOSE, 0, 0);
    std::printf("\n");
}
} // namespace demo
