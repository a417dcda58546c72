// The views built from the product's own descriptor, as the program builds them.
#include "Device/Panel/Panel/UI/ViewsTestSupport.h"

#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"
#include "Platform/Win32/Shell.h"

namespace QV::Testing
{
namespace
{
// Replaces the base fixture's test-skin factory with one that reads the product's descriptor. A
// test calls BuildFromResources first, since Device() and Properties() go through the mMain it
// sets.
class ProductSkinTest : public ViewsFixture
{
protected:
    ProductSkinTest()
        : mProduct(LControlFactory::Create(u"Panel", std::make_unique<EmptyXmlSkinStorage>(),
                                           std::make_unique<JsonSkinStorageBackend>(WideString()), WideString()))
    {
        // Both sets of classes are registered before a control is created from the descriptor,
        // because the product's skin mixes framework controls with the panel's own.
        RegisterFrameworkControls(*mProduct);
        RegisterControlPanelClasses(*mProduct);
        mFactory.mShell.mControlFactory = mProduct.Get();
    }
    // Runs before the base destructor and before mProduct is released, so the tree built by the
    // product's factory is gone while that factory still exists. The base destructor then finds
    // mTop and mMain already null.
    ~ProductSkinTest() override
    {
        if (mWindow)
            mWindow->SetRootControl(nullptr);
        mTop = nullptr;
        mMain = nullptr;
        mFactory.mShell.mControlFactory = mFactory.mFactory.Get();
    }

    // The main control of the product's skin, its skin-level texts as the application's strings.
    void BuildFromResources()
    {
        // Loading comes first, as the string table and the control descriptor below are taken from
        // the loaded descriptor. A failed ASSERT leaves just this function, which is why the tests
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(mProduct->LoadApplicationDescriptor(u"::", 0x0409), 0);
        mFactory.mShell.mStrings.clear();
        for (const auto& [key, entry] : mProduct->GetCurrentStringTable()->GetEntryMap())
        {
            // A key without an English text gets no entry in the shell's strings, which were
            // emptied above, so no text of the base fixture can stand in for it.
            const auto text = entry.texts.find(LanguageEnglish);
            if (text != entry.texts.end())
                mFactory.mShell.mStrings[key.GetBuffer()] = text->second.GetBuffer();
        }
        const RCPtr<LControlDescriptor> descriptor = mProduct->FindControlDescriptor(u"mainControl", nullptr);
        ASSERT_TRUE(descriptor);
        mTop = mProduct->CreateControl(descriptor, nullptr);
        mWindow->SetRootControl(mTop);
        // The cast gives null when the skin's main control is of another class, and the assertion
        // below reports that.
        mMain = MainControlRCPtr(dynamic_cast<LMainControl*>(mTop.Get()));
        ASSERT_TRUE(mMain);
    }

