// A renderer for tests that draws nothing and logs every call, each with the state of the current
// context, so that a test can check what was drawn, where and under which clip without pixels.
// Opacity below 1 shows in the state. It measures with fixed font metrics and a fixed advance per
// character (per character or for bold fonts where a test sets one).
#pragma once

#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace QV::Testing
{
// Stands for a surface without any GL or window resource of its own; its type also marks the
// contexts this renderer accepts as offscreen surfaces.
class LRecordingRenderContextInfo : public LRenderContextInfo
{
public:
    using LRenderContextInfo::LRenderContextInfo;

    SizeT<LONG> GetMaxSurfaceSize() const override { return {4096, 4096}; }
};

// Drawing calls only add a log line, while the calls that change offset, clip, opacity or saved
// states also go on to LRenderer, so the state in later lines is the one the base class really
// computed. Tests set the public metric fields first, run the code under test, then read mLog or
// the counters.
class LRecordingRenderer : public LRenderer
{
public:
    // The script.
    int mLineHeight = 16;
    // Negative because it is measured upward from the baseline: 4 - (-12) gives the line height of
    // 16.
    int mAscent = -12;
    int mDescent = 4;
    float mAdvance = 10;
    // For fonts with the bold bit; negative: mAdvance.
    float mBoldAdvance = -1;
    // Takes precedence over both mAdvance and mBoldAdvance.
    std::map<WCHAR, float> mCharacterAdvances;
    int mType = RendererTypeGdiPlus;

    // What was asked, one line per call: name, arguments, then " | " and the current state.
    std::vector<std::string> mLog;
    int mFontMetricsCalls = 0;
    // MeasureString writes no log line, so this counter is its only trace.
    int mMeasureStringCalls = 0;

    // The log lines that begin with a prefix.
    std::vector<std::string> Calls(const std::string& prefix) const
    {
        std::vector<std::string> found;
        // Matches at the start of the line only. "DrawLine" also finds DrawLineSegments; a
        // trailing space in the prefix keeps them apart.
        for (const std::string& line : mLog)
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line);
        return found;
    }

    float AdvanceOf(WCHAR c, const LFont* font) const
    {
        auto found = mCharacterAdvances.find(c);
        if (found != mCharacterAdvances.end())
            return found->second;
        // A null font counts as regular, and a bold advance of 0 counts as set.
        if (font != nullptr && (font->GetStyle() & FontStyleBold) != 0 && mBoldAdvance >= 0)
            return mBoldAdvance;
        return mAdvance;
    }

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent) override
    {
        ++mFontMetricsCalls;
        Log("GetFontMetrics " + FontText(font));
        lineHeight = mLineHeight;
        ascent = mAscent;
        descent = mDescent;
        return S_OK;
    }

    // x is the advance of the characters before start, so ranges of one string sit side by side.
    RectF& MeasureString(RectF& out, const WideString& text, const ConstRCPtr<LFont>& font, int start,
                         int count) override
    {
        ++mMeasureStringCalls;
        const int length = text.GetLength();
        const int first = std::clamp(start, 0, length);
        // The sum is formed in 64 bits, so a huge count can't overflow. With length 5, start 2 and
        // count 10, last is 5; a negative count gives an empty range.
        const int last = static_cast<int>(std::clamp<long long>(static_cast<long long>(first) + count, first, length));
        const WCHAR* data = text.GetBuffer();
        float x = 0;
        float width = 0;
        // Starts at 0 rather than first to collect x on the way: with advances of 10, start 2 and
        // count 3 in a long enough text, x is 20 and width 30.
        for (int i = 0; i < last; ++i)
            (i < first ? x : width) += AdvanceOf(data[i], font.Get());
        // An empty range still has the full line height.
        out = RectF{x, 0, width, static_cast<float>(mLineHeight)};
        return out;
    }

    int GetRendererType() const override { return mType; }

    HRESULT InitRenderContextInfo(const RectL& viewport, HWND window, bool offscreen,
                                  RCPtr<LRenderContextInfo>& out) override
    {
        // The state logged is that of the context already current, if there is one, not of the one
        // created next.
        Log("InitRenderContextInfo " + Rect(viewport) + (offscreen ? " offscreen" : ""));
        out = RCPtr<LRenderContextInfo>(new LRecordingRenderContextInfo(viewport, window, offscreen));
        return S_OK;
    }

    HRESULT RenderStart(const RCPtr<LRenderContextInfo>& context) override
    {
        // Enters before logging, so that the line shows the state after the attempt to enter;
        // RenderFinish logs first for the same reason, while its context can still be current.
        const HRESULT result = EnterContext(context);
        Log("RenderStart");
        return result;
    }

    HRESULT RenderFinish(const RCPtr<LRenderContextInfo>& context) override
    {
        Log("RenderFinish");
        return LeaveContext(context);
    }

    void DrawText(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& origin,
                  const LColor& color) override
    {
        Log("DrawText \"" + Narrow(text) + "\" " + FontText(font) + " at " + Point(origin) + " " + Color(color));
    }
    void FrameRect(const RectL& rect, const LColor& color, float lineWidth) override
    {
        Log("FrameRect " + Rect(rect) + " " + Color(color) + " width " + Number(lineWidth));
    }
    void FillRect(const RectL& rect, const LColor& color, bool blend) override
    {
        Log("FillRect " + Rect(rect) + " " + Color(color) + (blend ? " blend" : " replace"));
    }
    void FillColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool cacheable) override
    {
        // Logs the number of rectangles, not their places or colours.
        Log("FillColorRectList " + std::to_string(list.GetCount()) + " at " + Point(offset) +
            (cacheable ? " cacheable" : ""));
    }
    void DrawLine(const PointF& from, const PointF& to, const LColor& color, float lineWidth) override
    {
        Log("DrawLine " + Point(from) + " to " + Point(to) + " " + Color(color) + " width " + Number(lineWidth));
    }
    void DrawLineSegments(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                          const PointF& scale, bool cacheable) override
    {
        LogPolyline("DrawLineSegments", points, color, offset, scale, cacheable);
    }
    void DrawPolyline(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                      bool cacheable) override
    {
        LogPolyline("DrawPolyline", points, color, offset, scale, cacheable);
    }
    void DrawPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                     bool cacheable) override
    {
        LogPolyline("DrawPolygon", points, color, offset, scale, cacheable);
    }
    void FillPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset, const PointF& scale,
                     bool cacheable) override
    {
        LogPolyline("FillPolygon", points, color, offset, scale, cacheable);
    }
    void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType) override
    {
        Log(std::string("DrawBitmap ") + (bitmap ? "bitmap" : "null") + " " + Rect(destination) + " type " +
            std::to_string(resizeType));
    }
    HRESULT DrawOffscreenSurfacePart(const RCPtr<LRenderContextInfo>& surface, const PointL& destination,
                                     const RectL& source) override
    {
        // Logged before the check, so a refused surface leaves a line too. The source comes first
        // in the text, the reverse of the arguments.
        Log("DrawOffscreenSurfacePart " + Rect(source) + " to " + Point(destination));
        return IsOwnOffscreen(surface) ? S_OK : E_INVALIDARG;
    }
    HRESULT DrawOffscreenSurface(const RCPtr<LRenderContextInfo>& surface, const PointL& offset) override
    {
        Log("DrawOffscreenSurface by " + Point(offset));
        return IsOwnOffscreen(surface) ? S_OK : E_INVALIDARG;
    }

    void PushOffset(const PointD& offset) override
    {
        // Logged before the base class acts, so the line shows the state the call started from and
        // the next line shows its effect. The other state calls below keep the same order.
        Log("PushOffset " + Point(offset));
        LRenderer::PushOffset(offset);
    }
    void PushClip(const RectD& area, const RectD& clip, const RCPtr<LStencil>& stencil, bool relative) override
    {
        Log("PushClip " + Rect(area) + " " + Rect(clip) + (stencil ? " stencil" : "") + (relative ? " relative" : ""));
        LRenderer::PushClip(area, clip, stencil, relative);
    }
    void PushState() override
    {
        Log("PushState");
        LRenderer::PushState();
    }
    void PopState() override
    {
        // Still shows the state about to be dropped and counts the saved one about to return.
        Log("PopState");
        LRenderer::PopState();
    }
    void SetOpacity(float opacity) override
    {
        Log("SetOpacity " + Number(opacity));
        LRenderer::SetOpacity(opacity);
    }

    // The returned string copies the characters before the temporary from ToNarrow is destroyed.
    static std::string Narrow(const WideString& text) { return text.ToNarrow().GetBuffer(); }

    static std::string Number(double value)
    {
        char text[64];
        // %g drops trailing zeros and keeps six significant digits: 16.0 reads "16" and 0.5 reads
        // "0.5", but 1234567 reads "1.23457e+06", so large values that differ slightly can look
        // equal.
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

    template <class R> static std::string Rect(const R& rect)
    {
        // Position and size, not edges: a box from (10,20) to (110,50) reads "(10,20,100,30)".
        return "(" + Number(rect.x) + "," + Number(rect.y) + "," + Number(rect.width) + "," + Number(rect.height) + ")";
    }

    template <class P> static std::string Point(const P& point)
    {
        return "(" + Number(point.x) + "," + Number(point.y) + ")";
    }

    static std::string Color(const LColor& color)
    {
        char text[16];
        // Eight lower-case hex digits with leading zeros kept: a packed 0x00FF0000 reads
        // "#00ff0000".
        std::snprintf(text, sizeof text, "#%08x", color.ToPacked());
        return text;
    }

    static std::string FontText(const ConstRCPtr<LFont>& font)
    {
        if (!font)
            return "[no font]";
        // Family, size and the style bits as a decimal number, separated by spaces.
        return "[" + Narrow(font->GetFamily()) + " " + Number(font->GetSize()) + " " + std::to_string(font->GetStyle()) +
               "]";
    }

    // The state of the current context as the log shows it.
    std::string State() const
    {
        // Null outside a pass, which lets Log be called at any time.
        const LRenderContextInfo* context = GetCurrentContext();
        if (context == nullptr)
            return "no context";
        const RenderState& state = context->current;
        // Full opacity is left out, so that logs of drawing that never fades read as before.
        return "t=" + Point(state.translation) + " clip=" + Rect(state.clip) + " stencil=" +
               (state.stencilActive ? "on" : "off") + " saved=" + std::to_string(context->saved.size()) +
               (state.opacity != 1.0f ? " opacity=" + Number(state.opacity) : std::string());
    }

private:
    // The state is read at the moment of the call, so where a method calls Log decides whether its
    // line shows the state before or after its work.
    void Log(const std::string& call) { mLog.push_back(call + " | " + State()); }

    void LogPolyline(const char* name, const PolylineT<float>& points, const LColor& color, const PointF& offset,
                     const PointF& scale, bool cacheable)
    {
        // Only the number of points is logged, so two shapes with equal counts and arguments give
        // the same line.
        Log(std::string(name) + " " + std::to_string(points.GetCount()) + " points " + Color(color) + " offset " +
            Point(offset) + " scale " + Point(scale) + (cacheable ? " cacheable" : ""));
    }

    static bool IsOwnOffscreen(const RCPtr<LRenderContextInfo>& surface)
    {
        // The null test comes first, as the next one reads through the pointer. The cast then
        // turns away contexts made by another kind of renderer.
        return surface && surface->offscreen != 0 && dynamic_cast<LRecordingRenderContextInfo*>(surface.Get()) != nullptr;
    }
};
} // namespace QV::Testing
