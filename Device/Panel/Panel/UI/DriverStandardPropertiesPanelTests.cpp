/*
 * Drives the panel inside a full set of views: values are reported as the device would report
 * them, picks are made on the real combos, and the shown state and the engine's recorded writes
 * are compared with what is expected. The fixture attaches the device and empties the write record
 * before each test. Tests that need a panel without earlier reports, another skin or another
 * starting value build the views again. Taking the writes also empties the record, so consecutive
 * checks see just what happened in between.
 */
#include "Device/Panel/Panel/UI/ViewsTestSupport.h"

namespace QV::Testing
{
namespace
{
// The same number that the panel's table builds from the characters 's', 'p', 'd' and 'f'.
constexpr LONG Spdf = 0x73706466;

// Builds [[type, 0], ...]. The second element is filler to give the entry its pair shape; the
// panel does not read it.
VariantFast ClockList(std::initializer_list<LONG> types)
{
    std::vector<VariantFast> entries;
    for (LONG type : types)
        entries.push_back(List({VariantFast(type), VariantFast(LONG(0))}));
    return VariantFast(entries.data(), static_cast<ULONG>(entries.size()));
}

// Puts the selected and the locked index ahead of the rates, so the first rate is element 2 of the
// list but index 0 for both of them.
VariantFast RateList(LONG selected, LONG locked, std::initializer_list<double> rates)
{
    std::vector<VariantFast> entries{VariantFast(selected), VariantFast(locked)};
    for (double rate : rates)
        entries.push_back(Rate(rate));
    return VariantFast(entries.data(), static_cast<ULONG>(entries.size()));
}

class DriverStandardPropertiesPanelTest : public ViewsFixture
{
protected:
    // Offsets of the module's parameters below the root's first ID.
    static constexpr LONG BufferSize = 2;
    // These are the module's own offsets plus 2, where the module starts below the root; the
    // range, at module offset 1, is therefore 3 here.
    static constexpr LONG BufferSizeRange = 3;
    static constexpr LONG SampleRate = 4;
    static constexpr LONG SampleRateList = 5;
    static constexpr LONG ClockSource = 6;
    static constexpr LONG ClockSourceList = 7;
    static constexpr LONG ClockStatus = 8;

    void SetUp() override
    {
        ASSERT_TRUE(MakeViews());
        // Attaches the device, without which the rates stay disabled and the latencies read as 0.
        Report(-2, Flag(true));
        // Discards whatever was written while the views were built, so a test's first check starts
        // from an empty record.
        mEngine->TakeWrites();
    }

