/*
 * Runs edit requests on the focused control and keeps one item in step with the system clipboard.
 * Initialize subscribes four handlers through mHandler; a request then passes ReceiveNotification
 * and its handler to RunEditCommand, which looks up the target at that moment. SetText and GetText
 * share mItem and mSequence: the stored clipboard sequence number tells whether mItem still
 * matches the system clipboard or must be read again. The block helpers work only while the
 * clipboard is open, so their callers open and close it around them.
 */
#include "Device/ZEDidivuriv/System/ClipBoard.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Platform/Win32/Clipboard.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/GlobalMemory.h"

#include <cstring>
#include <stdexcept>

namespace QV
{
namespace
{
// Announces, without data, that the clipboard holds an object of this process.
constexpr UINT InProcessItemFormat = CF_PRIVATEFIRST;

// One row of the subscription table: the notification's name, the member that handles it, and the
// number reported as the line in the error text when the subscription is refused.
struct EditRequest
{
    const WCHAR* name;
    NHRESULT (LClipboard::*member)(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
    int line;
};

// The window named as the one opening the clipboard is the first root window. Without a shell or a
// root window it is null, which OpenClipboard accepts as the current task.
HWND ClipboardOwner()
{
    IApplicationShell* shell = GetApplicationShell();
    if (shell == nullptr || shell->GetRootWindowCount() == 0)
        return nullptr;
    RCPtr<IRootWindow> main = shell->GetRootWindow(0);
    return main ? main->GetWindowHandle() : nullptr;
}

// The units before the first zero, never past the block's end.
std::size_t BoundedLength(const WCHAR* text, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return n;
}

std::size_t BoundedLength(const char* text, std::size_t capacity)
{
    const void* zero = std::memchr(text, 0, capacity);
    return zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : capacity;
}

// The block's text, read within its size; false when it cannot be had.
bool ReadBlock(UINT format, WideString& text)
{
    // The handle stays the clipboard's property: it is locked and unlocked here but must not be
    // freed, and the text has to be copied before the clipboard is closed.
    HANDLE memory = GetClipboardData(format);
    if (memory == nullptr)
        return false;
    const SIZE_T size = GlobalSize(memory);
    const void* bytes = GlobalLock(memory);
    if (bytes == nullptr)
        return false;
    bool read = true;
    if (format == CF_UNICODETEXT)
    {
        const auto* units = static_cast<const WCHAR*>(bytes);
        // The block comes from any program, so a terminator is not relied on. The division drops
        // an odd last byte: 5 bytes give room for 2 units.
        const std::size_t length = BoundedLength(units, size / sizeof(WCHAR));
        WideString copy;
        // One unit more than the length, for the terminator written at out[length].
        WCHAR* out = copy.Lock(static_cast<int>(length) + 1);
        read = out != nullptr;
        if (read)
        {
            std::memcpy(out, units, length * sizeof(WCHAR));
            out[length] = 0;
        }
        copy.Unlock();
        text = copy;
    }
    else
    {
        // UTF-8; an illegal sequence ends the text, what came before it stays.
        const auto* narrow = static_cast<const char*>(bytes);
        WideString converted;
        converted.Assign(narrow, static_cast<int>(BoundedLength(narrow, size)));
        text = converted;
    }
    GlobalUnlock(memory);
    return read;
}

// A new block holding the bytes, put on the open clipboard; false, with nothing left behind, on failure.
bool PutBlock(UINT format, const void* bytes, std::size_t size)
{
    // SetClipboardData needs memory allocated as moveable. Once it accepts the block, the system
    // owns it, so the success path must neither free nor use it again.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr)
        return false;
    void* target = GlobalLock(memory);
    if (target == nullptr)
    {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(memory);
    if (SetClipboardData(format, memory) == nullptr)
    {
        // The clipboard did not take it: it is still ours.
        GlobalFree(memory);
        return false;
    }
    return true;
}

// Holds the flag for the length of a scope. The destructor clears it on every way out, so an early
// return or an exception in SetText cannot leave later calls refused.
class BusyScope
{
public:
    explicit BusyScope(bool& busy) : mBusy(busy) { mBusy = true; }
    ~BusyScope() { mBusy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& mBusy;
};
} // namespace

RCPtr<LClipboard> LClipboard::Create()
{
    return RCPtr<LClipboard>(new LClipboard());
}

LClipboard::~LClipboard() = default;

// Needs mHandler, which Initialize creates before the first call. It is virtual so that a derived
// class can make a single subscription fail.
HRESULT LClipboard::Subscribe(Handler::Member member, const NotificationDistributorRCPtr& distributor,
                              const WCHAR* name)
{
    return mHandler->RegisterForNotification(member, distributor, name);
}

HRESULT LClipboard::Initialize()
{
    static const EditRequest requests[] = {{NID_EDIT_CUT_REQ, &LClipboard::OnCut, 41},
                                           {NID_EDIT_COPY_REQ, &LClipboard::OnCopy, 42},
                                           {NID_EDIT_PASTE_REQ, &LClipboard::OnPaste, 43},
                                           {NID_EDIT_DELETE_REQ, &LClipboard::OnDelete, 44}};
    mHandler = RCPtr<Handler>(new Handler(this));
    try
    {
        const NotificationDistributorRCPtr distributor(LNotificationCenterManager::GetDefaultCenter());
        for (const EditRequest& request : requests)
        {
            const HRESULT result = Subscribe(request.member, distributor, request.name);
            // The exception raised here is not a runtime error for the catch below and leaves
            // Initialize; only errors thrown as std::runtime_error become E_FAIL.
            if (FAILED(result))
                ThrowFailedResult(FixedPlaceErrorText(ErrorKind::FailedResult,
                                                      ResultToString(result) + " : QV::LClipboard::Initialize",
                                                      "Device/ZEDidivuriv/System/ClipBoard", request.line));
        }
    }
    catch (const std::runtime_error&)
    {
        return E_FAIL;
    }
    // Set only after all four subscriptions went through; until then ReceiveNotification drops
    // whatever arrives.
    mInitialized = true;
    return S_OK;
}

void LClipboard::ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification)
{
    if (mInitialized && mHandler)
        mHandler->Handle(distributor, notification);
}

HRESULT LClipboard::OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id)
{
    // The handler forgets its entry for this distributor and id before the base class deals with
    // the closing.
    if (mHandler)
        mHandler->RemoveHandler(distributor.Get(), id);
    return LNotificationClient::OnDistributorClosing(distributor, id);
}

// Like the other three handlers, it answers NH_HANDLED whether or not a control took the command.
NHRESULT LClipboard::OnCut(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RunEditCommand(EditCut);
    return NH_HANDLED;
}

NHRESULT LClipboard::OnCopy(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RunEditCommand(EditCopy);
    return NH_HANDLED;
}

NHRESULT LClipboard::OnPaste(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RunEditCommand(EditPaste);
    return NH_HANDLED;
}

NHRESULT LClipboard::OnDelete(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RunEditCommand(EditDelete);
    return NH_HANDLED;
}

namespace
{
// The control that would take the command now; null for none.
RCPtr<IControl> FindEditTarget(LONG command)
{
    // Follows shell, active root window, focused control and that control's edit target, and ends
    // with null at the first one missing. The target may be a different control from the focused
    // one, and it must also have this particular command available.
    IApplicationShell* shell = GetApplicationShell();
    RCPtr<IRootWindow> window = shell != nullptr ? shell->FindActiveRootWindow() : nullptr;
    RCPtr<IControl> focus = window ? window->GetFocusControl() : nullptr;
    RCPtr<IControl> target = focus ? focus->FindEditTarget() : nullptr;
    return target && target->IsEditAvailable(command) ? target : nullptr;
}
} // namespace

bool LClipboard::IsEditFocusAvailable(LONG command) const
{
    return static_cast<bool>(FindEditTarget(command));
}

void LClipboard::RunEditCommand(LONG command)
{
    // The target is looked up afresh instead of relying on an earlier IsEditFocusAvailable, since
    // focus or selection may have changed in between.
    if (RCPtr<IControl> target = FindEditTarget(command))
        target->PerformEdit(command);
}

RCPtr<LClipboardText> LClipboard::CreateTextData(const WideString& text)
{
    return RCPtr<LClipboardText>(new LClipboardText(text));
}

RCPtr<LRefCountedObject> LClipboard::GetText()
{
    const DWORD sequence = GetClipboardSequenceNumber();
    // An unchanged number means nothing was written since mItem was stored. The private format
    // covers the other case: emptying the clipboard removes it, so while it is there mItem still
    // counts, even if the number has moved on.
    if (sequence == mSequence || IsClipboardFormatAvailable(InProcessItemFormat))
        return mItem;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) && !IsClipboardFormatAvailable(CF_TEXT))
    {
        // No text to offer, so the old item is released instead of being returned as if current.
        mItem = nullptr;
        return mItem;
    }
    // When the clipboard cannot be opened, the previous item is returned and mSequence stays as it
    // was, so the next call tries again.
    if (!OpenClipboard(ClipboardOwner()))
        return mItem;
    RCPtr<LRefCountedObject> item = ReadText();
    CloseClipboard();
    mItem = item;
    mSequence = GetClipboardSequenceNumber();
    return mItem;
}

