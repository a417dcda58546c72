// The GDI+ renderer painting an 800 x 600 panel scene into a headless window: the first paint of a
// new renderer (every bitmap rendered, every font made), a repaint of the whole window on the
// renderer's caches, and an update of one small rectangle, which should cost in proportion to its
// area rather than the window's.
#include "Simulation/Machine/PanelScene.h"

#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRenderer.h"
#include "Platform/Window/Window.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace QV;

struct Painter
{
    explicit Painter(HWND window) : renderer(LRenderer::Create(RendererTypeGdiPlus, window))
    {
        renderer->InitRenderContextInfo(RectL{0, 0, demo::PanelScene::Width, demo::PanelScene::Height}, window, false,
                                        context);
    }
    void Paint(const demo::PanelScene& scene, const RectL& update)
    {
        context->updateRegion.Clear();
        context->updateRegion.AddRect(update.x, update.y, update.x + update.width, update.y + update.height);
        renderer->RenderStart(context);
        scene.Paint(*renderer, update);
        renderer->RenderFinish(context);
    }

    RCPtr<LRenderer> renderer;
    RCPtr<LRenderContextInfo> context;
};

const RectL Whole{0, 0, demo::PanelScene::Width, demo::PanelScene::Height};

void BM_FirstPaint(benchmark::State& state)
{
    HWND window = window::CreateHeadlessWindow(Whole.width, Whole.height);
    demo::PanelScene scene;
    for (auto _ : state)
    {
        Painter painter(window);
        painter.Paint(scene, Whole);
    }
    DestroyWindow(window);
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

void BM_CachedRepaint(benchmark::State& state)
{
    HWND window = window::CreateHeadlessWindow(Whole.width, Whole.height);
    demo::PanelScene scene;
    Painter painter(window);
    painter.Paint(scene, Whole);
    for (auto _ : state)
        painter.Paint(scene, Whole);
    DestroyWindow(window);
}
BENCHMARK(BM_CachedRepaint)->Unit(benchmark::kMillisecond);

void BM_OneRectangleUpdate(benchmark::State& state)
{
    HWND window = window::CreateHeadlessWindow(Whole.width, Whole.height);
    demo::PanelScene scene;
    Painter painter(window);
    painter.Paint(scene, Whole);
    // One meter of one control: a hundredth of the window.
    const RectL meter{276, 170, 80, 60};
    for (auto _ : state)
        painter.Paint(scene, meter);
    state.counters["area_share"] = static_cast<double>(meter.width * meter.height) / (Whole.width * Whole.height);
    DestroyWindow(window);
}
BENCHMARK(BM_OneRectangleUpdate)->Unit(benchmark::kMillisecond);
} // namespace
