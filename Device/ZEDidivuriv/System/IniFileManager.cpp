/*
 * Keeps a list of open property-list documents and answers reads and writes on them by handle.
 * OpenFile loads a document or makes a new one; reads find a node under the file's section prefix
 * and copy its value out. The Set methods check the key path and then edit a copy through Change,
 * which swaps the copy in and marks the file modified. Nothing reaches the disk before SaveFile,
 * CloseFile with save, or CloseAll, and these all write through Save.
 */
#include "Device/ZEDidivuriv/System/IniFileManager.h"

#include "Device/ZEDidivuriv/System/XNode.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FileAside.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace QV
{
namespace
{
// The characters are copied out while the temporary that ToNarrow returns is still alive.
std::string Utf8(const WideString& text) { return text.IsEmpty() ? std::string() : std::string(text.ToNarrow().GetBuffer()); }

// The file's name as the host's user knows it, for messages.
std::string HostName(const std::string& path) { return win32::HostName(WideString(path.c_str()).GetBuffer()); }

// Null and empty text both become an empty string, so callers can pass on what a node returns
// without a check.
WideString Wide(const char* utf8) { return utf8 == nullptr || *utf8 == 0 ? WideString() : WideString(utf8); }

// Text a document can give back as it was given: no control characters but tab, line feed and
// carriage return, no unpaired surrogate, no noncharacter U+FFFE or U+FFFF.
bool XmlCarries(const WideString& text)
{
    const WCHAR* p = text.GetBuffer();
    const int n = text.GetLength();
    for (int i = 0; i < n; ++i)
    {
        const WCHAR c = p[i];
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        // A low surrogate met here has no high one before it, because the step at the end of the
        // loop passes over the second half of a pair.
        if (c == 0xFFFE || c == 0xFFFF || (c >= 0xDC00 && c <= 0xDFFF))
            return false;
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            // D83D followed by DE00 passes as one pair; D83D as the last unit, or before an
            // ordinary letter, fails.
            if (i + 1 >= n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF)
                return false;
            ++i;
        }
    }
    return true;
}

// Drops the fraction and clamps to the range of LONG: -2.7 gives -2, 3e9 gives 2147483647, and the
// infinities give the two ends. NaN is taken out first, since it would pass both comparisons and
// its cast to an integer is undefined.
LONG Truncated(float value)
{
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(static_cast<double>(value));
    return t >= 2147483647.0 ? 2147483647 : t <= -2147483648.0 ? static_cast<LONG>(-2147483647 - 1) : static_cast<LONG>(t);
}
} // namespace

// The store's work; LIniFileManager passes every call on to it.
class CIniFileManagerProxy final : public IIniFileManager
{
public:
    CIniFileManagerProxy() = default;
    // Changed files are still written here, but the result is dropped, so a failure shows only on
    // stderr. A caller that needs to know calls CloseAll itself first.
    virtual ~CIniFileManagerProxy() { CloseAll(); }

    LONG Initialize(const WideString&) override { return 0; }

    // Closes the files from the last opened to the first and goes on after a failure: if the
    // second of three cannot be saved, all three are closed and the result is -1. Every handle
    // given out before is stale afterwards.
    LONG CloseAll() override
    {
        LONG result = 0;
        while (!mOpenFiles.empty())
        {
            // The entry leaves the list before it is saved, so the loop moves on whatever the save
            // returns.
            std::unique_ptr<IniFileInfo> info = std::move(mOpenFiles.back());
            mOpenFiles.pop_back();
            // A change refused for the file's size is as lost as one that could not be written.
            if ((info->modified && Save(*info) != 0) || info->changeRefused)
            {
                std::fprintf(stderr, "%s: settings could not be saved; this session's changes are lost\n",
                             HostName(info->path).c_str());
                result = Failed;
            }
            delete info->document;
        }
        return result;
    }

