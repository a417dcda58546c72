/*
 * Runs a modal file chooser for opening or saving and returns what the person chose.
 * RunFileDialogWindow fills a Dialog on its own stack, makes a borderless window and stays in the
 * dialog loop until the Dialog's answer is set. DialogProcedure finds that Dialog through two
 * thread-local variables and hands keys and clicks to Key and ButtonDown, which change the state;
 * the window is then invalidated and Paint draws it anew from the state alone. Painting and hit
 * testing take their rectangles from the same functions, so what is seen and what is clicked
 * agree. Paths are kept with backslashes and normalized, which the small path helpers rely on.
 */
#include "Platform/Window/X11/FileDialogWindow.h"

#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/WindowObjects.h"
#include "Platform/Window/X11/DialogDrawing.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace window::files
{
namespace
{
using dialog::Fill;
using dialog::TextWidth;
using dialog::UseFont;
using dialog::Utf16;
using dialog::Utf8;

// The layout is fixed, in client pixels. The button column starts at 600 - 16 - 84 = 500 and the
// fields end 8 pixels before it, at 492.
constexpr int kWidth = 600;
constexpr int kHeight = 432;
constexpr int kEdge = 16;
constexpr double kHeadingSize = 13;
constexpr double kTextSize = 12;
constexpr int kFieldLeft = 112;
constexpr int kFieldHeight = 26;
constexpr int kButtonWidth = 84;
constexpr int kButtonLeft = kWidth - kEdge - kButtonWidth;
constexpr int kFieldRight = kButtonLeft - 8;
constexpr int kFolderTop = 44;
constexpr int kListTop = 80;
constexpr int kRowHeight = 20;
constexpr int kRowsShown = 13;
// Thirteen whole rows and one pixel of frame above and below: 80 + 13 * 20 + 2 = 342, which leaves
// 12 pixels before the name field at 354.
constexpr int kListBottom = kListTop + kRowsShown * kRowHeight + 2;
constexpr int kScrollWidth = 14;
constexpr int kNameTop = 354;
constexpr int kTypeTop = 390;
// Drawing, mouse and keys all cap the open type list at this count, so a change here reaches them
// together.
constexpr int kTypeEntriesShown = 12;
constexpr int kWheelRows = 3;

constexpr dialog::Colour kField{1.00, 1.00, 1.00};
constexpr dialog::Colour kChosen{0.70, 0.79, 0.93};
constexpr dialog::Colour kChosenAside{0.85, 0.87, 0.90};
constexpr dialog::Colour kFolderIcon{0.93, 0.76, 0.33};
constexpr dialog::Colour kMuted{0.42, 0.43, 0.47};

using Part = FileDialogPart;

// The one source of each part's rectangle, for Paint, for the hit tests and for FileDialogPlace. A
// part moved here moves for all of them.
RECT Place(Part part)
{
    switch (part)
    {
    case Part::Folder:
        return RECT{kFieldLeft, kFolderTop, kFieldRight, kFolderTop + kFieldHeight};
    case Part::Up:
        return RECT{kButtonLeft, kFolderTop, kButtonLeft + kButtonWidth, kFolderTop + kFieldHeight};
    case Part::List:
        return RECT{kEdge, kListTop, kWidth - kEdge, kListBottom};
    case Part::Name:
        return RECT{kFieldLeft, kNameTop, kFieldRight, kNameTop + kFieldHeight};
    case Part::Type:
        return RECT{kFieldLeft, kTypeTop, kFieldRight, kTypeTop + kFieldHeight};
    case Part::Confirm:
        return RECT{kButtonLeft, kNameTop, kButtonLeft + kButtonWidth, kNameTop + kFieldHeight};
    case Part::Cancel:
        return RECT{kButtonLeft, kTypeTop, kButtonLeft + kButtonWidth, kTypeTop + kFieldHeight};
    }
    // A value with no case above gets an empty rectangle, which Inside never matches.
    return RECT{};
}

// The right and bottom edges are outside, so a pixel on the border of two neighbouring rows
// belongs to one of them.
bool Inside(const RECT& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The type list opens upwards from its field. With 3 filters its frame starts at 390 - 60 - 2 =
// 328, entry 0 covers 329 to 349 and entry 2 ends at 389, one pixel of frame above the field.
RECT TypeEntry(size_t count, int entry)
{
    const int shown = static_cast<int>(std::min<size_t>(count, kTypeEntriesShown));
    const int top = kTypeTop - shown * kRowHeight - 2;
    return RECT{kFieldLeft, top + 1 + entry * kRowHeight, kFieldRight, top + 1 + (entry + 1) * kRowHeight};
}

// Folds the ASCII letters alone; any other letter has to match exactly.
char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// '*' any run, '?' one character, without case.
bool Matches(const std::u16string& pattern, size_t p, const std::u16string& name, size_t n)
{
    while (p < pattern.size())
    {
        if (pattern[p] == u'*')
        {
            // Tries each length for the run, the empty one first, and matches the rest of the
            // pattern from there. For "*.txt" on "a.b.txt" the dot at 1 fails on the next
            // character and the dot at 3 succeeds. The bound includes name.size(), so that "a*"
            // also takes "a".
            for (size_t rest = n; rest <= name.size(); ++rest)
                if (Matches(pattern, p + 1, name, rest))
                    return true;
            return false;
        }
        // A '?' needs a character to stand for, so the end of the name is tested before the
        // pattern's character.
        if (n >= name.size() || (pattern[p] != u'?' && Lower(pattern[p]) != Lower(name[n])))
            return false;
        ++p;
        ++n;
    }
    // The pattern has to cover the whole name: "*.tx" does not take "a.txt".
    return n == name.size();
}

// A filter's patterns are separated by ';'; "*.*" takes names without a dot too.
bool PassesFilter(const std::u16string& patterns, const std::u16string& name)
{
    size_t start = 0;
    // The bound includes the size so that the last piece is read. In "*.png;*.jpg" the pieces
    // start at 0 and 6; the next start would be 12, past the size of 11, and ends the loop.
    while (start <= patterns.size())
    {
        size_t end = patterns.find(u';', start);
        if (end == std::u16string::npos)
            end = patterns.size();
        std::u16string pattern = patterns.substr(start, end - start);
        while (!pattern.empty() && pattern.front() == u' ')
            pattern.erase(pattern.begin());
        while (!pattern.empty() && pattern.back() == u' ')
            pattern.pop_back();
        // A piece left empty by a stray ';' or by blanks takes nothing, so an empty pattern string
        // lists no files.
        if (pattern == u"*.*" || pattern == u"*" || (!pattern.empty() && Matches(pattern, 0, name, 0)))
            return true;
        start = end + 1;
    }
    return false;
}

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// An absolute path with backslashes, without "." and ".." and without a separator at its end;
// the root is "\".
std::u16string Normalized(const std::u16string& path)
{
    // Works on the text alone, without asking the file system: "/a/b/../c/./" becomes "\a\c". A
    // relative path would come out as if it began at the root, so callers join it to a folder
    // first.
    std::vector<std::u16string> parts;
    size_t at = 0;
    while (at <= path.size())
    {
        size_t end = at;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        const std::u16string part = path.substr(at, end - at);
        if (part == u"..")
        {
            // A ".." at the root stays at the root.
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != u".")
            parts.push_back(part);
        at = end + 1;
    }
    std::u16string out;
    for (const std::u16string& part : parts)
        out += u"\\" + part;
    return out.empty() ? std::u16string(u"\\") : out;
}

// The folder must not be empty, as its last character is read. The root already ends in a
// backslash and gets no second one: "\" and "a" give "\a".
std::u16string Joined(const std::u16string& folder, const std::u16string& name)
{
    return folder.back() == u'\\' ? folder + name : folder + u"\\" + name;
}

// Expects a normalized path. "\a\b" gives "\a", "\a" gives the root, and the root gives itself, so
// going up from the root stays there.
std::u16string FolderOf(const std::u16string& path)
{
    const size_t cut = path.find_last_of(u'\\');
    return cut == 0 || cut == std::u16string::npos ? std::u16string(u"\\") : path.substr(0, cut);
}

// The root has no name and gives an empty string.
std::u16string NameOf(const std::u16string& path)
{
    const size_t cut = path.find_last_of(u'\\');
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

bool IsFolder(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The invalid value has all bits set, the directory bit too, so it must be ruled out before
    // the bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True for a folder as well as for a file; callers that need the difference ask IsFolder first.
bool Exists(const std::u16string& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Empty when HOME is unset or not absolute; callers test for that before they use it.
std::u16string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? Normalized(Utf16(home)) : std::u16string();
}

std::u16string WorkingFolder()
{
    std::string buffer(4096, '\0');
    // getcwd fails when the path does not fit the buffer or the folder is gone; the root then
    // stands in, so the result is never empty and can go to Joined.
    return getcwd(buffer.data(), buffer.size()) != nullptr ? Normalized(Utf16(buffer.c_str())) : u"\\";
}

// A folder the request names, taken from the working folder when it is relative; else the home
// folder, else the working folder, as a person starting a program from a terminal expects.
std::u16string StartingFolder(const std::u16string& asked)
{
    if (!asked.empty())
    {
        // A leading separator makes the path absolute already. A folder that does not exist falls
        // through to the home folder instead of failing the dialog.
        const std::u16string folder =
            Normalized(IsSeparator(asked.front()) ? asked : Joined(WorkingFolder(), asked));
        if (IsFolder(folder))
            return folder;
    }
    const std::u16string home = HomeFolder();
    return !home.empty() && IsFolder(home) ? home : WorkingFolder();
}

// A dot at the start or the end does not count: ".profile" and "a." have no extension, "a.b" has
// one.
bool HasExtension(const std::u16string& name)
{
    const size_t dot = name.find_last_of(u'.');
    return dot != std::u16string::npos && dot > 0 && dot + 1 < name.size();
}

// Refuses what Windows does not allow in a file name, though the host might. Separators need no
// test here, because NameOf has cut the name after the last one.
bool IsValidName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (const char16_t c : name)
        if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
            return false;
    return true;
}

// One row of the list. Its place in the vector is its row number, which selected and top refer to.
struct Entry
{
    std::u16string name;
    bool folder;
};

// The whole state of one dialog. Input handlers change it and painting takes it as const. It lives
// on the stack of RunFileDialogWindow, so nothing may keep a pointer to it after that returns.
struct Dialog
{
    win32::FileDialogRequest request;
    HWND window = nullptr;
    std::string heading;
    std::u16string folder;
    // Folders first, then files, each group in the order the search gives them.
    std::vector<Entry> entries;
    // An index into entries, or -1 for none. List resets it, since an old index means nothing in
    // new entries.
    int selected = -1;
    // The index of the entry drawn in the first visible row.
    int top = 0;
    std::u16string name;
    // Counted in UTF-16 units, from 0 to name.size(). Code that shortens the name has to bring
    // both caret and anchor back into that range.
    size_t caret = 0;
    // The other end of the name's selection; the caret's place for none.
    size_t anchor = 0;
    // An index into request.filters. The request may have no filters at all, so readers compare it
    // with the size first.
    size_t filter = 0;
    // A pattern typed as the name lists what it matches in place of the filter's.
    std::u16string typedPattern;
    bool typeOpen = false;
    // The entry highlighted in the open type list; Enter and Space choose it.
    int typeHot = -1;
    Part focus = Part::Name;
    // The button the mouse went down on, held until the release decides whether it is pressed.
    std::optional<Part> pressed;
    // The button under the pointer, if there is one.
    std::optional<Part> hot;
    // Empty while the person is still choosing. Setting it is what ends the dialog loop.
    std::optional<win32::FileDialogAnswer> answer;

    // A typed pattern goes before the chosen filter, and a request without filters shows all
    // files.
    std::u16string Patterns() const
    {
        if (!typedPattern.empty())
            return typedPattern;
        return filter < request.filters.size() ? request.filters[filter].second : std::u16string(u"*.*");
    }

    // Reads the folder anew. The old rows and the indexes into them go first, so a folder that
    // cannot be read leaves a valid empty list.
    void List()
    {
        entries.clear();
        selected = -1;
        top = 0;
        WIN32_FIND_DATAW found{};
        const std::u16string pattern = Joined(folder, u"*");
        const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        std::vector<Entry> files;
        const std::u16string patterns = Patterns();
        // FindFirstFileW has already delivered the first entry, so it is handled before the next
        // one is asked for.
        do
        {
            const std::u16string entry(found.cFileName);
            // The host's hidden names stay hidden, as its own file choosers keep them.
            if (entry.empty() || entry.front() == u'.')
                continue;
            // Folders skip the filter; otherwise "*.txt" would hide the way to the files below
            // them.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                entries.push_back({entry, true});
            else if (PassesFilter(patterns, entry))
                files.push_back({entry, false});
        } while (FindNextFileW(search, &found));
        FindClose(search);
        entries.insert(entries.end(), files.begin(), files.end());
    }

    // The path must be normalized, as Joined and FolderOf build on it. A typed pattern stays in
    // force in the new folder.
    void Open(const std::u16string& path)
    {
        folder = path;
        List();
    }

    // Puts the caret at the end and drops the selection, as the old places may lie outside the new
    // text.
    void SetName(std::u16string text)
    {
        name = std::move(text);
        caret = name.size();
        anchor = caret;
    }

    // The caret may stand on either side of the anchor, so erasing and painting use these ordered
    // ends.
    size_t SelectionStart() const { return std::min(anchor, caret); }
    size_t SelectionEnd() const { return std::max(anchor, caret); }

    void SelectWholeName()
    {
        // The caret goes to the end, so Shift with an arrow then changes the selection from its
        // right side.
        anchor = 0;
        caret = name.size();
    }

    // Takes the selected characters out of the name; false when none were.
    bool EraseSelection()
    {
        if (anchor == caret)
            return false;
        name.erase(SelectionStart(), SelectionEnd() - SelectionStart());
        // The erase took characters from the start onwards, so the start is still a valid place.
        // The anchor follows after the caret, because SelectionStart reads both.
        caret = SelectionStart();
        anchor = caret;
        return true;
    }

    // The name field takes the keyboard as the system's fields do from the keys: all of its text
    // selected, so that what is typed replaces it.
    void FocusName()
    {
        focus = Part::Name;
        SelectWholeName();
    }

    // Takes any row number and clamps it, so the list keys can add and subtract without checks of
    // their own.
    void Select(int row)
    {
        if (entries.empty())
            return;
        selected = std::clamp(row, 0, static_cast<int>(entries.size()) - 1);
        if (selected < top)
            top = selected;
        // Scrolls just far enough to show the row. From top 0, row 13 gives 13 - 13 + 1 = 1, so
        // rows 1 to 13 are seen.
        if (selected >= top + kRowsShown)
            top = selected - kRowsShown + 1;
        // A file's name goes into the name field for Confirm to use. A folder leaves the field
        // alone, so a name typed for saving survives a walk through folders.
        if (!entries[static_cast<size_t>(selected)].folder)
            SetName(entries[static_cast<size_t>(selected)].name);
    }

    // Moves the view and not the selection. With 20 entries the furthest top is 20 - 13 = 7, which
    // keeps the last page full.
    void Scroll(int rows)
    {
        const int most = std::max(0, static_cast<int>(entries.size()) - kRowsShown);
        top = std::clamp(top + rows, 0, most);
    }

    void Activate(int row)
    {
        if (row < 0 || row >= static_cast<int>(entries.size()))
            return;
        // A copy, because Open clears the vector that the entry comes from.
        const Entry entry = entries[static_cast<size_t>(row)];
        if (entry.folder)
            Open(Joined(folder, entry.name));
        else
        {
            // A file takes the same path as a typed name, so the checks and questions in Confirm
            // apply to it too.
            SetName(entry.name);
            Confirm();
        }
    }

    void Up() { Open(FolderOf(folder)); }

    // Comes back when the person has closed the box. The callers then return without an answer, so
    // the dialog stays open for another try.
    void Tell(const std::u16string& text, const std::u16string& caption)
    {
        MessageBoxW(window, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    }

    std::u16string Caption() const
    {
        if (!request.title.empty())
            return request.title;
        return request.save ? u"Save As" : u"Open";
    }

    // Turns typed text into a normalized absolute path. "~" and "~/x" start at the home folder,
    // but "~x" is an ordinary name. With "\a\c" shown, "..\b" gives "\a\b".
    std::u16string Resolved(std::u16string text) const
    {
        if (!text.empty() && text.front() == u'~' && (text.size() == 1 || IsSeparator(text[1])))
        {
            const std::u16string home = HomeFolder();
            // Without a home folder the tilde is taken as a plain name in the shown folder.
            if (!home.empty())
                return Normalized(home + text.substr(1));
        }
        if (!text.empty() && IsSeparator(text.front()))
            return Normalized(text);
        return Normalized(Joined(folder, text));
    }

    // Leading dots go, since the callers add their own: ".txt" and "txt" both give "txt".
    std::u16string DefaultExtension() const
    {
        std::u16string extension = request.defaultExtension;
        while (!extension.empty() && extension.front() == u'.')
            extension.erase(extension.begin());
        return extension;
    }

    // Decides what the name field means, in order: nothing, a pattern, a folder, then a file. Just
    // the last line sets the answer; each earlier return leaves the dialog open.
    void Confirm()
    {
        std::u16string text = name;
        while (!text.empty() && text.front() == u' ')
            text.erase(text.begin());
        while (!text.empty() && text.back() == u' ')
            text.pop_back();
        if (text.empty())
        {
            // With no name typed, a selected folder is opened; otherwise nothing happens.
            if (selected >= 0 && entries[static_cast<size_t>(selected)].folder)
                Activate(selected);
            return;
        }
        // "*.png" changes what is listed and chooses nothing. Text that also has a separator is
        // not a pattern and goes on as a path.
        if (text.find_first_of(u"*?") != std::u16string::npos && text.find_first_of(u"\\/") == std::u16string::npos)
        {
            typedPattern = text;
            List();
            return;
        }
        std::u16string path = Resolved(text);
        // Tested before any extension is added, so a typed folder name opens that folder. The name
        // is cleared, as it has been used up.
        if (IsFolder(path))
        {
            Open(path);
            SetName(u"");
            return;
        }
        const std::u16string extension = DefaultExtension();
        std::u16string file = NameOf(path);
        if (!request.save)
        {
            // When opening, the extension is a guess made only if the name as typed is missing and
            // the longer one exists: "notes" becomes "notes.txt" when just that file is there.
            if (!Exists(path) && !HasExtension(file) && !extension.empty() && Exists(path + u"." + extension))
                path += u"." + extension;
            // Without this flag a missing file is returned as the choice, and the caller deals
            // with it.
            if (!Exists(path) && (request.flags & OFN_FILEMUSTEXIST) != 0)
            {
                Tell(NameOf(path) + u"\nFile not found.\nCheck the file name and try again.", Caption());
                return;
            }
        }
        else
        {
            if (!IsValidName(file))
            {
                Tell(file + u"\nThe file name is not valid.", Caption());
                return;
            }
            // When saving, the extension is added whether or not such a file exists: "notes"
            // becomes "notes.txt", while "a.b" stays. The tests below therefore look at the final
            // path.
            if (!HasExtension(file) && !extension.empty())
                path += u"." + extension;
            if (!IsFolder(FolderOf(path)))
            {
                Tell(Utf16(win32::HostName(FolderOf(path))) + u"\nThe folder does not exist.\nCheck the path and try again.",
                     Caption());
                return;
            }
            // Asked a second time because the extension may have changed the path into the name of
            // a folder.
            if (IsFolder(path))
            {
                Open(path);
                SetName(u"");
                return;
            }
            // The last question, put once the path is settled. Any reply but Yes goes back to the
            // dialog, and the second button, No, is the default, so a hasty Enter does not replace
            // the file.
            if (Exists(path) && (request.flags & OFN_OVERWRITEPROMPT) != 0 &&
                MessageBoxW(window, (NameOf(path) + u" already exists.\nDo you want to replace it?").c_str(),
                            u"Confirm Save As", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
                return;
        }
        // Folder and name go back apart: "\a\b.txt" gives "\a" and "b.txt".
        answer = win32::FileDialogAnswer{win32::FileDialogAnswer::Kind::Choose, FolderOf(path), {NameOf(path)}};
    }

    // Keeps an answer already given, so a late close does not undo a choice. The loop also calls
    // this when it has to leave early, which makes sure there is an answer to return.
    void Cancel()
    {
        if (!answer)
            answer = win32::FileDialogAnswer{};
    }

    // The common end of a click and of the keyboard for the three buttons; other parts do nothing.
    void Press(Part part)
    {
        switch (part)
        {
        case Part::Up:
            Up();
            break;
        case Part::Confirm:
            Confirm();
            break;
        case Part::Cancel:
            Cancel();
            break;
        default:
            break;
        }
    }

    // An index past the end is ignored, which lets the Down key ask for the next filter without
    // checking. The typed pattern is cleared, as it would otherwise hide the new filter.
    void ChooseFilter(size_t index)
    {
        if (index >= request.filters.size())
            return;
        filter = index;
        typedPattern.clear();
        List();
    }

    std::optional<Part> ButtonAt(int x, int y) const
    {
        for (const Part part : {Part::Up, Part::Confirm, Part::Cancel})
            if (Inside(Place(part), x, y))
                return part;
        return std::nullopt;
    }
};

// The innermost dialog on this thread and its window. DialogProcedure needs both to agree before
// it touches the state.
thread_local Dialog* tOpen = nullptr;
thread_local HWND tOpenWindow = nullptr;

void Label(cairo_t* cr, const char* text, int top)
{
    dialog::Fill(cr, dialog::kInk);
    UseFont(cr, kTextSize, false);
    cairo_move_to(cr, kEdge, top + kFieldHeight / 2.0 + kTextSize / 2.0 - 2);
    cairo_show_text(cr, text);
}

void Field(cairo_t* cr, const RECT& r, bool focused)
{
    Fill(cr, kField);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
    Fill(cr, focused ? dialog::kDefaultFrame : dialog::kBorder);
    cairo_set_line_width(cr, focused ? 2 : 1);
    // A stroke lies half on each side of its path. An inset of half the line width, 1 for 2 pixels
    // and 0.5 for 1, keeps the frame inside the rectangle and on whole pixels.
    const double inset = focused ? 1 : 0.5;
    cairo_rectangle(cr, r.left + inset, r.top + inset, r.right - r.left - 2 * inset, r.bottom - r.top - 2 * inset);
    cairo_stroke(cr);
}

// The text baseline that centres a line in a box of this height: top 44 and height 26 give 44 + 13
// + 6 - 2 = 61.
double Baseline(int top, int height)
{
    return top + height / 2.0 + kTextSize / 2.0 - 2;
}

// The text in the field, its start cut off when it is too wide, so that its end shows.
void FieldText(cairo_t* cr, const RECT& r, const std::string& text, double shift)
{
    // Saved and restored around the clip, which would otherwise cut off what is drawn after the
    // field.
    cairo_save(cr);
    cairo_rectangle(cr, r.left + 2, r.top + 2, r.right - r.left - 4, r.bottom - r.top - 4);
    cairo_clip(cr);
    Fill(cr, dialog::kInk);
    UseFont(cr, kTextSize, false);
    cairo_move_to(cr, r.left + 6 - shift, Baseline(r.top, r.bottom - r.top));
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

void Icon(cairo_t* cr, double x, double y, bool folder)
{
    cairo_set_line_width(cr, 1);
    if (folder)
    {
        Fill(cr, kFolderIcon);
        cairo_rectangle(cr, x, y + 3, 14, 10);
        cairo_rectangle(cr, x, y + 1, 6, 3);
        cairo_fill(cr);
        return;
    }
    Fill(cr, kField);
    cairo_rectangle(cr, x + 2.5, y + 0.5, 10, 13);
    // Keeps the path, so the stroke below outlines the same sheet.
    cairo_fill_preserve(cr);
    Fill(cr, kMuted);
    cairo_stroke(cr);
}

void PaintList(cairo_t* cr, const Dialog& d)
{
    const RECT list = Place(Part::List);
    Field(cr, list, false);
    const bool scrolls = static_cast<int>(d.entries.size()) > kRowsShown;
    // Rows end before the scroll bar when there is one. ButtonDown uses the same test and width to
    // tell the bar from the rows.
    const int rowRight = list.right - 1 - (scrolls ? kScrollWidth : 0);
    cairo_save(cr);
    cairo_rectangle(cr, list.left + 1, list.top + 1, rowRight - list.left - 1, list.bottom - list.top - 2);
    cairo_clip(cr);
    UseFont(cr, kTextSize, false);
    if (d.entries.empty())
    {
        Fill(cr, kMuted);
        cairo_move_to(cr, list.left + 8, Baseline(list.top + 1, kRowHeight));
        cairo_show_text(cr, "(nothing here matches the type)");
    }
    // Stops at the last visible row or the last entry, whichever comes first.
    for (int row = 0; row < kRowsShown && d.top + row < static_cast<int>(d.entries.size()); ++row)
    {
        const int index = d.top + row;
        const Entry& entry = d.entries[static_cast<size_t>(index)];
        const RECT r = FileDialogRowPlace(row);
        if (index == d.selected)
        {
            // The selected row turns grey when the keyboard is elsewhere, so it still shows
            // without seeming to take the keys.
            Fill(cr, d.focus == Part::List ? kChosen : kChosenAside);
            cairo_rectangle(cr, r.left, r.top, rowRight - r.left, kRowHeight);
            cairo_fill(cr);
            if (d.focus == Part::List)
                dialog::FocusRing(cr, r.left, r.top, rowRight - r.left, kRowHeight);
        }
        Icon(cr, r.left + 4, r.top + 3, entry.folder);
        Fill(cr, dialog::kInk);
        UseFont(cr, kTextSize, false);
        cairo_move_to(cr, r.left + 24, Baseline(r.top, kRowHeight));
        cairo_show_text(cr, Utf8(entry.name).c_str());
    }
    // With no row selected the ring goes round the whole list, so the focus can still be seen.
    if (d.focus == Part::List && d.selected < 0)
        dialog::FocusRing(cr, list.left + 2, list.top + 2, rowRight - list.left - 4, list.bottom - list.top - 4);
    // The bar lies to the right of the clipped area, so the clip has to go first.
    cairo_restore(cr);
    if (scrolls)
    {
        const double track = list.bottom - list.top - 2;
        const double count = static_cast<double>(d.entries.size());
        Fill(cr, kChosenAside);
        cairo_rectangle(cr, rowRight, list.top + 1, kScrollWidth, track);
        cairo_fill(cr);
        Fill(cr, dialog::kBorder);
        // The thumb's place and length follow the share of rows seen. With 26 entries and top 13,
        // the track of 260 puts it 130 down and makes it 130 long. The minimum of 8 pixels keeps
        // it visible in long lists.
        cairo_rectangle(cr, rowRight + 2, list.top + 1 + track * d.top / count, kScrollWidth - 4,
                        std::max(8.0, track * kRowsShown / count));
        cairo_fill(cr);
    }
}

void PaintType(cairo_t* cr, const Dialog& d)
{
    const RECT type = Place(Part::Type);
    Field(cr, type, d.focus == Part::Type);
    // Shows a typed pattern while it is in force, else the filter's first text; its second holds
    // the patterns.
    const std::u16string shown =
        !d.typedPattern.empty() ? d.typedPattern
        : d.filter < d.request.filters.size() ? d.request.filters[d.filter].first
                                              : std::u16string();
    // The text stops 22 pixels early to leave room for the arrow.
    FieldText(cr, RECT{type.left, type.top, type.right - 22, type.bottom}, Utf8(shown), 0);
    // The arrow that shows the entries.
    Fill(cr, dialog::kInk);
    const double ax = type.right - 14;
    const double ay = type.top + kFieldHeight / 2.0;
    cairo_move_to(cr, ax - 5, ay - 2);
    cairo_line_to(cr, ax + 5, ay - 2);
    cairo_line_to(cr, ax, ay + 3);
    cairo_close_path(cr);
    cairo_fill(cr);
    if (!d.typeOpen)
        return;
    const size_t count = std::min<size_t>(d.request.filters.size(), kTypeEntriesShown);
    const RECT first = TypeEntry(d.request.filters.size(), 0);
    Fill(cr, kField);
    // One pixel larger than the entries at top and bottom, to hold the frame.
    cairo_rectangle(cr, first.left, first.top - 1, first.right - first.left, count * kRowHeight + 2.0);
    cairo_fill_preserve(cr);
    Fill(cr, dialog::kBorder);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (size_t i = 0; i < count; ++i)
    {
        const RECT r = TypeEntry(d.request.filters.size(), static_cast<int>(i));
        const bool hot = d.typeHot == static_cast<int>(i);
        if (hot)
        {
            Fill(cr, kChosen);
            cairo_rectangle(cr, r.left + 1, r.top, r.right - r.left - 2, kRowHeight);
            cairo_fill(cr);
        }
        Fill(cr, dialog::kInk);
        // The filter in force is bold, apart from the highlight that follows mouse and keys.
        UseFont(cr, kTextSize, i == d.filter);
        cairo_move_to(cr, r.left + 6, Baseline(r.top, kRowHeight));
        cairo_show_text(cr, Utf8(d.request.filters[i].first).c_str());
    }
}

// Draws the whole window each time, back to front, so no handler has to know which area its change
// touched.
void Paint(HWND window, const Dialog& d)
{
    dialog::PaintWindow(window, kWidth, kHeight, [&d](cairo_t* cr) {
        Fill(cr, dialog::kBackground);
        cairo_paint(cr);
        Fill(cr, dialog::kBorder);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, kWidth - 1, kHeight - 1);
        cairo_stroke(cr);
        Fill(cr, dialog::kInk);
        UseFont(cr, kHeadingSize, true);
        cairo_move_to(cr, kEdge, kEdge + kHeadingSize);
        cairo_show_text(cr, d.heading.c_str());

        Label(cr, d.request.save ? "Save in:" : "Look in:", kFolderTop);
        const RECT folder = Place(Part::Folder);
        Field(cr, folder, false);
        UseFont(cr, kTextSize, false);
        const std::string where = win32::HostName(d.folder);
        // The 12 pixels are the margin of 6 on either side that FieldText leaves at the left.
        const double wide = TextWidth(cr, where) - (folder.right - folder.left - 12);
        FieldText(cr, folder, where, std::max(0.0, wide));
        // Looks pressed just while the pointer is over it, which is also the condition for the
        // release to count.
        dialog::Button(cr, Place(Part::Up), "Up", d.hot == Part::Up, d.pressed == Part::Up && d.hot == Part::Up,
                       false, d.focus == Part::Up);

        PaintList(cr, d);

        Label(cr, "File name:", kNameTop);
        const RECT name = Place(Part::Name);
        Field(cr, name, d.focus == Part::Name);
        UseFont(cr, kTextSize, false);
        const std::string text = Utf8(d.name);
        const double caretAt = TextWidth(cr, Utf8(d.name.substr(0, d.caret)));
        const double room = name.right - name.left - 14;
        // Slides the text left just enough to keep the caret in view. The room is 380 - 14 = 366
        // pixels, so a caret at 400 gives a shift of 34. CaretAt repeats this sum and must change
        // with it.
        const double shift = std::max(0.0, caretAt - room);
        // Drawn before the text, which would otherwise be covered by the highlight.
        if (d.focus == Part::Name && d.anchor != d.caret)
        {
            const double from = TextWidth(cr, Utf8(d.name.substr(0, d.SelectionStart())));
            const double to = TextWidth(cr, Utf8(d.name.substr(0, d.SelectionEnd())));
            cairo_save(cr);
            cairo_rectangle(cr, name.left + 2, name.top + 2, name.right - name.left - 4, name.bottom - name.top - 4);
            cairo_clip(cr);
            Fill(cr, kChosen);
            cairo_rectangle(cr, name.left + 6 + from - shift, name.top + 4, to - from, name.bottom - name.top - 8);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        FieldText(cr, name, text, shift);
        if (d.focus == Part::Name)
        {
            Fill(cr, dialog::kInk);
            cairo_set_line_width(cr, 1);
            // The half pixel centres the line on one pixel column; on a whole number it would blur
            // over two.
            const double x = std::floor(name.left + 6 + caretAt - shift) + 0.5;
            cairo_move_to(cr, x, name.top + 5);
            cairo_line_to(cr, x, name.bottom - 5);
            cairo_stroke(cr);
        }
        Label(cr, d.request.save ? "Save as type:" : "Files of type:", kTypeTop);
        const char* confirm = d.request.save ? "Save" : "Open";
        dialog::Button(cr, Place(Part::Confirm), confirm, d.hot == Part::Confirm,
                       d.pressed == Part::Confirm && d.hot == Part::Confirm, true, d.focus == Part::Confirm);
        dialog::Button(cr, Place(Part::Cancel), "Cancel", d.hot == Part::Cancel,
                       d.pressed == Part::Cancel && d.hot == Part::Cancel, false, d.focus == Part::Cancel);
        // Last, as the entries lie over the list.
        PaintType(cr, d);
    });
}

// The caret's place for a click in the name field: the gap nearest the pointer.
size_t CaretAt(const Dialog& d, int x)
{
    // A click comes outside painting, so there is no drawing context. One pixel is enough, as text
    // is only measured here.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    UseFont(cr, kTextSize, false);
    const double room = Place(Part::Name).right - Place(Part::Name).left - 14;
    // Uses the caret from before the click, since the text on screen was shifted for that one. The
    // caller must store the new place after this returns.
    const double shift = std::max(0.0, TextWidth(cr, Utf8(d.name.substr(0, d.caret))) - room);
    const double want = x - (Place(Part::Name).left + 6) + shift;
    size_t best = 0;
    // Starts with the gap before the first character. With gaps at 0, 7 and 14 and the pointer at
    // 10 the distances are 10, 3 and 4, so gap 1 wins; on a tie the left one stays.
    double bestDistance = want < 0 ? -want : want;
    for (size_t i = 1; i <= d.name.size(); ++i)
    {
        const double at = TextWidth(cr, Utf8(d.name.substr(0, i)));
        const double distance = at > want ? at - want : want - at;
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return best;
}

// The folder field is missing because it only shows text; the focus is set to no part outside this
// list.
const Part kTabOrder[] = {Part::List, Part::Name, Part::Type, Part::Confirm, Part::Cancel, Part::Up};

void MoveFocus(Dialog& d, bool back)
{
    const size_t count = std::size(kTabOrder);
    size_t at = static_cast<size_t>(std::find(std::begin(kTabOrder), std::end(kTabOrder), d.focus) - kTabOrder);
    // Going back adds count - 1 instead of subtracting, as the index is unsigned: from 0 it gives
    // 5 of 6.
    at = (at + (back ? count - 1 : 1)) % count;
    d.focus = kTabOrder[at];
    if (d.focus == Part::Name)
        d.FocusName();
    // Sets the row directly and not through Select, which would put a file's name over what was
    // typed.
    if (d.focus == Part::List && d.selected < 0 && !d.entries.empty())
        d.selected = d.top;
}

void OpenTypes(Dialog& d)
{
    d.focus = Part::Type;
    // With no filters there is nothing to open, so the field just takes the focus. KeyInTypes can
    // thus count on at least one entry.
    d.typeOpen = !d.request.filters.empty();
    d.typeHot = static_cast<int>(d.filter);
}

// Takes the keys while the type list is open. Escape and Tab put away the list alone; the dialog
// stays and the focus does not move.
void KeyInTypes(Dialog& d, int key)
{
    const int count = static_cast<int>(std::min<size_t>(d.request.filters.size(), kTypeEntriesShown));
    switch (key)
    {
    case VK_UP:
        d.typeHot = std::max(0, d.typeHot - 1);
        break;
    case VK_DOWN:
        d.typeHot = std::min(count - 1, d.typeHot + 1);
        break;
    case VK_RETURN:
    case VK_SPACE:
        d.typeOpen = false;
        d.ChooseFilter(static_cast<size_t>(d.typeHot));
        break;
    case VK_ESCAPE:
    case VK_F4:
    case VK_TAB:
        d.typeOpen = false;
        break;
    default:
        break;
    }
}

void KeyInName(Dialog& d, int key)
{
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool selected = d.anchor != d.caret;
    switch (key)
    {
    case 'A':
        if (control)
            d.SelectWholeName();
        // Returns past the anchor's update below, which would undo the selection just made. A
        // plain A arrives as WM_CHAR.
        return;
    case VK_LEFT:
        // Without Shift an arrow first puts the selection away at its own end.
        d.caret = !shift && selected ? d.SelectionStart() : d.caret > 0 ? d.caret - 1 : 0;
        break;
    case VK_RIGHT:
        d.caret = !shift && selected ? d.SelectionEnd() : std::min(d.name.size(), d.caret + 1);
        break;
    case VK_HOME:
        d.caret = 0;
        break;
    case VK_END:
        d.caret = d.name.size();
        break;
    case VK_BACK:
        // The caret steps back first, so it names the unit to erase and already stands where it
        // belongs.
        if (!d.EraseSelection() && d.caret > 0)
            d.name.erase(--d.caret, 1);
        break;
    case VK_DELETE:
        if (!d.EraseSelection() && d.caret < d.name.size())
            d.name.erase(d.caret, 1);
        break;
    default:
        return;
    }
    // With Shift the anchor stays and the selection grows from it. Erasing moves the text under
    // the anchor, so it follows the caret then, Shift or not.
    if (!shift || key == VK_BACK || key == VK_DELETE)
        d.anchor = d.caret;
}

void KeyInList(Dialog& d, int key)
{
    switch (key)
    {
    case VK_UP:
        // With nothing selected, either arrow starts at the first visible row.
        d.Select(d.selected < 0 ? d.top : d.selected - 1);
        break;
    case VK_DOWN:
        d.Select(d.selected < 0 ? d.top : d.selected + 1);
        break;
    case VK_PRIOR:
        // A page is 12 rows, so one row of the old page stays in sight. Select clamps the result
        // at both ends.
        d.Select(d.selected - (kRowsShown - 1));
        break;
    case VK_NEXT:
        d.Select(d.selected + (kRowsShown - 1));
        break;
    case VK_HOME:
        d.Select(0);
        break;
    case VK_END:
        d.Select(static_cast<int>(d.entries.size()) - 1);
        break;
    case VK_BACK:
        d.Up();
        break;
    default:
        break;
    }
}

void Key(Dialog& d, int key, bool alt)
{
    // The order matters: an open type list takes all keys first, Alt or not, so Escape closes it
    // and not the dialog. Then come the Alt keys, the keys that work everywhere, and last those of
    // the focused part.
    if (d.typeOpen)
    {
        KeyInTypes(d, key);
        return;
    }
    if (alt)
    {
        if (key == VK_F4)
            d.Cancel();
        else if (key == VK_UP)
            d.Up();
        else if (key == VK_DOWN && d.focus == Part::Type)
            OpenTypes(d);
        return;
    }
    switch (key)
    {
    case VK_ESCAPE:
        d.Cancel();
        return;
    case VK_TAB:
        MoveFocus(d, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
        return;
    case VK_RETURN:
        // Enter presses Cancel or Up when they have the focus, and opens a selected folder in the
        // list. Anywhere else, the type field included, it confirms.
        if (d.focus == Part::Cancel || d.focus == Part::Up)
            d.Press(d.focus);
        else if (d.focus == Part::List && d.selected >= 0 && d.entries[static_cast<size_t>(d.selected)].folder)
            d.Activate(d.selected);
        else
            d.Confirm();
        return;
    default:
        break;
    }
    switch (d.focus)
    {
    case Part::List:
        KeyInList(d, key);
        break;
    case Part::Name:
        KeyInName(d, key);
        break;
    case Part::Type:
        if (key == VK_F4)
            OpenTypes(d);
        else if (key == VK_UP && d.filter > 0)
            d.ChooseFilter(d.filter - 1);
        else if (key == VK_DOWN)
            d.ChooseFilter(d.filter + 1);
        break;
    case Part::Confirm:
    case Part::Cancel:
    case Part::Up:
        if (key == VK_SPACE)
            d.Press(d.focus);
        break;
    default:
        break;
    }
}

void ButtonDown(Dialog& d, int x, int y, bool twice)
{
    if (d.typeOpen)
    {
        // A click outside the entries only puts them away.
        d.typeOpen = false;
        const size_t count = std::min<size_t>(d.request.filters.size(), kTypeEntriesShown);
        for (size_t i = 0; i < count; ++i)
            if (Inside(TypeEntry(d.request.filters.size(), static_cast<int>(i)), x, y))
                d.ChooseFilter(i);
        return;
    }
    if (const std::optional<Part> button = d.ButtonAt(x, y))
    {
        d.pressed = button;
        d.hot = button;
        d.focus = *button;
        // With the capture the release arrives even when the pointer has left the window. The
        // button acts on that release, not here.
        SetCapture(d.window);
        return;
    }
    const RECT list = Place(Part::List);
    if (Inside(list, x, y))
    {
        d.focus = Part::List;
        if (static_cast<int>(d.entries.size()) > kRowsShown && x >= list.right - 1 - kScrollWidth)
        {
            const double track = list.bottom - list.top - 2;
            const double thumbTop = list.top + 1 + track * d.top / static_cast<double>(d.entries.size());
            // A click above the thumb goes a page up; one on it or below goes a page down.
            d.Scroll(y < thumbTop ? -(kRowsShown - 1) : kRowsShown - 1);
            return;
        }
        // The extra 1 is the frame. At y = 125 this is (125 - 80 - 1) / 20 = 2, the third visible
        // row.
        const int row = d.top + (y - list.top - 1) / kRowHeight;
        if (row < static_cast<int>(d.entries.size()))
        {
            // The second click of a pair opens the row only if the first one selected it; on
            // another row it just selects.
            if (twice && row == d.selected)
                d.Activate(row);
            else
                d.Select(row);
        }
        return;
    }
    if (Inside(Place(Part::Name), x, y))
    {
        d.focus = Part::Name;
        d.caret = CaretAt(d, x);
        d.anchor = d.caret;
        return;
    }
    if (Inside(Place(Part::Type), x, y))
        OpenTypes(d);
}

LRESULT DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages sent while the window is being created, or to an outer dialog under a nested one,
    // find no match and get the default handling.
    Dialog* d = tOpenWindow == window ? tOpen : nullptr;
    if (d == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    // The halves are signed: under capture the pointer may be left of or above the window, where
    // 0xFFFF means -1 and not 65535.
    const int x = static_cast<std::int16_t>(lParam & 0xFFFF);
    const int y = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
    switch (message)
    {
    case WM_PAINT:
    {
        PAINTSTRUCT paint{};
        BeginPaint(window, &paint);
        Paint(window, *d);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_MOUSEMOVE:
    {
        const std::optional<Part> hot = d->ButtonAt(x, y);
        int typeHot = d->typeHot;
        if (d->typeOpen)
            for (int i = 0; i < static_cast<int>(std::min<size_t>(d->request.filters.size(), kTypeEntriesShown)); ++i)
                if (Inside(TypeEntry(d->request.filters.size(), i), x, y))
                    typeHot = i;
        // Repaints on a change only, as moves come far more often than anything new to show.
        if (hot != d->hot || typeHot != d->typeHot)
        {
            d->hot = hot;
            d->typeHot = typeHot;
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        ButtonDown(*d, x, y, message == WM_LBUTTONDBLCLK);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_LBUTTONUP:
        if (d->pressed)
        {
            // The state is cleared and the capture given back before Press, which may put up a
            // message box with input of its own.
            const Part pressed = *std::exchange(d->pressed, std::nullopt);
            ReleaseCapture();
            if (d->ButtonAt(x, y) == pressed)
                d->Press(pressed);
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    case WM_MOUSEWHEEL:
    {
        const int delta = static_cast<std::int16_t>((wParam >> 16) & 0xFFFF);
        // The wheel's delta is positive away from the person: one notch of 120 gives -3 rows,
        // towards the start.
        d->Scroll(-delta / WHEEL_DELTA * kWheelRows);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Enter held down repeats: the folder its press opened must not take a repeat as the
        // choice of a name there.
        if (wParam == VK_RETURN && ((lParam >> 16) & KF_REPEAT) != 0)
            return 0;
        Key(*d, static_cast<int>(wParam), message == WM_SYSKEYDOWN);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_CHAR:
        // Backspace, Enter and the other control characters also come as WM_CHAR; WM_KEYDOWN has
        // dealt with them, so they must not end up in the name.
        if (d->focus == Part::Name && !d->typeOpen && wParam >= 0x20 && wParam != 0x7F && wParam <= 0xFFFF)
        {
            // Typed text takes the place of the selection, so that goes first and leaves the caret
            // where the character belongs.
            d->EraseSelection();
            d->name.insert(d->caret++, 1, static_cast<char16_t>(wParam));
            d->anchor = d->caret;
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    case WM_SYSCHAR:
        // Kept from the default procedure, which would take an Alt character for a menu key.
        return 0;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command for itself, so they are masked off
        // before the comparison.
        if ((wParam & 0xFFF0) != SC_CLOSE)
            break;
        [[fallthrough]];
    case WM_CLOSE:
        // Only sets the answer. The default handling would destroy the window here, while the loop
        // still runs on it and destroys it at its end.
        d->Cancel();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
} // namespace
} // namespace window::files

namespace window
{
win32::FileDialogAnswer RunFileDialogWindow(const win32::FileDialogRequest& request)
{
    using namespace files;
    // A static's initializer runs once even when threads meet here, so the class is registered a
    // single time for the process.
    static const ATOM registered = [] {
        WNDCLASSEXW dialogClass{};
        dialogClass.cbSize = sizeof(dialogClass);
        // Without this style the window gets no WM_LBUTTONDBLCLK, and a double click would not
        // open a row.
        dialogClass.style = CS_DBLCLKS;
        dialogClass.lpfnWndProc = DialogProcedure;
        dialogClass.lpszClassName = kFileDialogClass;
        return RegisterClassExW(&dialogClass);
    }();
    (void)registered;

    // No one is there to choose while the program ends.
    if (IsProgramEnding())
        return win32::FileDialogAnswer{};
    Dialog d;
    d.request = request;
    d.heading = Utf8(d.Caption());
    // A proposed name with a folder starts the dialog there.
    std::u16string proposed = request.proposedName;
    std::u16string startIn = request.initialFolder;
    if (const size_t cut = proposed.find_last_of(u"\\/"); cut != std::u16string::npos)
    {
        // The separator stays with the folder, so "/a.txt" starts in "/" and not in an empty path.
        // This folder goes before the request's initial one.
        startIn = proposed.substr(0, cut + 1);
        proposed = proposed.substr(cut + 1);
    }
    d.folder = StartingFolder(startIn);
    d.List();
    d.SetName(proposed);
    d.FocusName();

    // A dialog may open while another on this thread is waiting, so the outer one is remembered
    // and put back at the end.
    Dialog* const outer = std::exchange(tOpen, &d);
    const HWND outerWindow = tOpenWindow;
    const POINT at = dialog::CentreOver(request.owner != nullptr ? request.owner : GetActiveWindow(), kWidth, kHeight);
    const HWND window = CreateWindowExW(WS_EX_TOPMOST, kFileDialogClass, d.Caption().c_str(), WS_POPUP | WS_SYSMENU,
                                        at.x, at.y, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
    d.window = window;
    // Has to be set before the loop starts, or the first paint and keys would go to the default
    // procedure.
    tOpenWindow = window;
    if (window != nullptr)
        dialog::RunDialogLoop(window, [&d] { return d.answer.has_value(); }, [&d] { d.Cancel(); });
    else
        d.answer = win32::FileDialogAnswer{win32::FileDialogAnswer::Kind::Fail, {}, {}};
    // Put back before d goes out of scope; otherwise the pointer would name a dead object.
    tOpen = outer;
    tOpenWindow = outerWindow;
    // There is a value on each path: the loop ends on an answer or through Cancel, which makes
    // one.
    return *d.answer;
}

// Gives code outside the same rectangles that painting and hit testing use, in client pixels.
RECT FileDialogPlace(FileDialogPart part)
{
    return files::Place(part);
}

// The row is counted from the first visible one, not from the start of entries. Row 0 covers 81 to
// 101 and row 12 ends at 341, inside the frame. The width runs on under the scroll bar, so
// PaintList narrows it.
RECT FileDialogRowPlace(int row)
{
    const RECT list = files::Place(FileDialogPart::List);
    const int top = list.top + 1 + row * files::kRowHeight;
    return RECT{list.left + 1, top, list.right - 1, top + files::kRowHeight};
}

// The place depends on the number of filters, because the list grows upwards, and so the whole
// request is asked for.
RECT FileDialogTypeEntryPlace(const win32::FileDialogRequest& request, int entry)
{
    return files::TypeEntry(request.filters.size(), entry);
}
} // namespace window
