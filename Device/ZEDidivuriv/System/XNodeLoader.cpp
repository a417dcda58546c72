/*
 * Turns a property list, from memory or from a file, into a tree of XNode. LoadFromFile checks and
 * reads the file and passes the text to LoadFromMemory, which runs it through the parser in one
 * call. The parser calls back on start tags, text and end tags; the loader keeps one level for
 * each open dict or array, and in it the node now being filled. A key and the value after it fill
 * the same node: the key gives the name, the value the kind. The finished root goes to the caller,
 * while a failed load destroys what it had built.
 */
#include "Device/ZEDidivuriv/System/XNode.h"

#include "Device/ZEDidivuriv/System/HardenedXmlParser.h"
#include "Device/ZEDidivuriv/Utilities/Storage/OutsideFile.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// Ignores ASCII letter case by setting bit 0x20 in both bytes, so 'D' (0x44) and 'd' (0x64) meet
// at 0x64. Bytes that are no letters are folded too: '_' (0x5F) equals 0x7F.
bool SameWord(const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20))
            return false;
    // The loop stops at the end of the shorter word, so both must have ended here: "key" does not
    // match "keys".
    return *a == 0 && *b == 0;
}

enum class Element
{
    Plist,
    Key,
    Dict,
    Array,
    Integer,
    Real,
    String,
    Data,
    True,
    False,
    // A name not in kElements: it sets no kind, and its own text is dropped.
    Other,
};

struct ElementName
{
    const char* name;
    Element element;
};

const ElementName kElements[] = {
    {"plist", Element::Plist},   {"key", Element::Key},   {"dict", Element::Dict},     {"array", Element::Array},
    {"integer", Element::Integer}, {"real", Element::Real}, {"string", Element::String}, {"data", Element::Data},
    {"true", Element::True},     {"false", Element::False},
};

Element ElementOf(const char* name)
{
    for (const auto& e : kElements)
        if (SameWord(e.name, name))
            return e.element;
    return Element::Other;
}

// The elements that give a node its kind. Plist, Key and Other are absent, so they leave a new
// node at KindNone, by which Flush and End tell a name from a value.
struct ValueKind
{
    Element element;
    std::uint32_t kind;
};

const ValueKind kValueKinds[] = {
    {Element::Dict, XNode::KindDict},     {Element::Array, XNode::KindArray}, {Element::Integer, XNode::KindInteger},
    {Element::Real, XNode::KindReal},     {Element::String, XNode::KindString}, {Element::Data, XNode::KindData},
    {Element::True, XNode::KindBool},     {Element::False, XNode::KindBool},
};

} // namespace

// The state of one load. The parser hands an element's text over in pieces (every line break and
// reference is one): a key's, a string's and a data element's pieces are joined, and stored at the
// element's end; a number keeps its last piece.
class XNodeLoader : public XmlParseGuard
{
public:
    // After success the root has been taken and mRoot is empty. After Fail the root is still here
    // and goes with everything below it; the orphans hang under no container and go one by one.
    ~XNodeLoader()
    {
        for (XNode* orphan : mOrphans)
            delete orphan;
        if (mFailed)
            delete mRoot;
    }

    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        From<XNodeLoader>(self).Start(name, attributes);
    }
    static void XMLCALL OnEnd(void* self, const XML_Char* name) { From<XNodeLoader>(self).End(name); }
    static void XMLCALL OnText(void* self, const XML_Char* text, int length)
    {
        auto* loader = &From<XNodeLoader>(self);
        Level& level = loader->mLevels[loader->mDepth];
        if (loader->mFailed || level.node == nullptr || !level.accept)
            return;
        // A number is read from each piece in turn, so its last piece alone stays; a real's piece
        // that converts to nothing (the line breaks around it) assigns nothing.
        const std::uint32_t kind = level.node->GetKind();
        if (kind == XNode::KindReal)
        {
            // The parser's text has no terminating zero, which strtof needs, so it is copied
            // first.
            const std::string piece(text, static_cast<std::size_t>(length));
            char* end = nullptr;
            std::strtof(piece.c_str(), &end);
            if (end != piece.c_str())
                level.text = piece;
            return;
        }
        if (kind == XNode::KindInteger)
            level.text.clear();
        level.text.append(text, static_cast<std::size_t>(length));
    }

    XNode* TakeRoot()
    {
        XNode* root = mRoot;
        mRoot = nullptr;
        return root;
    }
    bool Failed() const { return mFailed; }
    const std::string& Message() const { return mMessage; }

