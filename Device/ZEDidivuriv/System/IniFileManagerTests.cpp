/*
 * Drives the settings store against real files in a temporary folder made anew for each test. A
 * file is opened to get a handle, values are set and read under dotted keys inside the section
 * named by the version, and saving or closing puts the document on disk, where the tests reopen it
 * or compare its bytes. Result codes carry much of the contract: 0 is success, 1 means the path
 * was already open, -1 is a refusal or a failed save, and -3 is a handle that has been closed.
 * Later tests cover limits, broken input, leftovers of interrupted saves and two stores writing at
 * once.
 */
#include "Device/ZEDidivuriv/System/IniFileManager.h"
#include "Device/ZEDidivuriv/System/XNode.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FileAside.h"

#include "Device/ZEDidivuriv/System/XmlEntityTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace
{
using QV::IniFileHandle;
using QV::LIniFileManager;
using QV::WideString;

// Holds one store and one folder per test. Tests that need a second life of the same file either
// close and reopen it or put a new store in mStore.
class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vantor-settings-XXXXXX";
        // mkdtemp fills in the X's in place, so the pattern has to be a writable array. Failure
        // must end the setup here: with mFolder empty, PathOf would name files in the root folder.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mFolder = pattern;
        mStore = QV::RCPtr<LIniFileManager>(new LIniFileManager);
        EXPECT_EQ(mStore->Initialize(WideString()), 0);
    }
    void TearDown() override
    {
        // The reference goes before the folder does, so that anything the store still does with
        // its files when it ends finds them in place.
        mStore = nullptr;
        std::filesystem::remove_all(mFolder);
    }

    std::string PathOf(const char* name) const { return mFolder + "/" + name; }

    // Expects 0, so it suits a path that is not open yet in mStore; a second open of the same path
    // answers 1 and has to be called directly.
    IniFileHandle Open(const char* name, const char16_t* product = u"VANTOR 8")
    {
        IniFileHandle handle = 0;
        EXPECT_EQ(mStore->OpenFile(WideString(PathOf(name).c_str()), WideString(u"1.0.0"), WideString(product), &handle),
                  0);
        EXPECT_NE(handle, 0u);
        return handle;
    }

    // Returns the bytes unchanged, line ends included. A file that cannot be opened reads as an
    // empty string, so comparing with expected text fails without a separate check.
    std::string Read(const char* name) const
    {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::string mFolder;
    QV::RCPtr<LIniFileManager> mStore;
};

TEST_F(SettingsStore, AMissingFileOpenedAndClosedWithoutChangeIsNeverWritten)
{
    const IniFileHandle file = Open("UserSettings.ini");
    EXPECT_EQ(mStore->CloseFile(file, true), 0);
    EXPECT_FALSE(std::filesystem::exists(PathOf("UserSettings.ini")));
    // The handle is dropped on purpose: CloseAll has to reach open files without being given their
    // handles.
    Open("UserSettings.ini");
    EXPECT_EQ(mStore->CloseAll(), 0);
    EXPECT_FALSE(std::filesystem::exists(PathOf("UserSettings.ini")));
}

TEST_F(SettingsStore, AppSettingsAfterOneChangeIsTheDocumentExpected)
{
    // The product name holds the characters that XML reserves, to show that they are escaped in
    // the Application string.
    const IniFileHandle file = Open("AppSettings.ini", u"VANTOR <8> & Co");
    EXPECT_EQ(mStore->SetInt(file, WideString(u"RendererType"), 0), 0);
    EXPECT_EQ(mStore->CloseAll(), 0);
    // Compared byte for byte: CRLF line ends, one tab per level, the dots of version 1.0.0 turned
    // into underscores, and the product name beside the section and not inside it.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r\n"
                                 "<plist version=\"1.0\">\r\n"
                                 "<dict>\r\n"
                                 "\t<key>Application</key><string>VANTOR &lt;8&gt; &amp; Co</string>\r\n"
                                 "\t<key>1_0_0</key><dict>\r\n"
                                 "\t\t<key>RendererType</key><integer>0</integer>\r\n"
                                 "\t</dict>\r\n"
                                 "</dict>\r\n"
                                 "</plist>\r\n";
    EXPECT_EQ(Read("AppSettings.ini"), expected);

    // Opened with another product name, the file still gives the same section, since the version
    // selects it.
    const IniFileHandle again = Open("AppSettings.ini");
    // Three different numbers tell the outcomes apart: 7 would mean the output was not written, 1
    // that the default was used, and 0 is the stored value.
    LONG value = 7;
    EXPECT_EQ(mStore->GetInt(again, WideString(u"RendererType"), 1, &value), 0);
    EXPECT_EQ(value, 0);
    LONG count = 0;
    EXPECT_EQ(mStore->GetChildCount(again, WideString(), &count), 0);
    // An empty key stands for the version's section. Application lies one level above it and is
    // not counted.
    EXPECT_EQ(count, 1);
    WideString key;
    EXPECT_EQ(mStore->GetChildKey(again, WideString(), 0, &key), 0);
    EXPECT_TRUE(key == WideString(u"RendererType"));
}

