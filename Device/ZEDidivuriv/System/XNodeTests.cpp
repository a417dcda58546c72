/*
 * Checks the XNode tree from outside: what the writer puts out, how key paths find and change
 * nodes, what the loader accepts, how files are saved and read, and how long shared nodes live.
 * Trees are built by hand with Add or parsed with Load, and are mostly judged by comparing their
 * written text whole, so a stray tab or a lost node shows. The file tests work in a temporary
 * folder of their own and also compare the list of names in it, which reveals anything a save
 * leaves behind.
 */
#include "Device/ZEDidivuriv/System/XNode.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/FileSystem.h"

#include "Platform/Win32/FifoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using QV::WideString;
using QV::XNode;

// For roots only. A node that has been given a parent is destroyed by its containers, and a Tree
// around it would delete it a second time.
struct TreeDeleter
{
    void operator()(XNode* node) const { delete node; }
};
using Tree = std::unique_ptr<XNode, TreeDeleter>;

// What WriteDocument puts before the root. The line feeds are bare, as an OutputString receives
// them; in a saved file each has a carriage return before it.
constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n";

// EXPECT and not ASSERT, because ASSERT can return only from a void function. After a failed write
// the caller still gets the text made so far.
std::string Written(const XNode& node, unsigned flags)
{
    XNode::OutputString out;
    EXPECT_EQ(node.Write(out, flags), 0);
    return out.text;
}

// The constructor hangs the node under parent, so the returned pointer is borrowed and stays good
// while the parent holds the node.
XNode* Add(XNode& parent, const char* name, std::uint32_t kind)
{
    auto* node = new XNode(&parent, kind);
    node->SetName(name);
    return node;
}

// A refused document gives an empty Tree, which the tests compare with nullptr.
Tree Load(const std::string& text) { return Tree(XNode::LoadFromMemory(text.c_str(), text.size(), "test", nullptr)); }

// Children come out in the order they were added, one tab deeper than their container. The root
// has no tab although plist encloses it, array items have no key, and an empty dict shrinks to a
// single tag.
TEST(XNodeWriter, TheExampleDocumentIsWrittenByteForByte)
{
    Tree root(new XNode(nullptr, XNode::KindDict));
    Add(*root, "Name", XNode::KindString)->SetText("A&B");
    Add(*root, "Count", XNode::KindInteger)->SetInt(3);
    XNode* items = Add(*root, "Items", XNode::KindArray);
    (new XNode(items, XNode::KindString))->SetText("x");
    // The pointer need not be kept: the array holds the node and destroys it.
    new XNode(items, XNode::KindDict);
    Add(*root, "Flag", XNode::KindBool)->AppendText("true");
    const std::string expected = std::string(kHeader) +
                                 "<dict>\n"
                                 "\t<key>Name</key><string>A&amp;B</string>\n"
                                 "\t<key>Count</key><integer>3</integer>\n"
                                 "\t<key>Items</key><array>\n"
                                 "\t\t<string>x</string>\n"
                                 "\t\t<dict/>\n"
                                 "\t</array>\n"
                                 "\t<key>Flag</key><true/>\n"
                                 "</dict>\n"
                                 "</plist>\n";
    EXPECT_EQ(Written(*root, XNode::WriteDocument), expected);
}

// A dict whose children are all volatile is written like an empty one, as <dict/> and not as an
// open and a close tag with nothing between them.
TEST(XNodeWriter, VolatileNodesStayOutUnlessAskedAndAttributesComeInOrder)
{
    Tree root(new XNode(nullptr, XNode::KindDict));
    XNode* hidden = Add(*root, "Hidden", XNode::KindInteger);
    hidden->SetFlag(XNode::FlagVolatile, true);
    EXPECT_EQ(Written(*root, 0), "<dict/>\n");
    EXPECT_EQ(Written(*root, XNode::WriteVolatile), "<dict>\n\t<key>Hidden</key><integer>0</integer>\n</dict>\n");
    // Locked is set before visible, yet visible is expected first: the order in the text does not
    // follow the order of the calls.
    root->SetFlag(XNode::FlagLocked, true);
    root->SetFlag(XNode::FlagVisible, true);
    EXPECT_EQ(Written(*root, 0), "<dict visible=\"true\" locked=\"true\"/>\n");
}

