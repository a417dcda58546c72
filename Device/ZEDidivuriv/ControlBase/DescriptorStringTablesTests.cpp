/*
 * Builds small applications with one to three skins and checks how string tables are collected,
 * merged, found and given their languages, and how skins and their children are identified. Table
 * and Top make a table with one key and a control that holds it. The controls differ in their
 * control name alone, so giving two of them the same name in one skin puts their tables under one
 * identifier. Calls within a test build on each other, because collecting with merging changes the
 * descriptors themselves.
 */
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::Text;

RCPtr<LStringTable> Table(const char16_t* key, const char16_t* english)
{
    // Just the English text is set, so two tables made with the same key and text have equal
    // entries while being different objects.
    StringTableEntry entry;
    entry.texts[LanguageEnglish] = english;
    return LStringTable::BuildFromEntries({{key, entry}});
}

RCPtr<LControlDescriptor> Top(const char16_t* controlName, const RCPtr<LStringTable>& table)
{
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"Framework.Panel", controlName, u"", u"x");
    d->stringTable = table;
    return d;
}

TEST(DescriptorStringTables, EqualTablesUnderOneIdentifierAreSharedDifferentOnesCountAConflict)
{
    // Three separate table objects under one identifier: the first two have equal entries, the
    // third has another text.
    const RCPtr<LControlDescriptor> a = Top(u"main", Table(u"TITLE", u"Panel"));
    const RCPtr<LControlDescriptor> b = Top(u"main", Table(u"TITLE", u"Panel"));
    const RCPtr<LControlDescriptor> c = Top(u"main", Table(u"TITLE", u"Other"));
    RCPtr<LApplicationDescriptor> application =
        LApplicationDescriptor::Create(u"app", {LAppSkin::Create(AppSkinName(u"Default", {}), nullptr, nullptr, {a, b, c})});

    StringTableMap tables;
    // The table of a is stored first, then b and c each meet it with another object. Conflicts are
    // counted by object, so the equal table of b counts too.
    EXPECT_EQ(application->CollectStringTables(tables, false), 2);
    EXPECT_NE(a->stringTable.Get(), b->stringTable.Get()) << "nothing merged without asking";

    // Still 2, since the conflict is counted before the entries are compared. Merging then makes b
    // point to the table of a, and c keeps its own.
    EXPECT_EQ(application->CollectStringTables(tables, true), 2);
    EXPECT_EQ(a->stringTable.Get(), b->stringTable.Get());
    EXPECT_NE(a->stringTable.Get(), c->stringTable.Get());
    EXPECT_EQ(tables.size(), 1u);
    // Now b brings the stored object itself and passes without being counted, so c is the one
    // conflict left.
    EXPECT_EQ(application->CollectStringTables(tables, true), 1) << "only the different table conflicts now";
}

TEST(DescriptorStringTables, TheSkinningSkinIsSkippedButItsKeysAreCollected)
{
    const RCPtr<LStringTable> editorTable = Table(u"EDITOR_ONLY", u"x");
    const RCPtr<LControlDescriptor> editor = Top(u"editor", editorTable);
    RCPtr<LApplicationDescriptor> application = LApplicationDescriptor::Create(
        u"app", {LAppSkin::Create(AppSkinName(u"Default", {}), nullptr, Table(u"APP", u"a"), {Top(u"main", Table(u"MAIN", u"m"))}),
                 LAppSkin::Create(AppSkinName(u"Framework.Skinning", {}), nullptr, nullptr, {editor})});
    StringTableMap tables;
    // The two tables are the first skin's own, under its root identifier, and the one of its
    // control. They have different identifiers, so nothing conflicts.
    EXPECT_EQ(application->CollectStringTables(tables, true), 0);
    EXPECT_EQ(tables.size(), 2u);
    std::set<WideString, WideStringLess> keys;
    application->CollectStringTableKeys(keys);
    std::vector<std::u16string> texts;
    for (const WideString& key : keys)
        texts.push_back(Text(key));
    // The set is sorted, and the key of the editor control is among the rest because gathering
    // keys goes through all skins.
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"APP", u"EDITOR_ONLY", u"MAIN"}));

    // The control and its table exist, yet the lookup passes over their skin and answers the
    // shared empty slot.
    EXPECT_FALSE(application->FindStringTableSlot(editor->GetControlIdentifier())) << "skipped";
    const RCPtr<LAppSkin> skin = application->GetSkins().GetData()[0];
    // A skin's root identifier leads to the table of the skin itself, not to one of its children.
    EXPECT_EQ(application->FindStringTableSlot(skin->GetRootIdentifier()).Get(), skin->stringTable.Get());
}

