// The open and save dialogs as a person sees them on a display: a window of its own, centred over
// its owner, with the dialog's title as its heading, the folder it shows with a button to the
// folder above, that folder's subfolders and the files the chosen filter lets through, the file
// name, the filter's entries, and the confirming button and Cancel. Like a message box it waits:
// the calling thread runs its loop and the thread's other windows take no input meanwhile.
// A click or the arrow keys pick an entry of the list, and a file picked gives its name; a double
// click or Enter opens a folder or takes a file; Backspace in the list or Alt+Up goes to the folder
// above; Tab and Shift+Tab move the keyboard among the parts; a click on the type, F4 or Alt+Down
// there shows the filter's entries, and Up and Down choose among them. A typed name may be a path,
// absolute, from the folder shown, or from ~ (the home folder); a folder's name opens it, and a
// name with * or ? lists what it matches. The name starts selected, and is selected whole again
// when Tab brings the keyboard to it or Ctrl+A is struck there, so that what is typed replaces it;
// Shift with an arrow, Home or End selects a part. Enter confirms, once for each press of the key
// (one held down acts once), Escape or the close box cancels. The open
// dialog tells and stays when a file that must exist does not; the save dialog gives a name
// without an extension the default one, tells and stays for a folder that does not exist or a
// name no file may have, and asks before it replaces a file where the request wants that asked.
// The program's end and WM_QUIT leave it cancelled, as a message box is left. Used on the thread
// that owns the windows.
#pragma once

#include "Platform/Win32/CommonDialogs.h"
#include "Platform/Window/Window.h"

namespace window
{
win32::FileDialogAnswer RunFileDialogWindow(const win32::FileDialogRequest& request);

enum class FileDialogPart
{
    Folder,
    Up,
    List,
    Name,
    Type,
    Confirm,
    Cancel,
};
// Where the dialog puts a part, in its client area.
RECT FileDialogPlace(FileDialogPart part);
// Where the list shows its row, counted from the first one shown.
RECT FileDialogRowPlace(int row);
// Where the filter's entry lies while the entries are shown.
RECT FileDialogTypeEntryPlace(const win32::FileDialogRequest& request, int entry);
inline constexpr char16_t kFileDialogClass[] = u"QVFileDialog";
} // namespace window