    ULONG ShownBufferSize()
    {
        // Goes from the chooser's position back to a size, so the tests compare sizes and not
        // positions.
        const LBufferSizePanel& panel = *Properties().GetBufferSizePanel();
        return panel.IndexToSize(panel.GetPosition());
    }
    LONG ClockSelection() { return Properties().GetClockCombo()->GetSelectedIndex(); }
    // Takes positions in the label array: 1, 3 and 5 are the values, the even ones their captions.
    std::string Latency(size_t index) { return TextOfControl(*Properties().GetLatencyLabel(index)); }
    bool Shown(const RCPtr<LLabel>& label) { return label->IsShown(false); }
};

TEST_F(DriverStandardPropertiesPanelTest, ABufferSizeBeforeItsRangeIsShownWhenTheRangeComes)
{
    // No range is known yet, so this size has to wait inside the panel.
    ReportModel(BufferSize, VariantFast(LONG(512)));
    ReportModel(BufferSizeRange, List({VariantFast(LONG(32)), VariantFast(LONG(2048)), VariantFast(LONG(-1))}));
    EXPECT_EQ(ShownBufferSize(), 512u);
    ReportModel(BufferSize, VariantFast(LONG(128)));
    EXPECT_EQ(ShownBufferSize(), 128u) << "once the range is known a size goes straight on";
}

TEST_F(DriverStandardPropertiesPanelTest, ASizeOfZeroReportedLastBeforeTheRangeIsNeverApplied)
{
    ReportModel(BufferSize, VariantFast(LONG(512)));
    // Replaces the waiting 512. As 0 is not applied, the chooser stays where the range put it, at
    // its smallest size of 32.
    ReportModel(BufferSize, VariantFast(LONG(0)));
    ReportModel(BufferSizeRange, List({VariantFast(LONG(32)), VariantFast(LONG(2048)), VariantFast(LONG(-1))}));
    EXPECT_EQ(ShownBufferSize(), 32u) << "neither the replaced 512 nor a size of 0";
}

TEST_F(DriverStandardPropertiesPanelTest, AClockIndexBeforeItsListIsSelectedOnlyWithinTheList)
{
    const struct
    {
        LONG pending;
        LONG selected;
    } cases[] = {{1, 1}, {0, 0}, {-1, -1}, {2, -1}, {7, -1}};
    // In order: two valid indexes, the value that means none is waiting, the first index past a
    // two-item list, and one far past it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pending);
        // Fresh views for each case: once a list has been accepted, a reported index is applied at
        // once and the waiting path would no longer be exercised.
        MakeViews();
        Report(-2, Flag(true));
        ReportModel(ClockSource, VariantFast(c.pending));
        ReportModel(ClockSourceList, ClockList({0, Spdf}));
        EXPECT_EQ(ClockSelection(), c.selected);
    }
}

TEST_F(DriverStandardPropertiesPanelTest, AnIndexOutsideTheItemsOrTheirTypesIsIgnored)
{
    // Here the list comes first, so the indexes below take the direct path through
    // SelectClockSource.
    ReportModel(ClockSourceList, ClockList({0, Spdf}));
    ReportModel(ClockSource, VariantFast(LONG(1)));
    ASSERT_EQ(ClockSelection(), 1);
    // Two negative indexes and the first one past the two items; item 1 has to stay selected
    // through all three.
    for (LONG index : {-1, -2, 2})
    {
        SCOPED_TRACE(index);
        ReportModel(ClockSource, VariantFast(index));
        EXPECT_EQ(ClockSelection(), 1);
    }
    // A later list cut short at an unknown type keeps two items but one type.
    ReportModel(ClockSourceList, ClockList({0, 0x12345678}));
    // The combo was given both items before the unknown second type ended the list.
    ASSERT_EQ(Properties().GetClockTypes().size(), 1u);
    // Moves the selection to 0 first, so that a wrongly accepted 1 would be visible in the next
    // check.
    ReportModel(ClockSource, VariantFast(LONG(0)));
    ASSERT_EQ(ClockSelection(), 0);
    // Index 1 passes the test against two items and is stopped by the one against a single type.
    ReportModel(ClockSource, VariantFast(LONG(1)));
    EXPECT_EQ(ClockSelection(), 0) << "an item without a type is not selected";
}

TEST_F(DriverStandardPropertiesPanelTest, ClockSourcesShowTheirNamesAndAnUnknownTypeEndsTheList)
{
    // The internal clock followed by the six character codes of the panel's table, in the table's
    // order.
    const LONG types[] = {0, Spdf, 0x7370646F, 0x76697274, 0x6164746F, 0x61647439, 0x61736275};
    VariantFast list = ClockList({types[0], types[1], types[2], types[3], types[4], types[5], types[6]});
    // Called directly, because SetParamValueLocal returns 0 for a list whether or not
    // SetClockSources accepted it.
    EXPECT_EQ(Properties().SetClockSources(list), S_OK);
    EXPECT_EQ(ItemTexts(*Properties().GetClockCombo()->GetListBox()),
              (std::vector<std::string>{"Internal", "S/PDIF Coax", "S/PDIF Coax", "Word Clock", "ADAT", "ADAT", "AES"}));
    EXPECT_EQ(Properties().GetClockTypes().size(), 7u);

    // The second type is unknown, so the third entry is not reached although 0 would be a valid
    // type.
    EXPECT_EQ(Properties().SetClockSources(ClockList({Spdf, 0x61626364, 0})), E_FAIL);
    const std::vector<std::string> texts = ItemTexts(*Properties().GetClockCombo()->GetListBox());
    // Three items, because the count is set before the types are examined; just the first has
    // received its name from this list.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "S/PDIF Coax");
    // The types of the earlier seven-entry list are gone, since the vector is cleared before it is
    // filled.
    EXPECT_EQ(Properties().GetClockTypes(), std::vector<ClockSourceType>{static_cast<ClockSourceType>(Spdf)});
}

TEST_F(DriverStandardPropertiesPanelTest, AnExternalClockDisablesTheRatesAndTheInternalOneEnablesThemWhileAttached)
{
    ReportModel(ClockSourceList, ClockList({0, Spdf}));
    ReportModel(ClockSource, VariantFast(LONG(1)));
    // The panel is bound once by reference, so every check below looks at the same chooser as
    // reports change it.
    const LSampleRatePanel& rates = *Properties().GetSampleRatePanel();
    EXPECT_FALSE(rates.IsEnabled(false));
    EXPECT_TRUE(rates.IsExternalClock());
    ReportModel(ClockSource, VariantFast(LONG(0)));
    EXPECT_TRUE(rates.IsEnabled(false));
    EXPECT_FALSE(rates.IsExternalClock());

    // Detaching has to disable the rates even though the internal clock is selected at this point.
    Report(-2, Flag(false));
    EXPECT_FALSE(rates.IsEnabled(false));
    EXPECT_FALSE(Properties().GetClockCombo()->IsEnabled(false));
    // Goes to the external clock and back while detached, so the internal clock is selected anew
    // and might enable the rates on its own.
    ReportModel(ClockSource, VariantFast(LONG(1)));
    ReportModel(ClockSource, VariantFast(LONG(0)));
    EXPECT_FALSE(rates.IsEnabled(false)) << "the internal clock enables the rates only while attached";
    // No clock is reported after this: attaching works out the rates' state from the item already
    // selected.
    Report(-2, Flag(true));
    EXPECT_TRUE(rates.IsEnabled(false));
    EXPECT_TRUE(Properties().GetClockCombo()->IsEnabled(false));
}

TEST_F(DriverStandardPropertiesPanelTest, TheClockChoiceTheDeviceReportedIsNeverWrittenBack)
{
    // Sent ahead of the list, so the selection is made from the waiting index; the next report
    // takes the direct path. Neither may produce a write.
    ReportModel(ClockSource, VariantFast(LONG(1)));
    ReportModel(ClockSourceList, ClockList({0, Spdf}));
    ASSERT_EQ(ClockSelection(), 1);
    ReportModel(ClockSource, VariantFast(LONG(0)));
    ASSERT_EQ(ClockSelection(), 0);
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{});
    // The user's choice is written.
    Properties().GetClockCombo()->SetSelectedIndex(1);
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{Write(FirstID + ClockSource, VariantFast(LONG(1)))});
}

