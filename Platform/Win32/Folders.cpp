#include "Platform/Win32/Folders.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/FileSystemInternal.h"

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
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

std::u16string FromHost(const std::string& text)
{
    std::u16string out;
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

BOOL Fail(DWORD error)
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
        return Fail(ERROR_INVALID_HANDLE);
    if (it->second.next >= it->second.entries.size())
        return Fail(ERROR_NO_MORE_FILES);
    Copy(it->second.entries[it->second.next++], found);
    return TRUE;
}

BOOL FindClose(HANDLE search)
{
    auto& table = Searches();
    std::lock_guard guard(table.lock);
    return table.searches.erase(reinterpret_cast<std::uintptr_t>(search)) != 0 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*)
{
    if (path == nullptr || *path == 0)
        return Fail(ERROR_PATH_NOT_FOUND);
    if (::mkdir(win32::detail::HostPath(path).c_str(), 0777) != 0)
        return Fail(FolderErrorOf(errno));
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path)
{
    if (path == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (::unlink(win32::detail::HostPath(path).c_str()) != 0)
        return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : FolderErrorOf(errno));
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags)
{
    if (existing == nullptr || target == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string to = win32::detail::HostPath(target);
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && ::access(to.c_str(), F_OK) == 0)
        return Fail(ERROR_ALREADY_EXISTS);
    // rename() replaces the target atomically.
    if (::rename(win32::detail::HostPath(existing).c_str(), to.c_str()) != 0)
        return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : FolderErrorOf(errno));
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

// Outside a machine the system's fonts are the host's: a folder in the user's data folder, where
// the machine's "Windows\Fonts" would be, holds a link to each of them, brought up to date at each
// look-up so that fonts installed or removed since show. Empty when it cannot be made.
std::u16string HostFontsFolder(const std::u16string& home)
{
    const std::filesystem::path folder = std::filesystem::path(win32::detail::HostPath(home.c_str())) / "Windows" / "Fonts";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error))
        return std::u16string();
    const std::map<std::string, std::string> files = HostFontFiles();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        const auto found = files.find(entry.path().filename().string());
        if (!entry.is_symlink(error) ||
            (found != files.end() && std::filesystem::read_symlink(entry.path(), error) == found->second))
            continue;
        std::filesystem::remove(entry.path(), error);
    }
    // Another copy of the program may be making the same links: one that exists already is kept.
    for (const auto& [name, target] : files)
        std::filesystem::create_symlink(target, folder / name, error);
    return FromHost(folder.string());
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
    const char* data = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when it is an absolute path.
    if (data != nullptr && data[0] == '/')
        return FromHost(data);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return FromHost(std::string(home) + "/.local/share");
    return std::u16string();
}
} // namespace win32
