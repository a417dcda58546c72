/*
 * Runs the window placement functions against fakes: a shell whose screen and pointer never move,
 * and root windows whose client area the test sets. The rectangle and resize tests walk tables in
 * which a row changes a default layout and gives the expected result, with its description printed
 * on failure. The shell double has to be alive while a rectangle is computed, because the
 * placement code finds its root windows through it. The last test uses controls that carry their
 * own string table, so that a lookup can be checked by pointer.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/WindowPlacement.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace QV
{
namespace
{
// A root window whose client area lies where the test puts it, with or without its own window.
class PlacedRootWindow : public IRootWindow
{
public:
    PlacedRootWindow(bool hasWindow, LONG x, LONG y, LONG width, LONG height, float scale = 1.0f)
        : mHasWindow(hasWindow), mX(x), mY(y), mWidth(width), mHeight(height), mScale(scale)
    {
    }

    HCURSOR SetCursor(HCURSOR) override { return nullptr; }
    float GetScale() const override { return mScale; }
    bool GetClientArea(LONG& screenX, LONG& screenY, LONG& width, LONG& height) override
    {
        // A window without its own window still has its cached size, but no screen position.
        screenX = mHasWindow ? mX : 12345;
        // If the code under test used the position in spite of the false return, 12345 would show
        // up in the result. The cases without an own window expect an origin of 0 instead.
        screenY = mHasWindow ? mY : 12345;
        width = mWidth;
        height = mHeight;
        return mHasWindow;
    }

private:
    bool mHasWindow;
    LONG mX, mY, mWidth, mHeight;
    float mScale;
};

// The screen starts at x = -1920, yet the parent cases expect x = 10 and x = 0: a parent position
// counts from 0, and it is the extent of 3840 that a parent size uses.
class ScreenShell : public Testing::ApplicationShellDouble
{
public:
    void GetScreenRect(LONG& x, LONG& y, LONG& width, LONG& height) const override
    {
        x = -1920;
        y = 0;
        width = 3840;
        height = 1080;
    }
    void GetCursorPosition(LONG& x, LONG& y) const override
    {
        // With the offsets 5 and -5 the sibling case turns this pointer into (305, 195).
        x = 300;
        y = 200;
    }
};

LayoutReference Ref(LONG kind, double absOffset, float relOffset = 0)
{
    LayoutReference reference;
    reference.referenceKind = kind;
    reference.absOffset = absOffset;
    reference.relOffset = relOffset;
    return reference;
}

// The positions keep their defaults, which the first table row shows to act as client references
// at offset 0: it expects the window at the root window's own (100, 50).
RCPtr<LLayoutDescriptor> SelfSized(double width, double height)
{
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor);
    layout->xSize = Ref(SizeSelf, width);
    layout->ySize = Ref(SizeSelf, height);
    return layout;
}

TEST(WindowPlacement, TheWindowOpensAgainstItsReferenceWindowOnTheScreen)
{
    // The saturation row needs both ends of the range. 100 + 2147483600 is above 2147483647 and
    // becomes Max, while -1e12 first becomes Min and then moves by the client origin to Min + 50.
    constexpr LONG Max = std::numeric_limits<LONG>::max();
    constexpr LONG Min = std::numeric_limits<LONG>::min();
    const struct
    {
        const char* what;
        bool active, hasWindow;
        float scale;
        std::function<void(LLayoutDescriptor&)> setup;
        RectL expected;
    } cases[] = {
        {"client reference at offset 0", true, true, 1, [](LLayoutDescriptor&) {}, {100, 50, 400, 300}},
        {"the first root window when none is active",
         false,
         true,
         1,
         [](LLayoutDescriptor&) {},
         {100, 50, 400, 300}},
        {"a parent reference is the screen's corner",
         true,
         true,
         1,
         [](LLayoutDescriptor& l)
         {
             l.xPosition = Ref(PositionParent, 10);
             l.yPosition = Ref(PositionParent, 20);
         },
         {10, 20, 400, 300}},
        {"a parent size spans the virtual screen",
         true,
         true,
         1,
         [](LLayoutDescriptor& l)
         {
             // The relative part multiplies the screen width, 1 * 3840 + 0, while the untouched y
             // axis still follows the root window at 50.
             l.xPosition = Ref(PositionParent, 0);
             l.xSize = Ref(SizeParent, 0, 1);
         },
         {0, 50, 3840, 300}},
        {"a client size spans the reference window's client area",
         true,
         true,
         1,
         [](LLayoutDescriptor& l) { l.xSize = Ref(SizeClient, 0, 0.5f); },
         {100, 50, 320, 300}},
        {"a sibling reference is the pointer",
         true,
         true,
         1,
         [](LLayoutDescriptor& l)
         {
             l.xPosition = Ref(PositionNamed, 5);
             l.yPosition = Ref(PositionNamed, -5);
         },
         {305, 195, 400, 300}},
        {"the window's scale multiplies offsets",
         true,
         true,
         2,
         [](LLayoutDescriptor& l) { l.xPosition = Ref(PositionClient, 10); },
         {120, 50, 800, 600}},
        {"a reference without its own window starts at the screen origin",
         true,
         false,
         1,
         [](LLayoutDescriptor& l) { l.xPosition = Ref(PositionClient, 7); },
         {7, 0, 400, 300}},
        {"2.5 and -2.5 round away from zero",
         true,
         false,
         1,
         [](LLayoutDescriptor& l)
         {
             // The expected sizes match rounding the edges, not the lengths. Vertically -2.5 + 300
             // = 297.5 becomes 298, and 298 - (-3) = 301; horizontally 402.5 becomes 403, and 403
             // - 3 = 400.
             l.xPosition = Ref(PositionClient, 2.5);
             l.yPosition = Ref(PositionClient, -2.5);
         },
         {3, -3, 400, 301}},
        {"coordinates beyond the range saturate, also on the screen",
         true,
         true,
         1,
         [](LLayoutDescriptor& l)
         {
             l.xPosition = Ref(PositionClient, 2147483600.0);
             l.yPosition = Ref(PositionClient, -1e12);
             l.xSize = Ref(SizeSelf, 1e12);
         },
         {Max, Min + 50, Max, 300}},
    };
    for (const auto& c : cases)
    {
        // A new shell for each row keeps the root windows and the active one from reaching the
        // next row.
        ScreenShell shell;
        const RCPtr<IRootWindow> first(new PlacedRootWindow(c.hasWindow, 100, 50, 640, 480, c.scale));
        shell.mRootWindows.push_back(first);
        // A decoy: were it chosen in place of the first root window, the client cases would come
        // out near (900, 900).
        const RCPtr<IRootWindow> other(new PlacedRootWindow(true, 900, 900, 10, 10));
        shell.mRootWindows.push_back(other);
        if (c.active)
            shell.mActiveRootWindow = first;
        const RCPtr<LLayoutDescriptor> layout = SelfSized(400, 300);
        c.setup(*layout);
        // No row expects -1 in all four fields, so a call that returns S_OK without writing the
        // rectangle still fails.
        RectL rect{-1, -1, -1, -1};
        EXPECT_EQ(ComputeInitialWindowRect(layout.Get(), rect), S_OK) << c.what;
        EXPECT_EQ(rect, c.expected) << c.what << ": " << rect.x << "," << rect.y << "," << rect.width << ","
                                    << rect.height;
    }
}

TEST(WindowPlacement, WithoutARootWindowNothingIsPlaced)
{
    RectL rect{1, 2, 3, 4};
    {
        // The inner scope ends the shell, so that the call after it runs with no application at
        // all.
        ScreenShell shell;
        const RCPtr<LLayoutDescriptor> layout = SelfSized(400, 300);
        EXPECT_EQ(ComputeInitialWindowRect(layout.Get(), rect), E_FAIL);
        shell.mRootWindows.push_back(RCPtr<IRootWindow>(new PlacedRootWindow(true, 0, 0, 10, 10)));
        // A root window was added just before, so this error can come from the null layout alone.
        EXPECT_EQ(ComputeInitialWindowRect(nullptr, rect), E_INVALIDARG);
    }
    EXPECT_EQ(ComputeInitialWindowRect(SelfSized(1, 1).Get(), rect), E_FAIL) << "no application";
    // Checked once at the end: none of the three failing calls may have written to the rectangle.
    EXPECT_EQ(rect, (RectL{1, 2, 3, 4}));
}

// A true first argument makes the limit depend on something other than the control itself; the
// rows call that "by children".
LayoutLimit Lim(bool relative, double absOffset, float relOffset = 0)
{
    LayoutLimit limit;
    limit.relative = relative;
    limit.absOffset = absOffset;
    limit.relOffset = relOffset;
    return limit;
}

// Equal limits fix the frame when they agree in kind as well as in value and are not all zero. 400
// against 400 stays resizable if one is relative and the other is not. Four relative limits fix it
// even when the values differ, as 0 against 10 does.
TEST(WindowPlacement, OnlyFixedNonZeroOrChildSizedLimitsGiveAFixedFrame)
{
    const struct
    {
        const char* what;
        LayoutLimit xMin, yMin, xMax, yMax;
        bool resizable;
    } cases[] = {
        {"defaults", Lim(false, 0), Lim(false, 0), Lim(false, 0), Lim(false, 0), true},
        {"self 400 x 300 both ways", Lim(false, 400), Lim(false, 300), Lim(false, 400), Lim(false, 300),
         false},
        {"a minimum below the maximum", Lim(false, 200), Lim(false, 300), Lim(false, 400), Lim(false, 300),
         true},
        {"equal but one by children", Lim(true, 400), Lim(false, 300), Lim(false, 400), Lim(false, 300),
         true},
        {"equal relative limits", Lim(true, 0, 1), Lim(true, 0, 1), Lim(true, 0, 1), Lim(true, 0, 1), false},
        {"minimum 0 with a self maximum", Lim(false, 0), Lim(false, 0), Lim(false, 800), Lim(false, 600),
         true},
        {"minimum 0 by children, maximum self", Lim(true, 0), Lim(true, 0), Lim(false, 800), Lim(false, 600),
         true},
        {"all four by children", Lim(true, 0), Lim(true, 0), Lim(true, 10), Lim(true, 20, 1), false},
        {"equal, only the relative part non-zero", Lim(false, 0, 0.5f), Lim(false, 0), Lim(false, 0, 0.5f),
         Lim(false, 0), false},
    };
    for (const auto& c : cases)
    {
        LLayoutDescriptor* layout = new LLayoutDescriptor;
        const RCPtr<LLayoutDescriptor> held(layout);
        layout->xMinimum = c.xMin;
        layout->yMinimum = c.yMin;
        layout->xMaximum = c.xMax;
        layout->yMaximum = c.yMax;
        EXPECT_EQ(IsRootWindowResizable(*layout), c.resizable) << c.what;
    }
}

// A control whose own string table is given.
class TableControl : public LControl
{
public:
    TableControl(const ControlRCPtr& parent, const WideString& name)
        : LControl(parent, name), mTable(new LStringTable(StringTableEntries()))
    {
    }

    RCPtr<LStringTable> GetStringTable() override { return mTable; }

    RCPtr<LStringTable> mTable;
};

TEST(WindowPlacement, TheChildStringTableIsTheNamedChildsOwn)
{
    const RCPtr<TableControl> top(new TableControl(nullptr, u"top"));
    const RCPtr<TableControl> title(new TableControl(top, u"title"));
    const RCPtr<TableControl> other(new TableControl(top, u"other"));
    RCPtr<LStringTable> table(new LStringTable(StringTableEntries()));
    // The table holds an unrelated object at first, so the pointer comparison proves that the call
    // replaced it.
    GetChildStringTable(table, top, u"title");
    EXPECT_EQ(table.Get(), title->mTable.Get());
    GetChildStringTable(table, top, u"Title");
    EXPECT_FALSE(table) << "names are case-sensitive";
    // The failed lookup above left the pointer null, so it is filled again; otherwise the null
    // after the next call would prove nothing.
    table = top->mTable;
    GetChildStringTable(table, nullptr, u"title");
    EXPECT_FALSE(table);
}
} // namespace
} // namespace QV
