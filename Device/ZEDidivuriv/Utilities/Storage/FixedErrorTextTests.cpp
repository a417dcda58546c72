/*
 * Checks the type spelling through a table of input and expected output pairs, then the joined
 * error text and the template form that starts from a real type. Each table row runs as its own
 * test case, so one wrong spelling does not hide the others.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"

#include <gtest/gtest.h>

using namespace QV;

namespace QV::Testing
{
// Sits in a named namespace because its qualified name is part of the expected text.
struct TextProbe
{
};
} // namespace QV::Testing

namespace
{
struct Spelling
{
    const char* readable;
    const char* platform;
};

class PlatformSpelling : public ::testing::TestWithParam<Spelling>
{
};

TEST_P(PlatformSpelling, NamesTypesAsTheWindowsCompilerDoes)
{
    // The left side is a std::string, so the characters are compared and not the two pointers.
    EXPECT_EQ(PlatformTypeName(GetParam().readable), GetParam().platform);
}

// The rows cover nested names, template arguments, closing brackets, pointers, a literal suffix,
// and the words whose spelling changes: char16_t and a doubled long.
INSTANTIATE_TEST_SUITE_P(
    Names, PlatformSpelling,
    ::testing::Values(Spelling{"QV::LNotification", "class QV::LNotification"},
                      Spelling{"QV::LNotificationDistributor::LNotificationClientPool",
                               "class QV::LNotificationDistributor::LNotificationClientPool"},
                      Spelling{"QV::LWrapper<QV::ParamValuesEx, QV::LRefCountedObject>",
                               "class QV::LWrapper<class QV::ParamValuesEx,class QV::LRefCountedObject>"},
                      Spelling{"QV::LPair<int, QV::RCPtr<QV::LFont, QV::LFont*> >",
                               "class QV::LPair<int,class QV::RCPtr<class QV::LFont,class QV::LFont *> >"},
                      Spelling{"QV::PurgableCacheEntry<QV::LGLTexture, int>*",
                               "class QV::PurgableCacheEntry<class QV::LGLTexture,int> *"},
                      Spelling{"QV::C<256u>", "class QV::C<256>"},
                      Spelling{"char16_t const*", "wchar_t const *"},
                      Spelling{"QV::P<long long, unsigned long long>",
                               "class QV::P<__int64,unsigned __int64>"},
                      Spelling{"unsigned int", "unsigned int"}));

TEST(FixedPlaceText, JoinsKindFunctionPathAndLine)
{
    EXPECT_EQ(FixedPlaceErrorText("Runtime Error", "QV::F", "Device/X", 115),
              "Runtime Error : QV::F : Device/X : Line 115");
    // Goes through typeid, so this also covers the reading back of the build's own type name.
    EXPECT_EQ(PlatformTypeName<Testing::TextProbe>(), "class QV::Testing::TextProbe");
}
} // namespace
