/*
 * Checks the frame styles, the saved-placement reader and the rectangle arithmetic against fixed
 * cases worked out by hand. Small helpers build the input, either layout limits or the raw bytes
 * of a placement record, and each test compares the function's answer with the expected value. The
 * functions keep no state, so the cases need no window and can run in any order.
 */
#include "Device/ZEDidivuriv/Application/ApplicationBase/WindowStyle.h"

#include <gtest/gtest.h>

#include <cstring>

namespace QV
{
namespace
{
// Absolute(0) counts as no limit, because both of its offsets are zero.
LayoutLimit Absolute(double value)
{
    return LayoutLimit{false, WideString(), 0, value};
}

// The factor of 1 keeps this limit from counting as zero even though its absolute offset is 0.
LayoutLimit ToControl()
{
    return LayoutLimit{true, WideString(), 1, 0};
}

struct StyleCase
{
    const char* name;
    LayoutLimit xMinimum;
    LayoutLimit yMinimum;
    LayoutLimit xMaximum;
    LayoutLimit yMaximum;
    DWORD style;
};

TEST(MainWindowStyle, FollowsTheMainControlsSizeLimits)
{
    // A maximum width of 800 differs from the empty minimum, so the size is not fixed, and its
    // non-zero offset rules out the maximise box. A content maximum has offset 0 and is caught by
    // its relative flag instead.
    const StyleCase cases[] = {
        {"minimum equals maximum", Absolute(400), Absolute(300), Absolute(400), Absolute(300), MainStyleFixed},
        {"no limits", {}, {}, {}, {}, MainStyleResizable},
        {"a minimum only", Absolute(400), Absolute(300), {}, {}, MainStyleResizable},
        {"a maximum width only", {}, {}, Absolute(800), {}, MainStyleNoMaximize},
        {"a maximum height only", {}, {}, {}, Absolute(600), MainStyleNoMaximize},
        {"a maximum from the content", {}, {}, ToControl(), {}, MainStyleNoMaximize},
        {"all from the content", ToControl(), ToControl(), ToControl(), ToControl(), MainStyleFixed},
        // Equal zero limits are no fixed size: the window keeps its frame.
        {"equal but zero", {}, {}, Absolute(0), Absolute(0), MainStyleResizable},
        {"minimum below maximum", Absolute(400), Absolute(300), Absolute(800), Absolute(600), MainStyleNoMaximize},
    };
    for (const StyleCase& c : cases)
    {
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->xMinimum = c.xMinimum;
        layout->yMinimum = c.yMinimum;
        layout->xMaximum = c.xMaximum;
        layout->yMaximum = c.yMaximum;
        EXPECT_EQ(MainWindowStyle(*layout), c.style) << c.name;
    }
}

TEST(SecondaryWindowStyle, AddsTheBoxesAskedForAndTheFrameOfAResizableWindow)
{
    struct Case
    {
        bool systemMenu, minimizeBox, maximizeBox, resizable;
        DWORD style;
    };
    // A box brings the system menu with it: minimise alone gives 0x80C00000 + 0x80000 + 0x20000 =
    // 0x80CA0000. A resizable frame adds both boxes but no menu: 0x40000 + 0x20000 + 0x10000 makes
    // 0x80C70000.
    const Case cases[] = {
        {false, false, false, false, 0x80C00000},
        {true, false, false, false, 0x80C80000},
        {false, true, false, false, 0x80CA0000},
        {false, false, true, false, 0x80C90000},
        {false, false, false, true, 0x80C70000},
        {true, true, true, true, 0x80CF0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecondaryWindowStyle(c.systemMenu, c.minimizeBox, c.maximizeBox, c.resizable), c.style)
            << std::hex << c.style;
}

// The length goes in as given, so a test can make a record of the right byte count that states a
// wrong length.
std::vector<BYTE> Record(UINT length, RECT normal)
{
    WINDOWPLACEMENT placement{};
    placement.length = length;
    placement.showCmd = 1;
    placement.rcNormalPosition = normal;
    std::vector<BYTE> bytes(sizeof placement);
    std::memcpy(bytes.data(), &placement, sizeof placement);
    return bytes;
}

TEST(ReadSavedPlacement, TakesOnlyOneWholeRecordWithARectangleOfSize)
{
    WINDOWPLACEMENT placement{};
    ASSERT_TRUE(ReadSavedPlacement(Record(44, {10, 20, 410, 320}), placement));
    EXPECT_EQ(placement.rcNormalPosition.left, 10);
    EXPECT_EQ(placement.rcNormalPosition.bottom, 320);

    std::vector<BYTE> shorter = Record(44, {10, 20, 410, 320});
    shorter.pop_back();
    std::vector<BYTE> longer = Record(44, {10, 20, 410, 320});
    longer.push_back(0);
    // The first three fail on the byte count (0, 43 and 45). The others have 44 bytes but state
    // length 40, have no width, or have their left and right or top and bottom swapped.
    const std::vector<BYTE> refused[] = {
        {},
        shorter,
        longer,
        Record(40, {10, 20, 410, 320}),
        Record(44, {10, 20, 10, 320}),
        Record(44, {410, 20, 10, 320}),
        Record(44, {10, 320, 410, 20}),
    };
    for (const std::vector<BYTE>& bytes : refused)
    {
        WINDOWPLACEMENT untouched{};
        // The marker 7 must survive, since the output is written only after every check has
        // passed.
        untouched.length = 7;
        EXPECT_FALSE(ReadSavedPlacement(bytes, untouched)) << bytes.size();
        EXPECT_EQ(untouched.length, 7u);
    }
}

TEST(KeepInside, MovesAWindowOntoTheBoundsAtItsSize)
{
    const RectL bounds{0, 0, 1920, 1040};
    struct Case
    {
        RectL window;
        RectL kept;
    };
    // In the third case 3000 + 800 passes 1920, so x becomes 1920 - 800 = 1120, and y becomes 1040
    // - 600 = 440.
    const Case cases[] = {
        {{100, 100, 800, 600}, {100, 100, 800, 600}},
        {{-300, -50, 800, 600}, {0, 0, 800, 600}},
        {{3000, 2000, 800, 600}, {1120, 440, 800, 600}},
        // Wider or taller than the bounds: the left and top edges win.
        {{-100, 500, 2500, 1200}, {0, 0, 2500, 1200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepInside(c.window, bounds), c.kept) << c.window.x << "," << c.window.y;
}

TEST(KeepInsideEndFirst, PutsATooTallWindowsBottomOnTheBoundsBottom)
{
    const RectL screen{0, 0, 1920, 1080};
    // 50 + 1500 passes 1080, so the top moves to 1080 - 1500 = -420, above the screen.
    EXPECT_EQ(KeepInsideEndFirst({100, 50, 400, 1500}, screen), (RectL{100, -420, 400, 1500}));
    EXPECT_EQ(KeepInsideEndFirst({-20, 900, 400, 300}, screen), (RectL{0, 780, 400, 300}));
}

TEST(CutAtEnd, CutsWhatIsLargerThanTheBoundsAtTheirEnd)
{
    const RectL bounds{-1920, 0, 3840, 1080};
    // The bounds end at -1920 + 3840 = 1920, so a window starting at 0 keeps a width of 1920.
    EXPECT_EQ(CutAtEnd({0, 10, 4000, 500}, bounds), (RectL{0, 10, 1920, 500}));
    EXPECT_EQ(CutAtEnd({0, 10, 800, 2000}, bounds), (RectL{0, 10, 800, 1070}));
    EXPECT_EQ(CutAtEnd({0, 10, 800, 600}, bounds), (RectL{0, 10, 800, 600}));
    // Starting outside the bounds, it takes their size from their start.
    EXPECT_EQ(CutAtEnd({5000, 10, 4000, 500}, bounds), (RectL{-1920, 10, 3840, 500}));
    EXPECT_EQ(CutAtEnd({-3000, -50, 4000, 2000}, bounds), (RectL{-1920, 0, 3840, 1080}));
}
} // namespace
} // namespace QV
