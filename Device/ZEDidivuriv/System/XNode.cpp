/*
 * Keeps a tree of typed values in which a node may hang in several containers at once. AddChild
 * and SetArrayItem record the parent and take a reference; Release undoes both and deletes the
 * node when no reference is left. The kind sits in some bits of mFlags and decides which value
 * field counts, so a change of kind goes through ClearValue. Changes mark a node dirty, and
 * SetDirty carries the mark up through the parents until a volatile or already dirty node stops
 * it. FindPath walks, creates or removes nodes by a path such as "a.b[2]".
 */
#include "Device/ZEDidivuriv/System/XNode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace QV
{
namespace
{
// A length of 0 means that the bytes end at their NUL, so an empty piece has to be passed as an
// empty string or null.
std::size_t LengthOf(const char* bytes, std::size_t length)
{
    return length != 0 || bytes == nullptr ? length : std::strlen(bytes);
}

// The hash is compared first to spare most string comparisons. Both it and the loop set bit 0x20,
// which ignores the case of ASCII letters; some other characters fall together as well, such as
// '[' and '{'.
bool SameName(const XNode& node, const char* bytes, std::size_t length, std::int32_t hash)
{
    if (node.GetNameHash() != hash)
        return false;
    const char* name = node.GetName();
    if (std::strlen(name) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if ((name[i] | 0x20) != (bytes[i] | 0x20))
            return false;
    return true;
}

// The run-time of the platform reads a 32-bit long: out-of-range numbers saturate.
std::int32_t ReadInteger(const char* text)
{
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the prefix into account: "0x10" reads as 16 and "010" as 8. "3000000000" is
    // clamped to 2147483647.
    const long long value = std::strtoll(text, &end, 0);
    if (end == text)
        return 0;
    return static_cast<std::int32_t>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}
} // namespace

// Multiplying by the previous byte makes the order count: "ab" gives 98 * 1 + 99 * 98 = 9800, "ba"
// gives 99 * 1 + 98 * 99 = 9801. "AB" hashes like "ab". The sum is unsigned, so it wraps on
// overflow.
std::int32_t XNode::HashName(const char* bytes, std::size_t length)
{
    std::uint32_t sum = 0;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        // Bytes from 0x80 up are sign-extended first: 0xE9 enters the sum as 0xFFFFFFE9. Without
        // the signed cast the hash would depend on whether char is signed.
        const auto b = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i]))) | 0x20;
        sum += (b + 1) * (previous + 1);
        previous = b;
    }
    return static_cast<std::int32_t>(sum);
}

// With a parent that is no container AddChild does nothing, and the node stays with the caller.
XNode::XNode(XNode* parent, std::uint32_t kind)
{
    mFlags = kind & KindMask;
    if (parent != nullptr)
        parent->AddChild(this);
}

XNode::~XNode()
{
    ClearValue();
}

// Copies the node and everything below it, flags included. The new root has no parent and belongs
// to the caller. A child that hangs in two places of the source becomes two separate copies.
XNode* XNode::Copy() const
{
    auto single = [](const XNode& from) {
        auto* to = new XNode(nullptr, from.GetKind());
        to->mFlags = from.mFlags;
        to->mName = from.mName;
        to->mHasName = from.mHasName;
        to->mNameHash = from.mNameHash;
        to->mText = from.mText;
        to->mHasText = from.mHasText;
        to->mBool = from.mBool;
        to->mInteger = from.mInteger;
        to->mReal = from.mReal;
        return to;
    };
    std::unique_ptr<XNode> root(single(*this));
    // Without recursion: a tree may be as deep as its maker made it.
    std::vector<std::pair<const XNode*, XNode*>> pending{{this, root.get()}};
    while (!pending.empty())
    {
        const auto [from, to] = pending.back();
        pending.pop_back();
        to->mChildren.reserve(from->mChildren.size());
        for (const XNode* child : from->mChildren)
        {
            // Empty array slots are dropped, so later elements move up: [a, null, b] is copied as
            // [a, b].
            if (child == nullptr)
                continue;
            XNode* copy = single(*child);
            // Attached by hand, not with AddChild, which could mark the copies dirty although
            // their source is not.
            to->mChildren.push_back(copy);
            copy->mParents.push_back(to);
            ++copy->mRefCount;
            pending.push_back({child, copy});
        }
    }
    return root.release();
}