TEST_F(DriverStandardPropertiesPanelTest, RateListsLockTheChooserOnlyAtAListedIndex)
{
    const LComboBox& combo = *Properties().GetSampleRatePanel()->GetCombo();
    // Selected index 1 and no lock: the second rate is shown and can be changed.
    ReportModel(SampleRateList, RateList(1, -1, {44100, 48000}));
    EXPECT_EQ(TextOfControl(combo), "48000");
    EXPECT_TRUE(combo.IsEnabled(false)) << "selectable";
    // The two indexes differ on purpose: showing 48000 proves that the locked index 1 was used and
    // not the selected 0.
    ReportModel(SampleRateList, RateList(0, 1, {44100, 48000}));
    EXPECT_EQ(TextOfControl(combo), "48000");
    EXPECT_FALSE(combo.IsEnabled(false)) << "locked";
    // Just the two header elements and no rates, so the previous rates have to stay in the list.
    ReportModel(SampleRateList, List({VariantFast(LONG(0)), VariantFast(LONG(-1))}));
    EXPECT_EQ(ItemTexts(*combo.GetListBox()), (std::vector<std::string>{"44100", "48000"})) << "two elements";
}

TEST_F(DriverStandardPropertiesPanelTest, TheUsersChoicesAreWrittenAtTheirParameters)
{
    ReportModel(SampleRateList, RateList(0, -1, {44100, 48000}));
    ReportModel(BufferSizeRange, List({VariantFast(LONG(32)), VariantFast(LONG(2048)), VariantFast(LONG(-1))}));
    ReportModel(BufferSize, VariantFast(LONG(256)));
    // Three reports have moved the choosers by now, and none of them may have been taken for a
    // user's choice.
    ASSERT_EQ(mEngine->TakeWrites(), std::vector<std::string>{});
    // The rate itself is written, 48000 as a double, not the index 1 that was picked.
    Properties().GetSampleRatePanel()->GetCombo()->SetSelectedIndex(1);
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{Write(FirstID + SampleRate, Rate(48000))});
    // Index 0 stands for the range's lower end, so 32 is written.
    Properties().GetBufferSizePanel()->GetCombo()->SetSelectedIndex(0);
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{Write(FirstID + BufferSize, VariantFast(LONG(32)))});
}

