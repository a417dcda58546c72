/*
 * Checks the registry readers against a fake registry whose values are set per view and byte for
 * byte. The cases centre on the edges of the fixed buffers: values without a terminator, values of
 * exactly the buffer's size, and joined paths that are too long. Where a write past the end is the
 * risk, the buffer is followed by guard bytes that must keep their value.
 */
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/PackageRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using namespace asiolink;
using namespace asiolink::test;

// The second half runs through the bytes in falling order, so swapped nibbles or reversed bytes
// would both change the text.
TEST(FormatDeviceId, GivesThirtyTwoUpperCaseDigitsHighNibbleFirst)
{
    const std::uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                    0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    char text[33];
    FormatDeviceId(bytes, text);
    EXPECT_STREQ(text, "0123456789ABCDEFFEDCBA9876543210");
}

struct TextCase
{
    const char* name;
    std::string stored; // bytes as the registry holds them
    bool found;
    std::string read;
};

// Strings with a 0 inside are built with an explicit length, since the constructor would otherwise
// stop at that 0. The lengths 260 and 261 lie on either side of the limit: the first loses its
// last byte to the terminator, the second does not fit the query at all.
const TextCase kTextCases[] = {
    {"a terminated value", std::string("C:\\Path\0", 8), true, "C:\\Path"},
    {"a value stored without its terminator", "C:\\Path", true, "C:\\Path"},
    {"an empty value is missing", "", false, ""},
    {"a value of only a terminator is missing", std::string("\0", 1), false, ""},
    {"a full 260-byte value without terminator is cut to 259", std::string(260, 'p'), true, std::string(259, 'p')},
    {"a value longer than the buffer is missing", std::string(261, 'p'), false, ""},
};

class ReadTextCases : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(ReadTextCases, TerminatesWithinTheBuffer)
{
    const TextCase& c = GetParam();
    FakeRegistry registry;
    registry.Set(true, "Key", "Value", c.stored);
    // Eight bytes more than ReadText may use, filled with X to show any write beyond the end.
    char text[kValueBytes + 8];
    std::memset(text, 'X', sizeof text);
    // ReadText takes an array of exactly kValueBytes, so the larger one is presented as such.
    auto& buffer = *reinterpret_cast<char(*)[kValueBytes]>(text);
    EXPECT_EQ(ReadText(registry, "Key", true, "Value", buffer), c.found);
    if (c.found)
    {
        EXPECT_EQ(std::string(text), c.read);
    }
    for (size_t i = kValueBytes; i < sizeof text; ++i)
        EXPECT_EQ(text[i], 'X') << "written past the buffer at " << i;
}

// Test names may hold only letters, digits and underscores, so the cases' descriptions cannot
// serve and the index is used.
INSTANTIATE_TEST_SUITE_P(Registry, ReadTextCases, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DriverName, IsTheValueFollowedByAsio)
{
    FakeRegistry registry;
    registry.SetText(true, kPackageKey, "DriverName", "ABCD");
    char name[kDriverNameBytes];
    ASSERT_TRUE(ReadDriverName(registry, name));
    EXPECT_STREQ(name, "ABCD ASIO");
}

// The value is set only in the other view, and there must be no falling back to it.
TEST(DriverName, IsReadFromThe32BitViewOnly)
{
    FakeRegistry registry;
    registry.SetText(false, kPackageKey, "DriverName", "ABCD");
    char name[kDriverNameBytes];
    EXPECT_FALSE(ReadDriverName(registry, name));
}

TEST(DriverName, ALongValueIsCutSoThatTheNameFitsTheHostsBuffer)
{
    FakeRegistry registry;
    registry.SetText(true, kPackageKey, "DriverName", std::string(40, 'n'));
    char guarded[kDriverNameBytes + 8];
    std::memset(guarded, 'X', sizeof guarded);
    auto& name = *reinterpret_cast<char(*)[kDriverNameBytes]>(guarded);
    ASSERT_TRUE(ReadDriverName(registry, name));
    // 26 characters and the five of " ASIO" make 31, which leaves the last of the 32 bytes for the
    // terminator.
    EXPECT_EQ(std::string(name), std::string(26, 'n') + " ASIO");
    EXPECT_EQ(std::strlen(name), kDriverNameBytes - 1);
    for (size_t i = kDriverNameBytes; i < sizeof guarded; ++i)
        EXPECT_EQ(guarded[i], 'X');
}

TEST(ClientLibraryPath, JoinsFolderAndFileAndRefusesWhatDoesNotFit)
{
    FakeRegistry registry;
    // The view is worked out as the reader does it, so the test holds for 32-bit and 64-bit
    // builds.
    const bool native32 = sizeof(void*) == 4;
    registry.SetText(native32, kPackageKey, "SoftwarePath", "C:\\Program Files\\Quenmark");
    char path[kValueBytes];
    // The folder alone is not enough: both values must be there.
    EXPECT_FALSE(ReadClientLibraryPath(registry, path));
    registry.SetText(native32, kPackageKey, "DeviceInterfaceLib", "Velnor.dll");
    ASSERT_TRUE(ReadClientLibraryPath(registry, path));
    EXPECT_STREQ(path, "C:\\Program Files\\Quenmark\\Velnor.dll");
    // 25 characters of folder, a backslash, 240 of file name and a terminator make 267 bytes, more
    // than the 260 there are.
    registry.SetText(native32, kPackageKey, "DeviceInterfaceLib", std::string(240, 'v'));
    EXPECT_FALSE(ReadClientLibraryPath(registry, path));
}

TEST(LastPath, IsReadUnderTheDeviceAndInstanceIdsInThe32BitView)
{
    FakeWorld world;
    world.Add(5);
    // A record with only the two ids filled in, which is all that ReadLastPath takes from it.
    std::uint8_t info[kDeviceInfoBytes] = {};
    auto& listed = world.libraries.state.listed[0];
    std::memcpy(info + kDeviceInfoIdOffset, listed.deviceId, 16);
    std::memcpy(info + kDeviceInfoInstanceOffset, listed.instanceId, 16);
    char path[kValueBytes];
    ASSERT_TRUE(ReadLastPath(world.registry, info, path));
    EXPECT_STREQ(path, "\\\\?\\vantor#5");
    // One changed bit in the instance id gives another key, under which nothing is stored; this
    // shows that the instance is part of the lookup.
    info[kDeviceInfoInstanceOffset] ^= 1;
    EXPECT_FALSE(ReadLastPath(world.registry, info, path));
}
} // namespace
