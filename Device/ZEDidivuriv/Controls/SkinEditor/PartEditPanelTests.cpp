/*
 * Drives the part panel through its child controls and checks the part it then describes and the
 * changes it reports. A test loads a part, sets fields, switches or text as a user would, and
 * reads the result back with GetPartDescriptor, mostly comparing registered parts by value and,
 * where sharing matters, by pointer. The first fixture works in a test window on colour parts and
 * on images the file list lacks. The second swaps in a factory over a folder with a real image,
 * which must happen before the panel is made. The third runs renames over a whole application,
 * because they open a dialog.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/PartEditPanel.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditingTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenameMenuTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Gdiplus/Gdiplus.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// The window is declared before the panel, so on destruction the panel's reference is dropped
// first, while the window still exists.
class PartPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use the panel without checking it again.
        panel = Make();
        ASSERT_TRUE(panel) << "the editor's skin lays the panel out";
    }
    RCPtr<LPartEditPanel> Make()
    {
        // The watch is set here and not in SetUp, so a second panel made by a test is listened to
        // as well. A failed build comes back as null and unwatched, for the caller to assert on.
        const RCPtr<LPartEditPanel> made = window.MakeFromSkin<LPartEditPanel>(u"panelPart");
        if (made)
            window.listener->Watch(made, {NID_VALUE_CHANGE});
        return made;
    }
    ControlRCPtr Child(const RCPtr<LPartEditPanel>& of, const char16_t* path)
    {
        return FindChildControl(of, path);
    }
    ControlRCPtr Child(const char16_t* path) { return Child(panel, path); }
    RCPtr<LButton> ButtonAt(const char16_t* path)
    {
        // A missing child and a child of another class both end as null here. Most tests use the
        // result at once, so the path has to fit the skin.
        return RCPtr<LButton>(dynamic_cast<LButton*>(Child(path).Get()));
    }
    RCPtr<LComboBox> ComboAt(const char16_t* path)
    {
        return RCPtr<LComboBox>(dynamic_cast<LComboBox*>(Child(path).Get()));
    }
    void SetField(const RCPtr<LPartEditPanel>& of, const char16_t* path, double value)
    {
        // The child is dereferenced without a check: the path must name an existing number field
        // of the given panel.
        EditorFields::SetValue(*Child(of, path), value);
    }
    ConstRCPtr<LVisualPartDescriptor> Edited(const RCPtr<LPartEditPanel>& of)
    {
        ConstRCPtr<LVisualPartDescriptor> part;
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // only recorded and the part handed back may be null. Tests that read its fields assert on
        // it first.
        EXPECT_EQ(of->GetPartDescriptor(part), S_OK);
        return part;
    }
    size_t ValueChanges()
    {
        size_t count = 0;
        // Compares whole entries, so other notifications, or the same one from a control of
        // another name, do not count. Tests that want the count of one edit take what was heard
        // before it first.
        for (const std::string& heard : window.listener->Take())
            count += heard == "panelPart NID_VALUE_CHANGE" ? 1 : 0;
        return count;
    }

    // Child names from the panel downwards, joined by slashes. They must match the names in the
    // editor's skin letter for letter.
    static constexpr const char16_t* Width = u"panelPartEditor/panelPartSize/numericUpDownWidth";
    static constexpr const char16_t* Height = u"panelPartEditor/panelPartSize/numericUpDownHeight";
    static constexpr const char16_t* ImageSwitch =
        u"panelPartEditor/paneImageSettingsHeader/buttonUsesImageFile";
    static constexpr const char16_t* ColorizerSwitch =
        u"panelPartEditor/colorizorPanel/panelHeader/buttonEnabled";
    static constexpr const char16_t* NameBox = u"panelNameCollapseButton/comboTextBoxPartName";

    LookEditingWindow window;
    RCPtr<LPartEditPanel> panel;
};

TEST_F(PartPanel, AnEmptyPartShowsTheDefaultColourPartWithItsEditorsCollapsed)
{
    ASSERT_EQ(panel->SetPartDescriptor(nullptr), S_OK);
    // Lets pending idle work finish first, so that the height read below belongs to the finished
    // layout.
    window.SettleIdle();
    EXPECT_EQ(FieldValue(Child(Width)), 16);
    EXPECT_EQ(FieldValue(Child(Height)), 16);
    EXPECT_EQ(ComboAt(u"panelPartEditor/panelResizeType/comboBoxResizeType")->GetSelectedIndex(),
              LVisualPartDescriptor::Tile);
    // Without an image the colorizer is all that paints the part, so its switch is on and locked
    // there.
    EXPECT_FALSE(ButtonAt(ImageSwitch)->IsOn());
    EXPECT_TRUE(ButtonAt(ColorizerSwitch)->IsOn());
    EXPECT_FALSE(ButtonAt(ColorizerSwitch)->IsEnabled(false)) << "a colour part keeps its colorizer";
    EXPECT_EQ(Child(u"panelPartEditor/panelPartSize")->GetRect().height, 0);
    EXPECT_EQ(ValueChanges(), 0u) << "loading is not an edit";
    const ConstRCPtr<LVisualPartDescriptor> part = Edited(panel);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetWidth(), 16);
    EXPECT_EQ(part->GetResizeMode(), LVisualPartDescriptor::Tile);
    ASSERT_TRUE(part->GetColorizer());
    EXPECT_EQ(part->GetColorizer()->GetColor().alpha, 1.0f);
}

// One case below the lower bound and one above the upper for the width, one negative height, and
// 12 as a value inside the range that must come through unaltered.
TEST_F(PartPanel, WithoutAnImageTheSizeRunsFrom1To9999)
{
    panel->SetPartDescriptor(ColourPart(20, 10, LColor(1, 0, 0, 1)));
    ASSERT_EQ(panel->UpdateImageRanges(), S_OK);
    const struct
    {
        const char16_t* field;
        double set;
        double shown;
    } cases[] = {{Width, 0, 1}, {Width, 20000, 9999}, {Height, -5, 1}, {Height, 12, 12}};
    for (const auto& c : cases)
    {
        SetField(panel, c.field, c.set);
        EXPECT_NEAR(FieldValue(Child(c.field)), c.shown, 1e-6) << c.set;
    }
}

// Covers the whole path of one edit: the field changes, the panel finds or registers a part of the
// new values, and a single notification goes out. The height stays 10, which shows that the
// untouched fields are carried over.
TEST_F(PartPanel, EachEditRegistersAPartAndReportsOnce)
{
    panel->SetPartDescriptor(ColourPart(20, 10, LColor(1, 0, 0, 1)));
    window.listener->Take();
    SetField(panel, Width, 33);
    EXPECT_EQ(ValueChanges(), 1u);
    const ConstRCPtr<LVisualPartDescriptor> part = Edited(panel);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetWidth(), 33);
    EXPECT_EQ(part->GetHeight(), 10);
    // The leading "*" marks a generated name. Such a part is not among the names to choose from,
    // so the box shows its name as plain text with no entry selected, hence index -1.
    EXPECT_EQ(Utf8(part->GetName()).substr(0, 1), "*");
    EXPECT_EQ(Utf8(ComboAt(NameBox)->GetText()), Utf8(part->GetName())) << "the unnamed part's name as text";
    EXPECT_EQ(ComboAt(NameBox)->GetSelectedIndex(), -1);
}

TEST_F(PartPanel, EqualEditsInTwoPanelsShareOneRegisteredPart)
{
    const RCPtr<LPartEditPanel> other = Make();
    ASSERT_TRUE(other);
    const ConstRCPtr<LVisualPartDescriptor> start = ColourPart(20, 10, LColor(0, 1, 0, 1));
    for (const RCPtr<LPartEditPanel>& each : {panel, other})
    {
        // Both panels go from the same 20 by 10 part to 20 by 14, one after the other. The second
        // edit must find the part the first one registered.
        each->SetPartDescriptor(start);
        SetField(each, Height, 14);
    }
    const ConstRCPtr<LVisualPartDescriptor> first = Edited(panel);
    // Pointers are compared, not values: two equal but separate parts would fail here. The check
    // after it shows that the start part was left alone and not resized in place.
    EXPECT_EQ(first.Get(), Edited(other).Get());
    EXPECT_NE(first.Get(), start.Get());
}

TEST_F(PartPanel, ANamedPartIsSelectedInTheNameList)
{
    // The values differ from the default part in size and resize type, so a panel that fell back
    // to the default could not pass.
    const ConstRCPtr<LVisualPartDescriptor> named = LVisualPartDescriptor::CreateNamedFromColorizer(
        u"PartPanelTest.Named",
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor(1, 1, 0, 1), LColor(0, 0, 0, 0), 0, 0, 0, 0),
        {5, 6}, LVisualPartDescriptor::Center, 1.0f, ImageRef());
    ASSERT_TRUE(named);
    panel->SetPartDescriptor(named);
    const RCPtr<LComboBox> box = ComboAt(NameBox);
    // Only a valid index is asked for, because the position in the list depends on which other
    // names are registered.
    ASSERT_GE(box->GetSelectedIndex(), 0);
    EXPECT_EQ(Utf8(box->GetText()), "PartPanelTest.Named");
    // The panel rebuilds a part from its fields, and equal values must lead back to this very
    // object, name included, and not to an unnamed twin.
    EXPECT_EQ(Edited(panel).Get(), named.Get()) << "unchanged values give the part back";
}

TEST_F(PartPanel, ATypedUnknownNameShowsTheDefaultPartAndReportsAnEdit)
{
    panel->SetPartDescriptor(ColourPart(20, 10, LColor(1, 0, 0, 1)));
    window.listener->Take();
    // Sets up the box as it stands after typing: a text with no list entry behind it. The
    // selection change is then handed to the panel directly, with the box as its distributor.
    ComboAt(NameBox)->SetText(u"PartPanelTest.NoSuchPart");
    ComboAt(NameBox)->SetSelectedIndex(-1);
    panel->ReceiveNotification(NotificationDistributorRCPtr(ComboAt(NameBox).Get()),
                               LNotification::Create(NID_SELECTION_CHANGE));
    // The width goes from 20 to the 16 of the default part, since no part of the typed name is
    // registered.
    EXPECT_EQ(FieldValue(Child(Width)), 16);
    EXPECT_EQ(ValueChanges(), 1u);
}

// The panel has no mask fields; an edit must not drop the mask of the part it was given.
TEST_F(PartPanel, AnEditKeepsThePartsMask)
{
    ImageRef mask;
    mask.fileName = u"masks.png";
    mask.x = 3;
    mask.y = 4;
    mask.width = 20;
    mask.height = 10;
    panel->SetPartDescriptor(ColourPart(20, 10, LColor(0, 0, 1, 1), mask));
    SetField(panel, Width, 24);
    const ConstRCPtr<LVisualPartDescriptor> part = Edited(panel);
    ASSERT_TRUE(part);
    // The width of 24 proves that this is the edited part and not the one loaded, so the mask
    // comparison below really tests the carrying over.
    EXPECT_EQ(part->GetWidth(), 24);
    EXPECT_TRUE(part->GetMask().IsEqual(mask)) << Utf8(part->GetMask().ToString());
}

// A part of 48 x 30 pixels from an image the panel's file list does not offer, as a skin read from
// the program's resources has no image files to choose from.
ConstRCPtr<LVisualPartDescriptor> UnlistedImagePart(const WCHAR* fileName)
{
    ImageRef image;
    image.fileName = fileName;
    image.width = 48;
    image.height = 30;
    return LVisualPartDescriptor::CreateFromImage(image, LVisualPartDescriptor::Stretch, nullptr, 1.0f,
                                                  ImageRef());
}

// A skin read from the program's resources offers no image files to choose from: an edit of
// another field must not take the part's image away, or its look could not be saved.
TEST_F(PartPanel, AnEditKeepsAnImageTheFileListCannotOffer)
{
    panel->SetPartDescriptor(UnlistedImagePart(u"::backgroundLarge.png"));
    ASSERT_TRUE(ButtonAt(ImageSwitch)->IsOn());
    SetField(panel, Height, 24);
    const ConstRCPtr<LVisualPartDescriptor> part = Edited(panel);
    ASSERT_TRUE(part);
    // The file name must come back whole, prefix included. The size shows the edit itself arrived:
    // the height went from 30 to 24 while the width kept its 48.
    EXPECT_EQ(Utf8(part->GetImage().fileName), "::backgroundLarge.png");
    EXPECT_EQ(part->GetWidth(), 48);
    EXPECT_EQ(part->GetHeight(), 24);
}

// The image box names the part's image even when the list cannot offer it: an empty box beside
// a switched-on image would say the part has none.
TEST_F(PartPanel, AnImageTheFileListCannotOfferIsNamedInTheBox)
{
    panel->SetPartDescriptor(UnlistedImagePart(u"::Images/backgroundLarge.png"));
    const RCPtr<LComboBox> box = ComboAt(u"panelPartEditor/panelImageSettingsEditor/comboBoxImageFile");
    ASSERT_TRUE(box);
    // No entry is selected and the box shows just the last component of the path, so
    // "::Images/backgroundLarge.png" reads "backgroundLarge.png".
    EXPECT_EQ(box->GetSelectedIndex(), -1) << "the list has no such file";
    EXPECT_EQ(Utf8(box->GetText()), "backgroundLarge.png");
    // An edit made while the shortened name is showing. The panel must take the file from the path
    // it kept, as building it from the box's text would lose "::Images/".
    SetField(panel, Width, 40);
    const ConstRCPtr<LVisualPartDescriptor> part = Edited(panel);
    ASSERT_TRUE(part);
    EXPECT_EQ(Utf8(part->GetImage().fileName), "::Images/backgroundLarge.png");
}

// The expand button says whether the part's editors are open: "+" while they are closed, and
// what closes them while they are open.
TEST_F(PartPanel, TheExpandButtonShowsWhetherTheEditorsAreOpen)
{
    panel->SetPartDescriptor(ColourPart(20, 10, LColor(1, 0, 0, 1)));
    const RCPtr<LButton> expand = ButtonAt(u"panelNameCollapseButton/buttonExpandCollapse");
    ASSERT_TRUE(expand);
    EXPECT_EQ(Utf8(expand->GetText()), "+");
    // Checking the button stands for the user's click; the layout is settled before the size row's
    // height is read.
    expand->SetChecked(true);
    window.SettleIdle();
    ASSERT_GT(Child(u"panelPartEditor/panelPartSize")->GetRect().height, 0) << "the editors open";
    // The expected character is U+2212, the mathematical minus, so a plain hyphen in its place
    // fails.
    EXPECT_EQ(Utf8(expand->GetText()), "\u2212") << "a minus sign";
    panel->SetPartDescriptor(ColourPart(30, 10, LColor(0, 1, 0, 1)));
    EXPECT_EQ(Utf8(expand->GetText()), "+") << "a part loaded closes the editors";
}

TEST_F(PartPanel, SwitchingTheImageOffLocksTheColorizerOn)
{
    panel->SetPartDescriptor(ColourPart(20, 10, LColor(1, 0, 0, 1)));
    // With an image to paint the part, the colorizer becomes optional and its switch is freed.
    // Taking the image away again would leave nothing to paint with, so the panel turns the
    // colorizer back on before locking the switch.
    ButtonAt(ImageSwitch)->SetChecked(true);
    EXPECT_TRUE(ButtonAt(ColorizerSwitch)->IsEnabled(false));
    ButtonAt(ImageSwitch)->SetChecked(false);
    EXPECT_TRUE(ButtonAt(ColorizerSwitch)->IsOn());
    EXPECT_FALSE(ButtonAt(ColorizerSwitch)->IsEnabled(false));
}

// Taking an image starts the part without a colorizer: the colorizer's own change is reported
// before the panel's.
TEST_F(PartPanel, TurningTheImageOnSwitchesTheColorizerOffAndReportsTwice)
{
    panel->SetPartDescriptor(ColourPart(20, 10, LColor(1, 0, 0, 1)));
    window.listener->Take();
    ButtonAt(ImageSwitch)->SetChecked(true);
    EXPECT_FALSE(ButtonAt(ColorizerSwitch)->IsOn());
    // Both entries carry the panel's own name, so the host hears one click as two edits. Code that
    // reacts to each change must cope with the part being read in between.
    EXPECT_EQ(ValueChanges(), 2u);
}

TEST_F(PartPanel, ALayoutWithoutItsChildrenLeavesThePanelInert)
{
    // The control is made from a bare specification with no children, so the panel finds none of
    // its fields. Each call must then answer E_FAIL, and the part passed in stays null.
    const RCPtr<LPartEditPanel> bare =
        window.Make<LPartEditPanel>(ControlSpec{.name = u"bare", .className = u"Framework.PartPanel"});
    ASSERT_TRUE(bare);
    ConstRCPtr<LVisualPartDescriptor> part;
    EXPECT_EQ(bare->SetPartDescriptor(nullptr), E_FAIL);
    EXPECT_EQ(bare->GetPartDescriptor(part), E_FAIL);
    EXPECT_FALSE(part);
}
// A skin-source folder holding one 32 x 20 image, "Strip.png", and the factory's JSON storage over
// it, so that the panel lists, resolves and loads a real image. Made before the panel, whose image
// list is filled when it is built.
class ImageSkinSource
{
public:
    // The process id and the test's name make the folder unique, so tests running side by side in
    // several processes do not share or delete each other's files. A leftover of the same name is
    // removed before the new files are written.
    ImageSkinSource(LookEditingWindow& window, const std::string& name)
        : mRoot(std::filesystem::temp_directory_path() /
                ("part-panel-" + std::to_string(getpid()) + "-" + name))
    {
        std::filesystem::remove_all(mRoot);
        std::filesystem::create_directories(mRoot / "Images");
        std::filesystem::create_directories(mRoot / "AppSkins");
        // The stream is a temporary that is destroyed at the end of this statement, which writes
        // out and closes the file before the factory reads it below.
        std::ofstream(mRoot / "AppSkins" / "Application.dsc", std::ios::binary)
            << R"({"controls": [], "skins": [{"name": "Main", "subControls": []}]})";
        GpBitmap* image = nullptr;
        // With a stride of 0 and no pixel buffer GDI+ allocates the pixels itself. Their content
        // does not matter, as the tests depend on the size alone. A failure leaves the written
        // flag false.
        if (GdipCreateBitmapFromScan0(ImageWidth, ImageHeight, 0, PixelFormat32bppARGB, nullptr, &image) == Ok)
        {
            mImageWritten = gdiplus::SaveBitmapAsPng(image, (mRoot / "Images" / "Strip.png").string().c_str());
            GdipDisposeImage(image);
        }
        const WideString root(mRoot.string().c_str());
        const RCPtr<LControlFactory> factory = LControlFactory::Create(u"Test", root);
        // The result is kept instead of asserted, because a constructor cannot use fatal
        // assertions; Ready reports it together with the image's.
        mLoaded = factory->LoadApplicationDescriptor(root, 0);
        RegisterFrameworkControls(*factory);
        RegisterEditorControls(*factory);
        // The loaded descriptor holds just an empty skin. It is replaced by one with the window's
        // skin, from which the panel is laid out, while images still resolve inside the folder
        // given to the factory.
        if (window.skin)
            factory->SetApplicationDescriptor(LApplicationDescriptor::Create(u"Test", {window.skin}));
        factory->SetCurrentSkinIndex(0);
        // The kit and the shell must change over together, or the shell would go on using the
        // factory the kit held before.
        window.kit.mFactory = factory;
        window.kit.mShell.mControlFactory = factory.Get();
    }
    ~ImageSkinSource() { std::filesystem::remove_all(mRoot); }
    // Not copyable: the destructor of a copy would delete the folder the other one still uses.
    ImageSkinSource(const ImageSkinSource&) = delete;
    ImageSkinSource& operator=(const ImageSkinSource&) = delete;

    bool Ready() const { return mImageWritten && mLoaded == S_OK; }
    std::string Root() const { return mRoot.string(); }

    static constexpr LONG ImageWidth = 32;
    static constexpr LONG ImageHeight = 20;

private:
    std::filesystem::path mRoot;
    bool mImageWritten = false;
    HRESULT mLoaded = E_FAIL;
};

class PartPanelOverAnImage : public PartPanel
{
protected:
    void SetUp() override
    {
        // Checked before the panel is made, so a failed folder shows up as such and not as a wrong
        // range later.
        ASSERT_TRUE(images.Ready()) << "the image and the descriptor are written and read";
        PartPanel::SetUp();
    }
    // A stretched part of the strip with its left top corner at (5, 4), 10 x 6.
    ConstRCPtr<LVisualPartDescriptor> ImagePart()
    {
        ImageRef image;
        // Resolving turns the bare name into the file's path inside the temporary folder, the form
        // in which the file box can match it and the form the tests expect back.
        image.fileName = window.kit.mFactory->ResolveImagePath(u"Strip.png");
        image.x = 5;
        image.y = 4;
        image.width = 10;
        image.height = 6;
        return LVisualPartDescriptor::CreateFromImage(image, LVisualPartDescriptor::Stretch, nullptr, 1.0f,
                                                      ImageRef());
    }

    static constexpr const char16_t* X = u"panelPartEditor/panelImageSettingsEditor/xyValuesPanelOffset/numericUpDownX";
    static constexpr const char16_t* Y = u"panelPartEditor/panelImageSettingsEditor/xyValuesPanelOffset/numericUpDownY";

    // Initialised while the fixture is constructed, thus after the base's window, which it needs,
    // and before SetUp makes the panel. Moving it into PartPanel's SetUp order, after the panel,
    // would leave the file list without the image.
    ImageSkinSource images{window, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

struct RangeCase
{
    const char16_t* field;
    double set;
    double shown;
};

TEST_F(PartPanelOverAnImage, TheOffsetAndSizeStayInsideTheImage)
{
    // The size runs to the image's edge from the part's offset (5, 4): 32 - 5 and 20 - 4.
    const RangeCase cases[] = {{X, -3, 0},     {X, 31, 31},     {X, 40, 31},     {Y, -1, 0},
                               {Y, 19, 19},    {Y, 25, 19},     {Width, 0, 1},   {Width, 27, 27},
                               {Width, 28, 27}, {Height, 0, 1}, {Height, 16, 16}, {Height, 17, 16}};
    // The part is loaded anew for each case because one field bounds another: after X 31 the width
    // could be at most 32 - 31 = 1, and the width cases would fail. X itself runs to 31, the last
    // column, whatever the width.
    for (const RangeCase& c : cases)
    {
        ASSERT_EQ(panel->SetPartDescriptor(ImagePart()), S_OK);
        ASSERT_TRUE(ButtonAt(ImageSwitch)->IsOn());
        ASSERT_EQ(Utf8(ComboAt(u"panelPartEditor/panelImageSettingsEditor/comboBoxImageFile")->GetText()),
                  "Strip.png");
        SetField(panel, c.field, c.set);
        EXPECT_NEAR(FieldValue(Child(c.field)), c.shown, 1e-6) << Utf8(WideString(c.field)) << " set " << c.set;
    }
    const ConstRCPtr<LVisualPartDescriptor> part = Edited(panel);
    ASSERT_TRUE(part);
    const std::string file = Utf8(part->GetImage().fileName);
    // Guards the substrings below: with a file name longer than the root, the last 9 characters,
    // the length of "Strip.png", can be cut out without running below zero.
    ASSERT_GT(file.size(), images.Root().size());
    EXPECT_EQ(file.substr(0, images.Root().size()), images.Root()) << file;
    EXPECT_EQ(file.substr(file.size() - 9), "Strip.png") << file;
}

TEST_F(PartPanelOverAnImage, TheNextPartKeepsItsSizeWhateverTheLastImageAllowed)
{
    // At X 31 the strip leaves a width of 1.
    ASSERT_EQ(panel->SetPartDescriptor(ImagePart()), S_OK);
    SetField(panel, X, 31);
    // The width range is 1 to 1 at this point. The panel must open its ranges before it fills in
    // the new size, or the 30 would be cut to 1.
    ASSERT_EQ(panel->SetPartDescriptor(ColourPart(30, 12, LColor(1, 0, 0, 1))), S_OK);
    EXPECT_NEAR(FieldValue(Child(Width)), 30, 1e-6);
    EXPECT_NEAR(FieldValue(Child(Height)), 12, 1e-6);
    // Leaves 31 in the offset field of a part without an image. Loading the strip's part must
    // bring in its offset of 5 before the width is bounded, or 10 would again be cut to 1.
    SetField(panel, X, 31);
    ASSERT_EQ(panel->SetPartDescriptor(ImagePart()), S_OK);
    EXPECT_NEAR(FieldValue(Child(Width)), 10, 1e-6);
    EXPECT_NEAR(FieldValue(Child(Height)), 6, 1e-6);
    const ConstRCPtr<LVisualPartDescriptor> part = Edited(panel);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetWidth(), 10);
}

TEST_F(PartPanelOverAnImage, WithTheImageSwitchedOffTheRangesOpenUp)
{
    panel->SetPartDescriptor(ImagePart());
    ButtonAt(ImageSwitch)->SetChecked(false);
    ASSERT_EQ(panel->UpdateImageRanges(), S_OK);
    // Values past the 32 by 20 strip now stand, up to 9999. The part is not reloaded between
    // cases, since no field bounds another any more: Y is left at 9999 and a height of 17 still
    // holds.
    const RangeCase cases[] = {{X, 40, 40},       {X, 20000, 9999},   {X, -1, 0},       {Y, 25, 25},
                               {Y, 20000, 9999},  {Width, 28, 28},    {Width, 0, 1},    {Width, 20000, 9999},
                               {Height, 17, 17},  {Height, 0, 1},     {Height, 20000, 9999}};
    for (const RangeCase& c : cases)
    {
        SetField(panel, c.field, c.set);
        EXPECT_NEAR(FieldValue(Child(c.field)), c.shown, 1e-6) << Utf8(WideString(c.field)) << " set " << c.set;
    }
}

} // namespace
} // namespace QV

namespace QV
{
namespace
{
using namespace Testing;

// Renaming runs the rename dialog over the application's window; the test types the name.
class PartPanelRename : public RenameMenuFixture
{
protected:
    void SetUp() override
    {
        RenameMenuFixture::SetUp();
        panel = MakePanel<LPartEditPanel>(u"panelPart");
        ASSERT_TRUE(panel);
        named = LVisualPartDescriptor::CreateNamedFromColorizer(
            u"RenameTest.Part",
            LColorizer::CreateAnonymous(LColorizer::Solid, LColor(0, 1, 1, 1), LColor(0, 0, 0, 0), 0, 0, 0,
                                        0),
            {7, 7}, LVisualPartDescriptor::Stretch, 1.0f, ImageRef());
        ASSERT_TRUE(named);
        panel->SetPartDescriptor(named);
    }
    void TearDown() override
    {
        // The name box's menu holds the panel as its receiver, so dropping the fixture's reference
        // alone would not free it. The link is cut before the base takes the application down.
        // TearDown also runs after a failed SetUp, hence the check for null.
        if (panel)
            panel->ReleaseInternalReferences();
        panel = nullptr;
        RenameMenuFixture::TearDown();
    }
    void Rename(const char16_t* typed)
    {
        // The base's name must be spelled out: this method hides the base's Rename, and an
        // unqualified call would look no further than this one.
        RenameMenuFixture::Rename(panel, u"panelNameCollapseButton/comboTextBoxPartName", typed);
    }

    RCPtr<LPartEditPanel> panel;
    ConstRCPtr<LVisualPartDescriptor> named;
};

TEST_F(PartPanelRename, AnEmptyOrGeneratedLookingNameIsIgnored)
{
    // An empty name would leave nothing to find the part by, and a leading "*" is the mark of
    // generated names. In both cases the dialog is accepted, yet the part must keep its name.
    for (const char16_t* typed : {u"", u"*x"})
    {
        Rename(typed);
        EXPECT_EQ(Utf8(named->GetName()), "RenameTest.Part") << Utf8(WideString(typed));
    }
}

TEST_F(PartPanelRename, ANewNameRenamesTheRegisteredPartAndIsSelected)
{
    Rename(u"RenameTest.Renamed");
    // The part held since SetUp shows the new name, so the registered object itself was renamed
    // and no copy was made.
    EXPECT_EQ(Utf8(named->GetName()), "RenameTest.Renamed");
    const RCPtr<LComboBox> box(dynamic_cast<LComboBox*>(
        FindChildControl(panel, u"panelNameCollapseButton/comboTextBoxPartName").Get()));
    EXPECT_GE(box->GetSelectedIndex(), 0);
    EXPECT_EQ(Utf8(box->GetText()), "RenameTest.Renamed");
}
} // namespace
} // namespace QV
