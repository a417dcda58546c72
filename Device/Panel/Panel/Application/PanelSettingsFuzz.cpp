// The panel's settings from outside: any bytes as the machine's and the user's settings file,
// lying where the panel keeps them when it starts, and as the main window's saved placement in
// the profile. The panel reads its renderer type, the framework's start-up picks the skin the
// user file names and the main window is made where the placement says; then the store's
// getters answer for key paths from the input, values are written and the files saved and read
// back.
//
// Input: a byte whose three low bits say which of the two files and the placement exist, then
// for each of them a 16-bit length and its bytes; the rest are operations (an op byte, a key of a
// length byte's bytes, and their arguments).
//
// Checked: the renderer type is one a renderer has and stays the same; start-up succeeds and
// picks a skin the panel can start in; the main window lies on the screen; every answer of the
// store is a result it promises, an array's items are there for every index below its size and
// none at it, HasKey agrees with the look-ups; what was written is read back, also after a save
// and a new start.
#include "Device/Panel/Panel/Application/Application.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/MfcApp.h"
#include "Platform/Window/Window.h"

#include <random>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace QV;

namespace
{
[[noreturn]] void SettingsFuzzFail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

void SettingsFuzzRequire(bool condition, const char* what)
{
    if (!condition)
        SettingsFuzzFail(what);
}

class SettingsFuzzInput
{
public:
    SettingsFuzzInput(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    bool Empty() const { return mAt >= mSize; }
    std::uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    std::uint16_t Short()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | static_cast<std::uint16_t>(Byte()) << 8);
    }
    std::string Take(std::size_t n)
    {
        const std::size_t at = std::min(mAt, mSize);
        n = std::min(n, mSize - at);
        mAt = at + n;
        return std::string(reinterpret_cast<const char*>(mData) + at, n);
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mAt = 0;
};

// The keys the panel and its editor read, and one from the input.
WideString KeyOf(SettingsFuzzInput& input)
{
    static const char16_t* const known[] = {u"RendererType", u"CurrentSkinIndex", u"", u"Application",
                                            u"Skins", u"Skins.0", u"Skins[1]", u"a.b.c"};
    const std::uint8_t choice = input.Byte();
    if (choice < 0x80)
        return WideString(known[choice % std::size(known)]);
    const std::string bytes = input.Take(choice & 0x1F);
    WideString key;
    key.Assign(bytes.data(), static_cast<int>(bytes.size()));
    return key;
}

constexpr char16_t SettingsFuzzMainControl[] = u"mainControl";

// Three skins; the middle one has no main control, as the editor's own skin has none.
RCPtr<LControlFactory> MakeFactory()
{
    const RCPtr<LControlFactory> factory = LControlFactory::Create(
        u"Panel", std::make_unique<Testing::EmptyXmlSkinStorage>(), std::make_unique<Testing::EmptyJsonSkinStorage>(),
        WideString());
    std::vector<RCPtr<LAppSkin>> skins;
    for (const char16_t* name : {u"Dark", u"Framework.Skinning", u"Light"})
    {
        const AppSkinName skin(name, {});
        std::vector<RCPtr<LControlDescriptor>> children;
        RCPtr<LControlDescriptor> top = LControlDescriptor::CreateForAppSkin(
            u"Framework.Panel", name == std::u16string_view(u"Framework.Skinning") ? u"editor" : SettingsFuzzMainControl,
            skin);
        // At (100, 100), 400 by 300, with no limits.
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->xPosition = LayoutReference{0, PositionParent, WideString(), 0, 100};
        layout->yPosition = LayoutReference{0, PositionParent, WideString(), 0, 100};
        layout->xSize = LayoutReference{0, SizeSelf, WideString(), 0, 400};
        layout->ySize = LayoutReference{0, SizeSelf, WideString(), 0, 300};
        top->SetLayout(layout);
        children.push_back(top);
        skins.push_back(LAppSkin::Create(skin, nullptr, nullptr, children));
    }
    factory->SetApplicationDescriptor(LApplicationDescriptor::Create(u"Panel", skins));
    factory->SetCurrentSkinIndex(0);
    return factory;
}

RCPtr<LApplication> MakePanel()
{
    return RCPtr<LApplication>(new LApplication(MakeFactory(), RCPtr<LStringTable>(new LStringTable(StringTableEntries{})),
                                                WideString(u"Panel.exe")));
}

struct SettingsPaths
{
    WideString files[2];
};

// A machine of this process's own; the files' places as the panel names them.
const SettingsPaths& Paths()
{
    static CWinApp program(u"Panel");
    program.SetRegistryKey(u"VantorPanelSettingsFuzz");
    static const SettingsPaths paths = [] {
        // In memory where the host has it: every save of the store syncs the file to its disk.
        std::error_code error;
        const std::filesystem::path memory("/dev/shm");
        const auto base = std::filesystem::is_directory(memory, error) ? memory : std::filesystem::temp_directory_path();
        const auto root = base / ("panel-settings-fuzz-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        static const std::filesystem::path kept = root;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(kept, ignored);
        });
        win32::SetMachineRoot(root.u16string());
        const RCPtr<LApplication> panel = MakePanel();
        SettingsPaths made;
        made.files[MachineSettingsFile] = panel->GetFolder(FolderMachineData) + WideString(u"\\AppSettings.ini");
        made.files[UserSettingsFile] = panel->GetFolder(FolderUserData) + WideString(u"\\UserSettings.ini");
        return made;
    }();
    return paths;
}

