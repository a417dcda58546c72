// Terminal-style sequences in shown texts: ESC "[" parameters "m" set bold, italic, underline or
// the colour of what follows. They are removed from the text; each leaves a style change at the
// place where it stood.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
struct FontStyleChange
{
    int position = 0;
    ULONG color = 0xFF000000;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    bool operator==(const FontStyleChange&) const = default;
};

// Applies the parameters of one sequence (the units between ESC "[" and "m") to style; no
// parameter counts as 0. A 0 or 39, or a malformed 38, gives back defaultStyle. Answers false for a sequence that changed
// nothing it knows.
bool ApplyStyleSequence(const WCHAR* parameters, int length, const FontStyleChange& defaultStyle,
                        FontStyleChange& style);

// The source without its sequences, and the style changes by plain-text position. An ESC "["
// without a following "m" ends the text there.
void ParseStyleSequences(const WideString& source, const FontStyleChange& defaultStyle, WideString& plain,
                         Array<FontStyleChange>& changes);
} // namespace QV
