#include "Platform/Win32/Folders.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/FileSystemInternal.h"

#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

namespace
{
struct SearchEntry
{
    std::u16string name;
    DWORD attributes;
    uint64_t size;
};

struct Search
{
    std::vector<SearchEntry> entries;
    std::size_t next = 0;
};

struct SearchTable
{
    std::mutex lock;
    std::unordered_map<std::uintptr_t, Search> searches;
    std::uintptr_t next = 0x2000;
};

SearchTable& Searches()
{
    static SearchTable* table = new SearchTable;
    return *table;
}

std::mutex gRootLock;
std::u16string* gRoot = nullptr;     // guarded by gRootLock; null until set
std::u16string* gDataHome = nullptr; // guarded by gRootLock; null until set

char16_t Folded(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool LessWithoutCase(const std::u16string& a, const std::u16string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (Folded(a[i]) != Folded(b[i]))
            return Folded(a[i]) < Folded(b[i]);
    return a.size() < b.size();
}

bool Matches(const char16_t* pattern, const char16_t* name)
{
    // Iterative '*' matching: remember the last star and retry from one character further.
    const char16_t* star = nullptr;
    const char16_t* resume = nullptr;
    while (*name != 0)
    {
        if (*pattern == u'*')
        {
            star = pattern++;
            resume = name;
        }
        else if (*pattern != 0 && (*pattern == u'?' || Folded(*pattern) == Folded(*name)))
        {
            ++pattern;
            ++name;
        }
        else if (star != nullptr)
        {
            pattern = star + 1;
            name = ++resume;
        }
        else
            return false;
    }
    while (*pattern == u'*')
        ++pattern;
    return *pattern == 0;
}

// A name of the host's as a path; a name that cannot be one comes as near as it can, and does
// not name the host's file.
std::u16string FromHost(const std::string& text)
{
    std::u16string out;
    if (win32::detail::PathOfHostName(text, out))
        return out;
    out.clear();
    for (std::size_t i = 0; i < text.size();)
    {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        std::size_t n = 1;
        if (b < 0x80)
            c = b;
        else if ((b & 0xE0) == 0xC0 && i + 1 < text.size())
            c = (b & 0x1F) << 6 | (text[i + 1] & 0x3F), n = 2;
        else if ((b & 0xF0) == 0xE0 && i + 2 < text.size())
            c = (b & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F), n = 3;
        else if ((b & 0xF8) == 0xF0 && i + 3 < text.size())
            c = (b & 0x07) << 18 | (text[i + 1] & 0x3F) << 12 | (text[i + 2] & 0x3F) << 6 | (text[i + 3] & 0x3F), n = 4;
        i += n;
        if (c >= 0x10000)
        {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(c));
    }
    return out;
}

// The deepest folder the stand-in hands out below the user's data folder.
constexpr std::size_t DeepestDataFolder = sizeof "/Windows/Fonts" - 1;

struct DataHome
{
    std::u16string folder; // empty when there is none
    std::string refusal;   // why there is none
};

// The user's data folder as the environment names it, taken as the host names it.
DataHome EnvironmentDataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string name;
    std::string from;
    // XDG_DATA_HOME counts only when it is an absolute path.
    if (data != nullptr && data[0] == '/')
    {
        name = data;
        from = "XDG_DATA_HOME";
    }
    else if (home != nullptr && home[0] == '/')
    {
        name = std::string(home) + "/.local/share";
        from = "HOME";
    }
    else
        return {{}, "neither XDG_DATA_HOME nor HOME is an absolute path"};
    DataHome result;
    if (!win32::detail::PathOfHostName(name, result.folder))
        result.refusal = from + " names a folder that the platform's paths cannot name (no UTF-8 text): \"" + name + "\"";
    else if (result.folder.size() + DeepestDataFolder >= MAX_PATH)
        result.refusal = from + " names a folder too long for the platform's paths: \"" + name + "\"";
    if (!result.refusal.empty())
        result.folder.clear();
    return result;
}

DWORD FolderErrorOf(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

BOOL FolderFail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

void Copy(const SearchEntry& entry, WIN32_FIND_DATAW* found)
{
    *found = WIN32_FIND_DATAW{};
    found->dwFileAttributes = entry.attributes;
    found->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    found->nFileSizeLow = static_cast<DWORD>(entry.size);
    const std::size_t n = std::min<std::size_t>(entry.name.size(), MAX_PATH - 1);
    std::copy_n(entry.name.begin(), n, found->cFileName);
}
} // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found)
{
    if (pattern == nullptr || found == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string whole(pattern);
    const std::size_t cut = whole.find_last_of(u"\\/");
    const std::u16string folder = cut == std::u16string::npos ? u"." : whole.substr(0, cut == 0 ? 1 : cut);
    const std::u16string part = cut == std::u16string::npos ? whole : whole.substr(cut + 1);
    const std::string host = win32::detail::HostPath(folder.c_str());
    DIR* dir = ::opendir(host.c_str());
    if (dir == nullptr)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Search search;
    while (const dirent* d = ::readdir(dir))
    {
        const std::u16string name = FromHost(d->d_name);
        if (!Matches(part.c_str(), name.c_str()))
            continue;
        struct stat status{};
        const bool known = ::stat((host + "/" + d->d_name).c_str(), &status) == 0;
        const bool folderEntry = known && S_ISDIR(status.st_mode);
        search.entries.push_back(
            SearchEntry{name, folderEntry ? DWORD{0x10} : DWORD{0x80},
                        known && !folderEntry ? static_cast<uint64_t>(status.st_size) : 0});
    }
    ::closedir(dir);
    if (search.entries.empty())
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(search.entries.begin(), search.entries.end(),
              [](const SearchEntry& a, const SearchEntry& b) { return LessWithoutCase(a.name, b.name); });
    Copy(search.entries[0], found);
    search.next = 1;
    auto& table = Searches();
    std::lock_guard guard(table.lock);
    const std::uintptr_t value = table.next;
    table.next += 4;
    table.searches.emplace(value, std::move(search));
    return reinterpret_cast<HANDLE>(value);
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found)
{
    auto& table = Searches();
    std::lock_guard guard(table.lock);
    auto it = table.searches.find(reinterpret_cast<std::uintptr_t>(search));
    if (it == table.searches.end() || found == nullptr)
        return FolderFail(ERROR_INVALID_HANDLE);
    if (it->second.next >= it->second.entries.size())
        return FolderFail(ERROR_NO_MORE_FILES);
    Copy(it->second.entries[it->second.next++], found);
    return TRUE;
}

BOOL FindClose(HANDLE search)
{
    auto& table = Searches();
    std::lock_guard guard(table.lock);
    return table.searches.erase(reinterpret_cast<std::uintptr_t>(search)) != 0
               ? TRUE
               : FolderFail(ERROR_INVALID_HANDLE);
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*)
{
    if (path == nullptr || *path == 0)
        return FolderFail(ERROR_PATH_NOT_FOUND);
    if (::mkdir(win32::detail::HostPath(path).c_str(), 0777) != 0)
        return FolderFail(FolderErrorOf(errno));
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path)
{
    if (path == nullptr)
        return FolderFail(ERROR_INVALID_PARAMETER);
    const std::string host = win32::detail::HostPath(path);
    // A file that a run-time stream holds open stays (see _wfsopen); the exclusive lock keeps a
    // new open from taking it until the name is gone.
    struct stat status{};
    int fd = -1;
    if (::lstat(host.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        ::close(fd);
        return FolderFail(ERROR_SHARING_VIOLATION);
    }
    const int result = ::unlink(host.c_str());
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (result != 0)
        return FolderFail(error == ENOENT ? ERROR_FILE_NOT_FOUND : FolderErrorOf(error));
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags)
{
    if (existing == nullptr || target == nullptr)
        return FolderFail(ERROR_INVALID_PARAMETER);
    const std::string to = win32::detail::HostPath(target);
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && ::access(to.c_str(), F_OK) == 0)
        return FolderFail(ERROR_ALREADY_EXISTS);
    struct stat status{};
    if (::stat(to.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) && win32::detail::IsReadOnly(to, status.st_mode))
        return FolderFail(ERROR_ACCESS_DENIED);
    // rename() replaces the target atomically.
    if (::rename(win32::detail::HostPath(existing).c_str(), to.c_str()) != 0)
        return FolderFail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : FolderErrorOf(errno));
    return TRUE;
}

BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD, LPVOID, LPVOID)
{
    if (replaced == nullptr || replacement == nullptr || backup != nullptr)
        return FolderFail(ERROR_INVALID_PARAMETER);
    const std::string to = win32::detail::HostPath(replaced);
    const std::string from = win32::detail::HostPath(replacement);
    struct stat old{};
    if (::stat(to.c_str(), &old) != 0)
        return FolderFail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : FolderErrorOf(errno));
    if (S_ISDIR(old.st_mode) || win32::detail::IsReadOnly(to, old.st_mode))
        return FolderFail(ERROR_ACCESS_DENIED);
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status{};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        if (fd >= 0)
            ::close(fd);
        return FolderFail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    }
    // The owner first, as a change of owner clears bits that the mode then sets. Another user's
    // file keeps at least its group where this user is in it.
    [[maybe_unused]] const bool owned =
        ::fchown(fd, old.st_uid, old.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    const bool moded = ::fchmod(fd, old.st_mode & 0777) == 0;
    ::close(fd);
    if (!moded || ::rename(from.c_str(), to.c_str()) != 0)
        return FolderFail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return TRUE;
}

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferChars)
{
    if (shortPath == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The host keeps no short names: the long form is the path itself, once it exists.
    if (::access(win32::detail::HostPath(shortPath).c_str(), F_OK) != 0)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::u16string text(shortPath);
    if (longPath == nullptr || text.size() + 1 > bufferChars)
        return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), longPath);
    longPath[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

namespace
{
// The TrueType files and collections the host's fontconfig knows, by file name (the first of a
// name wins), with their paths.
std::map<std::string, std::string> HostFontFiles()
{
    std::map<std::string, std::string> files;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
        return files;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* wanted = FcObjectSetBuild(FC_FILE, nullptr);
    if (FcFontSet* set = FcFontList(config, pattern, wanted))
    {
        for (int i = 0; i < set->nfont; ++i)
        {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
                continue;
            const std::filesystem::path path(reinterpret_cast<const char*>(file));
            std::string extension = path.extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (extension == ".ttf" || extension == ".ttc")
                files.emplace(path.filename().string(), path.string());
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(wanted);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return files;
}

// The links the stand-in made in the fonts folder, one "name<TAB>target" a line. Only a link
// listed there that still points where it was made to point is ever replaced or removed: every
// other entry is the user's.
constexpr char MadeLinksName[] = ".made-links";
constexpr off_t MadeLinksLimit = 1 << 20;

using FontLinks = std::map<std::string, std::string>;

FontLinks ReadMadeLinks(int folder)
{
    FontLinks links;
    const int fd = ::openat(folder, MadeLinksName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return links;
    struct stat status{};
    std::string text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= MadeLinksLimit)
    {
        text.resize(static_cast<std::size_t>(status.st_size));
        const ssize_t got = ::read(fd, text.data(), text.size());
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && tab > 0)
            links.emplace(line.substr(0, tab), line.substr(tab + 1));
        start = end + 1;
    }
    return links;
}

constexpr std::size_t MadeLinksTokenDigits = 16;

bool IsMadeLinksTemporary(const std::string& name)
{
    const std::string start = std::string(MadeLinksName) + ".";
    const std::string end = ".new";
    if (name.size() != start.size() + MadeLinksTokenDigits + end.size() || name.compare(0, start.size(), start) != 0 ||
        name.compare(name.size() - end.size(), end.size(), end) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start.size()),
                       name.end() - static_cast<std::ptrdiff_t>(end.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Under the folder's lock no record is being written: a temporary of the record's is one that a
// killed start left. Only a file of the record's own names goes.
void RemoveLeftMadeLinksTemporaries(int folder)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr)
    {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    std::vector<std::string> left;
    while (const dirent* d = ::readdir(dir))
    {
        struct stat status{};
        if (IsMadeLinksTemporary(d->d_name) && ::fstatat(folder, d->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode))
            left.emplace_back(d->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : left)
        ::unlinkat(folder, name.c_str(), 0);
}

// A name of its own for the record's temporary: an entry that stands at a name (the user's, or
// one a killed start left) is never opened, and another name is tried.
int CreateMadeLinksTemporary(int folder, std::string& name)
{
    std::random_device source;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        char token[MadeLinksTokenDigits + 1];
        std::snprintf(token, sizeof token, "%08x%08x", source(), source());
        name = std::string(MadeLinksName) + "." + token + ".new";
        const int fd = win32::detail::CreateReplacement(folder, name.c_str(), folder, MadeLinksName);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void WriteMadeLinks(int folder, const FontLinks& links)
{
    std::string text;
    for (const auto& [name, target] : links)
        text += name + '\t' + target + '\n';
    std::string temporary;
    const int fd = CreateMadeLinksTemporary(folder, temporary);
    if (fd < 0)
        return;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The record keeps the mode it had, now that the whole of it is there.
    struct stat old{};
    if (written && ::fstatat(folder, MadeLinksName, &old, 0) == 0 && S_ISREG(old.st_mode))
        written = ::fchmod(fd, old.st_mode & 0777) == 0;
    ::close(fd);
    if (!written || ::renameat(folder, temporary.c_str(), folder, MadeLinksName) != 0)
        ::unlinkat(folder, temporary.c_str(), 0);
}

// The target of the link, or empty when the entry is no link.
std::string LinkTarget(int folder, const std::string& name)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(folder, name.c_str(), target, sizeof target);
    return n > 0 && static_cast<std::size_t>(n) < sizeof target ? std::string(target, static_cast<std::size_t>(n))
                                                                : std::string();
}

// The folder below, made when missing; -1 unless it is a folder of its own, not a link.
int OwnFolder(int parent, const char* name)
{
    ::mkdirat(parent, name, 0777);
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Brings the links of the fonts folder up to the host's fonts: links made for fonts since
// removed go, fonts new since get one, unless the user has an entry of that name.
void UpdateFontLinks(int folder)
{
    // Another copy of the program updating at the same time brings the same links.
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0)
        return;
    RemoveLeftMadeLinksTemporaries(folder);
    const FontLinks made = ReadMadeLinks(folder);
    const FontLinks files = HostFontFiles();
    FontLinks kept;
    for (const auto& [name, target] : made)
    {
        if (name.find('/') != std::string::npos || name == "." || name == ".." || LinkTarget(folder, name) != target)
            continue; // no longer the link that was made: the user's now
        const auto found = files.find(name);
        if (found != files.end() && found->second == target)
            kept.emplace(name, target);
        else
            ::unlinkat(folder, name.c_str(), 0);
    }
    FontLinks now = kept;
    for (const auto& [name, target] : files)
        if (kept.count(name) == 0 && name.find_first_of("\t\n") == std::string::npos &&
            target.find('\n') == std::string::npos && ::symlinkat(target.c_str(), folder, name.c_str()) == 0)
            now.emplace(name, target);
    if (now != made)
        WriteMadeLinks(folder, now);
    ::flock(folder, LOCK_UN);
}

// Outside a machine the system's fonts are the host's: a folder in the user's data folder, where
// the machine's "Windows\Fonts" would be, holds a link to each of them, brought up to date at each
// look-up so that fonts installed or removed since show. A "Windows" or "Fonts" that is a link
// leads out of the data folder: what lies there is the user's, used as it is and never changed.
// Empty when there is no such folder.
std::u16string HostFontsFolder(const std::u16string& home)
{
    const std::string homePath = win32::detail::HostPath(home.c_str());
    const std::u16string result = home + u"/Windows/Fonts";
    // The user's data folder itself may not exist yet.
    std::error_code error;
    std::filesystem::create_directories(homePath, error);
    const int homeFolder = ::open(homePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFolder < 0)
        return std::u16string();
    const int windows = OwnFolder(homeFolder, "Windows");
    const int fonts = windows >= 0 ? OwnFolder(windows, "Fonts") : -1;
    if (fonts >= 0)
        UpdateFontLinks(fonts);
    for (const int fd : {fonts, windows, homeFolder})
        if (fd >= 0)
            ::close(fd);
    return fonts >= 0 || std::filesystem::is_directory(homePath + "/Windows/Fonts", error) ? result
                                                                                              : std::u16string();
}
} // namespace

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path)
{
    if (path == nullptr)
        return E_INVALIDARG;
    path[0] = 0;
    const std::u16string root = win32::MachineRoot();
    std::u16string base = root;
    std::u16string result;
    switch (folder & ~CSIDL_FLAG_CREATE)
    {
    case CSIDL_COMMON_APPDATA:
        // Outside a machine a user cannot write the system's own folders: the machine's data
        // lies in the user's data folder, apart from the user's own.
        base = root.empty() ? win32::UserDataHome() : root;
        result = base + (root.empty() ? u"/ProgramData" : u"\\ProgramData");
        break;
    case CSIDL_LOCAL_APPDATA:
        base = root.empty() ? win32::UserDataHome() : root;
        result = root.empty() ? base : root + u"\\Users\\User\\AppData\\Local";
        break;
    case CSIDL_PERSONAL:
        result = root + u"\\Users\\User\\Documents";
        break;
    case CSIDL_FONTS:
        if (root.empty())
        {
            base = win32::UserDataHome();
            result = base.empty() ? base : HostFontsFolder(base);
            if (result.empty())
                return E_FAIL;
            break;
        }
        result = root + u"\\Windows\\Fonts";
        break;
    default:
        return E_INVALIDARG;
    }
    if (base.empty())
        return E_FAIL;
    if (result.size() >= MAX_PATH)
        return E_FAIL;
    if ((folder & CSIDL_FLAG_CREATE) != 0)
    {
        // Every folder along the way, as the shell creates them; outside a machine the user's
        // data folder itself may not exist yet.
        for (std::size_t i = root.empty() ? 1 : root.size() + 1; i <= result.size(); ++i)
            if (i == result.size() || result[i] == u'\\' || result[i] == u'/')
                ::mkdir(win32::detail::HostPath(result.substr(0, i).c_str()).c_str(), 0777);
    }
    if (::access(win32::detail::HostPath(result.c_str()).c_str(), F_OK) != 0)
        return E_FAIL; // the platform's answer for a folder that does not exist yet
    std::copy(result.begin(), result.end(), path);
    path[result.size()] = 0;
    return S_OK;
}

namespace win32
{
void SetMachineRoot(const std::u16string& root)
{
    std::lock_guard guard(gRootLock);
    if (gRoot == nullptr)
        gRoot = new std::u16string;
    *gRoot = root;
}

std::u16string MachineRoot()
{
    std::lock_guard guard(gRootLock);
    if (gRoot != nullptr)
        return *gRoot;
    const char* variable = std::getenv("VANTOR_MACHINE_ROOT");
    return variable != nullptr ? FromHost(variable) : std::u16string();
}

void SetUserDataHome(const std::u16string& folder)
{
    std::lock_guard guard(gRootLock);
    if (gDataHome == nullptr)
        gDataHome = new std::u16string;
    *gDataHome = folder;
}

std::u16string UserDataHome()
{
    {
        std::lock_guard guard(gRootLock);
        if (gDataHome != nullptr && !gDataHome->empty())
            return *gDataHome;
    }
    return EnvironmentDataHome().folder;
}

std::string UserDataHomeRefusal()
{
    {
        std::lock_guard guard(gRootLock);
        if (gDataHome != nullptr && !gDataHome->empty())
            return std::string();
    }
    return EnvironmentDataHome().refusal;
}

std::string HostName(const std::u16string& path)
{
    return detail::HostPath(path.c_str());
}
} // namespace win32
