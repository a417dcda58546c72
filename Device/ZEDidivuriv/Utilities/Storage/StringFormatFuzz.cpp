// Format texts from outside over a fixed set of arguments: whatever the text asks for, only the
// passed arguments are read, the output stays within its bound, and TryFormat agrees with Format.
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace QV;

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

template <class S> void Run(const typename S::Unit* format)
{
    const S text(typename S::Unit('t'));
    const S formatted = S::Format(format, 42, -7LL, 3.5, "narrow \xC3\xA9", u"wide \U0001F600", text, 'c',
                                  static_cast<const void*>(format));
    Require(formatted.GetLength() >= 0 && formatted.GetLength() <= static_cast<int>(MaxFormattedLength));
    S tried;
    const HRESULT result = S::TryFormat(tried, format, 42, -7LL, 3.5, "narrow \xC3\xA9", u"wide \U0001F600",
                                        text, 'c', static_cast<const void*>(format));
    if (result == S_OK || result == S_FALSE)
        Require(tried == formatted);
    else
        Require(result == E_INVALIDARG && tried.IsEmpty());
    S none;
    S::TryFormat(none, format);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1)
    {
        std::vector<char> format(data + 1, data + size);
        format.push_back(0);
        Run<NarrowString>(format.data());
    }
    else
    {
        std::vector<WCHAR> format((size - 1) / 2 + 1, 0);
        if (size > 2)
            std::memcpy(format.data(), data + 1, (size - 1) / 2 * 2);
        Run<WideString>(format.data());
    }
    return 0;
}