private:
    // One open container's state. The node is the child being filled, null between two children;
    // accept is on while the element now open takes text.
    struct Level
    {
        XNode* node = nullptr;
        bool accept = false;
        std::string text;
    };

    // Stops the parse for good. The parser may still deliver a callback or two after this, so
    // OnText, Start and End each look at mFailed first.
    void Fail(const char* message)
    {
        mFailed = true;
        mMessage = message;
        XML_StopParser(Parser(), XML_FALSE);
    }

    // The text gathered at this level goes into its node: a key's into the name, a value's
    // into the value.
    void Flush(Level& level)
    {
        if (level.accept && level.node != nullptr)
        {
            XNode& node = *level.node;
            if (node.GetKind() == XNode::KindNone)
            {
                if (!level.text.empty())
                {
                    // New text goes after the name already there: two keys in a row,
                    // <key>a</key><key>b</key>, fill one kindless node and name it "ab".
                    const std::string name = std::string(node.GetName()) + level.text;
                    node.SetName(name.c_str(), name.size());
                }
            }
            else if (node.GetKind() == XNode::KindInteger || node.GetKind() == XNode::KindReal)
                node.AppendText(level.text.c_str());
            else
                node.AppendText(level.text.c_str(), level.text.size());
        }
        level.accept = false;
        level.text.clear();
    }

    // Fills the current level's node, or makes one if the last child is finished. A value after a
    // key finds the key's node still here, and the top value finds the one made for the plist
    // element.
    void Start(const char* name, const char** attributes)
    {
        if (mFailed)
            return;
        Level& level = mLevels[mDepth];
        Flush(level);
        if (level.node == nullptr)
        {
            auto* node = new XNode(nullptr, XNode::KindNone);
            // The node joins its container before its name and kind are known, so a failed load
            // frees it with the root. The second dict in <plist><dict/><dict/></plist> has neither
            // a container nor a free root place and becomes an orphan.
            XNode* below = mDepth > 0 ? mLevels[mDepth - 1].node : nullptr;
            if (below != nullptr && below->IsContainer())
                below->AddChild(node);
            else if (mRoot == nullptr)
                mRoot = node;
            else
                mOrphans.push_back(node);
            level.node = node;
        }
        XNode& node = *level.node;
        for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2)
        {
            const std::uint32_t flag = SameWord(a[0], "visible") ? XNode::FlagVisible
                                       : SameWord(a[0], "locked") ? XNode::FlagLocked
                                                                  : 0;
            // A value other than "true", in whatever case, turns the flag off. Attributes on a key
            // or on plist land on the node that the following value fills.
            if (flag != 0)
                node.SetFlag(flag, SameWord(a[1], "true"));
        }
        const Element element = ElementOf(name);
        for (const auto& v : kValueKinds)
            if (v.element == element)
            {
                node.SetKind(v.kind);
                // The element's name is the value here; text inside it is not accepted.
                if (element == Element::True || element == Element::False)
                    node.AppendText(element == Element::True ? "true" : "false");
            }
        level.accept = element == Element::Key || element == Element::Integer || element == Element::Real ||
                       element == Element::String || element == Element::Data;
        if (element == Element::Dict || element == Element::Array)
        {
            // The outermost container opens level 1 and the 63rd nested one level 63, the last
            // index of mLevels. The 64th is refused before mDepth moves.
            if (mDepth + 1 >= XNode::MaxDepth)
                return Fail("nesting deeper than 64 levels");
            // An earlier container at this depth may have ended on a key without a value; its node
            // would otherwise be taken for the new container's first child.
            mLevels[++mDepth] = Level{};
        }
    }

    void End(const char* name)
    {
        if (mFailed)
            return;
        const Element element = ElementOf(name);
        // The children's level is closed first; what follows then works on the level holding the
        // container's own node.
        if ((element == Element::Plist || element == Element::Dict || element == Element::Array) && mDepth > 0)
        {
            Flush(mLevels[mDepth]);
            --mDepth;
        }
        Level& level = mLevels[mDepth];
        Flush(level);
        // A node with a kind is complete, so the next element starts another. After a key the kind
        // is still KindNone, and the node waits for its value.
        if (level.node != nullptr && level.node->GetKind() != XNode::KindNone)
            level.node = nullptr;
    }

    XNode* mRoot = nullptr;
    std::vector<XNode*> mOrphans; // nodes no container took: dropped at the end
    int mDepth = 0;
    std::array<Level, XNode::MaxDepth> mLevels;
    bool mFailed = false;
    std::string mMessage;
};