// PathCreate makes dicts of the steps on the way, a and b, and leaves the last one, c, without a
// kind until a value is given.
TEST(XNodeWriter, ARealHasSixDecimalsAndAKindlessNodeOnlyItsIndentation)
{
    Tree root(new XNode(nullptr, XNode::KindDict));
    XNode* c = root->FindPath("a.b.c", XNode::PathCreate);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetKind(), XNode::KindNone);
    // The five tabs are two things run together: three are the indentation of c, which writes no
    // element and no line feed, and two belong to the closing tag of b.
    EXPECT_EQ(Written(*root, 0), "<dict>\n\t<key>a</key><dict>\n\t\t<key>b</key><dict>\n\t\t\t\t\t</dict>\n\t</dict>\n</dict>\n");
    c->SetKind(XNode::KindReal);
    c->AppendText("0.5");
    EXPECT_NE(Written(*root, 0).find("<key>c</key><real>0.500000</real>\n"), std::string::npos);
}

// Whatever a value holds, what the writer makes the reader takes back.
TEST(XNodeWriter, EveryTextReadsBackFromWhatItWrote)
{
    // Each text is used as a name, a string and a data value, so all three ways through writer and
    // loader meet the same bytes.
    const std::string texts[] = {
        "<&>\"'",            // the five escapes
        "line\r\nbreak\rcr", // carriage returns survive
        "bell\x07 and nul-free controls\x1f",
        "bad utf-8 \xC3 \xFF end",
        "emoji \xF0\x9F\x8E\xA7",
    };
    // Two entries differ from what went in. The control characters 0x07 and 0x1F are gone, and the
    // lone lead byte 0xC3 and the byte 0xFF have each become EF BF BD, the UTF-8 form of U+FFFD.
    // The carriage returns come back only because they are written as references; an XML reader
    // turns plain ones into line feeds.
    const std::string expected[] = {
        "<&>\"'", "line\r\nbreak\rcr", "bell and nul-free controls", "bad utf-8 \xEF\xBF\xBD \xEF\xBF\xBD end",
        "emoji \xF0\x9F\x8E\xA7",
    };
    for (std::size_t i = 0; i < std::size(texts); ++i)
    {
        Tree root(new XNode(nullptr, XNode::KindDict));
        XNode* s = Add(*root, texts[i].c_str(), XNode::KindString);
        s->SetText(texts[i].c_str());
        XNode* d = Add(*root, "data", XNode::KindData);
        d->AppendText(texts[i].c_str());
        Tree back = Load(Written(*root, XNode::WriteDocument));
        ASSERT_NE(back, nullptr) << i;
        // ASSERT, because the lines below go through items 0 and 1 without a null check.
        ASSERT_EQ(back->CountChildren(true), 2) << i;
        // GetArrayItem reaches a dict's children too, by position. The texts are wrapped in
        // std::string because two char pointers would be compared by address.
        EXPECT_EQ(std::string(back->GetArrayItem(0)->GetText()), expected[i]) << i;
        EXPECT_EQ(std::string(back->GetArrayItem(0)->GetName()), expected[i]) << i;
        EXPECT_EQ(std::string(back->GetArrayItem(1)->GetText()), expected[i]) << i;
    }
}

// Holds writer and loader to the same limit, so that a tree which can be written can also be read.
TEST(XNodeWriter, ATreeDeeperThanTheReaderTakesIsRefused)
{
    Tree root(new XNode(nullptr, XNode::KindArray));
    XNode* node = root.get();
    // The root is level 1 and the loop adds 62 more, which makes 63 nested arrays, the most the
    // loader takes. The array added after the first write is the 64th.
    for (int depth = 1; depth < XNode::MaxDepth - 1; ++depth)
        node = new XNode(node, XNode::KindArray);
    XNode::OutputString out;
    EXPECT_EQ(root->Write(out, XNode::WriteDocument), 0);
    ASSERT_NE(Load(out.text), nullptr);
    new XNode(node, XNode::KindArray);
    XNode::OutputString deeper;
    EXPECT_EQ(root->Write(deeper, XNode::WriteDocument), XNode::ErrorTooDeep);
}

