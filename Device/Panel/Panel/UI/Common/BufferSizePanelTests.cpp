/*
 * Drives a buffer-size panel built from a test skin and checks what it shows, refuses and
 * announces. The fixture registers the chooser classes, creates the panel through the control
 * factory and attaches a spy to its size-change notification before a test body runs. Tests play
 * the device through SetRange and SetBufferSize, or the user through the combo box, buttons and
 * slider thumb, then read the panel back and empty the spy. Taking the announcements also clears
 * them, so a check covers just what happened since the previous one.
 */
#include "Device/Panel/Panel/UI/Common/BufferSizePanel.h"
#include "Device/Panel/Panel/UI/Common/ControlPanelChoosers.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/SliderTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
// The sizes announced, in order.
class SizeSpy : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        // The cast gives null for a parameter that is absent or of another type. Recording -1 then
        // makes the comparison in the test fail instead of reading through a null pointer.
        const auto* size = dynamic_cast<const LHolder<LONG>*>(notification->GetParameter().Get());
        sizes.push_back(size != nullptr ? size->GetValue() : -1);
    }
    std::vector<LONG> Take()
    {
        std::vector<LONG> taken;
        // The swap leaves the member empty, so the next Take returns later announcements only.
        taken.swap(sizes);
        return taken;
    }

    std::vector<LONG> sizes;
};

class BufferSizePanelTest : public ComboFixture
{
protected:
    BufferSizePanelTest()
    {
        // Registration has to come before MakePanel, because the factory finds the panel class by
        // the name in the descriptor.
        RegisterControlPanelChoosers(*mFactory.mFactory);
        mPanel = MakePanel();
        // Creation can fail and leave mPanel null. A fixture constructor cannot use ASSERT macros,
        // so the first test asserts the pointer instead.
        if (mPanel)
            mSizes->RegisterWithDistributor(NotificationDistributorRCPtr(mPanel.Get()), NID_BUFFER_SIZE_CHANGE, 0);
    }
    // This body runs before the members are destroyed, so the spy is detached while the panel
    // still exists.
    ~BufferSizePanelTest() override { mSizes->UnregisterFromAll(); }

    // The shipped parts: a combo box, three labels, + and - buttons and a slider whose markers
    // stand 100 pixels apart; missing leaves one of them out.
    BufferSizePanelRCPtr MakePanel(const char16_t* missing = u"")
    {
        std::vector<RCPtr<LControlDescriptor>> parts;
        ComboSkin comboSkin{.x = 0, .y = 0, .rows = 4};
        const RCPtr<LControlDescriptor> combo = BuildComboSkin(comboSkin);
        combo->SetControlName(u"comboBoxBuffer");
        parts.push_back(combo);
        for (const char16_t* label : {u"labelValue", u"labelBufferSize", u"labelBufferSizePow2"})
            parts.push_back(BuildSkin(Spec(label, u"Framework.Label", 0, 30, 40, 20, {LColor(1, 1, 1, 1)})));
        parts.push_back(BuildSkin(Spec(u"buttonInc", u"Framework.Button", 150, 60, 20, 20, ItemLookColours())));
        parts.push_back(BuildSkin(Spec(u"buttonDec", u"Framework.Button", 170, 60, 20, 20, ItemLookColours())));
        parts.push_back(BuildSkin(SliderSpec({0, 0}, {100, 0}, u"Framework.Slider", 0, 60, 120, 20)));
        // The whole set is built first and the named part is taken out afterwards, so the other
        // parts keep their usual places.
        std::erase_if(parts, [&](const RCPtr<LControlDescriptor>& part)
                      { return part->GetControlName() == WideString(missing); });
        const RCPtr<LControlDescriptor> descriptor = BuildSkin(
            Spec(u"panelBufferSize", u"ControlPanel.Panel.BufferSize", 0, 0, 200, 150, {LColor(1, 1, 1, 1)}));
        descriptor->GetSkinDescriptor()->SetChildren(parts);
        // The cast yields null when the factory made nothing or another class. The result takes
        // its own reference before the temporary from CreateControl goes away at the end of the
        // statement.
        return BufferSizePanelRCPtr(
            dynamic_cast<LBufferSizePanel*>(mFactory.mFactory->CreateControl(descriptor, mTop).Get()));
    }

