/*
 * Drives the application from start-up to shutdown around one list of root windows, in which the
 * front entry is the main window and later entries are treated as secondary. Start-up registers
 * control classes, then picks a skin and applies it through SetSkin, which sets the fonts and
 * string table that the lookup methods read afterwards. RunMainLoop then hands over to the
 * platform's message loop, with OnIdle draining the notification queues that bring exit and editor
 * requests back to ReceiveNotification. Window creation goes through the control factory's
 * descriptors, and skin editor questions go through hooks that may be absent. Methods that call
 * into windows walk a copy of the list, because those calls can change it.
 */
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"
#include "Device/ZEDidivuriv/Controls/Framework/StatusBar.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace QV
{
namespace
{
constexpr WCHAR ApplicationCenterName[] = u"application";
constexpr WCHAR ExitRequestID[] = u"NID_APP_EXIT_REQ";
constexpr WCHAR OpenAppEditorRequestID[] = u"NID_OPEN_APP_EDITOR_REQ";
constexpr WCHAR CurrentSkinIndexKey[] = u"CurrentSkinIndex";
constexpr WCHAR LoadingSkinText[] = u"Loading Skin...";
constexpr WCHAR StartupErrorKey[] = u"STARTUP_ERROR";
constexpr WCHAR StartupErrorCaptionKey[] = u"STARTUP_ERROR_CAPTION";
constexpr WCHAR GlobalHotKeyPrefix[] = u"GHK";
constexpr UINT ErrorIconStyle = 0x10;
constexpr LONG PerUserSettingsFile = 1;

// Pairs the key code asked of GetKeyState with the bit reported for it. The two differ for middle
// and right: key 4 gives bit 2, and key 2 gives bit 4.
struct ButtonKey
{
    ULONG virtualKey;
    ULONG mask;
};

// The mask the control base uses: 1 left, 2 middle, 4 right.
constexpr ButtonKey ButtonKeys[] = {{1, 1}, {4, 2}, {2, 4}};

} // namespace

LFrameworkApp* TheFrameworkApp = nullptr;

LFrameworkApp::LFrameworkApp(const RCPtr<LControlFactory>& factory, const RCPtr<LStringTable>& builtinStrings,
                             const NarrowString& applicationName)
    : mControlFactory(factory), mApplicationName(applicationName), mBuiltinStrings(builtinStrings)
{
    // The previous application and shell are kept so that the destructor can put them back; nested
    // instances must therefore end in reverse order of construction.
    mPreviousApp = std::exchange(TheFrameworkApp, this);
    mPreviousShell = SetApplicationShell(this);
    const NotificationCenterRCPtr center = LNotificationCenterManager::GetInstance()->GetCenter(ApplicationCenterName);
    // The hot key manager gets the posting receiver of the same centre this object registers with
    // below, so both use one queue.
    mHotKeyManager = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(center->GetPostingReceiver()));
    mClipboard = LClipboard::Create();
    // The requests reach the application through its own centre's queue, so that a request
    // posted from anywhere runs at the next idle pass.
    RegisterWithDistributor(center, ExitRequestID, 0);
    RegisterWithDistributor(center, OpenAppEditorRequestID, 0);
    // Without a factory the application table stays null, and LookupString then gives empty text.
    if (mControlFactory)
        mApplicationStrings = mControlFactory->GetCurrentStringTable();
}

LFrameworkApp::~LFrameworkApp()
{
    // Registrations go first, while the notification centres still exist; the next line gives up
    // this object's hold on their manager.
    UnregisterFromAll();
    LNotificationCenterManager::ReleaseInstance();
    LNotification::SetPoolingEnabled(false);
    SetApplicationShell(mPreviousShell);
    TheFrameworkApp = mPreviousApp;
    mFrameworkClassNames.clear();
    mClipboard = nullptr;
    mHotKeyManager = nullptr;
    mDefaultFont = nullptr;
    mApplicationStrings = nullptr;
    mBuiltinStrings = nullptr;
    // The windows are let go before the factory, so the factory reference held here outlasts the
    // list's references to the windows.
    mRootWindows.clear();
    mControlFactory = nullptr;
}