    // Opening a path that is open already returns the existing handle and ignores the application
    // name and value passed this time. Openings are not counted, so a single CloseFile ends the
    // file for everyone holding that handle.
    LONG OpenFile(const WideString& path, const WideString& applicationName, const WideString& applicationValue,
                  IniFileHandle* handle) override
    {
        if (handle == nullptr)
            return Failed;
        *handle = 0;
        const std::string utf8Path = Utf8(path);
        // Paths are compared as exact text, letter case included.
        for (auto it = mOpenFiles.rbegin(); it != mOpenFiles.rend(); ++it)
            if ((*it)->path == utf8Path)
            {
                *handle = HandleOf(**it);
                return 1;
            }
        auto info = std::make_unique<IniFileInfo>();
        info->handle = mNextHandle++;
        info->path = utf8Path;
        // A dot separates the steps of a key path, so one inside the application name would split
        // the section in two. The name My.App gives the prefix "My_App.", and the key View.Width
        // is then looked up as My_App.View.Width.
        WideString section = applicationName;
        section.ReplaceChars(u".", u'_');
        info->sectionPrefix = Utf8(section) + ".";
        // Null stands for a missing file as well as an unreadable one; the attribute query below
        // tells them apart.
        info->document = XNode::LoadFromFile(utf8Path.c_str(), nullptr);
        if (info->document == nullptr)
        {
            // A file that exists but cannot be read is kept aside at the first save, not lost, and
            // that save comes even without a change: left as it is, it would fail every start.
            info->keepAside = GetFileAttributesW(path.GetBuffer()) != INVALID_FILE_ATTRIBUTES;
            info->modified = info->keepAside;
            info->document = DefaultDocument(Utf8(applicationValue));
            // The new entry is not in the list yet, so it is simply dropped, and the caller's
            // handle stays 0.
            if (info->document == nullptr)
                return Failed;
        }
        *handle = HandleOf(*info);
        // The handle has to be written before this line, as the move leaves info null.
        mOpenFiles.push_back(std::move(info));
        return 0;
    }

    // An unmodified file returns 0 without touching the disk. After a failed save the modified
    // flag stays set, so a later SaveFile or CloseAll tries again.
    LONG SaveFile(IniFileHandle file) override
    {
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        if (!info->modified)
            return 0;
        if (Save(*info) != 0)
            return Failed;
        info->modified = false;
        return 0;
    }

    // True for a node of any kind, a dict or an array included. A stale handle answers false, just
    // like a missing key.
    bool HasKey(IniFileHandle file, const WideString& key) override
    {
        IniFileInfo* info = Find(file);
        return info != nullptr && Lookup(*info, key, 0) != nullptr;
    }

    // The file is closed even when its save fails, so -1 here means the changes are gone; a caller
    // that wants another try calls SaveFile first. With save false, changes are dropped without a
    // message.
    LONG CloseFile(IniFileHandle file, bool save) override
    {
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        const LONG result = save ? SaveFile(file) : 0;
        // SaveFile leaves the list alone, so info still points at its entry and can be matched by
        // address.
        for (auto it = mOpenFiles.begin(); it != mOpenFiles.end(); ++it)
            if (it->get() == info)
            {
                delete info->document;
                mOpenFiles.erase(it);
                // The erase invalidates the iterator, so the loop must not go on.
                break;
            }
        return result;
    }

    // A missing key returns 0 with the default in value, so the result does not show whether the
    // key was there; HasKey does. The default is stored before the handle is checked and therefore
    // also stands after StaleHandle.
    LONG GetInt(IniFileHandle file, const WideString& key, LONG defaultValue, LONG* value) override
    {
        // Lets a caller pass a null value pointer without a check at each assignment.
        LONG ignored = 0;
        LONG& out = value != nullptr ? *value : ignored;
        out = defaultValue;
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        if (XNode* node = Lookup(*info, key, 0))
            switch (node->GetKind())
            {
            case XNode::KindBool:
                out = node->GetBool() ? 1 : 0;
                break;
            case XNode::KindInteger:
                out = node->GetInt();
                break;
            case XNode::KindReal:
                out = Truncated(node->GetReal());
                break;
            // Text, arrays and dicts read as 0 and not as the default, because the key does exist.
            // HoldsNumber tells this 0 from a stored one.
            default:
                out = 0;
                break;
            }
        return 0;
    }

