/*
 * Checks how a root window gathers dirty rectangles, hands them over and paints its tree from
 * them. Rectangles go in through InvalidateClippedRect and come out through TakeDirtyArea, which
 * empties the area, so each look at it is also a reset. Painting runs against a recording
 * renderer, and tests read its calls or a control's draw count instead of pixels. Two tests run
 * real threads against one window, since the dirty area is shared between the threads that
 * invalidate and the one that takes it.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlDrawingTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindowTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace QV
{
namespace
{
using Testing::FakeWindowOSServices;
using Testing::LRecordingRenderer;
using Testing::MakePainted;
using Testing::PaintedRCPtr;

std::vector<std::string> Rects(const RectList& list)
{
    std::vector<std::string> rects;
    for (const RectNode* node = list.GetHead(); node != nullptr; node = node->next)
        rects.push_back(std::to_string(node->left) + "," + std::to_string(node->top) + "," +
                        std::to_string(node->right) + "," + std::to_string(node->bottom));
    // Sorted as text, so that comparisons do not depend on the list's own order. Entries are left,
    // top, right, bottom, unlike the x, y, width, height of the RectL values passed in.
    std::sort(rects.begin(), rects.end());
    return rects;
}

RCPtr<LLook> Solid()
{
    return Testing::SolidLook(LColor(0.5f, 0.5f, 0.5f, 1));
}

class RootWindowPaint : public testing::Test
{
protected:
    void SetUp() override
    {
        services.log = &log;
        renderer = RCPtr<LRecordingRenderer>(new LRecordingRenderer);
        window = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), &services);
        window->GetClientRect();
        // Takes whatever the new window has marked, a pending whole repaint included, so that a
        // test finds only its own rectangles.
        RectList none;
        window->TakeDirtyArea(none);
    }
    void TearDown() override
    {
        window->SetRootControl(nullptr);
        window = nullptr;
    }

    RectList Taken()
    {
        RectList taken;
        // Taking first settles a pending whole repaint, so the result can hold the full client
        // area as well as single rectangles.
        window->TakeDirtyArea(taken);
        return taken;
    }
    // One paint as the OS window runs it.
    void PaintOnce(const RectList& dirty, bool nested = false)
    {
        RCPtr<LRenderContextInfo> context;
        renderer->InitRenderContextInfo(RectL{0, 0, 200, 200}, nullptr, false, context);
        renderer->RenderStart(context);
        // One extra saved state makes the context look like a paint in progress, which is exactly
        // what Paint checks before it draws.
        if (nested)
            renderer->PushState();
        window->Paint(dirty);
        if (nested)
            renderer->PopState();
        // Checked after the extra state is popped, so anything left over was pushed by Paint and
        // never popped.
        EXPECT_TRUE(context->saved.empty()) << "every push was popped";
        renderer->RenderFinish(context);
    }
    std::vector<std::string> ContentOf(const std::string& name) const
    {
        std::vector<std::string> states;
        // Cuts each line from "t=" up to " clip", which leaves just the offset, such as
        // "t=(30,30)". The space after the name keeps low from matching a longer name that starts
        // the same way.
        for (const std::string& line : renderer->Calls("DrawContent " + name + " "))
            states.push_back(line.substr(line.find("t="), line.find(" clip") - line.find("t=")));
        return states;
    }

    Testing::ApplicationShellDouble shell;
    std::vector<std::string> log;
    FakeWindowOSServices services;
    RCPtr<LRecordingRenderer> renderer;
    RCPtr<LRootWindow> window;
};

TEST_F(RootWindowPaint, RectanglesAreClippedToTheClientAreaAndEmptyOnesAddNothing)
{
    struct Case
    {
        RectL rect;
        std::vector<std::string> dirty;
    };
    // Sides are cut at 0 and 200. For {-5, -5, 10, 10} the right edge is -5 + 10 = 5 and the left
    // becomes 0, which gives 0,0,5,5. A rectangle that only touches an edge is left with no width:
    // {200, 10, 5, 5} gives 200 - 200 = 0 and is dropped.
    const Case cases[] = {
        {{10, 20, 30, 40}, {"10,20,40,60"}},
        {{-5, -5, 10, 10}, {"0,0,5,5"}},
        {{190, 195, 50, 50}, {"190,195,200,200"}},
        {{10, 10, 0, 20}, {}},
        {{10, 10, 20, -1}, {}},
        {{200, 10, 5, 5}, {}},
        {{-20, 10, 20, 5}, {}},
    };
    // Off by default; the size check on the log below needs one entry for each rectangle passed
    // on.
    services.logInvalidations = true;
    for (const Case& c : cases)
    {
        log.clear();
        window->InvalidateClippedRect(c.rect);
        EXPECT_EQ(Rects(Taken()), c.dirty) << FakeWindowOSServices::Text(c.rect);
        EXPECT_EQ(log.size(), c.dirty.size()) << "the OS window is told only of what was added";
    }
}

TEST_F(RootWindowPaint, UpdatingTheClientRectTakesItFromTheOSWindowAndRepaintsItWhole)
{
    // The window moved and grew since the rectangle was last read.
    services.client = RectL{40, 30, 320, 240};
    window->UpdateClientRect();
    const RectL client = window->GetClientRect();
    // The fake's GetClientRect answers with origin 0,0, so the 40,30 must come through its point
    // conversion. The dirty rectangle below is in client coordinates and starts at 0,0 again.
    EXPECT_EQ(FakeWindowOSServices::Text(client), "40,30 320x240");
    EXPECT_EQ(Rects(Taken()), std::vector<std::string>{"0,0,320,240"});
}

TEST_F(RootWindowPaint, PastSixteenRectanglesTheDirtyAreaKeepsTheirBounds)
{
    // The squares lie apart, so none can merge and the count reaches the limit of 16 without
    // passing it.
    for (LONG i = 0; i < 16; ++i)
        window->InvalidateClippedRect(RectL{i * 10, i * 5, 4, 4});
    EXPECT_EQ(Rects(Taken()).size(), 16u);
    // The 17th square starts at 160,80 and ends at 164,84, and adding it replaces the list with
    // the bounds of all, 0,0,164,84.
    for (LONG i = 0; i < 17; ++i)
        window->InvalidateClippedRect(RectL{i * 10, i * 5, 4, 4});
    EXPECT_EQ(Rects(Taken()), std::vector<std::string>{"0,0,164,84"});
    EXPECT_TRUE(Taken().IsEmpty()) << "taking empties the area";
}

TEST_F(RootWindowPaint, ThreadsInvalidateWhileTheAreaIsTaken)
{
    constexpr int Threads = 8;
    constexpr int PerThread = 200;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own column, and i % 50 walks its rows four times in 200 steps.
            // The furthest square ends at 143,199, inside the 200x200 client, so none is clipped.
            for (int i = 0; i < PerThread; ++i)
                window->InvalidateClippedRect(RectL{t * 20, (i % 50) * 4, 3, 3});
            ++finished;
        });
    RectList all;
    while (finished.load() < Threads)
        all.AddList(Taken());
    for (std::thread& thread : threads)
        thread.join();
    // Picks up what was added between the last take in the loop and the end of the threads.
    all.AddList(Taken());
    for (int t = 0; t < Threads; ++t)
        for (int row = 0; row < 50; ++row)
            EXPECT_TRUE(all.Intersects(RectD(t * 20 + 1, row * 4 + 1, 1, 1), PointD(0, 0)))
                << "thread " << t << " row " << row << " was lost";
}

TEST_F(RootWindowPaint, AWindowGoingWaitsForAThreadInsideItsOSWindowAndIsNotCalledAfter)
{
    // Holds the calling thread inside InvalidateRect until letGo is set. The window makes this
    // call under its dirty lock, so that lock stays taken all the while.
    struct HeldServices : FakeWindowOSServices
    {
        std::atomic<int> calls{0};
        std::atomic<bool> inside{false}, letGo{false};
        void InvalidateRect(const RectL&) override
        {
            ++calls;
            inside = true;
            while (!letGo)
                std::this_thread::yield();
        }
    } held;
    RCPtr<LRootWindow> going = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), &held);
    std::thread invalidating([&] { going->InvalidateClippedRect(RectL{0, 0, 10, 10}); });
    // The closing thread may start only once the other is known to be inside, or there would be
    // nothing to wait for.
    while (!held.inside)
        std::this_thread::yield();
    std::atomic<bool> gone{false};
    std::thread closing([&] {
        going->ReleaseInternalReferences();
        gone = true;
    });
    // Gives a window that does not wait the time to finish and set gone. The pause can expose such
    // a window; it is not a proof of waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(gone) << "the window went while a thread was inside its OS window";
    held.letGo = true;
    invalidating.join();
    closing.join();
    // letGo is already set, so a stray call would return at once and show up in the count instead
    // of hanging the test.
    going->InvalidateClippedRect(RectL{0, 0, 10, 10});
    EXPECT_EQ(held.calls, 1) << "nothing calls the OS window once it is gone";
}

TEST_F(RootWindowPaint, APaintDuringAPaintRepaintsTheWholeWindowLater)
{
    const PaintedRCPtr top = MakePainted(nullptr, u"top", {0, 0, 200, 200});
    window->SetRootControl(top);
    log.clear();
    RectList dirty;
    dirty.AddRect(0, 0, 50, 50);
    // The nested paint asks for a full repaint and leaves without drawing; the plain one after it
    // draws top once.
    PaintOnce(dirty, true);
    EXPECT_EQ(log, std::vector<std::string>{"InvalidateAll"});
    EXPECT_EQ(top->draws, 0);
    PaintOnce(dirty);
    EXPECT_EQ(top->draws, 1);
}

TEST_F(RootWindowPaint, NothingIsPaintedWithoutATopControlOrDirtyArea)
{
    RectList dirty;
    dirty.AddRect(0, 0, 50, 50);
    // No top control yet, so Paint returns before it touches the renderer; the second paint has a
    // top control but an empty area.
    PaintOnce(dirty);
    const PaintedRCPtr top = MakePainted(nullptr, u"top", {0, 0, 200, 200});
    window->SetRootControl(top);
    PaintOnce(RectList());
    EXPECT_EQ(top->draws, 0);
    EXPECT_TRUE(renderer->Calls("Draw").empty());
}

TEST_F(RootWindowPaint, OverlaysAreDrawnAfterTheTreeWhereTheirScrolledParentShowsThem)
{
    const PaintedRCPtr top = MakePainted(nullptr, u"top", {0, 0, 200, 200}, {Solid()}, {1});
    window->SetRootControl(top);
    const PaintedRCPtr pane = MakePainted(top, u"pane", {20, 20, 100, 100}, {Solid()}, {1});
    const PaintedRCPtr low = MakePainted(pane, u"low", {10, 40, 20, 20, false, false, false, 1}, {Solid()}, {1});
    // Scrolling by 30 moves low to 20 + 10 = 30 across and 20 + 40 - 30 = 30 down, and high to 20
    // + 50 = 70 and 20 + 60 - 30 = 50.
    pane->ScrollTo(0, 30);
    RectList dirty;
    dirty.AddRect(0, 0, 200, 200);

    // One overlay, then two in z order: each at the same place either way.
    for (int count = 1; count <= 2; ++count)
    {
        PaintedRCPtr high;
        if (count == 2)
            high = MakePainted(pane, u"high", {50, 60, 20, 20, false, false, false, 5}, {Solid()}, {1});
        renderer->mLog.clear();
        PaintOnce(dirty);
        EXPECT_EQ(ContentOf("low"), std::vector<std::string>{"t=(30,30)"}) << count << " overlays";
        if (count == 2)
        {
            EXPECT_EQ(ContentOf("high"), std::vector<std::string>{"t=(70,50)"});
            const std::vector<std::string> drawn = renderer->Calls("DrawContent");
            // The tree's own two, top and pane, come first, then the overlays from low to high.
            // The size is asserted because indexes 2 and 3 are read next.
            ASSERT_EQ(drawn.size(), 4u);
            EXPECT_EQ(drawn[2].substr(0, 16), "DrawContent low ");
            EXPECT_EQ(drawn[3].substr(0, 17), "DrawContent high ");
            high->Close();
        }
    }
}
} // namespace
} // namespace QV
