/*
 * Checks the 8-bit calls against a registry filled through the kernel-side Registry class, so that
 * what is stored does not depend on the code under test. The fixture creates one key in the native
 * view and one under Wow6432Node, and its Read helper opens, queries and closes in one step. The
 * registry tests cover conversion, missing terminators, short buffers and absent names; the last
 * two tests need no registry and cover a null path and event names.
 */
#include "Platform/Win32/AnsiCalls.h"

#include "Platform/Kernel/Registry.h"
#include "Platform/Win32/CodePages.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Handles.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using platform::Registry;

constexpr char16_t kKey[] = u"\\Registry\\Machine\\Software\\AnsiMaker";

class AnsiRegistry : public testing::Test
{
protected:
    void SetUp() override
    {
        Registry::SetString(kKey, u"Name", u"Caf\u00e9");
        // The same value name with a different text lets a test tell from the answer which view
        // was opened.
        Registry::SetString(std::u16string(u"\\Registry\\Machine\\Software\\Wow6432Node\\AnsiMaker"), u"Name",
                            u"Thirty-two");
        const char16_t bare[2] = {u'a', u'b'};
        // Four bytes are exactly the two units, with no terminator stored.
        Registry::SetValue(kKey, u"Bare", REG_SZ, bare, 4);
        Registry::SetDword(kKey, u"Number", 7);
        Registry::SetValue(kKey, u"Empty", REG_SZ, nullptr, 0);
        const char odd = 'x';
        // One byte is half a UTF-16 unit, so this string value holds no whole character.
        Registry::SetValue(kKey, u"Odd", REG_SZ, &odd, 1);
        Registry::SetValue(kKey, u"Nothing", REG_BINARY, nullptr, 0);
    }
    void TearDown() override
    {
        Registry::DeleteKey(kKey);
        Registry::DeleteKey(u"\\Registry\\Machine\\Software\\Wow6432Node\\AnsiMaker");
        // Catches a test that leaves a key open; a test that opens one outside Read has to close
        // it itself.
        EXPECT_EQ(win32::OpenRegistryKeyCount(), 0u);
    }

    // Leaves *text alone when the key does not open, and empties it when the query fails. On
    // success it is cut to the size the call reported, so a terminator shows up as a trailing zero
    // character.
    static LSTATUS Read(REGSAM view, const char* name, std::string* text, DWORD room = 64)
    {
        HKEY key = nullptr;
        LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\AnsiMaker", 0, KEY_QUERY_VALUE | view, &key);
        if (status != ERROR_SUCCESS)
            return status;
        // The filler makes bytes that are counted but never written show up as 0x7f in the
        // comparison.
        std::string buffer(room, '\x7f');
        DWORD bytes = room;
        DWORD type = 0;
        status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
        RegCloseKey(key);
        buffer.resize(status == ERROR_SUCCESS ? bytes : 0);
        *text = buffer;
        return status;
    }
};

TEST_F(AnsiRegistry, StringsComeBackInTheCodePageWithTheirTerminator)
{
    std::string text;
    ASSERT_EQ(Read(0, "Name", &text), ERROR_SUCCESS);
    // The explicit length keeps the terminator in the expected text: four characters and a zero
    // make 5 bytes, where the stored value took 10.
    EXPECT_EQ(text, std::string("Caf\xe9\0", 5));
}

TEST_F(AnsiRegistry, TheViewFlagChoosesTheView)
{
    std::string text;
    ASSERT_EQ(Read(KEY_WOW64_32KEY, "Name", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, std::string("Thirty-two\0", 11));
}

TEST_F(AnsiRegistry, AValueStoredWithoutTerminatorComesBackWithoutOne)
{
    std::string text;
    ASSERT_EQ(Read(0, "Bare", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "ab");
}

TEST_F(AnsiRegistry, AValueWithoutAWholeCharacterComesBackEmpty)
{
    for (const char* name : {"Empty", "Odd", "Nothing"})
    {
        // Starting from a non-empty text proves that Read replaced it.
        std::string text = "unread";
        EXPECT_EQ(Read(0, name, &text), ERROR_SUCCESS) << name;
        EXPECT_EQ(text, "") << name;
    }
}

TEST_F(AnsiRegistry, ABufferTooSmallGivesMoreDataAndTheSizeNeeded)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\AnsiMaker", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    char small[2];
    DWORD bytes = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<LPBYTE>(small), &bytes),
              ERROR_MORE_DATA);
    // Two bytes of room are too few, and the size comes back as the 5 that the converted text
    // needs.
    EXPECT_EQ(bytes, 5u);
    DWORD number = 0;
    bytes = sizeof number;
    EXPECT_EQ(RegQueryValueExA(key, "Number", nullptr, nullptr, reinterpret_cast<LPBYTE>(&number), &bytes),
              ERROR_SUCCESS);
    // A number is not text, so its four bytes arrive unconverted.
    EXPECT_EQ(number, 7u);
    RegCloseKey(key);
}

TEST_F(AnsiRegistry, AMissingKeyOrValueIsNotFound)
{
    std::string text;
    EXPECT_EQ(Read(0, "Missing", &text), ERROR_FILE_NOT_FOUND);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NoSuchMaker", 0, KEY_QUERY_VALUE, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST(AnsiCalls, ANullPathOpensNothing)
{
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, 3, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(AnsiCalls, UnnamedEventsAreMadeAndNamedOnesRefused)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    CloseHandle(event);
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Named"), nullptr);
}
} // namespace
