// The three documents of the XML skins from outside, in the order a load reads them: application
// strings, framework strings and skins, separated by zero bytes in the input. Whatever the bytes,
// each document either fails with a reason or yields a model whose every skin has its skin
// descriptor, whose look lists stay within their bound and whose image names are file names.
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/XmlSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/XmlStringTables.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// A failed document names its reason; an empty one is no document.
HRESULT ReadStrings(QV::XmlStringTableReader& reader, const std::string& document)
{
    if (document.empty())
        return S_OK;
    const HRESULT result = reader.Read(document.data(), document.size());
    Check(result == S_OK || !reader.GetLastError().text.IsEmpty());
    return result;
}

void CheckSkin(const QV::LControlDescriptor& descriptor)
{
    Check(bool(descriptor.GetSkinDescriptor()));
    const QV::RCPtr<QV::LookList>& looks = descriptor.GetSkinDescriptor()->GetLookList();
    Check(!looks || looks->GetCount() <= ULONG(QV::MaxXmlLookListEntries));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> documents(3);
    std::size_t current = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0 && current + 1 < documents.size())
            ++current;
        else
            documents[current].push_back(static_cast<char>(data[i]));
    }

    QV::XmlStringTableReader strings(u"App");
    if (ReadStrings(strings, documents[0]) != S_OK || ReadStrings(strings, documents[1]) != S_OK)
        return 0;
    if (documents[2].empty())
        return 0;
    QV::XmlSkinReader skins([](const QV::WideString& name) { return QV::WideString(u"::") + name; }, true);
    skins.SetApplicationName(strings.GetApplicationName());
    const HRESULT result = skins.Read(documents[2].data(), documents[2].size(), strings.GetCurrentLanguage());
    if (result != S_OK)
    {
        Check(!skins.GetLastError().text.IsEmpty());
        return 0;
    }
    for (const QV::RCPtr<QV::LControlDescriptor>& root : skins.GetSkinRoots())
    {
        Check(bool(root));
        CheckSkin(*root);
        QV::WalkDescriptorTree(*root, QV::WalkOrder::ParentFirst, [](QV::LControlDescriptor& descriptor) {
            if (descriptor.GetSkinDescriptor())
                CheckSkin(descriptor);
            return false;
        });
    }
    for (const QV::WideString& name : skins.GetImageFileNames())
        Check(QV::IsPlainFileName(name));
    return 0;
}
