/*
 * Turns version resources into flat blocks and answers queries from a caller's copy of one. A size
 * or copy call looks the full path up among the registered files, then compares it with the
 * running program's path, and serialises the resource afresh. Callers ask for the size, fetch into
 * a buffer at least that large, then query; the answers point into that buffer. Registered files,
 * language overrides and the injected failure share one locked state, while the language calls
 * fall back on the environment.
 */
#include "Platform/Win32/VersionInfo.h"

#include "Platform/Kernel/Format.h"
#include "Platform/Win32/Errors.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#ifndef VANTOR_COMPANY_NAME
#error "the build names the program's company, product and version"
#endif

namespace
{
// Our own block layout: a header, the translation table, then (path, value) string records, each
// text with its terminator. Every size is in bytes from the block's start.
constexpr DWORD BlockMagic = 0x49565651; // "QVVI"

// The string count runs over all translations together, since each record's path already names its
// language and code page.
struct BlockHeader
{
    DWORD magic;
    DWORD size;
    DWORD translationCount;
    DWORD stringCount;
};

// The path text follows directly, then the value text. Both counts are in 16-bit units and at
// least 1, even for an empty text.
struct StringRecordHeader
{
    DWORD pathUnits;  // with the terminator
    DWORD valueUnits; // with the terminator
};

constexpr WCHAR TranslationPath[] = u"\\VarFileInfo\\Translation";
constexpr char HexDigits[] = "0123456789abcdef";

struct VersionState
{
    std::mutex lock; // guards every field
    // An entry holding nullopt is not the same as no entry: it hides the program's own resource,
    // which a missing entry lets through.
    std::map<std::u16string, std::optional<win32::VersionResource>> files;
    LANGID user = 0;
    LANGID system = 0;
    win32::VersionCall failing = win32::VersionCall::None;
};

VersionState& State()
{
    static VersionState* state = new VersionState; // outlives every caller at exit
    return *state;
}

// Takes the lock itself, so a caller must not hold it: the mutex is not recursive.
bool Failing(win32::VersionCall call)
{
    VersionState& state = State();
    std::lock_guard guard(state.lock);
    return state.failing == call;
}

// Each word gives four lower-case hexadecimal digits, highest first: 0x0409 and 0x04B0 with
// CompanyName give \StringFileInfo\040904b0\CompanyName.
std::u16string SubBlockName(WORD language, WORD codePage, const std::u16string& name)
{
    std::u16string path = u"\\StringFileInfo\\";
    for (WORD value : {language, codePage})
        for (int shift = 12; shift >= 0; shift -= 4)
            path += static_cast<char16_t>(HexDigits[(value >> shift) & 0xF]);
    return path + u"\\" + name;
}

void Append(std::vector<unsigned char>& block, const void* bytes, std::size_t size)
{
    const auto* first = static_cast<const unsigned char*>(bytes);
    block.insert(block.end(), first, first + size);
}

// One translation with ProductName set to Other takes 114 bytes: 16 of header, 4 of table, 8 of
// record header, 74 for the 37 path units and 12 for the 6 value units.
std::vector<unsigned char> Serialise(const win32::VersionResource& resource)
{
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    for (const win32::VersionTranslation& translation : resource.translations)
        for (const auto& [name, value] : translation.strings)
            strings.emplace_back(SubBlockName(translation.language, translation.codePage, name), value);

    // Room for the header is kept now and filled last, when the total size is known.
    std::vector<unsigned char> block(sizeof(BlockHeader));
    for (const win32::VersionTranslation& translation : resource.translations)
    {
        const WORD entry[2] = {translation.language, translation.codePage};
        Append(block, entry, sizeof entry);
    }
    for (const auto& [path, value] : strings)
    {
        const StringRecordHeader record{static_cast<DWORD>(path.size() + 1), static_cast<DWORD>(value.size() + 1)};
        Append(block, &record, sizeof record);
        Append(block, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
        Append(block, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
    }
    const BlockHeader header{BlockMagic, static_cast<DWORD>(block.size()),
                             static_cast<DWORD>(resource.translations.size()), static_cast<DWORD>(strings.size())};
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

// The tests run left to right and stop at the terminator, so a short name such as C is not read
// past its end. C:\x is absolute, C:x is not.
bool IsAbsolute(LPCWSTR fileName)
{
    if (fileName == nullptr || fileName[0] == 0)
        return false;
    if (fileName[0] == u'\\' || fileName[0] == u'/')
        return true;
    const bool letter = (fileName[0] >= u'A' && fileName[0] <= u'Z') || (fileName[0] >= u'a' && fileName[0] <= u'z');
    return letter && fileName[1] == u':' && (fileName[2] == u'\\' || fileName[2] == u'/');
}

std::u16string WithBackslashes(std::u16string path)
{
    for (char16_t& c : path)
        if (c == u'/')
            c = u'\\';
    return path;
}

// The file's block; false with the last error set when there is none.
bool FindBlock(LPCWSTR fileName, std::vector<unsigned char>& block)
{
    if (!IsAbsolute(fileName))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A null name has been turned away above; a string could not be built from one. Both slash
    // forms lead to the same key, but case still counts.
    const std::u16string path = WithBackslashes(fileName);
    std::optional<win32::VersionResource> resource;
    {
        // The two program calls below run under this lock, so neither may take it.
        VersionState& state = State();
        std::lock_guard guard(state.lock);
        auto found = state.files.find(path);
        if (found != state.files.end())
            resource = found->second;
        else if (path == win32::ProgramFilePath())
            resource = win32::ProgramVersionResource();
    }
    if (!resource)
    {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    // Works on a copy of the resource, so the lock is already free here.
    block = Serialise(*resource);
    return true;
}

char16_t Folded(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The first path is counted and the second ends at its terminator. The final test rejects a second
// path that merely begins with the first.
bool SamePath(const WCHAR* a, std::size_t aUnits, LPCWSTR b)
{
    for (std::size_t i = 0; i < aUnits; ++i, ++b)
        if (*b == 0 || Folded(a[i]) != Folded(*b))
            return false;
    return *b == 0;
}

LANGID LanguageOfLocale(const char* locale)
{
    // The first matching prefix wins, so a longer prefix must stand before the shorter one it
    // contains: with en first, en_GB.UTF-8 would give 0x0409 instead of 0x0809.
    static const struct
    {
        const char* prefix;
        LANGID language;
    } Locales[] = {
        {"en_GB", 0x0809}, {"en", 0x0409}, {"de", 0x0407}, {"es", 0x0C0A}, {"fr", 0x040C}, {"it", 0x0410},
        {"ja", 0x0411},    {"ko", 0x0412}, {"zh_TW", 0x0404}, {"zh_HK", 0x0404}, {"zh", 0x0804},
    };
    if (locale != nullptr)
        for (const auto& row : Locales)
            if (std::strncmp(locale, row.prefix, std::strlen(row.prefix)) == 0)
                return row.language;
    return 0x0409;
}

// A variable set to an empty text counts as unset, and the search goes on to the next name.
const char* FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (const char* value = std::getenv(name); value != nullptr && value[0] != 0)
            return value;
    return nullptr;
}
} // namespace

LANGID GetUserDefaultLangID()
{
    {
        VersionState& state = State();
        std::lock_guard guard(state.lock);
        // Zero means no override, so the environment decides.
        if (state.user != 0)
            return state.user;
    }
    return LanguageOfLocale(FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"}));
}

LANGID GetSystemDefaultLangID()
{
    {
        VersionState& state = State();
        std::lock_guard guard(state.lock);
        if (state.system != 0)
            return state.system;
    }
    return LanguageOfLocale(FirstSet({"LANG"}));
}

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle)
{
    // Cleared before anything can fail, so the caller finds 0 on failure too.
    if (handle != nullptr)
        *handle = 0;
    if (Failing(win32::VersionCall::GetFileVersionInfoSize))
    {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    std::vector<unsigned char> block;
    if (!FindBlock(fileName, block))
        return 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data)
{
    (void)handle;
    if (Failing(win32::VersionCall::GetFileVersionInfo))
    {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    std::vector<unsigned char> block;
    if (!FindBlock(fileName, block))
        return FALSE;
    // Checked after the lookup, so a bad name or missing resource is reported ahead of a short
    // buffer. A larger buffer is accepted and its tail left alone.
    if (data == nullptr || length < block.size())
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length)
{
    if (Failing(win32::VersionCall::VerQueryValue) || block == nullptr || subBlock == nullptr || buffer == nullptr ||
        length == nullptr)
        return FALSE;
    const auto* bytes = static_cast<const unsigned char*>(block);
    BlockHeader header;
    // Copied out rather than read in place, because the caller's buffer need not be aligned for
    // these fields.
    std::memcpy(&header, bytes, sizeof header);
    if (header.magic != BlockMagic || header.size < sizeof header)
        return FALSE;
    // Four bytes an entry, widened first so that a large count does not wrap in 32 bits. The size
    // check above keeps the subtraction below from going under zero.
    const std::size_t translationBytes = std::size_t{header.translationCount} * 2 * sizeof(WORD);
    if (translationBytes > header.size - sizeof header)
        return FALSE;

    if (SamePath(TranslationPath, std::size(TranslationPath) - 1, subBlock))
    {
        if (header.translationCount == 0)
            return FALSE;
        *buffer = const_cast<unsigned char*>(bytes + sizeof header);
        *length = static_cast<UINT>(translationBytes);
        return TRUE;
    }

    // From here on the position never exceeds the block's size, so each subtraction below stays
    // non-negative. Every length is tested before the position moves by it.
    std::size_t at = sizeof header + translationBytes;
    for (DWORD i = 0; i < header.stringCount; ++i)
    {
        StringRecordHeader record;
        if (header.size - at < sizeof record)
            return FALSE;
        // Texts of odd length leave a record on a two-byte boundary, hence the copy.
        std::memcpy(&record, bytes + at, sizeof record);
        at += sizeof record;
        const std::size_t textBytes = (std::size_t{record.pathUnits} + record.valueUnits) * sizeof(WCHAR);
        if (record.pathUnits == 0 || record.valueUnits == 0 || header.size - at < textBytes)
            return FALSE;
        const auto* path = reinterpret_cast<const WCHAR*>(bytes + at);
        // The stored count includes the terminator, the comparison does not. On a match the value
        // starts right after the path's terminator.
        if (SamePath(path, record.pathUnits - 1, subBlock))
        {
            *buffer = const_cast<unsigned char*>(bytes + at + record.pathUnits * sizeof(WCHAR));
            *length = record.valueUnits;
            return TRUE;
        }
        at += textBytes;
    }
    return FALSE;
}

BOOL GetVersionExW(OSVERSIONINFOW* info)
{
    if (info == nullptr ||
        (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The size alone tells which record the caller has, so it is settled before the injected
    // failures, one of which concerns the extended form only.
    const bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW);
    if (Failing(win32::VersionCall::GetVersionEx) || (extended && Failing(win32::VersionCall::GetVersionExExtended)))
    {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    // Clears just the bytes the caller declared, 276 or 284; the size field goes with them and is
    // put back.
    std::memset(reinterpret_cast<unsigned char*>(info), 0, size);
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    if (extended)
        static_cast<OSVERSIONINFOEXW*>(info)->wProductType = VER_NT_WORKSTATION;
    return TRUE;
}

namespace win32
{
std::u16string ProgramFilePath()
{
    std::string host(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", host.data(), host.size());
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer is
    // treated as a failure. The empty result matches no absolute name.
    if (length <= 0 || static_cast<std::size_t>(length) >= host.size())
        return {};
    host.resize(static_cast<std::size_t>(length));
    return WithBackslashes(platform::Utf8ToUtf16(host));
}

VersionResource ProgramVersionResource()
{
    constexpr WORD UsEnglish = 0x0409;
    constexpr WORD Unicode = 0x04B0;
    return {{{UsEnglish,
              Unicode,
              {{u"CompanyName", platform::Utf8ToUtf16(VANTOR_COMPANY_NAME)},
               {u"ProductName", platform::Utf8ToUtf16(VANTOR_PRODUCT_NAME)},
               {u"ProductVersion", platform::Utf8ToUtf16(VANTOR_PRODUCT_VERSION)},
               {u"FileVersion", platform::Utf8ToUtf16(VANTOR_PRODUCT_VERSION)}}}}};
}

void SetFileVersionResource(const std::u16string& fileName, std::optional<VersionResource> resource)
{
    VersionState& state = State();
    std::lock_guard guard(state.lock);
    // Stored under the same backslash form that lookups use. A later call for the same path
    // replaces the earlier one.
    state.files[WithBackslashes(fileName)] = std::move(resource);
}

void ResetFileVersionResources()
{
    VersionState& state = State();
    std::lock_guard guard(state.lock);
    state.files.clear();
}

void SetDefaultLanguages(LANGID user, LANGID system)
{
    VersionState& state = State();
    std::lock_guard guard(state.lock);
    state.user = user;
    state.system = system;
}

// Holds one call at a time: setting another replaces it, and None ends the failures.
void FailVersionCall(VersionCall call)
{
    VersionState& state = State();
    std::lock_guard guard(state.lock);
    state.failing = call;
}
} // namespace win32
