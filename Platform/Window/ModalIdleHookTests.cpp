/*
 * Checks when a modal loop calls the idle hook and what the hook may do there. The fixture makes a
 * popup whose procedure logs kicks and pokes into the list the hook also writes to, so the list
 * shows their order. Both tests set a hook, then call Run on that window, and depend on the hook
 * to end the loop or destroy the window.
 */
#include "Platform/Window/MessageLoop.h"
#include "Platform/Window/ModalIdleHook.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr UINT Poke = WM_USER + 7;

// Quiet is a plain function that cannot see the fixture, so SetUp points this at the fixture's
// list.
std::vector<std::string>* gEvents = nullptr;

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_KICKIDLE:
        gEvents->push_back("kick " + std::to_string(lParam));
        return 0;
    case Poke:
        gEvents->push_back("poke");
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

class ModalIdleHookTest : public testing::Test
{
protected:
    void SetUp() override
    {
        gEvents = &events;
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = Quiet;
        windowClass.lpszClassName = u"QuietModal";
        RegisterClassExW(&windowClass);
        dialog = CreateWindowExW(0, u"QuietModal", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
    }
    void TearDown() override
    {
        // Comes first because the hook refers to locals of a test body that has already returned.
        window::SetModalIdleHook(nullptr);
        if (window::IsWindow(dialog))
            DestroyWindow(dialog);
        UnregisterClassW(u"QuietModal", nullptr);
        // Messages still queued on this thread would otherwise reach the next test's loop.
        MSG left{};
        while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE))
        {
        }
        gEvents = nullptr;
    }

    std::vector<std::string> events;
    HWND dialog = nullptr;
};

TEST_F(ModalIdleHookTest, TheHookActsOnceTheLoopIsIdleAndWhatItPostsIsHandledBeforeItsNextTurn)
{
    window::ModalLoop loop(dialog);
    int turns = 0;
    window::SetModalIdleHook(
        [&](HWND modal)
        {
            EXPECT_EQ(modal, dialog);
            events.push_back("hook");
            // Turn 1 posts Poke, handled before the next kick; turn 2 does nothing, yet another
            // idle pass follows; turn 3 ends the loop with 4.
            if (++turns == 1)
                PostMessageW(dialog, Poke, 0, 0);
            else if (turns == 3)
                loop.EndModal(4);
        });
    EXPECT_EQ(loop.Run(), 4);
    EXPECT_EQ(events,
              (std::vector<std::string>{"kick 0", "hook", "poke", "kick 0", "hook", "kick 0", "hook"}));
}

TEST_F(ModalIdleHookTest, TheHookMayDestroyTheWindowAndAnEmptyHookIsNone)
{
    window::SetModalIdleHook([&](HWND modal) { DestroyWindow(modal); });
    window::ModalLoop loop(dialog);
    EXPECT_EQ(loop.Run(), -1);
    window::SetModalIdleHook(nullptr);
    EXPECT_FALSE(window::detail::RunModalIdleHook(dialog));
}
} // namespace