// One call of FindPath and the whole tree it must leave behind, so changes made on the way to a
// failed lookup are checked as well.
struct PathCase
{
    const char* setup; // a document
    const char* path;
    // The plain values of PathCreate (1), PathCreateVolatile (2) and PathRemove (4); 0 only looks.
    unsigned mode;
    const char* expectedTree; // written without document lines after the call
    bool found;
};

// Creating may change a node's kind to suit the path: Items[3] turns a dict into an array and
// fills places 0 to 3 with dicts, and L.k turns an array into a dict and loses its integer.
// Removing returns null even when the node was there, so found is false for that case.
TEST(XNodePaths, KeyPathsFindCreateAndRemove)
{
    // Keys match without regard to case, and 0x7F matches '_' because the two differ only in bit
    // 0x20. That literal is split in two, since the B would otherwise be read as another digit of
    // the hex escape.
    const PathCase cases[] = {
        {"<dict/>", "a.b.c", 1, "<dict>\n\t<key>a</key><dict>\n\t\t<key>b</key><dict>\n\t\t\t\t\t</dict>\n\t</dict>\n</dict>\n", true},
        {"<dict><key>Items</key><dict/></dict>", "Items[3]", 1,
         "<dict>\n\t<key>Items</key><array>\n\t\t<dict/>\n\t\t<dict/>\n\t\t<dict/>\n\t\t<dict/>\n\t</array>\n</dict>\n",
         true},
        {"<dict><key>L</key><array><integer>1</integer></array></dict>", "L.k", 1,
         "<dict>\n\t<key>L</key><dict>\n\t\t\t</dict>\n</dict>\n", true},
        {"<dict><key>RendererType</key><integer>2</integer></dict>", "RENDERERTYPE", 0,
         "<dict>\n\t<key>RendererType</key><integer>2</integer>\n</dict>\n", true},
        {"<dict><key>A_B</key><integer>2</integer></dict>", "A\x7F"
                                                            "B",
         0, "<dict>\n\t<key>A_B</key><integer>2</integer>\n</dict>\n", true},
        {"<dict><key>G</key><array><array><integer>1</integer></array></array></dict>", "G[0][0]", 0,
         "<dict>\n\t<key>G</key><array>\n\t\t<array>\n\t\t\t<integer>1</integer>\n\t\t</array>\n\t</array>\n</dict>\n",
         true},
        {"<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer></dict>", "a", 4,
         "<dict>\n\t<key>b</key><integer>2</integer>\n</dict>\n", false},
        {"<dict/>", "x", 2, "<dict/>\n", true}, // a volatile node is not written
        {"<dict/>", "missing", 0, "<dict/>\n", false},
        {"<array><integer>5</integer></array>", "[0]", 0, "<array>\n\t<integer>5</integer>\n</array>\n", true},
        // An index past the bound addresses nothing; the key before it is made.
        {"<dict/>", "L[99999999999]", 1, "<dict>\n\t</dict>\n", false},
    };
    for (const auto& c : cases)
    {
        Tree root = Load(c.setup);
        ASSERT_NE(root, nullptr) << c.setup;
        XNode* found = root->FindPath(c.path, c.mode);
        EXPECT_EQ(found != nullptr, c.found) << c.path;
        // Flags 0 leave out the document lines and the volatile nodes. A kindless node shows as
        // bare tabs: after the refused index, L is the one tab before </dict>.
        EXPECT_EQ(Written(*root, 0), c.expectedTree) << c.path;
    }
}

struct NumberCase
{
    const char* element;
    std::int32_t integer;
};

