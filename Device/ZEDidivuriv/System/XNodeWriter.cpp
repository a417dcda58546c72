/*
 * Turns an XNode tree into property-list XML and puts it on disk. Write walks the tree with an
 * explicit stack and sends text through an Output, which either counts bytes or writes them to a
 * stream; both count a line feed as two bytes, because the file form ends its lines with CR LF.
 * The first failure is kept in the Output's error field, and the helpers write nothing once it is
 * set. SaveToFile writes a whole document to a temporary beside the target, flushes it to disk,
 * and only then puts it in the target's place.
 */
#include "Device/ZEDidivuriv/System/XNode.h"

#include "Device/ZEDidivuriv/System/WholeFile.h"

#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Win32/LowLevelIo.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace QV
{
namespace
{
constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n";
constexpr char kFooter[] = "</plist>\n";

// Temporaries end so; between the file's name and the end stands the save's token (hexadecimal
// digits), or nothing or a number in those that older versions left.
constexpr char TemporaryEnd[] = ".new";
// The longest token IsTemporaryOf accepts. An entry with a longer middle part counts as some other
// file and is left alone.
constexpr std::size_t SaveTokenDigits = BesideTokenDigits;

// Accepts the name followed by ".new", or by a dot, a token and ".new". For "a.xml" both
// "a.xml.new" and "a.xml.3f.new" match, while "a.xml.old.new" does not, as "old" holds letters
// that are not hexadecimal digits. The comparison is case-sensitive, for the name as for the
// digits.
bool IsTemporaryOf(const std::u16string& entry, const std::u16string& name)
{
    const std::u16string end(u".new");
    // The 1 + 3 stands for the dot and the shortest ending, "new". The size is tested first, so
    // that indexing at name.size() stays inside the string.
    if (entry.size() < name.size() + 1 + 3 || entry.compare(0, name.size(), name) != 0 || entry[name.size()] != u'.')
        return false;
    const std::u16string rest = entry.substr(name.size() + 1);
    if (rest == u"new")
        return true;
    // A rest no longer than the ending would mean an empty token, as in "a.xml..new", and is
    // refused.
    if (rest.size() <= end.size() || rest.size() > SaveTokenDigits + end.size() ||
        rest.compare(rest.size() - end.size(), end.size(), end) != 0)
        return false;
    return std::all_of(rest.begin(), rest.end() - static_cast<std::ptrdiff_t>(end.size()),
                       [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// Removes the temporaries of the file that no save holds open: those of saves that were killed
// or failed. A save in progress holds its own open, and deleting it is refused.
void RemoveLeftTemporaries(const WideString& target)
{
    const std::u16string path(target.GetBuffer());
    const std::size_t cut = path.find_last_of(u"\\/");
    // The folder keeps its trailing separator, so an entry's name can be appended directly. It is
    // empty for a bare file name, and both the search and the deletion then use the current
    // directory.
    const std::u16string folder = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
    const std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
    WIN32_FIND_DATAW found{};
    // The pattern finds more than the temporaries, "a.xml.old.new" for one, so each entry must
    // still pass IsTemporaryOf before it is deleted.
    HANDLE search = FindFirstFileW((path + u".*new").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
    {
        // The result is ignored: a file that cannot be deleted now is tried again after the next
        // save.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsTemporaryOf(found.cFileName, name))
            DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

struct Escape
{
    char byte;
    const char* text;
};

// The ampersand has to be in the table along with the others, or a text that itself spells out a
// reference would read back as the character it names.
const Escape kEscapes[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"},
    // A reader turns a bare carriage return into a line feed.
    {'\r', "&#13;"},
};

void Put(XNode::Output& out, const char* text)
{
    if (out.error == 0)
        out.Write(text, std::strlen(text));
}

void Tabs(XNode::Output& out, int depth)
{
    for (int i = 0; i < depth && out.error == 0; ++i)
        out.Write("\t", 1);
}

// The length of the well-formed UTF-8 sequence at text (1 to 4), or 0.
std::size_t SequenceLength(const unsigned char* text, std::size_t available)
{
    const unsigned char b = text[0];
    // The high bits of the first byte give the length. A continuation byte, or a byte of 0xF8 and
    // above, cannot start a sequence and gives 0.
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || n > available)
        return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    // Masks off the length marker of the first byte. For E2 82 AC, n is 3 and the mask 0x0F, so c
    // goes from 0x2 to 0x82 to 0x20AC.
    char32_t c = n == 1 ? b : (b & (0x7F >> n));
    for (std::size_t i = 1; i < n; ++i)
        c = c << 6 | (text[i] & 0x3F);
    // The smallest code point that needs n bytes, which rules out overlong forms: C0 AF decodes to
    // 0x2F, below 0x80. Surrogates, U+FFFE and U+FFFF are refused as well, since XML 1.0 does not
    // allow them.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
        return 0;
    return n;
}

bool AllowedControl(unsigned char b) { return b == '\t' || b == '\n' || b == '\r'; }

// Each attribute brings its own leading space, so the result goes straight after the element's
// name and is empty when no flag applies.
std::string Attributes(std::uint32_t flags, unsigned writerFlags)
{
    std::string text;
    if ((flags & XNode::FlagVisible) != 0)
        text += " visible=\"true\"";
    if ((flags & XNode::FlagLocked) != 0)
        text += " locked=\"true\"";
    if ((writerFlags & XNode::WriteChangeAttributes) != 0)
    {
        if ((flags & XNode::FlagVolatile) != 0)
            text += " volatile=\"true\"";
        if ((flags & XNode::FlagDirty) != 0)
            text += " dirty=\"true\"";
    }
    return text;
}

// The depth check and the writer share this test, so a volatile child that is left out does not
// count towards the depth limit either.
bool Skipped(const XNode& node, unsigned flags)
{
    return (node.GetFlags() & XNode::FlagVolatile) != 0 && (flags & XNode::WriteVolatile) == 0;
}

// Depth of the tree below node, counting node as 1, up to limit + 1.
bool DeeperThan(const XNode& node, int limit, unsigned flags)
{
    struct Item
    {
        const XNode* node;
        int depth;
    };
    // A stack of its own instead of recursion, so that a very deep tree can be measured without
    // exhausting the call stack. With a limit of 3, a string at depth 3 passes, but a container
    // there is too deep even when empty.
    std::vector<Item> pending{{&node, 1}};
    while (!pending.empty())
    {
        const Item item = pending.back();
        pending.pop_back();
        // A container on the last level would open one more: the reader refuses it.
        if (item.depth > limit || (item.depth == limit && item.node->IsContainer()))
            return true;
        for (unsigned i = 0; i < item.node->GetSlotCount(); ++i)
            if (const XNode* child = item.node->GetArrayItem(i); child && !Skipped(*child, flags))
                pending.push_back({child, item.depth + 1});
    }
    return false;
}

// Writes one leaf; Write has already put the tabs and the key on the line. A kind without a case
// here writes nothing.
void WriteElement(XNode::Output& out, const XNode& node, const std::string& attributes)
{
    char number[64];
    switch (node.GetKind())
    {
    case XNode::KindString:
        Put(out, ("<string" + attributes + ">").c_str());
        XNode::EscapeText(out, node.GetText(), std::strlen(node.GetText()));
        Put(out, "</string>\n");
        break;
    case XNode::KindBool:
        Put(out, ("<" + std::string(node.GetBool() ? "true" : "false") + attributes + "/>\n").c_str());
        break;
    case XNode::KindInteger:
        std::snprintf(number, sizeof number, "%ld", static_cast<long>(node.GetInt()));
        Put(out, ("<integer" + attributes + ">" + number + "</integer>\n").c_str());
        break;
    case XNode::KindReal:
        // Six decimals are kept, so 0.1234567 is stored as 0.123457.
        std::snprintf(number, sizeof number, "%f", static_cast<double>(node.GetReal()));
        Put(out, ("<real" + attributes + ">" + number + "</real>\n").c_str());
        break;
    case XNode::KindData:
        // Escaped too, so that whatever a data node holds reads back.
        Put(out, ("<data" + attributes + ">").c_str());
        XNode::EscapeText(out, node.GetText(), std::strlen(node.GetText()));
        Put(out, "</data>\n");
        break;
    default:
        break;
    }
}

// The length once each line feed has become CR LF: "a\nb\n" has 4 bytes and counts as 6.
std::size_t StoredLength(const char* bytes, std::size_t length)
{
    return length + static_cast<std::size_t>(std::count(bytes, bytes + length, '\n'));
}
} // namespace

void XNode::OutputSize::Write(const char* bytes, std::size_t length) { stored += StoredLength(bytes, length); }

// Runs the real writer against a counter, so the figure follows the same rules as a save without
// further flags. For a tree that is too deep, Write stops before anything is counted.
std::size_t XNode::StoredSize() const
{
    OutputSize out;
    Write(out, WriteDocument);
    return out.stored;
}

// Writes the runs between line feeds as they are and CR LF for each line feed. The size is added
// up first, so a chunk that would pass the limit is not written even in part; a total equal to the
// limit is accepted.
void XNode::OutputFile::Write(const char* bytes, std::size_t length)
{
    // A file the loader would refuse is never written.
    stored += StoredLength(bytes, length);
    if (stored > MaxDocumentBytes)
    {
        error = ErrorTooLarge;
        return;
    }
    auto* stream = static_cast<std::FILE*>(mStream);
    const char* start = bytes;
    const char* end = bytes + length;
    for (const char* p = bytes; p != end; ++p)
        if (*p == '\n')
        {
            if (std::fwrite(start, 1, static_cast<std::size_t>(p - start), stream) != static_cast<std::size_t>(p - start) ||
                std::fwrite("\r\n", 1, 2, stream) != 2)
            {
                error = ErrorWriteFailed;
                return;
            }
            start = p + 1;
        }
    if (start != end && std::fwrite(start, 1, static_cast<std::size_t>(end - start), stream) != static_cast<std::size_t>(end - start))
        error = ErrorWriteFailed;
}

// Tries the escape table first, then drops control characters, then checks for UTF-8. Whatever
// bytes the text holds, what goes out is well-formed character data.
int XNode::EscapeText(Output& out, const char* text, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length && out.error == 0)
    {
        const unsigned char b = bytes[i];
        const Escape* escape = nullptr;
        for (const auto& e : kEscapes)
            if (static_cast<unsigned char>(e.byte) == b)
                escape = &e;
        if (escape != nullptr)
        {
            Put(out, escape->text);
            ++i;
            continue;
        }
        if (b < 0x20 && !AllowedControl(b))
        {
            ++i; // no XML 1.0 document can carry it
            continue;
        }
        const std::size_t n = SequenceLength(bytes + i, length - i);
        if (n == 0)
        {
            // U+FFFD, the replacement character, in UTF-8. Only one byte is skipped, so a stray C3
            // before the letter A costs the C3 but keeps the A.
            Put(out, "\xEF\xBF\xBD");
            ++i;
            continue;
        }
        out.Write(text + i, n);
        i += n;
    }
    return out.error;
}

int XNode::OutputFormatted(Output& out, const char* text, std::size_t length)
{
    if (out.error == 0)
        out.Write(text, length);
    return out.error;
}

// Resets flags, root and error, but not what an Output has already counted: a second Write to the
// same one adds to its total.
int XNode::Write(Output& out, unsigned flags) const
{
    out.flags = flags;
    out.root = this;
    out.error = 0;
    // Tested before the header goes out, so a refused tree produces no output at all.
    if (DeeperThan(*this, MaxDepth, flags))
        return out.error = ErrorTooDeep;
    if ((flags & WriteDocument) != 0)
        Put(out, kHeader);

    // One piece of pending work. A container gets two: the first opens it, and the second, with
    // closing set, writes its end tag. inArray says that the parent is an array, whose items carry
    // no key.
    struct Level
    {
        const XNode* node;
        int depth;
        bool closing;
        bool inArray;
    };
    std::vector<Level> pending{{this, 0, false, false}};
    while (!pending.empty() && out.error == 0)
    {
        const Level level = pending.back();
        pending.pop_back();
        const XNode& node = *level.node;
        if (level.closing)
        {
            Tabs(out, level.depth);
            Put(out, node.GetKind() == KindDict ? "</dict>\n" : "</array>\n");
            continue;
        }
        if (Skipped(node, flags))
            continue;
        const std::string attributes = Attributes(node.GetFlags(), flags);
        // Array items have no key. In a document the root's name is left out too, as the root
        // stands directly inside the plist element; a fragment written without WriteDocument keeps
        // it.
        const bool keyed = node.GetKind() != KindNone && node.HasName() && !level.inArray &&
                           (level.depth >= 1 || (flags & WriteDocument) == 0);
        Tabs(out, level.depth);
        if (keyed)
        {
            Put(out, "<key>");
            EscapeText(out, node.GetName(), std::strlen(node.GetName()));
            Put(out, "</key>");
        }
        if (!node.IsContainer())
        {
            WriteElement(out, node, attributes);
            continue;
        }
        const char* name = node.GetKind() == KindDict ? "dict" : "array";
        // The volatile choice is passed on so that a container whose children would all be skipped
        // can take the self-closing form.
        if (node.CountChildren((flags & WriteVolatile) != 0) == 0)
        {
            Put(out, ("<" + std::string(name) + attributes + "/>\n").c_str());
            continue;
        }
        Put(out, ("<" + std::string(name) + attributes + ">\n").c_str());
        // Pushed before the children, so it comes off the stack after them. The children are
        // pushed last to first: for A and B, the stack yields A, B and then the end tag.
        pending.push_back({&node, level.depth, true, false});
        for (unsigned i = node.GetSlotCount(); i-- > 0;)
            if (const XNode* child = node.GetArrayItem(i))
                pending.push_back({child, level.depth + 1, false, node.GetKind() == KindArray});
    }
    if ((flags & WriteDocument) != 0)
        Put(out, kFooter);
    return out.error;
}

// Returns 0 or a nonzero code, which may be an errno value, one of the writer's own errors or the
// result of PutFileInPlace. WriteDocument is added to whatever flags are passed, so the file gets
// its header and footer.
int XNode::SaveToFile(const char* path, unsigned flags) const
{
    if (path == nullptr || *path == 0)
        return ENOENT;
    const WideString target(path);
    // A read-only file stays as it is, as the platform's own writers leave it.
    const DWORD attributes = GetFileAttributesW(target.GetBuffer());
    // The invalid value has every bit set, the read-only one included. Without the first test, a
    // target that does not exist yet would look read-only.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return EACCES;
    // Each save writes a file of its own, so that two programs saving into one folder cannot
    // write into each other's half-made documents, and one that died leaves no name taken.
    WideString temporary;
    std::FILE* stream = CreateFileBeside(target, TemporaryEnd, temporary);
    // The fallback keeps the result nonzero when errno says nothing, since 0 would mean success.
    if (stream == nullptr)
        return errno != 0 ? errno : 5;
    OutputFile out(stream);
    int result = Write(out, flags | WriteDocument);
    // fflush must come first: _commit only sends to disk what the system already has, not what
    // still sits in the stream's buffer.
    if (result == 0 && (std::fflush(stream) != 0 || _commit(_fileno(stream)) != 0))
        result = errno != 0 ? errno : ErrorWriteFailed;
    // The old file stays until the new one is whole. The stream stays open until it has its
    // name, so that no other save takes it for one left behind.
    if (result == 0)
        result = PutFileInPlace(temporary, target);
    // The stream is closed after a failure too, but an earlier error is kept, as it tells more
    // than one from closing.
    if (std::fclose(stream) != 0 && result == 0)
        result = errno != 0 ? errno : ErrorWriteFailed;
    if (result != 0)
        _wunlink(temporary.GetBuffer());
    // Runs whether or not this save succeeded, and after its own stream is closed.
    RemoveLeftTemporaries(target);
    return result;
}
} // namespace QV
