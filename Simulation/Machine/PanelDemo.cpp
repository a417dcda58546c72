#include "Simulation/Machine/Demos.h"
#include "Simulation/Machine/PanelScene.h"

#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRenderer.h"
#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Window/Window.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace demo
{
void PanelPaintTour()
{
    using namespace QV;
    std::printf("== panel: a scene of skinned parts and labels painted by the GDI+ renderer\n");
    HWND window = window::CreateHeadlessWindow(PanelScene::Width, PanelScene::Height);
    std::string path;
    {
        RCPtr<LRenderer> renderer = LRenderer::Create(RendererTypeGdiPlus, window);
        RCPtr<LRenderContextInfo> context;
        const RectL viewport{0, 0, PanelScene::Width, PanelScene::Height};
        if (FAILED(renderer->InitRenderContextInfo(viewport, window, false, context)))
        {
            std::printf("  no render context\n\n");
            DestroyWindow(window);
            return;
        }
        PanelScene scene;
        context->updateRegion.AddRect(0, 0, viewport.width, viewport.height);
        renderer->RenderStart(context);
        scene.Paint(*renderer, viewport);
        renderer->RenderFinish(context);

        std::vector<std::uint32_t> pixels = window::ReadFrontBuffer(window);
        GpBitmap* shot = nullptr;
        path = (std::filesystem::temp_directory_path() / "vantor_panel_scene.png").string();
        if (GdipCreateBitmapFromScan0(viewport.width, viewport.height, viewport.width * 4, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(pixels.data()), &shot) != Ok ||
            !gdiplus::SaveBitmapAsPng(shot, path.c_str()))
            path.clear();
        if (shot != nullptr)
            GdipDisposeImage(shot);
    }
    DestroyWindow(window);
    if (path.empty())
        std::printf("  the window's pixels could not be written\n\n");
    else
        std::printf("  %ld x %ld window painted and presented; its pixels are in\n  %s\n\n",
                    static_cast<long>(PanelScene::Width), static_cast<long>(PanelScene::Height), path.c_str());
}
} // namespace demo