TEST_F(SettingsStore, OneHandlePerPathSpelledExactly)
{
    IniFileHandle first = Open("a.ini");
    IniFileHandle second = 0;
    // The path alone decides whether a file is already open: the product differs here and the
    // version is spelled differently, yet the answer is 1 with the first handle.
    EXPECT_EQ(mStore->OpenFile(WideString(PathOf("a.ini").c_str()), WideString(u"1_0_0"), WideString(u"x"), &second), 1);
    EXPECT_EQ(second, first);
    // Paths are compared with case, so this is a second file with its own handle.
    IniFileHandle other = Open("A.ini");
    EXPECT_NE(other, first);
    // "1.0.0" and "1_0_0" name the same section.
    EXPECT_EQ(mStore->SetInt(first, WideString(u"k"), 4), 0);
    LONG value = 0;
    EXPECT_EQ(mStore->GetInt(second, WideString(u"k"), 0, &value), 0);
    EXPECT_EQ(value, 4);
}

struct ConversionCase
{
    // Null leaves the key out of the document, which is how the missing case is made.
    const char* value; // the element stored under key "v" of the section
    LONG defaultValue;
    LONG expected;
};

TEST_F(SettingsStore, GetIntConvertsEachKind)
{
    // The default of 9 comes back just for the missing key. A value of an unsuitable kind gives 0,
    // even the string "12", and reals are cut towards zero: 2.9 gives 2 and -2.9 gives -2.
    const ConversionCase cases[] = {
        {"<string>12</string>", 9, 0},   {"<real>2.9</real>", 9, 2}, {"<real>-2.9</real>", 9, -2},
        {"<true/>", 9, 1},               {"<false/>", 9, 0},         {"<integer>-5</integer>", 9, -5},
        {"<dict/>", 9, 0},               {nullptr, 9, 9},
    };
    for (const auto& c : cases)
    {
        // A bare dict with neither XML declaration nor plist element is enough for the loader.
        std::string document = "<dict><key>1_0_0</key><dict>";
        if (c.value != nullptr)
            document += std::string("<key>v</key>") + c.value;
        document += "</dict></dict>";
        // The temporary stream is destroyed at the end of this statement, so the bytes are in the
        // file before it is opened.
        std::ofstream(PathOf("c.ini")) << document;
        IniFileHandle file = Open("c.ini");
        LONG value = 0;
        EXPECT_EQ(mStore->GetInt(file, WideString(u"v"), c.defaultValue, &value), 0);
        EXPECT_EQ(value, c.expected) << (c.value ? c.value : "missing");
        // Closing makes the next round load the rewritten file; left open, the path would answer 1
        // and keep the old values.
        mStore->CloseFile(file, false);
    }
}

TEST_F(SettingsStore, ArraysGrowShrinkAndRefuseBadIndexes)
{
    const IniFileHandle file = Open("arr.ini");
    // Writing at index 2 of an array that does not exist makes three items, with empty strings at
    // 0 and 1.
    EXPECT_EQ(mStore->SetArrayItemString(file, WideString(u"Recent"), 2, WideString(u"c")), 0);
    LONG count = 0;
    EXPECT_EQ(mStore->GetArraySize(file, WideString(u"Recent"), &count), 0);
    EXPECT_EQ(count, 3);
    WideString item;
    EXPECT_EQ(mStore->GetArrayItemString(file, WideString(u"Recent"), 0, &item), 0);
    EXPECT_TRUE(item.IsEmpty());
    EXPECT_EQ(mStore->GetArrayItemString(file, WideString(u"Recent"), 2, &item), 0);
    EXPECT_TRUE(item == WideString(u"c"));
    EXPECT_EQ(mStore->RemoveArrayItem(file, WideString(u"Recent"), -1), -1);
    // With three items the valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(mStore->RemoveArrayItem(file, WideString(u"Recent"), 3), -1);
    EXPECT_EQ(mStore->RemoveArrayItem(file, WideString(u"Recent"), 0), 0);
    EXPECT_EQ(mStore->GetArraySize(file, WideString(u"Recent"), &count), 0);
    // Both refused removals left the array alone; the one at index 0 took it from three items to
    // two.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(mStore->SetArraySize(file, WideString(u"Recent"), 0), 0);
    EXPECT_EQ(mStore->GetArraySize(file, WideString(u"Recent"), &count), 0);
    EXPECT_EQ(count, 0);
    // A negative count leaves the value that is there.
    EXPECT_EQ(mStore->SetString(file, WideString(u"Name"), WideString(u"keep")), 0);
    EXPECT_EQ(mStore->SetArraySize(file, WideString(u"Name"), -1), -1);
    WideString name;
    EXPECT_EQ(mStore->GetString(file, WideString(u"Name"), WideString(u"default"), &name), 0);
    EXPECT_TRUE(name == WideString(u"keep"));
    // A negative index still makes the key an array, but marks nothing to be saved.
    EXPECT_EQ(mStore->SetArrayItemString(file, WideString(u"Name"), -1, WideString(u"x")), -1);
    EXPECT_EQ(mStore->GetArraySize(file, WideString(u"Name"), &count), 0);
    EXPECT_EQ(count, 0);
    // A file with no other change shows the second half of the rule: the key exists in memory, yet
    // closing with save writes no file.
    const IniFileHandle fresh = Open("negative.ini");
    EXPECT_EQ(mStore->SetArrayItemString(fresh, WideString(u"List"), -1, WideString(u"x")), -1);
    EXPECT_TRUE(mStore->HasKey(fresh, WideString(u"List")));
    EXPECT_EQ(mStore->CloseFile(fresh, true), 0);
    EXPECT_FALSE(std::filesystem::exists(PathOf("negative.ini")));
}