void XNode::SetFlag(std::uint32_t flag, bool on)
{
    // Kind bits are masked out, so that a kind changes only together with its value.
    flag &= ~KindMask;
    mFlags = on ? (mFlags | flag) : (mFlags & ~flag);
}

// Returns 1 when the kind changed, and then the old value and children are gone; the same kind
// again returns 0 and keeps them.
int XNode::SetKind(std::uint32_t kind)
{
    if (GetKind() == (kind & KindMask))
        return 0;
    ClearValue();
    mFlags = (mFlags & ~KindMask) | (kind & KindMask);
    return 1;
}

// The parent entry goes before the delete, because the child's destructor runs ClearValue, which
// may mark its parents dirty. A child attached twice to one container has two entries and two
// references, and loses one of each here.
void XNode::Release(XNode* child)
{
    child->RemoveParent(this);
    if (--child->mRefCount <= 0)
        delete child;
}

void XNode::ClearValue()
{
    mText.clear();
    mText.shrink_to_fit();
    mHasText = false;
    mBool = false;
    mInteger = 0;
    mReal = 0;
    std::vector<XNode*> children;
    // The list is emptied before the first release, so the node no longer refers to children that
    // are being deleted.
    children.swap(mChildren);
    bool changed = false;
    for (XNode* child : children)
    {
        if (child == nullptr)
            continue;
        // Read before Release, which may delete the child. Losing volatile children alone does not
        // count as a change.
        changed |= (child->mFlags & FlagVolatile) == 0;
        Release(child);
    }
    mFlags &= ~KindMask;
    if (changed)
        SetDirty(true);
}

void XNode::SetName(const char* bytes, std::size_t length)
{
    length = LengthOf(bytes, length);
    if (bytes == nullptr || length == 0)
    {
        mName.clear();
        mHasName = false;
        mNameHash = 0;
        return;
    }
    mName.assign(bytes, length);
    mHasName = true;
    mNameHash = HashName(bytes, length);
}

void XNode::SetInt(std::int32_t value)
{
    // Compared before SetKind, which resets mInteger when the kind changes.
    const bool same = GetKind() == KindInteger && mInteger == value;
    SetKind(KindInteger);
    mInteger = value;
    if (!same)
        SetDirty(true);
}

void XNode::SetText(const char* text)
{
    const bool same = GetKind() == KindString && std::strcmp(GetText(), text != nullptr ? text : "") == 0;
    // Called directly because SetKind would keep the old text of a node that is a string already.
    ClearValue();
    mFlags = (mFlags & ~KindMask) | KindString;
    if (text != nullptr && *text != 0)
    {
        mText = text;
        mHasText = true;
    }
    if (!same)
        SetDirty(true);
}

// Extends the text of a string node; for data, boolean and integer nodes the piece replaces the
// value. The node is marked dirty in every case, even if the value stays equal.
void XNode::AppendText(const char* bytes, std::size_t length)
{
    length = LengthOf(bytes, length);
    const std::string piece = bytes != nullptr ? std::string(bytes, length) : std::string();
    switch (GetKind())
    {
    case KindString:
        mText += piece;
        mHasText = !mText.empty();
        break;
    case KindBool:
        // The first four letters decide, in either case: "TRUE" and "trueish" give true, "1" gives
        // false.
        mBool = piece.size() >= 4 && (piece[0] | 0x20) == 't' && (piece[1] | 0x20) == 'r' &&
                (piece[2] | 0x20) == 'u' && (piece[3] | 0x20) == 'e';
        break;
    case KindInteger:
        mInteger = ReadInteger(piece.c_str());
        break;
    case KindReal:
    {
        // A piece that holds no number (the line breaks around one) leaves the value as it was.
        char* end = nullptr;
        const float value = std::strtof(piece.c_str(), &end);
        if (end != piece.c_str())
            mReal = value;
        break;
    }
    case KindData:
        mText = piece;
        mHasText = !mText.empty();
        break;
    default:
        break;
    }
    SetDirty(true);
}

