// String-table documents from outside: whatever the bytes, reading either fails with a reason or
// yields tables, and reading the same bytes again gives the same tables.
#include "Device/ZEDidivuriv/ControlBase/XmlStringTables.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    QV::XmlStringTableReader first(u"App");
    QV::XmlStringTableReader second(u"App");
    const HRESULT a = first.Read(text.data(), text.size());
    const HRESULT b = second.Read(text.data(), text.size());
    if (a != b || (a != S_OK && first.GetLastError().text.IsEmpty()))
        std::abort();
    if (a == S_OK && (first.GetTables() != second.GetTables() ||
                      !(first.GetApplicationName() == second.GetApplicationName())))
        std::abort();
    return 0;
}
