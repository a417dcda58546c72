// The dialogs' text as Cairo measures and draws it.
#include "Platform/Window/X11/DialogDrawing.h"

#include <gtest/gtest.h>

#include <string>

namespace dialog_drawing_tests
{
namespace
{
using namespace window::dialog;

class DialogText : public testing::Test
{
protected:
    void SetUp() override
    {
        mSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
        mCr = cairo_create(mSurface);
        UseFont(mCr, 12, false);
    }
    void TearDown() override
    {
        cairo_destroy(mCr);
        cairo_surface_destroy(mSurface);
    }

    cairo_surface_t* mSurface = nullptr;
    cairo_t* mCr = nullptr;
};

// A name edited with the caret between the two halves of a pair: the text up to the caret ends in
// half a pair. It is measured as a replacement character, and what is drawn after it still shows.
TEST_F(DialogText, HalfAPairIsMeasuredAsAReplacementAndDrawingGoesOn)
{
    const std::u16string name = u"song\U0001F3B5";
    for (const std::u16string& text : {name.substr(0, 5), name.substr(5), std::u16string(u"a\xDC00z")})
    {
        const double width = TextWidth(mCr, Utf8(text));
        EXPECT_EQ(cairo_status(mCr), CAIRO_STATUS_SUCCESS);
        std::u16string replaced = text;
        for (char16_t& unit : replaced)
            if (unit >= 0xD800 && unit < 0xE000)
                unit = u'\xFFFD';
        EXPECT_EQ(width, TextWidth(mCr, Utf8(replaced)));
    }
    EXPECT_GT(TextWidth(mCr, Utf8(u"after")), 0);
    EXPECT_EQ(Utf16(Utf8(name)), name);
}
} // namespace
} // namespace dialog_drawing_tests