void LFrameworkApp::ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification)
{
    (void)distributor;
    // Both requests arrive here from the application centre. A null notification or an unknown ID
    // is ignored without effect.
    if (!notification)
        return;
    // Compared by text, not by interned address: an ID interned under another spelling of the
    // table must still match only the exact name.
    const WideString id = GetIDText(notification->GetID());
    if (id == WideString(OpenAppEditorRequestID))
    {
        OpenAppEditor();
        return;
    }
    if (id != WideString(ExitRequestID))
        return;
    // Set before any window is asked to close, so code run by a close request already sees
    // IsExitRequested() as true.
    mExitRequested = true;
    // The main window ends with the message loop; the others close now. A copy, since closing
    // may take a window out of the list.
    const std::vector<RCPtr<LRootWindow>> windows = mRootWindows;
    // Counts down and stops above index 0: with three windows, indices 2 and 1 are asked to close
    // and the main window at 0 is not.
    for (std::size_t i = windows.size(); i > 1; --i)
        if (windows[i - 1])
            windows[i - 1]->OnCloseRequest();
}

int LFrameworkApp::RunMainLoop()
{
    if (!mRootWindows.empty() && mRootWindows.front())
    {
        // The main window shows its first frame before the loop waits for any message.
        mRootWindows.front()->UpdateClientRect();
        mRootWindows.front()->RedrawNow();
    }
    BeforeMainLoop();
    // Handles requests queued during start-up before the loop can block waiting for a message.
    OnIdle(true);
    try
    {
        RunMessageLoop();
    }
    catch (...)
    {
        // Both texts stay empty when there is no built-in table; the message box is shown all the
        // same.
        WideString text;
        WideString caption;
        if (mBuiltinStrings)
        {
            mBuiltinStrings->Lookup(StartupErrorKey, text);
            mBuiltinStrings->Lookup(StartupErrorCaptionKey, caption);
        }
        MessageBox(text, caption, ErrorIconStyle);
        // The request is only queued here. The idle pass in the return statement below gives it
        // the chance to reach ReceiveNotification, since the message loop has already ended.
        LNotificationCenterManager::GetInstance()->GetCenter(ApplicationCenterName)->Post(
            LNotification::Create(ExitRequestID));
    }
    // The result tells whether the last idle pass still reported work, not whether the loop
    // failed: 1 for more work, 0 for none.
    return OnIdle(true) ? 1 : 0;
}

bool LFrameworkApp::OnIdle(bool firstPass)
{
    // Queues run before the windows' idle steps, so a window sees the effects of notifications
    // delivered in this pass. The result is true when either the queues or at least one window
    // wants another pass.
    bool more = LNotificationCenterManager::GetInstance()->ProcessQueues(firstPass);
    // A copy: a window's idle step may close it, which takes it out of the list during the walk.
    const std::vector<RCPtr<LRootWindow>> windows = mRootWindows;
    // Every window in the copy gets its idle step, even when an earlier one has already asked for
    // more; the newest goes first and the main window last.
    for (std::size_t i = windows.size(); i > 0; --i)
        if (windows[i - 1] && windows[i - 1]->Idle(firstPass))
            more = true;
    return more;
}

LONG LFrameworkApp::GetCurrentSkinIndex()
{
    // The factory's index is the fallback for a missing settings file or manager; -1 stands for no
    // factory.
    LONG index = mControlFactory ? mControlFactory->GetCurrentSkinIndex() : -1;
    const IniFileHandle file = GetSettingsFile(PerUserSettingsFile);
    if (file == 0)
        return index;
    IIniFileManager* settings = GetIniFileManager();
    if (settings == nullptr)
        return index;
    LONG stored = index;
    // The default handed over is never negative: a factory index of -1 becomes 0, while an index
    // of 2 stays 2. The variable starts with the factory's index, which is returned if the call
    // writes nothing.
    settings->GetInt(file, CurrentSkinIndexKey, std::max<LONG>(index, 0), &stored);
    return stored;
}