    // Packs the three values in the order SetRange reads them: minimum, maximum, step.
    HRESULT ApplyRange(LONG minimum, LONG maximum, LONG step)
    {
        Array<LONG> range;
        for (LONG element : {minimum, maximum, step})
            range.Add(element);
        return mPanel->SetRange(range);
    }
    // Derives the size from the panel's position, so it checks the state behind the controls and
    // not their text.
    ULONG Shown() const { return mPanel->IndexToSize(mPanel->GetPosition()); }
    std::string ValueLabel() const { return TextOfControl(*mPanel->GetValueLabel()); }

    BufferSizePanelRCPtr mPanel;
    RCPtr<SizeSpy> mSizes{new SizeSpy};
};

// Before a range arrives the panel reports one position of size 0, just as a default
// BufferSizeRange does with its minimum and maximum both 0.
TEST_F(BufferSizePanelTest, StartsWithOneEmptyPositionOfDoublingSizes)
{
    ASSERT_TRUE(mPanel);
    EXPECT_EQ(mPanel->GetPositionCount(), 1u);
    EXPECT_EQ(Shown(), 0u);
    EXPECT_FALSE(mPanel->IsStepMode());
    EXPECT_TRUE(mPanel->GetPlusButton()->IsAutoRepeat());
    EXPECT_EQ(mPanel->GetPlusButton()->GetRepeatInterval(), 0.25);
    EXPECT_EQ(mPanel->GetMinusButton()->GetRepeatDelay(), 0.3);
    EXPECT_TRUE(mPanel->GetSlider()->AnnouncesAtRelease());
    EXPECT_TRUE(mPanel->GetSlider()->IsSquared());
    EXPECT_EQ(mSizes->Take(), std::vector<LONG>{});
}

// A step of -1 brings up the combo box, and a positive step over several positions brings up the
// slider, the buttons and the value label. Both ranges go to the same panel, so the switch from
// one mode to the other is covered too.
TEST_F(BufferSizePanelTest, EachModeShowsItsOwnParts)
{
    ASSERT_EQ(ApplyRange(32, 2048, -1), S_OK);
    EXPECT_TRUE(mPanel->GetCombo()->IsShown(false));
    EXPECT_FALSE(mPanel->GetSlider()->IsShown(false));
    EXPECT_FALSE(mPanel->GetPlusButton()->IsShown(false));
    EXPECT_EQ(ItemTexts(*mPanel->GetCombo()->GetListBox()),
              (std::vector<std::string>{"32", "64", "128", "256", "512", "1024", "2048"}));
    ASSERT_EQ(ApplyRange(64, 1000, 64), S_OK);
    EXPECT_FALSE(mPanel->GetCombo()->IsShown(false));
    EXPECT_TRUE(mPanel->GetSlider()->IsShown(false));
    EXPECT_TRUE(mPanel->GetMinusButton()->IsShown(false));
    EXPECT_TRUE(mPanel->GetValueLabel()->IsShown(false));
    // The span 1000 - 64 = 936 needs 15 steps of 64, the last one cut short, which makes 16
    // positions. The slider counts from 0, so its maximum is 15.
    EXPECT_EQ(mPanel->GetPositionCount(), 16u);
    EXPECT_EQ(mPanel->GetSlider()->GetRangeMax(), 15);
    EXPECT_DOUBLE_EQ(mPanel->GetSlider()->GetPageStep(), 1.0 / 16);
}

