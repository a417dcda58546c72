// Small services of the user interface: the busy cursor with a status text while a long
// operation runs, the application's cursors by name, and opening a document with the shell.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

namespace QV
{
// For its scope the active root window (else the first) shows the wait cursor and the status bar
// the text. Constructing it runs one idle pass at once, so that the text is drawn before the long
// operation starts: pending notifications are delivered inside the caller.
class LBusyCursor
{
public:
    explicit LBusyCursor(const WideString& text);
    ~LBusyCursor();

    LBusyCursor(const LBusyCursor&) = delete;
    LBusyCursor& operator=(const LBusyCursor&) = delete;

private:
    HCURSOR mReplacedCursor = nullptr;
    RCPtr<IRootWindow> mRootWindow;
};

// The application's cursor of a "UI_CURSOR_" name; null without an application.
HCURSOR GetAppCursor(const WideString& name);

// Opens a file, folder or link with its default handler: 0, or E_FAIL when the shell could not.
// Whatever the path names is started, programs included: callers pass only what the user chose
// or links they know.
HRESULT OpenWithShell(const WideString& path);
} // namespace QV
