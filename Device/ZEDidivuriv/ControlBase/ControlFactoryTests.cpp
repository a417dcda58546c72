/*
 * Runs LControlFactory against scripted storage doubles, then tests how application descriptors
 * are searched and compared. Both doubles append to one log, so the order of calls across the JSON
 * and XML storages is checked as a single list. The fixture gives the doubles to the factory and
 * keeps plain pointers to them; a test scripts results through these, loads a model and then asks
 * the factory about it. Two create functions, one making a recording control and one making
 * nothing, show by their result which of them ran. The descriptor tests at the end need no
 * factory.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::NarrowText;
using Testing::Text;

// Answers from its script and logs what it is asked.
class JsonStorageDouble : public IJsonSkinStorage
{
public:
    // The log is borrowed, so it must outlive the storage.
    explicit JsonStorageDouble(std::vector<std::string>* log) : mLog(log) {}
    void SetFolder(const WideString& folder) override { mLog->push_back("json folder " + NarrowText(folder)); }
    HRESULT Load(RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName) override
    {
        mLog->push_back("json load " + NarrowText(fileName));
        // Writes the descriptor only on success, so a scripted failure leaves the caller's pointer
        // as it was.
        if (mResult >= 0)
            descriptor = mDescriptor;
        return mResult;
    }
    HRESULT Save(const RCPtr<LApplicationDescriptor>&, const WideString& fileName) override
    {
        mLog->push_back("json save " + NarrowText(fileName));
        return 0;
    }
    // Differs from the XML double's answers here and in ResolveImagePath, so a test can tell from
    // the result which storage the factory asked.
    std::vector<WideString> GetImageFileNames() override { return {u"json.png"}; }
    WideString ResolveImagePath(const WideString&) override { return u"json"; }
    ConstRCPtr<LVisualPartDescriptor> LoadPart(const WideString&) override { return nullptr; }
    std::vector<WideString> GetPartNames() override { return {}; }
    ConstRCPtr<LNonClientList> LoadNonClientList(const WideString&) override { return nullptr; }
    std::vector<WideString> GetNonClientListNames() override { return {}; }
    // Answers null like the other record loaders, but logs the name first, which lets a test see
    // that a look lookup got as far as this storage.
    ConstRCPtr<LLookDescriptorBase> LoadLook(const WideString& name) override
    {
        mLog->push_back("json look " + NarrowText(name));
        return nullptr;
    }
    std::vector<WideString> GetLookNames() override { return {}; }

    // Fails by default while the XML double succeeds, so a test that scripts no result exercises
    // the fallback to XML.
    HRESULT mResult = E_FAIL;
    RCPtr<LApplicationDescriptor> mDescriptor;

private:
    std::vector<std::string>* mLog;
};

// The counterpart for the XML documents. One mResult answers both LoadStringTables and LoadSkins,
// so a script cannot make just one of the two fail.
class XmlStorageDouble : public IXmlSkinStorage
{
public:
    explicit XmlStorageDouble(std::vector<std::string>* log) : mLog(log) {}
    void SetSource(const WideString& source) override { mLog->push_back("xml source " + NarrowText(source)); }
    HRESULT LoadStringTables(const WideString& a, const WideString& b) override
    {
        mLog->push_back("xml strings " + NarrowText(a) + " " + NarrowText(b));
        return mResult;
    }
    const XmlStringTableMap& GetStringTables() const override { return mTables; }
    HRESULT LoadSkins(const WideString& skins) override
    {
        mLog->push_back("xml skins " + NarrowText(skins));
        return mResult;
    }
    std::vector<RCPtr<LControlDescriptor>> GetSkinRoots() const override { return mRoots; }
    const WideString& GetInitialApplicationName() const override { return mApplicationName; }
    // Logs the skin name in place of applying any strings. Each root put in mRoots needs a skin
    // descriptor attached, because its name is read from there.
    void ApplyApplicationStrings(const RCPtr<LControlDescriptor>& root, LONG, const XmlStringTableMap&) override
    {
        mLog->push_back("xml apply " + NarrowText(root->GetSkinDescriptor()->GetSkinName()));
    }
    std::vector<WideString> GetImageFileNames() override { return {u"xml.png"}; }
    WideString ResolveImagePath(const WideString&) override { return u"xml"; }

    HRESULT mResult = 0;
    XmlStringTableMap mTables;
    std::vector<RCPtr<LControlDescriptor>> mRoots;
    // The same name the fixture gives the factory and the fallback test uses in its string table
    // key; change them together.
    WideString mApplicationName = u"Panel";

private:
    std::vector<std::string>* mLog;
};

// A control that keeps the descriptor last applied to it.
class AppliedRecorder : public LControl
{
public:
    AppliedRecorder(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override
    {
        // Recorded before the base class applies it, so mApplied is set whatever the base returns.
        mApplied = descriptor;
        return LControl::ApplyDescriptor(descriptor);
    }

    RCPtr<LControlDescriptor> mApplied;
};

// Shared by all tests in the process because CreateDouble is a plain function with no state of its
// own. A test that reads it must set it to 0 first.
int Creations = 0;

// Counts the call before building, so the count tells how often the function was called, not how
// many controls came of it.
ControlRCPtr& CreateDouble(ControlRCPtr& out, const ControlRCPtr& parent, const RCPtr<LControlDescriptor>& descriptor,
                           const RCPtr<IRootWindow>& rootWindow)
{
    ++Creations;
    return LControl::Create<AppliedRecorder>(out, parent, descriptor, rootWindow);
}

// Makes no control and leaves Creations alone, so a null result shows that this function ran and
// not CreateDouble.
ControlRCPtr& CreateOther(ControlRCPtr& out, const ControlRCPtr&, const RCPtr<LControlDescriptor>&,
                          const RCPtr<IRootWindow>&)
{
    out = nullptr;
    return out;
}

// Builds a factory with no model loaded and no classes registered by the fixture; each test adds
// what it needs.
class ControlFactories : public ::testing::Test
{
protected:
    ControlFactories()
    {
        auto json = std::make_unique<JsonStorageDouble>(&log);
        auto xml = std::make_unique<XmlStorageDouble>(&log);
        // Taken before the owning pointers are moved into the factory. The locals hide the members
        // of the same name, hence this->. The plain pointers are good only as long as the factory
        // keeps its storages.
        this->json = json.get();
        this->xml = xml.get();
        // The empty last argument leaves the factory without a skin-source root, which the saving
        // test depends on.
        factory = LControlFactory::Create(u"Panel", std::move(xml), std::move(json), WideString());
    }

    // Builds a skin with no suffixes and no string table, holding one Framework.Panel descriptor
    // for each control name. An empty list gives a skin without controls, enough for the font
    // tests.
    RCPtr<LAppSkin> Skin(const char16_t* name, std::vector<const char16_t*> controls,
                         const RCPtr<LFontDescriptor>& font = nullptr)
    {
        std::vector<RCPtr<LControlDescriptor>> children;
        for (const char16_t* control : controls)
            children.push_back(LControlDescriptor::CreateForAppSkin(u"Framework.Panel", control, AppSkinName(name, {})));
        return LAppSkin::Create(AppSkinName(name, {}), font, nullptr, children);
    }

    // Scripts a successful JSON load of a fresh descriptor and runs it, so calling it twice
    // installs two different models. The ASSERT ends only this helper, not the calling test.
    // Afterwards json->mDescriptor still points to the descriptor that was handed out.
    void LoadJson(std::vector<RCPtr<LAppSkin>> skins)
    {
        json->mResult = 0;
        json->mDescriptor = LApplicationDescriptor::Create(u"app", skins);
        ASSERT_EQ(factory->LoadApplicationDescriptor(u"::", 0x0409), 0);
    }

    // Declared before the factory on purpose: members are destroyed in reverse order, so the
    // factory lets go of its storages before the log they point to is gone.
    std::vector<std::string> log;
    JsonStorageDouble* json;
    XmlStorageDouble* xml;
    RCPtr<LControlFactory> factory;
};

TEST_F(ControlFactories, TheFirstRegistrationWinsAndNamesAreCaseSensitive)
{
    EXPECT_EQ(factory->RegisterControlClass(u"Framework.Button", &CreateDouble), 0);
    // Reports 0 although it changes nothing, so the return value does not tell a caller whether
    // its function was taken.
    EXPECT_EQ(factory->RegisterControlClass(u"Framework.Button", &CreateOther), 0);
    // Differs from the first name only in case and so gets an entry of its own.
    EXPECT_EQ(factory->RegisterControlClass(u"framework.button", &CreateOther), 0);
    ControlCreateFunction found = nullptr;
    EXPECT_EQ(factory->GetControlCreateFunction(u"Framework.Button", found), 0);
    EXPECT_EQ(found, &CreateDouble);
    EXPECT_EQ(factory->GetControlCreateFunction(u"framework.button", found), 0);
    EXPECT_EQ(found, &CreateOther);
}

TEST_F(ControlFactories, TheBuiltinStringsAreOneTableThatAnswersInEnglish)
{
    const RCPtr<LStringTable> table = LControlFactory::InitBuiltinStrings();
    ASSERT_TRUE(table);
    // Compared by pointer, so a second table with equal contents would not pass.
    EXPECT_EQ(table.Get(), LControlFactory::InitBuiltinStrings().Get());
    WideString text;
    table->Lookup(u"STARTUP_ERROR_CAPTION", text);
    EXPECT_EQ(std::u16string(text.GetBuffer()), u"Error");
}

TEST_F(ControlFactories, AnUnknownClassRaisesTheRuntimeError)
{
    ControlCreateFunction found = nullptr;
    try
    {
        factory->GetControlCreateFunction(u"Framework.Nothing", found);
        // FAIL records the failure and returns from the test, so a missing exception never reaches
        // the checks in the catch block.
        FAIL() << "no exception";
    }
    catch (const std::exception& error)
    {
        // The whole message is compared, path and line included, so any change to that text in the
        // factory must be made here too.
        EXPECT_EQ(std::string(error.what()),
                  "Runtime Error : QV::LControlFactory::GetControlCreateFunction : "
                  "Device\\ZEDidivuriv\\ControlBase\\ControlFactory : Line 54");
    }
    // The same error must also come out of CreateControl, which needs the function of a descriptor
    // that has none cached yet.
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"Framework.Nothing", u"n", u"", u"");
    EXPECT_ANY_THROW(factory->CreateControl(d, nullptr));
}

TEST_F(ControlFactories, ADescriptorLooksItsClassUpOnce)
{
    factory->RegisterControlClass(u"Framework.Button", &CreateDouble);
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"Framework.Button", u"ok", u"", u"S");
    // Clears what earlier tests may have counted.
    Creations = 0;
    EXPECT_TRUE(factory->CreateControl(d, nullptr));
    EXPECT_EQ(d->createFunction, &CreateDouble);
    // The registry still maps the class to CreateDouble. Only a factory that trusts the
    // descriptor's own createFunction now returns null and leaves the count at 1.
    d->createFunction = &CreateOther;
    EXPECT_FALSE(factory->CreateControl(d, nullptr)) << "the cached function is used";
    EXPECT_EQ(Creations, 1);
}

TEST_F(ControlFactories, AFailingJsonLoadFallsBackToTheXmlDocuments)
{
    // One root stands for one skin: the skin's name comes from the attached skin descriptor and
    // its top-level controls are the root's children.
    RCPtr<LControlDescriptor> root = LControlDescriptor::Create(u"Skin", u"", u"", u"");
    root->AttachSkinDescriptor(LSkinDescriptor::Create(u"Default", u"", u"", u"", u""));
    root->InsertChild(LControlDescriptor::Create(u"Framework.Panel", u"main", u"", u"Default"));
    xml->mRoots = {root};
    StringTableEntry entry;
    entry.texts[LanguageEnglish] = u"Hello";
    xml->mTables[{WideString(), WideString(u"Panel")}] = LStringTable::BuildFromEntries({{u"HELLO", entry}});

    EXPECT_EQ(factory->LoadApplicationDescriptor(u"::", 7), 0);
    // Pins the order: JSON is tried first and its folder set before the load, then the XML source,
    // the string tables, the skins, and last the strings applied to each root. With the source
    // "::" the document names follow it directly, without separator or extension.
    EXPECT_EQ(log, (std::vector<std::string>{"json folder ::", "json load Application.dsc", "xml source ::",
                                             "xml strings ::APP_STRINGS ::FRAMEWORK_STRINGS", "xml skins ::APP_SKINS",
                                             "xml apply Default"}));
    EXPECT_EQ(factory->GetStorageKind(), StorageXml);
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 0);
    ASSERT_EQ(factory->GetSkinCount(), 1);
    EXPECT_TRUE(factory->FindControlDescriptor(u"main", nullptr));
    ASSERT_TRUE(factory->GetCurrentStringTable());
    EXPECT_EQ(factory->GetCurrentStringTable()->secondLanguage, LanguageEnglish);
    EXPECT_EQ(Text(factory->ResolveImagePath(u"a.png")), u"xml");

    log.clear();
    // JSON still fails from its default, so now both storages fail and the load has nothing left
    // to fall back to.
    xml->mResult = E_FAIL;
    EXPECT_EQ(factory->LoadApplicationDescriptor(u"C:\\skins", 7), E_FAIL);
    // Entries 0 to 2 are the JSON folder, the JSON load and the XML source. A folder as source
    // gives file names with a backslash and .xml, unlike the bare names after "::".
    EXPECT_EQ(log[3], "xml strings C:\\skins\\StringTables.xml C:\\skins\\FrameworkStrings.xml");
    // A failed load resets the storage kind even though the model of the earlier load is kept.
    EXPECT_EQ(factory->GetStorageKind(), StorageNone);
    EXPECT_EQ(factory->GetSkinCount(), 1) << "the descriptor stays as it was";
}

TEST_F(ControlFactories, AJsonLoadSetsTheLanguageAndTheFirstSkin)
{
    json->mResult = 0;
    json->mDescriptor = LApplicationDescriptor::Create(u"app", {Skin(u"Default", {u"main"})});
    // 0x0407 has the primary language 7 in its low bits. Since 7 is second in the list, the
    // expected result cannot come from simply taking the first entry, 9.
    json->mDescriptor->locales = {9, 7};
    // Moves the index away from its initial -1, to a skin that does not exist, so the 0 seen
    // afterwards must have been set by the load.
    factory->SetCurrentSkinIndex(3);
    EXPECT_EQ(factory->LoadApplicationDescriptor(u"::", 0x0407), 0);
    EXPECT_EQ(factory->GetCurrentLanguage(), 7);
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 0);
    EXPECT_EQ(factory->GetStorageKind(), StorageJson);
    EXPECT_EQ(Text(factory->ResolveImagePath(u"a.png")), u"json");
}

TEST_F(ControlFactories, ANewModelTriesTheImagesThatFailedAgain)
{
    // The tests compare differences from a starting value, since the counter is not reset here.
    const auto decodes = [] { return gdiplus::GetCallCounts().decodeImage; };
    LoadJson({Skin(u"Default", {u"main"})});
    const std::size_t before = decodes();
    // The resource is no image: the looks that name it after the first do not decode it again.
    EXPECT_FALSE(LoadBitmapByName(u"::A_B_C"));
    // The first attempt failed and was remembered, so this one adds no decode and the count stays
    // at before + 1.
    EXPECT_FALSE(LoadBitmapByName(u"::A_B_C"));
    EXPECT_EQ(decodes(), before + 1);
    LoadJson({Skin(u"Default", {u"main"})});
    // Loading a model forgets the remembered failures, so the same name is decoded once more,
    // giving before + 2.
    EXPECT_FALSE(LoadBitmapByName(u"::A_B_C"));
    EXPECT_EQ(decodes(), before + 2);
    // The editor installs an edited model.
    EXPECT_EQ(factory->SetApplicationDescriptor(json->mDescriptor), 0);
    // The descriptor just installed is the one already in use. Installing it is enough to forget
    // the failures, whether or not its content changed, hence before + 3.
    EXPECT_FALSE(LoadBitmapByName(u"::A_B_C"));
    EXPECT_EQ(decodes(), before + 3);
}

TEST_F(ControlFactories, IndexesThatNameNoSkinFindNothing)
{
    LoadJson({Skin(u"Default", {u"main"}), Skin(u"Dark", {u"main"})});
    // With two skins the valid indexes are 0 and 1. 2 is the first one past the end, -1 is the
    // value before any load, and 5 and -2 lie further out on each side.
    for (LONG index : {5, 2, -1, -2})
    {
        factory->SetCurrentSkinIndex(index);
        // Starting values that would show a write made despite the failure.
        WideString family(u"kept");
        float size = 3;
        LONG style = 4;
        EXPECT_FALSE(factory->FindControlDescriptor(u"main", nullptr)) << index;
        EXPECT_EQ(factory->GetCurrentSkinFont(family, size, style), E_FAIL) << index;
        EXPECT_FALSE(factory->GetCurrentStringTable()) << index;
        EXPECT_FALSE(factory->CreateRootControl(u"main", nullptr, nullptr)) << index;
        EXPECT_EQ(size, 3);
    }
    // A bad index does no lasting harm: choosing a valid one makes the controls findable again.
    factory->SetCurrentSkinIndex(1);
    EXPECT_TRUE(factory->FindControlDescriptor(u"main", nullptr));
}

TEST_F(ControlFactories, SkinFontResults)
{
    RCPtr<LFontDescriptor> unset = LFontDescriptor::CreateDefault();
    RCPtr<LFontDescriptor> family = LFontDescriptor::CreateDefault();
    family->family = u"Nunito";
    // A has a font that sets nothing, B a font with only a family, and C no font at all.
    LoadJson({Skin(u"A", {}, unset), Skin(u"B", {}, family), Skin(u"C", {})});
    const struct
    {
        LONG index;
        HRESULT result;
        const char16_t* family;
        float size;
    } cases[] = {{0, 1, u"kept", 9}, {1, 0, u"Nunito", 9}, {2, 1, u"kept", 3}};
    // A and C both return 1 but differ in what they write: A still sets the size to 9, while C
    // leaves the 3 it was given. B returns 0 with its family and size 9. The style stays 4 in all
    // three.
    for (const auto& c : cases)
    {
        factory->SetCurrentSkinIndex(c.index);
        // Set anew for each case, so a value written for one skin cannot pass as the result of the
        // next.
        WideString name(u"kept");
        float size = 3;
        LONG style = 4;
        EXPECT_EQ(factory->GetCurrentSkinFont(name, size, style), c.result) << c.index;
        EXPECT_EQ(Text(name), c.family);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(style, 4);
    }
}

TEST_F(ControlFactories, RootControlsAreMadeVisibleAttachedAndReskinned)
{
    factory->RegisterControlClass(u"Framework.Panel", &CreateDouble);
    LoadJson({Skin(u"Default", {u"main"})});
    RCPtr<LControlDescriptor> main = factory->FindControlDescriptor(u"main", nullptr);
    // The skin helper sets no layout, so one is attached before its visible flag can be turned
    // off.
    main->SetLayout(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
    main->GetLayout()->visible = false;
    Testing::ApplicationShellDouble shell;
    RCPtr<IRootWindow> window = shell.AddRootWindow("main");
    ControlRCPtr control = factory->CreateRootControl(u"main", window, nullptr);
    ASSERT_TRUE(control);
    // The factory turns the flag on in the skin's own descriptor, not in a copy, so the change
    // stays in the model after the control is made.
    EXPECT_TRUE(main->GetLayout()->visible);
    // Succeeds only if the control came from CreateDouble, the function registered for its class.
    auto* made = dynamic_cast<AppliedRecorder*>(control.Get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(control->GetName(), WideString(u"main"));
    EXPECT_EQ(control->GetRootWindowRef().Get(), window.Get());
    EXPECT_EQ(factory->ReskinRootControl(control), 0);
    // Reskinning applies the descriptor held by the current skin itself, as the pointer comparison
    // shows.
    EXPECT_EQ(made->mApplied.Get(), main.Get());
    EXPECT_EQ(factory->ReskinRootControl(nullptr), E_FAIL);
    // Detaches the control before the shell drops its windows, so it no longer refers to one of
    // them at that point.
    control->SetRootWindow(nullptr);
    shell.mRootWindows.clear();
}

TEST_F(ControlFactories, ClonedChildDescriptorsCarryTheirOwnNameAndLayout)
{
    LoadJson({Skin(u"Default", {u"list"})});
    RCPtr<LControlDescriptor> list = factory->FindControlDescriptor(u"list", nullptr);
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->lOrder = 4;
    RCPtr<LControlDescriptor> item = factory->CloneChildDescriptor(list, layout, u"ItemControl1");
    EXPECT_EQ(Text(item->GetControlName()), u"ItemControl1");
    // The clone takes the given layout object itself, so a later change to that layout shows in
    // the clone as well.
    EXPECT_EQ(item->GetLayout().Get(), layout.Get());
    RCPtr<LControlDescriptor> thumb =
        factory->CloneChildDescriptorWithCreateFunction(list, nullptr, u"thumb", &CreateOther);
    // This test registers no class; the function is the one passed in, stored where CreateControl
    // looks for a cached function.
    EXPECT_EQ(thumb->createFunction, &CreateOther);
    EXPECT_FALSE(thumb->GetLayout());
}

TEST_F(ControlFactories, SavingNeedsASkinSourceRootAndRecordsComeFromTheJsonStorage)
{
    EXPECT_EQ(factory->SaveApplicationDescriptor(nullptr), E_FAIL);
    // The missing root is noticed before any storage is asked to save.
    EXPECT_TRUE(log.empty());
    // Creating the factory is enough to make it the record source; no model has to be loaded.
    EXPECT_EQ(GetSkinRecordSource(), factory.Get());
    // Goes through the global lookup and not the factory, and still reaches the JSON storage while
    // the storage kind is none.
    FindLookDescriptorBase(u"Button", true);
    EXPECT_EQ(log, (std::vector<std::string>{"json look Button"}));
    // Both doubles would return a name, so an empty list means neither was asked.
    EXPECT_TRUE(factory->GetImageFileNames().empty()) << "nothing loaded yet";
}

TEST(ApplicationDescriptors, FindAppSkinTakesTheLaterOfTwoCaseEqualSkins)
{
    RCPtr<LApplicationDescriptor> application =
        LApplicationDescriptor::Create(u"app", {LAppSkin::Create(AppSkinName(u"Dark", {}), nullptr, nullptr, {}),
                                                LAppSkin::Create(AppSkinName(u"DARK", {}), nullptr, nullptr, {})});
    // Compared by pointer, because the two skins differ in nothing but the case of their names.
    EXPECT_EQ(application->FindAppSkin(AppSkinName(u"DARK", {})).Get(), application->GetSkins().GetData()[1].Get());
}

// Two separately built descriptors of one application, so that nothing is shared between them.
RCPtr<LApplicationDescriptor> SampleApplication()
{
    StringTableEntry entry;
    entry.texts[LanguageEnglish] = u"Hello";
    const RCPtr<LControlDescriptor> child = LControlDescriptor::Create(u"Framework.Button", u"ok", u"", u"Default");
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    font->family = u"Arial";
    // Has one skin with a suffix, a font, a string table and one control, so that the edits in the
    // comparison test each find something to change.
    return LApplicationDescriptor::Create(
        u"app", {LAppSkin::Create(AppSkinName(u"Dark", {u"en"}), font, LStringTable::BuildFromEntries({{u"TITLE", entry}}),
                                  {child})});
}

// Needs at least one skin in the application. The reference stays good only while the application
// keeps that skin.
LAppSkin& First(LApplicationDescriptor& application)
{
    return *application.GetSkins().GetData()[0];
}

// Each case edits a fresh sample and compares it with another fresh one, so no edit carries over
// to the next case.
TEST(ApplicationDescriptors, IsSameAsSeesEveryKindOfEdit)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*edit)(LApplicationDescriptor&);
        bool same;
    };
    // The first case is the control: two samples built apart must be equal by content, which makes
    // a false in the others the work of the edit. The case of a skin name counts as a difference
    // here.
    const Case cases[] = {
        {"nothing", [](LApplicationDescriptor&) {}, true},
        {"the name", [](LApplicationDescriptor& a) { a.SetName(u"other"); }, false},
        {"a language", [](LApplicationDescriptor& a) { a.locales.push_back(7); }, false},
        {"a skin name's case", [](LApplicationDescriptor& a) { First(a).SetName(AppSkinName(u"DARK", {u"en"})); }, false},
        {"a suffix", [](LApplicationDescriptor& a) { First(a).SetName(AppSkinName(u"Dark", {})); }, false},
        {"the skin font", [](LApplicationDescriptor& a) { First(a).font = nullptr; }, false},
        {"a text of the string table",
         [](LApplicationDescriptor& a) {
             // Keeps the key TITLE and changes only its text, so comparing the keys or the number
             // of entries would not be enough to notice it.
             StringTableEntry entry;
             entry.texts[LanguageEnglish] = u"Bye";
             First(a).stringTable = LStringTable::BuildFromEntries({{u"TITLE", entry}});
         },
         false},
        {"a top-level control's layout",
         [](LApplicationDescriptor& a) { First(a).GetChildren().GetData()[0]->SetLayout(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor)); },
         false},
        {"a skin more", [](LApplicationDescriptor& a) { a.GetSkins().Add(LAppSkin::Create(AppSkinName(u"x", {}), nullptr, nullptr, {})); }, false},
    };
    for (const Case& c : cases)
    {
        const RCPtr<LApplicationDescriptor> edited = SampleApplication();
        c.edit(*edited);
        // Compared in both directions. With a skin more, the edited side is once the longer and
        // once the shorter list, so a comparison that walks only its own skins would fail one of
        // the two.
        EXPECT_EQ(edited->IsSameAs(SampleApplication().Get()), c.same) << c.what;
        EXPECT_EQ(SampleApplication()->IsSameAs(edited.Get()), c.same) << c.what;
    }
    // Null is a permitted argument and equals no application.
    EXPECT_FALSE(SampleApplication()->IsSameAs(nullptr));
}
} // namespace
} // namespace QV
