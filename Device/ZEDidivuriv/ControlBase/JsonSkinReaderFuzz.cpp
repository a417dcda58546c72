// Application descriptors from outside: whatever the bytes (deep nesting, huge numbers, broken
// UTF-8, values of the wrong type), the reader either refuses the document and leaves the
// caller's values alone, or builds a descriptor with at least the one locale every descriptor
// has. Read from the resources' folder, so that no name in a document reaches a file.
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > QV::MaxJsonSkinDocumentBytes)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    QV::RCPtr<QV::LApplicationDescriptor> kept = QV::LApplicationDescriptor::Create(u"kept", {});
    QV::RCPtr<QV::LApplicationDescriptor> descriptor = kept;
    QV::ControlSkinMap skins;
    const HRESULT result =
        QV::ReadApplicationDescriptorJson(descriptor, skins, text, u"fuzz", QV::WideString(u"::"), QV::WideString());
    if (FAILED(result))
    {
        Require(descriptor.Get() == kept.Get() && skins.empty());
        return 0;
    }
    Require(descriptor && descriptor.Get() != kept.Get() && !descriptor->locales.empty());
    return 0;
}
