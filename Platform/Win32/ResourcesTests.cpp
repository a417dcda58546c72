/*
 * Follows resources through the whole chain of find, size, load and lock, both in the program's
 * built-in table and in a module filled by the test. The expected contents mirror the files the
 * build embeds, so changing those files means changing these checks.
 */
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Returns "<missing>" for a failed lookup, which keeps it apart from an empty resource.
std::string Bytes(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr)
        return "<missing>";
    const DWORD size = SizeofResource(module, found);
    const void* bytes = LockResource(LoadResource(module, found));
    return std::string(static_cast<const char*>(bytes), size);
}

TEST(Resources, TheProgramsTableHoldsTheFilesItWasBuiltFrom)
{
    EXPECT_EQ(Bytes(nullptr, u"APPLICATION_DSC", u"QVJSON"), "{\"skins\": []}\n");
    // The explicit length is needed because the literal starts with a zero byte, which would
    // otherwise end it at once.
    EXPECT_EQ(Bytes(nullptr, u"BYTES_BIN", u"GDIPLUS"), std::string("\x00\x01\xfe\xff", 4));
    EXPECT_EQ(Bytes(GetModuleHandleW(nullptr), u"APPLICATION_DSC", u"QVJSON"), "{\"skins\": []}\n")
        << "the null module is the program's";
}

TEST(Resources, AnEmptyFileIsAResourceOfSizeZero)
{
    HRSRC found = FindResourceW(nullptr, u"EMPTY_BIN", u"GDIPLUS");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), 0u);
}

TEST(Resources, NamesAndTypesMatchIgnoringCase)
{
    EXPECT_EQ(Bytes(nullptr, u"application_dsc", u"qvjson"), "{\"skins\": []}\n");
}

TEST(Resources, AMissingNameOrTypeIsReportedAsSuch)
{
    EXPECT_EQ(FindResourceW(nullptr, u"NOT_THERE", u"QVJSON"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceW(nullptr, u"APPLICATION_DSC", u"QVXML"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST(Resources, AModuleOfItsOwnSeesOnlyItsResources)
{
    HMODULE module = win32::CreateResourceModule();
    // Static because the table keeps the pointer and not a copy; the size 3 leaves out the
    // terminator.
    static const char text[] = "abc";
    win32::AddResource(module, u"QVXML", u"APP_SKINS", text, 3);
    EXPECT_EQ(Bytes(module, u"APP_SKINS", u"QVXML"), "abc");
    // Isolation is checked both ways: neither module falls back to the other.
    EXPECT_EQ(FindResourceW(module, u"APPLICATION_DSC", u"QVJSON"), nullptr);
    EXPECT_EQ(FindResourceW(nullptr, u"APP_SKINS", u"QVXML"), nullptr);
    win32::RemoveResourceModule(module);
    EXPECT_EQ(FindResourceW(module, u"APP_SKINS", u"QVXML"), nullptr);
}

TEST(Resources, OnlyTheProgramsModuleHasAHandleByName)
{
    EXPECT_EQ(GetModuleHandleW(u"other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}
} // namespace