HRESULT LFrameworkApp::SetSkin(LONG skin)
{
    WideString family;
    float size = 9.0f;
    LONG style = 0;
    // Asked before any member changes, so a failure that stops the switch here leaves the current
    // fonts, strings and windows as they were.
    VERIFY_SUCCEEDED(QueryDefaultFont(family, size, style));
    // Saved now because the factory call below reuses the same three variables for the skin's
    // font. Without a factory, the default font stays equal to the system font.
    mSystemFontFamily = family;
    mSystemFontSize = size;
    mSystemFontStyle = style;
    if (mControlFactory)
    {
        // The index must change first: the font and string table fetched next are those of the
        // factory's current skin.
        mControlFactory->SetCurrentSkinIndex(skin);
        mControlFactory->GetCurrentSkinFont(family, size, style);
        // The texts follow the skin: the new skin's table, not the one the application started with.
        mApplicationStrings = mControlFactory->GetCurrentStringTable();
    }
    mDefaultFontFamily = family;
    mDefaultFontSize = size;
    mDefaultFontStyle = style;
    // Must exist before the windows are reskinned, and also serves as the mark that the font
    // fields are filled: GetSystemFont and GetDefaultFont write nothing while it is null.
    mDefaultFont = LFont::GetFont(family, size, static_cast<int>(style));

    const std::vector<RCPtr<LRootWindow>> windows = mRootWindows;
    for (const RCPtr<LRootWindow>& window : windows)
    {
        if (!window || IsSkinEditorWindow(*window))
            continue;
        LBusyCursor busy(LoadingSkinText);
        // Remembered before the change, because the window is told it lost focus while its old
        // controls are still there, and told it gained focus only after the new ones are laid out.
        const bool wasActive = window->IsActive();
        if (wasActive)
            window->OnFocusLost();
        if (mControlFactory && window->GetRootControl())
            mControlFactory->ReskinRootControl(window->GetRootControl());
        // Lays the tree out again after the reskin; this runs even for a window without a root
        // control.
        window->UpdateClientRect();
        if (wasActive)
            window->OnFocusGained();
    }

    // A held skin makes the handle 0, which skips the write below; the switch itself has already
    // taken place for this run.
    const IniFileHandle file = mStoredSkinHeld ? 0 : GetSettingsFile(PerUserSettingsFile);
    if (file != 0)
        if (IIniFileManager* settings = GetIniFileManager())
            settings->SetInt(file, CurrentSkinIndexKey, skin);
    return S_OK;
}

HRESULT LFrameworkApp::RunApplicationStartup()
{
    try
    {
        LNotification::SetPoolingEnabled(true);
        if (mControlFactory)
        {
            // Control classes are registered before SetSkin runs below, since reskinning relies on
            // the factory knowing the classes that a skin names.
            VERIFY_SUCCEEDED(RegisterFrameworkControls(*mControlFactory));
            for (const WideString& name : FrameworkControlClassNames())
                mFrameworkClassNames.push_back(name);
        }
        if (mHotKeyManager && mApplicationStrings)
            mHotKeyManager->GetBindings().LoadFromStringTable(mApplicationStrings.Get(), GlobalHotKeyPrefix);
        if (mClipboard)
            mClipboard->Initialize();
        // The highest valid index, or -1 without skins. With three skins, a stored index of 7 is
        // cut to 2; StartingSkin then decides whether that skin can be used.
        const LONG last = (mControlFactory ? mControlFactory->GetSkinCount() : 0) - 1;
        const LONG preferred = GetCurrentSkinIndex();
        SetSkin(StartingSkin(std::min(last, preferred)));
    }
    catch (const std::exception&)
    {
        return E_FAIL;
    }
    return S_OK;
}

LONG LFrameworkApp::StartingSkin(LONG index) const
{
    // A stored index can name a skin the panel cannot start with, such as the editor's own, or no
    // skin at all; every start would then fail, so the first skin that can stands in.
    if (!mControlFactory || !mControlFactory->GetApplicationDescriptor())
        return index;
    // Index -1 becomes 0 when there is at least one skin and stays -1 when there is none.
    if (index < 0)
        return mControlFactory->GetSkinCount() > 0 ? 0 : index;
    const auto& skins = mControlFactory->GetApplicationDescriptor()->GetSkins();
    if (static_cast<ULONG>(index) >= skins.GetCount() || !skins.GetData()[index])
        return index;
    const WideString mainControl = GetMainControlName();
    // Looks only at a skin's direct children, not deeper in the tree; a null skin or null child
    // counts as no match.
    const auto holdsMainControl = [&](ULONG at) {
        if (!skins.GetData()[at])
            return false;
        const auto& children = skins.GetData()[at]->GetChildren();
        for (ULONG i = 0; i < children.GetCount(); ++i)
            if (children.GetData()[i] && children.GetData()[i]->GetControlName() == mainControl)
                return true;
        return false;
    };
    if (holdsMainControl(static_cast<ULONG>(index)))
        return index;
    // Searches from the front. If index 2 lacks the main control while 0 and 1 both hold it, the
    // result is 0.
    for (ULONG at = 0; at < skins.GetCount(); ++at)
        if (holdsMainControl(at))
            return static_cast<LONG>(at);
    // No skin holds the main control, so the first is used as a last resort.
    return 0;
}