TEST_F(DriverStandardPropertiesPanelTest, ASizeTheEngineRefusesGoesBackToTheReportedOne)
{
    ReportModel(BufferSizeRange, List({VariantFast(LONG(32)), VariantFast(LONG(2048)), VariantFast(LONG(-1))}));
    ReportModel(BufferSize, VariantFast(LONG(256)));
    // Makes the engine refuse writes from here on, which the panel sees as a negative result of
    // Write.
    mEngine->writeResult = E_FAIL;
    LComboBox& combo = *Properties().GetBufferSizePanel()->GetCombo();
    combo.SetSelectedIndex(0);
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{Write(FirstID + BufferSize, VariantFast(LONG(32)))});
    EXPECT_EQ(ShownBufferSize(), 256u);
    // From 32 the sizes double, 32, 64, 128, 256, which puts the reported 256 at index 3.
    EXPECT_EQ(combo.GetSelectedIndex(), 3);
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{}) << "going back writes nothing";

    mEngine->writeResult = 0;
    // Index 1 is 64. No report follows, so the size stays because the write succeeded, not because
    // the device confirmed it.
    combo.SetSelectedIndex(1);
    EXPECT_EQ(ShownBufferSize(), 64u) << "a size the engine takes stays";
}

TEST_F(DriverStandardPropertiesPanelTest, ARateOrClockTheEngineRefusesGoesBackToTheReportedOne)
{
    ReportModel(SampleRateList, RateList(0, -1, {44100, 48000}));
    // Gives the chooser a reported rate to fall back to; the list alone only says which entry is
    // selected.
    ReportModel(SampleRate, Rate(44100));
    ReportModel(ClockSourceList, ClockList({0, Spdf}));
    ReportModel(ClockSource, VariantFast(LONG(0)));
    ASSERT_EQ(mEngine->TakeWrites(), std::vector<std::string>{});
    const LSampleRatePanel& chooser = *Properties().GetSampleRatePanel();
    LComboBox& rates = *chooser.GetCombo();
    LComboBox& clocks = *Properties().GetClockCombo();
    mEngine->writeResult = E_FAIL;

    rates.SetSelectedIndex(1);
    // The write was still attempted with the new rate; the refusal is handled afterwards.
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{Write(FirstID + SampleRate, Rate(48000))});
    EXPECT_EQ(rates.GetSelectedIndex(), 0);
    EXPECT_EQ(TextOfControl(rates), "44100");

    clocks.SetSelectedIndex(1);
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{Write(FirstID + ClockSource, VariantFast(LONG(1)))});
    EXPECT_EQ(ClockSelection(), 0);
    EXPECT_EQ(TextOfControl(clocks), "Internal");
    // Falling back goes through SelectClockSource, so the rate chooser is set for the internal
    // clock again along with the combo.
    EXPECT_FALSE(chooser.IsExternalClock());
    EXPECT_TRUE(chooser.IsEnabled(false));
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{}) << "going back writes nothing";

    mEngine->writeResult = 0;
    rates.SetSelectedIndex(1);
    EXPECT_EQ(TextOfControl(rates), "48000") << "a rate the engine takes stays until the device reports";
    // With writes accepted, the clock too keeps the user's pick without a report from the device.
    clocks.SetSelectedIndex(1);
    EXPECT_EQ(ClockSelection(), 1);
}

TEST_F(DriverStandardPropertiesPanelTest, AnAppliedRateIsAnnouncedWithItsValue)
{
    // The panel itself is the distributor being watched, as it announces the rate in its own name.
    mSpy->Watch(NotificationDistributorRCPtr(&Properties()), NID_SAMPLE_RATE_CHANGED);
    ReportModel(SampleRate, Rate(96000));
    ASSERT_EQ(mSpy->heard.size(), 1u);
    // Searching backwards from position 0 can match just at the start, so this checks the
    // beginning of the text and ignores what follows.
    EXPECT_EQ(mSpy->heard[0].rfind("panelDriverStandardProperties NID_SAMPLE_RATE_CHANGED", 0), 0u) << mSpy->heard[0];
    EXPECT_EQ(Properties().GetSampleRatePanel()->GetCurrentRate(), 96000.0);
    mSpy->UnregisterFromAll();
}

