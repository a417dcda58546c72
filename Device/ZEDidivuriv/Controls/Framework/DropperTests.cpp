/*
 * Plays pointer input against both dropper classes in a hosted test window and checks what becomes
 * of the dropper afterwards. Build puts a fresh box under the top control, with one dropper in it,
 * and DragAndDrop moves the pointer over that dropper; the tests then read the dropper's state and
 * the box's overlay and close lists. The box is shared through mBox, which Build overwrites, so
 * the tests that build in a loop close the old box at the end of each pass.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Dropper.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
// One class under test: the name Create is given for it, and a label that tells which pass of a
// loop failed.
struct DropperClass
{
    const WCHAR* name;
    const char* label;
};
const DropperClass DropperClasses[] = {{u"Framework.Dropper", "dropper"}, {u"Framework.FileDropper", "file dropper"}};

// A box at (0, 0) of the window holding one dropper of the class, 20 square at (50, 50).
class DropperTest : public FrameworkFixture
{
protected:
    DropperTest()
    {
        mServices.client = RectL{0, 0, 400, 300};
        Host(Spec(u"top", ProbeClassName, 0, 0, 400, 300, {LColor(1, 1, 1, 1)}));
    }

    // Makes the box anew, then the dropper inside it. The skin parameters and the tab stop go into
    // the spec first, so the control is created with them; an overlay is added to the box only
    // afterwards. A failed Create comes back as null for the caller to check.
    ControlRCPtr Build(const WCHAR* className, bool overlay,
                       std::vector<std::pair<std::u16string, std::u16string>> params = {}, LONG tabStop = 0)
    {
        mBox = Create(Spec(u"box", ProbeClassName, 0, 0, 400, 300, {LColor(0.9f, 0.9f, 0.9f, 1)}), mTop);
        SkinSpec spec = Spec(u"dropper", className, 50, 50, 20, 20, {LColor(0.2f, 0.3f, 0.8f, 1)});
        spec.params = std::move(params);
        spec.tabStop = tabStop;
        const ControlRCPtr dropper = Create(spec, mBox);
        if (overlay && dropper)
        {
            EXPECT_EQ(mBox->AddOverlay(dropper), S_OK);
        }
        return dropper;
    }
    // A left drag from the dropper's middle to (x, y), let go there.
    void DragAndDrop(LONG x, LONG y)
    {
        // The middle is 50 + 20 / 2 = 60 on both axes, so the pointer holds the dropper 10 in from
        // its corner.
        MoveTo({60, 60});
        Press({60, 60});
        MoveTo({64, 60});
        MoveTo({x, y});
        Release({x, y});
    }

    ControlRCPtr mBox;
};

TEST_F(DropperTest, EachNameMakesItsClass)
{
    EXPECT_TRUE(dynamic_cast<LDropper*>(Build(u"Framework.Dropper", false).Get()));
    EXPECT_TRUE(dynamic_cast<LFileDropper*>(Build(u"Framework.FileDropper", false).Get()));
}

TEST_F(DropperTest, AnOverlayLeavesItsParentAtTheEndOfTheDrag)
{
    for (const auto& [className, label] : DropperClasses)
    {
        const ControlRCPtr dropper = Build(className, true);
        ASSERT_TRUE(dropper);
        DragAndDrop(150, 120);
        // The dropper leaves in two steps: once the button is up it is hidden and no longer an
        // overlay, but the box keeps it queued for closing until OnIdleTick.
        EXPECT_FALSE(mBox->IsOverlay(dropper.Get())) << label;
        EXPECT_FALSE(dropper->IsShown(false)) << label;
        EXPECT_EQ(mBox->GetQueuedCloseCount(), 1u) << label;
        mBox->OnIdleTick();
        EXPECT_FALSE(mBox->GetChild(u"dropper")) << label << " is closed at the next idle pass";
        mBox->Close();
    }
}

TEST_F(DropperTest, APlainChildIsMovedAndStaysWhereItWasDropped)
{
    for (const auto& [className, label] : DropperClasses)
    {
        const ControlRCPtr dropper = Build(className, false);
        ASSERT_TRUE(dropper);
        DragAndDrop(150, 120);
        // The grip of 10 is kept through the drag: 150 - 10 = 140 across and 120 - 10 = 110 down.
        EXPECT_EQ(dropper->GetRect().x, 140) << label;
        EXPECT_EQ(dropper->GetRect().y, 110) << label;
        EXPECT_TRUE(dropper->IsShown(true)) << label;
        EXPECT_EQ(mBox->GetChild(u"dropper").Get(), dropper.Get()) << label;
        EXPECT_EQ(mBox->GetQueuedCloseCount(), 0u) << label;
        mBox->Close();
    }
}

TEST_F(DropperTest, APressArmsAFreeDragAndAsksForTheFront)
{
    const ControlRCPtr dropper = Build(u"Framework.Dropper", false);
    // Checked before the press as well, so that the later values can only come from the input.
    EXPECT_EQ(dropper->GetDragMode(), 0);
    EXPECT_EQ(dropper->GetOrderIndex(), -1);
    MoveTo({60, 60});
    Press({60, 60});
    EXPECT_EQ(dropper->GetDragMode(), 1);
    EXPECT_EQ(dropper->GetDragEdges(), 0x3) << "both axes";
    EXPECT_EQ(dropper->GetOrderIndex(), 0);
    Release({60, 60});
}

TEST_F(DropperTest, NeverTakesTheFocusWhateverTheSkinSays)
{
    // The last case has the skin ask outright for a focusable control, and the last two set a tab
    // stop; the outcome must be the same for all three.
    const struct
    {
        std::vector<std::pair<std::u16string, std::u16string>> params;
        LONG tabStop;
    } cases[] = {{{}, 0}, {{}, 3}, {{{u"NOT_FOCUSABLE", u"false"}}, 1}};
    for (const auto& c : cases)
    {
        const ControlRCPtr dropper = Build(u"Framework.FileDropper", false, c.params, c.tabStop);
        ASSERT_TRUE(dropper);
        EXPECT_TRUE(dropper->IsNotFocusable()) << c.tabStop;
        EXPECT_TRUE(dropper->IsShown(true)) << c.tabStop;
        MoveTo({60, 60});
        Press({60, 60});
        Release({60, 60});
        EXPECT_FALSE(dropper->HasFocus()) << c.tabStop;
        // A new skin reads the focus parameters again.
        dropper->ApplyDescriptor(dropper->GetDescriptor());
        EXPECT_TRUE(dropper->IsNotFocusable()) << c.tabStop << " after a new skin";
        mBox->Close();
    }
}

TEST_F(DropperTest, EachCarriesItsOwnPayload)
{
    // A counted pointer, because the one Build returned is gone at the end of this statement.
    RCPtr<LDropper> dropper(dynamic_cast<LDropper*>(Build(u"Framework.Dropper", false).Get()));
    ASSERT_TRUE(dropper);
    EXPECT_FALSE(dropper->GetPayload());
    const RCPtr<LRefCountedObject> payload(new LRefCountedObject);
    dropper->SetPayload(payload);
    EXPECT_EQ(dropper->GetPayload().Get(), payload.Get());
    mBox->Close();

    RCPtr<LFileDropper> file(dynamic_cast<LFileDropper*>(Build(u"Framework.FileDropper", false).Get()));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->GetFilePath().IsEmpty());
    file->SetFilePath(u"/tmp/take.wav");
    EXPECT_EQ(file->GetFilePath(), WideString(u"/tmp/take.wav"));
}
} // namespace
} // namespace QV::Testing