// Adding a window twice is harmless: the second call returns the existing index. The first window
// added to an empty list becomes the main window.
LONG LFrameworkApp::AddRootWindow(const RCPtr<LRootWindow>& window)
{
    for (std::size_t i = 0; i < mRootWindows.size(); ++i)
        if (mRootWindows[i].Get() == window.Get())
            return static_cast<LONG>(i);
    mRootWindows.push_back(window);
    return static_cast<LONG>(mRootWindows.size() - 1);
}

LONG LFrameworkApp::RemoveRootWindow(const LRootWindow* window)
{
    for (auto it = mRootWindows.begin(); it != mRootWindows.end(); ++it)
        if (it->Get() == window)
        {
            // Later windows move down one place, so indices obtained earlier may no longer match.
            // Removing the front entry makes the next one the main window.
            mRootWindows.erase(it);
            return static_cast<LONG>(mRootWindows.size());
        }
    return -1;
}

RCPtr<LRootWindow> LFrameworkApp::FindActiveLRootWindow() const
{
    // Walks backwards, so the most recently added window wins if several report themselves active.
    for (std::size_t i = mRootWindows.size(); i > 0; --i)
        if (mRootWindows[i - 1] && mRootWindows[i - 1]->IsActive())
            return mRootWindows[i - 1];
    return nullptr;
}

RCPtr<IRootWindow> LFrameworkApp::FindActiveRootWindow() const
{
    return RCPtr<IRootWindow>(FindActiveLRootWindow().Get());
}

RCPtr<LRootWindow> LFrameworkApp::CreateRootWindowFor(const WideString& controlName, const WideString& skinName,
                                                      bool topLevel, bool systemMenu, bool minimizeBox,
                                                      bool maximizeBox)
{
    RCPtr<LControlDescriptor> descriptor;
    if (mControlFactory)
    {
        RCPtr<LAppSkin> skin;
        const RCPtr<LApplicationDescriptor>& application = mControlFactory->GetApplicationDescriptor();
        if (!skinName.IsEmpty() && application)
            skin = application->FindAppSkin(AppSkinName(skinName, {}));
        // A named skin that is not there must not fall back to the current one.
        if (skinName.IsEmpty() || skin)
            descriptor = mControlFactory->FindControlDescriptor(controlName, skin);
    }
    // The descriptor is null when the factory, the skin or the control was not found; the
    // platform's CreateRootWindow is still called and must cope with that.
    return CreateRootWindow(descriptor, topLevel, systemMenu, minimizeBox, maximizeBox);
}

RCPtr<LRootWindow> LFrameworkApp::CreateRootWindowFor(const WideString& controlName, bool topLevel, bool systemMenu,
                                                      bool minimizeBox, bool maximizeBox)
{
    return CreateRootWindowFor(controlName, WideString(), topLevel, systemMenu, minimizeBox, maximizeBox);
}

ConstRCPtr<LMeasurementRenderer> LFrameworkApp::GetRenderer() const
{
    return ConstRCPtr<LMeasurementRenderer>(GetMainRenderer());
}

LRenderer* LFrameworkApp::GetMainRenderer() const
{
    // The pointer is borrowed and carries no reference, so a caller must not keep it beyond the
    // main window's renderer.
    return !mRootWindows.empty() && mRootWindows.front() ? mRootWindows.front()->GetRenderer().Get() : nullptr;
}

RCPtr<IRootWindow> LFrameworkApp::GetRootWindow(ULONG index) const
{
    return index < mRootWindows.size() ? RCPtr<IRootWindow>(mRootWindows[index].Get()) : RCPtr<IRootWindow>();
}

bool LFrameworkApp::CanCloseAppEditor()
{
    const std::vector<RCPtr<LRootWindow>> windows = mRootWindows;
    // The main window at index 0 is skipped. The first window from the back that holds an editor
    // decides alone; the others are not asked.
    for (std::size_t i = windows.size(); i > 1; --i)
    {
        bool mayClose = true;
        if (windows[i - 1] && FindAppEditorAnswer(*windows[i - 1], mayClose))
            return mayClose;
    }
    return true;
}