// The prefix picks the base, so 010 is 8 and 0x10 is 16. Text that is no number gives 0, and a
// number too large stops at 2147483647.
TEST(XNodeLoader, NumbersReadInEveryForm)
{
    // The pieces decide the last three cases. A line break after the 7 is a piece of its own and
    // replaces it, giving 0, while "  7 " is one piece and gives 7. In 1&#50;3 the reference
    // stands for the digit 2, so the pieces are 1, 2 and 3, and 3 stays.
    const NumberCase cases[] = {
        {"<integer>0x10</integer>", 16},
        {"<integer>010</integer>", 8},
        {"<integer>-42</integer>", -42},
        {"<integer>junk</integer>", 0},
        {"<integer>99999999999</integer>", 2147483647},
        // A number is read from its last piece: a line break, or what follows a reference.
        {"<integer>\n  7\n</integer>", 0},
        {"<integer>  7 </integer>", 7},
        {"<integer>1&#50;3</integer>", 3},
    };
    for (const auto& c : cases)
    {
        Tree root = Load(std::string("<plist><array>") + c.element + "</array></plist>");
        ASSERT_NE(root, nullptr) << c.element;
        EXPECT_EQ(root->GetArrayItem(0)->GetInt(), c.integer) << c.element;
    }
    // A real takes each piece that converts; the line breaks around it assign nothing.
    Tree real = Load("<array><real>\n2.5\n</real><true>x</true><false/><real>2.5</real></array>");
    ASSERT_NE(real, nullptr);
    EXPECT_FLOAT_EQ(real->GetArrayItem(0)->GetReal(), 2.5f);
    EXPECT_FLOAT_EQ(real->GetArrayItem(3)->GetReal(), 2.5f);
    // The x inside the element is ignored; the element's name alone makes it true.
    EXPECT_TRUE(real->GetArrayItem(1)->GetBool());
    EXPECT_EQ(real->GetArrayItem(1)->GetKind(), XNode::KindBool);
    EXPECT_FALSE(real->GetArrayItem(2)->GetBool());
}

TEST(XNodeLoader, MultiLineDataKeepsEveryLine)
{
    Tree root = Load("<dict><key>D</key><data>QUJD\nREVG\n</data></dict>");
    ASSERT_NE(root, nullptr);
    // The four pieces, two lines and two line feeds, are joined as they came. The node keeps the
    // encoded text and does not decode it.
    EXPECT_EQ(std::string(root->FindPath("D", 0)->GetText()), "QUJD\nREVG\n");
}

// The value TRUE counts as true and is written back in lower case.
TEST(XNodeLoader, AttributesAndTheMissingPlistWrapperAreTakenAsWritten)
{
    Tree root = Load("<dict visible=\"TRUE\" locked=\"true\"><key>a</key><integer>1</integer></dict>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetFlags() & (XNode::FlagVisible | XNode::FlagLocked), XNode::FlagVisible | XNode::FlagLocked);
    // Building the tree must not leave it marked as changed, or a file just read would look as if
    // it needed saving.
    EXPECT_EQ(root->GetFlags() & XNode::FlagDirty, 0u);
    EXPECT_EQ(Written(*root, 0), "<dict visible=\"true\" locked=\"true\">\n\t<key>a</key><integer>1</integer>\n</dict>\n");
    Tree wrapped = Load(std::string(kHeader) + "<dict><key>a</key><integer>1</integer></dict></plist>");
    ASSERT_NE(wrapped, nullptr);
    // The plist element and the dict inside it share one node, so the wrapper adds no level and
    // the result is the same kind of tree as without it.
    EXPECT_EQ(Written(*wrapped, 0), "<dict>\n\t<key>a</key><integer>1</integer>\n</dict>\n");
}

TEST(XNodeLoader, MalformedTextFailsWithOneLineAndTheErrorText)
{
    // A node on the stack works here because no container ever holds it.
    XNode error(nullptr, XNode::KindNone);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(XNode::LoadFromMemory("<dict>\n<key>a</dict>", 0, "settings.ini", &error), nullptr);
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(line, "settings.ini:2: mismatched tag\n");
    EXPECT_EQ(std::string(error.GetText()), "XML Load Error \"mismatched tag\" line 2");
}

// With 64 nested arrays the last start tag is the one refused, though the document is well formed.
TEST(XNodeLoader, NestingPastTheLimitIsRefusedWithAMessage)
{
    std::string deep;
    for (int i = 0; i < XNode::MaxDepth; ++i)
        deep += "<array>";
    for (int i = 0; i < XNode::MaxDepth; ++i)
        deep += "</array>";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Load(deep), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("nesting deeper than 64 levels"),
              std::string::npos);
    // Drops the first <array> (7 characters) and the last </array> (8), 15 in all, which leaves 63
    // nested arrays.
    const std::string fits = deep.substr(7, deep.size() - 15);
    EXPECT_NE(Load(fits), nullptr);
}