TEST_F(SettingsStore, WritersReplaceOtherKindsAndReadersGiveDefaults)
{
    const IniFileHandle file = Open("k.ini");
    // The dot makes Window a dict that holds Title, so setting Window itself afterwards drops
    // Title with it.
    EXPECT_EQ(mStore->SetString(file, WideString(u"Window.Title"), WideString(u"t")), 0);
    EXPECT_EQ(mStore->SetInt(file, WideString(u"Window"), 3), 0); // the dict becomes an integer
    EXPECT_FALSE(mStore->HasKey(file, WideString(u"Window.Title")));
    WideString text;
    // The default is for a missing key. Window exists but is an integer, so the text comes back
    // empty and not as "d".
    EXPECT_EQ(mStore->GetString(file, WideString(u"Window"), WideString(u"d"), &text), 0);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(mStore->GetString(file, WideString(u"Missing"), WideString(u"d"), &text), 0);
    EXPECT_TRUE(text == WideString(u"d"));
    // Starts at 5 to show that the failing call still sets the count to 0.
    LONG count = 5;
    EXPECT_EQ(mStore->GetChildCount(file, WideString(u"Missing"), &count), -1);
    EXPECT_EQ(count, 0);
}

TEST_F(SettingsStore, AClosedHandleIsStaleForEveryOperation)
{
    const IniFileHandle file = Open("s.ini");
    EXPECT_EQ(mStore->CloseFile(file, false), 0);
    LONG value = 0;
    WideString text;
    EXPECT_EQ(mStore->SaveFile(file), -3);
    // A second close reports the stale handle too, so closing twice can be noticed.
    EXPECT_EQ(mStore->CloseFile(file, true), -3);
    EXPECT_EQ(mStore->GetInt(file, WideString(u"a"), 1, &value), -3);
    EXPECT_EQ(mStore->SetInt(file, WideString(u"a"), 1), -3);
    EXPECT_EQ(mStore->GetString(file, WideString(u"a"), WideString(), &text), -3);
    EXPECT_EQ(mStore->SetString(file, WideString(u"a"), WideString()), -3);
    EXPECT_EQ(mStore->GetChildCount(file, WideString(), &value), -3);
    EXPECT_EQ(mStore->GetChildKey(file, WideString(), 0, &text), -3);
    EXPECT_EQ(mStore->GetArraySize(file, WideString(u"a"), &value), -3);
    EXPECT_EQ(mStore->SetArraySize(file, WideString(u"a"), 1), -3);
    EXPECT_EQ(mStore->GetArrayItemString(file, WideString(u"a"), 0, &text), -3);
    EXPECT_EQ(mStore->SetArrayItemString(file, WideString(u"a"), 0, WideString()), -3);
    EXPECT_EQ(mStore->RemoveArrayItem(file, WideString(u"a"), 0), -3);
    // HasKey has no result code to give, so a stale handle looks like a missing key.
    EXPECT_FALSE(mStore->HasKey(file, WideString()));
}

TEST_F(SettingsStore, AClosedHandleNeverNamesAFileOpenedLater)
{
    const IniFileHandle closed = Open("old.ini");
    EXPECT_EQ(mStore->CloseFile(closed, false), 0);
    // Many opens and closes in a row would bring the old number back if handles were taken from
    // freed slots.
    for (int round = 0; round < 50; ++round)
    {
        const std::string name = "new" + std::to_string(round) + ".ini";
        const IniFileHandle file = Open(name.c_str());
        EXPECT_NE(file, closed);
        EXPECT_EQ(mStore->SetInt(closed, WideString(u"a"), 1), -3);
        // Closing with save would write the file if the set through the old handle had reached it;
        // no file means that it did not.
        EXPECT_EQ(mStore->CloseFile(file, true), 0);
        EXPECT_FALSE(std::filesystem::exists(PathOf(name.c_str()))) << "written through the closed handle";
    }
}

