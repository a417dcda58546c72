/*
 * Paints the same scene once with each renderer in a table and saves what the window shows as a
 * PNG. Each run gets a new headless window, a renderer and a render context, paints between
 * RenderStart and RenderFinish, then reads the window's front buffer back. A temporary machine
 * root with linked fonts stays in place across all runs. A failed run yields an empty path, which
 * the tour reports before going on to the next renderer.
 */
#include "Simulation/Machine/Demos.h"
#include "Simulation/Machine/PanelScene.h"

#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Window/Window.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace demo
{
namespace
{
struct RendererRun
{
    int type;
    // Goes into the PNG's file name as well as the messages, so two entries with the same name
    // would overwrite each other's picture.
    const char* name;
};

const RendererRun Renderers[] = {
    {QV::RendererTypeGdiPlus, "gdiplus"},
    {QV::RendererTypeOpenGL, "opengl"},
};

// The machine's Fonts folder, holding the host's DejaVu faces, for the OpenGL renderer's FreeType
// text; the machine root is given back and the folder removed at the end.
class MachineFonts
{
public:
    // The previous root is saved in the initializer, before the body replaces it.
    explicit MachineFonts(const std::filesystem::path& folder) : mPrevious(win32::MachineRoot())
    {
        std::error_code error;
        mRoot = folder / "panel_machine";
        std::filesystem::create_directories(mRoot / "Windows" / "Fonts", error);
        const std::filesystem::path host = "/usr/share/fonts/truetype/dejavu";
        // With the error code, a missing host folder gives an end iterator instead of an
        // exception, so the loop is skipped and the Fonts folder stays empty.
        for (const auto& entry : std::filesystem::directory_iterator(host, error))
            if (entry.path().extension() == ".ttf")
                std::filesystem::create_symlink(entry.path(), mRoot / "Windows" / "Fonts" / entry.path().filename(),
                                                error);
        win32::SetMachineRoot(mRoot.u16string());
    }
    ~MachineFonts()
    {
        // The old root comes back first, so the machine root does not name a folder that is being
        // deleted. remove_all deletes the symbolic links themselves, not the host's fonts behind
        // them.
        win32::SetMachineRoot(mPrevious);
        std::error_code error;
        std::filesystem::remove_all(mRoot, error);
    }
    // A copy would restore the root and remove the folder a second time.
    MachineFonts(const MachineFonts&) = delete;
    MachineFonts& operator=(const MachineFonts&) = delete;

private:
    std::u16string mPrevious;
    std::filesystem::path mRoot;
};

// The scene painted by one renderer into a new window; the PNG's path, empty when none was written.
std::string PaintWith(const RendererRun& run, const std::filesystem::path& folder)
{
    using namespace QV;
    HWND window = window::CreateHeadlessWindow(PanelScene::Width, PanelScene::Height);
    std::string path;
    try
    {
        RCPtr<LRenderer> renderer = LRenderer::Create(run.type, window);
        RCPtr<LRenderContextInfo> context;
        const RectL viewport{0, 0, PanelScene::Width, PanelScene::Height};
        if (FAILED(renderer->InitRenderContextInfo(viewport, window, false, context)))
        {
            DestroyWindow(window);
            return path;
        }
        PanelScene scene;
        // The whole window is marked for update, since nothing has been painted into it yet.
        context->updateRegion.AddRect(0, 0, viewport.width, viewport.height);
        if (SUCCEEDED(renderer->RenderStart(context)))
        {
            scene.Paint(*renderer, viewport);
            renderer->RenderFinish(context);
        }

        // GDI+ does not copy the pixels handed to GdipCreateBitmapFromScan0, so this vector must
        // stay alive and unresized until the bitmap is disposed of. The stride is 800 * 4 = 3200
        // bytes a row.
        std::vector<std::uint32_t> pixels = window::ReadFrontBuffer(window);
        GpBitmap* shot = nullptr;
        path = (folder / ("vantor_panel_scene_" + std::string(run.name) + ".png")).string();
        if (GdipCreateBitmapFromScan0(viewport.width, viewport.height, viewport.width * 4, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(pixels.data()), &shot) != Ok ||
            !gdiplus::SaveBitmapAsPng(shot, path.c_str()))
            path.clear();
        if (shot != nullptr)
            GdipDisposeImage(shot);
    }
    catch (const std::exception& error)
    {
        std::printf("  %s: %s\n", run.name, error.what());
        path.clear();
    }
    // Reached after success and after a caught exception alike; the renderer and context were
    // released when the try block ended.
    DestroyWindow(window);
    return path;
}
} // namespace

void PanelPaintTour(const TourSetup& setup)
{
    std::printf("== panel: a scene of skinned parts and labels painted by the GDI+ and the OpenGL renderer\n");
    const MachineFonts fonts(setup.folder);
    for (const RendererRun& run : Renderers)
    {
        const std::string path = PaintWith(run, setup.folder);
        if (path.empty())
            demo::Fail("%s: the window's pixels could not be written", run.name);
        else
            std::printf("  %s: %ld x %ld window painted and presented; its pixels are in\n  %s\n", run.name,
                        static_cast<long>(PanelScene::Width), static_cast<long>(PanelScene::Height), path.c_str());
    }
    std::printf("\n");
}
} // namespace demo
