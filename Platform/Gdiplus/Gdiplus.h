// The GDI+ flat interface, as far as the framework's bitmaps and GDI+ renderer call it, over
// Cairo, libpng, FreeType and fontconfig. Bitmaps keep 32-bit ARGB pixels not premultiplied
// (B, G, R, A in memory), so that GetPixel, SetPixel, LockBits, solid fills and nearest-neighbour
// image draws keep exact bytes; paths, strokes, gradients, textures, smooth scaling and text are
// composited by Cairo and written back only where they changed a pixel. Graphics run at 96 DPI.
// An object is used by one thread at a time; font lookups are locked inside.
#pragma once

#include "Platform/Window/Window.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <cstdint>

using REAL = float;
using BYTE = UCHAR;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT_PTR = ULONG_PTR;
using LANGID = USHORT;
using ARGB = std::uint32_t;
using PixelFormat = INT;
using GraphicsState = UINT;

enum GpStatus : INT
{
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
};

constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

enum GpUnit : INT
{
    UnitWorld = 0,
    UnitDisplay = 1,
    UnitPixel = 2,
    UnitPoint = 3,
};

enum ImageLockMode : UINT
{
    ImageLockModeRead = 1,
    ImageLockModeWrite = 2,
};

enum SmoothingMode : INT
{
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
};

enum InterpolationMode : INT
{
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};

enum PixelOffsetMode : INT
{
    PixelOffsetModeDefault = 0,
    PixelOffsetModeHighSpeed = 1,
    PixelOffsetModeHighQuality = 2,
    PixelOffsetModeNone = 3,
    PixelOffsetModeHalf = 4,
};

enum CompositingMode : INT
{
    CompositingModeSourceOver = 0,
    CompositingModeSourceCopy = 1,
};

enum TextRenderingHint : INT
{
    TextRenderingHintSystemDefault = 0,
    TextRenderingHintAntiAlias = 4,
};

enum MatrixOrder : INT
{
    MatrixOrderPrepend = 0,
    MatrixOrderAppend = 1,
};

enum CombineMode : INT
{
    CombineModeReplace = 0,
};

enum FillMode : INT
{
    FillModeAlternate = 0,
    FillModeWinding = 1,
};

enum WrapMode : INT
{
    WrapModeTile = 0,
};

enum FlushIntention : INT
{
    FlushIntentionFlush = 0,
    FlushIntentionSync = 1,
};

enum StringTrimming : INT
{
    StringTrimmingNone = 0,
};

constexpr INT StringFormatFlagsMeasureTrailingSpaces = 0x800;

enum FontStyle : INT
{
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};

struct GpRect
{
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

struct GpRectF
{
    REAL X;
    REAL Y;
    REAL Width;
    REAL Height;
};

struct GpPoint
{
    INT X;
    INT Y;
};

struct GpPointF
{
    REAL X;
    REAL Y;
};

struct CharacterRange
{
    INT First;
    INT Length;
};

struct BitmapData
{
    UINT Width;
    UINT Height;
    INT Stride;
    ::PixelFormat PixelFormat;
    void* Scan0;
    UINT_PTR Reserved;
};

struct GdiplusStartupInput
{
    UINT32 GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};

// The image of a bitmap; every image here is a bitmap.
struct GpImage;
using GpBitmap = GpImage;
struct GpGraphics;
struct GpBrush;
using GpSolidFill = GpBrush;
using GpLineGradient = GpBrush;
using GpTexture = GpBrush;
struct GpPen;
struct GpPath;
struct GpMatrix;
struct GpCachedBitmap;
struct GpFontFamily;
struct GpFontCollection;
struct GpFont;
struct GpStringFormat;
struct GpRegion;
struct GpImageAttributes;

// A read-only stream over bytes, as CreateStreamOnHGlobal makes them.
struct IStream
{
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Copies up to size bytes from the current position; S_FALSE when fewer were left.
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;

protected:
    ~IStream() = default;
};

// A stream over the block's bytes as they are at each read; freed with the stream when asked to.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream** stream);

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

// Images.
GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus GdipGetImageBounds(GpImage* image, GpRectF* bounds, GpUnit* unit);
GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);
GpStatus GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color);
GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format, BitmapData* data);
GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);
// A new bitmap holding a copy of a rectangle inside the source.
GpStatus GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source,
                               GpBitmap** clone);
GpStatus GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* result, ARGB background);
GpStatus GdipCreateCachedBitmap(GpBitmap* bitmap, GpGraphics* graphics, GpCachedBitmap** cached);
GpStatus GdipDeleteCachedBitmap(GpCachedBitmap* cached);