// Repeats one name as nested keys: "k" with 3 levels gives "k.k.k". Any count below 2 gives the
// name alone.
WideString KeyOfLevels(const char16_t* name, int levels)
{
    std::u16string key = name;
    for (int i = 1; i < levels; ++i)
        key += std::u16string(u".") + name;
    return WideString(key.c_str());
}

TEST_F(SettingsStore, AKeyTooDeepToSaveIsRefusedWhereItIsSet)
{
    // The root and the application's dict take two of the writer's 64 levels.
    const IniFileHandle file = Open("deep.ini");
    // With the two outer levels, 63 keys make 65, one more than the writer takes; 62 keys make
    // exactly 64.
    EXPECT_EQ(mStore->SetInt(file, KeyOfLevels(u"k", 63), 1), -1);
    EXPECT_EQ(mStore->SetString(file, KeyOfLevels(u"k", 71), WideString(u"v")), -1);
    // Array items need a level of their own, so the limit is one key lower: 2 + 62 + 1 = 65 is
    // refused, while 61 keys make 64.
    EXPECT_EQ(mStore->SetArraySize(file, KeyOfLevels(u"a", 62), 1), -1);
    EXPECT_EQ(mStore->SetArrayItemString(file, KeyOfLevels(u"a", 62), 0, WideString(u"v")), -1);
    // A refusal must come before any part of the path is created; otherwise the outer dicts would
    // stay behind as empty keys.
    EXPECT_FALSE(mStore->HasKey(file, WideString(u"k")));
    EXPECT_FALSE(mStore->HasKey(file, WideString(u"a")));

    EXPECT_EQ(mStore->SetInt(file, KeyOfLevels(u"k", 62), 7), 0);
    EXPECT_EQ(mStore->SetArrayItemString(file, KeyOfLevels(u"a", 61), 0, WideString(u"v")), 0);
    EXPECT_EQ(mStore->CloseFile(file, true), 0);
    // Reading back at the full depth shows that the loader accepts as many levels as the writer
    // produces.
    const IniFileHandle again = Open("deep.ini");
    LONG value = 0;
    EXPECT_EQ(mStore->GetInt(again, KeyOfLevels(u"k", 62), 0, &value), 0);
    EXPECT_EQ(value, 7);
    WideString item;
    EXPECT_EQ(mStore->GetArrayItemString(again, KeyOfLevels(u"a", 61), 0, &item), 0);
    EXPECT_TRUE(item == WideString(u"v"));
}

TEST_F(SettingsStore, TextADocumentCannotCarryIsRefusedWhereItIsSet)
{
    // None of these can stand in an XML document: control characters other than tab, line feed and
    // carriage return, half of a surrogate pair without its partner, and the two noncharacters
    // U+FFFE and U+FFFF.
    const char16_t* const unwritable[] = {u"a\u0001b", u"\u001F", u"x\xD800", u"\xDC00x", u"\xFFFF", u"\xFFFE"};
    const IniFileHandle file = Open("text.ini");
    for (const char16_t* text : unwritable)
    {
        const WideString bad(text);
        // The same text is tried as a value, an array item, a whole key and the last part of a
        // nested key, since key names are written to the document as well.
        EXPECT_EQ(mStore->SetString(file, WideString(u"Name"), bad), -1);
        EXPECT_EQ(mStore->SetArrayItemString(file, WideString(u"List"), 0, bad), -1);
        EXPECT_EQ(mStore->SetInt(file, bad, 1), -1) << "a key";
        EXPECT_EQ(mStore->SetString(file, WideString(u"Group.") + bad, WideString(u"v")), -1) << "a key";
    }
    EXPECT_EQ(mStore->CloseFile(file, true), 0);
    EXPECT_FALSE(std::filesystem::exists(PathOf("text.ini"))) << "nothing was changed";

    // The space after the second surrogate is needed: without it the hex escape would swallow the
    // "e" of "end". The carriage return is the hard case, because XML readers turn a literal one
    // into a line feed, so it must be written in a form that survives.
    const WideString carried(u"tab\tline\ncr\r\xD83D\xDE00 end");
    const IniFileHandle second = Open("text.ini");
    EXPECT_EQ(mStore->SetString(second, WideString(u"Name"), carried), 0);
    EXPECT_EQ(mStore->SetInt(second, WideString(u"Face\xD83D\xDE00"), 5), 0);
    EXPECT_EQ(mStore->CloseFile(second, true), 0);
    const IniFileHandle third = Open("text.ini");
    WideString read;
    EXPECT_EQ(mStore->GetString(third, WideString(u"Name"), WideString(), &read), 0);
    EXPECT_TRUE(read == carried);
    LONG value = 0;
    EXPECT_EQ(mStore->GetInt(third, WideString(u"Face\xD83D\xDE00"), 0, &value), 0);
    EXPECT_EQ(value, 5);
}