void Remove(const WideString& path)
{
    DeleteFileW(path.GetBuffer());
    DeleteFileW((path + WideString(u".bak")).GetBuffer());
}

void Write(const WideString& path, const std::string& bytes)
{
    std::FILE* file = _wfsopen(path.GetBuffer(), u"wb", _SH_DENYNO);
    SettingsFuzzRequire(file != nullptr, "a settings file cannot be written");
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

bool IsResult(LONG result)
{
    return result == 0 || result == IIniFileManager::Failed;
}

// Reads the key every way the store offers and checks the answers agree.
void ReadKey(IIniFileManager& store, IniFileHandle file, const WideString& key)
{
    const bool has = store.HasKey(file, key);
    LONG children = -1;
    const LONG childResult = store.GetChildCount(file, key, &children);
    SettingsFuzzRequire(IsResult(childResult), "GetChildCount answers outside its results");
    SettingsFuzzRequire((childResult == 0) == has, "HasKey and GetChildCount disagree");
    SettingsFuzzRequire(children >= 0 && (has || children == 0), "a child count below zero, or one of nothing");

    LONG value = 0;
    SettingsFuzzRequire(store.GetInt(file, key, 12345, &value) == 0, "GetInt of an open file fails");
    if (!has)
        SettingsFuzzRequire(value == 12345, "a missing key does not give the default");
    WideString text;
    SettingsFuzzRequire(store.GetString(file, key, WideString(u"default"), &text) == 0, "GetString of an open file fails");
    if (!has)
        SettingsFuzzRequire(text == WideString(u"default"), "a missing key does not give the default text");

    LONG size = -1;
    const LONG sizeResult = store.GetArraySize(file, key, &size);
    SettingsFuzzRequire(IsResult(sizeResult), "GetArraySize answers outside its results");
    SettingsFuzzRequire(size >= 0 && (sizeResult == 0 || size == 0), "an array size below zero, or one of nothing");
    SettingsFuzzRequire(sizeResult != 0 || has, "an array that is no key");
    WideString item;
    const LONG checked = std::min<LONG>(size, 64);
    for (LONG i = 0; i < checked; ++i)
        SettingsFuzzRequire(store.GetArrayItemString(file, key, i, &item) == 0, "an array item below the size is missing");
    if (sizeResult == 0)
        SettingsFuzzRequire(store.GetArrayItemString(file, key, size, &item) == IIniFileManager::Failed &&
                                item.IsEmpty(),
                            "an array item at the size is there");
    SettingsFuzzRequire(store.GetArrayItemString(file, key, -1, &item) == IIniFileManager::Failed,
                        "an array item below zero is there");
    WideString name;
    for (LONG i = 0; i < std::min<LONG>(children, 64); ++i)
        SettingsFuzzRequire(IsResult(store.GetChildKey(file, key, i, &name)), "GetChildKey answers outside its results");
    SettingsFuzzRequire(store.GetChildKey(file, key, -1, &name) == IIniFileManager::Failed && name.IsEmpty(),
                        "a child below zero is there");
}

// A value the input wrote and the store took, to be read back.
struct Written
{
    WideString key;
    bool isText;
    LONG number;
    WideString text;
};

void ReadBack(IIniFileManager& store, IniFileHandle file, const Written& value)
{
    if (value.isText)
    {
        WideString text;
        SettingsFuzzRequire(store.GetString(file, value.key, WideString(u"?"), &text) == 0 && text == value.text,
                            "a written text reads back otherwise");
    }
    else
    {
        LONG number = 0;
        SettingsFuzzRequire(store.GetInt(file, value.key, -7, &number) == 0 && number == value.number,
                            "a written number reads back otherwise");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const SettingsPaths& paths = Paths();
    SettingsFuzzInput input(data, size);
    const std::uint8_t present = input.Byte();
    for (int kind : {MachineSettingsFile, UserSettingsFile})
    {
        Remove(paths.files[kind]);
        if ((present & (1 << kind)) != 0)
            Write(paths.files[kind], input.Take(input.Short()));
    }
    // What the main window saved as it closed last time, or nothing.
    std::string placement = (present & 4) != 0 ? input.Take(input.Short()) : std::string();
    if (placement.empty())
        placement.push_back(0);
    AfxGetApp()->WriteProfileBinary(LApplicationBase::GetWindowClassNameText(), u"WP",
                                    reinterpret_cast<const BYTE*>(placement.data()), static_cast<UINT>(placement.size()));

    // Per file, the last value written, while no later change of the file can have touched it.
    std::optional<Written> written[2];
    {
        RCPtr<LApplication> panel = MakePanel();
        const LONG renderer = panel->GetRendererType();
        SettingsFuzzRequire(renderer == RendererTypeOpenGL || renderer == RendererTypeGdiPlus ||
                                renderer == RendererTypeDirect3D9,
                            "a renderer type no renderer has");
        SettingsFuzzRequire(panel->GetRendererType() == renderer, "the renderer type changed");

        SettingsFuzzRequire(panel->LApplicationBase::RunApplicationStartup() == S_OK, "start-up failed");
        const RCPtr<LControlFactory> factory(panel->GetControlFactory());
        const LONG skin = factory->GetCurrentSkinIndex();
        SettingsFuzzRequire(skin == 0 || skin == 2, "start-up picked a skin the panel cannot start in");
        SettingsFuzzRequire(panel->GetCurrentSkinIndex() == skin, "the stored skin is not the one started in");

        SettingsFuzzRequire(panel->CreateMainWindow(RendererTypeGdiPlus) == S_OK, "the main window cannot be made");
        const HWND mainWindow = panel->GetRootWindow(0)->GetWindowHandle();
        RECT placed{};
        GetWindowRect(mainWindow, &placed);
        const RectL screen = panel->GetVirtualScreenRect();
        SettingsFuzzRequire(placed.left >= screen.x && placed.top >= screen.y &&
                                placed.right <= screen.x + screen.width && placed.bottom <= screen.y + screen.height,
                            "the main window lies off the screen");
        SettingsFuzzRequire(placed.right - placed.left > 0 && placed.bottom - placed.top > 0, "the main window has no size");
        SendMessageW(mainWindow, WM_CLOSE, 0, 0);

        IIniFileManager& store = *panel->GetIniFileManager();
        const IniFileHandle files[2] = {panel->GetSettingsFile(MachineSettingsFile),
                                        panel->GetSettingsFile(UserSettingsFile)};
        SettingsFuzzRequire(files[0] != 0 && files[1] != 0 && files[0] != files[1], "a settings file is not open");
        while (!input.Empty())
        {
            const std::uint8_t op = input.Byte();
            const IniFileHandle file = files[op & 1];
            const WideString key = KeyOf(input);
            switch ((op >> 1) % 6)
            {
            case 0:
                ReadKey(store, file, key);
                break;
            case 1:
            {
                const LONG number = static_cast<LONG>(static_cast<std::int16_t>(input.Short()));
                const LONG result = store.SetInt(file, key, number);
                SettingsFuzzRequire(IsResult(result), "SetInt answers outside its results");
                written[op & 1].reset();
                if (result == 0)
                {
                    written[op & 1] = Written{key, false, number, WideString()};
                    ReadBack(store, file, *written[op & 1]);
                }
                break;
            }
            case 2:
            {
                const std::string bytes = input.Take(input.Byte() % 24);
                WideString text;
                text.Assign(bytes.data(), static_cast<int>(bytes.size()));
                const LONG result = store.SetString(file, key, text);
                SettingsFuzzRequire(IsResult(result), "SetString answers outside its results");
                written[op & 1].reset();
                if (result == 0)
                {
                    written[op & 1] = Written{key, true, 0, text};
                    ReadBack(store, file, *written[op & 1]);
                }
                break;
            }
            case 3:
                written[op & 1].reset();
                SettingsFuzzRequire(IsResult(store.SetArraySize(file, key, input.Byte() % 5)),
                                    "SetArraySize answers outside its results");
                ReadKey(store, file, key);
                break;
            case 4:
                written[op & 1].reset();
                SettingsFuzzRequire(IsResult(store.RemoveArrayItem(file, key, input.Byte() % 5 - 1)),
                                    "RemoveArrayItem answers outside its results");
                ReadKey(store, file, key);
                break;
            default:
                SettingsFuzzRequire(store.SaveFile(file) == 0, "a settings file cannot be saved");
                break;
            }
        }
        panel->ReleaseServices();
        panel = nullptr;
    }

    // The files were saved as the panel closed; the next start reads what was written.
    RCPtr<LApplication> next = MakePanel();
    IIniFileManager& store = *next->GetIniFileManager();
    for (int kind : {MachineSettingsFile, UserSettingsFile})
        if (written[kind])
            ReadBack(store, next->GetSettingsFile(kind), *written[kind]);
    return 0;
}