TEST_F(DriverStandardPropertiesPanelTest, TheClockStatusShowsItsWarning)
{
    const LDriverStandardPropertiesPanel& panel = Properties();
    // The order matters: 3 and -1 are unknown statuses and have to leave the state set by 2 just
    // before them.
    const struct
    {
        LONG status;
        bool absent;
        bool mismatch;
    } cases[] = {{0, true, false}, {1, false, false}, {2, false, true}, {3, false, true}, {-1, false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        ReportModel(ClockStatus, VariantFast(c.status));
        EXPECT_EQ(Shown(panel.GetExternalAbsentLabel()), c.absent);
        EXPECT_EQ(Shown(panel.GetRateMismatchLabel()), c.mismatch);
    }
}

TEST_F(DriverStandardPropertiesPanelTest, TheStartingClockStatusIsReadBelowTheRootsFirstID)
{
    // Two different values tell the addresses apart: 2 at the root's first ID plus 8 is the right
    // one, and 0 at the bare offset 8 would bring up the other warning.
    mEngine->values[FirstID + ClockStatus] = VariantFast(LONG(2));
    mEngine->values[ClockStatus] = VariantFast(LONG(0));
    // The status is read while the views start, which already happened once in SetUp, so they are
    // built again with the values in place.
    MakeViews();
    EXPECT_TRUE(Shown(Properties().GetRateMismatchLabel()));
    EXPECT_FALSE(Shown(Properties().GetExternalAbsentLabel()));
    EXPECT_TRUE(Shown(Properties().GetBufferInfoLabel()));
}

TEST_F(DriverStandardPropertiesPanelTest, LatenciesAreReadWhileAttachedAndShownInHiddenLabels)
{
    // Besides a good buffer, the cases cover a wrong length, a value that is no buffer, and a
    // detached device whose buffer is good but must not be used. In the last one FF FF FF FF is
    // -1, and with 16 the round trip is 15.
    const struct
    {
        const char* name;
        VariantFast value;
        bool attached;
        const char* input;
        const char* output;
        const char* roundTrip;
    } cases[] = {
        {"eight bytes", Bytes({0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}), true, "256", "128", "384"},
        {"seven bytes", Bytes({0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00}), true, "0", "0", "0"},
        {"no buffer", VariantFast(LONG(256)), true, "0", "0", "0"},
        {"detached", Bytes({0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}), false, "0", "0", "0"},
        {"negative", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00}), true, "-1", "16", "15"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Has to be in place before the report below, because it is the change of attachment that
        // makes the panel read the latencies.
        mEngine->values[LDriverStandardPropertiesPanel::LatencyParamID] = c.value;
        Report(-2, Flag(c.attached));
        EXPECT_EQ(Latency(1), c.input);
        EXPECT_EQ(Latency(3), c.output);
        EXPECT_EQ(Latency(5), c.roundTrip);
    }
    // The texts were kept current above while the labels, captions included, stay hidden from
    // Initialize on.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_FALSE(Properties().GetLatencyLabel(i)->IsShown(false)) << i;
}

TEST_F(DriverStandardPropertiesPanelTest, AnOffsetOutsideTheModuleIsALogicError)
{
    // The module starts at the root's first ID plus 2, so plus 9 is offset 7, the first one past
    // its seven parameters.
    EXPECT_THROW(Properties().SetParamValueLocal(ParamDescriptor{FirstID + 9, VariantFast()}, VariantFast(LONG(1)),
                                                 true),
                 std::logic_error);
}

TEST_F(DriverStandardPropertiesPanelTest, AMissingPartLeavesTheLaterOnesOut)
{
    // The omitted label is the fourth part looked up, right after the combo and the two choosers.
    MakeViews(ViewsSkin{.omit = {u"labelBufferInfo"}});
    EXPECT_TRUE(Properties().GetClockCombo());
    EXPECT_TRUE(Properties().GetSampleRatePanel());
    EXPECT_FALSE(Properties().GetBufferInfoLabel());
    EXPECT_FALSE(Properties().GetExternalAbsentLabel());
    // The last latency label is the last part looked up; it is empty although the skin has it.
    EXPECT_FALSE(Properties().GetLatencyLabel(5));
    // The choosers found still write.
    Report(-2, Flag(true));
    ReportModel(SampleRateList, RateList(0, -1, {44100, 48000}));
    mEngine->TakeWrites();
    Properties().GetSampleRatePanel()->GetCombo()->SetSelectedIndex(1);
    // The write shows that the handlers were registered although the lookup had stopped early.
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{Write(FirstID + SampleRate, Rate(48000))});
}
} // namespace
} // namespace QV::Testing