HRESULT LFrameworkApp::ReleaseServices()
{
    // Drops these references ahead of the destructor, which can clear them again without harm.
    // Other methods must therefore expect a null factory, hot key manager or clipboard.
    mControlFactory = nullptr;
    mHotKeyManager = nullptr;
    mClipboard = nullptr;
    return S_OK;
}

namespace
{
// The status bar of the main window's tree, the first one found; null for none.
StatusBarRCPtr FindMainStatusBar(const std::vector<RCPtr<LRootWindow>>& windows)
{
    if (windows.empty() || !windows.front())
        return nullptr;
    const ControlRCPtr top = windows.front()->GetRootControl();
    if (!top)
        return nullptr;
    // The root control may itself be the status bar, so it is tested before its descendants.
    if (auto* bar = dynamic_cast<LStatusBar*>(top.Get()))
        return StatusBarRCPtr(bar);
    std::vector<ControlRCPtr> below;
    top->CollectDescendants(below);
    for (const ControlRCPtr& control : below)
        if (auto* bar = dynamic_cast<LStatusBar*>(control.Get()))
            return StatusBarRCPtr(bar);
    return nullptr;
}
} // namespace

HRESULT LFrameworkApp::SetStatusText(const WideString& text, bool immediate)
{
    const StatusBarRCPtr bar = FindMainStatusBar(mRootWindows);
    if (!bar)
        return E_FAIL;
    // Immediate text is set during this call and the bar's own result is returned. Otherwise the
    // text is posted, and a negative return from the post becomes E_FAIL.
    if (immediate)
        return bar->SetStatusText(text);
    return bar->PostStatusText(text) >= 0 ? S_OK : E_FAIL;
}

HRESULT LFrameworkApp::RefreshStatusText(bool immediate)
{
    const StatusBarRCPtr bar = FindMainStatusBar(mRootWindows);
    if (!bar)
        return E_FAIL;
    // Sends the bar its own current text again, by the immediate or the posted route.
    return SetStatusText(bar->GetStatusText(), immediate);
}

ULONG LFrameworkApp::GetMouseButtons() const
{
    // The active window's own record of the buttons is preferred; the keyboard state is asked only
    // when no root window is active.
    if (const RCPtr<LRootWindow> window = FindActiveLRootWindow())
        return window->GetMouseButtons();
    ULONG buttons = 0;
    // Left and right held together give 1 | 4 = 5.
    for (const ButtonKey& key : ButtonKeys)
    {
        bool down = false;
        bool toggled = false;
        GetKeyState(key.virtualKey, down, toggled);
        if (down)
            buttons |= key.mask;
    }
    return buttons;
}

WideString LFrameworkApp::LookupString(const WideString& key) const
{
    WideString text;
    if (mApplicationStrings)
        mApplicationStrings->Lookup(key, text);
    return text;
}

void LFrameworkApp::GetCursorPosition(LONG& x, LONG& y) const
{
    const RCPtr<LRootWindow> window = FindActiveLRootWindow();
    if (!window)
    {
        // The qualified name calls the base version directly; an unqualified call would come back
        // to this override and recurse without end.
        IApplicationShell::GetCursorPosition(x, y);
        return;
    }
    const PointL point = window->GetCursorPos();
    LONG originX = 0;
    LONG originY = 0;
    LONG width = 0;
    LONG height = 0;
    // The window's pointer is relative to its client area, so the origin is added: origin (100,
    // 50) and point (20, 30) give (120, 80). Width and height are fetched only because the call
    // requires them.
    window->GetClientArea(originX, originY, width, height);
    x = originX + point.x;
    y = originY + point.y;
}

void LFrameworkApp::GetSystemFont(WideString& family, float& size, LONG& style) const
{
    // Before the first completed font setup the caller's values are left untouched, so callers
    // should initialise them.
    if (!mDefaultFont)
        return;
    family = mSystemFontFamily;
    size = mSystemFontSize;
    style = mSystemFontStyle;
}

void LFrameworkApp::GetDefaultFont(WideString& family, float& size, LONG& style) const
{
    if (!mDefaultFont)
        return;
    family = mDefaultFontFamily;
    size = mDefaultFontSize;
    style = mDefaultFontStyle;
}