TEST_F(SettingsStore, AnUnreadableFileIsKeptAsideBeforeItIsReplaced)
{
    // Both dict elements lack their end tags, so the document is cut short although the value in
    // it looks complete.
    const std::string broken = "<dict><key>1_0_0</key><dict><key>v</key><integer>3</integer>";
    std::ofstream(PathOf("bad.ini")) << broken;
    ::testing::internal::CaptureStderr();
    // Opening succeeds even though the file cannot be read; the store starts with no values from
    // it.
    const IniFileHandle file = Open("bad.ini");
    EXPECT_EQ(mStore->SetInt(file, WideString(u"w"), 1), 0);
    EXPECT_EQ(mStore->SaveFile(file), 0);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("bad.ini.bak"), std::string::npos);
    EXPECT_EQ(Read("bad.ini.bak"), broken);
    EXPECT_NE(Read("bad.ini").find("<key>w</key><integer>1</integer>"), std::string::npos);
}

// A few hundred bytes of nested entities once made a string of millions of characters, and every
// later save too large to write: the user's settings were silently never saved again.
TEST_F(SettingsStore, AFileThatDeclaresEntitiesIsSetAsideAndTheSettingsSaveAgain)
{
    const QV::Testing::NestedEntities nested = QV::Testing::MakeNestedEntities(5, std::string(64, 'x'));
    const std::string doctype = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\" ";
    // A well-formed section placed in each refused file. If the loader kept what it could, the
    // read below would give 3 and not the default of -1.
    const std::string values = "<key>1_0_0</key><dict><key>kept</key><integer>3</integer></dict>";
    struct Case
    {
        const char* what;
        std::string document;
    };
    const Case cases[] = {
        {"nested entities in a string",
         doctype + nested.declarations + ">\n<plist version=\"1.0\"><dict>" + values + "<key>Name</key><string>" +
             nested.reference + "</string></dict></plist>\n"},
        {"an entity in an attribute", doctype + "[<!ENTITY t \"true\">]>\n<plist version=\"1.0\"><dict visible=\"&t;\">" +
                                          values + "</dict></plist>\n"},
        {"a parameter entity that declares another",
         doctype + "[<!ENTITY % p \"<!ENTITY q 'x'>\"> %p;]>\n<plist version=\"1.0\"><dict>" + values +
             "<key>q</key><string>&q;</string></dict></plist>\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The copy of the round before would take the name, and this round's file would be kept
        // under a numbered one.
        std::filesystem::remove(PathOf("UserSettings.ini.bak"));
        std::ofstream(PathOf("UserSettings.ini"), std::ios::binary) << c.document;
        ::testing::internal::CaptureStderr();
        const IniFileHandle file = Open("UserSettings.ini");
        LONG kept = 0;
        EXPECT_EQ(mStore->GetInt(file, WideString(u"kept"), -1, &kept), 0);
        EXPECT_EQ(kept, -1) << "nothing is taken from a refused file";
        EXPECT_EQ(mStore->SetInt(file, WideString(u"w"), 1), 0);
        EXPECT_EQ(mStore->CloseFile(file, true), 0);
        const std::string messages = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find("UserSettings.ini:2: the document declares the"), std::string::npos) << messages;
        EXPECT_NE(messages.find("UserSettings.ini.bak"), std::string::npos) << messages;
        EXPECT_EQ(Read("UserSettings.ini.bak"), c.document);

        // The replacement must load normally, or the settings would be lost again at the next
        // start.
        const IniFileHandle again = Open("UserSettings.ini");
        LONG written = 0;
        EXPECT_EQ(mStore->GetInt(again, WideString(u"w"), 0, &written), 0);
        EXPECT_EQ(written, 1);
        EXPECT_EQ(mStore->CloseFile(again, false), 0);
    }
}

