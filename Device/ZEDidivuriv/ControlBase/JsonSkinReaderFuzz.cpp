// Application descriptors from outside: whatever the bytes (deep nesting, huge numbers, broken
// UTF-8, values of the wrong type, names of files), the reader either refuses the document and
// leaves the caller's values alone, or builds a descriptor with at least the one locale every
// descriptor has, whose parts then draw or refuse with an error, never crash.
//
// The input is the application descriptor, read as if from the skin-source tree's folder,
// optionally followed by a zero byte and a second document, which stands in the tree both as the
// control skin file of class "F" and skin "D" (an "external" subControl of that class and skin
// reads it) and as the skin file of the skin "S". The tree also holds the images "a.png" (in
// Images) and "b.png" (in SharedComponents\Images), each 2 x 2 pixels; every other name a
// document gives finds no file.
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPart.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// 2 x 2 pixels, red and half-transparent green.
const unsigned char TinyPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xB6, 0x0D, 0x24, 0x00, 0x00, 0x00, 0x12, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x08, 0x1B, 0x18, 0x60, 0x0C, 0x00, 0x40, 0x57,
    0x06, 0xFB, 0xAC, 0x0E, 0x17, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Parts are drawn only up to this area: larger ones are legal but slow the search down.
constexpr long long MaxDrawnArea = 256 * 256;

void WriteFile(const fs::path& path, const char* data, std::size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data, static_cast<std::streamsize>(size));
}

// The tree of this process, made on first use and taken away when the process ends; several
// fuzzing processes run side by side, each with its own.
class FuzzTree
{
public:
    FuzzTree() : mRoot(fs::temp_directory_path() / ("json-skin-fuzz-" + std::to_string(std::random_device{}())))
    {
        fs::remove_all(mRoot);
        for (const char* folder : {"Images", "SharedComponents/Images", "SharedComponents/Skins", "AppSkins/F"})
            fs::create_directories(mRoot / folder);
        WriteFile(mRoot / "Images" / "a.png", reinterpret_cast<const char*>(TinyPng), sizeof TinyPng);
        WriteFile(mRoot / "SharedComponents" / "Images" / "b.png", reinterpret_cast<const char*>(TinyPng),
                  sizeof TinyPng);
    }
    ~FuzzTree()
    {
        std::error_code ignored;
        fs::remove_all(mRoot, ignored);
    }
    FuzzTree(const FuzzTree&) = delete;
    FuzzTree& operator=(const FuzzTree&) = delete;

    const fs::path& Root() const { return mRoot; }

private:
    fs::path mRoot;
};

const fs::path& Tree()
{
    static const FuzzTree tree;
    return tree.Root();
}

void DrawPart(const QV::ConstRCPtr<QV::LVisualPartDescriptor>& part, QV::LRenderer& renderer,
              std::set<const QV::LVisualPartDescriptor*>& drawn)
{
    if (!part || !drawn.insert(part.Get()).second)
        return;
    if (static_cast<long long>(part->GetWidth()) * part->GetHeight() > MaxDrawnArea)
        return;
    // A part without image or colour, or one the bitmaps cannot make, refuses with an error.
    try
    {
        if (const QV::ConstRCPtr<QV::LVisualPart> visual = part->GetVisualPart())
        {
            visual->Draw(renderer, float(part->GetWidth()), float(part->GetHeight()));
            visual->GetColorAtPoint(0, 0);
        }
    }
    catch (const std::exception&)
    {
    }
}

void DrawLooks(QV::LApplicationDescriptor& descriptor)
{
    QV::RCPtr<QV::Testing::LRecordingRenderer> renderer(new QV::Testing::LRecordingRenderer);
    QV::RCPtr<QV::LRenderContextInfo> context;
    renderer->InitRenderContextInfo(QV::RectL{0, 0, 64, 64}, nullptr, false, context);
    renderer->RenderStart(context);
    std::set<const QV::LVisualPartDescriptor*> drawn;
    // A look's own members, or an entry's overrides of them.
    const auto drawMembers = [&](const QV::ConstRCPtr<QV::LDockedPart>& client,
                                 const QV::ConstRCPtr<QV::LNonClientList>& nonClient,
                                 const QV::ConstRCPtr<QV::LLookTextDescriptor>& text) {
        if (client)
            DrawPart(client->GetPart(), *renderer, drawn);
        if (nonClient)
        {
            const QV::DockedPartList& docked = nonClient->GetDockedParts();
            for (ULONG d = 0; d < docked.GetCount(); ++d)
                if (docked.GetData()[d])
                    DrawPart(docked.GetData()[d]->GetPart(), *renderer, drawn);
        }
        if (text)
            DrawPart(text->GetForegroundPart(), *renderer, drawn);
    };
    const auto drawLooks = [&](QV::LControlDescriptor& control) {
        const QV::RCPtr<QV::LSkinDescriptor>& skin = control.GetSkinDescriptor();
        if (!skin || !skin->GetLookList())
            return false;
        const QV::LookList& looks = *skin->GetLookList();
        for (ULONG i = 0; i < looks.GetCount(); ++i)
        {
            const QV::RCPtr<QV::LLookDescriptor>& look = looks.GetData()[i];
            if (!look || !look->GetBaseLook())
                continue;
            const QV::LLookDescriptorBase& base = *look->GetBaseLook();
            drawMembers(base.GetClientArea(), base.GetNonClientList(), base.GetTextPlacement());
            drawMembers(look->clientPart, look->nonClientList, look->textPlacement);
        }
        return false;
    };
    for (ULONG s = 0; s < descriptor.GetSkins().GetCount(); ++s)
    {
        const QV::RCPtrArray<QV::LControlDescriptor, 1, 0>& controls = descriptor.GetSkins().GetData()[s]->GetChildren();
        for (ULONG i = 0; i < controls.GetCount(); ++i)
            if (controls.GetData()[i])
                QV::WalkDescriptorTree(*controls.GetData()[i], QV::WalkOrder::ParentFirst, drawLooks);
    }
    renderer->RenderFinish(context);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > QV::MaxJsonSkinDocumentBytes)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = static_cast<const char*>(std::memchr(text, 0, size));
    const std::size_t documentSize = end != nullptr ? static_cast<std::size_t>(end - text) : size;
    const fs::path& tree = Tree();
    // The second document's files stay until an input without one comes.
    static bool secondWritten = false;
    for (const fs::path& second : {tree / "AppSkins" / "F" / "D.skn", tree / "S.appskin"})
        if (end != nullptr)
            WriteFile(second, end + 1, size - documentSize - 1);
        else if (secondWritten)
            fs::remove(second);
    secondWritten = end != nullptr;

    const QV::WideString folder(tree.string().c_str());
    // Each input is a new model, whose images are tried afresh as the factory's load does.
    QV::ForgetFailedBitmapNames();
    QV::RCPtr<QV::LApplicationDescriptor> kept = QV::LApplicationDescriptor::Create(u"kept", {});
    QV::RCPtr<QV::LApplicationDescriptor> descriptor = kept;
    QV::ControlSkinMap skins;
    const HRESULT result = QV::ReadApplicationDescriptorJson(descriptor, skins, std::string(text, documentSize),
                                                             u"fuzz", folder, folder);
    if (FAILED(result))
    {
        Require(descriptor.Get() == kept.Get() && skins.empty());
        return 0;
    }
    Require(descriptor && descriptor.Get() != kept.Get() && !descriptor->locales.empty());
    DrawLooks(*descriptor);
    return 0;
}