// Text that is empty or absent, and nodes of other kinds, give "", so the result is never null.
// The pointer holds until the text is next changed.
const char* XNode::GetText() const
{
    if ((GetKind() == KindString || GetKind() == KindData) && mHasText)
        return mText.c_str();
    return "";
}

void XNode::AddChild(XNode* child)
{
    if (!IsContainer() || child == nullptr)
        return;
    // The container takes a reference of its own. The same child may be added again and then
    // counts twice.
    child->mParents.push_back(this);
    ++child->mRefCount;
    mChildren.push_back(child);
    if ((child->mFlags & FlagVolatile) == 0)
        SetDirty(true);
}

void XNode::RemoveChild(XNode* child)
{
    if (!IsContainer() || child == nullptr)
        return;
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (it == mChildren.end())
        return;
    mChildren.erase(it);
    // Read first, since Release may delete the child.
    const bool counts = (child->mFlags & FlagVolatile) == 0;
    Release(child);
    if (counts)
        SetDirty(true);
}

// Takes out one entry and returns how many are left. It leaves the reference count alone, which is
// Release's part.
int XNode::RemoveParent(XNode* container)
{
    auto it = std::find(mParents.begin(), mParents.end(), container);
    if (it != mParents.end())
        mParents.erase(it);
    return static_cast<int>(mParents.size());
}

// Empty slots are not counted, so the result may be smaller than the range of valid indexes.
int XNode::CountChildren(bool includeVolatile) const
{
    if (!IsContainer())
        return 0;
    int n = 0;
    for (const XNode* child : mChildren)
        if (child != nullptr && (includeVolatile || (child->mFlags & FlagVolatile) == 0))
            ++n;
    return n;
}

// Null stands both for an index out of range and for an empty slot.
XNode* XNode::GetArrayItem(unsigned index) const
{
    if (!IsContainer() || index >= mChildren.size())
        return nullptr;
    return mChildren[index];
}

void XNode::SetArrayItem(unsigned index, XNode* node)
{
    if (GetKind() != KindArray || node == nullptr)
        return;
    // The new reference is taken before the old one is released: otherwise, putting a node into
    // the slot it already holds could delete it.
    node->mParents.push_back(this);
    ++node->mRefCount;
    // Slots in between stay null: index 3 in an array of one element makes the size 4, with slots
    // 1 and 2 empty.
    if (index >= mChildren.size())
        mChildren.resize(index + 1u, nullptr);
    if (XNode* old = mChildren[index])
    {
        mChildren[index] = nullptr;
        Release(old);
    }
    mChildren[index] = node;
    if ((node->mFlags & FlagVolatile) == 0)
        SetDirty(true);
}

// Growing adds empty slots without marking the array dirty; shrinking releases elements from the
// end through RemoveChild, which marks it where a non-volatile one goes.
void XNode::ResizeArray(unsigned count)
{
    if (GetKind() != KindArray)
        return;
    if (count >= mChildren.size())
    {
        mChildren.resize(count, nullptr);
        return;
    }
    while (mChildren.size() > count)
    {
        XNode* last = mChildren.back();
        if (last == nullptr)
            mChildren.pop_back();
        else
            RemoveChild(last);
    }
}

// Marking goes up to the parents, clearing goes down to the children.
void XNode::SetDirty(bool mark)
{
    if (mark)
    {
        // A dirty node has already told its parents, so the walk can stop. A volatile node keeps
        // changes below it from reaching the nodes above.
        if ((mFlags & (FlagDirty | FlagVolatile)) != 0)
            return;
        mFlags |= FlagDirty;
        for (XNode* parent : mParents)
            parent->SetDirty(true);
        return;
    }
    // Uses a list instead of recursion, so that the depth of the tree does not use up the stack.
    // Volatile nodes are cleared too.
    std::vector<XNode*> pending{this};
    while (!pending.empty())
    {
        XNode* node = pending.back();
        pending.pop_back();
        node->mFlags &= ~FlagDirty;
        for (XNode* child : node->mChildren)
            if (child != nullptr)
                pending.push_back(child);
    }
}