    // The kinds accepted here must stay in step with the switch in GetInt, whose answer this
    // qualifies.
    bool HoldsNumber(IniFileHandle file, const WideString& key)
    {
        IniFileInfo* info = Find(file);
        const XNode* node = info != nullptr ? Lookup(*info, key, 0) : nullptr;
        if (node == nullptr)
            return false;
        switch (node->GetKind())
        {
        case XNode::KindBool:
        case XNode::KindInteger:
            return true;
        // An infinite real is refused too, although GetInt would clamp it to an end of the range.
        case XNode::KindReal:
            return std::isfinite(node->GetReal());
        default:
            return false;
        }
    }

    LONG SetInt(IniFileHandle file, const WideString& key, LONG value) override
    {
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        // Checked before the edit, so a path the writer could not save never gets as far as
        // creating nodes.
        if (!Writable(*info, key, false))
            return Failed;
        return Change(*info, [&](XNode& document) -> LONG {
            // The node must come from the document passed in, which is the copy. An edit made on
            // info's own document would be lost when Change replaces it.
            XNode* node = Lookup(*info, document, key, XNode::PathCreate);
            if (node == nullptr)
                return Failed;
            node->SetInt(value);
            return 0;
        });
    }

    // The default is used only when the key is missing or the handle is stale; a key that holds no
    // text gives an empty string.
    LONG GetString(IniFileHandle file, const WideString& key, WideString defaultValue, WideString* value) override
    {
        WideString ignored;
        WideString& out = value != nullptr ? *value : ignored;
        out = defaultValue;
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        if (XNode* node = Lookup(*info, key, 0))
            out = Wide(node->GetText());
        return 0;
    }

    LONG SetString(IniFileHandle file, const WideString& key, WideString value) override
    {
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        // The value is checked as well as the key, since a character XML cannot carry would make
        // the saved file unreadable at the next start.
        if (!Writable(*info, key, false) || !XmlCarries(value))
            return Failed;
        return Change(*info, [&](XNode& document) -> LONG {
            XNode* node = Lookup(*info, document, key, XNode::PathCreate);
            if (node == nullptr)
                return Failed;
            node->SetText(Utf8(value).c_str());
            return 0;
        });
    }

    // Accepts a node of any kind, where GetArraySize insists on an array. A missing key gives -1
    // and a count of 0.
    LONG GetChildCount(IniFileHandle file, const WideString& key, LONG* count) override
    {
        LONG ignored = 0;
        LONG& out = count != nullptr ? *count : ignored;
        out = 0;
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        XNode* node = Lookup(*info, key, 0);
        if (node == nullptr)
            return Failed;
        out = node->CountChildren(true);
        return 0;
    }

    LONG GetChildKey(IniFileHandle file, const WideString& key, LONG index, WideString* name) override
    {
        if (name != nullptr)
            *name = WideString();
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        XNode* node = Lookup(*info, key, 0);
        // A negative index is refused before the cast, which would turn -1 into 4294967295.
        XNode* child = node != nullptr && index >= 0 ? node->GetArrayItem(static_cast<unsigned>(index)) : nullptr;
        if (child == nullptr)
            return Failed;
        if (name != nullptr)
            *name = Wide(child->GetName());
        return 0;
    }

    // A key that holds something other than an array fails like a missing one, so a count of 0
    // with result 0 means a real, empty array.
    LONG GetArraySize(IniFileHandle file, const WideString& key, LONG* count) override
    {
        LONG ignored = 0;
        LONG& out = count != nullptr ? *count : ignored;
        out = 0;
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        XNode* node = Lookup(*info, key, 0);
        if (node == nullptr || node->GetKind() != XNode::KindArray)
            return Failed;
        out = node->CountChildren(true);
        return 0;
    }

    LONG SetArraySize(IniFileHandle file, const WideString& key, LONG count) override
    {
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        // The third argument makes the check allow for the elements, which lie one level below the
        // array itself.
        if (count < 0 || !Writable(*info, key, true))
            return Failed;
        return Change(*info, [&](XNode& document) -> LONG {
            XNode* node = Lookup(*info, document, key, XNode::PathCreate);
            if (node == nullptr)
                return Failed;
            // A value of another kind at this key is turned into an array.
            Resize(*node, static_cast<unsigned>(count));
            return 0;
        });
    }

