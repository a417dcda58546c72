/*
 * Checks how a registry key object reads values, lists and opens sub-keys, and picks its root and
 * view. The fixture writes one key through the platform's registry under its native path, and the
 * tests read it back through LRegistryKey by root id and relative path. Several tests also ask
 * whether a key is still open, since each operation has to close what it opened.
 */
#include "Device/ZEDidivuriv/System/RegistryKey.h"

#include "Platform/Kernel/Registry.h"
#include "Platform/Win32/Win32Machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using QV::LRegistryKey;
using QV::WideString;

// The same key that the tests name as root 2 with the path Software\RegistryKeyTests; the two
// spellings have to change together.
constexpr char16_t kKey[] = u"\\Registry\\Machine\\Software\\RegistryKeyTests";

class RegistryKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Registry::SetString(kKey, u"Text", u"Gr\u00FC\u00DF");
        platform::Registry::SetDword(kKey, u"All", 0xFFFFFFFF);
        // Two bytes where a REG_DWORD has four: 1 + 2 * 256 = 513, the 0x0201 expected below once
        // the absent bytes count as zero.
        const uint8_t shortDword[2] = {1, 2};
        platform::Registry::SetValue(kKey, u"Short", REG_DWORD, shortDword, 2);
        const uint8_t garbage[3] = {0xEE, 0xEE, 0xEE};
        platform::Registry::SetValue(kKey, u"Garbage", REG_BINARY, garbage, 3);
        platform::Registry::CreateKey(std::u16string(kKey) + u"\\Sub");
        platform::Registry::CreateKey(std::u16string(kKey) + u"\\Sub\\Empty");
    }
    void TearDown() override { platform::Registry::DeleteKey(kKey); }
};

TEST_F(RegistryKeyTest, ValuesComeBackByTheirTypeAndTheKeyIsClosedAfterwards)
{
    auto key = QV::RCPtr<LRegistryKey>(new LRegistryKey(2, WideString(u"Software\\RegistryKeyTests"), true));
    QV::VariantEx value;
    ASSERT_EQ(key->GetValue(WideString(u"Text"), value), S_OK);
    EXPECT_EQ(value.GetType(), 15);
    EXPECT_EQ(std::string(value.ToString().ToNarrow().GetBuffer()), "Gr\xC3\xBC\xC3\x9F");
    ASSERT_EQ(key->GetValue(WideString(u"All"), value), S_OK);
    EXPECT_EQ(value.GetUInt32(), 4294967295u);
    EXPECT_FALSE(key->IsOpen());
    EXPECT_EQ(win32::OpenRegistryKeyCount(), 0u);
}

TEST_F(RegistryKeyTest, OnlyAValueThatIsMissingFails)
{
    auto key = QV::RCPtr<LRegistryKey>(new LRegistryKey(2, WideString(u"Software\\RegistryKeyTests"), true));
    QV::VariantEx value;
    EXPECT_EQ(key->GetValue(WideString(u"Short"), value), S_OK);
    EXPECT_EQ(value.GetUInt32(), 0x0201u) << "the bytes there are, the rest zero";
    EXPECT_EQ(key->GetValue(WideString(u"Garbage"), value), S_OK) << "what its reading gives does not count";
    EXPECT_EQ(key->GetValue(WideString(u"Missing"), value), E_FAIL);
    EXPECT_FALSE(key->IsOpen());
}

TEST_F(RegistryKeyTest, SubKeysAreListedAndOpenedOnlyByTheirExactName)
{
    auto key = QV::RCPtr<LRegistryKey>(new LRegistryKey(2, WideString(u"Software\\RegistryKeyTests"), true));
    QV::StringArray names;
    ASSERT_EQ(key->GetSubKeyNames(names), S_OK);
    ASSERT_EQ(names.GetCount(), 1u);
    EXPECT_TRUE(*names.GetAt(0) == WideString(u"Sub"));
    // The registry itself ignores case in key names; refusing the other spelling is LRegistryKey's
    // own rule.
    EXPECT_FALSE(key->OpenSubKey(WideString(u"sub")));
    auto sub = key->OpenSubKey(WideString(u"Sub"));
    ASSERT_TRUE(sub);
    auto empty = sub->OpenSubKey(WideString(u"Empty"));
    ASSERT_TRUE(empty);
    // The array still holds Sub from the first listing, so a count of zero also shows that the
    // call empties it.
    EXPECT_EQ(empty->GetSubKeyNames(names), S_OK);
    EXPECT_EQ(names.GetCount(), 0u);
    EXPECT_FALSE(key->IsOpen());
    EXPECT_EQ(win32::OpenRegistryKeyCount(), 0u);
}

TEST_F(RegistryKeyTest, AnUnknownRootOpensNothing)
{
    // 4 is one past the last root id. The path exists under root 2, so the failures come from the
    // root alone.
    auto key = QV::RCPtr<LRegistryKey>(new LRegistryKey(4, WideString(u"Software\\RegistryKeyTests"), true));
    QV::VariantEx value;
    QV::StringArray names;
    EXPECT_EQ(key->GetValue(WideString(u"All"), value), E_FAIL);
    EXPECT_EQ(key->GetSubKeyNames(names), E_FAIL);
    EXPECT_FALSE(key->OpenSubKey(WideString(u"Sub")));
}

TEST_F(RegistryKeyTest, TheProgramsOwnViewOfA32BitProgramIsTheRedirectedTree)
{
    platform::Registry::SetString(u"\\Registry\\Machine\\Software\\Wow6432Node\\RegistryKeyTests", u"Text", u"32");
    // Built before the 32-bit process scope begins, so the redirected tree is reached only if the
    // view is settled when the key is opened. The 64-bit key holds other text under the same value
    // name, which tells the two trees apart.
    auto own = QV::RCPtr<LRegistryKey>(new LRegistryKey(2, WideString(u"Software\\RegistryKeyTests"), false));
    platform::Process process(platform::Bitness::Bits32);
    win32::ProcessScope scope(process);
    QV::VariantEx value;
    ASSERT_EQ(own->GetValue(WideString(u"Text"), value), S_OK);
    EXPECT_EQ(std::string(value.ToString().ToNarrow().GetBuffer()), "32");
    platform::Registry::DeleteKey(u"\\Registry\\Machine\\Software\\Wow6432Node\\RegistryKeyTests");
}
} // namespace