// Doubling from 32 gives 32, 64, 128, 256, 512 and then 1000, because the next double, 1024, is
// capped at the maximum.
TEST_F(BufferSizePanelTest, TheLastItemReadsTheSizeItApplies)
{
    ASSERT_EQ(ApplyRange(32, 1000, -1), S_OK);
    const std::vector<std::string> items = ItemTexts(*mPanel->GetCombo()->GetListBox());
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items.back(), "1000");
    // As LONG values both bounds are negative. Read as unsigned they are 2^31 and 2^32 - 1, and
    // doubling the first overshoots the second, so the list has two entries.
    ASSERT_EQ(ApplyRange(static_cast<LONG>(0x80000000u), static_cast<LONG>(0xFFFFFFFFu), -1), S_OK);
    EXPECT_EQ(ItemTexts(*mPanel->GetCombo()->GetListBox()),
              (std::vector<std::string>{"2147483648", "4294967295"}))
        << "large sizes read as unsigned numbers";
}

TEST_F(BufferSizePanelTest, SetRangeAppliesNewRangesAndKeepsTheSizeShown)
{
    EXPECT_EQ(ApplyRange(32, 2048, -1), S_OK);
    EXPECT_EQ(ApplyRange(32, 2048, -1), S_FALSE) << "the same range again";
    ASSERT_EQ(mPanel->SetBufferSize(512), S_OK);
    // 512 also exists in the stepped range, at position (512 - 64) / 64 = 7, so the size survives
    // although the mode changes.
    EXPECT_EQ(ApplyRange(64, 1000, 64), S_OK);
    EXPECT_EQ(Shown(), 512u);
    EXPECT_EQ(mPanel->GetPosition(), 7u);
    EXPECT_EQ(ValueLabel(), "512");
    // 512 lies below the new minimum and therefore moves to position 0, which is 1024.
    EXPECT_EQ(ApplyRange(1024, 4096, -1), S_OK);
    EXPECT_EQ(Shown(), 1024u);
    EXPECT_EQ(TextOfControl(*mPanel->GetCombo()), "1024");
    // One position counts as doubling, so its step is applied again every time.
    EXPECT_EQ(ApplyRange(256, 256, 64), S_OK);
    EXPECT_FALSE(mPanel->IsStepMode());
    EXPECT_EQ(ApplyRange(256, 256, 64), S_OK);
    EXPECT_EQ(mSizes->Take(), std::vector<LONG>{}) << "the device's values are never announced";
}

TEST_F(BufferSizePanelTest, RefusedRangesChangeNothing)
{
    // Starting in step mode at 512 lets a partly applied refusal show up in the mode, the position
    // count or the size.
    ASSERT_EQ(ApplyRange(64, 1000, 64), S_OK);
    ASSERT_EQ(mPanel->SetBufferSize(512), S_OK);
    // The last two rows are refused for their length: the first three elements of {8, 64, 8, 8}
    // alone would be a valid range of 8 positions.
    const struct
    {
        const char* name;
        std::vector<LONG> value;
    } cases[] = {
        {"a step of 0", {8, 64, 0}},
        {"doubling from 0", {0, 64, -1}},
        {"two thousand million positions", {1, static_cast<LONG>(0x80000000u), 1}},
        {"two elements", {8, 64}},
        {"four elements", {8, 64, 8, 8}},
    };
    for (const auto& c : cases)
    {
        Array<LONG> range;
        for (LONG element : c.value)
            range.Add(element);
        EXPECT_EQ(mPanel->SetRange(range), E_INVALIDARG) << c.name;
        EXPECT_TRUE(mPanel->IsStepMode()) << c.name;
        EXPECT_EQ(mPanel->GetPositionCount(), 16u) << c.name;
        EXPECT_EQ(Shown(), 512u) << c.name;
    }
}

// A size between two positions moves up: 100 lies between 64 and 128, so the panel shows 128.
// Setting 128 next changes nothing and returns S_FALSE.
TEST_F(BufferSizePanelTest, ADeviceSizeIsShownWithoutAnnouncement)
{
    ASSERT_EQ(ApplyRange(64, 1000, 64), S_OK);
    EXPECT_EQ(mPanel->SetBufferSize(100), S_OK);
    EXPECT_EQ(Shown(), 128u);
    EXPECT_EQ(ValueLabel(), "128");
    EXPECT_EQ(mPanel->SetBufferSize(128), S_FALSE);
    EXPECT_EQ(mSizes->Take(), std::vector<LONG>{});
}