void LFrameworkApp::RegisterRootWindow(const RCPtr<IRootWindow>& window)
{
    // A null window, or another implementation of IRootWindow, fails the cast and is ignored
    // without an error.
    if (auto* root = dynamic_cast<LRootWindow*>(window.Get()))
        AddRootWindow(RCPtr<LRootWindow>(root));
}

void LFrameworkApp::UnregisterRootWindow(const IRootWindow* window)
{
    if (const auto* root = dynamic_cast<const LRootWindow*>(window))
        RemoveRootWindow(root);
}

namespace
{
// Installed on the user-interface thread before the message loop runs.
RCPtr<ISkinEditorHooks>& InstalledHooks()
{
    // A local static is built on first use, so hooks can be installed even during another file's
    // static initialisation.
    static RCPtr<ISkinEditorHooks> hooks;
    return hooks;
}
} // namespace

void SetSkinEditorHooks(const RCPtr<ISkinEditorHooks>& hooks)
{
    InstalledHooks() = hooks;
}

const RCPtr<ISkinEditorHooks>& GetSkinEditorHooks()
{
    return InstalledHooks();
}

bool LFrameworkApp::IsSkinEditorWindow(const LRootWindow& window) const
{
    const RCPtr<ISkinEditorHooks>& hooks = InstalledHooks();
    return hooks && hooks->IsSkinEditorWindow(window);
}

bool LFrameworkApp::FindAppEditorAnswer(const LRootWindow& window, bool& mayClose)
{
    // A copy: answering may run the editor's close, which can take the hooks out.
    const RCPtr<ISkinEditorHooks> hooks = InstalledHooks();
    return hooks && hooks->FindAppEditorAnswer(window, mayClose);
}

void LFrameworkApp::OpenAppEditor()
{
    // The local reference keeps the hooks alive during the call, even if opening the editor
    // replaces them.
    if (const RCPtr<ISkinEditorHooks> hooks = InstalledHooks())
        hooks->OpenAppEditor();
}
// Returns the first problem found, in a fixed order: no descriptor, an unregistered control class,
// no main control, then no editor skin. The last two can only be judged after every skin has been
// seen.
WideString FindSkinStartProblem(LControlFactory& factory, const WideString& mainControlName)
{
    const RCPtr<LApplicationDescriptor>& descriptor = factory.GetApplicationDescriptor();
    if (!descriptor)
        return WideString(u"It holds no skin.");
    const std::vector<WideString> registered = factory.GetControlClassNames();
    // A sorted set, because every control in every skin's tree is looked up in it.
    const std::set<WideString, WideStringLess> classes(registered.begin(), registered.end());
    bool mainControl = false;
    bool editor = false;
    const auto& skins = descriptor->GetSkins();
    for (ULONG i = 0; i < skins.GetCount(); ++i)
    {
        const RCPtr<LAppSkin>& skin = skins.GetData()[i];
        if (!skin)
            continue;
        const bool editorSkin = skin->GetName().name == WideString(SkinVocabulary::FrameworkSkinName);
        editor = editor || editorSkin;
        const auto& children = skin->GetChildren();
        for (ULONG c = 0; c < children.GetCount(); ++c)
        {
            const RCPtr<LControlDescriptor>& top = children.GetData()[c];
            if (!top)
                continue;
            // A control of the right name inside the editor's skin does not count, since the
            // application cannot start with that skin.
            mainControl = mainControl || (!editorSkin && top->GetControlName() == mainControlName);
            // The walk yields the first descriptor for which the test is true, here one whose
            // class is not registered, or null when all are known. Parents come first, so an
            // unknown parent is named before its children.
            const LControlDescriptor* unknown = WalkDescriptorTree(
                *top, WalkOrder::ParentFirst,
                [&classes](LControlDescriptor& control) { return classes.count(control.GetName()) == 0; });
            if (unknown != nullptr)
                return WideString(u"The skin ") + skin->GetName().name + WideString(u" names the control class \"") +
                       unknown->GetName() + WideString(u"\", which this program does not have.");
        }
    }
    if (!mainControl)
        return WideString(u"No skin holds the control ") + mainControlName + WideString(u".");
    if (!editor)
        return WideString(u"It holds no skin ") + WideString(SkinVocabulary::FrameworkSkinName) +
               WideString(u" for the skin editor.");
    return WideString();
}

} // namespace QV
