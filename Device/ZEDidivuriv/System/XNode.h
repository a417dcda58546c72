// A small tree of typed values read from and written to XML property lists: the format of the
// settings files. Names and texts are UTF-8 bytes. A node is held by the dicts and arrays it
// was added to and is destroyed when the last of them lets it go; a root that no container
// holds belongs to whoever made it (delete it). Not thread-safe: one thread uses a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QV
{
class XNode
{
public:
    enum Kind : std::uint32_t
    {
        KindNone = 0,
        KindString = 1,
        KindBool = 2,
        KindInteger = 3,
        KindReal = 4,
        KindDict = 5,
        KindArray = 6,
        KindData = 7,
    };

    static constexpr std::uint32_t KindMask = 0x0F;
    static constexpr std::uint32_t FlagDirty = 0x10;
    static constexpr std::uint32_t FlagVolatile = 0x20;
    static constexpr std::uint32_t FlagVisible = 0x40;
    static constexpr std::uint32_t FlagLocked = 0x80;

    // FindPath modes.
    static constexpr unsigned PathCreate = 1;
    static constexpr unsigned PathCreateVolatile = 2;
    static constexpr unsigned PathRemove = 4;

    // Writer flags.
    static constexpr unsigned WriteDocument = 1;
    static constexpr unsigned WriteChangeAttributes = 2;
    static constexpr unsigned WriteVolatile = 4;

    // Deepest nesting a document may have, the root level included.
    static constexpr int MaxDepth = 64;
    // Largest settings file the loader reads.
    static constexpr std::size_t MaxDocumentBytes = 4 * 1024 * 1024;
    // Largest index a key path may name.
    static constexpr unsigned MaxPathIndex = 65535;

    // Writer results besides 0 and the run-time's error numbers.
    static constexpr int ErrorTooDeep = 0x7F01;
    static constexpr int ErrorWriteFailed = 0x7F02;
    static constexpr int ErrorTooLarge = 0x7F03; // the file would be larger than the loader reads

    // The writer's sink.
    class Output
    {
    public:
        virtual ~Output() = default;
        virtual void Write(const char* bytes, std::size_t length) = 0;

        unsigned flags = 0;
        const XNode* root = nullptr;
        int error = 0;
    };

    // Writes to a stream; every line feed goes out as carriage return and line feed, as the
    // platform's text mode stores it.
    class OutputFile : public Output
    {
    public:
        explicit OutputFile(void* stream) : mStream(stream) {}
        void Write(const char* bytes, std::size_t length) override;

        std::size_t stored = 0; // bytes in the file so far; past MaxDocumentBytes it stops
    private:
        void* mStream; // a std::FILE
    };

    // Counts the bytes OutputFile would store, so that a change can be weighed before it is kept.
    class OutputSize : public Output
    {
    public:
        void Write(const char* bytes, std::size_t length) override;
        std::size_t stored = 0;
    };

    // Into memory, for tests and the fuzzer.
    class OutputString : public Output
    {
    public:
        void Write(const char* bytes, std::size_t length) override { text.append(bytes, length); }
        std::string text;
    };

    XNode(XNode* parent = nullptr, std::uint32_t kind = KindNone);
    ~XNode();
    XNode(const XNode&) = delete;
    XNode& operator=(const XNode&) = delete;

    std::uint32_t GetKind() const { return mFlags & KindMask; }
    std::uint32_t GetFlags() const { return mFlags; }
    void SetFlag(std::uint32_t flag, bool on);
    bool IsContainer() const { return GetKind() == KindDict || GetKind() == KindArray; }

    int SetKind(std::uint32_t kind);
    void ClearValue();
    // length 0: up to the terminating zero.
    void SetName(const char* bytes, std::size_t length = 0);
    const char* GetName() const { return mHasName ? mName.c_str() : ""; }
    bool HasName() const { return mHasName; }
    std::int32_t GetNameHash() const { return mNameHash; }

    void SetInt(std::int32_t value);
    void SetText(const char* text);
    void AppendText(const char* bytes, std::size_t length = 0);
    const char* GetText() const;
    std::int32_t GetInt() const { return mInteger; }
    float GetReal() const { return mReal; }
    bool GetBool() const { return mBool; }

    void AddChild(XNode* child);
    void RemoveChild(XNode* child);
    int RemoveParent(XNode* container);
    int CountChildren(bool includeVolatile) const;
    // Positions in a container's list, GetArrayItem's range.
    unsigned GetSlotCount() const { return static_cast<unsigned>(mChildren.size()); }
    XNode* GetArrayItem(unsigned index) const;
    void SetArrayItem(unsigned index, XNode* node);
    void ResizeArray(unsigned count);
    void SetDirty(bool mark);
    XNode* FindPath(const char* path, unsigned mode);
    // The steps (keys and indexes) FindPath takes along the path, each one level down.
    static int CountPathSteps(const char* path);

    int Write(Output& output, unsigned flags) const;
    // The size of the file SaveToFile would write.
    std::size_t StoredSize() const;
    // A deep copy of this node and everything below it, held by no container.
    XNode* Copy() const;
    // The text through the five XML escapes, made safe for a reader: characters XML cannot
    // carry are left out, a carriage return is written as a reference, and bytes that are no
    // UTF-8 become U+FFFD.
    static int EscapeText(Output& output, const char* text, std::size_t length);
    static int OutputFormatted(Output& output, const char* text, std::size_t length);
    // Replaces the file only once the new document is complete on the disk.
    int SaveToFile(const char* path, unsigned flags) const;
    // None for text that is no well-formed property list, and for one that declares entities.
    static XNode* LoadFromMemory(const char* text, std::size_t length, const char* sourceName, XNode* errorNode);
    static XNode* LoadFromFile(const char* path, XNode* errorNode);

    static std::int32_t HashName(const char* bytes, std::size_t length);

private:
    friend class XNodeLoader;

    void Release(XNode* child); // drops one container's hold on child

    std::int32_t mRefCount = 0;
    std::vector<XNode*> mParents;
    std::uint32_t mFlags = 0;
    std::string mName;
    bool mHasName = false;
    std::int32_t mNameHash = 0;
    // The value, by kind.
    std::string mText;
    bool mHasText = false;
    bool mBool = false;
    std::int32_t mInteger = 0;
    float mReal = 0;
    std::vector<XNode*> mChildren; // may hold empty slots only inside ResizeArray's callers
};
} // namespace QV
