#include "Device/Streaming/Ks/AudioFilter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(AudioFilterKinds, KindFollowsConnectorTypeAndDirection)
{
    struct Case
    {
        ULONG type;
        bool capture;
        ULONG kind;
    } cases[] = {
        {0, true, audio::kCaptureKind},   {0, false, audio::kRenderKind},
        {1, true, audio::kDigitalCaptureKind}, {1, false, audio::kDigitalRenderKind},
        // a render group of another digital type stays a render filter
        {2, false, audio::kRenderKind},   {2, true, audio::kCaptureKind},
        {3, false, audio::kRenderKind},   {3, true, audio::kCaptureKind},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio::FilterKindOf(c.type, c.capture), c.kind) << "type " << c.type << " capture " << c.capture;
}

TEST(AudioFilterKinds, ReferenceStringKeepsUpperCaseLettersDigitsAndUnderscoresOfTwentySevenCharacters)
{
    struct Case
    {
        std::u16string name, reference;
    } cases[] = {
        {u"Line 1/2O", u"LINE12O"},
        {u"Main\u00A0Out", u"MAIN_OUT"},
        {u"abcdefghijklmnopqrstuvwxyz0123", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0"},
        {u"", u""},
    };
    for (const Case& c : cases)
    {
        WCHAR out[28];
        audio::MakeReferenceString(c.name.c_str(), out, 28);
        EXPECT_EQ(std::u16string(out), c.reference);
    }
}
} // namespace
