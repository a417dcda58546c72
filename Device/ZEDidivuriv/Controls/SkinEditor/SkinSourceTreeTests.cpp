/*
 * Pins down the skin-source rules from pure text up to look-ups on disk. The first tests need no
 * files: the grammar of skin file names, the names allowed in a path, the folder texts and the
 * root that its first read settles. The fixtures derived from TempTree then put small files under
 * a root of their own and ask which one is chosen, first in a single folder, then across a whole
 * tree. Only the root test touches the process-wide root; the others build their own
 * SkinSourceTree or pass folders directly.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinSourceTree.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinEditorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV::SkinUtils
{
namespace
{
using Testing::TempTree;

// Copies each name into a std::string while the temporary from ToNarrow still lives, so that the
// lists can be compared and printed by value.
std::vector<std::string> Utf8List(const NameList& names)
{
    std::vector<std::string> out;
    for (const WideString& name : names)
        out.push_back(name.ToNarrow().GetBuffer());
    return out;
}

NameList Wide(const std::vector<const char16_t*>& texts)
{
    NameList out;
    for (const char16_t* text : texts)
        out.emplace_back(text);
    return out;
}

// An underscore separates suffixes only once the current suffix has a character; one that comes
// earlier belongs to the suffix. So "Dark__Big" gives "Dark" and "_Big", while "a_b_" ends with an
// empty third suffix. A bare "--" likewise gives one empty suffix, not none.
TEST(SkinFileName, ParsesSkinNameAndSuffixesOrRefusesWithOutputsEmptied)
{
    const struct
    {
        const char16_t* path;
        HRESULT result;
        const char* skin;
        std::vector<std::string> suffixes;
    } cases[] = {
        {u"C:\\Skins\\Main--Dark_Large.skn", S_OK, "Main", {"Dark", "Large"}},
        {u"/skins/Main.skn", S_OK, "Main", {}},
        {u"Main--.skn", S_OK, "Main", {""}},
        {u"Main--Dark__Big.skn", S_OK, "Main", {"Dark", "_Big"}},
        {u"Main--_Big.skn", S_OK, "Main", {"_Big"}},
        {u"Main--a_b_.skn", S_OK, "Main", {"a", "b", ""}},
        {u"--Dark.skn", E_INVALIDARG, "", {}},
        {u"Main.SKN", E_INVALIDARG, "", {}},
        {u".skn", E_INVALIDARG, "", {}},
        {u"Main.skn.bak", E_INVALIDARG, "", {}},
    };
    for (const auto& c : cases)
    {
        // Both outputs start with stale content, so the refused rows also show that a failure
        // empties them.
        WideString skin(u"stale");
        NameList suffixes = Wide({u"stale"});
        EXPECT_EQ(ParseSkinFileName(c.path, skin, suffixes), c.result) << Testing::Utf8(c.path);
        EXPECT_EQ(std::string(skin.ToNarrow().GetBuffer()), c.skin);
        EXPECT_EQ(Utf8List(suffixes), c.suffixes);
    }
}

TEST(SkinPathPart, OnlyPlainFileNamesMayNameAFile)
{
    const struct
    {
        const char16_t* name;
        bool safe;
    } cases[] = {
        {u"Framework.Button", true}, {u"Main--Dark.skn", true}, {u"", false},        {u".", false},
        {u"..", false},              {u"..\\x", false},         {u"a/b", false},     {u"C:x", false},
        {u"a\"b", false},            {u"a*", false},            {u"a?", false},      {u"a<b>", false},
        {u"a|b", false},             {u"a\nb", false},          {u"trailing.", false}, {u"trailing ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSafePathPart(c.name), c.safe) << Testing::Utf8(c.name);
}

// The rootless tree must still give the relative text with its leading backslash; callers
// therefore have to ask IsSet and cannot judge by an empty folder text.
TEST(SkinSourceFolders, EachGetterJoinsTheRootWithOneBackslash)
{
    const SkinSourceTree tree(u"R");
    const SkinSourceTree none{WideString()};
    const struct
    {
        WideString (SkinSourceTree::*getter)() const;
        const char* relative;
    } cases[] = {
        {&SkinSourceTree::GetAppSkinsFolder, "\\AppSkins"},
        {&SkinSourceTree::GetSkinSourceImagesFolder, "\\Images"},
        {&SkinSourceTree::GetGeneratedCodeFolder, "\\GeneratedCode"},
        {&SkinSourceTree::GetSharedImagesFolder, "\\SharedComponents\\Images"},
        {&SkinSourceTree::GetSharedLooksFolder, "\\SharedComponents\\Looks"},
        {&SkinSourceTree::GetSharedNonClientListsFolder, "\\SharedComponents\\NonClientLists"},
        {&SkinSourceTree::GetSharedPartsFolder, "\\SharedComponents\\Parts"},
        {&SkinSourceTree::GetSharedSkinsFolder, "\\SharedComponents\\Skins"},
        {&SkinSourceTree::GetSkeletonTemplatesFolder, "\\SharedComponents\\SkeletonTemplates"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Testing::Utf8((tree.*c.getter)()), std::string("R") + c.relative);
        EXPECT_EQ(Testing::Utf8((none.*c.getter)()), c.relative);
    }
    EXPECT_TRUE(tree.IsSet());
    EXPECT_FALSE(none.IsSet());
}

// The order of the calls is the test. The two refused roots come before any read here, and the
// root cannot be unset afterwards, so no earlier code in the same process may settle it to another
// value.
TEST(SkinSourceRoot, IsSettledByItsFirstReadSoTheFactoryCopyNeverDiffers)
{
    EXPECT_EQ(SetSkinSourceRootFolder(u"R\\"), E_INVALIDARG);
    EXPECT_EQ(SetSkinSourceRootFolder(u"R\n"), E_INVALIDARG);
    // This query counts as the first read and settles the root as empty, which is why the valid
    // root on the next line is refused.
    EXPECT_FALSE(IsSkinSourceFolderSet());
    EXPECT_EQ(SetSkinSourceRootFolder(u"R"), E_FAIL) << "already read above";
    EXPECT_EQ(Testing::Utf8(GetSharedLooksFolder()), "\\SharedComponents\\Looks");
    NameList wanted;
    EXPECT_TRUE(CollectSourceSkins(u"Framework.Button", u"Main", wanted).IsEmpty());
}

class SkinFileChoice : public TempTree
{
protected:
    // Searches the single folder "a" and gives the bare file name, so that a case can be compared
    // without knowing the temporary root. An empty result means that no file fits. Entries removed
    // from the wanted list are lost here, because the list is local.
    std::string Best(const std::vector<const char16_t*>& wantedTexts, const char16_t* skin = u"Main")
    {
        NameList wanted = Wide(wantedTexts);
        const WideString found = FindSourceSkinFiles(skin, wanted, {Root() + WideString(u"\\a")});
        return found.IsEmpty() ? std::string() : Testing::Utf8(GetFileNamePartOf(found));
    }
    static WideString GetFileNamePartOf(const WideString& path)
    {
        // Without a separator find_last_of gives npos, and adding 1 wraps it to 0, so the whole
        // text is kept.
        const std::string text = Testing::Utf8(path);
        return WideString(text.substr(text.find_last_of("\\/") + 1).c_str());
    }
};

// With Dark and Large wanted, Dark scores 2 and Large 1: "Main--Dark_Large" gets 3, "Main--Dark"
// 2, "Main--Large" 1 and plain "Main" 0. Small is not wanted in the fifth row, so
// "Main--Dark_Small" drops out despite its Dark and the plain file wins. With nothing wanted even
// a lone "Main--Dark" fits no more.
TEST_F(SkinFileChoice, EachWantedSuffixOutweighsAllLaterOnes)
{
    const struct
    {
        std::vector<std::string> files;
        std::vector<const char16_t*> wanted;
        const char* best;
    } cases[] = {
        {{"Main.skn", "Main--Large.skn", "Main--Dark.skn"}, {u"Dark", u"Large"}, "Main--Dark.skn"},
        {{"Main.skn", "Main--Large.skn"}, {u"Dark", u"Large"}, "Main--Large.skn"},
        {{"Main--Dark.skn", "Main--Dark_Large.skn", "Main.skn"}, {u"Dark", u"Large"}, "Main--Dark_Large.skn"},
        {{"Main.skn", "Main--Dark_Small.skn"}, {u"Dark", u"Small"}, "Main--Dark_Small.skn"},
        {{"Main.skn", "Main--Dark_Small.skn"}, {u"Dark", u"Large"}, "Main.skn"},
        {{"Main--Dark.skn", "Main.skn"}, {}, "Main.skn"},
        {{"Mainframe.skn", "Main--Dark.skn"}, {}, ""},
        {{"Mainframe.skn"}, {u"Dark"}, ""},
        {{"main--dark.skn"}, {u"DARK"}, "main--dark.skn"},
        {{"Main--Dark.skn", "Main.skn"}, {u"", u"Dark", u""}, "Main--Dark.skn"},
        {{"Main--Dark.SKN"}, {u"Dark"}, ""},
    };
    for (const auto& c : cases)
    {
        // The folder is emptied for each case, since files left by the previous one would compete
        // for the best score.
        std::filesystem::remove_all(mRoot / "a");
        std::filesystem::create_directories(mRoot / "a");
        for (const std::string& file : c.files)
            Put("a/" + file);
        EXPECT_EQ(Best(c.wanted), c.best) << c.files.front();
    }
}

TEST_F(SkinFileChoice, EmptyWantedEntriesLeaveTheCallersListAndDashedNamesFindNothing)
{
    Put("a/Main--Dark.skn");
    // The list is passed by reference and comes back shorter: three entries go in and only "Dark"
    // remains.
    NameList wanted = Wide({u"", u"Dark", u""});
    EXPECT_FALSE(FindSourceSkinFiles(u"Main", wanted, {Root() + WideString(u"\\a")}).IsEmpty());
    EXPECT_EQ(Utf8List(wanted), (std::vector<std::string>{"Dark"}));
    NameList none;
    EXPECT_TRUE(FindSourceSkinFiles(u"Main--Dark", none, {Root() + WideString(u"\\a")}).IsEmpty());
    EXPECT_TRUE(FindSourceSkinFiles(u"", none, {Root() + WideString(u"\\a")}).IsEmpty());
}

// Forty wanted suffixes need more than 32 bits. The first one holds bit 39, and bits 38, 37 and 36
// together make 7 * 2^36, still less than 2^39 = 8 * 2^36, so one early suffix beats three later
// ones.
TEST_F(SkinFileChoice, ManyWantedSuffixesScoreWithoutOverflow)
{
    std::vector<std::u16string> texts;
    NameList wanted;
    for (int i = 0; i < 40; ++i)
        wanted.emplace_back(WideString::FromInt(i, 0));
    Put("a/Main--0.skn");
    Put("a/Main--1_2_3.skn");
    NameList copy = wanted;
    const WideString found = FindSourceSkinFiles(u"Main", copy, {Root() + WideString(u"\\a")});
    EXPECT_EQ(Testing::Utf8(GetFileNamePartOf(found)), "Main--0.skn") << "bit 39 beats bits 38 to 36";

    NameList tooMany;
    // The "<=" makes 63 entries, one beyond the limit of 62.
    for (std::size_t i = 0; i <= MaxWantedSuffixes; ++i)
        tooMany.emplace_back(WideString::FromInt(LONG(i), 0));
    EXPECT_TRUE(FindSourceSkinFiles(u"Main", tooMany, {Root() + WideString(u"\\a")}).IsEmpty());
}

class SkinSourceLookups : public TempTree
{
};

// The first look-up runs before any file exists and so covers missing folders. Then both folders
// hold a plain file with score 0 and the earlier folder keeps the tie. At the end the shared
// "Main--Dark" scores 1 against 0, which shows that the score counts before the folder order.
TEST_F(SkinSourceLookups, AppSkinsComeBeforeSharedSkinsAndMissingFoldersGiveNothing)
{
    const SkinSourceTree tree(Root());
    NameList wanted;
    EXPECT_TRUE(tree.CollectSourceSkins(u"Framework.Button", u"Main", wanted).IsEmpty());
    Put("SharedComponents\\Skins\\Framework.Button\\Main.skn");
    Put("AppSkins\\Framework.Button\\Main.skn");
    const std::string found = Testing::Utf8(tree.CollectSourceSkins(u"Framework.Button", u"Main", wanted));
    EXPECT_NE(found.find("AppSkins"), std::string::npos) << found;
    Put("SharedComponents\\Skins\\Framework.Button\\Main--Dark.skn");
    NameList dark = Wide({u"Dark"});
    EXPECT_NE(Testing::Utf8(tree.CollectSourceSkins(u"Framework.Button", u"Main", dark)).find("SharedComponents"),
              std::string::npos)
        << "a better shared file wins";
}

// Main.skn lies directly in both skin folders, where an empty name, "." or "..\AppSkins" would
// lead. An empty result thus shows that the name was refused, not merely that no file was there.
TEST_F(SkinSourceLookups, ClassNamesThatAreNoPlainFileNameReachNoFolder)
{
    Put("SharedComponents\\Skins\\Main.skn");
    Put("AppSkins\\Main.skn");
    const SkinSourceTree tree(Root());
    for (const char16_t* className : {u"..", u".", u"..\\AppSkins", u"x/..", u""})
    {
        NameList wanted;
        EXPECT_TRUE(tree.CollectSourceSkins(className, u"Main", wanted).IsEmpty())
            << Testing::Utf8(className);
    }
}

TEST_F(SkinSourceLookups, SharedFilesAreFoundOnlyWhenTheyExistAndTheirNameIsPlain)
{
    Put("SharedComponents\\Looks\\Button.lkd");
    Put("SharedComponents\\NonClientLists\\Frame.ncl");
    Put("SharedComponents\\Parts\\Knob.vpt");
    // The extra path level turns Folder.vpt into a directory, so a check for mere existence would
    // wrongly accept it.
    Put("SharedComponents\\Parts\\Folder.vpt\\inner");
    // This file sits exactly where "..\..\Escape" leads from the Looks folder, so the last
    // expectation fails if the name is not checked.
    Put("Escape.lkd");
    const SkinSourceTree tree(Root());
    EXPECT_EQ(Testing::Utf8(tree.GetSharedLookFilePath(u"Button")),
              Testing::Utf8(Root()) + "\\SharedComponents\\Looks\\Button.lkd");
    EXPECT_FALSE(tree.GetSharedNonClientListFilePath(u"Frame").IsEmpty());
    EXPECT_FALSE(tree.GetSharedPartFilePath(u"Knob").IsEmpty());
    EXPECT_TRUE(tree.GetSharedPartFilePath(u"Folder").IsEmpty()) << "a folder is no file";
    EXPECT_TRUE(tree.GetSharedLookFilePath(u"Missing").IsEmpty());
    EXPECT_TRUE(tree.GetSharedLookFilePath(u"..\\..\\Escape").IsEmpty());
}

// Both passes use the same files, so the missing root alone makes the difference; the pass with a
// root proves that the files can be found.
TEST_F(SkinSourceLookups, AnEmptyRootFindsNothingWhereTheSameTreeUnderARootDoes)
{
    Put("SharedComponents\\Looks\\Button.lkd");
    Put("AppSkins\\Framework.Button\\Main.skn");
    for (const bool withRoot : {true, false})
    {
        const SkinSourceTree tree(withRoot ? Root() : WideString());
        NameList wanted;
        EXPECT_EQ(tree.GetSharedLookFilePath(u"Button").IsEmpty(), !withRoot);
        EXPECT_EQ(tree.CollectSourceSkins(u"Framework.Button", u"Main", wanted).IsEmpty(), !withRoot);
    }
}
} // namespace
} // namespace QV::SkinUtils