RCPtr<LRefCountedObject> LClipboard::ReadText()
{
    // Wide text is preferred; CF_TEXT, read as UTF-8, is used only when there is none.
    const UINT format = IsClipboardFormatAvailable(CF_UNICODETEXT) ? CF_UNICODETEXT : CF_TEXT;
    WideString text;
    if (!ReadBlock(format, text))
        return nullptr;
    return CreateTextData(text);
}

HRESULT LClipboard::SetText(const RCPtr<LRefCountedObject>& item)
{
    // A SetText entered while another is running on the same object stops here, before it can
    // replace mItem or open the clipboard a second time.
    if (mBusy)
        return S_FALSE;
    BusyScope busy(mBusy);
    mItem = item;
    if (!item)
        return S_OK;
    if (!OpenClipboard(ClipboardOwner()))
        return E_FAIL;
    HRESULT result = E_FAIL;
    // Emptying comes first: it removes the old formats, so text and the private format of an
    // earlier object do not stand side by side. If it fails, result is still E_FAIL.
    if (EmptyClipboard())
    {
        if (const auto* text = dynamic_cast<const LClipboardText*>(item.Get()))
            result = WriteText(*text);
        else
        {
            // An announcement without data answers null either way: only the error tells.
            SetLastError(ERROR_SUCCESS);
            SetClipboardData(InProcessItemFormat, nullptr);
            result = GetLastError() == ERROR_SUCCESS ? S_OK : E_FAIL;
        }
    }
    CloseClipboard();
    // The writes above move the number on, so it is taken after them; a number taken earlier would
    // make GetText treat this process's own text as foreign and read it back as a new item.
    mSequence = GetClipboardSequenceNumber();
    return result;
}

HRESULT LClipboard::WriteText(const LClipboardText& text)
{
    const WCHAR* units = text.GetBuffer();
    const std::size_t length = static_cast<std::size_t>(text.GetLength());
    // The sizes include the terminator: "hello" takes 12 bytes here and 6 as UTF-8.
    bool written = PutBlock(CF_UNICODETEXT, units, (length + 1) * sizeof(WCHAR));

    const NarrowString utf8 = text.ToNarrow();
    // PutBlock stands before the && so that CF_TEXT is still tried when the wide block failed;
    // S_OK needs both.
    written = PutBlock(CF_TEXT, utf8.GetBuffer(), static_cast<std::size_t>(utf8.GetLength()) + 1) && written;
    return written ? S_OK : E_FAIL;
}
} // namespace QV
