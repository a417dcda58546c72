// The one way the program opens a file that comes from outside it (settings, skin documents,
// images, fonts): without waiting, so that a pipe or a device in a file's place cannot stop the
// program; taken only when it is a file on a disk; and refused by its size before anything is
// read. Each reader names its own bound. One thread uses an OutsideFile at a time.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace QV
{
enum class OutsideFileStatus
{
    Opened,
    Missing,    // no file by that name, or no folder on its way
    Folder,     // a folder in the file's place
    NotAFile,   // a pipe or a device: nothing a reader takes
    TooLarge,   // more bytes than the reader's bound
    Unreadable, // there, but it cannot be opened or read
};

class OutsideFile
{
public:
    OutsideFile() = default;
    OutsideFile(const WideString& path, std::uint64_t limit) { Open(path, limit); }
    ~OutsideFile();
    OutsideFile(const OutsideFile&) = delete;
    OutsideFile& operator=(const OutsideFile&) = delete;

    // Closes what was open first. Opened only for a file on a disk of at most limit bytes.
    OutsideFileStatus Open(const WideString& path, std::uint64_t limit);
    void Close();

    bool IsOpen() const { return mStatus == OutsideFileStatus::Opened; }
    OutsideFileStatus GetStatus() const { return mStatus; }
    // The size it had when it was opened, or was found too large with.
    std::uint64_t GetSize() const { return mSize; }
    // count bytes from offset; false unless all of them are there.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t count);

    // Why the file is not read, in a line naming it; empty when it opened or is missing.
    std::string Problem() const;
    // The same without the file's name, for a message that names the file itself.
    std::string Reason() const;

private:
    void* mHandle = nullptr;
    OutsideFileStatus mStatus = OutsideFileStatus::Missing;
    std::uint64_t mSize = 0;
    std::uint64_t mLimit = 0;
    std::string mPath;            // as the messages name it
    bool mLooped = false;         // Unreadable as a link in a loop of links
};

// The whole file into bytes (empty unless the result is Opened); a file that shrinks or fails
// while it is read is Unreadable. problem takes Problem(), reason Reason().
OutsideFileStatus ReadOutsideFile(const WideString& path, std::uint64_t limit, std::string& bytes,
                                  std::string* problem = nullptr, std::string* reason = nullptr);
} // namespace QV