// Graphics.
GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
// A Graphics of the window's client size (of one pixel for no window, the screen); what it draws
// stays its own, the window is reached through device contexts.
GpStatus GdipCreateFromHWND(HWND window, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipFlush(GpGraphics* graphics, FlushIntention intention);
GpStatus GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
GpStatus GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode);
GpStatus GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode mode);
GpStatus GdipSetCompositingMode(GpGraphics* graphics, CompositingMode mode);
GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint);
GpStatus GdipGetDpiX(GpGraphics* graphics, REAL* dpi);
GpStatus GdipGetDpiY(GpGraphics* graphics, REAL* dpi);
// The rectangle is taken through the world transform of the moment and kept in device pixels.
GpStatus GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode);
GpStatus GdipResetClip(GpGraphics* graphics);
GpStatus GdipResetWorldTransform(GpGraphics* graphics);
GpStatus GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order);
GpStatus GdipGraphicsClear(GpGraphics* graphics, ARGB color);

// Brushes, pens, matrices and paths.
GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
GpStatus GdipCreateLineBrushI(const GpPoint* from, const GpPoint* to, ARGB fromColor, ARGB toColor, WrapMode wrap,
                              GpLineGradient** brush);
GpStatus GdipCreateTextureIA(GpImage* image, GpImageAttributes* attributes, REAL x, REAL y, REAL width, REAL height,
                             GpTexture** brush);
GpStatus GdipDeleteBrush(GpBrush* brush);
GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
GpStatus GdipDeletePen(GpPen* pen);
GpStatus GdipCreateMatrix(GpMatrix** matrix);
GpStatus GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, MatrixOrder order);
GpStatus GdipDeleteMatrix(GpMatrix* matrix);
GpStatus GdipCreatePath(FillMode fill, GpPath** path);
GpStatus GdipDeletePath(GpPath* path);
GpStatus GdipClonePath(GpPath* path, GpPath** clone);
GpStatus GdipStartPathFigure(GpPath* path);
GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipAddPathLine2(GpPath* path, const GpPointF* points, INT count);
GpStatus GdipAddPathPolygon(GpPath* path, const GpPointF* points, INT count);
GpStatus GdipTransformPath(GpPath* path, GpMatrix* matrix);
GpStatus GdipGetPointCount(GpPath* path, INT* count);

// Drawing.
GpStatus GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height);
GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
GpStatus GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height);
GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height);
GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstX, REAL dstY, REAL dstWidth,
                               REAL dstHeight, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight, GpUnit srcUnit,
                               const GpImageAttributes* attributes, void* callback, void* callbackData);
GpStatus GdipDrawImagePointRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT srcX, INT srcY, INT srcWidth,
                                 INT srcHeight, GpUnit srcUnit);
GpStatus GdipDrawCachedBitmap(GpGraphics* graphics, GpCachedBitmap* cached, INT x, INT y);

// Fonts and text.
// Only a family installed under that name (any letter case) is made; FontFamilyNotFound else.
GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family);
GpStatus GdipDeleteFontFamily(GpFontFamily* family);
GpStatus GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* height);
GpStatus GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* ascent);
GpStatus GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* descent);
GpStatus GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* spacing);
GpStatus GdipCreateFont(const GpFontFamily* family, REAL size, INT style, GpUnit unit, GpFont** font);
GpStatus GdipDeleteFont(GpFont* font);
GpStatus GdipGetFontSize(GpFont* font, REAL* size);
GpStatus GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height);
GpStatus GdipCreateStringFormat(INT flags, LANGID language, GpStringFormat** format);
GpStatus GdipDeleteStringFormat(GpStringFormat* format);
GpStatus GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
GpStatus GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming);
GpStatus GdipSetStringFormatMeasurableCharacterRanges(GpStringFormat* format, INT count, const CharacterRange* ranges);
// Lines break at line feeds only; the layout rectangle places the first line and is never a box.
GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                        const GpRectF* layout, const GpStringFormat* format, const GpBrush* brush);
GpStatus GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                    const GpRectF* layout, const GpStringFormat* format, INT regionCount,
                                    GpRegion** regions);
GpStatus GdipCreateRegion(GpRegion** region);
GpStatus GdipDeleteRegion(GpRegion* region);
GpStatus GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, GpRectF* bounds);

namespace gdiplus
{
// Writes the bitmap as a PNG file of 8-bit RGBA; false when it cannot be written.
bool SaveBitmapAsPng(GpBitmap* bitmap, const char* path);
// Images, graphics, paths, families and fonts not yet deleted.
std::size_t LiveObjectCount();

// How often the calls that decide a drawing's cost were made, for tests of what drawing code asks.
struct CallCounts
{
    std::size_t drawImage = 0;
    std::size_t createTexture = 0;
    std::size_t clonePath = 0;
    std::size_t drawCachedBitmap = 0;
    // Images decoded from PNG bytes (refused ones too), and the pixel bytes allocated for them.
    std::size_t decodeImage = 0;
    std::size_t decodedBytes = 0;
};
CallCounts GetCallCounts();
// While set, GdiplusStartup fails with GdiplusNotInitialized.
void RefuseStartup(bool refuse);
} // namespace gdiplus
