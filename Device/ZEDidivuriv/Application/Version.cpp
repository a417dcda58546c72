/*
 * Reads a module's version resource into one buffer, picks one translation from its table and
 * answers named strings out of that translation. The constructor does the steps that can raise:
 * path, size, data, translation table, each needing the result of the one before. The getters then
 * only look into the buffer the constructor filled. The chosen translation is a pointer into that
 * buffer, so it lives exactly as long as the object. Failures go through Fail, which turns a code
 * into the text the user sees.
 */
#include "Device/ZEDidivuriv/Application/Version.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Application/TableText.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Win32/VersionInfo.h"

#include <new>
#include <source_location>
#include <string>
#include <vector>

namespace QV
{
namespace
{
constexpr WCHAR TranslationTable[] = u"\\VarFileInfo\\Translation";
constexpr WCHAR StringFileInfo[] = u"\\StringFileInfo\\";
// The low ten bits of a language id hold its primary language: 0x0809 and 0x0409 both give 9.
constexpr USHORT PrimaryLanguageMask = 0x3FF;
constexpr USHORT English = 9;
// An entry is two 16-bit values, the language and then the code page, so entry i starts at table[2
// * i].
constexpr std::size_t TranslationEntryBytes = 4;
// Far above any path the loader gives; the buffer grows to it while the path does not fit.
constexpr DWORD LongestModulePath = 32768;

// The default argument is evaluated at the call, so the error names the place that failed and not
// this helper.
[[noreturn]] void Fail(LONG code, const std::source_location& place = std::source_location::current())
{
    const NarrowString text = Version::ErrorText(code).ToNarrow();
    ThrowRuntimeErrorString(QV::ErrorText(ErrorKind::RuntimeError, text.GetBuffer(), place));
}

// The whole path: a bare name would be looked up where a same-named file could stand in for the
// program's own.
std::u16string ModulePath(HINSTANCE module)
{
    for (DWORD size = MAX_PATH; size <= LongestModulePath; size *= 2)
    {
        std::vector<WCHAR> buffer(size, 0);
        const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
        if (length == 0)
            return {};
        // A path that does not fit is cut and the returned length equals size; only a smaller
        // length proves the path whole. Otherwise the next round doubles the buffer, 260 to 520
        // and so on.
        if (length < size)
            return std::u16string(buffer.data(), length);
    }
    return {};
}

void AppendHex(std::u16string& text, USHORT value)
{
    constexpr char Digits[] = "0123456789abcdef";
    // Takes the highest four bits first and keeps leading zeros: 0x04B0 gives "04b0".
    for (int shift = 12; shift >= 0; shift -= 4)
        text += static_cast<char16_t>(Digits[(value >> shift) & 0xF]);
}

// The table's entry for the first rule that finds one: the user's primary language, the
// system's, English, then the first entry.
const USHORT* ChooseTranslation(const USHORT* table, std::size_t count)
{
    const USHORT wanted[] = {static_cast<USHORT>(GetUserDefaultLangID() & PrimaryLanguageMask),
                             static_cast<USHORT>(GetSystemDefaultLangID() & PrimaryLanguageMask), English};
    // The rules form the outer loop, so an earlier rule wins over an earlier table entry. For a
    // German user (7) and the table 0x0409, 0x0C07, 0x0407 the second entry is chosen, as 0x0C07
    // also masks to 7.
    for (USHORT primary : wanted)
        for (std::size_t i = 0; i < count; ++i)
            if ((table[2 * i] & PrimaryLanguageMask) == primary)
                return table + 2 * i;
    // Needs at least one entry; the constructor's check of the byte count sees to that.
    return table;
}
} // namespace

Version::Version(HINSTANCE module)
{
    // The loader names the program's file by the null module.
    if (module == GetModuleHandleW(nullptr))
        module = nullptr;
    const std::u16string path = ModulePath(module);
    if (path.empty())
        Fail(VersionModulePathUnknown);

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        Fail(VersionSizeUnknown);

    mData.reset(new (std::nothrow) unsigned char[size]);
    if (!mData)
        ThrowBadAlloc(QV::ErrorText(ErrorKind::BadAlloc).c_str());
    if (!GetFileVersionInfoW(path.c_str(), handle, size, mData.get()))
        Fail(VersionDataUnreadable);

    LPVOID table = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(mData.get(), TranslationTable, &table, &bytes) || bytes < TranslationEntryBytes)
        Fail(VersionTranslationMissing);
    // The division drops an incomplete last entry: 10 bytes count as two entries.
    mTranslation = ChooseTranslation(static_cast<const USHORT*>(table), bytes / TranslationEntryBytes);
}

Version::~Version() = default;

USHORT Version::GetLanguage() const
{
    return mTranslation[0];
}

USHORT Version::GetCodePage() const
{
    return mTranslation[1];
}

// Looks up a path such as "\StringFileInfo\040904b0\ProductName", whose middle part is the chosen
// language and code page in hex.
WideString Version::GetString(const WideString& name) const
{
    if (!mData)
        return WideString();
    std::u16string path = StringFileInfo;
    AppendHex(path, mTranslation[0]);
    AppendHex(path, mTranslation[1]);
    path += u"\\";
    path += name.GetBuffer();
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(mData.get(), path.c_str(), &value, &length) || value == nullptr || length == 0)
        return WideString();
    return WideString(static_cast<const WCHAR*>(value));
}

// Static, because the constructor needs it through Fail before a Version is complete.
WideString Version::ErrorText(LONG code)
{
    if (IApplicationShell* shell = GetApplicationShell())
    {
        const WideString text = shell->LookupString(u"EXCEPTION_ID");
        if (!text.IsEmpty())
            return FillTableText(text, {NumberPlaceholder(code)});
    }
    return FillTableText(u"The application encountered problems during startup and will now close.  (Error code = %d)",
                         {NumberPlaceholder(code)});
}
} // namespace QV