// Each start of a store over a file broken anew: the store's end rewrites it unchanged, and every
// broken copy stays beside it, the oldest first, up to the bound.
TEST_F(SettingsStore, EveryBrokenFileIsKeptBesideTheOthersAndReplacedAtTheEnd)
{
    // Plays one run of a program: writes the broken file, opens it in a new store, closes
    // everything without a change, and returns the result together with what was printed.
    const auto startAndEnd = [&](const std::string& broken) {
        std::ofstream(PathOf("bad.ini"), std::ios::trunc) << broken;
        mStore = QV::RCPtr<LIniFileManager>(new LIniFileManager);
        ::testing::internal::CaptureStderr();
        Open("bad.ini");
        // Stored before the pair is built: the order in which arguments are evaluated is not
        // fixed, so the capture could otherwise end before the store has closed.
        const LONG closed = mStore->CloseAll();
        return std::make_pair(closed, ::testing::internal::GetCapturedStderr());
    };
    for (int copy = 0; copy < QV::FileAsideCopies; ++copy)
    {
        const std::string broken = "<dict><key>start</key><integer>" + std::to_string(copy) + "</integer>";
        const auto [closed, said] = startAndEnd(broken);
        // The first copy has no number and the later ones count from 1, so copy 3 is
        // "bad.ini.bak.3".
        const std::string kept = copy == 0 ? "bad.ini.bak" : "bad.ini.bak." + std::to_string(copy);
        EXPECT_EQ(closed, 0) << said;
        EXPECT_NE(said.find("kept as " + PathOf(kept.c_str())), std::string::npos) << said;
        EXPECT_EQ(Read(kept.c_str()), broken);
        EXPECT_EQ(Read("bad.ini.bak"), "<dict><key>start</key><integer>0</integer>") << "the first stays";
        // A second run over the rewritten file must be silent; a message here would mean a new
        // copy at every start.
        mStore = QV::RCPtr<LIniFileManager>(new LIniFileManager);
        ::testing::internal::CaptureStderr();
        Open("bad.ini");
        EXPECT_EQ(mStore->CloseAll(), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the rewritten file reads";
    }
    // Past the bound the broken file stays, and the store's end says why.
    const std::string last = "<dict><key>start</key>";
    // Every copy name is taken now. Overwriting one would lose an older file and replacing the
    // original would lose this one, so the close fails with -1 and both are still there.
    const auto [closed, said] = startAndEnd(last);
    EXPECT_EQ(closed, -1);
    EXPECT_NE(said.find("left in place"), std::string::npos) << said;
    EXPECT_NE(said.find("bad.ini.bak.9"), std::string::npos) << said;
    EXPECT_EQ(Read("bad.ini"), last);
    EXPECT_EQ(Read("bad.ini.bak.9"), "<dict><key>start</key><integer>9</integer>");
}

TEST_F(SettingsStore, AFailedSaveKeepsTheChangesForTheNextTry)
{
    const IniFileHandle file = Open("x.ini");
    EXPECT_EQ(mStore->SetInt(file, WideString(u"a"), 1), 0);
    // The new document cannot take the file's place while a folder that is not empty holds it.
    std::filesystem::create_directories(PathOf("x.ini/in"));
    EXPECT_EQ(mStore->SaveFile(file), -1);
    std::filesystem::remove_all(PathOf("x.ini"));
    // Nothing is set between the two tries, so this writes only if the failed save left the change
    // marked as unsaved.
    EXPECT_EQ(mStore->SaveFile(file), 0);
    EXPECT_NE(Read("x.ini").find("<key>a</key><integer>1</integer>"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(mFolder))
        EXPECT_EQ(entry.path().filename(), "x.ini") << "no half-made document stays behind";
}

// What saves killed halfway leave: torn documents under every temporary name older versions used,
// and one of a save's own. Beside them, files of other names.
class LeftTemporaries : public SettingsStore
{
protected:
    void SetUp() override
    {
        // Comes first because it creates the folder that Leave writes to.
        SettingsStore::SetUp();
        Leave("s.ini.new");
        for (int i = 1; i <= 99; ++i)
            Leave("s.ini." + std::to_string(i) + ".new");
        Leave("s.ini.0123456789abcdef.new");
        // Names close to a temporary of s.ini that are not one: a word in place of the number,
        // another file's temporary, a backup, and a longer ending. A save that cleaned up by a
        // loose pattern would take them.
        for (const char* other : {"s.ini.notes.new", "t.ini.new", "s.ini.bak", "s.ini.1.new.txt"})
            Leave(other);
    }
    void Leave(const std::string& name) const { std::ofstream(mFolder + "/" + name) << "<dict><key>torn</key>"; }
    // A set, because the order in which a folder is listed is not defined.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(mFolder))
            names.insert(entry.path().filename().string());
        return names;
    }
    // What the folder holds after a successful save. SetUp does not create s.ini; the first save
    // does.
    const std::set<std::string> others{"s.ini", "s.ini.notes.new", "t.ini.new", "s.ini.bak", "s.ini.1.new.txt"};
};

TEST_F(LeftTemporaries, NeverStopASaveAndAreTakenAwayByIt)
{
    const IniFileHandle file = Open("s.ini");
    for (int i = 0; i < 5; ++i)
    {
        // The number changes each round because setting an equal value marks nothing, and the save
        // would then have no reason to write.
        ASSERT_EQ(mStore->SetInt(file, WideString(u"a"), i), 0);
        ASSERT_EQ(mStore->SaveFile(file), 0) << i;
        EXPECT_NE(Read("s.ini").find("<key>a</key><integer>" + std::to_string(i) + "</integer>"), std::string::npos);
        EXPECT_EQ(Names(), others) << "none left, none piled up, nothing else taken";
    }
}

// A save puts a new file in the old one's place as the old one was: its mode stays. A file that no
// one may write is not replaced; the save fails and leaves nothing beside it.
TEST_F(LeftTemporaries, KeepTheFilesModeAndNeverReplaceAReadOnlyFile)
{
    namespace fs = std::filesystem;
    const IniFileHandle file = Open("s.ini");
    ASSERT_EQ(mStore->SetInt(file, WideString(u"a"), 1), 0);
    ASSERT_EQ(mStore->SaveFile(file), 0);
    // Owner-only access is narrower than what a new file usually gets, so finding it after the
    // save shows that the mode was carried over.
    const fs::perms own = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(PathOf("s.ini"), own);
    ASSERT_EQ(mStore->SetInt(file, WideString(u"a"), 2), 0);
    ASSERT_EQ(mStore->SaveFile(file), 0);
    EXPECT_EQ(fs::status(PathOf("s.ini")).permissions(), own);
    EXPECT_NE(Read("s.ini").find("<key>a</key><integer>2</integer>"), std::string::npos);

    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // Renaming over a file needs write permission on the folder and not on the file, so a
    // read-only file stays only because the store refuses to replace it.
    fs::permissions(PathOf("s.ini"), readOnly);
    const std::string kept = Read("s.ini");
    ASSERT_EQ(mStore->SetInt(file, WideString(u"a"), 3), 0);
    EXPECT_EQ(mStore->SaveFile(file), -1);
    EXPECT_EQ(Read("s.ini"), kept);
    EXPECT_EQ(fs::status(PathOf("s.ini")).permissions(), readOnly);
    EXPECT_EQ(Names(), others) << "nothing left beside it";
    ::testing::internal::CaptureStderr();
    // The value 3 is still unsaved, so closing tries again, fails again and has to say so.
    EXPECT_EQ(mStore->CloseAll(), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("s.ini: settings could not be saved"), std::string::npos);
}

// Two programs saving one file at the same time: each save succeeds, none takes the other's file
// in progress for one left behind, and a reader always finds a whole document.
TEST_F(LeftTemporaries, TwoStoresSavingOneFileAtOnceEachWriteWholeDocuments)
{
    constexpr int Saves = 40;
    // A long value makes each write take longer, which gives the reader more chance to meet a
    // half-written file.
    const std::string padding(20000, 'p');
    std::atomic<bool> writing{true};
    std::atomic<int> failedSaves{0};
    std::atomic<int> unreadable{0};
    // Each thread has a store of its own, as two programs would, so the file on disk is all they
    // share.
    const auto saver = [&](const char16_t* who) {
        QV::RCPtr<LIniFileManager> store(new LIniFileManager);
        IniFileHandle file = 0;
        store->OpenFile(WideString(PathOf("s.ini").c_str()), WideString(u"1.0.0"), WideString(u"VANTOR 8"), &file);
        for (int i = 0; i < Saves; ++i)
        {
            store->SetString(file, WideString(u"who"), WideString(who));
            // The number at the end changes the value each round, so that each save has something
            // to write.
            store->SetString(file, WideString(u"padding"), WideString((padding + std::to_string(i)).c_str()));
            if (store->SaveFile(file) != 0)
                ++failedSaves;
        }
    };
    std::thread reader([&] {
        // Until the first save there is no file, and that is not an error. Once it exists, a
        // failed load counts as a torn document.
        while (writing)
            if (std::filesystem::exists(PathOf("s.ini")))
            {
                std::unique_ptr<QV::XNode> document(QV::XNode::LoadFromFile(PathOf("s.ini").c_str(), nullptr));
                if (!document)
                    ++unreadable;
            }
    });
    std::thread first(saver, u"first");
    std::thread second(saver, u"second");
    first.join();
    second.join();
    // Cleared after both writers have ended, so the reader watches all their saves and then leaves
    // its loop.
    writing = false;
    reader.join();

    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(unreadable, 0);
    EXPECT_EQ(Names(), others);
    const IniFileHandle file = Open("s.ini");
    WideString who;
    mStore->GetString(file, WideString(u"who"), WideString(), &who);
    // Either writer may have saved last; what matters is that the file holds one complete value.
    EXPECT_TRUE(who == WideString(u"first") || who == WideString(u"second"));
}

TEST_F(SettingsStore, EveryFileItSavesItReadsBack)
{
    // Past the limit of 4 * 1024 * 1024 = 4,194,304 bytes by length alone.
    const std::u16string huge(5'000'000, u'x');
    // Short enough as plain text, but 800,000 * 6 = 4,800,000 bytes in the file, so the check has
    // to measure the escaped form.
    const std::u16string quotes(800'000, u'"'); // six bytes each once escaped
    const IniFileHandle file = Open("s.ini");
    ASSERT_EQ(mStore->SetInt(file, WideString(u"kept"), 42), 0);
    EXPECT_EQ(mStore->SetString(file, WideString(u"big"), WideString(huge.c_str())), -1);
    EXPECT_EQ(mStore->SetString(file, WideString(u"big"), WideString(quotes.c_str())), -1);
    EXPECT_EQ(mStore->SetArrayItemString(file, WideString(u"list"), 3, WideString(huge.c_str())), -1);
    EXPECT_FALSE(mStore->HasKey(file, WideString(u"big"))) << "a refused value leaves no trace";
    // Up to the limit a value is taken, and replacing it with one as large is no growth.
    const std::u16string large(3'000'000, u'y');
    EXPECT_EQ(mStore->SetString(file, WideString(u"large"), WideString(large.c_str())), 0);
    // Passes because the old value's size is given back first; adding the two would make 6,000,000
    // bytes.
    EXPECT_EQ(mStore->SetString(file, WideString(u"large"), WideString(std::u16string(3'000'000, u'z').c_str())), 0);
    // This one adds to what is there: 3,000,000 + 1,500,000 = 4,500,000 bytes, over the limit,
    // although the value would fit in a file of its own.
    EXPECT_EQ(mStore->SetString(file, WideString(u"more"), WideString(std::u16string(1'500'000, u'w').c_str())), -1);
    EXPECT_EQ(mStore->CloseFile(file, true), 0);
    EXPECT_LE(std::filesystem::file_size(PathOf("s.ini")), std::size_t{4 * 1024 * 1024});

    const IniFileHandle again = Open("s.ini");
    LONG kept = 0;
    EXPECT_EQ(mStore->GetInt(again, WideString(u"kept"), 0, &kept), 0);
    EXPECT_EQ(kept, 42);
    WideString value;
    mStore->GetString(again, WideString(u"large"), WideString(), &value);
    EXPECT_EQ(value.GetLength(), 3'000'000);
}

TEST_F(SettingsStore, AFileThatWouldGrowPastWhatTheLoaderReadsIsLeftAsItIs)
{
    // Written compactly by another program: 3.5 MB that the store's own form makes 21 MB.
    const std::string compact = "<dict><key>1_0_0</key><dict><key>q</key><string>" + std::string(3'500'000, '"') +
                                "</string><key>n</key><integer>1</integer></dict></dict>";
    std::ofstream(PathOf("c.ini"), std::ios::binary) << compact;
    const IniFileHandle file = Open("c.ini");
    LONG n = 0;
    EXPECT_EQ(mStore->GetInt(file, WideString(u"n"), 0, &n), 0);
    EXPECT_EQ(n, 1);
    // The new number is as short as the old one; it is refused because the document around it,
    // with 3,500,000 quotes at six bytes each, could no longer be read back.
    EXPECT_EQ(mStore->SetInt(file, WideString(u"n"), 2), -1);
    // The change is lost: the store's end says so, as for a file it cannot write.
    ::testing::internal::CaptureStderr();
    // Differs from a refused value in a file that can be saved, where closing still gives 0.
    EXPECT_EQ(mStore->CloseAll(), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("c.ini: settings could not be saved"), std::string::npos);
    EXPECT_EQ(Read("c.ini"), compact);
}

TEST_F(SettingsStore, SettingWhatTheFileAlreadyHoldsWritesNothing)
{
    const IniFileHandle file = Open("same.ini");
    ASSERT_EQ(mStore->SetInt(file, WideString(u"i"), 7), 0);
    ASSERT_EQ(mStore->SetString(file, WideString(u"s"), WideString(u"text")), 0);
    ASSERT_EQ(mStore->SetArrayItemString(file, WideString(u"a"), 1, WideString(u"two")), 0);
    ASSERT_EQ(mStore->SetArraySize(file, WideString(u"b"), 2), 0);
    ASSERT_EQ(mStore->SaveFile(file), 0);
    // With the file gone from the disk, only a save would bring it back.
    std::filesystem::remove(PathOf("same.ini"));
    // Repeats the four setters with equal values, arrays included: item 1 of "a" is "two" already
    // and "b" has its two items.
    EXPECT_EQ(mStore->SetInt(file, WideString(u"i"), 7), 0);
    EXPECT_EQ(mStore->SetString(file, WideString(u"s"), WideString(u"text")), 0);
    EXPECT_EQ(mStore->SetArrayItemString(file, WideString(u"a"), 1, WideString(u"two")), 0);
    EXPECT_EQ(mStore->SetArraySize(file, WideString(u"b"), 2), 0);
    EXPECT_EQ(mStore->CloseFile(file, true), 0);
    EXPECT_FALSE(std::filesystem::exists(PathOf("same.ini")));
}

} // namespace
