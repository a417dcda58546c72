/*
 * Checks how a string with style sequences becomes plain text with runs, and how that text is cut
 * into lines, measured and placed. The fixture puts a recording renderer with fixed advances into
 * a shell double, so each expected width is a sum of tens and twenties that can be worked out by
 * hand. Runs and line texts are turned into strings, so a failed comparison prints readable
 * values. Setters empty the line list, so a test calls Layout, directly or through LineTexts,
 * before it reads GetLines. The last test does without the fixture and its renderer.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/FontText.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace QV;
using QV::Testing::ApplicationShellDouble;
using QV::Testing::LRecordingRenderer;

namespace
{
// Differs from the colours the sequences below select, so ff202020 in an expected run means that
// no colour sequence is in force there.
constexpr ULONG BaseColor = 0xFF202020;

// A main window whose renderer advances every character 10 pixels (bold 20) on 16-pixel lines.
class FontTextTest : public testing::Test
{
protected:
    FontTextTest()
    {
        renderer->mBoldAdvance = 20;
        shell.mMainRenderer = renderer.Get();
    }

    // The source is handed over as a bare pointer, so a null character inside it would end the
    // text early.
    RCPtr<LFontText> Make(const std::u16string& source)
    {
        return RCPtr<LFontText>(new LFontText(WideString(source.c_str()), font, BaseColor));
    }

    static std::string Narrow(const WideString& text) { return text.ToNarrow().GetBuffer(); }

    // "start+length colour style" per run.
    static std::vector<std::string> Runs(const LFontText::ParsedLine& line)
    {
        std::vector<std::string> out;
        for (ULONG i = 0; i < line.runs.GetCount(); ++i)
        {
            const LFontText::FontAtIndex& run = *line.runs.GetAt(i);
            char text[64];
            // At most 44 characters: three integers of up to 11, eight hex digits and three
            // separators. A run without font shows style -1.
            std::snprintf(text, sizeof text, "%d+%d %08x %d", run.start, run.length, run.color,
                          run.font ? run.font->GetStyle() : -1);
            out.push_back(text);
        }
        return out;
    }

    static std::vector<std::string> LineTexts(LFontText& text)
    {
        // Lines exist only after a layout, and a setter called since the last one has emptied
        // them.
        text.Layout();
        std::vector<std::string> out;
        for (ULONG i = 0; i < text.GetLines().GetCount(); ++i)
            out.push_back(Narrow(text.GetLines().GetAt(i)->text));
        return out;
    }

    ApplicationShellDouble shell;
    RCPtr<LRecordingRenderer> renderer{new LRecordingRenderer};
    ConstRCPtr<LFont> font = LFont::GetFont(WideString(u"Layout Sans"), 10.0f, 0);
};

TEST_F(FontTextTest, StyleSequencesBecomeRunsOfThePlainText)
{
    // Run positions count in the plain text, after the sequences are removed: in the first case
    // "World" starts at 5. Two sequences at one position give one run, while an unknown parameter
    // still starts a new run with unchanged values. Styles are bits, so italic 2 and underline 4
    // make 6. The parameter 1234 is read as 0, which is a reset, so B loses its bold.
    const struct
    {
        const char* name;
        std::u16string source;
        std::string plain;
        std::vector<std::string> runs;
    } cases[] = {
        {"bold, then reset", u"\x1b[1mHello\x1b[mWorld", "HelloWorld", {"0+5 ff202020 1", "5+5 ff202020 0"}},
        {"red then bold at one position", u"\x1b[31m\x1b[1mX", "X", {"0+1 ffff0000 1"}},
        {"a leading reset", u"\x1b[0mAb", "Ab", {"0+2 ff202020 0"}},
        {"an unterminated sequence after text", u"ab\x1b[1", "ab", {"0+2 ff202020 0"}},
        {"an unterminated sequence drops the rest", u"\x1b[1mx\x1b[3", "x", {"0+1 ff202020 1"}},
        {"an unterminated sequence at the start", u"\x1b[1", "", {"0+0 ff202020 0"}},
        {"plain text before the first sequence", u"a\x1b[31mb", "ab", {"0+1 ff202020 0", "1+1 ffff0000 0"}},
        {"a direct colour", u"\x1b[38;2;255;128;0mX", "X", {"0+1 ffff8000 0"}},
        {"a palette colour resets", u"\x1b[1m\x1b[38;5;208mX", "X", {"0+1 ff202020 0"}},
        {"a bright colour", u"\x1b[95mX", "X", {"0+1 ffff80ff 0"}},
        {"italic and underline add up", u"\x1b[3m\x1b[4mX", "X", {"0+1 ff202020 6"}},
        {"a four-digit parameter counts as 0", u"\x1b[1mA\x1b[1234mB", "AB", {"0+1 ff202020 1", "1+1 ff202020 0"}},
        {"an unknown parameter changes nothing", u"\x1b[31mA\x1b[7mB", "AB", {"0+1 ffff0000 0", "1+1 ffff0000 0"}},
        {"no sequence", u"plain", "plain", {"0+5 ff202020 0"}},
    };
    for (const auto& c : cases)
    {
        const RCPtr<LFontText> text = Make(c.source);
        // No Layout is needed here: the constructor already parses the source into the whole text
        // and its runs.
        EXPECT_EQ(Narrow(text->GetWhole().text), c.plain) << c.name;
        EXPECT_EQ(Runs(text->GetWhole()), c.runs) << c.name;
    }
}

// A newline ends a paragraph, so "a\n" is one line, yet an empty text still has one. Only the
// newline itself separates; a carriage return stays in the text of its line.
TEST_F(FontTextTest, NewlinesSeparateParagraphsAndATrailingOneAddsNone)
{
    const struct
    {
        std::u16string source;
        std::vector<std::string> lines;
    } cases[] = {
        {u"a\n\nb", {"a", "", "b"}},
        {u"a\n", {"a"}},
        {u"", {""}},
        {u"\n", {""}},
        {u"a\r\nb", {"a\r", "b"}},
    };
    for (const auto& c : cases)
    {
        const RCPtr<LFontText> text = Make(c.source);
        EXPECT_EQ(LineTexts(*text), c.lines);
    }
    const RCPtr<LFontText> text = Make(u"a\n\nb");
    ASSERT_EQ(text->Layout(), 3);
    EXPECT_EQ(text->GetLines().GetAt(1)->rect.height, 16) << "an empty line is one line of the base font high";
    // Two lines of 16 lie above the third, the empty one included.
    EXPECT_EQ(text->GetLines().GetAt(2)->rect.y, 32);
}

// A style stays in force across newlines. The bold red run covers "cd", the newline and "ef" in
// the whole text; the layout splits it over two lines and counts each part from 0 of its own line.
TEST_F(FontTextTest, StyledParagraphsKeepTheirRunsAligned)
{
    const RCPtr<LFontText> text = Make(u"\x1b[31mab\n\x1b[1mcd\nef");
    EXPECT_EQ(LineTexts(*text), (std::vector<std::string>{"ab", "cd", "ef"}));
    EXPECT_EQ(Runs(*text->GetLines().GetAt(0)), std::vector<std::string>{"0+2 ffff0000 0"});
    EXPECT_EQ(Runs(*text->GetLines().GetAt(1)), std::vector<std::string>{"0+2 ffff0000 1"});
    EXPECT_EQ(Runs(*text->GetLines().GetAt(2)), std::vector<std::string>{"0+2 ffff0000 1"});
    EXPECT_EQ(text->GetLines().GetAt(1)->rect.width, 40) << "bold characters are 20 wide";
}

// With 10 pixels a character, a width of 35 holds three: "ab cd" is cut after the space, and "ab
// cd" loses the two further spaces. At 45 the bracket of "abc(de" would fit as the fourth
// character but moves down with what follows it. At width 5 nothing fits, and each line still
// takes one character, without which the cutting would not end.
TEST_F(FontTextTest, WrappingBreaksAfterBreakCharactersAndBeforeOpeningBrackets)
{
    const struct
    {
        const char* name;
        std::u16string source;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"the space ends the line", u"ab cd", 35, {"ab ", "cd"}},
        {"a dash ends the line", u"ab-cd", 35, {"ab-", "cd"}},
        {"an opening bracket starts the next line", u"abc(de", 45, {"abc", "(de"}},
        {"without break characters the line is cut where it is full", u"abcdef", 35, {"abc", "def"}},
        {"white space between pieces is dropped", u"ab   cd", 35, {"ab ", "cd"}},
        {"a text that fits stays whole", u"ab cd", 51, {"ab cd"}},
        {"a first character wider than the box still advances", u"abc", 5, {"a", "b", "c"}},
    };
    for (const auto& c : cases)
    {
        const RCPtr<LFontText> text = Make(c.source);
        text->SetWrap(true);
        text->SetWrapSize(c.width, 100);
        EXPECT_EQ(LineTexts(*text), c.lines) << c.name;
    }
}

// Red starts at index 4 of "ab  cd". The first line takes 3 characters and the space at 3 is
// dropped, so the second line must look up its runs from 4; from 3 it would begin in the base
// colour.
TEST_F(FontTextTest, WrappedPiecesTakeTheRunsWhereTheyStand)
{
    const RCPtr<LFontText> text = Make(u"ab  \x1b[31mcd");
    text->SetWrap(true);
    text->SetWrapSize(35, 100);
    ASSERT_EQ(LineTexts(*text), (std::vector<std::string>{"ab ", "cd"}));
    EXPECT_EQ(Runs(*text->GetLines().GetAt(0)), std::vector<std::string>{"0+3 ff202020 0"});
    EXPECT_EQ(Runs(*text->GetLines().GetAt(1)), std::vector<std::string>{"0+2 ffff0000 0"});
}

// The free space times the factor gives the offset: (100 - 40) * 0.5 = 30 and (100 - 20) * 0.5 =
// 40 across, (50 - 32) * 1 = 18 down. The whole rectangle encloses both lines. Wrapping is off,
// yet the box still serves for placing.
TEST_F(FontTextTest, AlignmentPlacesLinesInTheBox)
{
    const RCPtr<LFontText> text = Make(u"abcd\nab");
    text->SetWrapSize(100, 50);
    text->SetHorizontalAlignment(0.5f);
    text->SetVerticalAlignment(1.0f);
    ASSERT_EQ(text->Layout(), 2);
    EXPECT_EQ(text->GetLines().GetAt(0)->rect, (RectF{30, 18, 40, 16}));
    EXPECT_EQ(text->GetLines().GetAt(1)->rect, (RectF{40, 34, 20, 16}));
    EXPECT_EQ(text->GetWhole().rect, (RectF{30, 18, 40, 32}));
    EXPECT_EQ(text->GetSize(), (SizeT<int>{40, 32}));
    EXPECT_EQ(text->GetMaxLineWidth(), 40);
}

TEST_F(FontTextTest, LineStartsLinesOfCharactersAndCaretsAcrossRuns)
{
    const RCPtr<LFontText> text = Make(u"\x1b[1mab\x1b[0mcd\nef");
    ASSERT_EQ(text->Layout(), 2);
    EXPECT_EQ(Runs(*text->GetLines().GetAt(0)), (std::vector<std::string>{"0+2 ff202020 1", "2+2 ff202020 0"}));

    EXPECT_EQ(text->GetLineStart(0), 0);
    // The length of "abcd": the newline is not counted, although it takes index 4 in the plain
    // text.
    EXPECT_EQ(text->GetLineStart(1), 4);
    EXPECT_EQ(text->GetLineStart(2), -1);
    EXPECT_EQ(text->GetLineStart(-1), -1);

    // The plain text is 7 long with its newline, so 7 is the end and belongs to the last line,
    // while 8 lies beyond.
    const std::pair<int, int> lineOf[] = {{0, 0}, {3, 0}, {4, 1}, {5, 1}, {7, 1}, {8, -1}, {-1, -1}};
    for (const auto& [index, line] : lineOf)
        EXPECT_EQ(text->GetLineOfChar(index), line) << index;

    const struct
    {
        int line;
        int index;
        PointT<float> caret;
    } carets[] = {
        {0, 0, {0, 16}},  {0, 1, {20, 16}}, {0, 2, {40, 16}},  {0, 3, {50, 16}},
        {0, 4, {60, 16}}, {0, 9, {60, 16}}, {1, 1, {10, 16}}, {2, 0, {0, 0}},
    };
    for (const auto& c : carets)
        EXPECT_EQ(text->GetCaretPosition(c.line, c.index), c.caret) << c.line << ":" << c.index;
}

// At 35 the text takes two lines of 16. The query must not leave that width behind: the next
// layout fits one line into 100 again and centres it at (20 - 16) * 0.5 = 2.
TEST_F(FontTextTest, HeightForAnotherWidthLeavesTheBoxAsItWas)
{
    const RCPtr<LFontText> text = Make(u"ab cd");
    text->SetWrap(true);
    text->SetWrapSize(100, 20);
    text->SetVerticalAlignment(0.5f);
    EXPECT_EQ(text->GetHeightForWidth(35), 32);
    EXPECT_EQ(text->Layout(), 1) << "laid out again in its own box";
    EXPECT_EQ(text->GetLines().GetAt(0)->rect.y, 2);
    EXPECT_EQ(text->GetHeightForWidth(100), 16);
}

TEST_F(FontTextTest, SettersReportWhetherAnythingChanged)
{
    const RCPtr<LFontText> text = Make(u"\x1b[1mab");
    EXPECT_FALSE(text->SetText(WideString(u"\x1b[1mab")));
    // The plain text is "ab" both times; the sources are compared, sequences included.
    EXPECT_TRUE(text->SetText(WideString(u"ab")));
    // A new text starts with a box of 0 by 0, so this changes nothing.
    EXPECT_FALSE(text->SetWrapSize(0, 0));
    EXPECT_TRUE(text->SetWrapSize(10, 0));

    const ConstRCPtr<LFont> larger = LFont::GetFont(WideString(u"Layout Sans"), 14.0f, 0);
    EXPECT_FALSE(text->SetFont(font));
    EXPECT_TRUE(text->SetFont(larger));
    // The whole text's runs are renewed by SetFont itself, before any layout.
    EXPECT_EQ(text->GetWhole().runs.GetAt(0)->font.Get(), larger.Get()) << "the runs take the new font";
    EXPECT_TRUE(text->GetSource() == WideString(u"ab"));
}

// Without a font the one line has no height, unlike the empty line of 16 that a base font gives.
TEST_F(FontTextTest, AnEmptyTextNeedsNoFont)
{
    const RCPtr<LFontText> text(new LFontText(WideString(), nullptr, BaseColor));
    EXPECT_EQ(text->Layout(), 1);
    EXPECT_EQ(text->GetSize(), (SizeT<int>{0, 0}));
}

TEST_F(FontTextTest, TheBreakCharactersAreFilledOnceInTheirOrder)
{
    // The list is filled when a text is constructed, so one must exist before the list is read.
    Make(u"x");
    const Array<WCHAR>& breaks = LFontText::GetBreakCharacters();
    // Four groups one after another: index 8 ends the first group of 9, index 9 starts the second,
    // and 52 is the last of 53.
    ASSERT_EQ(breaks.GetCount(), 9u + 32u + 6u + 6u);
    EXPECT_EQ(*breaks.GetAt(0), 0x0020);
    EXPECT_EQ(*breaks.GetAt(6), 0x002D);
    EXPECT_EQ(*breaks.GetAt(8), 0xFE63);
    EXPECT_EQ(*breaks.GetAt(9), 0xFF01);
    EXPECT_EQ(*breaks.GetAt(52), 0xFF60);
    Make(u"y");
    // The reference still names the same list, so a second filling would show here as a larger
    // count.
    EXPECT_EQ(breaks.GetCount(), 53u);
}

// Size 12 becomes an em of 16 pixels, 12 * 96 / 72. Half of that is 8 a character, and four
// characters make 32.
TEST(FontTextWithoutWindow, LaysOutWithTheDefaultMeasuringRenderer)
{
    const ConstRCPtr<LFont> font = LFont::GetFont(WideString(u"Windowless"), 12.0f, 0);
    const RCPtr<LFontText> text(new LFontText(WideString(u"abcd"), font, 0xFF000000));
    ASSERT_EQ(text->Layout(), 1);
    EXPECT_EQ(text->GetSize(), (SizeT<int>{32, 16})) << "half an em of 16 pixels per character";
}
} // namespace