TEST(DescriptorStringTables, LanguagesFollowTheLocales)
{
    // The requested 0x0407 has the primary language 7 in its low ten bits (0x0407 & 0x3FF). The
    // exact locale wins when it is listed, then the primary language; with neither, the call fails
    // and 9 is expected.
    const struct
    {
        std::vector<ULONG> locales;
        ULONG language;
        HRESULT result;
        ULONG current;
    } cases[] = {
        {{9, 7}, 0x0407, 0, 7},
        {{9}, 0x0407, E_FAIL, 9},
        {{9, 0x0407}, 0x0407, 0, 0x0407},
    };
    for (const auto& c : cases)
    {
        const RCPtr<LControlDescriptor> top = Top(u"main", Table(u"A", u"a"));
        RCPtr<LApplicationDescriptor> application = LApplicationDescriptor::Create(
            u"app", {LAppSkin::Create(AppSkinName(u"Default", {}), nullptr, Table(u"B", u"b"), {top})});
        application->locales = c.locales;
        EXPECT_EQ(application->SetLanguages(c.language, LanguageEnglish), c.result);
        EXPECT_EQ(application->currentLanguage, c.current);
        // Checked for the failing case too: the language in effect reaches the tables of controls
        // and skins even when the requested one was refused.
        EXPECT_EQ(top->stringTable->currentLanguage, c.current);
        EXPECT_EQ(top->stringTable->secondLanguage, LanguageEnglish);
        EXPECT_EQ(application->GetSkins().GetData()[0]->stringTable->currentLanguage, c.current);
    }
}

TEST(ApplicationSkins, NamesMatchIgnoringCaseWithTheSameSuffixes)
{
    RCPtr<LApplicationDescriptor> application = LApplicationDescriptor::Create(
        u"app", {LAppSkin::Create(AppSkinName(u"Dark", {}), nullptr, nullptr, {}),
                 LAppSkin::Create(AppSkinName(u"dark", {}), nullptr, nullptr, {}),
                 LAppSkin::Create(AppSkinName(u"Dark", {u"A", u"B"}), nullptr, nullptr, {})});
    // The first two skins match equally well without regard to case, and the later one is
    // answered.
    EXPECT_EQ(application->FindAppSkin(AppSkinName(u"DARK", {})).Get(), application->GetSkins().GetData()[1].Get());
    EXPECT_EQ(application->FindAppSkin(AppSkinName(u"dark", {u"a", u"b"})).Get(),
              application->GetSkins().GetData()[2].Get());
    // Suffixes must agree in number as well: A alone doesn't find the skin with A and B.
    EXPECT_FALSE(application->FindAppSkin(AppSkinName(u"Dark", {u"A"})));
    // The full name puts two hyphens after the name and joins the suffixes with an underscore,
    // while ToString leaves the suffixes out.
    EXPECT_EQ(Text(application->GetSkins().GetData()[2]->GetName().GetFullName()), u"Dark--A_B");
    EXPECT_EQ(Text(application->GetSkins().GetData()[2]->ToString()), u"Dark");
}

TEST(ApplicationSkins, ChildrenAreReidentifiedUnderTheSkin)
{
    // The class and skin given here are placeholders for a parent. Putting the control into an
    // application skin replaces both in its identifier.
    const RCPtr<LControlDescriptor> top = LControlDescriptor::Create(u"Framework.Panel", u"main", u"C", u"S");
    const RCPtr<LAppSkin> skin = LAppSkin::Create(AppSkinName(u"Default", {u"A"}), nullptr, nullptr, {top});
    EXPECT_EQ(Text(top->GetControlIdentifier()->ToString()), u"-App-:Default--A:main");
    EXPECT_EQ(FindDescriptorIndexByName(*skin, u"main"), 0);
    // Unlike the lookup of skins, this one respects case, and -1 stands for not found.
    EXPECT_EQ(FindDescriptorIndexByName(*skin, u"Main"), -1);
}
} // namespace
} // namespace QV
