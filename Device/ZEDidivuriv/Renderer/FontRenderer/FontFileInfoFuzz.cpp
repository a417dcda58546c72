// Font files from outside: whatever the bytes, the reader stays inside them and every face it
// answers has a family and a lower-case subfamily.
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileReader.h"

#include <cstdint>
#include <cstdlib>

using namespace QV;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FontBytesInMemory bytes(data, size);
    for (const FontFaceName& face : ReadFontFaceNames(bytes))
    {
        if (face.family.IsEmpty() || face.subfamily.IsEmpty() || !(face.subfamily.ToLower() == face.subfamily))
            std::abort();
    }
    return 0;
}
