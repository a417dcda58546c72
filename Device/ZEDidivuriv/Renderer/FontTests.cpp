/*
 * Checks the font registry, the font ids, the kept metrics and the list of installed families. The
 * registry belongs to the process and outlives a test, so the tests use family names of their own.
 * Those that need a fresh process run their body in a death test child, which reports through its
 * exit status. The metric tests put a recording renderer into an application shell double and
 * count how often a font asks it.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"
#include "Platform/Gdi/GdiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace QV;
using QV::Testing::ApplicationShellDouble;
using QV::Testing::LRecordingRenderer;

// The family is matched without regard to letter case, the size by value: 10 and 11 points are
// different fonts, and FindFont answers -1 for one that has not been made.
TEST(LFont, FamiliesDifferingInLetterCaseShareOneFontThatKeepsTheFirstSpelling)
{
    const ConstRCPtr<LFont> first = LFont::GetFont(WideString(u"Case Sans"), 10.0f, 0);
    const ConstRCPtr<LFont> second = LFont::GetFont(WideString(u"CASE sans"), 10.0f, 0);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_TRUE(first->GetFamily() == WideString(u"Case Sans"));
    EXPECT_GE(LFont::FindFont(WideString(u"case SANS"), 10.0f, 0), 0);
    EXPECT_EQ(LFont::FindFont(WideString(u"Case Sans"), 11.0f, 0), -1);
}

// Ids follow the order of creation: if the base font has n, the larger has n + 1 and the bold n +
// 2. The last lookup finds the larger font again.
TEST(LFont, SizeOrStyleMakesAnotherFontWithTheNextId)
{
    const ConstRCPtr<LFont> base = LFont::GetFont(WideString(u"Id Serif"), 10.0f, 0);
    const ConstRCPtr<LFont> larger = LFont::GetFont(WideString(u"Id Serif"), 10.5f, 0);
    const ConstRCPtr<LFont> bold = LFont::GetFont(WideString(u"Id Serif"), 10.0f, FontStyleBold);
    EXPECT_NE(base.Get(), larger.Get());
    EXPECT_NE(base.Get(), bold.Get());
    EXPECT_EQ(LFont::GetUniqueID(larger), LFont::GetUniqueID(base) + 1);
    EXPECT_EQ(LFont::GetUniqueID(bold), LFont::GetUniqueID(base) + 2);
    EXPECT_EQ(LFont::GetUniqueID(LFont::GetFont(WideString(u"id serif"), 10.5f, 0)), LFont::GetUniqueID(larger));
}

// In the threadsafe style the child starts the program anew and runs this test alone, so no font
// of another test has taken id 1. std::_Exit ends it at once with the answer as its status,
// without running destructors.
TEST(LFontDeathTest, TheFirstFontOfAProcessHasIdOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const ConstRCPtr<LFont> font = LFont::GetFont(WideString(u"First"), 9.0f, 0);
            std::_Exit(LFont::GetUniqueID(font) == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Asking for the ascent brings the line height and descent along, so the call count stays 1. The
// 50 of the later renderer must not show.
TEST(LFont, OneRendererCallFillsAllThreeMetrics)
{
    ApplicationShellDouble shell;
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    renderer->mLineHeight = 19;
    renderer->mAscent = -15;
    renderer->mDescent = 4;
    shell.mMainRenderer = renderer.Get();

    const ConstRCPtr<LFont> font = LFont::GetFont(WideString(u"Metrics Mono"), 12.0f, 0);
    EXPECT_EQ(font->GetAscent(), -15);
    EXPECT_EQ(renderer->mFontMetricsCalls, 1);
    EXPECT_EQ(font->GetLineHeight(), 19);
    EXPECT_EQ(font->GetDescent(), 4);
    EXPECT_EQ(renderer->mFontMetricsCalls, 1) << "kept after the first call";

    RCPtr<LRecordingRenderer> later(new LRecordingRenderer);
    later->mLineHeight = 50;
    shell.mMainRenderer = later.Get();
    EXPECT_EQ(font->GetLineHeight(), 19) << "not asked again";
    EXPECT_EQ(later->mFontMetricsCalls, 0);
}

// 12 points are 16 pixels, split into 13 above the baseline and 3 below. Were the estimate kept,
// the 21 of the first window's renderer would not appear.
TEST(LFont, MetricsBeforeAnyRootWindowAreEstimatedAndNotKept)
{
    const ConstRCPtr<LFont> font = LFont::GetFont(WideString(u"Early Sans"), 12.0f, 0);
    // No application at all, then an application without a root window.
    EXPECT_EQ(font->GetLineHeight(), 16) << "12 points at 96 DPI";
    EXPECT_EQ(font->GetAscent(), -13);
    EXPECT_EQ(font->GetDescent(), 3);
    ApplicationShellDouble shell;
    EXPECT_EQ(font->GetLineHeight(), 16);

    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    renderer->mLineHeight = 21;
    renderer->mAscent = -17;
    renderer->mDescent = 4;
    shell.mMainRenderer = renderer.Get();
    EXPECT_EQ(font->GetLineHeight(), 21) << "the first window's renderer decides";
    EXPECT_EQ(font->GetAscent(), -17);
    EXPECT_EQ(renderer->mFontMetricsCalls, 1);
}

// Without metrics from the renderer the estimate stands: 24 * 96 / 72 = 32 pixels. The 16 that
// follows differs from it, so it comes from the recording renderer and shows that the estimate was
// not kept.
TEST(LFont, ARendererThatMeasuresNothingLeavesTheMetricsUnknown)
{
    ApplicationShellDouble shell;
    const RCPtr<LRenderer> renderer = LRenderer::Create(RendererTypeDirect3D9, nullptr);
    shell.mMainRenderer = renderer.Get();
    const ConstRCPtr<LFont> font = LFont::GetFont(WideString(u"Stub Sans"), 24.0f, 0);
    EXPECT_EQ(font->GetLineHeight(), 32);

    RCPtr<LRecordingRenderer> recording(new LRecordingRenderer);
    shell.mMainRenderer = recording.Get();
    EXPECT_EQ(font->GetLineHeight(), 16);
}

// Each failed check sets a bit of its own, so the exit status tells which ones failed; with 128 as
// the highest they still fit 8 bits. The full name "Nunito Regular" must not match, because the
// family is listed without its last word.
TEST(LFontDeathTest, InstalledFamiliesComeFromTheFullNamesWithRegularDropped)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failed = 0;
            {
                gdi::ScopedInstalledFontFullNames nothing({});
                failed |= LFont::IsFamilyInstalled(WideString(u"Nunito")) ? 1 : 0;
            }
            // An empty enumeration is tried again at the next check.
            gdi::ScopedInstalledFontFullNames fixture(
                {u"Arial", u"Nunito Regular", u"Montserrat Regular", u"Instrument Sans Regular"});
            failed |= LFont::IsFamilyInstalled(WideString(u"Nunito")) ? 0 : 2;
            failed |= LFont::IsFamilyInstalled(WideString(u"nUNITO")) ? 0 : 4;
            failed |= LFont::IsFamilyInstalled(WideString(u"Nunito Regular")) ? 8 : 0;
            failed |= LFont::IsFamilyInstalled(WideString(u"Montserrat")) ? 0 : 16;
            failed |= LFont::IsFamilyInstalled(WideString(u"Instrument Sans")) ? 0 : 32;
            failed |= LFont::IsFamilyInstalled(WideString(u"Arial")) ? 0 : 64;
            failed |= LFont::IsFamilyInstalled(WideString(u"Comic")) ? 128 : 0;
            std::_Exit(failed);
        },
        testing::ExitedWithCode(0), "");
}

// Needs DejaVu Sans on the machine that runs the test; status 0 means the family was found.
TEST(LFontDeathTest, WithoutAFixtureTheHostsFamiliesAreInstalled)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(LFont::IsFamilyInstalled(WideString(u"dejavu sans")) ? 0 : 1),
                testing::ExitedWithCode(0), "");
}

// The local reference keeps the object alive after the registry lets go of it, so the new font
// cannot land at the same address and the last comparison means something. A second release finds
// nothing to take out and returns E_FAIL.
TEST(LFont, ReleasingInternalReferencesTakesTheFontOutOfTheRegistry)
{
    RCPtr<LFont> font = RCPtr<LFont>::Downcast(LFont::GetFont(WideString(u"Leaving"), 8.0f, 0));
    ASSERT_GE(LFont::FindFont(WideString(u"Leaving"), 8.0f, 0), 0);
    EXPECT_EQ(font->ReleaseInternalReferences(), S_OK);
    EXPECT_EQ(LFont::FindFont(WideString(u"Leaving"), 8.0f, 0), -1);
    EXPECT_EQ(font->ReleaseInternalReferences(), E_FAIL);
    EXPECT_NE(LFont::GetFont(WideString(u"Leaving"), 8.0f, 0).Get(), font.Get());
}
