/*
 * Turns a text with style sequences into runs of one font and colour, and breaks it into measured,
 * aligned lines. SetText parses the source into plain text and runs; Layout later cuts that into
 * paragraphs and, when wrapping, into pieces that fit the box, and PlaceLines measures and
 * positions them. Layout runs on demand: the size, line and caret queries call it first, and it
 * returns at once while lines exist. A setter that changes the font, text, box, wrapping or
 * alignment must therefore empty the lines. Run positions count characters of the plain text, not
 * of the source.
 */
#include "Device/ZEDidivuriv/Renderer/FontText.h"

#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace QV
{
namespace
{
// This is 2 to the 23rd, so whole box sizes up to it are exact in a float and fit an int.
constexpr float BoxLimit = 8388608.0f;
constexpr WCHAR Newline = u'\n';
// Opening brackets go to the start of the next line rather than end this one.
constexpr WCHAR OpeningBrackets[] = {0xFF08, u'[', u'(', u'{'};

// One list shared by every text of the process, empty until the first LFontText is constructed.
Array<WCHAR>& BreakCharacters()
{
    static Array<WCHAR> characters;
    return characters;
}

// Fills the list once; a non-empty list makes later calls return. The gaps between the ranges are
// the fullwidth Latin letters, which are no place to break.
void FillBreakCharacters()
{
    Array<WCHAR>& characters = BreakCharacters();
    if (characters.GetCount() != 0)
        return;
    for (WCHAR c : {0x0020, 0x2012, 0x2013, 0x2014, 0x2E3A, 0x2E3B, 0x002D, 0x2010, 0xFE63})
        characters.Add(c);
    const WCHAR ranges[][2] = {{0xFF01, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF60}};
    for (const auto& range : ranges)
        for (WCHAR c = range[0]; c <= range[1]; ++c)
            characters.Add(c);
}

bool IsBreakCharacter(WCHAR c)
{
    const Array<WCHAR>& characters = BreakCharacters();
    for (ULONG i = 0; i < characters.GetCount(); ++i)
        if (*characters.GetAt(i) == c)
            return true;
    return false;
}

bool IsTrimmed(WCHAR c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

float ClampToBox(float value)
{
    return std::clamp(value, -BoxLimit, BoxLimit);
}

int RoundToInt(double value)
{
    return static_cast<int>(RoundHalfAway(value));
}

using Runs = Array<LFontText::FontAtIndex>;

// The runs of the range (from, count), their starts made relative to from.
Runs CutRuns(const Runs& runs, int from, int count)
{
    Runs out;
    const int end = from + count;
    bool first = true;
    const ULONG n = runs.GetCount();
    for (ULONG k = 0; k < n; ++k)
    {
        const LFontText::FontAtIndex& run = *runs.GetAt(k);
        const int s = run.start;
        const int e = run.start + run.length;
        // The first run may start at the end itself, so that an empty range still gets a run of
        // length 0 and with it a font and colour. Later runs must start before the end.
        if (s > end || (!first && s >= end))
            break;
        if (e < from)
            continue;
        // A run that ends where the range begins adds nothing to it: of the runs 0-3 and 3-8, the
        // range of 2 characters from 3 takes only the second, as start 0, length 2.
        if (e == from && count != 0)
        {
            // A gap between this run and the next is covered in this run's style.
            if (k + 1 < n && runs.GetAt(k + 1)->start > from)
            {
                LFontText::FontAtIndex gap = run;
                gap.start = 0;
                gap.length = std::min(runs.GetAt(k + 1)->start, end) - from;
                gap.rect = RectF{};
                out.Add(gap);
                first = false;
            }
            continue;
        }
        LFontText::FontAtIndex piece = run;
        piece.rect = RectF{};
        if (first)
        {
            // The first run may begin before the range, so its length is counted from the range's
            // start: a run 2-9 cut for 3 characters from 4 gives start 0, length 3.
            piece.start = 0;
            piece.length = std::min(e - from, count);
            first = false;
        }
        else
        {
            piece.start = s - from;
            piece.length = std::min(e, end) - s;
        }
        out.Add(piece);
    }
    return out;
}

// A paragraph within the plain text, or a wrapped line within its paragraph.
struct Piece
{
    // Where the piece stands in the paragraph, so that its runs are cut from the right place even
    // where white space between pieces was trimmed.
    int offset;
    int length;
};
} // namespace

const Array<WCHAR>& LFontText::GetBreakCharacters()
{
    return BreakCharacters();
}

// The font is set before the text, because SetText builds the runs from mFont. An empty text makes
// SetText return at once, which leaves the run that SetFont made.
LFontText::LFontText(const WideString& text, const ConstRCPtr<LFont>& font, ULONG color) : mColor(color)
{
    ResetWhole(0xFF000000, ConstRCPtr<LFont>());
    FillBreakCharacters();
    SetFont(font);
    SetText(text);
}

FontStyleChange LFontText::DefaultStyle() const
{
    const int style = mFont ? mFont->GetStyle() : 0;
    FontStyleChange change;
    change.color = mColor;
    change.bold = (style & FontStyleBold) != 0;
    change.italic = (style & FontStyleItalic) != 0;
    change.underline = (style & FontStyleUnderline) != 0;
    return change;
}

// Leaves empty text with a single run, so that even an empty text carries a colour and, where
// given, a font.
void LFontText::ResetWhole(ULONG runColor, const ConstRCPtr<LFont>& runFont)
{
    mWhole.text = WideString();
    mWhole.runs.Clear();
    FontAtIndex run;
    run.color = runColor;
    run.font = runFont;
    mWhole.runs.Add(run);
    mWhole.rect = RectF{};
}

// An empty list is the sign that the layout is out of date; the next query builds it again.
void LFontText::EmptyLines()
{
    mLines.Clear();
}

// Returns false and keeps the lines when the text is the same; the shared buffer is compared first
// as the cheap case. Otherwise the whole text is measured as one line here, and Layout replaces
// that box later.
bool LFontText::SetText(const WideString& text)
{
    if (text.GetBuffer() == mSource.GetBuffer() || text == mSource)
        return false;
    ResetWhole(0xFF000000, ConstRCPtr<LFont>());
    EmptyLines();
    mSource = text;

    Array<FontStyleChange> changes;
    ParseStyleSequences(mSource, DefaultStyle(), mWhole.text, changes);

    mWhole.runs.Clear();
    const int plainLength = mWhole.text.GetLength();
    for (ULONG i = 0; i < changes.GetCount(); ++i)
    {
        const FontStyleChange& change = *changes.GetAt(i);
        FontAtIndex run;
        run.start = change.position;
        // A run reaches to the next change, the last one to the end of the plain text: changes at
        // 0 and 3 in 8 characters give lengths 3 and 5.
        run.length = (i + 1 < changes.GetCount() ? changes.GetAt(i + 1)->position : plainLength) - run.start;
        run.color = change.color;
        const int style = (change.bold ? FontStyleBold : 0) | (change.italic ? FontStyleItalic : 0) |
                          (change.underline ? FontStyleUnderline : 0);
        if (mFont)
            run.font = style == mFont->GetStyle() ? mFont : LFont::GetFont(mFont->GetFamily(), mFont->GetSize(), style);
        mWhole.runs.Add(run);
    }
    MeasureLine(GetMeasurementRenderer(), mWhole);
    return true;
}

// Changes the font and rebuilds the runs, whose fonts derive from it. A text without visible
// characters gets a single run in the new font, so it still has a line height.
bool LFontText::SetFont(const ConstRCPtr<LFont>& font)
{
    const bool changed = font.Get() != mFont.Get();
    if (changed)
    {
        EmptyLines();
        if (!mSource.IsEmpty())
        {
            // Set before SetText, which reads it for the default style and for the runs.
            mFont = font;
            // Set again so that the runs take the new font.
            const WideString source = mSource;
            // Cleared so that SetText does not take the text for unchanged; the copy above keeps
            // the characters.
            mSource = WideString();
            SetText(source);
        }
        else
            ResetWhole(mColor, ConstRCPtr<LFont>());
    }
    mFont = font;
    if (!mSource.IsEmpty() && !mWhole.text.IsEmpty())
        return changed;
    ResetWhole(mColor, mFont);
    return changed;
}

void LFontText::SetWrap(bool wrap)
{
    if (wrap != mWrap)
        EmptyLines();
    mWrap = wrap;
}

// The alignment is the share of the free width left of a line: in a box of 100, a line of 60
// starts at 0, 20 or 40 for 0, 0.5 or 1.
void LFontText::SetHorizontalAlignment(float alignment)
{
    if (alignment != mHorizontalAlignment)
        EmptyLines();
    mHorizontalAlignment = alignment;
}

void LFontText::SetVerticalAlignment(float alignment)
{
    if (alignment != mVerticalAlignment)
        EmptyLines();
    mVerticalAlignment = alignment;
}

bool LFontText::SetWrapSize(int width, int height)
{
    if (width == RoundToInt(mBoxWidth) && height == RoundToInt(mBoxHeight))
        return false;
    mBoxWidth = ClampToBox(static_cast<float>(width));
    mBoxHeight = ClampToBox(static_cast<float>(height));
    EmptyLines();
    return true;
}

// Measures the runs with the first run's font, then those in another font again with their own.
// The widths are rounded up and the runs set side by side: 10.2 and 5.5 become 11 and 6, the
// second run starts at 11 and the line is 17 wide. The height is the first font's line height or
// that of a taller run in another font.
void LFontText::MeasureLine(LMeasurementRenderer& renderer, ParsedLine& line) const
{
    line.rect.x = 0;
    line.rect.y = 0;
    if (line.runs.GetCount() == 0)
    {
        // A cut can yield no run at all; the steps below need at least one.
        FontAtIndex run;
        run.length = line.text.GetLength();
        run.color = mColor;
        run.font = mFont;
        line.runs.Add(run);
    }

    const ConstRCPtr<LFont> firstFont = line.runs.GetAt(0)->font;
    float height = firstFont ? static_cast<float>(firstFont->GetLineHeight()) : 0.0f;

    Array<int> starts;
    for (ULONG i = 0; i < line.runs.GetCount(); ++i)
        starts.Add(line.runs.GetAt(i)->start);
    Array<RectF> rects;
    if (firstFont)
        renderer.MeasureCharacterRanges(line.text, firstFont, starts, rects);
    for (ULONG i = 0; i < line.runs.GetCount(); ++i)
        line.runs.GetAt(i)->rect = i < rects.GetCount() ? *rects.GetAt(i) : RectF{};
    FontAtIndex& first = *line.runs.GetAt(0);
    // Space before the first run is counted into its width, so that the run starts at 0.
    if (first.rect.x != 0)
    {
        first.rect.width += first.rect.x;
        first.rect.x = 0;
    }

    for (ULONG i = 0; i < line.runs.GetCount(); ++i)
    {
        FontAtIndex& run = *line.runs.GetAt(i);
        // Comparing pointers is enough, since LFont::GetFont gives one shared object for the same
        // family, size and style.
        if (run.font.Get() == firstFont.Get() || !run.font)
            continue;
        Array<RectF> own;
        renderer.MeasureCharacterRanges(line.text, run.font, starts, own);
        // Without a measurement of its own the run keeps the one made with the first font.
        if (i >= own.GetCount())
            continue;
        run.rect.width = own.GetAt(i)->width;
        run.rect.height = own.GetAt(i)->height;
        height = std::max(height, run.rect.height);
    }

    float x = 0;
    for (ULONG i = 0; i < line.runs.GetCount(); ++i)
    {
        FontAtIndex& run = *line.runs.GetAt(i);
        run.rect.width = std::ceil(run.rect.width);
        run.rect.x = x;
        x += run.rect.width;
    }
    line.rect.width = x;
    line.rect.height = std::ceil(height);
}

// Returns how many characters the first line takes: the whole text if it is narrower than the
// width, else up to and including the last break character that fits. If 9 characters of "one two
// three" fit, last is 8, the space at 7 is found and the line takes 8. Without a break character
// the line is cut after the last character that fits. Widths are measured in mFont, whatever the
// styles of the runs; without a font nothing is wrapped.
int LFontText::FindLineBreak(LMeasurementRenderer& renderer, const WideString& text, int width) const
{
    const int length = text.GetLength();
    if (length == 0 || !mFont)
        return length;
    RectF measured;
    renderer.MeasureString(measured, text, mFont, 0, length);
    if (measured.x + measured.width < static_cast<float>(width))
        return length;

    int last = -1;
    for (int n = 1; n <= length; ++n)
    {
        renderer.MeasureString(measured, text, mFont, 0, n);
        if (measured.x + measured.width >= static_cast<float>(width))
            break;
        last = n - 1;
    }

    const WCHAR* data = text.GetBuffer();
    int b = last;
    for (int j = last; j >= 0; --j)
        if (IsBreakCharacter(data[j]))
        {
            b = j;
            break;
        }
    int result = b + 1;
    // Applies when the cut falls right after the last character that fits: with "ab(" fitting out
    // of "ab(cd", the line takes 2 characters and the bracket moves down.
    if (b == last && last >= 0 &&
        std::find(std::begin(OpeningBrackets), std::end(OpeningBrackets), data[b]) != std::end(OpeningBrackets))
        result = b;
    // A line takes at least one character, however narrow the box: otherwise wrapping never ends.
    return std::max(result, 1);
}

// Builds the lines if there are none and returns their number. Even an empty text gives one line,
// so the caret has a place to stand.
int LFontText::Layout()
{
    if (mLines.GetCount() != 0)
        return static_cast<int>(mLines.GetCount());
    LMeasurementRenderer& renderer = GetMeasurementRenderer();

    // Paragraphs are cut from the plain text, whose positions the runs count.
    const WideString& plain = mWhole.text;
    const WCHAR* data = plain.GetBuffer();
    const int length = plain.GetLength();
    std::vector<Piece> paragraphs;
    for (int start = 0;;)
    {
        int end = start;
        while (end < length && data[end] != Newline)
            ++end;
        paragraphs.push_back({start, end - start});
        // A newline at the very end opens no further paragraph: "a\nb\n" gives two, while "a\n\nb"
        // gives three with an empty one in the middle.
        if (end >= length || end + 1 == length)
            break;
        start = end + 1;
    }

    const int wrapWidth = static_cast<int>(mBoxWidth);
    for (const Piece& paragraph : paragraphs)
    {
        ParsedLine line;
        line.text = plain.Mid(paragraph.offset, paragraph.length);
        line.runs = CutRuns(mWhole.runs, paragraph.offset, paragraph.length);
        if (!mWrap)
        {
            mLines.Add(line);
            continue;
        }

        std::vector<Piece> pieces;
        WideString remaining = line.text;
        // Where remaining begins in the paragraph; it grows by the characters taken and by the
        // white space trimmed in front of the rest.
        int base = 0;
        int c = FindLineBreak(renderer, remaining, wrapWidth);
        Piece current{0, c};
        // FindLineBreak takes at least one character of a non-empty text, so the rest shrinks on
        // each pass. If only white space is left, remaining becomes empty, the loop ends and the
        // current piece is the last.
        while (c < remaining.GetLength())
        {
            const WCHAR* rest = remaining.GetBuffer();
            int restStart = c;
            int restEnd = remaining.GetLength();
            while (restStart < restEnd && IsTrimmed(rest[restStart]))
                ++restStart;
            while (restEnd > restStart && IsTrimmed(rest[restEnd - 1]))
                --restEnd;
            base += restStart;
            remaining = remaining.Mid(restStart, restEnd - restStart);
            if (!remaining.IsEmpty())
            {
                pieces.push_back(current);
                c = FindLineBreak(renderer, remaining, wrapWidth);
                current = Piece{base, c};
            }
        }
        pieces.push_back(current);

        // A paragraph that needs no break is kept as it is, its white space included.
        if (pieces.size() < 2)
        {
            mLines.Add(line);
            continue;
        }
        for (const Piece& piece : pieces)
        {
            ParsedLine wrapped;
            wrapped.text = line.text.Mid(piece.offset, piece.length);
            // Cut from the paragraph's runs, because the piece's offset counts from the
            // paragraph's start.
            wrapped.runs = CutRuns(line.runs, piece.offset, piece.length);
            mLines.Add(wrapped);
        }
    }

    PlaceLines(renderer);
    return static_cast<int>(mLines.GetCount());
}

// Two passes, because the vertical alignment needs the total height before the first line can be
// placed. Lines taller than the box start above it: 60 in a box of 40 at alignment 0.5 start at
// -10. The box of the whole text becomes the union of the lines' boxes.
void LFontText::PlaceLines(LMeasurementRenderer& renderer)
{
    float total = 0;
    for (ULONG i = 0; i < mLines.GetCount(); ++i)
    {
        MeasureLine(renderer, *mLines.GetAt(i));
        total += mLines.GetAt(i)->rect.height;
    }
    float y = (mBoxHeight - total) * mVerticalAlignment;
    float left = 0, top = 0, right = 0, bottom = 0;
    for (ULONG i = 0; i < mLines.GetCount(); ++i)
    {
        RectF& rect = mLines.GetAt(i)->rect;
        rect.x = (mBoxWidth - rect.width) * mHorizontalAlignment;
        rect.y = y;
        y += rect.height;
        if (i == 0)
        {
            // The first line sets the bounds, as starting from 0 would draw the box's corner into
            // them.
            left = rect.x;
            top = rect.y;
            right = rect.x + rect.width;
            bottom = rect.y + rect.height;
        }
        else
        {
            left = std::min(left, rect.x);
            top = std::min(top, rect.y);
            right = std::max(right, rect.x + rect.width);
            bottom = std::max(bottom, rect.y + rect.height);
        }
    }
    mWhole.rect = RectF{left, top, right - left, bottom - top};
}

SizeT<int> LFontText::GetSize()
{
    Layout();
    return {RoundToInt(mWhole.rect.width), RoundToInt(mWhole.rect.height)};
}

// Lays the text out on trial in a box of the given width, then restores the box and alignment.
// Without wrapping the width has no effect on the height, so the current layout serves.
int LFontText::GetHeightForWidth(int width)
{
    if (mWrap && mBoxWidth != static_cast<float>(width))
    {
        const float savedWidth = mBoxWidth;
        const float savedHeight = mBoxHeight;
        const float savedAlignment = mVerticalAlignment;
        mBoxWidth = ClampToBox(static_cast<float>(width));
        mBoxHeight = BoxLimit;
        // The lines then start at y 0; at the far end of so tall a box, float positions would be
        // too coarse.
        mVerticalAlignment = 0;
        EmptyLines();
        Layout();
        const float height = mWhole.rect.height;
        mVerticalAlignment = savedAlignment;
        mBoxWidth = static_cast<float>(RoundToInt(savedWidth));
        mBoxHeight = static_cast<float>(RoundToInt(savedHeight));
        // The trial lines must not outlive the call, or the next query would take them for the
        // real layout.
        EmptyLines();
        return static_cast<int>(std::ceil(height));
    }
    Layout();
    return static_cast<int>(std::ceil(mWhole.rect.height));
}

int LFontText::GetMaxLineWidth()
{
    Layout();
    float widest = 0;
    for (ULONG i = 0; i < mLines.GetCount(); ++i)
        if (mLines.GetAt(i)->runs.GetCount() != 0)
            widest = std::max(widest, mLines.GetAt(i)->rect.width);
    return static_cast<int>(std::ceil(widest));
}

// Counted from the runs, not the text: the end of the last run is the length.
int LFontText::LineLength(const ParsedLine& line) const
{
    const ULONG n = line.runs.GetCount();
    if (n == 0)
        return 0;
    const FontAtIndex& last = *line.runs.GetAt(n - 1);
    return last.start + last.length;
}

int LFontText::GetLineStart(int line)
{
    const int count = Layout();
    if (line < 0 || line >= count)
        return -1;
    int offset = 0;
    for (int i = 0; i < line; ++i)
        offset += LineLength(*mLines.GetAt(static_cast<ULONG>(i)));
    return offset;
}

// Accepts 0 up to the length of the plain text; the position after the last character belongs to
// the last line. Outside that it returns -1.
int LFontText::GetLineOfChar(int index)
{
    const int count = Layout();
    const int end = LineLength(mWhole);
    if (index < 0 || index > end || count == 0)
        return -1;
    if (index == end)
        return count - 1;
    int cumulative = 0;
    for (int i = 0; i < count; ++i)
    {
        cumulative += LineLength(*mLines.GetAt(static_cast<ULONG>(i)));
        if (cumulative > index)
            return i;
    }
    // The newlines between paragraphs count in the text but in no line.
    return count - 1;
}

// The index counts from the start of the line. The result is relative to the line's own box,
// without its alignment offset, and y is the line's height. An index outside the line is moved to
// its nearer end.
PointT<float> LFontText::GetCaretPosition(int line, int index)
{
    const int count = Layout();
    if (line < 0 || line >= count)
        return {0, 0};
    const ParsedLine& parsed = *mLines.GetAt(static_cast<ULONG>(line));
    const float y = parsed.rect.height;
    const ULONG runCount = parsed.runs.GetCount();
    if (runCount == 0)
        return {0, y};
    const FontAtIndex& lastRun = *parsed.runs.GetAt(runCount - 1);
    if (index >= LineLength(parsed))
        return {lastRun.rect.x + lastRun.rect.width, y};
    if (index <= 0)
        return {0, y};

    int runEnd = 0;
    for (ULONG r = 0; r < runCount; ++r)
    {
        const FontAtIndex& run = *parsed.runs.GetAt(r);
        runEnd += run.length;
        if (index == runEnd)
            return {run.rect.x + run.rect.width, y};
        if (index < runEnd)
        {
            const float before = r == 0 ? 0.0f : parsed.runs.GetAt(r - 1)->rect.x + parsed.runs.GetAt(r - 1)->rect.width;
            if (!run.font)
                return {before, y};
            // The index is added as one more start, so that range r ends at the caret: with runs
            // at 0 and 3 and the caret at 5, the starts 0, 3, 5 make the second range cover 3-5.
            // Its width is added to the right edge of the run before.
            Array<int> starts;
            for (ULONG k = 0; k <= r; ++k)
                starts.Add(parsed.runs.GetAt(k)->start);
            starts.Add(index);
            Array<RectF> rects;
            GetMeasurementRenderer().MeasureCharacterRanges(parsed.text, run.font, starts, rects);
            const float width = r < rects.GetCount() ? rects.GetAt(r)->width : 0.0f;
            return {before + width, y};
        }
    }
    return {lastRun.rect.x + lastRun.rect.width, y};
}
} // namespace QV
