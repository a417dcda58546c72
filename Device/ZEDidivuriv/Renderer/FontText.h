// One text as the controls show it: a string that may carry style sequences, a base font and
// colour, and a box. It is turned into a plain text with style runs, cut into lines at newlines
// and, with wrapping on, at the box width, measured run by run, and placed in the box by two
// alignment factors. Layout is lazy: every change empties the line list and the next query lays
// the text out again. Belongs to the user-interface thread of the control that shows it.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Renderer/StyleSequences.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
class LMeasurementRenderer;

class LFontText : public LRefCountedObject
{
public:
    // One run of one font and colour.
    struct FontAtIndex
    {
        // Index into the line's text.
        int start = 0;
        int length = 0;
        ULONG color = 0xFF000000;
        ConstRCPtr<LFont> font;
        // Relative to the line.
        RectF rect;
    };

    struct ParsedLine
    {
        WideString text;
        Array<FontAtIndex> runs;
        // Place of the line in the box, and its size.
        RectF rect;
    };

    LFontText(const WideString& text, const ConstRCPtr<LFont>& font, ULONG color);

    // True when the text changed; it is then parsed and measured again.
    bool SetText(const WideString& text);
    // True when the font changed.
    bool SetFont(const ConstRCPtr<LFont>& font);
    void SetWrap(bool wrap);
    void SetHorizontalAlignment(float alignment);
    void SetVerticalAlignment(float alignment);
    // False, and nothing emptied, when the size equals the box size rounded.
    bool SetWrapSize(int width, int height);

    // The line count, laying the text out first when needed.
    int Layout();
    // The whole bounding box, rounded.
    SizeT<int> GetSize();
    int GetHeightForWidth(int width);
    int GetMaxLineWidth();
    // -1 beyond the end; the last line for the end itself.
    int GetLineOfChar(int index);
    // -1 beyond the last line.
    int GetLineStart(int line);
    // (x, line height); (0, 0) for a line that does not exist.
    PointT<float> GetCaretPosition(int line, int index);

    // Valid after Layout until the next change.
    const Array<ParsedLine>& GetLines() const { return mLines; }
    const ParsedLine& GetWhole() const { return mWhole; }
    const WideString& GetSource() const { return mSource; }
    const ConstRCPtr<LFont>& GetFont() const { return mFont; }

    // The units after which a line may be broken, filled by the first text constructed.
    static const Array<WCHAR>& GetBreakCharacters();

protected:
    ~LFontText() override = default;

private:
    FontStyleChange DefaultStyle() const;
    void ResetWhole(ULONG runColor, const ConstRCPtr<LFont>& runFont);
    void EmptyLines();
    void MeasureLine(LMeasurementRenderer& renderer, ParsedLine& line) const;
    void PlaceLines(LMeasurementRenderer& renderer);
    int FindLineBreak(LMeasurementRenderer& renderer, const WideString& text, int width) const;
    int LineLength(const ParsedLine& line) const;

    WideString mSource;
    ParsedLine mWhole;
    ConstRCPtr<LFont> mFont;
    ULONG mColor;
    float mHorizontalAlignment = 0;
    float mVerticalAlignment = 0;
    bool mWrap = false;
    float mBoxWidth = 0;
    float mBoxHeight = 0;
    // Empty while the text is not laid out.
    Array<ParsedLine> mLines;
};
} // namespace QV
