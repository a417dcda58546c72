/*
 * Runs the user-mode registry calls against keys planted straight through the kernel-side
 * Registry, so what one layer writes is checked through the other. The fixture plants a small tree
 * before each test and deletes it afterwards. It then expects no key handle to be left open, so a
 * test that forgets a RegCloseKey fails in TearDown even when its own checks pass. Views are told
 * apart by storing different text under the same subkey path in both trees.
 */
#include "Platform/Win32/Registry.h"

#include "Platform/Kernel/Registry.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Win32Machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using platform::Registry;

// The kernel path behind HKLM\Software in the 64-bit view; the 32-bit view's tree hangs below it
// under Wow6432Node.
constexpr char16_t kMachineSoftware[] = u"\\Registry\\Machine\\Software";

// A package key written as an installer would, with different values in the two views.
class UserRegistry : public testing::Test
{
protected:
    void SetUp() override
    {
        // SoftwarePath is the one value planted in both trees, and its text tells which tree a
        // read reached. The other values and the subkeys exist in the 64-bit tree alone, so a test
        // needing them must read in that view.
        Registry::SetString(std::u16string(kMachineSoftware) + u"\\Wow6432Node\\Maker\\Pkg", u"SoftwarePath",
                            u"C:\\Program Files (x86)\\Maker");
        Registry::SetString(std::u16string(kMachineSoftware) + u"\\Maker\\Pkg", u"SoftwarePath",
                            u"C:\\Program Files\\Maker");
        Registry::SetDword(std::u16string(kMachineSoftware) + u"\\Maker\\Pkg", u"All", 0xFFFFFFFF);
        // Three bytes under a type that takes four, to provoke the size check of RegGetValueW.
        const uint8_t odd[3] = {1, 2, 3};
        Registry::SetValue(std::u16string(kMachineSoftware) + u"\\Maker\\Pkg", u"Odd", REG_DWORD, odd, 3);
        // Stored without its terminator, as some installers write it.
        const char16_t bare[2] = {u'a', u'b'};
        // The last argument counts bytes, not characters: two char16_t units make 4.
        Registry::SetValue(std::u16string(kMachineSoftware) + u"\\Maker\\Pkg", u"Bare", REG_SZ, bare, 4);
        // Created in the reverse of their name order, so that an enumeration in creation order
        // would fail the test.
        Registry::CreateKey(std::u16string(kMachineSoftware) + u"\\Maker\\Pkg\\beta");
        Registry::CreateKey(std::u16string(kMachineSoftware) + u"\\Maker\\Pkg\\Alpha");
    }
    void TearDown() override
    {
        // Keys that tests create must also lie under Maker, or they would stay in the shared
        // registry for the next test.
        Registry::DeleteKey(std::u16string(kMachineSoftware) + u"\\Maker");
        Registry::DeleteKey(std::u16string(kMachineSoftware) + u"\\Wow6432Node\\Maker");
        EXPECT_EQ(win32::OpenRegistryKeyCount(), 0u);
    }

    // Reads SoftwarePath in two steps, first the size alone and then the data. The view flag is
    // combined with KEY_READ; 0 leaves the choice to the calling thread's process. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    static std::u16string ReadText(REGSAM view)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\Pkg", 0, KEY_READ | view, &key), ERROR_SUCCESS);
        DWORD type = 0, bytes = 0;
        EXPECT_EQ(RegQueryValueExW(key, u"SoftwarePath", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        // The size is in bytes and the string counts characters: 46 bytes, the 64-bit path with
        // its terminator, give 23 characters.
        std::u16string text(bytes / 2, u'\0');
        EXPECT_EQ(RegQueryValueExW(key, u"SoftwarePath", nullptr, &type, reinterpret_cast<LPBYTE>(text.data()),
                                   &bytes),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        // Drops stored terminators, so the comparison holds whether or not the value was written
        // with one.
        while (!text.empty() && text.back() == 0)
            text.pop_back();
        return text;
    }
};

TEST_F(UserRegistry, TheViewFlagsPickTheTreeWhateverTheProcessBitness)
{
    EXPECT_EQ(ReadText(KEY_WOW64_32KEY), u"C:\\Program Files (x86)\\Maker");
    EXPECT_EQ(ReadText(KEY_WOW64_64KEY), u"C:\\Program Files\\Maker");
    EXPECT_EQ(ReadText(0), u"C:\\Program Files\\Maker"); // a thread in no process reads as 64-bit
    platform::Process process(platform::Bitness::Bits32);
    // While this scope lives the thread belongs to the 32-bit process, so the same call without a
    // flag now lands in the other tree. It is declared after the process and therefore ends before
    // it.
    win32::ProcessScope scope(process);
    EXPECT_EQ(ReadText(0), u"C:\\Program Files (x86)\\Maker");
    EXPECT_EQ(ReadText(KEY_WOW64_64KEY), u"C:\\Program Files\\Maker");
}

TEST_F(UserRegistry, GetValueReadsThroughASubKeyInTheViewAsked)
{
    WCHAR text[64];
    DWORD bytes = sizeof(text);
    DWORD type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\Pkg", u"SoftwarePath",
                           RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, &type, text, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"C:\\Program Files (x86)\\Maker");
    // The count includes the terminator: 28 characters and one more, 2 bytes each, make 58.
    EXPECT_EQ(bytes, (std::u16string(text).size() + 1) * 2);
    DWORD all = 0;
    // The last call left the string's size here, so the room must be set again before each read.
    bytes = sizeof(all);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\Pkg", u"All", RRF_RT_REG_DWORD, &type, &all, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(all, 0xFFFFFFFFu);
}

// One call of RegGetValueW: room is the buffer size passed in, expectedBytes what the same
// variable must hold afterwards.
struct GetValueCase
{
    const char16_t* value;
    DWORD flags;
    DWORD room;
    LSTATUS expected;
    DWORD expectedBytes;
};

TEST_F(UserRegistry, GetValueAnswersEachRefusalWithItsCode)
{
    // A refusal leaves the count at the 64 passed in, except ERROR_MORE_DATA, which reports the 4
    // bytes a DWORD needs. Bare grows from 4 stored bytes to 6. A filter of 0 admits no type and
    // is refused as a bad parameter.
    const GetValueCase cases[] = {
        {u"All", RRF_RT_REG_SZ, 64, ERROR_UNSUPPORTED_TYPE, 64},
        {u"Odd", RRF_RT_REG_DWORD, 64, ERROR_DATATYPE_MISMATCH, 64},
        {u"Missing", RRF_RT_ANY, 64, ERROR_FILE_NOT_FOUND, 64},
        {u"All", RRF_RT_REG_DWORD, 2, ERROR_MORE_DATA, 4},
        {u"Bare", RRF_RT_REG_SZ, 64, ERROR_SUCCESS, 6}, // the terminator added
        {u"Bare", 0, 64, ERROR_INVALID_PARAMETER, 64},
    };
    for (const auto& c : cases)
    {
        uint8_t data[64] = {};
        DWORD bytes = c.room;
        // The value's name is added to a failure message because all rows share this line;
        // narrowing it is fine for ASCII names.
        EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\Pkg", c.value, c.flags, nullptr, data, &bytes),
                  c.expected)
            << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
        EXPECT_EQ(bytes, c.expectedBytes);
    }
}