    RCPtr<LControlFactory> mProduct;
};

// ASSERT is used where the pointer is dereferenced further down and EXPECT where it is not, so one
// run can name several missing parts.
TEST_F(ProductSkinTest, EveryPartTheViewsLookForIsThere)
{
    ASSERT_NO_FATAL_FAILURE(BuildFromResources());
    ASSERT_TRUE(mMain->GetDeviceView());
    LDeviceView& device = Device();
    EXPECT_TRUE(device.GetStreamingControl());
    EXPECT_TRUE(device.GetAttachedControl());
    ASSERT_TRUE(device.GetVersionLabel());
    EXPECT_EQ(TextOfControl(*device.GetVersionLabel()), "N/A");
    EXPECT_TRUE(device.GetSupportButton());
    ASSERT_TRUE(device.GetSampleRateLabel()) << "the last look-up of the device page";

    ASSERT_TRUE(device.GetPropertiesPanel());
    LDriverStandardPropertiesPanel& properties = Properties();
    // The panel's IDs begin two above the model's first, at 102, which is the ID that
    // ReportModel(2, ...) reports.
    EXPECT_EQ(properties.GetFirstParamID(), FirstID + 2);
    ASSERT_TRUE(properties.GetClockCombo());
    EXPECT_TRUE(properties.GetClockCombo()->GetListBox());
    // No value has been reported at this point, and in that state the six latency labels exist but
    // are hidden.
    for (size_t i = 0; i < 6; ++i)
    {
        ASSERT_TRUE(properties.GetLatencyLabel(i)) << "the last look-ups of the properties panel";
        EXPECT_FALSE(properties.GetLatencyLabel(i)->IsShown(false));
    }
    ASSERT_TRUE(properties.GetSampleRatePanel());
    ASSERT_TRUE(properties.GetSampleRatePanel()->GetCombo());
    EXPECT_TRUE(properties.GetSampleRatePanel()->GetCombo()->GetListBox());
    const LBufferSizePanel& buffer = *properties.GetBufferSizePanel();
    EXPECT_TRUE(buffer.GetCombo());
    EXPECT_TRUE(buffer.GetValueLabel());
    EXPECT_TRUE(buffer.GetPlusButton());
    EXPECT_TRUE(buffer.GetMinusButton());
    ASSERT_TRUE(buffer.GetSlider()) << "the last part of the buffer-size panel";
}

TEST_F(ProductSkinTest, TheViewsFindTheirTextsInTheProductsTables)
{
    ASSERT_NO_FATAL_FAILURE(BuildFromResources());
    // Sent through Report with its raw ID, because -2 lies outside the model's range, which starts
    // at FirstID.
    Report(-2, Flag(true));
    // The entries differ only in the first number of each pair, so that number selects the
    // caption: the three come out as Internal, S/PDIF Coax and AES, in the order reported.
    ReportModel(7, List({List({VariantFast(LONG(0)), VariantFast(LONG(0))}),
                         List({VariantFast(LONG(0x73706466)), VariantFast(LONG(0))}),
                         List({VariantFast(LONG(0x61736275)), VariantFast(LONG(0))})}));
    EXPECT_EQ(ItemTexts(*Properties().GetClockCombo()->GetListBox()),
              (std::vector<std::string>{"Internal", "S/PDIF Coax", "AES"}));
    ReportModel(9, Flag(false));
    EXPECT_EQ(TextOfControl(*Device().GetStreamingControl()), "Not Streaming");
    EXPECT_EQ(TextOfControl(*Device().GetSampleRateLabel()), "Sample Rate");
    // The product's caption ends in "(streaming)" while the base fixture's own string ends in
    // "(locked)", so this check also shows that the text came from the product's table.
    ReportModel(9, Flag(true));
    EXPECT_EQ(TextOfControl(*Device().GetSampleRateLabel()), "Sample Rate (streaming)");
    EXPECT_EQ(TextOfControl(*Device().GetAttachedControl()), "Hardware Connected");

    // Both device searches of the engine double now answer failure. The empty value reported next
    // must lead to exactly one error box, with its title and message from the product's texts.
    mEngine->listResult = E_FAIL;
    Report(-2, VariantFast());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"MessageBox Error: This control panel must exit because the Driver "
                                                "Interface process was not found. If this error persists, you may "
                                                "need to reinstall the driver package. style 16"});

