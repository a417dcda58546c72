// Shared fonts: one process-wide registry hands out the same LFont for every request of the same
// family (in any letter case), size and style, so renderers can cache their own font objects per
// LFont. A font caches its line height, ascent and descent from the main renderer. Requests,
// metrics and the installed-family check run on the user-interface thread and are not locked.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
// GDI+ FontStyle bits, passed unchanged to the renderers.
enum FontStyleBits : int
{
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};

class LFont : public LRefCountedObject
{
public:
    // The registered font equal to the request, or a new registered one.
    static ConstRCPtr<LFont> GetFont(const WideString& family, float size, int style);
    // Index in the registry of the last font equal to the request, -1 when none is.
    static int FindFont(const WideString& family, float size, int style);
    // Never reused within the process; the first font gets 1.
    static int GetUniqueID(const ConstRCPtr<LFont>& font);
    // Whether a family (any letter case) is among the installed ones, enumerated at the first
    // check that finds any and kept.
    static bool IsFamilyInstalled(const WideString& family);

    // Asked once of the main renderer and kept. Before any root window exists they come from the
    // default measuring renderer and are not kept, so the first window's renderer still decides.
    int GetLineHeight() const;
    int GetAscent() const;
    int GetDescent() const;

    const WideString& GetFamily() const { return mFamily; }
    float GetSize() const { return mSize; }
    int GetStyle() const { return mStyle; }

    // Takes the equal font out of the registry; E_FAIL when none is registered.
    HRESULT ReleaseInternalReferences() override;

protected:
    ~LFont() override = default;

private:
    LFont(const WideString& family, float size, int style);

    struct Metrics
    {
        int lineHeight;
        int ascent;
        int descent;
    };
    Metrics GetMetrics() const;

    WideString mFamily;
    float mSize;
    int mStyle;
    // -1 until the main renderer has been asked.
    mutable int mLineHeight = -1;
    mutable int mAscent = 0;
    mutable int mDescent = 0;
    int mUniqueId;
};
} // namespace QV
