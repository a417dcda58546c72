/*
 * Pins the shared folder names, file names, extensions and separators to literal text, so that a
 * changed constant shows up as a failed comparison. One test walks the constants at run time,
 * while static assertions check at compile time that the test for a joined name refuses text that
 * differs from its parts.
 */
#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"

#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
TEST(SkinVocabulary, JoinedNamesAndLengthsHaveTheirValues)
{
    using namespace SkinVocabulary;
    const struct
    {
        const WCHAR* constant;
        const char16_t* value;
    } cases[] = {
        {AppSkinsFolder, u"AppSkins"},
        {ImagesFolder, u"Images"},
        {SharedImagesFolder, u"SharedComponents\\Images"},
        {SharedLooksFolder, u"SharedComponents\\Looks"},
        {SharedNonClientListsFolder, u"SharedComponents\\NonClientLists"},
        {SharedSkinsFolder, u"SharedComponents\\Skins"},
        {SharedPartsFolder, u"SharedComponents\\Parts"},
        {GeneratedCodeFolder, u"GeneratedCode"},
        {ControlClassListFile, u"Application.classes"},
        {ControlClassRegistrationsFile, u"ControlClassRegistrations.h"},
        {ApplicationDescriptorFile, u"Application.dsc"},
        {SkinFileExtension, u".appskin"},
        {SourceSkinFileExtension, u".skn"},
        {LookExtension, u".lkd"},
        {NonClientListExtension, u".ncl"},
        {PartExtension, u".vpt"},
        {SkinNameSeparator, u"--"},
        {SuffixSeparator, u"_"},
        {FrameworkSkinName, u"Framework.Skinning"},
        {ChildrenReferenceName, u"Children"},
    };
    // Both sides are compared as strings, since comparing the raw pointers would compare addresses
    // and not characters.
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(c.constant), c.value);
    EXPECT_EQ(SkinNameSeparatorLength, 2u);
    EXPECT_EQ(SuffixSeparatorLength, 1u);
    static_assert(!joined::IsJoined(u"SharedComponents/Images", SharedComponentsFolder, FolderSeparator, ImagesFolder));
    // The text stops one character short of "Images": agreeing up to the point where the text ends
    // is not enough.
    static_assert(!joined::IsJoined(u"SharedComponents\\Image", SharedComponentsFolder, FolderSeparator, ImagesFolder));
}
} // namespace
} // namespace QV