TEST_F(BufferSizePanelTest, AComboChoiceAnnouncesOnce)
{
    ASSERT_EQ(ApplyRange(32, 2048, -1), S_OK);
    // Index 3 of 32, 64, 128, 256 is 256.
    mPanel->GetCombo()->SetSelectedIndex(3);
    EXPECT_EQ(mSizes->Take(), std::vector<LONG>{256});
    EXPECT_EQ(Shown(), 256u);
}

TEST_F(BufferSizePanelTest, AStepPressAnnouncesOnceAndStopsAtTheEnds)
{
    ASSERT_EQ(ApplyRange(64, 1000, 64), S_OK);
    // 192 is position 2, so + moves to position 3, which is 256, and - moves back.
    ASSERT_EQ(mPanel->SetBufferSize(192), S_OK);
    ClickOn(*mPanel->GetPlusButton());
    EXPECT_EQ(mSizes->Take(), std::vector<LONG>{256});
    EXPECT_EQ(ValueLabel(), "256");
    ClickOn(*mPanel->GetMinusButton());
    EXPECT_EQ(mSizes->Take(), std::vector<LONG>{192});

    // 1000 is the capped last position. SetBufferSize announces nothing itself, so an entry in the
    // spy could come only from the click that follows.
    ASSERT_EQ(mPanel->SetBufferSize(1000), S_OK);
    ClickOn(*mPanel->GetPlusButton());
    EXPECT_EQ(Shown(), 1000u);
    EXPECT_EQ(mSizes->Take(), std::vector<LONG>{}) << "+ at the last position";
    ASSERT_EQ(mPanel->SetBufferSize(64), S_OK);
    ClickOn(*mPanel->GetMinusButton());
    EXPECT_EQ(Shown(), 64u);
    EXPECT_EQ(mSizes->Take(), std::vector<LONG>{}) << "- at position 0";
}

TEST_F(BufferSizePanelTest, ADragAcrossPositionsAnnouncesOnceAtItsEnd)
{
    ASSERT_EQ(ApplyRange(64, 1000, 64), S_OK);
    const LSlider& slider = *mPanel->GetSlider();
    // No size has been set, so the thumb starts at position 0 and the offsets below are pixels
    // from the start of its track.
    const PointL start = CentreOf(*slider.GetThumb());
    Press(start);
    // The thumb stands at the square root of the value's fraction: 60 of 100 pixels is 0.36.
    for (LONG across : {20, 40, 60})
    {
        // The spy is read after each move, so an announcement made during the drag fails at the
        // offset that caused it.
        MoveTo(PointL{start.x + across, start.y});
        EXPECT_EQ(mSizes->Take(), std::vector<LONG>{}) << across;
    }
    // At 60 pixels the fraction 0.36 of 15 is 5.4, which lands on position 5, and 64 + 5 * 64 =
    // 384.
    EXPECT_EQ(ValueLabel(), "384") << "the label follows the drag";
    Release(PointL{start.x + 60, start.y});
    EXPECT_EQ(mSizes->Take(), std::vector<LONG>{384});
    EXPECT_EQ(mPanel->GetPosition(), 5u);
}

TEST_F(BufferSizePanelTest, AMissingPartLeavesAWorkingPanel)
{
    // This is a second panel next to the fixture's own, and the spy is not attached to it.
    const BufferSizePanelRCPtr panel = MakePanel(u"slider");
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->GetSlider());
    Array<LONG> range;
    for (LONG element : {32, 2048, -1})
        range.Add(element);
    // A doubling range uses the combo box, which this skin still has, so the absent slider must
    // not stop the range or the size from being applied.
    EXPECT_EQ(panel->SetRange(range), S_OK);
    EXPECT_EQ(panel->SetBufferSize(256), S_OK);
    EXPECT_EQ(TextOfControl(*panel->GetCombo()), "256");
}
} // namespace
} // namespace QV::Testing
