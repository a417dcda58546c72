// An in-memory registry. Names compare without case, as the platform's do; ZwCreateKey creates
// only the last component, so a missing parent is an error the caller sees.
#include "Platform/Kernel/Registry.h"

#include "Platform/Kernel/KernelInternal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

using namespace platform;
using namespace platform::detail;

namespace
{
// One key of the tree. A parent owns its children through shared pointers and a child points back
// weakly, so no ownership cycle keeps a dropped subtree alive. An open handle also owns its node,
// which lets a key outlive its removal from the tree.
struct Node
{
    // The spelling given at creation, which enumeration hands back. Lookups go by the folded key
    // in the parent's map instead.
    std::u16string name;
    std::map<std::u16string, std::shared_ptr<Node>> children; // by folded name
    // Kept in the order of insertion, which is the order ZwEnumerateValueKey's index follows. Put
    // searches before it adds, so no two names differ only in ASCII case.
    std::vector<RegistryValue> values;
    std::weak_ptr<Node> parent;
    // Set when the key is unlinked from its parent. Handles may still reach the node, so the calls
    // that open keys or write values through a handle test this flag.
    bool deleted = false;
};

// What a handle stands for. The access mask is stored as the caller asked for it; opening refuses
// no mask, and the value calls test its bits later.
struct OpenKey
{
    std::shared_ptr<Node> node;
    ACCESS_MASK access;
};

// Guards the tree, the handle table and the handle counter. A std::mutex can't be taken twice by
// one thread, so the helpers below expect the caller to hold it, and a function that holds it must
// not call a Registry method or Zw call that locks.
std::mutex gRegistryLock;
std::shared_ptr<Node> gRoot = std::make_shared<Node>();
std::map<uintptr_t, OpenKey> gHandles;
uintptr_t gNextHandle = 0x80000004; // kernel handles have the top bit set

// Only ASCII letters are folded: 'a' (97) becomes 'A' (65), while an accented letter must match
// exactly. The string is taken by value, so the caller's spelling stays as it was.
std::u16string FoldedName(std::u16string s)
{
    for (auto& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return s;
}

// Empty pieces are dropped, so leading, doubled and trailing separators make no difference:
// "\A\\B\" gives A and B. A lone "\" gives no parts, which Walk takes as the start node itself.
std::vector<std::u16string> Split(const std::u16string& path)
{
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (char16_t c : path)
    {
        if (c == u'\\')
        {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        }
        else
            cur += c;
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// Follows the first count parts down from the start node. A count of zero returns the start node,
// and a null start returns null. Without create, the first missing part ends the walk with null;
// with create, each missing part is added, so the result is null only for a null start.
std::shared_ptr<Node> Walk(std::shared_ptr<Node> from, const std::vector<std::u16string>& parts, size_t count,
                           bool create)
{
    std::shared_ptr<Node> n = std::move(from);
    for (size_t i = 0; i < count && n; ++i)
    {
        auto key = FoldedName(parts[i]);
        auto it = n->children.find(key);
        if (it == n->children.end())
        {
            if (!create)
                return nullptr;
            auto child = std::make_shared<Node>();
            child->name = parts[i];
            child->parent = n;
            // The map key is folded while the node keeps the caller's spelling, so "Foo" is found
            // as "FOO" but listed as "Foo".
            it = n->children.emplace(key, child).first;
        }
        n = it->second;
    }
    return n;
}

// The key at an absolute path, under the registry lock.
std::shared_ptr<Node> AtPath(const std::u16string& path, bool create)
{
    auto parts = Split(path);
    return Walk(gRoot, parts, parts.size(), create);
}

// The result points into the node's vector: adding or erasing a value can invalidate it, so use it
// only under the lock and before such a change. An empty name finds the unnamed value, if one was
// set.
RegistryValue* FindValue(Node& n, const std::u16string& name)
{
    auto f = FoldedName(name);
    for (auto& v : n.values)
        if (FoldedName(v.name) == f)
            return &v;
    return nullptr;
}

// Adds the value or replaces the type and data of the one with the same folded name. A replaced
// value keeps its place in the order and the spelling of its first write.
void Put(Node& n, const std::u16string& name, ULONG type, const void* data, size_t size)
{
    RegistryValue* v = FindValue(n, name);
    if (!v)
    {
        n.values.push_back({name, type, {}});
        v = &n.values.back();
    }
    v->type = type;
    v->data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

// Length counts bytes and the buffer need not be terminated, so a Length of 10 gives 5 characters.
// A null string or buffer gives the empty name, which the value calls treat as the unnamed value.
std::u16string NameOf(PUNICODE_STRING s)
{
    if (!s || !s->Buffer)
        return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Resolves the object attributes to a start node and the remaining path parts.
NTSTATUS Resolve(POBJECT_ATTRIBUTES oa, std::shared_ptr<Node>& start, std::vector<std::u16string>& parts)
{
    if (!oa || !oa->ObjectName)
        return STATUS_INVALID_PARAMETER;
    std::u16string name = NameOf(oa->ObjectName);
    // With a root handle the name is relative to that key and must not begin with a separator. An
    // empty name leaves no parts and so means the root key itself.
    if (oa->RootDirectory)
    {
        auto it = gHandles.find(reinterpret_cast<uintptr_t>(oa->RootDirectory));
        if (it == gHandles.end())
            return STATUS_INVALID_HANDLE;
        // The node may already be deleted. Resolve doesn't test that; the callers check the node
        // they end up with.
        start = it->second.node;
        if (!name.empty() && name[0] == u'\\')
            return STATUS_OBJECT_NAME_INVALID;
    }
    else
    {
        if (name.empty() || name[0] != u'\\')
            return STATUS_OBJECT_PATH_NOT_FOUND;
        start = gRoot;
    }
    parts = Split(name);
    return STATUS_SUCCESS;
}

// The table entry shares ownership of the node until ZwClose or ResetRegistry removes it.
HANDLE NewHandle(std::shared_ptr<Node> node, ACCESS_MASK access)
{
    uintptr_t h = gNextHandle;
    // Handles go up in steps of 4: 0x80000004, then 0x80000008. Closing one doesn't move the
    // counter back, so a stale handle is not mistaken for the next key opened.
    gNextHandle += 4;
    gHandles[h] = {std::move(node), access};
    return reinterpret_cast<HANDLE>(h);
}

// The pointer refers to the entry inside the map. It stays good while other handles come and go,
// but not past the removal of its own entry, so use it under the lock.
OpenKey* Lookup(HANDLE h)
{
    auto it = gHandles.find(reinterpret_cast<uintptr_t>(h));
    return it == gHandles.end() ? nullptr : &it->second;
}

// Reports the violation and lets the caller fail the call; the callers turn false into
// STATUS_INVALID_PARAMETER.
bool RequirePassive(const char* what)
{
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
        return true;
    Violate(Violation::CallAtWrongIrql, std::string(what) + " above PASSIVE_LEVEL");
    return false;
}

// Rounds up to a multiple of 4: 26 becomes 28, and 28 stays 28.
constexpr ULONG Align4(ULONG v)
{
    return (v + 3u) & ~3u;
}

// An empty name or value has no storage: memcpy must not see its null pointer.
void CopyBytes(void* to, const void* from, size_t n)
{
    if (n)
        std::memcpy(to, from, n);
}
} // namespace

namespace platform::detail
{
void ReportRegistryHandles()
{
    // The count is taken in its own scope, so the lock is already released when Violate runs.
    size_t open;
    {
        std::lock_guard g(gRegistryLock);
        open = gHandles.size();
    }
    if (open)
        Violate(Violation::HandleLeak, std::to_string(open) + " registry key handle(s) never closed");
}

// The handle counter is not reset, so a handle kept from before the reset finds no entry
// afterwards instead of naming a new key.
void ResetRegistry()
{
    std::lock_guard g(gRegistryLock);
    gHandles.clear();
    gRoot = std::make_shared<Node>();
}
} // namespace platform::detail

namespace platform
{
bool Registry::CreateKey(const std::u16string& path)
{
    std::lock_guard g(gRegistryLock);
    return AtPath(path, true) != nullptr;
}

bool Registry::KeyExists(const std::u16string& path)
{
    std::lock_guard g(gRegistryLock);
    return AtPath(path, false) != nullptr;
}

bool Registry::DeleteKey(const std::u16string& path)
{
    std::lock_guard g(gRegistryLock);
    auto parts = Split(path);
    // A path without parts names the root, which has no parent to be removed from and so can't be
    // deleted.
    if (parts.empty())
        return false;
    // The walk stops one part short because the entry to erase lives in the parent's map.
    auto parent = Walk(gRoot, parts, parts.size() - 1, false);
    if (!parent)
        return false;
    auto it = parent->children.find(FoldedName(parts.back()));
    if (it == parent->children.end())
        return false;
    // The mark must come before the erase, which invalidates the iterator and may free the node.
    // Handles still open on the key see the mark.
    it->second->deleted = true;
    parent->children.erase(it);
    return true;
}

bool Registry::SetValue(const std::u16string& path, const std::u16string& name, ULONG type, const void* data,
                        size_t size)
{
    std::lock_guard g(gRegistryLock);
    // With create set the walk from the root can't return null, so the result is used without a
    // check.
    auto n = AtPath(path, true);
    Put(*n, name, type, data, size);
    return true;
}

bool Registry::SetDword(const std::u16string& path, const std::u16string& name, ULONG value)
{
    return SetValue(path, name, REG_DWORD, &value, sizeof value);
}

bool Registry::SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value)
{
    // The terminator is stored too, as REG_SZ data has it: "abc" takes 8 bytes.
    return SetValue(path, name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(char16_t));
}

std::optional<RegistryValue> Registry::GetValue(const std::u16string& path, const std::u16string& name)
{
    std::lock_guard g(gRegistryLock);
    auto n = AtPath(path, false);
    if (!n)
        return std::nullopt;
    RegistryValue* v = FindValue(*n, name);
    if (!v)
        return std::nullopt;
    // Returns a copy, so the caller can read it after the lock is released and the value has
    // changed.
    return *v;
}

std::optional<ULONG> Registry::GetDword(const std::u16string& path, const std::u16string& name)
{
    auto v = GetValue(path, name);
    // The size is checked as well as the type, because SetValue and ZwSetValueKey accept REG_DWORD
    // with data of any length; the copy below needs exactly 4 bytes.
    if (!v || v->type != REG_DWORD || v->data.size() != 4)
        return std::nullopt;
    ULONG d;
    std::memcpy(&d, v->data.data(), 4);
    return d;
}

std::optional<std::u16string> Registry::GetString(const std::u16string& path, const std::u16string& name)
{
    auto v = GetValue(path, name);
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ))
        return std::nullopt;
    // Halving the byte count drops an odd last byte, so 7 bytes give 3 characters.
    std::u16string s(v->data.size() / 2, u'\0');
    CopyBytes(s.data(), v->data.data(), s.size() * 2);
    // Data written with or without a terminator reads back as the same text. Zeros inside the
    // string are kept.
    while (!s.empty() && s.back() == u'\0')
        s.pop_back();
    return s;
}

// Names come in the order of their folded form, not of creation. A missing key gives an empty
// list, just as a key without subkeys does.
std::vector<std::u16string> Registry::SubKeys(const std::u16string& path)
{
    std::lock_guard g(gRegistryLock);
    auto n = AtPath(path, false);
    std::vector<std::u16string> out;
    if (n)
        for (auto& [k, child] : n->children)
            out.push_back(child->name);
    return out;
}

std::vector<RegistryValue> Registry::Values(const std::u16string& path)
{
    std::lock_guard g(gRegistryLock);
    auto n = AtPath(path, false);
    return n ? n->values : std::vector<RegistryValue>{};
}

bool Registry::AddDeviceInterface(const std::u16string& symbolicLink)
{
    if (symbolicLink.empty())
        return false;
    std::lock_guard g(gRegistryLock);
    return AtPath(DeviceInterfaceKey(symbolicLink), true) != nullptr;
}

std::u16string Registry::DeviceInterfaceKey(const std::u16string& symbolicLink)
{
    // The link's separators would split it into keys; as one key name they become '#'.
    std::u16string name = symbolicLink;
    std::replace(name.begin(), name.end(), u'\\', u'#');
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" + name +
           u"\\#\\Device Parameters";
}

size_t Registry::OpenHandles()
{
    std::lock_guard g(gRegistryLock);
    return gHandles.size();
}
} // namespace platform

// ---- The driver's calls ----------------------------------------------------------------------------

namespace
{
// The checks an open and a create share, under the registry lock: the level, the handle to fill
// and the path the attributes name.
NTSTATUS ResolveKeyCall(const char* what, HANDLE* keyHandle, POBJECT_ATTRIBUTES oa,
                        std::shared_ptr<Node>& start, std::vector<std::u16string>& parts)
{
    // The level is tested first, so a call at the wrong level is reported even when its handle
    // pointer is null.
    if (!RequirePassive(what) || !keyHandle)
        return STATUS_INVALID_PARAMETER;
    return Resolve(oa, start, parts);
}
} // namespace

NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName, ACCESS_MASK access, HANDLE* key)
{
    const std::u16string link = NameOf(symbolicLinkName);
    if (!RequirePassive("IoOpenDeviceInterfaceRegistryKey") || !key || link.empty())
        return STATUS_INVALID_PARAMETER;
    std::lock_guard g(gRegistryLock);
    auto n = AtPath(platform::Registry::DeviceInterfaceKey(link), false);
    if (!n || n->deleted)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *key = NewHandle(n, access);
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenKey(HANDLE* keyHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa)
{
    std::lock_guard g(gRegistryLock);
    std::shared_ptr<Node> start;
    std::vector<std::u16string> parts;
    NTSTATUS st = ResolveKeyCall("ZwOpenKey", keyHandle, oa, start, parts);
    if (!NT_SUCCESS(st))
        return st;
    auto n = Walk(start, parts, parts.size(), false);
    // A walk with no parts returns the root handle's own node, which may have been deleted while
    // that handle stayed open. The flag catches this case, which a null test alone would miss.
    if (!n || n->deleted)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *keyHandle = NewHandle(n, access);
    return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(HANDLE* keyHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa, ULONG, PUNICODE_STRING,
                     ULONG, PULONG disposition)
{
    std::lock_guard g(gRegistryLock);
    std::shared_ptr<Node> start;
    std::vector<std::u16string> parts;
    NTSTATUS st = ResolveKeyCall("ZwCreateKey", keyHandle, oa, start, parts);
    if (!NT_SUCCESS(st))
        return st;
    // A create needs a name for the new key, so an empty name relative to a root handle fails
    // here, although ZwOpenKey accepts it.
    if (parts.empty())
        return STATUS_OBJECT_NAME_INVALID;
    // All parts but the last must exist already, so create is off for this walk.
    auto parent = Walk(start, parts, parts.size() - 1, false);
    if (!parent || parent->deleted)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Must be read before the next walk, which adds the key and would make every call look like an
    // open of an existing one.
    bool existed = parent->children.count(FoldedName(parts.back())) != 0;
    auto n = Walk(parent, {parts.back()}, 1, true);
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *keyHandle = NewHandle(n, access);
    return STATUS_SUCCESS;
}

// Works out the size for the requested layout, reports it through resultLength, then fills what
// fits. A caller can pass a length of 0 to learn the size, allocate that much and call again.
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS cls, PVOID info,
                         ULONG length, PULONG resultLength)
{
    if (!RequirePassive("ZwQueryValueKey") || !resultLength)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard g(gRegistryLock);
    OpenKey* k = Lookup(key);
    if (!k)
        return STATUS_INVALID_HANDLE;
    if (!(k->access & KEY_QUERY_VALUE))
        return STATUS_ACCESS_DENIED;
    RegistryValue* v = FindValue(*k->node, NameOf(valueName));
    if (!v)
        return STATUS_OBJECT_NAME_NOT_FOUND;

    const ULONG nameBytes = static_cast<ULONG>(v->name.size() * sizeof(WCHAR));
    const ULONG dataBytes = static_cast<ULONG>(v->data.size());
    ULONG fixed = 0, needed = 0, dataOffset = 0;
    switch (cls)
    {
    case KeyValueBasicInformation:
        fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        needed = fixed + nameBytes;
        break;
    case KeyValueFullInformation:
        fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        // In the full layout the data follows the name at the next 4-byte boundary. Name starts at
        // 20, so a name of 3 characters ends at 26, the data starts at 28, and 4 bytes of data
        // make 32 in all.
        dataOffset = Align4(fixed + nameBytes);
        needed = dataOffset + dataBytes;
        break;
    case KeyValuePartialInformation:
        fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        needed = fixed + dataBytes;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    *resultLength = needed;
    // A buffer too short for the fixed fields gets nothing. One that holds them but not the rest
    // gets the fixed fields and STATUS_BUFFER_OVERFLOW further down. In both cases the needed size
    // has been reported.
    if (length < fixed || !info)
        return STATUS_BUFFER_TOO_SMALL;

    auto* out = static_cast<uint8_t*>(info);
    // Copies bytes instead of writing through a ULONG pointer, so the caller's buffer needs no
    // particular alignment.
    auto putUlong = [&](size_t at, ULONG value) { std::memcpy(out + at, &value, sizeof value); };
    switch (cls)
    {
    case KeyValueBasicInformation:
        putUlong(0, 0);
        putUlong(4, v->type);
        putUlong(8, nameBytes);
        if (length < needed)
            return STATUS_BUFFER_OVERFLOW;
        CopyBytes(out + fixed, v->name.data(), nameBytes);
        break;
    case KeyValueFullInformation:
        putUlong(0, 0);
        putUlong(4, v->type);
        putUlong(8, dataOffset);
        putUlong(12, dataBytes);
        putUlong(16, nameBytes);
        if (length < needed)
            return STATUS_BUFFER_OVERFLOW;
        CopyBytes(out + fixed, v->name.data(), nameBytes);
        CopyBytes(out + dataOffset, v->data.data(), dataBytes);
        break;
    // Only the partial layout gets here, because the first switch has turned away every class it
    // doesn't know. A class added there needs its own case here too.
    default:
        putUlong(0, 0);
        putUlong(4, v->type);
        putUlong(8, dataBytes);
        if (length < needed)
            return STATUS_BUFFER_OVERFLOW;
        CopyBytes(out + fixed, v->data.data(), dataBytes);
        break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize)
{
    if (!RequirePassive("ZwSetValueKey"))
        return STATUS_INVALID_PARAMETER;
    std::lock_guard g(gRegistryLock);
    OpenKey* k = Lookup(key);
    if (!k)
        return STATUS_INVALID_HANDLE;
    if (!(k->access & KEY_SET_VALUE))
        return STATUS_ACCESS_DENIED;
    // The handle can outlive the key, and a write would then go to a node that no path reaches.
    if (k->node->deleted)
        return STATUS_DELETE_PENDING;
    // A null pointer is accepted with size 0, which stores a value with empty data.
    if (dataSize && !data)
        return STATUS_INVALID_PARAMETER;
    Put(*k->node, NameOf(valueName), type, data, dataSize);
    return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteValueKey(HANDLE key, PUNICODE_STRING valueName)
{
    if (!RequirePassive("ZwDeleteValueKey"))
        return STATUS_INVALID_PARAMETER;
    std::lock_guard g(gRegistryLock);
    OpenKey* k = Lookup(key);
    if (!k)
        return STATUS_INVALID_HANDLE;
    if (!(k->access & KEY_SET_VALUE))
        return STATUS_ACCESS_DENIED;
    auto f = FoldedName(NameOf(valueName));
    auto& vals = k->node->values;
    for (auto it = vals.begin(); it != vals.end(); ++it)
    {
        if (FoldedName(it->name) == f)
        {
            // Erasing invalidates the iterator, so the function returns at once. The values behind
            // it move down by one, which shifts the indexes a caller may be enumerating by.
            vals.erase(it);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ZwEnumerateKey(HANDLE key, ULONG index, KEY_INFORMATION_CLASS, PVOID info, ULONG length,
                        PULONG resultLength)
{
    if (!RequirePassive("ZwEnumerateKey") || !resultLength)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard g(gRegistryLock);
    OpenKey* k = Lookup(key);
    if (!k)
        return STATUS_INVALID_HANDLE;
    if (index >= k->node->children.size())
        return STATUS_NO_MORE_ENTRIES;
    // The index counts through the children in folded-name order. Creating or deleting a sibling
    // that sorts earlier shifts it, so an index is only good while the set of subkeys stays the
    // same.
    auto it = std::next(k->node->children.begin(), index);
    const std::u16string& name = it->second->name;
    const ULONG fixed = offsetof(KEY_BASIC_INFORMATION, Name);
    const ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    *resultLength = fixed + nameBytes;
    if (length < fixed || !info)
        return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<KEY_BASIC_INFORMATION*>(info);
    out->LastWriteTime.QuadPart = 0;
    out->TitleIndex = 0;
    out->NameLength = nameBytes;
    // The name length is already filled in here, so a caller with a short buffer still learns it.
    if (length < fixed + nameBytes)
        return STATUS_BUFFER_OVERFLOW;
    CopyBytes(reinterpret_cast<uint8_t*>(info) + fixed, name.data(), nameBytes);
    return STATUS_SUCCESS;
}

NTSTATUS ZwEnumerateValueKey(HANDLE key, ULONG index, KEY_VALUE_INFORMATION_CLASS cls, PVOID info,
                             ULONG length, PULONG resultLength)
{
    // The name is copied out and the inner scope ends before ZwQueryValueKey is called: that
    // function takes the same lock, and calling it with the lock held would deadlock. It also
    // makes the level, access and buffer checks for this call.
    std::u16string name;
    {
        std::lock_guard g(gRegistryLock);
        OpenKey* k = Lookup(key);
        if (!k)
            return STATUS_INVALID_HANDLE;
        if (index >= k->node->values.size())
            return STATUS_NO_MORE_ENTRIES;
        name = k->node->values[index].name;
    }
    UNICODE_STRING us{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                      name.data()};
    return ZwQueryValueKey(key, &us, cls, info, length, resultLength);
}

NTSTATUS ZwDeleteKey(HANDLE key)
{
    if (!RequirePassive("ZwDeleteKey"))
        return STATUS_INVALID_PARAMETER;
    std::lock_guard g(gRegistryLock);
    OpenKey* k = Lookup(key);
    if (!k)
        return STATUS_INVALID_HANDLE;
    // A key with subkeys is refused, unlike in Registry::DeleteKey, which removes the whole
    // subtree.
    if (!k->node->children.empty())
        return STATUS_ACCESS_DENIED;
    // Null for the root, which has no parent, and for a node whose parent has already been freed.
    auto parent = k->node->parent.lock();
    k->node->deleted = true;
    // Searches by node identity, not by name, so a new key of the same name under this parent is
    // not removed by a handle to the old one. The handle itself stays open until ZwClose.
    if (parent)
        for (auto it = parent->children.begin(); it != parent->children.end(); ++it)
            if (it->second == k->node)
            {
                parent->children.erase(it);
                break;
            }
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle)
{
    std::lock_guard g(gRegistryLock);
    // Dropping the entry gives up the handle's share of the node, which frees a deleted key once
    // nothing else holds it. Closing a handle twice gives STATUS_INVALID_HANDLE.
    return gHandles.erase(reinterpret_cast<uintptr_t>(handle)) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                               PVOID valueData, ULONG valueLength)
{
    if (!RequirePassive("RtlWriteRegistryValue"))
        return STATUS_INVALID_PARAMETER;
    // Indexed by relativeTo, so the order must match the RTL_REGISTRY_ constants. With
    // RTL_REGISTRY_SERVICES, the path "Foo" lands under "...\Services\Foo".
    static const char16_t* const kBases[] = {
        u"", u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\",
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\",
        u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\",
        u"\\Registry\\Machine\\Hardware\\DeviceMap\\"};
    // The bound must be checked before the table is indexed; the device map is its last entry.
    if (relativeTo > RTL_REGISTRY_DEVICEMAP || !path)
        return STATUS_INVALID_PARAMETER;
    std::u16string full = std::u16string(kBases[relativeTo]) + path;
    if (relativeTo == RTL_REGISTRY_ABSOLUTE && (full.empty() || full[0] != u'\\'))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    // SetValue takes the lock itself, so none is held here. It creates missing keys along the
    // path, and a null value name writes the unnamed value.
    Registry::SetValue(full, valueName ? valueName : u"", valueType, valueData, valueLength);
    return STATUS_SUCCESS;
}
