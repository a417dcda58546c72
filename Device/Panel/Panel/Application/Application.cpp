/*
 * Fits the panel into the application framework: its settings files, renderer choice, cursors,
 * data folders and start-up. The renderer choice goes through the machine settings file:
 * ParseCommandLine stores it there, and GetRendererType reads it back, checks it and keeps it.
 * Start-up registers the control classes, installs the skin editor and then publishes the engine;
 * the destructor takes the editor and the engine away again. The skin source functions work apart
 * from this, with a settings store or a control factory of their own or the caller's.
 */
#include "Device/Panel/Panel/Application/Application.h"

#include "Device/Panel/Panel/UI/ControlPanelClasses.h"
#include "Device/Panel/Panel/UI/PanelEngine.h"
#include "Device/ZEDidivuriv/Application/ShellConstants.h"
#include "Device/ZEDidivuriv/Application/Version.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorControls.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Device/ZEDidivuriv/System/IniFileManager.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Window/Input.h"

#include <exception>
#include <string>

namespace QV
{
namespace
{
// Both the application's store and the separate one in ReadSkinSourceFolder open the files with
// this version, so the two must stay the same.
constexpr WCHAR SettingsVersion[] = u"1_0_0";
constexpr WCHAR MainControlName[] = u"mainControl";
constexpr WCHAR RendererTypeKey[] = u"RendererType";
constexpr WCHAR RendererGdiSwitch[] = u"renderer_gdi";
constexpr WCHAR SwitchStarts[] = u"-/";
// Holds the start characters as well, so "-a/b" is read as the two switches "a" and "b".
constexpr WCHAR SwitchEnds[] = u"-/ ";
// The package's GUID names the panel's data folders.
constexpr WCHAR PackageGuid[] = u"{cbd765d0-3e45-4fce-807f-207e980055d5}";
constexpr LONG EngineFirstID = 0;

// The table below is indexed directly with the kind, so its rows must follow the values of
// MachineSettingsFile and UserSettingsFile.
struct SettingsFile
{
    const WCHAR* name;
    LONG folder;
    const WCHAR* folderName; // for messages
};

// By kind.
constexpr SettingsFile SettingsFiles[] = {
    {u"AppSettings.ini", FolderMachineData, u"the machine's application-data folder"},
    {u"UserSettings.ini", FolderUserData, u"the user's local application-data folder"},
};

struct ProgramCursor
{
    const WCHAR* name;
    // 0: no cursor at all.
    WORD resource;
};

// A name listed with 0 gets a null cursor from GetCursor and is not looked up in the base class.
constexpr ProgramCursor ProgramCursors[] = {
    {UI_CURSOR_DROP_MOVE, 102}, {UI_CURSOR_DROP_COPY, 103}, {UI_CURSOR_SPLIT_V, 0},  {UI_CURSOR_SPLIT_H, 0},
    {UI_CURSOR_ROTATE, 0},      {UI_CURSOR_MAG, 0},         {UI_CURSOR_MAG_PLUS, 0}, {UI_CURSOR_MAG_MINUS, 0},
};

// Where the arguments start: after the program's path, quoted or not.
std::u16string::size_type ArgumentsStart(const std::u16string& text)
{
    // A quoted path may contain spaces and ends at its closing quote. If that quote is missing,
    // the whole text counts as the path and no switch is found.
    if (!text.empty() && text[0] == u'"')
    {
        const auto close = text.find(u'"', 1);
        return close == std::u16string::npos ? text.size() : close + 1;
    }
    const auto space = text.find(u' ');
    return space == std::u16string::npos ? text.size() : space;
}
} // namespace

bool HasRendererGdiSwitch(const WideString& commandLine)
{
    // Lower case makes the switch match in any spelling of capitals; the wanted text must
    // therefore stay in lower case.
    const std::u16string text(commandLine.ToLower().GetBuffer());
    const std::u16string wanted(RendererGdiSwitch);
    // A path such as "/opt/renderer_gdi/Panel" would otherwise read as switches.
    auto position = ArgumentsStart(text);
    bool found = false;
    while ((position = text.find_first_of(SwitchStarts, position)) != std::u16string::npos)
    {
        // For "p -renderer_gdi" the arguments start at 1 and the dash is at 2, so the word runs
        // from 3 to the end at 15, the 12 characters wanted. The whole word is compared, so
        // "-renderer_gdi2" does not match.
        const auto start = position + 1;
        auto end = text.find_first_of(SwitchEnds, start);
        if (end == std::u16string::npos)
            end = text.size();
        if (text.compare(start, end - start, wanted) == 0)
            found = true;
        // Goes on at the end character itself, since it may start the next switch. This is also
        // why "--renderer_gdi" works: the first dash gives an empty word, the second the switch.
        position = end;
    }
    return found;
}

// Works out the path without opening the settings file: data folder, company name, package GUID,
// file name. An empty answer means that one of the parts could not be found.
WideString LApplication::SettingsFilePlace(LONG kind)
{
    // Also protects the index into SettingsFiles at the end.
    if (kind != MachineSettingsFile && kind != UserSettingsFile)
        return WideString();
    const int shellFolder = kind == MachineSettingsFile ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA;
    WCHAR path[MAX_PATH] = {};
    std::u16string folder;
    if (SUCCEEDED(SHGetFolderPathW(nullptr, shellFolder, nullptr, SHGFP_TYPE_CURRENT, path)))
        folder = path;
    else if (win32::MachineRoot().empty() && !win32::UserDataHome().empty())
        // Not made yet: outside a machine the data folders lie in the user's own.
        folder = win32::UserDataHome() + (kind == MachineSettingsFile ? u"/ProgramData" : u"");
    if (folder.empty())
        return WideString();
    WideString company;
    try
    {
        company = Version(nullptr).GetString(WideString(u"CompanyName"));
    }
    catch (const std::exception&)
    {
        return WideString();
    }
    WideString place = JoinPath(WideString(folder.c_str()), MakeValidFileName(company));
    place = JoinPath(place, MakeValidFileName(WideString(PackageGuid)));
    return JoinPath(place, WideString(SettingsFiles[kind].name));
}

// Answers the folder set in the user's settings, or an empty text when the file, the product name
// or the key is missing or the file cannot be opened.
WideString LApplication::ReadSkinSourceFolder()
{
    const WideString place = SettingsFilePlace(UserSettingsFile);
    // A missing file ends the search before any store is opened for it.
    if (place.IsEmpty() || GetFileAttributesW(place.GetBuffer()) == INVALID_FILE_ATTRIBUTES)
        return WideString();
    WideString product;
    try
    {
        product = Version(nullptr).GetString(WideString(u"ProductName"));
    }
    catch (const std::exception&)
    {
        return WideString();
    }
    // A store of its own, closed unsaved: the application's store opens the file later and deals
    // with a broken one as it always has.
    const RCPtr<LIniFileManager> settings(new LIniFileManager());
    IniFileHandle file = 0;
    if (settings->OpenFile(place, WideString(SettingsVersion), product, &file) < 0 || file == 0)
        return WideString();
    WideString folder;
    if (settings->HasKey(file, WideString(SkinSourceFolderSetting)))
        settings->GetString(file, WideString(SkinSourceFolderSetting), WideString(), &folder);
    settings->CloseFile(file, false);
    // The root is joined to the tree's folders with one separator.
    while (folder.GetLength() > 1 &&
           (folder.GetBuffer()[folder.GetLength() - 1] == u'\\' || folder.GetBuffer()[folder.GetLength() - 1] == u'/'))
        folder = folder.Mid(0, folder.GetLength() - 1);
    // The loop stops at one character, so a lone "/" stays, while "/skins//" becomes "/skins".
    return folder;
}

// Registers the classes in the order the start-up does: framework, editor, panel. A failed
// registration is answered as a text, like the problems found in the skin itself.
WideString LApplication::CheckSkinSource(LControlFactory& factory)
{
    // The classes the start-up registers; a later registration of the same name keeps these.
    if (FAILED(RegisterFrameworkControls(factory)) || FAILED(RegisterEditorControls(factory)) ||
        FAILED(RegisterControlPanelClasses(factory)))
        return WideString(u"The program's control classes could not be registered.");
    return FindSkinStartProblem(factory, WideString(MainControlName));
}

LApplication::LApplication(const RCPtr<LControlFactory>& factory, const RCPtr<LStringTable>& builtinStrings,
                           const WideString& commandLine, const ApplicationHost& host)
    : LApplicationBase(factory, builtinStrings, commandLine, host)
{
}

LApplication::~LApplication()
{
    // Set only once the start-up has got past its registrations, so a start that failed earlier
    // removes nothing.
    if (mEditorInstalled)
        InstallAppEditor(false);
    // The published engine is a plain pointer, so it is withdrawn before the engine is let go, and
    // only if it is still this one.
    if (mEngine && GetPanelEngine() == mEngine.Get())
        SetPanelEngine(nullptr);
    if (mEngine)
        mEngine->ReleaseInternalReferences();
    mEngine = nullptr;
}

LONG LApplication::ParseCommandLine(const WideString& commandLine)
{
    if (HasRendererGdiSwitch(commandLine))
        SetRendererType(RendererTypeGdiPlus);
    // Answers 0 even when the choice could not be stored.
    return 0;
}

// Changes only the settings file, not the type kept in mRendererType, so it has to run before the
// first GetRendererType to have an effect.
bool LApplication::SetRendererType(LONG type)
{
    const IniFileHandle file = GetSettingsFile(MachineSettingsFile);
    if (file == 0)
        return false;
    return GetIniFileManager()->SetInt(file, RendererTypeKey, type) >= 0;
}

LONG LApplication::GetRendererType()
{
    // A negative type means not worked out yet. The result is kept, fallback included, so later
    // changes to the file do not switch the renderer.
    if (mRendererType < 0)
    {
        LONG type = RendererTypeGdiPlus;
        if (const IniFileHandle file = GetSettingsFile(MachineSettingsFile))
        {
            IIniFileManager* settings = GetIniFileManager();
            // HasKey and HoldsNumber are asked of the concrete store. With another kind of store
            // the cast gives null and the number is taken as read.
            auto* store = dynamic_cast<LIniFileManager*>(settings);
            if (settings->GetInt(file, RendererTypeKey, RendererTypeGdiPlus, &type) < 0)
                type = RendererTypeGdiPlus;
            // Text or a NaN reads as 0, which would pick OpenGL for a value nobody chose.
            else if (store != nullptr && store->HasKey(file, RendererTypeKey) &&
                     !store->HoldsNumber(file, RendererTypeKey))
                type = RendererTypeGdiPlus;
        }
        // A type no renderer here draws with would fail every start, or show a blank window:
        // Direct3D 9 has no drawing on this platform.
        if (type != RendererTypeOpenGL && type != RendererTypeGdiPlus)
            type = RendererTypeGdiPlus;
        mRendererType = type;
    }
    return mRendererType;
}

WideString LApplication::GetSettingsVersion() const
{
    return WideString(SettingsVersion);
}

WideString LApplication::GetMainControlName() const
{
    return WideString(MainControlName);
}

HCURSOR LApplication::GetCursor(const WideString& name) const
{
    // The program's own cursors come first; a name that is not in the table goes to the base
    // class.
    for (const ProgramCursor& entry : ProgramCursors)
        if (name == WideString(entry.name))
            return entry.resource != 0 ? LoadCursorW(GetInstanceHandle(), MakeCursorName(entry.resource)) : nullptr;
    return LApplicationBase::GetCursor(name);
}

WideString LApplication::GetFolder(LONG id)
{
    if (id == FolderMachineData)
        return DataFolder(CSIDL_COMMON_APPDATA, PackageGuid);
    if (id == FolderUserData)
        return DataFolder(CSIDL_LOCAL_APPDATA, PackageGuid);
    return LApplicationBase::GetFolder(id);
}

IniFileHandle LApplication::GetSettingsFile(LONG kind)
{
    if (kind != MachineSettingsFile && kind != UserSettingsFile)
        return 0;
    // A reference, so the open below writes the handle straight into the member and the next call
    // returns it. A handle that is still 0 leads to a new attempt.
    IniFileHandle& handle = mSettingsFiles[kind];
    if (handle != 0)
        return handle;
    const SettingsFile& file = SettingsFiles[kind];
    const WideString folder = GetFolder(file.folder);
    if (folder.IsEmpty())
    {
        // A path from the root would read and write settings beside the system's own files.
        if (!mNoSettingsFolderTold[kind])
            DebugOutW() << file.name << u" has no folder (" << file.folderName
                        << u" could not be found or made); its settings keep their defaults\n"
                        << std::flush;
        // The message appears once for each kind, but the folder is looked up again at each call,
        // so one that turns up later is used.
        mNoSettingsFolderTold[kind] = true;
        return 0;
    }
    GetIniFileManager()->OpenFile(JoinPath(folder, WideString(file.name)), GetSettingsVersion(), GetProductName(),
                                  &handle);
    return handle;
}

bool LApplication::CanCloseMainControl()
{
    // The main control always agrees to close.
    return true;
}

RCPtr<LRootModuleEngine> LApplication::CreateEngine()
{
    // The start-up also accepts a null engine and then publishes none.
    return RCPtr<LRootModuleEngine>(new LRootModuleEngine());
}

HRESULT LApplication::RunApplicationStartup()
{
    // The base goes first, since it registers the framework's classes; if it fails, neither the
    // editor nor the engine is set up.
    const HRESULT result = LApplicationBase::RunApplicationStartup();
    if (FAILED(result))
        return result;
    if (LControlFactory* factory = GetControlFactory())
    {
        // The framework's start-up registered its own classes; the skin editor ships with the
        // panel, so its dialogs and panels join them before the panel's own.
        if (const HRESULT registered = RegisterEditorControls(*factory); FAILED(registered))
            return registered;
        if (const HRESULT registered = RegisterControlPanelClasses(*factory); FAILED(registered))
            return registered;
    }
    InstallAppEditor(true);
    mEditorInstalled = true;
    mEngine = CreateEngine();
    if (mEngine)
    {
        // Initialized before it is published, so whoever asks for the panel's engine finds it
        // ready.
        mEngine->Initialize(EngineFirstID);
        SetPanelEngine(mEngine.Get());
    }
    // Passes on the base's own success code, which need not be S_OK.
    return result;
}
} // namespace QV
