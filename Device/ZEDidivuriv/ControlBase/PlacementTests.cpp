/*
 * Checks the placement functions against exact rectangles, sizes and result codes, from a bare
 * layout up to a label whose text has to be measured. A control double supplies what those
 * functions read, and the fixture builds looks with known client margins and keeps a render
 * started while a test body runs. The larger tests are tables: a fresh scene or control is made
 * per case, the case's lambda changes it, and one loop evaluates and compares. Cases therefore
 * don't depend on their order, and the text of a case is printed when it fails.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Placement.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace QV
{
namespace
{
// A control as placement reads it, with fields the tests set directly.
class ControlDouble : public IPlacedControl
{
public:
    ControlDouble(const char16_t* controlName, RectD controlBounds) : name(controlName), bounds(controlBounds)
    {
    }

    // The parent owns the child through its vector, while the child points back with a plain
    // pointer, so the two don't keep each other alive. A child held longer than its parent must
    // not be asked for that parent. The child is returned so that a case can adjust it in the same
    // statement, for example with ->layout->clip = false.
    RCPtr<ControlDouble> AddChild(const char16_t* childName, RectD childBounds)
    {
        RCPtr<ControlDouble> child(new ControlDouble(childName, childBounds));
        child->parent = this;
        children.push_back(child);
        return child;
    }

    WideString GetName() const override { return name; }
    RectD GetBounds() const override { return bounds; }
    PointD GetOrigin() const override { return origin; }
    ConstRCPtr<LLayoutDescriptor> GetLayout() const override { return layout; }
    RCPtr<IPlacedControl> GetPlacedParent() const override { return RCPtr<IPlacedControl>(parent); }
    ULONG GetChildCount() const override { return static_cast<ULONG>(children.size()); }
    // at() throws for an index outside the children, so code that walks past a range it was given
    // fails the test instead of reading beyond the vector.
    RCPtr<IPlacedControl> GetChildAt(ULONG index) const override { return children.at(index); }
    RCPtr<LLook> GetCurrentLook() const override { return look; }
    double GetScaleFactor() const override { return scale; }
    // The axis is used as an index without a check: 0 is across, 1 is downwards.
    LONG GetTextOverflow(int axis) const override { return overflow[axis]; }

    WideString name;
    RectD bounds;
    PointD origin;
    // Starts with a layout of its own, because the setups write through this pointer without
    // testing it.
    RCPtr<LLayoutDescriptor> layout{new LLayoutDescriptor};
    ControlDouble* parent = nullptr;
    std::vector<RCPtr<ControlDouble>> children;
    // Empty unless a test sets it. Several cases reset it to nullptr to take the client margins
    // out of the arithmetic.
    RCPtr<LLook> look;
    double scale = 1;
    LONG overflow[2] = {LFontDescriptor::OverflowClip, LFontDescriptor::OverflowClip};

protected:
    // Protected, so that a double can't live on the stack or be deleted directly; it goes away
    // when its last reference is released.
    ~ControlDouble() override = default;
};

// Looks over a colour client area with margins, and a text box 4 in from the sides and 2 from
// the top, measured by a recording renderer at 10 units a character.
class Placement : public ::testing::Test
{
public:
    // The shell gets the renderer before the render starts. The start here is paired with the
    // finish in the destructor, so a test body runs inside an open render.
    Placement()
    {
        shell.mMainRenderer = renderer.Get();
        renderer->InitRenderContextInfo(RectL{0, 0, 400, 400}, nullptr, false, context);
        renderer->RenderStart(context);
    }
    ~Placement() override { renderer->RenderFinish(context); }

    // A look of the given size whose client area is inset by the margins.
    RCPtr<LLook> MakeLook(LONG width, LONG height, LONG left, LONG top, LONG right, LONG bottom,
                          bool withText = false)
    {
        DockedPartPlacement inset;
        inset.left = left;
        inset.top = top;
        // The far sides are given as offsets from the right and bottom edges, so an inset is
        // negative there. With width 300 and right 3 the client ends at 297, and a left inset of 5
        // leaves 292.
        inset.right = -right;
        inset.bottom = -bottom;
        ConstRCPtr<LLookTextDescriptor> text;
        if (withText)
        {
            LookTextPlacement box;
            // Across, the box runs from 4 to the full width less 4, so a look 40 wide leaves 36 -
            // 4 = 32 for text. Downwards it runs from 2 to the full height, so only the 2 at the
            // top is lost.
            box.leftAbsolute = 4;
            box.topAbsolute = 2;
            box.rightRelative = 1;
            box.rightAbsolute = -4;
            box.bottomRelative = 1;
            text = ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(box, face, nullptr));
        }
        const ConstRCPtr<LLookDescriptorBase> base =
            CreateLookDescriptorBase(LDockedPart::Create(face, inset), nullptr, text);
        RCPtr<LLook> look = LLook::Create(LLookDescriptor::CreateForLook(base), false);
        look->SetSize(width, height);
        return look;
    }

    Testing::PartBitmapServiceDouble service;
    Testing::ApplicationShellDouble shell;
    RCPtr<Testing::LRecordingRenderer> renderer{new Testing::LRecordingRenderer};
    RCPtr<LRenderContextInfo> context;
    ConstRCPtr<LVisualPartDescriptor> face = LVisualPartDescriptor::CreateNamedFromColorizer(
        u"face", LColorizer::CreateAnonymous(LColorizer::Solid, LColor(0, 1, 0, 1), LColor(), 0, 0, 0, 0),
        {8, 8}, 0, 1, ImageRef());
};

// Checks the fixture itself, since later expectations are built on these numbers: 300 - 5 - 3 =
// 292 across and 200 - 7 - 2 = 191 downwards.
TEST_F(Placement, TheLookClientRectangleOfTheFixtureIsInsetByTheMargins)
{
    const RCPtr<LLook> look = MakeLook(300, 200, 5, 7, 3, 2);
    EXPECT_EQ(look->GetClientRect(), (RectL{5, 7, 292, 191}));
}

// What one placement case evaluates: a layout under a parent, or under an area without one.
struct PlacementScene
{
    // Left empty by the cases without a parent; only then does the area below have an effect.
    RCPtr<ControlDouble> parent;
    RCPtr<LLayoutDescriptor> layout{new LLayoutDescriptor};
    PlacementArea area;
    double scale = 1;
};

// The arguments are ordered by how often the cases need them. A reference resolves to relOffset
// times the referenced extent plus absOffset times the scale, so Reference(SizeClient, -1, 0.5f)
// on a client height of 191 is 95.5 - 1 = 94.5.
LayoutReference Reference(LONG kind, double absOffset, float relOffset = 0, const char16_t* name = u"",
                          float anchor = 0)
{
    LayoutReference reference;
    reference.referenceKind = kind;
    reference.absOffset = absOffset;
    reference.relOffset = relOffset;
    reference.referenceName = WideString(name);
    reference.anchor = anchor;
    return reference;
}

// A position is resolved first and then moved back by the anchor's share of the size: a size of 40
// at 100 with anchor 0.5 starts at 80. The edges are rounded last.
TEST_F(Placement, ReferencesAnchorsDockingAndRoundingGiveTheRectangle)
{
    // An untouched layout gives 0, 0, 16, 40, so those numbers return wherever a case leaves an
    // axis alone, and as 32 and 80 at scale 2.
    const struct
    {
        const char* what;
        std::function<void(Placement&, PlacementScene&)> setup;
        RectD expected;
    } cases[] = {
        {"defaults", [](Placement&, PlacementScene&) {}, RectD(0, 0, 16, 40)},
        {"parent size with relOffset 1 from the parent's outer edge",
         [](Placement& fixture, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             scene.parent->look = fixture.MakeLook(300, 200, 5, 7, 3, 2);
             // Coordinates count from the parent's client corner, which lies 5 and 7 inside its
             // outer edge, so the outer edge itself is at -5, -7. The size is the full outer 300 x
             // 200, not the client's.
             scene.layout->xPosition = Reference(PositionParent, 0);
             scene.layout->yPosition = Reference(PositionParent, 0);
             scene.layout->xSize = Reference(SizeParent, 0, 1);
             scene.layout->ySize = Reference(SizeParent, 0, 1);
         },
         RectD(-5, -7, 300, 200)},
        {"client size with relOffset 1 from a client position",
         [](Placement& fixture, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             scene.parent->look = fixture.MakeLook(300, 200, 5, 7, 3, 2);
             scene.layout->xSize = Reference(SizeClient, 0, 1);
             // 191 * 0.5 - 1 = 94.5, and the far edge rounds up to 95.
             scene.layout->ySize = Reference(SizeClient, -1, 0.5f);
         },
         RectD(0, 0, 292, 95)},
        {"anchor 0.5 centres a self size of 40 on 100",
         [](Placement&, PlacementScene& scene)
         { scene.layout->yPosition = Reference(PositionClient, 100, 0, u"", 0.5f); },
         RectD(0, 80, 16, 40)},
        {"far edge before the position with anchor 1 spans from it to the position",
         [](Placement&, PlacementScene& scene)
         {
             // A SizeClient reference on a control whose position is given names an edge, not a
             // length. The edge is at 30 and the position at 100, and with anchor 1 the control
             // lies between them: 100 - 30 = 70 wide, starting at 30.
             scene.layout->xPosition = Reference(PositionClient, 100, 0, u"", 1);
             scene.layout->xSize = Reference(SizeClient, 30);
         },
         RectD(30, 0, 70, 40)},
        {"far edge before the position with anchor 0 gives no size",
         [](Placement&, PlacementScene& scene)
         {
             // With anchor 0 the control can only extend forwards from 100, so an edge at 30
             // leaves it a width of 0 instead of a negative one.
             scene.layout->xPosition = Reference(PositionClient, 100);
             scene.layout->xSize = Reference(SizeClient, 30);
         },
         RectD(100, 0, 0, 40)},
        {"anchor 0.5 with a sibling edge puts the far edge on it",
         [](Placement&, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             scene.parent->AddChild(u"right", RectD(200, 0, 10, 10));
             // The sibling's near edge is at 200, which is 150 beyond the position. With anchor
             // 0.5 that distance is half of the size, so the width is 300 and the start 50 - 150 =
             // -100.
             scene.layout->xPosition = Reference(PositionClient, 50, 0, u"", 0.5f);
             scene.layout->xSize = Reference(SizeNamed, 0, 0, u"right");
         },
         RectD(-100, 0, 300, 40)},
        {"anchor 1.5 with a size reference gives no size",
         [](Placement&, PlacementScene& scene)
         {
             // An anchor beyond 1 puts the position outside the control, and the reference to an
             // edge then yields width 0 while x stays at 10.
             scene.layout->xPosition = Reference(PositionClient, 10, 0, u"", 1.5f);
             scene.layout->xSize = Reference(SizeClient, 50);
         },
         RectD(10, 0, 0, 40)},
        {"a missing sibling places at the scaled absOffset",
         [](Placement&, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             scene.parent->AddChild(u"other", RectD(30, 30, 50, 20));
             // With no sibling of that name the relOffset of 1 has nothing to act on, which leaves
             // 7 * 2 = 14. The parent does have another child, so this is a failed search and not
             // an empty list.
             scene.layout->xPosition = Reference(PositionNamed, 7, 1, u"nobody");
             scene.scale = 2;
         },
         RectD(14, 0, 32, 80)},
        {"a sibling's far edge, the latest of equal names",
         [](Placement&, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             // Both children carry the same name. The later one ends at 80, giving 80 + 4 = 84;
             // the first would have given 9.
             scene.parent->AddChild(u"left", RectD(0, 0, 5, 5));
             scene.parent->AddChild(u"left", RectD(30, 0, 50, 20));
             scene.layout->xPosition = Reference(PositionNamed, 4, 1, u"left");
         },
         RectD(84, 0, 16, 40)},
        {"a docked sibling is taken back out of the scrolled content",
         [](Placement&, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             scene.parent->origin = PointD(10, 6);
             // A docked sibling's bounds include the parent's origin, so the 10 is taken off again
             // for a control that scrolls: 80 + 4 - 10 = 74.
             scene.parent->AddChild(u"left", RectD(30, 0, 50, 20))->layout->xDocked = true;
             scene.layout->xPosition = Reference(PositionNamed, 4, 1, u"left");
         },
         RectD(74, 0, 16, 40)},
        {"a docked control has the parent's origin added on its docked axis only",
         [](Placement&, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             scene.parent->origin = PointD(10, 6);
             // Only x is docked, so x becomes 0 + 10 while y stays 0 although the origin has 6
             // there.
             scene.layout->xDocked = true;
         },
         RectD(10, 0, 16, 40)},
        {"~WID~ on y takes the sibling's width",
         [](Placement&, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             scene.parent->AddChild(u"wide", RectD(0, 0, 200, 20));
             // The sibling is 200 wide and 20 high, and 200 * 0.5 + 10 = 110 shows that the width
             // was used on the y axis.
             scene.layout->ySize = Reference(SizeNamedWidth, 10, 0.5f, u"wide");
         },
         RectD(0, 0, 16, 110)},
        {"~WID~ is not rounded before the edges are",
         [](Placement&, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             scene.parent->AddChild(u"wide", RectD(0, 0, 201, 20));
             // The height is 201 * 0.5 + 10 = 110.5. The edges 0.6 and 111.1 round to 1 and 111,
             // so 110 remains. Rounding the height to 111 first would put the far edge at 111.6,
             // hence 112, and give 111.
             scene.layout->yPosition = Reference(PositionClient, 0.6);
             scene.layout->ySize = Reference(SizeNamedWidth, 10, 0.5f, u"wide");
         },
         RectD(0, 1, 16, 110)},
        {"~HGT~ on x takes the sibling's height; a missing one gives the offset alone",
         [](Placement&, PlacementScene& scene)
         {
             scene.parent = RCPtr<ControlDouble>(new ControlDouble(u"p", RectD(0, 0, 300, 200)));
             scene.parent->AddChild(u"tall", RectD(0, 0, 20, 60));
             // 60 * 0.5 + 1 = 31 from the sibling's height. On y the name isn't found, so its 0.5
             // counts for nothing and 3 remains.
             scene.layout->xSize = Reference(SizeNamedHeight, 1, 0.5f, u"tall");
             scene.layout->ySize = Reference(SizeNamedHeight, 3, 0.5f, u"nobody");
         },
         RectD(0, 0, 31, 3)},
        {"x 0.5 width 1 rounds both edges",
         [](Placement&, PlacementScene& scene)
         {
             // The edges 0.5 and 1.5 round to 1 and 2, which keeps the width at 1.
             scene.layout->xPosition = Reference(PositionClient, 0.5);
             scene.layout->xSize = Reference(SizeSelf, 1);
         },
         RectD(1, 0, 1, 40)},
        {"a negative self size is none",
         [](Placement&, PlacementScene& scene) { scene.layout->xSize = Reference(SizeSelf, -5); },
         RectD(0, 0, 0, 40)},
        {"without a parent: relOffset unscaled, absOffset scaled",
         [](Placement&, PlacementScene& scene)
         {
             // Half of the area's 100 is 50 and isn't scaled, the offset of 10 is doubled to 20,
             // and the default width of 16 becomes 32.
             scene.area.clientExtent = PointD(100, 100);
             scene.layout->xPosition = Reference(PositionClient, 10, 0.5f);
             scene.scale = 2;
         },
         RectD(70, 0, 32, 80)},
        {"without a parent: the outer area and the sibling origin",
         [](Placement&, PlacementScene& scene)
         {
             // On x the outer area starts at -100 and half of its 1000 is added, giving 400. On y
             // a named sibling can't exist without a parent, so the sibling origin stands in for
             // it: 30 + 5 = 35, whatever the name and the relOffset.
             scene.area.outer = RectD(-100, -50, 1000, 800);
             scene.area.siblingOrigin = PointD(40, 30);
             scene.layout->xPosition = Reference(PositionParent, 0, 0.5f);
             scene.layout->yPosition = Reference(PositionNamed, 5, 1, u"any");
         },
         RectD(400, 35, 16, 40)},
    };
    for (const auto& c : cases)
    {
        PlacementScene scene;
        c.setup(*this, scene);
        // Starts at values that no case expects, so a field that was left unwritten shows up.
        RectD result(-1, -1, -1, -1);
        EXPECT_EQ(EvaluatePlacement(scene.layout.Get(), scene.parent.Get(), scene.area, scene.scale, result),
                  S_OK)
            << c.what;
        EXPECT_EQ(result.x, c.expected.x) << c.what;
        EXPECT_EQ(result.y, c.expected.y) << c.what;
        EXPECT_EQ(result.width, c.expected.width) << c.what;
        EXPECT_EQ(result.height, c.expected.height) << c.what;
    }
}

TEST_F(Placement, NoLayoutIsAnInvalidArgumentAndWritesNothing)
{
    // Four different values, so that a write to the fields checked below would be noticed.
    RectD result(1, 2, 3, 4);
    EXPECT_EQ(EvaluatePlacement(nullptr, nullptr, PlacementArea(), 1, result), E_INVALIDARG);
    EXPECT_EQ(result.x, 1);
    EXPECT_EQ(result.height, 4);
}

// A limit that isn't relative gets an empty name, whatever was passed. The default name stands for
// the children as a group, while another name selects a single child, as the "loose" and "nobody"
// cases do.
LayoutLimit Limit(bool relative, double absOffset, float relOffset = 0, const char16_t* name = u"Children")
{
    LayoutLimit limit;
    limit.relative = relative;
    limit.absOffset = absOffset;
    limit.relOffset = relOffset;
    limit.referenceName = WideString(relative ? name : u"");
    return limit;
}

// A box 100 x 50 whose look leaves a far margin of 6 across and 2 downwards, holding a child
// that reaches 120 across, an unclipped one that reaches 150, and a docked one.
RCPtr<ControlDouble> Box(Placement& fixture)
{
    RCPtr<ControlDouble> box(new ControlDouble(u"box", RectD(0, 0, 100, 50)));
    // The look's client ends 6 before the right edge and 2 before the bottom. These margins are
    // added to what the children need: 120 + 6 = 126 across and 70 + 2 = 72 downwards.
    box->look = fixture.MakeLook(100, 50, 0, 0, 6, 2);
    box->AddChild(u"wide", RectD(0, 0, 120, 10));
    // Ends at 150, beyond the other children, but not clipping takes it out of the group, so the
    // group still needs 120. Named alone it does count: 150 + 6 = 156.
    box->AddChild(u"loose", RectD(100, 0, 50, 10))->layout->clip = false;
    box->AddChild(u"tall", RectD(0, 0, 10, 70));
    return box;
}

// Both steps take a position and size and change them in place, and the anchor decides which edge
// gives way. The result is 1 for a change and 0 for none, with E_FAIL only in the minimum step.
TEST_F(Placement, MinimumAndMaximumStepsMoveAndResizeAboutTheAnchor)
{
    const struct
    {
        const char* what;
        bool maximum;
        std::function<void(Placement&, ControlDouble&)> setup;
        PointD position, size;
        HRESULT result;
        PointD expectedPosition, expectedSize;
    } cases[] = {
        {"children minimum grows to the children plus the far margin",
         false,
         [](Placement&, ControlDouble& c) { c.layout->xMinimum = Limit(true, 0, 1); },
         {0, 0},
         {100, 50},
         1,
         {0, 0},
         {126, 50}},
        {"children minimum with relOffset 0 changes nothing",
         false,
         [](Placement&, ControlDouble& c) { c.layout->xMinimum = Limit(true, 0, 0); },
         {0, 0},
         {100, 50},
         0,
         {0, 0},
         {100, 50}},
        {"children minimum downwards with the docked child",
         false,
         [](Placement&, ControlDouble& c) { c.layout->yMinimum = Limit(true, 0, 1); },
         {0, 0},
         {100, 50},
         1,
         {0, 0},
         {100, 72}},
        {"an unclipped child counts when the minimum names it alone",
         false,
         [](Placement&, ControlDouble& c) { c.layout->xMinimum = Limit(true, 0, 1, u"loose"); },
         {0, 0},
         {100, 50},
         1,
         {0, 0},
         {156, 50}},
        {"a minimum naming a missing child changes nothing",
         false,
         [](Placement&, ControlDouble& c) { c.layout->xMinimum = Limit(true, 0, 1, u"nobody"); },
         {0, 0},
         {100, 50},
         0,
         {0, 0},
         {100, 50}},
        {"children minimum with anchor 1 grows towards the near side",
         false,
         [](Placement&, ControlDouble& c)
         {
             // Without a look there is no margin, so the children need 120. The control spans 100
             // to 150, and with anchor 1 its far edge stays at 150 while the near one moves back
             // to 150 - 120 = 30.
             c.look = nullptr;
             c.layout->xPosition.anchor = 1;
             c.layout->xMinimum = Limit(true, 0, 0);
         },
         {100, 0},
         {50, 50},
         1,
         {30, 0},
         {120, 50}},
        {"anchor 1.5 fails a growth by reference and leaves the axis",
         false,
         [](Placement&, ControlDouble& c)
         {
             // The children need 120 and the control has 50, so growth is called for. An anchor of
             // 1.5 makes it impossible, and position and size must come back exactly as given.
             c.look = nullptr;
             c.layout->xPosition.anchor = 1.5f;
             c.layout->xMinimum = Limit(true, 0, 0);
         },
         {100, 0},
         {50, 50},
         E_FAIL,
         {100, 0},
         {50, 50}},
        {"a change on the next axis after a failure is a change",
         false,
         [](Placement&, ControlDouble& c)
         {
             // The x axis fails as in the case before, but y then grows from 50 to 60. The later
             // change replaces the failure, so a result of 1 doesn't prove that both axes
             // succeeded.
             c.look = nullptr;
             c.layout->xPosition.anchor = 1.5f;
             c.layout->xMinimum = Limit(true, 0, 0);
             c.layout->yMinimum = Limit(false, 60);
         },
         {100, 0},
         {50, 50},
         1,
         {100, 0},
         {50, 60}},
        {"a self minimum grows about a centred anchor, scaled",
         false,
         [](Placement&, ControlDouble& c)
         {
             // The minimum is 15 * 2 = 30, which is 20 more than the size of 10. Half of the
             // growth goes before the position: 100 - 10 = 90.
             c.scale = 2;
             c.layout->yPosition.anchor = 0.5f;
             c.layout->yMinimum = Limit(false, 15);
         },
         {0, 100},
         {16, 10},
         1,
         {0, 90},
         {16, 30}},
        {"a self maximum of 0 is none",
         true,
         [](Placement&, ControlDouble&) {},
         {0, 0},
         {500, 400},
         0,
         {0, 0},
         {500, 400}},
        {"a self maximum shrinks about a centred anchor, scaled",
         true,
         [](Placement&, ControlDouble& c)
         {
             // The maximum is 50 * 2 = 100, which is 60 less than the width of 160. Half of that
             // moves the near edge from 10 to 40, so the centre stays at 90.
             c.scale = 2;
             c.layout->xPosition.anchor = 0.5f;
             c.layout->xMaximum = Limit(false, 50);
         },
         {10, 0},
         {160, 40},
         1,
         {40, 0},
         {100, 40}},
        {"a children maximum inside the control cuts its far edge",
         true,
         [](Placement&, ControlDouble& c)
         {
             // With the look gone the group ends at 120, inside the width of 200, so the far edge
             // is cut there and the near edge stays.
             c.look = nullptr;
             c.layout->xMaximum = Limit(true, 0, 1);
         },
         {0, 0},
         {200, 50},
         1,
         {0, 0},
         {120, 50}},
        {"a children maximum below the anchor fraction moves the near edge",
         true,
         [](Placement&, ControlDouble& c)
         {
             // Only the first child is kept and narrowed to 60. The control spans -10 to 90, its
             // far edge stays at 90, and the near edge is moved in to 1, which leaves 89.
             c.look = nullptr;
             c.children.resize(1);
             c.children[0]->bounds = RectD(0, 0, 60, 10);
             c.layout->xPosition.anchor = 1;
             c.layout->xMaximum = Limit(true, -29.5, 0);
         },
         {-10, 0},
         {100, 50},
         1,
         {1, 0},
         {89, 50}},
        {"a children maximum outside the control changes nothing",
         true,
         [](Placement&, ControlDouble& c) { c.layout->xMaximum = Limit(true, 0, 1); },
         {0, 0},
         {100, 50},
         0,
         {0, 0},
         {100, 50}},
    };
    for (const auto& c : cases)
    {
        // A new box per case, because the setups change its look, scale, layout and children.
        const RCPtr<ControlDouble> box = Box(*this);
        c.setup(*this, *box);
        PointD position = c.position;
        PointD size = c.size;
        // The flag picks the step under test. Only one of the two runs, so a minimum set by a case
        // is never cut back by the maximum step.
        const HRESULT result = c.maximum ? EvaluateChildrenExtent(*box, position, size)
                                         : EvaluateContentSize(*box, position, size);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(position.x, c.expectedPosition.x) << c.what;
        EXPECT_EQ(position.y, c.expectedPosition.y) << c.what;
        EXPECT_EQ(size.x, c.expectedSize.x) << c.what;
        EXPECT_EQ(size.y, c.expectedSize.y) << c.what;
    }
}

TEST_F(Placement, ChildrenExtentCountsClippedChildrenInOuterCoordinates)
{
    // Scrolled by 10 across, client 5 in from the left and 5 from the right.
    const RCPtr<ControlDouble> box(new ControlDouble(u"box", RectD(0, 0, 200, 100)));
    box->origin = PointD(10, 0);
    box->look = MakeLook(200, 100, 5, 0, 5, 0);
    box->AddChild(u"a", RectD(0, 0, 50, 10));
    // A child that doesn't clip is skipped in a range with others, so 0..1 gives the same as child
    // a alone: 50 - 10 + 5 = 45, plus the margin of 5. Alone in the range it counts: 130 - 10 + 5
    // = 125, plus 5.
    box->AddChild(u"b", RectD(100, 0, 30, 10))->layout->clip = false;
    box->AddChild(u"c", RectD(20, 0, 60, 10))->layout->xDocked = true;
    // The first..last range is inclusive. A reversed range, a negative end and a last index equal
    // to the child count of 3 each give 0. Axis 1 gives the plain 10, as nothing is scrolled or
    // inset downwards.
    const struct
    {
        LONG first, last;
        int axis;
        double expected;
    } cases[] = {
        {0, 2, 0, 65 + 5}, {0, 0, 0, 45 + 5}, {1, 1, 0, 125 + 5}, {0, 1, 0, 45 + 5}, {2, 2, 0, 65 + 5},
        {0, 2, 1, 10},     {2, 1, 0, 0},      {-1, 2, 0, 0},      {0, -1, 0, 0},     {0, 3, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetChildrenExtent(*box, c.first, c.last, c.axis), c.expected)
            << c.first << ".." << c.last << " axis " << c.axis;
}

TEST_F(Placement, ChildrenEndingBeforeTheOriginExtendNothing)
{
    const RCPtr<ControlDouble> box(new ControlDouble(u"box", RectD(0, 0, 200, 100)));
    box->look = MakeLook(200, 100, 0, 0, 5, 0);
    // The child ends at -50 + 50 = 0, so it needs no room, and the far margin of 5 must not be
    // added on its own.
    box->AddChild(u"a", RectD(-50, 0, 50, 10));
    EXPECT_EQ(GetChildrenExtent(*box, 0, 0, 0), 0) << "no margin on nothing";
}

constexpr LONG Clip = LFontDescriptor::OverflowClip;
constexpr LONG Expand = LFontDescriptor::OverflowExpand;
constexpr LONG Wrap = LFontDescriptor::OverflowWrap;

// A label 40 x 20 whose text box leaves 32 across; its six characters measure 60.
RCPtr<ControlDouble> Label(Placement& fixture, LONG overflowAcross, LONG overflowDown)
{
    RCPtr<ControlDouble> label(new ControlDouble(u"label", RectD(0, 0, 40, 20)));
    label->look = fixture.MakeLook(40, 20, 0, 0, 0, 0, true);
    label->look->SetLabelFont(LFont::GetFont(u"Sans", 10, 0));
    label->look->SetLabelText(u"abc def");
    label->overflow[0] = overflowAcross;
    label->overflow[1] = overflowDown;
    return label;
}

// The text counts towards the minimum only on an axis set to expand, or downwards when wrapping
// has produced more lines. The line count at the end shows which width the text was laid out for.
TEST_F(Placement, LabelTextRaisesTheMinimumOnlyWhereItsOverflowExpands)
{
    // The line height is taken from a measured label instead of being written down, so the
    // expected heights follow the font. A height of 0 would make them meaningless, hence the
    // assertion.
    const int lineHeight = [&]
    {
        const RCPtr<ControlDouble> probe = Label(*this, Clip, Clip);
        return probe->look->GetLabelText()->GetSize().height;
    }();
    ASSERT_GT(lineHeight, 0);
    // The seven characters of the text take 70, the box insets 4 + 4 = 8, and 1 more is added.
    // Downwards it is the lines plus the top inset of 2 plus 1.
    const struct
    {
        const char* what;
        LONG across, down;
        double maximumWidth;
        PointD expectedSize;
        int expectedLines;
    } cases[] = {
        {"clip on both axes keeps the size", Clip, Clip, 0, {40, 20}, 1},
        {"wrap across does not widen", Wrap, Clip, 0, {40, 20}, 1},
        {"expand across fits the widest line", Expand, Clip, 0, {70 + 8 + 1, 20}, 1},
        {"a fixed maximum width caps the minimum and wraps", Expand, Clip, 50, {50, 20}, 2},
        {"wrapped text grows the height to its lines", Expand, Wrap, 50, {50, 2.0 * lineHeight + 2 + 1}, 2},
        {"expand downwards without wrapping takes one line",
         Clip,
         Expand,
         0,
         {40, std::max(20.0, lineHeight + 2.0 + 1)},
         1},
    };
    for (const auto& c : cases)
    {
        const RCPtr<ControlDouble> label = Label(*this, c.across, c.down);
        // A maximum of 0 in the table leaves the layout without one. With 50 the insets leave 42,
        // less than the 70 of a single line, so the text breaks at the space into two lines.
        if (c.maximumWidth > 0)
            label->layout->xMaximum = Limit(false, c.maximumWidth);
        PointD position(0, 0);
        PointD size(40, 20);
        EvaluateContentSize(*label, position, size);
        EXPECT_EQ(size.x, c.expectedSize.x) << c.what;
        EXPECT_EQ(size.y, c.expectedSize.y) << c.what;
        // Asked after the size was evaluated, since that step is what gives the text its width to
        // wrap in.
        EXPECT_EQ(label->look->GetLabelText()->Layout(), c.expectedLines) << c.what;
    }
}
} // namespace
} // namespace QV
