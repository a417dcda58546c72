// The names of the faces in a TrueType file or collection, read from each font's 'name' table.
// Every offset and length the file gives is checked against the file's size before it is used,
// so a truncated or hostile file yields fewer faces, never a read outside it.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace QV
{
// Bytes of a file read at offsets.
class FontBytes
{
public:
    virtual ~FontBytes() = default;
    virtual std::uint64_t GetLength() = 0;
    // Fills out with size bytes from offset; false when they are not all there.
    virtual bool Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) = 0;
};

class FontBytesInMemory : public FontBytes
{
public:
    FontBytesInMemory(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    std::uint64_t GetLength() override { return mSize; }
    bool Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) override;

private:
    const std::uint8_t* mData;
    std::size_t mSize;
};

// A family name (name id 1) with the subfamily (name id 2, lower-cased) that completed it.
struct FontFaceName
{
    WideString family;
    WideString subfamily;
};

// The family and subfamily pairs in the order the fonts and their records give them.
std::vector<FontFaceName> ReadFontFaceNames(FontBytes& bytes);
} // namespace QV