    // Drops calls recorded earlier, which would otherwise count in the size check below.
    win32::ClearShellExecuteCalls();
    // Nothing is started on the machine running the test.
    win32::SetShellExecuteAnswer(42);
    Device().GetSupportButton()->Distribute(LNotification::Create(NID_LEFT_CLICK));
    // Taken back before the assertions: a failed ASSERT returns at once and would leave the
    // prepared answer in place for later tests.
    win32::SetShellExecuteAnswer(std::nullopt);
    const std::vector<win32::ShellExecuteCall> calls = win32::ShellExecuteCalls();
    ASSERT_EQ(calls.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the scheme
    // and leaves the rest of the address open. A call without a file becomes an empty string and
    // fails here.
    EXPECT_EQ(Narrow(WideString(calls[0].file.value_or(u"").c_str())).rfind("https://", 0), 0u);
    win32::ClearShellExecuteCalls();
}

// A list that holds more rows than it shows scrolls its rows under a bar that stays at its edge.
TEST_F(ProductSkinTest, AListsScrollBarStaysInPlaceWhileItsRowsScroll)
{
    mServices.client = RectL{0, 0, 480, 300};
    ASSERT_NO_FATAL_FAILURE(BuildFromResources());
    Report(-2, Flag(true));
    std::vector<VariantFast> sources;
    // Twenty identical rows are enough to overflow the list; their captions play no part in this
    // test.
    for (int i = 0; i < 20; ++i)
        sources.push_back(List({VariantFast(LONG(0)), VariantFast(LONG(0))}));
    ReportModel(7, VariantFast(sources.data(), static_cast<ULONG>(sources.size())));
    LComboBox& combo = *Properties().GetClockCombo();
    // The middle of a control in root coordinates, as the mouse helpers take them: a control at
    // (100, 40) sized 20 by 20 gives (110, 50).
    const auto centre = [](const LControl& control) {
        const PointD at = control.GetRootPosition();
        return PointD(at.x + control.GetRect().width / 2, at.y + control.GetRect().height / 2).ToPoint();
    };
    MoveTo(centre(combo));
    Press(centre(combo));
    Release(centre(combo));
    const ListBoxRCPtr list = combo.GetListBox();
    ASSERT_TRUE(list && list->IsShown(false)) << "the list dropped down";
    const ControlRCPtr bar = list->GetChild(u"vBar");
    ASSERT_TRUE(bar);
    const ControlRCPtr dec = bar->GetChild(u"dec");
    const ControlRCPtr inc = bar->GetChild(u"inc");
    ASSERT_TRUE(dec && inc);
    // The reference positions are taken after the list has opened and before its rows move.
    const PointD barAt = bar->GetRootPosition();
    const PointD decAt = dec->GetRootPosition();
    const PointD incAt = inc->GetRootPosition();
    const RectD barRect = bar->GetRect();
    EXPECT_EQ(incAt.y + inc->GetRect().height, barAt.y + barRect.height) << "the down arrow ends the bar";

    MoveTo(centre(*inc));
    Press(centre(*inc));
    Release(centre(*inc));
    // Checked before the positions are compared, since a list that had not scrolled would leave
    // the bar in place and prove nothing.
    ASSERT_GT(list->GetScrollOffset().y, 0.0) << "the rows scrolled";
    EXPECT_EQ(bar->GetRootPosition(), barAt);
    EXPECT_EQ(dec->GetRootPosition(), decAt);
    EXPECT_EQ(inc->GetRootPosition(), incAt);
    EXPECT_EQ(bar->GetRect().height, barRect.height);
}

// Every text the product shows can be read whole: a control that holds a text has a look that
// draws it, and the text fits, in the state with the longest captions.
TEST_F(ProductSkinTest, EveryShownTextIsDrawnWhole)
{
    ASSERT_NO_FATAL_FAILURE(BuildFromResources());
    Report(-2, Flag(true));
    ReportModel(7, List({List({VariantFast(LONG(0)), VariantFast(LONG(0))}),
                         List({VariantFast(LONG(0x73706466)), VariantFast(LONG(0))})}));
    ReportModel(6, VariantFast(LONG(1)));
    // The rates are doubles after two whole numbers; the assertion below expects the second rate,
    // 48000, to be the one shown.
    ReportModel(5, List({VariantFast(LONG(1)), VariantFast(LONG(-1)), Rate(44100), Rate(48000)}));
    ReportModel(3, List({VariantFast(LONG(32)), VariantFast(LONG(2048)), VariantFast(LONG(-1))}));
    ReportModel(2, VariantFast(LONG(2048)));
    ReportModel(9, Flag(true));
    // Confirms that the long streaming caption and the chosen rate are on screen; with shorter
    // texts the fit check below could pass without testing them.
    ASSERT_EQ(TextOfControl(*Device().GetSampleRateLabel()), "Sample Rate (streaming)");
    ASSERT_EQ(TextOfControl(*Properties().GetSampleRatePanel()->GetCombo()), "48000");

    size_t texts = 0;
    // A depth-first walk with its own stack. The raw pointers stay valid because mTop holds the
    // tree throughout.
    std::vector<LControl*> pending{mTop.Get()};
    while (!pending.empty())
    {
        LControl& control = *pending.back();
        pending.pop_back();
        // A hidden control is dropped before its children are pushed, so everything beneath it is
        // skipped too.
        if (!control.IsShown(false))
            continue;
        for (ULONG i = 0; i < control.GetChildren().GetCount(); ++i)
            pending.push_back(control.GetChildren().GetAt(i).Get());
        // The main control's text is its window's title.
        if (control.GetText().IsEmpty() || &control == mTop.Get())
            continue;
        ++texts;
        const std::string name = control.GetName().ToNarrow().GetBuffer();
        const RCPtr<LLook> look = control.GetLookAt(-1);
        // EXPECT lets the walk go on, so one run lists every text at fault. A missing look fails
        // in the same way as a look without a label text.
        EXPECT_TRUE(look && look->GetLabelText())
            << name << " holds \"" << TextOfControl(control) << "\" but its look draws no text";
        EXPECT_FALSE(control.IsTextClipped()) << name << " cuts \"" << TextOfControl(control) << "\"";
    }
    // Without a minimum, a walk that met no texts would pass.
    EXPECT_GE(texts, 10u) << "the walk reached the views";
}
} // namespace
} // namespace QV::Testing
