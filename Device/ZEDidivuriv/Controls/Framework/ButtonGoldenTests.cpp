/*
 * Drives fourteen real buttons into their looks and compares the painted result with a stored
 * image. ButtonLooks gives each look a colour and edge that ClientColour and IsFocusedLook can
 * predict, and Cell places the looks in two rows of seven, off above on. The test paints the whole
 * sheet once, then for each button enters its look, repaints its cell and lets the pointer go. The
 * surface thus gathers all fourteen looks although they are never active together.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRendererTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

const LColor Paper(0.93f, 0.93f, 0.9f, 1);
const LColor Ink(0.15f, 0.15f, 0.2f, 1);
// Off and on, each normal, hover, pressed and disabled.
const LColor OffColours[4] = {LColor(0.62f, 0.62f, 0.62f, 1), LColor(0.78f, 0.78f, 0.78f, 1),
                              LColor(0.42f, 0.42f, 0.42f, 1), LColor(0.85f, 0.85f, 0.85f, 1)};
const LColor OnColours[4] = {LColor(0.2f, 0.45f, 0.85f, 1), LColor(0.4f, 0.62f, 0.95f, 1),
                             LColor(0.1f, 0.25f, 0.6f, 1), LColor(0.7f, 0.78f, 0.9f, 1)};
constexpr LONG Columns = 7;
constexpr LONG CellWidth = 28;
constexpr LONG CellHeight = 20;
constexpr LONG Gap = 4;
constexpr LONG FocusStrip = 3;

// The client colour of a look, and whether it has the focus strip.
LColor ClientColour(LONG look)
{
    // A focused look shares the colour of its unfocused form and differs by the strip alone. Look
    // 12 is 12 % 7 = 5, focused pressed, so it takes shade 2 of the on colours.
    const LColor* colours = look >= LButton::LooksPerState ? OnColours : OffColours;
    static constexpr int Shade[LButton::LooksPerState] = {0, 1, 2, 0, 1, 2, 3};
    return colours[Shade[look % LButton::LooksPerState]];
}
bool IsFocusedLook(LONG look)
{
    const LONG state = look % LButton::LooksPerState;
    return state >= LButton::FocusedLook && state <= LButton::FocusedPressedLook;
}

std::vector<RCPtr<LLookDescriptor>> ButtonLooks()
{
    // The edge is 3 wide on focused looks and 1 on the others. The row one pixel below a cell's
    // top therefore tells them apart, and the test reads that row.
    std::vector<RCPtr<LLookDescriptor>> looks;
    for (LONG look = 0; look < 2 * LButton::LooksPerState; ++look)
        looks.push_back(IsFocusedLook(look) ? SolidLookEntry(ClientColour(look), nullptr, FocusStrip, Ink)
                                            : SolidLookEntry(ClientColour(look), nullptr, 1, Ink));
    return looks;
}

// Fourteen buttons, one per look, each brought into its look by the input that selects it and
// painted while it shows it.
class ButtonGolden : public GdiRendererFixture, public FrameworkWindow
{
protected:
    ButtonGolden()
        : GdiRendererFixture(Columns * CellWidth + Gap, 2 * CellHeight + Gap), FrameworkWindow(200, 200)
    {
        kit.mShell.mMainRenderer = mRenderer.Get();
        kit.mShell.mMilliseconds = 1000;
        sheet = Make({.name = u"sheet"}, {.width = static_cast<double>(mViewport.width),
                                          .height = static_cast<double>(mViewport.height),
                                          .lookEntries = {SolidLookEntry(Paper)}});
    }
    // The shell was given a plain pointer to the renderer, so it is taken back before the fixture
    // that holds the renderer goes.
    ~ButtonGolden() override { kit.mShell.mMainRenderer = nullptr; }

    // Look 9 lies in column 2 of row 1, at (60, 24), and is 24 by 16 after the gap is taken off.
    RectL Cell(LONG look) const
    {
        return RectL{Gap + CellWidth * (look % Columns), Gap + CellHeight * (look / Columns), CellWidth - Gap,
                     CellHeight - Gap};
    }

    void Paint(const RectL& area)
    {
        Start(area);
        RectList dirty;
        dirty.AddRect(area.x, area.y, area.x + area.width, area.y + area.height);
        PaintTree(*top, RCPtr<LRenderer>(mRenderer.Get()), dirty);
        Finish();
    }

    // Puts the button into the interaction state of the look.
    void Enter(LButton& button, LONG look)
    {
        const RectL cell = Cell(look);
        const PointL centre{cell.x + cell.width / 2, cell.y + cell.height / 2};
        switch (look % LButton::LooksPerState)
        {
        case LButton::HoverLook:
            MoveTo(centre);
            break;
        // Both pressed looks take the same input. The press gives the focus to the one made with a
        // tab stop, and the other was made with -1.
        case LButton::PressedLook:
        case LButton::FocusedPressedLook:
            MoveTo(centre);
            Press(centre);
            break;
        case LButton::FocusedLook:
            button.SetFocus(true);
            break;
        case LButton::FocusedHoverLook:
            button.SetFocus(true);
            MoveTo(centre);
            break;
        case LButton::DisabledLook:
            button.SetEnabled(false);
            break;
        default:
            break;
        }
    }
    void Leave()
    {
        // Window point (199, 199) lies below the 44-high sheet, so no button is hovered
        // afterwards.
        Release(PointL{199, 199});
        MoveTo(PointL{199, 199});
    }

    RCPtr<LControl> sheet;
};

TEST_F(ButtonGolden, TheFourteenLooksOfAButton)
{
    std::vector<RCPtr<LButton>> buttons;
    for (LONG look = 0; look < 2 * LButton::LooksPerState; ++look)
    {
        const RectL cell = Cell(look);
        const bool focusable = IsFocusedLook(look);
        buttons.push_back(Make<LButton>({.name = WideString::Format(u"b%d", look).GetBuffer(),
                                         .className = u"Framework.Button",
                                         .tabStop = focusable ? 1 : -1},
                                        {.x = static_cast<double>(cell.x),
                                         .y = static_cast<double>(cell.y),
                                         .width = static_cast<double>(cell.width),
                                         .height = static_cast<double>(cell.height),
                                         .lookEntries = ButtonLooks()},
                                        sheet));
        // Looks from 7 up belong to the on state, which no input in Enter sets.
        buttons.back()->SetChecked(look >= LButton::LooksPerState);
    }
    Paint(mViewport);
    for (LONG look = 0; look < 2 * LButton::LooksPerState; ++look)
    {
        LButton& button = *buttons[static_cast<size_t>(look)];
        Enter(button, look);
        ASSERT_EQ(button.GetActiveLookIndex(), look);
        const RectL cell = Cell(look);
        // One pixel of margin stays inside the 4-pixel gap, so the cells painted earlier keep the
        // look they were caught in.
        Paint(RectL{cell.x - 1, cell.y - 1, cell.width + 2, cell.height + 2});
        Leave();
        // The pixels can be read after Leave because nothing has repainted the cell since.
        EXPECT_EQ(SurfacePixel(cell.x + cell.width / 2, cell.y + cell.height / 2),
                  ClientColour(look).ToPacked())
            << "look " << look;
        EXPECT_EQ(SurfacePixel(cell.x + cell.width / 2, cell.y + 1),
                  (IsFocusedLook(look) ? Ink : ClientColour(look)).ToPacked())
            << "the focus strip of look " << look;
    }
    ExpectMatchesGolden(Surface(), "button_looks", ExactPixels);
}
} // namespace
} // namespace QV