XNode* XNode::LoadFromMemory(const char* text, std::size_t length, const char* sourceName, XNode* errorNode)
{
    if (text == nullptr)
        return nullptr;
    if (length == 0)
        length = std::strlen(text);
    XNodeLoader loader;
    // Declared after the loader and so destroyed before it: the callbacks reach into the loader.
    const HardenedXmlParser owner(loader);
    const XML_Parser parser = owner.Get();
    if (parser == nullptr)
        return nullptr;
    XML_SetElementHandler(parser, XNodeLoader::OnStart, XNodeLoader::OnEnd);
    XML_SetCharacterDataHandler(parser, XNodeLoader::OnText);
    // The parser takes an int length: a longer text is refused rather than cut.
    const bool tooLong = length > static_cast<std::size_t>(INT32_MAX);
    // XML_TRUE marks the text as the last piece, so a document that is cut short is an error.
    const bool ok = !tooLong && XML_Parse(parser, text, static_cast<int>(length), XML_TRUE) == XML_STATUS_OK &&
                    !loader.Failed();
    if (!ok)
    {
        // The loader's reason goes before the parser's, which after Fail would speak only of an
        // aborted parse.
        std::string message = "document too large";
        if (!loader.Refusal().empty())
            message = loader.Refusal();
        else if (loader.Failed())
            message = loader.Message();
        else if (!tooLong)
            message = XML_ErrorString(XML_GetErrorCode(parser));
        const int line = static_cast<int>(XML_GetCurrentLineNumber(parser));
        if (errorNode != nullptr)
        {
            const std::string error = "XML Load Error \"" + message + "\" line " + std::to_string(line);
            errorNode->SetText(error.c_str());
        }
        std::fprintf(stderr, "%s:%d: %s\n", sourceName != nullptr ? sourceName : "XML Load Error", line,
                     message.c_str());
        // After Fail the loader's destructor deletes the root. After an error the parser found
        // itself it does not, and the half-built tree would leak.
        if (!loader.Failed())
            delete loader.TakeRoot();
        return nullptr;
    }
    XNode* root = loader.TakeRoot();
    if (root != nullptr)
        root->SetDirty(false);
    return root;
}

XNode* XNode::LoadFromFile(const char* path, XNode* errorNode)
{
    if (path == nullptr)
        return nullptr;
    OutsideFile file(WideString(path), MaxDocumentBytes);
    switch (file.GetStatus())
    {
    case OutsideFileStatus::Opened:
        break;
    case OutsideFileStatus::Missing:
    case OutsideFileStatus::Unreadable:
        return nullptr;
    case OutsideFileStatus::Folder:
        std::fprintf(stderr, "%s:0: a folder, not a settings file\n", path);
        return nullptr;
    case OutsideFileStatus::NotAFile:
        std::fprintf(stderr, "%s:0: not a regular file (a pipe or a device), not a settings file\n", path);
        return nullptr;
    case OutsideFileStatus::TooLarge:
        std::fprintf(stderr, "%s:0: %llu bytes, more than a settings file may hold (%zu)\n", path,
                     static_cast<unsigned long long>(file.GetSize()), MaxDocumentBytes);
        return nullptr;
    }
    std::string text(static_cast<std::size_t>(file.GetSize()), '\0');
    if (!file.ReadAt(0, text.data(), text.size()))
        return nullptr;
    // Caught here because LoadFromMemory takes length 0 as a request to measure the text.
    if (text.empty())
    {
        std::fprintf(stderr, "%s:0: empty document\n", path);
        return nullptr;
    }
    return LoadFromMemory(text.data(), text.size(), path, errorNode);
}
} // namespace QV
