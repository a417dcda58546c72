/*
 * Checks the region calls both on the heap and in a simulated process. The heap tests cover which
 * requests are given, zero filling, release of whole regions and the refusal limit. The process
 * test adds the address range and the rule that a region is released only where it was allocated.
 * The region count and the limit are global, so tests compare counts with a baseline and lift the
 * limit again.
 */
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"

#include "Platform/Kernel/KernelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
struct RequestCase
{
    const char* name;
    bool withAddress;
    SIZE_T bytes;
    DWORD type;
    DWORD protect;
    bool given;
};

TEST(VirtualMemory, GivesOnlyFreshReadWriteRegionsReservedAndCommittedAtOnce)
{
    int here = 0;
    // Each refused row departs from the first in a single argument, so a failure points at the
    // check concerned.
    const RequestCase cases[] = {
        {"Fresh", false, 100, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE, true},
        {"AtAnAddress", true, 100, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE, false},
        {"ReserveOnly", false, 100, MEM_RESERVE, PAGE_READWRITE, false},
        {"OtherProtection", false, 100, MEM_COMMIT | MEM_RESERVE, 0x02, false},
        {"Empty", false, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE, false},
    };
    for (const auto& c : cases)
    {
        void* region = VirtualAlloc(c.withAddress ? &here : nullptr, c.bytes, c.type, c.protect);
        EXPECT_EQ(region != nullptr, c.given) << c.name;
        if (region)
        {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % 4096, 0u) << c.name;
            EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
        }
        else
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
    }
}

TEST(VirtualMemory, RegionsAreZeroFilledAndReleasedOnlyWhole)
{
    const size_t before = win32::VirtualRegionCount();
    auto* bytes = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 5000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(bytes, nullptr);
    for (size_t i = 0; i < 5000; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(win32::VirtualRegionCount(), before + 1);
    // 5000 bytes take two pages, so this address is page-aligned and inside the region, but
    // regions are found by start address alone.
    EXPECT_FALSE(VirtualFree(bytes + 4096, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(bytes, 5000, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(bytes, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(bytes, 0, MEM_RELEASE)) << "released once";
    EXPECT_EQ(win32::VirtualRegionCount(), before);
}

TEST(VirtualMemory, RefusalAfterACountLooksLikeMemoryRunningOut)
{
    // The first request lowers the count from 1 to 0, and the second finds 0 and is refused.
    win32::RefuseVirtualAllocAfter(1);
    void* first = VirtualAlloc(nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    void* second = VirtualAlloc(nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    const DWORD error = GetLastError();
    win32::RefuseVirtualAllocAfter(-1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
    VirtualFree(first, 0, MEM_RELEASE);
}

class VirtualMemoryInAProcess : public platform::testing::KernelTest
{
};

TEST_F(VirtualMemoryInAProcess, RegionsAreTheProcessesOwnAndFreedOnlyThere)
{
    platform::Process process(platform::Bitness::Bits32);
    void* region = nullptr;
    {
        win32::ProcessScope in(process);
        region = VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        ASSERT_NE(region, nullptr);
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(region), std::uintptr_t{1} << 32) << "a 32-bit process's";
    }
    // No process is bound here, which differs from the recorded one. The refusal leaves the record
    // in place, so the release below still succeeds.
    EXPECT_FALSE(VirtualFree(region, 0, MEM_RELEASE)) << "not from outside its process";
    win32::ProcessScope in(process);
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
}
} // namespace