TEST_F(UserRegistry, SubKeysAreCountedAndEnumeratedByNameWithoutCase)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\Pkg", 0, KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    DWORD count = 0, longest = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);
    // The length of "Alpha", without a terminator.
    EXPECT_EQ(longest, 5u);
    std::vector<std::u16string> names;
    // The loop has no count of its own: ERROR_NO_MORE_ITEMS ends it, and any other failure leaves
    // the test.
    for (DWORD i = 0;; ++i)
    {
        WCHAR name[255];
        // Set anew in each round, since the call replaces it with the length of the name it
        // returned.
        DWORD chars = 255;
        const LSTATUS status = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        names.emplace_back(name, chars);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta"}));
    // "Alpha" needs 6 characters with its terminator, so 3 are too few.
    WCHAR small[3];
    DWORD chars = 3;
    EXPECT_EQ(RegEnumKeyExW(key, 0, small, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(key);
}

TEST_F(UserRegistry, KeysOpenOnlyWhereTheyExistAndCloseOnce)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\None", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker", 0, KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY,
                            &key),
              ERROR_INVALID_PARAMETER);
    // Spelled in another case than it was created in; the open must still find it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\maker", 0, KEY_READ, &key), ERROR_SUCCESS);
    HKEY sub = nullptr;
    EXPECT_EQ(RegOpenKeyExW(key, u"Pkg", 0, KEY_READ, &sub), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The variable still holds the old handle value, which must no longer be accepted.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"SoftwarePath", nullptr, &type, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// The open itself succeeds with a lesser right; the refusal comes from the query, and even asking
// for the size alone needs the right to query.
TEST_F(UserRegistry, AKeyOpenedWithoutQueryRightsReadsNothing)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\Pkg", 0, KEY_ENUMERATE_SUB_KEYS, &key),
              ERROR_SUCCESS);
    DWORD bytes = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"All", nullptr, nullptr, nullptr, &bytes), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}
} // namespace

namespace
{
// One call has to create both New and Deeper. The second call, on the same path, must find the key
// and report that through the disposition.
TEST_F(UserRegistry, CreateMakesTheMissingKeysAndSetWritesWhatGetReadsBack)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\New\\Deeper", 0, nullptr, 0, KEY_WRITE | KEY_READ,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Zeros inside the data show that the length comes from the byte count and not from a
    // terminator.
    const BYTE bytes[5] = {9, 0, 7, 0, 5};
    EXPECT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\New\\Deeper", 0, nullptr, 0, KEY_READ, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, bytes, 1), ERROR_ACCESS_DENIED) << "opened to read only";
    BYTE read[8] = {};
    DWORD size = sizeof read;
    DWORD type = 0;
    // Returns all five bytes, which also shows that the refused one-byte write changed nothing.
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, read, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::vector<BYTE>(read, read + size), std::vector<BYTE>(bytes, bytes + sizeof bytes));
    RegCloseKey(key);
    EXPECT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, bytes, 1), ERROR_INVALID_HANDLE) << "closed";
}
} // namespace
