// Outside text through both converters and the string conversions: no access outside the given
// ranges, cursors that stay within them, and strict conversions that round-trip.
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Device/ZEDidivuriv/Utilities/Storage/UnicodeConversion.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace QV;

namespace
{
// Aborts instead of using assert, so the checks also work in builds that define NDEBUG, and the
// fuzzer sees a failure as a crash.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// The input has no terminator and may be empty. Each target is allocated with exactly the room
// that is offered, so a memory checker can notice a write past it.
void Utf8(const char* bytes, std::size_t size)
{
    for (const auto flags : {ConversionFlags::Strict, ConversionFlags::Lenient})
    {
        // No sequence yields more units than it has bytes, so the full size always suffices; half
        // of it makes longer ASCII text run out of room.
        for (const std::size_t room : {size, size / 2})
        {
            std::vector<WCHAR> wide(room);
            const char* source = bytes;
            WCHAR* target = wide.data();
            const auto result = ConvertUTF8ToUTF16(&source, bytes + size, &target, wide.data() + room, flags);
            Require(source >= bytes && source <= bytes + size);
            Require(target >= wide.data() && target <= wide.data() + room);
            // Every early stop leaves the cursor before the code point it could not handle, so
            // only a complete conversion reaches the end.
            Require((result == ConversionResult::OK) == (source == bytes + size));
            if (result != ConversionResult::OK || flags != ConversionFlags::Strict)
                continue;
            // Well-formed UTF-8 has one spelling for each code point, so the way back must fill
            // exactly size bytes.
            std::vector<char> back(size);
            const WCHAR* from = wide.data();
            char* to = back.data();
            Require(ConvertUTF16ToUTF8(&from, target, &to, back.data() + size, ConversionFlags::Strict) ==
                    ConversionResult::OK);
            Require(to == back.data() + size && (size == 0 || std::memcmp(back.data(), bytes, size) == 0));
        }
    }
    // A length of -1 relies on a terminator, which the fuzzer's bytes lack, so that call gets a
    // copy with a zero added.
    const std::vector<char> terminated = [&]
    {
        std::vector<char> v(bytes, bytes + size);
        v.push_back(0);
        return v;
    }();
    WideString s;
    s.Assign(terminated.data(), -1);
    Require(s.GetLength() <= static_cast<int>(size) && s.GetBuffer()[s.GetLength()] == 0);
    s.Assign(bytes, static_cast<int>(size));
    Require(s.GetLength() <= static_cast<int>(size));
}

void Utf16(const std::uint8_t* bytes, std::size_t size)
{
    // An odd last byte is dropped. The copy also gives the units the alignment that the raw bytes
    // may not have.
    std::vector<WCHAR> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), bytes, units.size() * 2);
    const std::size_t n = units.size();
    for (const auto flags : {ConversionFlags::Strict, ConversionFlags::Lenient})
    {
        // A unit takes at most three bytes and a pair four, so the first room always suffices,
        // while the second is too small for text beyond ASCII.
        for (const std::size_t room : {n * 4, n})
        {
            std::vector<char> narrow(room);
            const WCHAR* source = units.data();
            char* target = narrow.data();
            const auto result =
                ConvertUTF16ToUTF8(&source, units.data() + n, &target, narrow.data() + room, flags);
            Require(source >= units.data() && source <= units.data() + n);
            Require(target >= narrow.data() && target <= narrow.data() + room);
            Require((result == ConversionResult::OK) == (source == units.data() + n));
            // Lenient output is not converted back: it may hold lone surrogates as three-byte
            // sequences, which the UTF-8 reader refuses.
            if (result != ConversionResult::OK || flags != ConversionFlags::Strict)
                continue;
            std::vector<WCHAR> back(n);
            const char* from = narrow.data();
            WCHAR* to = back.data();
            Require(ConvertUTF8ToUTF16(&from, target, &to, back.data() + n, ConversionFlags::Strict) ==
                    ConversionResult::OK);
            Require(to == back.data() + n && (n == 0 || std::memcmp(back.data(), units.data(), n * 2) == 0));
        }
    }
    NarrowString s;
    s.AssignWide(units.data(), static_cast<int>(n));
    Require(s.GetLength() <= static_cast<int>(n * 3));
    // The calls below give no length, so the text needs a zero at its end. Adding it may move the
    // storage, hence the fresh data() calls.
    units.push_back(0);
    s.AssignWide(units.data(), -1);
    const WideString wide(units.data());
    Require(WideString(wide.ToNarrow()).GetLength() <= wide.GetLength() * 2);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Utf8(reinterpret_cast<const char*>(data), size);
    Utf16(data, size);
    return 0;
}