    LONG GetArrayItemString(IniFileHandle file, const WideString& key, LONG index, WideString* value) override
    {
        if (value != nullptr)
            *value = WideString();
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        XNode* node = Lookup(*info, key, 0);
        // The kind is checked because GetChildKey uses GetArrayItem on other nodes as well; here
        // only true array elements may answer.
        XNode* element = node != nullptr && node->GetKind() == XNode::KindArray && index >= 0
                             ? node->GetArrayItem(static_cast<unsigned>(index))
                             : nullptr;
        if (element == nullptr)
            return Failed;
        if (value != nullptr)
            *value = Wide(element->GetText());
        return 0;
    }

    // Writing past the end lengthens the array. With two elements, index 5 resizes it to six:
    // elements 2 to 4 become empty strings and 5 takes the value.
    LONG SetArrayItemString(IniFileHandle file, const WideString& key, LONG index, WideString value) override
    {
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        if (!Writable(*info, key, true) || !XmlCarries(value))
            return Failed;
        return Change(*info, [&](XNode& document) -> LONG {
            XNode* node = Lookup(*info, document, key, XNode::PathCreate);
            if (node == nullptr)
                return Failed;
            node->SetKind(XNode::KindArray);
            if (index < 0)
                return Failed;
            if (static_cast<unsigned>(index) >= static_cast<unsigned>(node->CountChildren(true)))
            {
                // An array longer than a key path can index is refused like a size that cannot be set.
                if (static_cast<unsigned long>(index) > XNode::MaxPathIndex)
                    return Failed;
                Resize(*node, static_cast<unsigned>(index) + 1);
            }
            // The slot holds a node by now: either the index was within the count, or Resize has
            // just filled the new slots.
            node->GetArrayItem(static_cast<unsigned>(index))->SetText(Utf8(value).c_str());
            return 0;
        });
    }

    LONG RemoveArrayItem(IniFileHandle file, const WideString& key, LONG index) override
    {
        IniFileInfo* info = Find(file);
        if (info == nullptr)
            return StaleHandle;
        XNode* node = Lookup(*info, key, 0);
        if (node == nullptr || node->GetKind() != XNode::KindArray || index < 0 ||
            index >= node->CountChildren(true))
            return Failed;
        // A removal only takes content away, so it works on the live document without the copy and
        // size check of Change, and has to set the modified flag itself.
        node->RemoveChild(node->GetArrayItem(static_cast<unsigned>(index)));
        info->modified = true;
        return 0;
    }

private:
    // The document is a plain pointer and the struct has no destructor, so whoever drops or
    // replaces an entry deletes the document first, as CloseAll, CloseFile and Change do.
    struct IniFileInfo
    {
        IniFileHandle handle = 0;  // never given to another file
        std::string path;          // UTF-8
        std::string sectionPrefix; // the application name, dots as underscores, and "."
        XNode* document = nullptr; // owned
        // Set by a change or by an unreadable file, and cleared by SaveFile once the write
        // succeeds.
        bool modified = false;
        bool keepAside = false; // the file on the disk could not be read
        // Stays set while the file is open, even after a later save succeeds; CloseAll reports it.
        bool changeRefused = false; // a change would have made a file larger than the loader reads
    };

    static IniFileHandle HandleOf(const IniFileInfo& info) { return info.handle; }

    // A key the store can keep and give back: text a document carries, on a path the writer can
    // still save (a value at most MaxDepth levels down, the root counting as one, and an array's
    // elements one level below the array).
    static bool Writable(const IniFileInfo& info, const WideString& key, bool array)
    {
        if (!XmlCarries(key))
            return false;
        const std::string path = info.sectionPrefix + Utf8(key);
        // With three steps in the path, a plain value lies at level 1 + 3 = 4 and the elements of
        // an array at level 5. Either may equal MaxDepth but not pass it.
        return 1 + XNode::CountPathSteps(path.c_str()) + (array ? 1 : 0) <= XNode::MaxDepth;
    }

    // The pointer stays valid until the file is closed, even if others are opened meanwhile,
    // because the list holds pointers to the entries and not the entries themselves. Handle 0
    // finds nothing, as numbering starts at 1.
    IniFileInfo* Find(IniFileHandle file) const
    {
        for (auto it = mOpenFiles.rbegin(); it != mOpenFiles.rend(); ++it)
            if (HandleOf(**it) == file)
                return it->get();
        return nullptr;
    }

