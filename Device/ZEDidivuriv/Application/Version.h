// The program's version resource, read once per use: start-up builds a Version, asks it for one
// named string ("ProductName", "ProductVersion", "CompanyName") and lets it go. The translation
// is the first that matches the user's primary language, else the system's, else English, else
// the table's first.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <memory>

namespace QV
{
// The failures of reading the resource; each raises a runtime error whose text carries the code.
enum VersionFailure : LONG
{
    VersionTranslationMissing = 900,
    VersionDataUnreadable = 901,
    VersionSizeUnknown = 902,
    VersionModulePathUnknown = 903,
};

class Version
{
public:
    // Reads the module's version resource, found by the module's full path (a null module, or the
    // program's own handle, means the program). Raises a runtime error on a failure above.
    explicit Version(HINSTANCE module);
    ~Version();
    Version(const Version&) = delete;
    Version& operator=(const Version&) = delete;

    // The named value in the chosen translation; empty when the resource has no such value.
    WideString GetString(const WideString& name) const;

    // The chosen translation's language and code page.
    USHORT GetLanguage() const;
    USHORT GetCodePage() const;

    // The text a failure shows: the application's "EXCEPTION_ID" text with the code filled in, or
    // a fixed English text while there is no application or its table has no such text.
    static WideString ErrorText(LONG code);

private:
    std::unique_ptr<unsigned char[]> mData;
    const unsigned short* mTranslation = nullptr; // into mData: language, code page
};
} // namespace QV
