/*
 * Runs the three writers of SourceGenerator on small source trees and compares the files they
 * leave byte for byte with expected text. The fixture keeps the generator's inputs, and each test
 * puts the class list, templates or descriptor in place before it asks for a generator, because a
 * generator copies the inputs when it is made. The tests without the fixture check the naming and
 * escaping functions the written sources rest on. The results matter as much as the files: S_OK
 * stands for written, 1 for a file that already held the text, E_FAIL for a failure that leaves
 * stored files alone.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/SourceGenerator.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinEditorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace QV::SkinUtils
{
namespace
{
namespace fs = std::filesystem;
using Testing::Utf8;

// The arguments go in as they are, without JSON escaping, so a caller that wants a quote or
// backslash in a name passes it already escaped. The spacing is the writer's own, since whole
// files are compared with this text.
std::string ClassListEntry(const std::string& name, const std::string& impl, const std::string& base)
{
    return "  {\n   \"Name\": \"" + name + "\",\n   \"C++ Class\": \"" + impl + "\",\n   \"C++ Base Class\": \"" + base +
           "\"\n  }";
}
// The separator goes in front of each entry but the first. With no entries the two line breaks
// meet and leave one blank line between the brackets, and no line break follows the last brace.
std::string ClassList(const std::vector<std::string>& entries)
{
    std::string text = "{\n \"version\": 1,\n \"classes\":\n [\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        text += (i ? ",\n" : "") + entries[i];
    return text + "\n ]\n}";
}

// The include on the first line is there to be dropped or kept: the tests expect it gone for the
// base LPanel, which the fixture lists as a framework class, and kept for LControl, which it does
// not list.
const char HeaderTemplate[] = "#include \"$BaseNameNoL$.h\"\n// $CLASSNAMENOLTOUPPER$ $ClassNameNoL$ $BaseNameNoL$\n"
                              "class $ClassName$ : public $BaseName$\n{\n$ChildrenDeclarations$"
                              "$ChildrenNotificationDeclarations$};\n";
// Placeholders must be spelled as the generator replaces them, $ChildrenNotifiations$ included.
// $BaseName$ is replaced in the header only; here it stands in a comment to show that the source
// keeps it as it is.
const char SourceTemplate[] = "#include \"$ClassNameNoL$.h\" // $BaseName$\nvoid $ClassName$::Init()\n{\n"
                              "$ChildrenDefinitions$$ChildrenNotifiations$}\n$ChildrenNotificationMethods$";
// The parameter list shared by a handler's declaration in the header and its definition in the
// source.
const char Parameters[] =
    "(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & notificationRCPtr)";

class SourceGeneratorTest : public Testing::TempTree
{
protected:
    void SetUp() override
    {
        TempTree::SetUp();
        // LControl is left out on purpose for the expected text: adding it would change what the
        // skeletons of classes based on it are expected to include.
        inputs.frameworkClassNames = {u"LButton", u"LPanel", u"LDialog", u"LScrollView"};
    }
    void TearDown() override
    {
        // The fixture object is destroyed only after TearDown, so without this line inputs would
        // still hold the descriptor while the base takes its tree down.
        inputs.application = nullptr;
        TempTree::TearDown();
    }
    // The generator holds its own copy of inputs, so Register and UseClass have no effect on one
    // made earlier. Each call also starts with an empty report, which the tests that count report
    // lines depend on.
    SourceGenerator Generator() const { return SourceGenerator(SkinSourceTree(Root()), inputs); }
    // Replaces the earlier names rather than adding to them, so a second call in a test stands for
    // a later run with other classes registered.
    void Register(std::vector<WideString> names) { inputs.registeredClasses = std::move(names); }

    // One application skin whose top-level control of class className holds the given children
    // (class, control name).
    void UseClass(const char16_t* className, const std::vector<std::pair<const char16_t*, const char16_t*>>& children)
    {
        const AppSkinName skin(u"Main", {});
        RCPtr<LControlDescriptor> top = LControlDescriptor::CreateForAppSkin(className, u"main", skin);
        top->AttachSkinDescriptor(LSkinDescriptor::Create(u"Default", className, u"", u"", u""));
        // The class name and "Default" given to each child are those of the skin descriptor
        // attached to the top-level control above.
        for (const auto& [childClass, childName] : children)
            top->InsertChild(LControlDescriptor::Create(childClass, childName, className, u"Default"));
        inputs.application = LApplicationDescriptor::Create(u"Panel", {LAppSkin::Create(skin, nullptr, nullptr, {top})});
    }
    // With the folder the registration header's writer makes before the skeletons are written.
    void PutTemplates() const
    {
        fs::create_directories(mRoot / "GeneratedCode");
        Put("SharedComponents/SkeletonTemplates/HeaderTemplate.h", HeaderTemplate);
        Put("SharedComponents/SkeletonTemplates/SourceTemplate.cpp", SourceTemplate);
    }

    GeneratorInputs inputs;
};

TEST(SourceGeneratorNames, IdentifiersAndDerivedClasses)
{
    // The dot becomes "_", and a further "_" goes in front because the result would start with a
    // digit.
    EXPECT_EQ(MakeIdentifier("3D.View"), "_3D_View");
    EXPECT_EQ(MakeIdentifier(""), "_");
    EXPECT_EQ(MakeIdentifier("ok-button"), "ok_button");
    // Replacement works on bytes, not characters: each accented letter is two bytes in UTF-8 and
    // so gives two underscores.
    EXPECT_EQ(MakeIdentifier("\xC3\xA9t\xC3\xA9"), "__t__");
    // The base is chosen by trying Dialog, Panel, View and TabControl in that order, not by
    // position in the name. "Settings.DialogPanel" holds both Dialog and Panel and gets LDialog.
    // "3D.View" gives "L3D_View" without an extra underscore, since the "L" already stands in
    // front of the digit.
    const struct
    {
        const char16_t* name;
        const char* impl;
        const char* base;
    } cases[] = {
        {u"ControlPanel.MainControl", "LControlPanel_MainControl", "LPanel"},
        {u"Settings.DialogPanel", "LSettings_DialogPanel", "LDialog"},
        {u"3D.View", "L3D_View", "LScrollView"},
        {u"Main.TabControl", "LMain_TabControl", "LTabControl"},
        {u"Plain", "LPlain", "LControl"},
    };
    for (const auto& c : cases)
    {
        const ControlClassInfo info = GetControlClassInfo(c.name, {});
        EXPECT_EQ(info, (ControlClassInfo{Utf8(c.name), c.impl, c.base}));
    }
    // A stored entry wins over derivation, but only when it names an implementing class. With that
    // field empty the whole entry is derived anew, so the stored base LPanel gives way to
    // LControl.
    EXPECT_EQ(GetControlClassInfo(u"Plain", {{"Plain", "LMine", "LPanel"}}).implementingClass, "LMine");
    EXPECT_EQ(GetControlClassInfo(u"Plain", {{"Plain", "", "LPanel"}}).baseClass, "LControl") << "empty entry derived";
}

TEST(SourceGeneratorNames, OnlyCppNamesAndEscapedStringsReachTheSources)
{
    // A type name ends up between the angle brackets of LControl::Create in compiled code. Text
    // such as "A>);system(" would close them and add a statement, so brackets must balance and
    // each part of a qualified name must be an identifier.
    const struct
    {
        const char* text;
        bool identifier;
        bool typeName;
    } cases[] = {
        {"LSlider", true, true},          {"_x1", true, true},           {"QV::LSlider", false, true},
        {"LList<QV::LItem>", false, true}, {"LMap<A, B<C> >", false, true}, {"1x", false, false},
        {"", false, false},               {"L..\\x", false, false},      {"A>);system(", false, false},
        {"LList<", false, false},         {"A::", false, false},         {"a\"b", false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsCppIdentifier(c.text), c.identifier) << c.text;
        EXPECT_EQ(IsCppTypeName(c.text), c.typeName) << c.text;
    }
    // Control bytes without a short escape are written as three octal digits. That is the longest
    // octal escape C allows, so a digit following in the text cannot be taken into it.
    EXPECT_EQ(EscapeCString("a\"b\\c\nd\te\x01"), "a\\\"b\\\\c\\nd\\te\\001");
    EXPECT_EQ(EscapeCString("ok-button"), "ok-button");
}

TEST_F(SourceGeneratorTest, AFirstRunListsEveryRegisteredClassButTheFrameworksSorted)
{
    Register({u"Settings.DialogPanel", u"Framework.Button", u"ControlPanel.MainControl", u"Plain"});
    EXPECT_EQ(Generator().WriteControlClassList(), S_OK);
    EXPECT_EQ(Get("AppSkins/Application.classes"),
              ClassList({ClassListEntry("ControlPanel.MainControl", "LControlPanel_MainControl", "LPanel"),
                         ClassListEntry("Plain", "LPlain", "LControl"),
                         ClassListEntry("Settings.DialogPanel", "LSettings_DialogPanel", "LDialog")}));

    // With only a framework class registered, the three entries stored by the first run drop out,
    // and the list is still written, with an empty array.
    Register({u"Framework.Button"});
    EXPECT_EQ(Generator().WriteControlClassList(), S_OK);
    EXPECT_EQ(Get("AppSkins/Application.classes"), "{\n \"version\": 1,\n \"classes\":\n [\n\n ]\n}");
}

TEST_F(SourceGeneratorTest, ALaterRunKeepsStoredEntriesTheirOrderAndEdits)
{
    // One entry for each case: "Plain" keeps its edited class and base, "Gone" is no longer
    // registered and drops out, and the entry with empty fields is filled in where it stands. New
    // classes follow the stored ones in sorted order, so "Another" comes before "New.Thing"
    // although it was registered later.
    Put("AppSkins/Application.classes",
        ClassList({ClassListEntry("Plain", "LMyPlain", "LPanel"), ClassListEntry("Gone", "LGone", "LControl"),
                   ClassListEntry("ControlPanel.MainControl", "", "")}));
    Register({u"New.Thing", u"ControlPanel.MainControl", u"Plain", u"Another"});
    EXPECT_EQ(Generator().WriteControlClassList(), S_OK);
    EXPECT_EQ(Get("AppSkins/Application.classes"),
              ClassList({ClassListEntry("Plain", "LMyPlain", "LPanel"),
                         ClassListEntry("ControlPanel.MainControl", "LControlPanel_MainControl", "LPanel"),
                         ClassListEntry("Another", "LAnother", "LControl"),
                         ClassListEntry("New.Thing", "LNew_Thing", "LControl")}));
}

TEST_F(SourceGeneratorTest, HostileNamesStayJsonStringsAndNeverEnterTheSourcesRaw)
{
    Register({u"a\"b", u"..\\x", u"line\nfeed"});
    EXPECT_EQ(Generator().WriteControlClassList(), S_OK);
    ControlClassList list;
    SourceGenerator reader = Generator();
    ASSERT_EQ(reader.ReadControlClassList(list), S_OK) << "the list reads back as JSON";
    ASSERT_EQ(list.size(), 3u);
    // Sorting puts the name starting with a dot first and the one starting with "a" second, so the
    // name with the line break is at index 2 and comes back unchanged.
    EXPECT_EQ(list[2].name, "line\nfeed");

    // After JSON decoding the second class is L..\..\Evil and the third LY>); system("rm". Neither
    // is a C++ type name, so each is left out of the registrations and adds one report line, while
    // the quote in the first entry's name is only escaped.
    Put("AppSkins/Application.classes",
        ClassList({ClassListEntry("a\\\"b", "La_b", "LControl"),
                   ClassListEntry("x", "L..\\\\..\\\\Evil", "LControl"),
                   ClassListEntry("y", "LY>); system(\\\"rm\\\"", "LControl")}));
    SourceGenerator generator = Generator();
    EXPECT_EQ(generator.WriteControlClassRegistrations(), S_OK);
    EXPECT_EQ(Get("GeneratedCode/ControlClassRegistrations.h"),
              "static void RegisterControlClasses(const ControlFactoryRCPtr & controlFactoryRCPtr)\n{\n"
              "\tcontrolFactoryRCPtr->RegisterControlClass(_T(\"a\\\"b\"), LControl::Create<La_b>);\n}\n");
    EXPECT_EQ(generator.GetReport().size(), 2u);

    // Puts class "x" into use, so that its skeleton is not left out merely for want of an
    // instance. Without the "L", its file stem ..\..\Evil would lead from the skeleton folder up
    // to the root, where backslashes separate folders.
    UseClass(u"x", {});
    PutTemplates();
    SourceGenerator skeletons = Generator();
    EXPECT_EQ(skeletons.WriteControlClassSkeletons(), S_OK);
    EXPECT_FALSE(Has("Evil.cpp"));
    EXPECT_FALSE(Has("AppSkins/Evil.cpp"));
    // Looks at whole paths, which also finds a file on hosts where a backslash is an ordinary
    // character of a file name.
    for (const auto& file : fs::recursive_directory_iterator(mRoot))
        EXPECT_EQ(file.path().string().find("Evil"), std::string::npos) << file.path();
    EXPECT_FALSE(skeletons.GetReport().empty());
}

TEST_F(SourceGeneratorTest, UnchangedRegistrationsLeaveTheFileUntouched)
{
    Put("AppSkins/Application.classes",
        ClassList({ClassListEntry("Plain", "LPlain", "LControl"),
                   ClassListEntry("Slider", "LList<QV::LItem>", "LControl")}));
    const std::string expected = "static void RegisterControlClasses(const ControlFactoryRCPtr & controlFactoryRCPtr)\n{\n"
                                 "\tcontrolFactoryRCPtr->RegisterControlClass(_T(\"Plain\"), LControl::Create<LPlain>);\n"
                                 "\tcontrolFactoryRCPtr->RegisterControlClass(_T(\"Slider\"), LControl::Create<LList<QV::LItem>>);\n"
                                 "}\n";
    EXPECT_EQ(Generator().WriteControlClassRegistrations(), S_OK);
    EXPECT_EQ(Get("GeneratedCode/ControlClassRegistrations.h"), expected);
    const fs::path file = mRoot / "GeneratedCode" / "ControlClassRegistrations.h";
    // Dating the file a day back makes any rewrite visible, however coarse the file system's clock
    // is; comparing the text alone could not tell a rewrite from no write.
    const auto past = fs::last_write_time(file) - std::chrono::hours(24);
    fs::last_write_time(file, past);
    EXPECT_EQ(Generator().WriteControlClassRegistrations(), 1);
    EXPECT_EQ(fs::last_write_time(file), past);
    EXPECT_EQ(Get("GeneratedCode/ControlClassRegistrations.h"), expected);
}

TEST_F(SourceGeneratorTest, ACorruptOrMissingClassListFailsAndTouchesNoFile)
{
    // In turn: cut-off JSON, an entry without its class fields, a name that is a number, an object
    // in place of the array, and a bare array followed by a comment. The three files are put back
    // on each pass, so no case depends on the one before.
    for (const char* corrupt : {"{", "{\"classes\": [{\"Name\": \"a\"}]}", "{\"classes\": [{\"Name\": 1, \"C++ Class\": \"L\", "
                                                                         "\"C++ Base Class\": \"L\"}]}",
                                "{\"classes\": {\"Name\": \"a\"}}", "[1] // comment"})
    {
        Put("AppSkins/Application.classes", corrupt);
        Put("GeneratedCode/ControlClassRegistrations.h", "old");
        Put("GeneratedCode/AppControls_pch.h", "old");
        Register({u"Plain"});
        SourceGenerator generator = Generator();
        EXPECT_EQ(generator.WriteControlClassList(), E_FAIL) << corrupt;
        EXPECT_EQ(generator.WriteControlClassRegistrations(), E_FAIL) << corrupt;
        EXPECT_EQ(generator.WriteControlClassSkeletons(), E_FAIL) << corrupt;
        EXPECT_EQ(Get("AppSkins/Application.classes"), corrupt);
        EXPECT_EQ(Get("GeneratedCode/ControlClassRegistrations.h"), "old");
        EXPECT_EQ(Get("GeneratedCode/AppControls_pch.h"), "old");
        EXPECT_FALSE(generator.GetReport().empty());
    }
    // A missing list stops the registrations just as a corrupt one does. WriteControlClassList
    // differs here: it takes a missing list as a first run and creates it.
    fs::remove(mRoot / "AppSkins" / "Application.classes");
    EXPECT_EQ(Generator().WriteControlClassRegistrations(), E_FAIL);
    EXPECT_EQ(Get("GeneratedCode/ControlClassRegistrations.h"), "old");
}

TEST_F(SourceGeneratorTest, WithoutARootNothingIsWritten)
{
    const SourceGenerator generator(SkinSourceTree(WideString()), inputs);
    // The writers are not const, so they are called on a copy of the const generator.
    SourceGenerator copy = generator;
    EXPECT_EQ(copy.WriteControlClassList(), E_FAIL);
    EXPECT_EQ(copy.WriteControlClassRegistrations(), E_FAIL);
    EXPECT_EQ(copy.WriteControlClassSkeletons(), E_FAIL);
}

TEST_F(SourceGeneratorTest, SkeletonsFollowTheTemplatesWithOneMemberPerChild)
{
    Put("AppSkins/Application.classes",
        ClassList({ClassListEntry("ControlPanel.MainControl", "LMainControl", "LPanel"),
                   ClassListEntry("OkButton", "LOkButton", "LControl"),
                   ClassListEntry("Unused", "LUnused", "LControl")}));
    // The first child's class is in the list and gives LOkButton; the second is not, so its class
    // is derived as LFramework_Button. The member comes from the control name: "ok-button" becomes
    // ok_button, then mOk_buttonRCPtr with its first letter raised. GetChild still gets the name
    // as the descriptor has it, because the lookup at run time uses that one.
    UseClass(u"ControlPanel.MainControl", {{u"OkButton", u"buttonOk"}, {u"Framework.Button", u"ok-button"}});
    PutTemplates();
    EXPECT_EQ(Generator().WriteControlClassSkeletons(), S_OK);
    EXPECT_EQ(Get("AppSkins/SkeletonSources/MainControl.h"),
              "// MAINCONTROL MainControl Panel\nclass LMainControl : public LPanel\n{\n"
              "\tRCPtr<class LOkButton>\t\t\t\tmButtonOkRCPtr;\n"
              "\tRCPtr<class LFramework_Button>\t\t\t\tmOk_buttonRCPtr;\n"
              "\tNHRESULT OnButtonOkNotification" + std::string(Parameters) + ";\n"
              "\tNHRESULT OnOk_buttonNotification" + Parameters + ";\n};\n");
    EXPECT_EQ(Get("AppSkins/SkeletonSources/MainControl.cpp"),
              "#include \"MainControl.h\" // $BaseName$\nvoid LMainControl::Init()\n{\n"
              "\t\tTHROW_IF_NULL(mButtonOkRCPtr = OkButtonRCPtr::Downcast(GetChild(_T(\"buttonOk\"))), \"Child Control Not Found\");\n"
              "\t\tTHROW_IF_NULL(mOk_buttonRCPtr = Framework_ButtonRCPtr::Downcast(GetChild(_T(\"ok-button\"))), \"Child Control Not Found\");\n"
              "\t\tVERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(&LMainControl::OnButtonOkNotification, mButtonOkRCPtr, NID_VALUE_CHANGE)); \n"
              "\t\tVERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(&LMainControl::OnOk_buttonNotification, mOk_buttonRCPtr, NID_VALUE_CHANGE)); \n"
              "}\n"
              "NHRESULT LMainControl::OnButtonOkNotification" + std::string(Parameters) +
                  "\n{\n\treturn NH_FORWARD_TO_BASE;\n}\n\n\n"
                  "NHRESULT LMainControl::OnOk_buttonNotification" + Parameters +
                  "\n{\n\treturn NH_FORWARD_TO_BASE;\n}\n\n\n");
    EXPECT_TRUE(Has("AppSkins/SkeletonSources/OkButton.h")) << "a child is an instance too";
    EXPECT_FALSE(Has("AppSkins/SkeletonSources/Unused.h")) << "no instance, no skeleton";
    // This header follows the class list and not the descriptor, so it includes "Unused.h"
    // although no control uses that class and no skeleton was written for it.
    EXPECT_EQ(Get("GeneratedCode/AppControls_pch.h"),
              "// =============================================================================\n"
              "// $HeadURL:  $\n// \n// Last Check-in: $LastChangedDate:  $  $LastChangedBy:  $  $Change:  $\n//\n"
              "// DESCRIPTION:\n// \n// ---\n// See source control log for revision comments.\n// \n"
              "// =============================================================================\n\n"
              "#if _MSC_VER\n#pragma once\n#endif\n\n#ifndef __APPCONTROLS_H__\n#define __APPCONTROLS_H__\n\n"
              "#include \"MainControl.h\"\n#include \"OkButton.h\"\n#include \"Unused.h\"\n\n#endif // __APPCONTROLS_H__\n");
    EXPECT_EQ(Generator().WriteControlClassSkeletons(), 1) << "the header already holds the text";
}

TEST_F(SourceGeneratorTest, ChildrenWhoseNamesGiveOneMemberGetNoSkeletonAndAReport)
{
    Put("AppSkins/Application.classes",
        ClassList({ClassListEntry("ControlPanel.MainControl", "LMainControl", "LPanel")}));
    // Both names become ok_button as identifiers and would declare one member twice. The class
    // then gets neither file, and the report names the two children in descriptor order. The
    // result remains S_OK because it speaks for "AppControls_pch.h", which is new here.
    UseClass(u"ControlPanel.MainControl", {{u"Framework.Button", u"ok-button"}, {u"Framework.Button", u"ok_button"}});
    PutTemplates();
    SourceGenerator generator = Generator();
    EXPECT_EQ(generator.WriteControlClassSkeletons(), S_OK) << "the other files are still written";
    EXPECT_FALSE(Has("AppSkins/SkeletonSources/MainControl.h"));
    EXPECT_FALSE(Has("AppSkins/SkeletonSources/MainControl.cpp"));
    ASSERT_EQ(generator.GetReport().size(), 1u);
    EXPECT_EQ(generator.GetReport()[0], "no skeleton for LMainControl: the children \"ok-button\" and \"ok_button\" "
                                        "both give the member mOk_buttonRCPtr");
}

TEST_F(SourceGeneratorTest, AControlBaseKeepsItsIncludeAndOnlyQualifyingClassesGetSkeletons)
{
    // Only LPlain qualifies, and its repeated entry counts once. The others fail for one reason
    // each: a template id, a qualified name, a base without the leading "L", and a class of the
    // framework.
    Put("AppSkins/Application.classes",
        ClassList(
            {ClassListEntry("Plain", "LPlain", "LControl"), ClassListEntry("Plain", "LPlain", "LControl"),
             ClassListEntry("Tmpl", "LList<X>", "LControl"), ClassListEntry("Qual", "QV::LQual", "LControl"),
             ClassListEntry("NoL", "LNoL", "Base"), ClassListEntry("Fw", "LButton", "LControl")}));
    UseClass(u"Plain", {});
    PutTemplates();
    EXPECT_EQ(Generator().WriteControlClassSkeletons(), S_OK);
    EXPECT_EQ(Get("AppSkins/SkeletonSources/Plain.h"),
              "#include \"Control.h\"\n// PLAIN Plain Control\nclass LPlain : public LControl\n{\n};\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& file : fs::directory_iterator(mRoot / "AppSkins" / "SkeletonSources"))
        ++files;
    EXPECT_EQ(files, 2u);
    const std::string pch = Get("GeneratedCode/AppControls_pch.h");
    // The match runs from the define to the endif, so "Plain.h" must be the only include. Since
    // this header also takes in classes without an instance, it is this check that shows the other
    // entries do not qualify.
    EXPECT_NE(pch.find("#define __APPCONTROLS_H__\n\n#include \"Plain.h\"\n\n#endif"), std::string::npos) << pch;
}

TEST_F(SourceGeneratorTest, AMissingTemplateWritesNoHalfSkeleton)
{
    Put("AppSkins/Application.classes", ClassList({ClassListEntry("Plain", "LPlain", "LControl")}));
    UseClass(u"Plain", {});
    Put("SharedComponents/SkeletonTemplates/SourceTemplate.cpp", SourceTemplate);
    // PutTemplates is not used here, as it would supply both templates, so the folder for
    // "AppControls_pch.h" is made by hand.
    fs::create_directories(mRoot / "GeneratedCode");
    SourceGenerator onlySource = Generator();
    // A missing header template costs only the header: the source is still written and one line is
    // reported.
    EXPECT_EQ(onlySource.WriteControlClassSkeletons(), S_OK);
    EXPECT_TRUE(Has("AppSkins/SkeletonSources/Plain.cpp"));
    EXPECT_FALSE(Has("AppSkins/SkeletonSources/Plain.h"));
    EXPECT_EQ(onlySource.GetReport().size(), 1u);

    fs::remove_all(mRoot / "AppSkins" / "SkeletonSources");
    Put("SharedComponents/SkeletonTemplates/SourceTemplate.cpp", "");
    Put("SharedComponents/SkeletonTemplates/HeaderTemplate.h", HeaderTemplate);
    // An empty source template stops the header as well, although the header template is now
    // present. The result is 1 because "AppControls_pch.h" still holds the text of the first run.
    EXPECT_EQ(Generator().WriteControlClassSkeletons(), 1);
    // The folder was removed above and is_empty throws for a missing path, so this also shows that
    // the run made the folder again.
    EXPECT_TRUE(fs::is_empty(mRoot / "AppSkins" / "SkeletonSources"));
}
} // namespace
} // namespace QV::SkinUtils