    // Searches the live document. Reads pass mode 0, which leaves a missing key missing; the edits
    // use the overload below with PathCreate on their copy.
    static XNode* Lookup(IniFileInfo& info, const WideString& key, unsigned mode)
    {
        return Lookup(info, *info.document, key, mode);
    }

    static XNode* Lookup(const IniFileInfo& info, XNode& document, const WideString& key, unsigned mode)
    {
        std::string path = info.sectionPrefix + Utf8(key);
        // An empty key leaves "My_App." with nothing after the dot, so the dot goes and the path
        // names the section.
        if (key.IsEmpty())
            path.pop_back(); // the application's own dict
        return document.FindPath(path.c_str(), mode);
    }

    // Makes an edit on a copy of the document and keeps the copy only when the file it makes can
    // still be read back: a value that would take the file past what the loader reads is refused
    // where it is set, not found missing at the next start. The file counts as changed only when
    // something it holds changed, so that setting a value it already holds writes nothing.
    template <class Edit>
    static LONG Change(IniFileInfo& info, Edit&& edit)
    {
        // Held by a unique_ptr so that an edit that throws, or a copy that is refused, frees the
        // copy and leaves the live document as it was.
        std::unique_ptr<XNode> copy(info.document->Copy());
        // Cleared first so that the flag read after the edit speaks for this edit alone and not
        // for earlier ones.
        copy->SetDirty(false);
        const LONG result = edit(*copy);
        const bool changed = (copy->GetFlags() & XNode::FlagDirty) != 0;
        if (changed && copy->StoredSize() > XNode::MaxDocumentBytes)
        {
            info.changeRefused = true;
            return Failed;
        }
        // Pointers into the old tree end here, which is why each method looks its node up again
        // and keeps none between calls.
        delete info.document;
        info.document = copy.release();
        if (result == 0 && changed)
            info.modified = true;
        return result;
    }

    // The kind is set before the size, so that the resize works on an array. Slots without a node
    // are then filled with empty strings, so callers can write to any index below count without a
    // null check.
    static void Resize(XNode& node, unsigned count)
    {
        node.SetKind(XNode::KindArray);
        node.ResizeArray(count);
        for (unsigned i = 0; i < count; ++i)
            if (node.GetArrayItem(i) == nullptr)
                node.SetArrayItem(i, new XNode(nullptr, XNode::KindString));
    }

    // Builds the smallest document a new file needs, with the application value under the key
    // Application at the root. The value is escaped first, because an ampersand or angle bracket
    // in it would otherwise be read as markup. Null means the loader did not accept the text, and
    // OpenFile then fails.
    static XNode* DefaultDocument(const std::string& applicationValue)
    {
        XNode::OutputString escaped;
        XNode::EscapeText(escaped, applicationValue.c_str(), applicationValue.size());
        const std::string text = "<dict><key>Application</key><string>" + escaped.text + "</string></dict>";
        return XNode::LoadFromMemory(text.c_str(), text.size(), nullptr, nullptr);
    }

    // Returns 0 or Failed and leaves the modified flag to its callers. Standard exceptions become
    // Failed too, so trouble with one file does not keep CloseAll from the rest.
    static int Save(IniFileInfo& info)
    {
        try
        {
            // This must come before the write, which would otherwise replace the only copy of the
            // unreadable file.
            if (info.keepAside)
            {
                const WideString from(info.path.c_str());
                const WideString aside = SetFileAside(from);
                // An empty name means nothing was set aside. If the file has vanished in the
                // meantime there is nothing to keep and the save goes ahead; if it is still there,
                // the save is given up.
                if (!aside.IsEmpty())
                    std::fprintf(stderr, "%s: unreadable settings kept as %s\n", HostName(info.path).c_str(),
                                 HostName(Utf8(aside)).c_str());
                else if (GetFileAttributesW(from.GetBuffer()) != INVALID_FILE_ATTRIBUTES)
                {
                    std::fprintf(stderr,
                                 "%s: unreadable settings left in place: they could not be kept aside (at most "
                                 "%d copies, %s to %s; move older ones away)\n",
                                 HostName(info.path).c_str(), FileAsideCopies,
                                 HostName(Utf8(FileAsideName(from, 0))).c_str(),
                                 HostName(Utf8(FileAsideName(from, FileAsideCopies - 1))).c_str());
                    // The keepAside flag is still set, so the next save tries to set the file
                    // aside again.
                    return Failed;
                }
                // Cleared before the write, so that a retry after a failed write does not set a
                // file aside a second time.
                info.keepAside = false;
            }
            return info.document->SaveToFile(info.path.c_str(), 0) == 0 ? 0 : Failed;
        }
        catch (const std::exception&)
        {
            return Failed;
        }
    }

