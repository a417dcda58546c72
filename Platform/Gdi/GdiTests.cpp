/*
 * Checks device contexts and font enumeration through one shared helper. Enumerate opens a display
 * context and passes the address of an Enumerated as the callback's data, and Collect fills it
 * font by font until its own answer or the end of the list stops the run. Tests that need known
 * fonts install a list with ScopedInstalledFontFullNames, whose destructor gives the host's
 * families back, while the host test needs DejaVu Sans to be installed.
 */
#include "Platform/Gdi/Gdi.h"
#include "Platform/Gdi/GdiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
struct Enumerated
{
    std::vector<std::u16string> fullNames;
    std::vector<std::u16string> faceNames;
    // A count is never negative, so -1 lets the enumeration run to its end.
    int stopAfter = -1;
};

int Collect(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data)
{
    auto* out = reinterpret_cast<Enumerated*>(data);
    // The cast holds because elfLogFont is the first member of ENUMLOGFONTEXW.
    const auto* entry = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
    out->fullNames.emplace_back(entry->elfFullName);
    out->faceNames.emplace_back(entry->elfLogFont.lfFaceName);
    // The size is compared after the font is stored: with stopAfter 2 the second call answers 0
    // and both names are kept.
    return static_cast<int>(out->fullNames.size()) == out->stopAfter ? 0 : 1;
}

Enumerated Enumerate(const char16_t* faceName = u"", int stopAfter = -1)
{
    HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_NE(dc, nullptr);
    LOGFONTW font{};
    font.lfCharSet = ANSI_CHARSET;
    std::u16string face(faceName);
    // No terminator is copied; the zeroed font supplies it, so a name may have at most 31
    // characters.
    std::copy(face.begin(), face.end(), font.lfFaceName);
    Enumerated out;
    out.stopAfter = stopAfter;
    EnumFontFamiliesExW(dc, &font, &Collect, reinterpret_cast<LPARAM>(&out), 0);
    EXPECT_EQ(DeleteDC(dc), TRUE);
    return out;
}
} // namespace

TEST(Gdi, DisplayIsTheOnlyDriverForWhichADeviceContextIsCreated)
{
    EXPECT_EQ(CreateDCW(u"PRINTER", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateDCW(nullptr, nullptr, nullptr, nullptr), nullptr);
    HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(DeleteDC(dc), TRUE);
    EXPECT_EQ(DeleteDC(dc), FALSE) << "a context is deleted once";
}

TEST(Gdi, AWindowsContextIsGivenBackByThatWindowOnly)
{
    // The handles are bare numbers, not windows the test created.
    HWND window = reinterpret_cast<HWND>(0x1000);
    HWND other = reinterpret_cast<HWND>(0x2000);
    EXPECT_EQ(GetDC(nullptr), nullptr);
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(ReleaseDC(other, dc), 0);
    EXPECT_EQ(ReleaseDC(window, dc), 1);
    EXPECT_EQ(ReleaseDC(window, dc), 0);
}

TEST(Gdi, HostEnumerationReportsTheRegularFaceOfEveryFamilyOnce)
{
    const Enumerated all = Enumerate();
    ASSERT_FALSE(all.fullNames.empty()) << "fonts-dejavu-core is a dependency";
    std::vector<std::u16string> faces = all.faceNames;
    std::sort(faces.begin(), faces.end());
    // Sorting brings equal names together, so one adjacent pair would reveal a family reported
    // twice.
    EXPECT_EQ(std::adjacent_find(faces.begin(), faces.end()), faces.end());
    const auto dejaVu = std::find(all.faceNames.begin(), all.faceNames.end(), u"DejaVu Sans");
    ASSERT_NE(dejaVu, all.faceNames.end());
    EXPECT_EQ(all.fullNames[dejaVu - all.faceNames.begin()], u"DejaVu Sans");
}

TEST(Gdi, ASetListIsReportedInOrderAndAFaceNameFilters)
{
    gdi::ScopedInstalledFontFullNames fixture({u"Nunito Regular", u"Arial", u"Montserrat Regular"});
    EXPECT_EQ(Enumerate().fullNames,
              (std::vector<std::u16string>{u"Nunito Regular", u"Arial", u"Montserrat Regular"}));
    EXPECT_EQ(Enumerate(u"Arial").fullNames, (std::vector<std::u16string>{u"Arial"}));
    EXPECT_EQ(Enumerate(u"", 2).fullNames.size(), 2u) << "a zero answer ends the enumeration";
}

TEST(Gdi, AnEmptySetListEnumeratesNothingAndAnswersOne)
{
    gdi::ScopedInstalledFontFullNames fixture({});
    HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    LOGFONTW font{};
    Enumerated out;
    EXPECT_EQ(EnumFontFamiliesExW(dc, &font, &Collect, reinterpret_cast<LPARAM>(&out), 0), 1);
    EXPECT_TRUE(out.fullNames.empty());
    // The same call without a context answers 0, which tells a refused call from an empty list.
    EXPECT_EQ(EnumFontFamiliesExW(nullptr, &font, &Collect, reinterpret_cast<LPARAM>(&out), 0), 0);
    DeleteDC(dc);
}
