/*
 * Checks where popups and submenus are placed and when a hovered entry may switch submenus.
 * Placement is tested twice: tables of cases pin exact positions for each rule, and a sweep moves
 * a menu across a window and checks conditions that have to hold everywhere. Submenu positions are
 * relative to the parent popup, so the popup's origin is added before comparing with the window.
 * The switch is given its times as arguments, so no test waits.
 */
#include "Device/ZEDidivuriv/Controls/Framework/MenuPlacement.h"

#include <gtest/gtest.h>

#include <iterator>

namespace QV
{
namespace
{
TEST(MenuPlacement, APopupAtThePointerStaysInsideTheWindowAndNeverNegative)
{
    // A popup 100 wide at x 350 would end at 450, so it moves to 400 - 100 = 300. One 500 wide
    // would move to -100 and is held at 0.
    const PointL window{400, 300};
    const struct
    {
        PointL pointer;
        PointL popup;
        PointL expected;
    } cases[] = {
        {{10, 10}, {100, 80}, {10, 10}},     // top left: where the pointer is
        {{350, 10}, {100, 80}, {300, 10}},   // top right: pulled left
        {{10, 250}, {100, 80}, {10, 220}},   // bottom left: pulled up
        {{390, 290}, {100, 80}, {300, 220}}, // bottom right: both
        {{300, 220}, {100, 80}, {300, 220}}, // exactly fits
        {{50, 50}, {500, 400}, {0, 0}},      // larger than the window
        {{-5, -5}, {100, 80}, {0, 0}},       // a pointer outside the window
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const PointL at = PlaceAtPointerInWindow(cases[i].pointer, window, cases[i].popup);
        EXPECT_EQ(at.x, cases[i].expected.x) << "case " << i;
        EXPECT_EQ(at.y, cases[i].expected.y) << "case " << i;
    }
}

// A submenu of rows 20 high in a frame of 4.
LONG FitRowsOf20(LONG room)
{
    // The integer division drops the part of a row that doesn't fit: a room of 100 leaves 96 for
    // rows, which holds 4 and gives 4 + 80 = 84. Below 24 not even one row fits and the answer is
    // 0.
    return room - 4 >= 20 ? 4 + (room - 4) / 20 * 20 : 0;
}

TEST(MenuPlacement, ASubmenuOpensBesideItsEntryFlippingAndRaisingAtTheEdges)
{
    // Right edge 100, top 20 and bottom 40 within its popup: the numbers most expected positions
    // start from.
    const RectD entry{0, 20, 100, 20};
    // With the popup at x 100, a window 300 wide and a submenu 250 wide, neither side has room,
    // and ending at the window's right edge gives x = 300 - 100 - 250 = -50. In the window 150
    // high with the popup at y 100, there are 10 pixels under the entry and 120 above it; 120
    // holds five rows, so the height is 104 and y = 20 - 104 = -84.
    const struct
    {
        const char* what;
        RectD entry;
        PointL origin;
        PointL window;
        PointL submenu;
        PointL expected;
        LONG height;
        // Last and defaulted, so that cases without a frame can leave it out and get a zero inset.
        PointL rowsInset{};
    } cases[] = {
        {"room on the right", entry, {50, 10}, {400, 300}, {120, 100}, {100, 20}, 100},
        {"ends at the right edge", entry, {180, 10}, {400, 300}, {120, 100}, {100, 20}, 100},
        {"right edge: opens to the left", entry, {250, 10}, {400, 300}, {120, 100}, {-120, 20}, 100},
        {"left of its menu up to the window's left edge", entry, {120, 10}, {300, 300}, {120, 100},
         {-120, 20}, 100},
        {"no room on either side: under its entry, over its menu", entry, {100, 10}, {300, 300}, {250, 100},
         {-50, 40}, 100},
        {"no room on either side nor under the entry: above it", entry, {100, 200}, {300, 300}, {250, 100},
         {-50, -80}, 100},
        {"no whole room anywhere: the rows under the entry that fit, the more room", entry, {100, 10},
         {300, 150}, {250, 200}, {-50, 40}, 84},
        {"no whole room anywhere: the rows above the entry that fit, the more room", entry, {100, 100},
         {300, 150}, {250, 200}, {-50, -84}, 104},
        {"no row's room under or above: along the right edge over its entry", RectD{0, 0, 100, 20}, {100, 5},
         {300, 40}, {250, 100}, {-50, -5}, 100},
        {"wider than the window: from the window's left edge", entry, {100, 10}, {300, 300}, {350, 100},
         {-100, 40}, 100},
        {"bottom edge: raised to end at the bottom", entry, {50, 250}, {400, 300}, {120, 100}, {100, -50},
         100},
        {"taller than the window: from the window's top", entry, {50, 30}, {400, 100}, {120, 150}, {100, -30},
         150},
        {"fractions are cut off", RectD{0, 20.7, 100.9, 20}, {50, 10}, {400, 300}, {120, 100}, {100, 20},
         100},
        {"a framed submenu's first row level with the entry", RectD{4, 24, 100, 20}, {50, 10}, {400, 300},
         {120, 100}, {100, 20}, 100, {4, 4}},
        {"a framed submenu under its entry, its rows where the entry's start", RectD{4, 24, 100, 20},
         {100, 10}, {300, 300}, {250, 100}, {-50, 44}, 100, {4, 4}},
        {"a framed submenu above its entry", RectD{4, 24, 100, 20}, {0, 200}, {250, 300}, {250, 100},
         {0, -76}, 100, {4, 4}},
    };
    for (const auto& c : cases)
    {
        const SubmenuPlace place =
            PlaceSubmenu(c.entry, c.rowsInset, c.origin, c.window, c.submenu, FitRowsOf20);
        EXPECT_EQ(place.at.x, c.expected.x) << c.what;
        EXPECT_EQ(place.at.y, c.expected.y) << c.what;
        EXPECT_EQ(place.height, c.height) << c.what;
    }
}

// Wherever its menu stands in the window, a submenu the window can hold opens whole inside it,
// beside its menu, not over it, whenever one side has the room, and else leaves its entry in view.
TEST(MenuPlacement, ASubmenuTheWindowCanHoldOpensWholeInsideIt)
{
    // Above and under the entry there are always 266 - 20 = 246 pixels together, so the larger
    // part has at least 123 and a row fits at every position of the sweep.
    const PointL window{360, 266};
    const PointL menu{300, 100};
    const RectD entry{8, 40, 284, 20};
    for (const PointL submenu : {PointL{50, 60}, PointL{120, 150}, PointL{300, 156}, PointL{360, 266}})
        for (LONG x = 0; x + menu.x <= window.x; x += 5)
            for (LONG y = 0; y + menu.y <= window.y; y += 7)
            {
                const SubmenuPlace place = PlaceSubmenu(entry, {}, {x, y}, window, submenu, FitRowsOf20);
                const LONG left = x + place.at.x;
                const LONG top = y + place.at.y;
                SCOPED_TRACE(testing::Message() << submenu.x << "x" << submenu.y << " from a menu at " << x << "," << y);
                EXPECT_GE(left, 0);
                EXPECT_LE(left + submenu.x, window.x);
                EXPECT_GE(top, 0);
                EXPECT_LE(top + place.height, window.y);
                EXPECT_GE(place.height, 24) << "a row at least";
                // Measured from the menu's full width of 300, while the placement starts at the
                // entry's right edge, 292. For a submenu 50 wide and a menu at x 15 the placement
                // still finds room on the right (357 of 360) and this condition does not, so it
                // claims room only where the placement finds it too.
                const bool roomBeside = x + menu.x + submenu.x <= window.x || x - submenu.x >= 0;
                if (roomBeside)
                {
                    EXPECT_EQ(place.height, submenu.y);
                    EXPECT_TRUE(left >= x + static_cast<LONG>(entry.x + entry.width) || left + submenu.x <= x)
                        << "beside its menu, at " << left;
                }
                const LONG entryLeft = x + static_cast<LONG>(entry.x);
                const LONG entryTop = y + static_cast<LONG>(entry.y);
                // Strict comparisons let the submenu touch the entry's edges. The two overlap only
                // when they do so both across and down.
                const bool across =
                    left < entryLeft + static_cast<LONG>(entry.width) && left + submenu.x > entryLeft;
                const bool down =
                    top < entryTop + static_cast<LONG>(entry.height) && top + place.height > entryTop;
                EXPECT_FALSE(across && down) << "over its entry, at " << left << "," << top;
            }
}

TEST(MenuPlacement, TheSwitchIsDueOnlyAfterMoreThanTheDelay)
{
    SubmenuSwitch hover;
    EXPECT_FALSE(hover.IsDue(100000));
    EXPECT_TRUE(hover.Arm(1000)) << "the first arming asks for ticks";
    EXPECT_FALSE(hover.IsDue(1000));
    EXPECT_FALSE(hover.IsDue(1250)) << "not at the delay itself";
    EXPECT_TRUE(hover.IsDue(1251));
    // The delay now runs from 1200, so 1251 is only 51 milliseconds in and the switch would be due
    // from 1451.
    EXPECT_FALSE(hover.Arm(1200)) << "re-arming asks for nothing more";
    EXPECT_FALSE(hover.IsDue(1251)) << "re-arming starts the delay again";
    EXPECT_TRUE(hover.Cancel()) << "a return within the delay cancels";
    EXPECT_FALSE(hover.IsDue(5000));
    EXPECT_FALSE(hover.Cancel()) << "nothing left to give back";
}

TEST(MenuPlacement, TheSwitchCountsAcrossTheClocksWrap)
{
    SubmenuSwitch hover;
    // Unsigned subtraction carries over the wrap: 0x00000100 - 0xFFFFFF00 is 0x200, or 512, which
    // is more than 250. Comparing against a precomputed end time would fail here, since that sum
    // wraps as well.
    hover.Arm(0xFFFFFF00u);
    EXPECT_FALSE(hover.IsDue(0xFFFFFF00u + 100));
    EXPECT_TRUE(hover.IsDue(0x00000100u)) << "512 ms later, past the wrap";
}
} // namespace
} // namespace QV