    std::vector<std::unique_ptr<IniFileInfo>> mOpenFiles; // in the order they were opened
    // Handles count up and are never reused, so that a closed one cannot name a later file.
    IniFileHandle mNextHandle = 1;
};

// The proxy is made here and never replaced, so the forwarding methods below use it without a null
// check.
LIniFileManager::LIniFileManager() : mProxy(std::make_unique<CIniFileManagerProxy>()) {}
// Defined in this file because the header only declares the proxy class, and unique_ptr needs the
// full type to delete it. Deleting the proxy closes all files and saves the changed ones.
LIniFileManager::~LIniFileManager() = default;

LONG LIniFileManager::Initialize(const WideString& unused) { return mProxy->Initialize(unused); }
// The manager can be used again afterwards; files opened later get higher handle numbers.
LONG LIniFileManager::CloseAll() { return mProxy->CloseAll(); }
LONG LIniFileManager::OpenFile(const WideString& path, const WideString& applicationName,
                               const WideString& applicationValue, IniFileHandle* handle)
{
    return mProxy->OpenFile(path, applicationName, applicationValue, handle);
}
LONG LIniFileManager::SaveFile(IniFileHandle file) { return mProxy->SaveFile(file); }
bool LIniFileManager::HasKey(IniFileHandle file, const WideString& key) { return mProxy->HasKey(file, key); }
LONG LIniFileManager::CloseFile(IniFileHandle file, bool save) { return mProxy->CloseFile(file, save); }
// Not part of IIniFileManager, so only a caller that holds the LIniFileManager itself can ask
// this.
bool LIniFileManager::HoldsNumber(IniFileHandle file, const WideString& key)
{
    return mProxy->HoldsNumber(file, key);
}
LONG LIniFileManager::GetInt(IniFileHandle file, const WideString& key, LONG defaultValue, LONG* value)
{
    return mProxy->GetInt(file, key, defaultValue, value);
}
LONG LIniFileManager::SetInt(IniFileHandle file, const WideString& key, LONG value)
{
    return mProxy->SetInt(file, key, value);
}
LONG LIniFileManager::GetString(IniFileHandle file, const WideString& key, WideString defaultValue, WideString* value)
{
    return mProxy->GetString(file, key, defaultValue, value);
}
LONG LIniFileManager::SetString(IniFileHandle file, const WideString& key, WideString value)
{
    return mProxy->SetString(file, key, value);
}
LONG LIniFileManager::GetChildCount(IniFileHandle file, const WideString& key, LONG* count)
{
    return mProxy->GetChildCount(file, key, count);
}
LONG LIniFileManager::GetChildKey(IniFileHandle file, const WideString& key, LONG index, WideString* name)
{
    return mProxy->GetChildKey(file, key, index, name);
}
LONG LIniFileManager::GetArraySize(IniFileHandle file, const WideString& key, LONG* count)
{
    return mProxy->GetArraySize(file, key, count);
}
LONG LIniFileManager::SetArraySize(IniFileHandle file, const WideString& key, LONG count)
{
    return mProxy->SetArraySize(file, key, count);
}
LONG LIniFileManager::GetArrayItemString(IniFileHandle file, const WideString& key, LONG index, WideString* value)
{
    return mProxy->GetArrayItemString(file, key, index, value);
}
LONG LIniFileManager::SetArrayItemString(IniFileHandle file, const WideString& key, LONG index, WideString value)
{
    return mProxy->SetArrayItemString(file, key, index, value);
}
// The element is gone from memory at once, but from the file only at the next save.
LONG LIniFileManager::RemoveArrayItem(IniFileHandle file, const WideString& key, LONG index)
{
    return mProxy->RemoveArrayItem(file, key, index);
}
} // namespace QV