// Gives each test a new, empty folder and removes it afterwards, so Names holds nothing but what
// that test and its saves put there.
class XNodeFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal: mkdtemp writes the final name over the six X in
        // place.
        char pattern[] = "/tmp/vantor-xnode-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mFolder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    // Opened as binary so that carriage returns arrive as stored. A file that cannot be opened
    // reads as an empty string.
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // The names in the folder, so that a half-made document left behind shows.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(mFolder))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string mFolder;
};

TEST_F(XNodeFiles, SavedFilesEndLinesWithCarriageReturnsAndLoadBack)
{
    Tree root(new XNode(nullptr, XNode::KindDict));
    Add(*root, "n", XNode::KindInteger)->SetInt(5);
    const std::string path = mFolder + "/a.ini";
    // Flags 0, and yet the file ends with </plist>: SaveToFile adds the document lines without
    // being asked.
    ASSERT_EQ(root->SaveToFile(path.c_str(), 0), 0);
    const std::string text = Read(path);
    EXPECT_NE(text.find("<dict>\r\n\t<key>n</key><integer>5</integer>\r\n</dict>\r\n</plist>\r\n"), std::string::npos);
    Tree back(XNode::LoadFromFile(path.c_str(), nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->FindPath("n", 0)->GetInt(), 5);
    // One name only: the document the save worked on has taken the file's place and left nothing
    // beside it.
    EXPECT_EQ(Names(), std::set<std::string>{"a.ini"});
}

TEST_F(XNodeFiles, AFailedSaveLeavesTheOldFileWhole)
{
    const std::string path = mFolder + "/keep.ini";
    Tree root(new XNode(nullptr, XNode::KindDict));
    Add(*root, "n", XNode::KindInteger)->SetInt(1);
    ASSERT_EQ(root->SaveToFile(path.c_str(), 0), 0);
    const std::string before = Read(path);
    XNode* node = root.get();
    // Adds 64 dicts below the root, 65 levels in all, past what the writer accepts.
    for (int depth = 0; depth < XNode::MaxDepth; ++depth)
        node = Add(*node, "d", XNode::KindDict);
    EXPECT_EQ(root->SaveToFile(path.c_str(), 0), XNode::ErrorTooDeep);
    EXPECT_EQ(Read(path), before);
    EXPECT_EQ(Names(), std::set<std::string>{"keep.ini"});

    // Nor is a document written that the loader would refuse.
    Tree big(new XNode(nullptr, XNode::KindDict));
    // The text alone is as long as the largest file the loader reads, so the tags and the header
    // push the document over the limit.
    Add(*big, "s", XNode::KindString)->SetText(std::string(XNode::MaxDocumentBytes, 'x').c_str());
    EXPECT_EQ(big->SaveToFile(path.c_str(), 0), XNode::ErrorTooLarge);
    EXPECT_EQ(Read(path), before);
    EXPECT_EQ(Names(), std::set<std::string>{"keep.ini"});
}

TEST_F(XNodeFiles, ASaveNeverWritesIntoAnotherSavesDocument)
{
    // Whatever another program is writing beside the file stays its own: a save holds its
    // document open until it has taken the file's place.
    const std::string path = mFolder + "/shared.ini";
    std::set<std::string> others;
    std::vector<std::FILE*> writing;
    for (const char* name : {"shared.ini.new", "shared.ini.1.new", "shared.ini.0123456789abcdef.new"})
    {
        // The x in the mode makes the open fail if the name exists, so each of these files is
        // known to be new. It stays open during the save, as another writer's would.
        writing.push_back(_wfsopen(WideString((mFolder + "/" + name).c_str()).GetBuffer(), u"wbx", _SH_DENYNO));
        ASSERT_NE(writing.back(), nullptr);
        std::fputs("another save", writing.back());
        // Puts the bytes into the file before the save runs. Left in the stream's buffer they
        // would be written at fclose, and could cover up a save that had emptied the file.
        std::fflush(writing.back());
        others.insert(name);
    }
    Tree root(new XNode(nullptr, XNode::KindDict));
    Add(*root, "n", XNode::KindInteger)->SetInt(3);
    ASSERT_EQ(root->SaveToFile(path.c_str(), 0), 0);
    Tree back(XNode::LoadFromFile(path.c_str(), nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->FindPath("n", 0)->GetInt(), 3);
    for (std::FILE* stream : writing)
        std::fclose(stream);
    for (const std::string& name : others)
        EXPECT_EQ(Read(mFolder + "/" + name), "another save") << name;
    // The three foreign files and the saved one, and no fourth .new file.
    others.insert("shared.ini");
    EXPECT_EQ(Names(), others);
}

TEST_F(XNodeFiles, MissingEmptyAndOversizedFilesLoadNothing)
{
    EXPECT_EQ(XNode::LoadFromFile((mFolder + "/none.ini").c_str(), nullptr), nullptr);
    std::ofstream(mFolder + "/empty.ini").close();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(XNode::LoadFromFile((mFolder + "/empty.ini").c_str(), nullptr), nullptr);
    {
        // The tags add 17 bytes to a text that already fills the limit. The inner block closes the
        // stream, so the whole file is on the disk before it is loaded.
        std::ofstream big(mFolder + "/big.ini");
        big << "<string>" << std::string(XNode::MaxDocumentBytes, 'x') << "</string>";
    }
    EXPECT_EQ(XNode::LoadFromFile((mFolder + "/big.ini").c_str(), nullptr), nullptr);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("empty.ini:0: empty document"), std::string::npos);
    EXPECT_NE(messages.find("big.ini:0: "), std::string::npos);

    std::filesystem::create_directory(mFolder + "/folder.ini");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(XNode::LoadFromFile((mFolder + "/folder.ini").c_str(), nullptr), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("folder.ini:0: a folder, not a settings file"),
              std::string::npos);
}

// A pipe in the file's place is refused at once, not waited on for a writer.
TEST_F(XNodeFiles, APipeInTheFilesPlaceLoadsNothingAndIsNamed)
{
    win32::test::StrayFifo pipe(mFolder + "/pipe.ini");
    // Needed because a path with nothing at it also loads as null.
    ASSERT_TRUE(pipe.Made());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(XNode::LoadFromFile((mFolder + "/pipe.ini").c_str(), nullptr), nullptr);
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("pipe.ini:0: not a regular file (a pipe or a device)"),
        std::string::npos);
    EXPECT_FALSE(pipe.ReaderWaited());
}

// Follows one node through its holders: a, then a and b, then b alone, then both again, then a
// alone. It must not be destroyed at any of these steps, since one container still holds it each
// time.
TEST(XNodeTree, ANodeHeldTwiceLivesUntilItsLastContainerLetsGo)
{
    Tree a(new XNode(nullptr, XNode::KindArray));
    Tree b(new XNode(nullptr, XNode::KindArray));
    auto* shared = new XNode(a.get(), XNode::KindString);
    b->AddChild(shared);
    a->RemoveChild(shared);
    EXPECT_EQ(b->GetArrayItem(0), shared);
    // The array is empty at this point, so placing a node at index 2 has to make places 0 and 1 as
    // well, three in all.
    a->SetArrayItem(2, shared);
    EXPECT_EQ(a->GetSlotCount(), 3u);
    // Shrinking to nothing lets go of the node just as RemoveChild does, which leaves a as its
    // last holder.
    b->ResizeArray(0);
    EXPECT_EQ(a->GetArrayItem(2), shared);
}
} // namespace
