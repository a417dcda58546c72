/*
 * Plays the first copy of a program in the test process and starts a child program, INSTANCE_PEER,
 * as the second. The fixture gives every test a fresh name scope and hands the same one to the
 * child, so that the two can meet. A test first takes its mutex, makes its windows and offers its
 * class, and only then runs the child. The child's exit code tells how far it came, and the blocks
 * it sent arrive through the window procedure in the list behind Copies().
 */
#include "Platform/Window/Instances.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Window/ChildProcessTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr char16_t ClassName[] = u"InstanceTestsMain";

struct Received
{
    WPARAM wParam;
    ULONG_PTR code;
    std::string bytes;
};

std::vector<Received>& Copies()
{
    // A window procedure is a plain function without access to the fixture, so the list is static
    // and SetUp has to empty it for each test.
    static std::vector<Received> copies;
    return copies;
}

LRESULT MainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA)
    {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // The sender's block is valid only while the message is being handled, so the bytes are
        // copied out. Their length comes from cbData, which keeps a terminating zero visible to
        // the tests.
        Copies().push_back({wParam, data->dwData, std::string(static_cast<const char*>(data->lpData), data->cbData)});
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class Instances : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every test its own names, so that no earlier test or parallel run holds them.
        static int run = 0;
        // The process id separates parallel runs and the counter separates tests within one
        // process, repeats included: process 4711 starts its first scope with "instances-4711-0-".
        scope = "instances-" + std::to_string(getpid()) + "-" + std::to_string(run++) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        window::SetInstanceScope(std::u16string(scope.begin(), scope.end()));
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = MainProcedure;
        windowClass.lpszClassName = ClassName;
        RegisterClassExW(&windowClass);
        Copies().clear();
    }
    void TearDown() override
    {
        // The tests share one class name, so a window left over here could be found by a later
        // test that expects none.
        for (HWND window : windows)
            DestroyWindow(window);
    }

    HWND Make(const char16_t* className, HWND owner = nullptr)
    {
        const HWND made = CreateWindowExW(0, className, u"", WS_POPUP | WS_VISIBLE, 10, 10, 100, 80, owner, nullptr,
                                          nullptr, nullptr);
        windows.push_back(made);
        return made;
    }
    // Answers the child's exit code: 0 after it handed its text over, 2 when the mutex was free, 3
    // when the mutex was held but no window was found.
    int RunSecondCopy(const std::string& text)
    {
        return window::testing::RunChildPumping({INSTANCE_PEER, "InstanceTestsMain", text},
                                                {"QV_INSTANCE_SCOPE=" + scope});
    }
    void HoldMutex()
    {
        ASSERT_NE(CreateMutexW(nullptr, TRUE, u"InstanceTestsMainPrevent"), nullptr);
        // A name held already would give a valid handle too, so only the last error shows that
        // this process is the first to take it.
        ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    }

    std::string scope;
    std::vector<HWND> windows;
};

TEST_F(Instances, AMutexNameIsHeldOnceWithinTheProcess)
{
    ASSERT_NE(CreateMutexW(nullptr, TRUE, u"Marker"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    const HANDLE again = CreateMutexW(nullptr, TRUE, u"Marker");
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(ReleaseMutex(again));
    // A fresh name has to reset the last error, or the failure reported for the repeated name
    // would still be seen here.
    CreateMutexW(nullptr, TRUE, u"Other");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(Instances, ASecondCopyBringsTheMinimisedFirstForwardAndHandsOverItsText)
{
    HoldMutex();
    const HWND main = Make(ClassName);
    // Made second, this window starts above the main one, so the order checked at the end can only
    // come from the child's call.
    const HWND other = Make(u"STATIC");
    ASSERT_TRUE(window::OfferWindowClass(ClassName));
    ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(main));
    ASSERT_EQ(GetWindow(main, GW_HWNDFIRST), other);

    EXPECT_EQ(RunSecondCopy("\"/opt/Panel\" -x \xC3\xA9"), 0);

    EXPECT_FALSE(IsIconic(main));
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_EQ(GetWindow(main, GW_HWNDFIRST), main);
    ASSERT_EQ(Copies().size(), 1u);
    EXPECT_EQ(Copies()[0].wParam, 1125u);
    EXPECT_EQ(Copies()[0].code, 1125u);
    // The length counts the terminating zero.
    EXPECT_EQ(Copies()[0].bytes, std::string("\"/opt/Panel\" -x \xC3\xA9") + '\0');
}

TEST_F(Instances, AnOwnedPopupComesAboveTheWindowItBelongsTo)
{
    HoldMutex();
    const HWND main = Make(ClassName);
    const HWND popup = Make(u"STATIC", main);
    // A third window on top of both, so that the popup and its owner really have to be raised.
    Make(u"STATIC");
    ASSERT_TRUE(window::OfferWindowClass(ClassName));
    EXPECT_EQ(GetLastActivePopup(main), popup);

    EXPECT_EQ(RunSecondCopy("x"), 0);

    EXPECT_EQ(GetWindow(main, GW_HWNDFIRST), popup);
    EXPECT_EQ(GetWindow(popup, GW_HWNDNEXT), main);
}

TEST_F(Instances, AHeldMutexWithoutAWindowLetsTheSecondCopyRunWhole)
{
    HoldMutex();
    ASSERT_TRUE(window::OfferWindowClass(ClassName));
    // The class is offered, but no window of it exists yet.
    EXPECT_EQ(RunSecondCopy("x"), 3);
    EXPECT_TRUE(Copies().empty());
}

TEST_F(Instances, WithoutAFirstCopyTheMutexIsFree)
{
    EXPECT_EQ(RunSecondCopy("x"), 2);
}

TEST_F(Instances, OnlyTheOfferedClassIsFoundAcrossProcesses)
{
    HoldMutex();
    Make(u"STATIC");
    ASSERT_TRUE(window::OfferWindowClass(u"SomethingElse"));
    EXPECT_EQ(RunSecondCopy("x"), 3);
}

TEST_F(Instances, WithinTheProcessTheWindowIsFoundDirectly)
{
    // The class is not offered here: a search within the process does without OfferWindowClass.
    const HWND main = Make(ClassName);
    EXPECT_EQ(FindWindowW(ClassName, nullptr), main);
    EXPECT_FALSE(window::IsRemoteWindow(main));
    EXPECT_EQ(FindWindowW(u"NoSuchClass", nullptr), nullptr);
}
} // namespace