// Splits the path as FindPath does, without looking at any node: "a.b[2].c" has 4 steps: a, b, [2]
// and c. Null or empty gives 0.
int XNode::CountPathSteps(const char* path)
{
    int steps = 0;
    const char* p = path != nullptr ? path : "";
    while (*p != 0)
    {
        ++steps;
        if (*p == '[')
        {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
            if (*p == ']')
                ++p;
            if (*p == '.')
                ++p;
            continue;
        }
        while (*p != 0 && *p != '.' && *p != '[')
            ++p;
        if (*p == '.')
            ++p;
    }
    return steps;
}

// Walks from this node one step at a time; current is the node reached and foundIn the container
// it was found in. An empty path gives the node itself. Without a create mode the first missing
// step ends the walk with null.
XNode* XNode::FindPath(const char* path, unsigned mode)
{
    const bool create = (mode & (PathCreate | PathCreateVolatile)) != 0;
    const bool markVolatile = (mode & PathCreateVolatile) != 0;
    XNode* current = this;
    XNode* foundIn = nullptr;
    const char* p = path != nullptr ? path : "";
    while (*p != 0)
    {
        if (*p == '[')
        {
            ++p;
            unsigned long index = 0;
            while (*p >= '0' && *p <= '9')
            {
                index = index * 10 + static_cast<unsigned>(*p++ - '0');
                // Checked after each digit, so a long row of digits cannot overflow the index, nor
                // a huge one fill memory with elements.
                if (index > MaxPathIndex)
                    return nullptr;
            }
            if (*p == ']')
                ++p;
            if (*p == '.')
                ++p;
            const unsigned i = static_cast<unsigned>(index);
            if (current->IsContainer() && i < current->mChildren.size() && current->mChildren[i] != nullptr)
            {
                foundIn = current;
                current = current->mChildren[i];
                continue;
            }
            if (!create)
                return nullptr;
            // A node without children to lose may become an array; a plain value it held is
            // discarded. A dictionary that has children stays one, and the new elements are added
            // to it.
            if (!current->IsContainer() || (current->GetKind() == KindDict && current->mChildren.empty()))
            {
                current->ClearValue();
                current->SetKind(KindArray);
            }
            if (i < current->mChildren.size())
                return nullptr;
            XNode* element = nullptr;
            // Missing elements before the wanted one are created too: "[2]" in an empty array
            // makes three dictionaries, and the walk goes on in the last.
            while (current->mChildren.size() <= i)
            {
                element = new XNode(nullptr, KindDict);
                if (markVolatile)
                    element->mFlags |= FlagVolatile;
                current->AddChild(element);
            }
            foundIn = current;
            current = element;
            continue;
        }
        const char* start = p;
        while (*p != 0 && *p != '.' && *p != '[')
            ++p;
        const std::size_t length = static_cast<std::size_t>(p - start);
        if (*p == '.')
            ++p;
        // Tells whether the name ends the path. In "a.b" that is b, so with PathCreateVolatile a
        // new a is lasting and a new b volatile.
        const bool last = *p == 0;
        const std::int32_t hash = HashName(start, length);
        XNode* match = nullptr;
        if (current->IsContainer())
            for (XNode* child : current->mChildren)
                if (child != nullptr && SameName(*child, start, length, hash))
                {
                    match = child;
                    break;
                }
        if (match == nullptr)
        {
            if (!create)
                return nullptr;
            // A name needs a dictionary to live in: any other kind, arrays included, loses its
            // content here.
            if (current->GetKind() != KindDict)
            {
                current->ClearValue();
                current->SetKind(KindDict);
            }
            match = new XNode(nullptr, KindNone);
            if (length != 0)
                match->SetName(start, length);
            // Set before AddChild, which reads the flag to decide whether the container becomes
            // dirty.
            if (markVolatile && last)
                match->mFlags |= FlagVolatile;
            current->AddChild(match);
        }
        foundIn = current;
        current = match;
    }
    if ((mode & PathRemove) != 0)
    {
        // The removed node may be deleted by this, hence the null result whether or not something
        // was found. For an empty path foundIn is null and nothing is removed.
        if (foundIn != nullptr)
            foundIn->RemoveChild(current);
        return nullptr;
    }
    return current;
}
} // namespace QV
