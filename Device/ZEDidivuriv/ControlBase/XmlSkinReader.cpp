/*
 * Builds skins from an XML document: colorizers, parts, looks, look lists and a tree of control
 * descriptors. ParseXmlDocument calls back for each element, and two name tables route it to a
 * start or end method. Elements refer to earlier ones by name, so a colorizer must precede its
 * part, a part its look and a look its list. The open control is mControl, with its ancestors on
 * mStack. Nesting state is reset around each parse, while named parts, looks, lists and colorizers
 * stay for later documents.
 */
#include "Device/ZEDidivuriv/ControlBase/XmlSkinReader.h"

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/XmlSkinValues.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"

#include <algorithm>
#include <cwctype>
#include <string>

namespace QV
{
using namespace XmlValues;

namespace
{
// A client part is docked to all four sides, so its size follows from the offsets alone. The cast
// is needed because joining enumerators with | gives an integer.
constexpr DockedPartPlacement::EdgeFlags AllEdges = static_cast<DockedPartPlacement::EdgeFlags>(
    DockedPartPlacement::EdgeLeft | DockedPartPlacement::EdgeTop | DockedPartPlacement::EdgeRight |
    DockedPartPlacement::EdgeBottom);

const WideString* Attribute(const XmlAttributes& attributes, const char16_t* name)
{
    return FindXmlAttribute(attributes, name);
}

// The exception unwinds to the parse session, which catches it before it reaches expat's frames
// and stops the parser. Read then returns E_FAIL with the text in its error.
[[noreturn]] void FailDocument(const std::string& message)
{
    ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, message));
}

// Tools that read the logs look for this very text, place and all.
[[noreturn]] void ThrowBadSubControl()
{
    ThrowRuntimeErrorString(FixedPlaceErrorText(std::string(ErrorKind::RuntimeError) + " : Bad Subcontrol Element",
                                                "QV::XmlSkinStorageBackend::XMLStartElement",
                                                "Device\\ZEDidivuriv\\ControlBase\\XMLSkinStorageBackend", 654));
}

// Converts each UTF-16 unit by itself, so the length stays the same and surrogate pairs are not
// treated as one character. The result of towlower depends on the C locale in force.
WideString LowerCaseUnits(const WideString& text)
{
    std::u16string units(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()));
    for (char16_t& unit : units)
        unit = static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(unit)));
    return WideString(units.c_str());
}

struct NamedValue
{
    const char16_t* text;
    LONG value;
};

// The value of the first entry of that text; otherwise.
LONG ValueOf(const WideString& text, std::initializer_list<NamedValue> table, LONG otherwise)
{
    for (const NamedValue& entry : table)
        if (text == entry.text)
            return entry.value;
    return otherwise;
}

// Text that is no keyword is taken as a control's name, so a misspelt keyword is not reported
// here. "Screen" gives PositionParent and an empty name; "title" gives PositionNamed and the name
// "title".
void ReadPositionKind(const WideString& text, LayoutReference& position)
{
    position.referenceKind = ValueOf(
        text, {{u"Parent", PositionParent}, {u"Screen", PositionParent}, {u"Client", PositionClient},
               {u"Active Window", PositionClient}},
        PositionNamed);
    // The name is emptied for the keyword kinds so that no earlier name stays beside them.
    position.referenceName = position.referenceKind == PositionNamed ? text : WideString();
}

// Like the position kinds, but "Self" is a keyword here; as a position it would be read as a
// control's name.
void ReadSizeKind(const WideString& text, LayoutReference& size)
{
    size.referenceKind = ValueOf(text,
                                 {{u"Parent", SizeParent}, {u"Screen", SizeParent}, {u"Client", SizeClient},
                                  {u"Active Window", SizeClient}, {u"Self", SizeSelf}},
                                 SizeNamed);
    size.referenceName = size.referenceKind == SizeNamed ? text : WideString();
}

// Whatever is not "Self" makes the limit relative and is kept as its name, keywords such as
// "Parent" included.
void ReadLimitKind(const WideString& text, LayoutLimit& limit)
{
    limit.relative = !(text == u"Self");
    limit.referenceName = limit.relative ? text : WideString();
}

using LayoutSetter = void (*)(LLayoutDescriptor&, const WideString&);

// One XML attribute and the layout field it fills. The setters are lambdas without captures, so
// they convert to plain function pointers and the table needs no allocation per entry.
struct LayoutAttribute
{
    const char16_t* name;
    LayoutSetter set;
    // Counts only for a control placed in a class's skin.
    bool needsClass;
};

// StartSubControl walks this table and looks up each name, so the setters run in table order, not
// in document order. No setter reads what another one wrote: a kind setter touches the kind and
// name, while the offsets have their own entries. A new attribute needs just one more row.
const LayoutAttribute LayoutAttributes[] = {
    {u"ClipToParent", [](LLayoutDescriptor& l, const WideString& v) { l.clip = ReadBool(v); }, false},
    {u"Z_Order", [](LLayoutDescriptor& l, const WideString& v) { l.zOrder = ReadDecimal(v); }, false},
    {u"TabStop", [](LLayoutDescriptor& l, const WideString& v) { l.tabStop = ReadDecimal(v); }, true},
    {u"LayoutOrder", [](LLayoutDescriptor& l, const WideString& v) { l.lOrder = ReadInteger(v); }, false},
    {u"IsVisible", [](LLayoutDescriptor& l, const WideString& v) { l.visible = ReadBool(v); }, true},
    {u"XPlacementAnchor", [](LLayoutDescriptor& l, const WideString& v) { l.xPosition.anchor = ReadReal(v); }, false},
    {u"YPlacementAnchor", [](LLayoutDescriptor& l, const WideString& v) { l.yPosition.anchor = ReadReal(v); }, false},
    {u"XIsDocked", [](LLayoutDescriptor& l, const WideString& v) { l.xDocked = ReadBool(v); }, false},
    {u"YIsDocked", [](LLayoutDescriptor& l, const WideString& v) { l.yDocked = ReadBool(v); }, false},
    {u"XPositionToControl", [](LLayoutDescriptor& l, const WideString& v) { ReadPositionKind(v, l.xPosition); }, false},
    {u"YPositionToControl", [](LLayoutDescriptor& l, const WideString& v) { ReadPositionKind(v, l.yPosition); }, false},
    {u"XPositionRel", [](LLayoutDescriptor& l, const WideString& v) { l.xPosition.relOffset = ReadReal(v); }, false},
    {u"YPositionRel", [](LLayoutDescriptor& l, const WideString& v) { l.yPosition.relOffset = ReadReal(v); }, false},
    {u"XPositionAbs", [](LLayoutDescriptor& l, const WideString& v) { l.xPosition.absOffset = ReadDecimal(v); }, false},
    {u"YPositionAbs", [](LLayoutDescriptor& l, const WideString& v) { l.yPosition.absOffset = ReadDecimal(v); }, false},
    {u"XSizeToControl", [](LLayoutDescriptor& l, const WideString& v) { ReadSizeKind(v, l.xSize); }, false},
    {u"YSizeToControl", [](LLayoutDescriptor& l, const WideString& v) { ReadSizeKind(v, l.ySize); }, false},
    {u"XSizeRel", [](LLayoutDescriptor& l, const WideString& v) { l.xSize.relOffset = ReadReal(v); }, false},
    {u"YSizeRel", [](LLayoutDescriptor& l, const WideString& v) { l.ySize.relOffset = ReadReal(v); }, false},
    {u"XSizeAbs", [](LLayoutDescriptor& l, const WideString& v) { l.xSize.absOffset = ReadDecimal(v); }, false},
    {u"YSizeAbs", [](LLayoutDescriptor& l, const WideString& v) { l.ySize.absOffset = ReadDecimal(v); }, false},
    {u"XMinSizeToControl", [](LLayoutDescriptor& l, const WideString& v) { ReadLimitKind(v, l.xMinimum); }, false},
    {u"YMinSizeToControl", [](LLayoutDescriptor& l, const WideString& v) { ReadLimitKind(v, l.yMinimum); }, false},
    {u"XMinSizeRel", [](LLayoutDescriptor& l, const WideString& v) { l.xMinimum.relOffset = ReadReal(v); }, false},
    {u"YMinSizeRel", [](LLayoutDescriptor& l, const WideString& v) { l.yMinimum.relOffset = ReadReal(v); }, false},
    {u"XMinSizeAbs", [](LLayoutDescriptor& l, const WideString& v) { l.xMinimum.absOffset = ReadDecimal(v); }, false},
    {u"YMinSizeAbs", [](LLayoutDescriptor& l, const WideString& v) { l.yMinimum.absOffset = ReadDecimal(v); }, false},
    {u"XMaxSizeToControl", [](LLayoutDescriptor& l, const WideString& v) { ReadLimitKind(v, l.xMaximum); }, false},
    {u"YMaxSizeToControl", [](LLayoutDescriptor& l, const WideString& v) { ReadLimitKind(v, l.yMaximum); }, false},
    {u"XMaxSizeRel", [](LLayoutDescriptor& l, const WideString& v) { l.xMaximum.relOffset = ReadReal(v); }, false},
    {u"YMaxSizeRel", [](LLayoutDescriptor& l, const WideString& v) { l.yMaximum.relOffset = ReadReal(v); }, false},
    {u"XMaxSizeAbs", [](LLayoutDescriptor& l, const WideString& v) { l.xMaximum.absOffset = ReadDecimal(v); }, false},
    {u"YMaxSizeAbs", [](LLayoutDescriptor& l, const WideString& v) { l.yMaximum.absOffset = ReadDecimal(v); }, false},
};

// Child order: layout order, then control name; a child without a layout after every other.
bool ReadChildOrdersBefore(const RCPtr<LControlDescriptor>& a, const RCPtr<LControlDescriptor>& b)
{
    // For example, the children B with order 2, C with order 1 and A with order 1 end up as A, C,
    // B.
    const RCPtr<LLayoutDescriptor>& la = a->GetLayout();
    const RCPtr<LLayoutDescriptor>& lb = b->GetLayout();
    // Two children without a layout compare as equal, which a strict weak ordering requires; the
    // stable sort then leaves them in document order.
    if (!la || !lb)
        return la && !lb;
    if (la->lOrder != lb->lOrder)
        return la->lOrder < lb->lOrder;
    return a->GetControlName() < b->GetControlName();
}
} // namespace

// Without a resolver the image keeps its plain file name, lower-cased if that was asked for.
XmlSkinReader::XmlSkinReader(ImageResolver resolveImage, bool lowerCaseImageNames)
    : mResolveImage(std::move(resolveImage)), mLowerCaseImageNames(lowerCaseImageNames)
{
}

// Clears what describes a position inside a document: depth, open look, open control, pending font
// and parameter. Colorizers, parts, looks and look lists are left alone, since later documents may
// name them. The font language and its translations stay too; the translations are dropped when
// the next root skin starts.
void XmlSkinReader::ResetDocumentState()
{
    mDepth = 0;
    mLooksMode = false;
    mInLook = false;
    mLookDepth = 0;
    mLook = OpenLook();
    mNonClientListName = WideString();
    mDockedParts.clear();
    mLookList = nullptr;
    mControl = nullptr;
    mStack.clear();
    mSkinIndex = 0;
    mSkinControls = 0;
    mPendingFont = PendingFont();
    mParameters = nullptr;
    mInParameter = false;
    mParameterName = WideString();
    mParameterType = WideString();
    mParameterText.clear();
}

// Results of the previous call go first, so roots and image names describe this document alone.
// The string language must be set before parsing, because FontXLat compares against it as the
// elements arrive. If the parse fails, the roots read up to that point remain in mRoots.
HRESULT XmlSkinReader::Read(const char* data, std::size_t length, LONG stringLanguage)
{
    ResetDocumentState();
    mRoots.clear();
    mImageFiles.clear();
    mStringLanguage = stringLanguage;
    const HRESULT result = ParseXmlDocument(data, length, *this, mError);
    // What a broken document left open must not reach the next one.
    ResetDocumentState();
    return result;
}

// Elements are matched by name alone, whatever their parent is; handlers that need a context check
// it themselves. An unknown element is skipped, but its children are still dispatched. The depth
// is raised before a handler runs, so a handler sees its own element counted.
void XmlSkinReader::OnStartElement(const WideString& name, const XmlAttributes& attributes)
{
    // The root element only holds the document, whatever its name.
    if (mDepth++ == 0)
        return;
    // Static, so the table of member pointers is set up once and not for each element. The names
    // differ, which makes the first match the sole one.
    static const struct
    {
        const char16_t* element;
        StartHandler start;
    } starts[] = {
        {u"Application", &XmlSkinReader::StartApplication},
        {u"Colorizer", &XmlSkinReader::StartColorizer},
        {u"Part", &XmlSkinReader::StartPart},
        {u"Looks", &XmlSkinReader::StartLooks},
        {u"Look", &XmlSkinReader::StartLook},
        {u"ClientPart", &XmlSkinReader::StartClientPart},
        {u"TextProperties", &XmlSkinReader::StartTextProperties},
        {u"NonClientParts", &XmlSkinReader::StartNonClientParts},
        {u"NonClientPart", &XmlSkinReader::StartNonClientPart},
        {u"LookLists", &XmlSkinReader::StartLookLists},
        {u"LookList", &XmlSkinReader::StartLookList},
        {u"Skin", &XmlSkinReader::StartSkin},
        {u"FontLocale", &XmlSkinReader::StartFontLocale},
        {u"FontXLat", &XmlSkinReader::StartFontXLat},
        {u"SubControl", &XmlSkinReader::StartSubControl},
        {u"CreateParamList", &XmlSkinReader::StartCreateParamList},
        {u"CreateParam", &XmlSkinReader::StartCreateParam},
    };
    for (const auto& entry : starts)
        if (name == entry.element)
        {
            (this->*entry.start)(attributes);
            return;
        }
}

// The depth drops before the handler runs, so an end handler sees one less than its start handler
// did. EndLook relies on this.
void XmlSkinReader::OnEndElement(const WideString& name)
{
    if (--mDepth == 0)
        return;
    static const struct
    {
        const char16_t* element;
        EndHandler end;
    } ends[] = {
        {u"Looks", &XmlSkinReader::EndLooks},
        {u"Look", &XmlSkinReader::EndLook},
        {u"NonClientParts", &XmlSkinReader::EndNonClientParts},
        {u"Skin", &XmlSkinReader::EndSkin},
        {u"SubControl", &XmlSkinReader::EndSubControl},
        {u"CreateParam", &XmlSkinReader::EndCreateParam},
        {u"CreateParamList", &XmlSkinReader::EndCreateParamList},
    };
    for (const auto& entry : ends)
        if (name == entry.element)
        {
            (this->*entry.end)();
            return;
        }
}

void XmlSkinReader::OnCharacterData(const WideString& text)
{
    // Expat hands a value over in pieces (at line ends and entity references); they make one value.
    if (mInParameter && mParameters)
        mParameterText.append(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()));
}

void XmlSkinReader::StartApplication(const XmlAttributes& attributes)
{
    if (const WideString* name = Attribute(attributes, u"Name"))
        mApplicationName = *name;
}

// A colorizer without a name, type or colour is left out without an error. An unknown type is read
// as solid.
void XmlSkinReader::StartColorizer(const XmlAttributes& attributes)
{
    const WideString* name = Attribute(attributes, u"Name");
    const WideString* typeText = Attribute(attributes, u"ColorType");
    const WideString* colorText = Attribute(attributes, u"Color");
    if (name == nullptr || typeText == nullptr || colorText == nullptr)
        return;
    const LColor color = ReadColor(*colorText);
    LONG type = ValueOf(*typeText,
                        {{u"LinearGradient", LColorizer::LinearGradient}, {u"RadialGradient", LColorizer::RadialGradient}},
                        LColorizer::Solid);
    LColor endColor(0, 0, 0, 0);
    float geometry[4] = {0, 0, 0, 0};
    // A gradient needs its end colour and all four coordinates. If one is missing it falls back to
    // a solid fill in the start colour.
    if (type != LColorizer::Solid)
    {
        const WideString* endText = Attribute(attributes, u"GradientEndColor");
        const char16_t* geometryNames[] = {u"GradientStartX", u"GradientStartY", u"GradientEndX", u"GradientEndY"};
        bool complete = endText != nullptr;
        // The loop ends at the first missing coordinate, with the earlier ones already stored.
        for (int i = 0; i < 4 && complete; ++i)
        {
            const WideString* value = Attribute(attributes, geometryNames[i]);
            complete = value != nullptr;
            if (complete)
                geometry[i] = ReadReal(*value);
        }
        if (complete)
            endColor = ReadColor(*endText);
        else
        {
            type = LColorizer::Solid;
            // Coordinates read before the gap must not reach a solid colorizer: with
            // GradientStartX = 5 and no GradientStartY, the 5 is set back to 0 here.
            std::fill(std::begin(geometry), std::end(geometry), 0.0f);
        }
    }
    const ConstRCPtr<LColorizer> colorizer =
        LColorizer::Create(*name, type, color, endColor, geometry[0], geometry[1], geometry[2], geometry[3]);
    // emplace leaves an existing entry alone, so the first colorizer of a name wins, also across
    // documents read by the same reader.
    mColorizers.emplace(*name, colorizer);
}

// Returns false and leaves the image untouched when the file name is missing or empty or a
// coordinate is missing; for a part that just means no image or no mask. A name that is a path
// ends the whole parse instead. Width and height come from the part, so image and mask cover the
// same extent.
bool XmlSkinReader::ReadImageRef(const XmlAttributes& attributes, const char16_t* fileKey, const char16_t* xKey,
                                 const char16_t* yKey, LONG width, LONG height, ImageRef& image)
{
    const WideString* file = Attribute(attributes, fileKey);
    const WideString* x = Attribute(attributes, xKey);
    const WideString* y = Attribute(attributes, yKey);
    if (file == nullptr || file->IsEmpty() || x == nullptr || y == nullptr)
        return false;
    // Joined to the skin's folder: a path would reach files outside it.
    if (!IsPlainFileName(*file))
        FailDocument("an image is named by a path, not a file name: " +
                     std::string(file->ToNarrow().GetBuffer()));
    // Lower-casing comes before the resolver and before the name is recorded, so both work with
    // the same spelling.
    const WideString fileName = mLowerCaseImageNames ? LowerCaseUnits(*file) : *file;
    image.fileName = mResolveImage ? mResolveImage(fileName) : fileName;
    image.x = ReadInteger(*x);
    image.y = ReadInteger(*y);
    image.width = width;
    image.height = height;
    // The set receives the name as it was before the resolver, not the resolved one stored in the
    // image; a file used by several parts appears once.
    mImageFiles.insert(fileName);
    return true;
}

// A part needs a name, both sizes and a resize type, and then an image or a known colorizer to
// draw with. Without them it is skipped, and looks that name it later find nothing. A size above
// MaxPartExtent is an error that ends the parse.
void XmlSkinReader::StartPart(const XmlAttributes& attributes)
{
    const WideString* name = Attribute(attributes, u"Name");
    const WideString* widthText = Attribute(attributes, u"Width");
    const WideString* heightText = Attribute(attributes, u"Height");
    const WideString* resizeText = Attribute(attributes, u"ResizeType");
    if (name == nullptr || widthText == nullptr || heightText == nullptr || resizeText == nullptr)
        return;
    const LONG width = ReadInteger(*widthText);
    const LONG height = ReadInteger(*heightText);
    if (width > MaxPartExtent || height > MaxPartExtent)
        FailDocument("part size out of range");
    // An unknown resize type is read as Stretch, but the attribute itself has to be there.
    const LONG resize = ValueOf(*resizeText,
                                {{u"Stretch", LVisualPartDescriptor::Stretch},
                                 {u"Tile", LVisualPartDescriptor::Tile},
                                 {u"Center", LVisualPartDescriptor::Center}},
                                LVisualPartDescriptor::Stretch);
    ImageRef image;
    const bool hasImage = ReadImageRef(attributes, u"ImageFile", u"ImageLocX", u"ImageLocY", width, height, image);
    ConstRCPtr<LColorizer> colorizer;
    if (const WideString* colorizerName = Attribute(attributes, u"ColorizerName"))
    {
        const auto found = mColorizers.find(*colorizerName);
        if (found != mColorizers.end())
            colorizer = found->second;
    }
    // A colorizer name that was not found counts as no colorizer. With an image the part is still
    // made, without one it is dropped.
    if (!hasImage && !colorizer)
        return;
    const WideString* alphaText = Attribute(attributes, u"ColorizerAlphaMod");
    const float alpha = alphaText != nullptr ? ReadReal(*alphaText) : 1.0f;
    ImageRef mask;
    // The mask is optional, so the result is ignored and the reference keeps its defaults when
    // there is none.
    ReadImageRef(attributes, u"ColorizerMaskFile", u"MaskLocX", u"MaskLocY", width, height, mask);
    const ConstRCPtr<LVisualPartDescriptor> part =
        hasImage ? LVisualPartDescriptor::CreateNamedFromImage(*name, image, resize, colorizer, alpha, mask)
                 : LVisualPartDescriptor::CreateNamedFromColorizer(*name, colorizer, SizeT<LONG>{width, height}, resize,
                                                                   alpha, mask);
    // The first part of a name is kept; a later one is built and then discarded.
    mParts.emplace(*name, part);
}

// Null for an unknown name, which callers treat as a reason to leave out what they were building.
ConstRCPtr<LVisualPartDescriptor> XmlSkinReader::FindPart(const WideString& name) const
{
    const auto found = mParts.find(name);
    return found != mParts.end() ? found->second : nullptr;
}

// Look elements have two meanings: inside Looks they define a look, elsewhere they fill a slot of
// the open look list. This flag is what StartLook decides by.
void XmlSkinReader::StartLooks(const XmlAttributes&) { mLooksMode = true; }

void XmlSkinReader::EndLooks() { mLooksMode = false; }

void XmlSkinReader::StartLook(const XmlAttributes& attributes)
{
    if (mLooksMode)
        StartLookDefinition(attributes);
    else
        StartLookListEntry(attributes);
}

// Opens a look that the member elements fill in and EndLook creates. A look without a usable name
// still counts as open but stays inactive, so its members pass the check for an open look and are
// then ignored instead of ending the parse.
void XmlSkinReader::StartLookDefinition(const XmlAttributes& attributes)
{
    if (mInLook)
        FailDocument("a Look inside a Look");
    mInLook = true;
    // The depth already includes this element. With the root at 1 and Looks at 2, the value stored
    // here is 3.
    mLookDepth = mDepth;
    mLook = OpenLook();
    const WideString* name = Attribute(attributes, u"Name");
    // A name that is taken keeps its look; the members of this one are not read.
    if (name == nullptr || name->IsEmpty() || FindLookDescriptorBase(*name, false))
        return;
    mLook.name = *name;
    mLook.active = true;
}

// The look is made at its end because its client part, frame list and text placement arrive as
// child elements.
void XmlSkinReader::EndLook()
{
    // The depth has already dropped by one: a look opened at 3 ends with mDepth at 2, and 2 + 1
    // matches. Look ends at another depth, or of list entries with no look open, are passed over.
    if (!mInLook || mDepth + 1 != mLookDepth)
        return;
    mInLook = false;
    // Either creation step may give null; then no look of that name is stored, and list entries
    // naming it are ignored.
    if (mLook.active && mLooks.find(mLook.name) == mLooks.end())
        if (const ConstRCPtr<LLookDescriptorBase> base = CreateNamedLookDescriptorBase(
                mLook.name, mLook.clientPart, mLook.nonClientList, mLook.textPlacement))
            if (const RCPtr<LLookDescriptor> look = LLookDescriptor::CreateForLook(base))
                mLooks.emplace(mLook.name, look);
    mLook = OpenLook();
}

// Tests mInLook and not the active flag, so members of a skipped look are no error.
void XmlSkinReader::RequireOpenLook(const char* element) const
{
    if (!mInLook)
        FailDocument(std::string("a ") + element + " outside a Look");
}

// All four offsets are needed. If one is missing, or the part is unknown, the look keeps whatever
// client part it had.
void XmlSkinReader::StartClientPart(const XmlAttributes& attributes)
{
    RequireOpenLook("ClientPart");
    if (!mLook.active)
        return;
    const WideString* name = Attribute(attributes, u"Name");
    // Pairs each attribute with the placement member it fills, so one loop handles the four sides.
    const struct
    {
        const char16_t* name;
        LONG DockedPartPlacement::*offset;
    } edges[] = {{u"OffsetLeft", &DockedPartPlacement::left},
                 {u"OffsetTop", &DockedPartPlacement::top},
                 {u"OffsetRight", &DockedPartPlacement::right},
                 {u"OffsetBottom", &DockedPartPlacement::bottom}};
    DockedPartPlacement placement;
    placement.edgeFlags = AllEdges;
    for (const auto& edge : edges)
    {
        const WideString* value = Attribute(attributes, edge.name);
        if (value == nullptr)
            return;
        placement.*edge.offset = ReadInteger(*value);
    }
    const ConstRCPtr<LVisualPartDescriptor> part = name != nullptr ? FindPart(*name) : nullptr;
    if (part)
        mLook.clientPart = LDockedPart::Create(part, placement);
}

// All ten numbers and a known foreground part are required. The values gather in a local
// placement, so an early return leaves the look's text placement as it was.
void XmlSkinReader::StartTextProperties(const XmlAttributes& attributes)
{
    RequireOpenLook("TextProperties");
    if (!mLook.active)
        return;
    LookTextPlacement placement;
    const struct
    {
        const char16_t* name;
        float LookTextPlacement::*value;
    } reals[] = {{u"TextLeftRel", &LookTextPlacement::leftRelative},
                 {u"TextRightRel", &LookTextPlacement::rightRelative},
                 {u"TextHAlign", &LookTextPlacement::horizontalAlignment},
                 {u"TextTopRel", &LookTextPlacement::topRelative},
                 {u"TextBottomRel", &LookTextPlacement::bottomRelative},
                 {u"TextVAlign", &LookTextPlacement::verticalAlignment}};
    const struct
    {
        const char16_t* name;
        LONG LookTextPlacement::*value;
    } integers[] = {{u"TextLeftAbs", &LookTextPlacement::leftAbsolute},
                    {u"TextRightAbs", &LookTextPlacement::rightAbsolute},
                    {u"TextTopAbs", &LookTextPlacement::topAbsolute},
                    {u"TextBottomAbs", &LookTextPlacement::bottomAbsolute}};
    for (const auto& field : reals)
    {
        const WideString* value = Attribute(attributes, field.name);
        if (value == nullptr)
            return;
        placement.*field.value = ReadReal(*value);
    }
    for (const auto& field : integers)
    {
        const WideString* value = Attribute(attributes, field.name);
        if (value == nullptr)
            return;
        placement.*field.value = ReadInteger(*value);
    }
    const WideString* partName = Attribute(attributes, u"TextForegroundPart");
    const ConstRCPtr<LVisualPartDescriptor> part = partName != nullptr ? FindPart(*partName) : nullptr;
    if (part)
        mLook.textPlacement = ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, part, nullptr));
}

// Starts an empty collection; the NonClientPart children add to it, and EndNonClientParts turns it
// into the look's list.
void XmlSkinReader::StartNonClientParts(const XmlAttributes& attributes)
{
    RequireOpenLook("NonClientParts");
    if (!mLook.active)
        return;
    if (const WideString* name = Attribute(attributes, u"Name"))
        mNonClientListName = *name;
    mDockedParts.clear();
}

// Unlike the client part, each edge is optional here, and the attributes present decide where the
// part docks. OffsetLeft and OffsetTop with Width 16 give the left and top flags and a fixed
// width, with no fixed height.
void XmlSkinReader::StartNonClientPart(const XmlAttributes& attributes)
{
    const WideString* name = Attribute(attributes, u"Name");
    const ConstRCPtr<LVisualPartDescriptor> part = name != nullptr ? FindPart(*name) : nullptr;
    if (!part)
        return;
    DockedPartPlacement placement;
    const struct
    {
        const char16_t* name;
        LONG DockedPartPlacement::*offset;
        LONG flag;
    } edges[] = {{u"OffsetLeft", &DockedPartPlacement::left, DockedPartPlacement::EdgeLeft},
                 {u"OffsetTop", &DockedPartPlacement::top, DockedPartPlacement::EdgeTop},
                 {u"OffsetRight", &DockedPartPlacement::right, DockedPartPlacement::EdgeRight},
                 {u"OffsetBottom", &DockedPartPlacement::bottom, DockedPartPlacement::EdgeBottom}};
    for (const auto& edge : edges)
        if (const WideString* value = Attribute(attributes, edge.name))
        {
            // The attribute's presence sets the flag, not its value, so an offset of 0 still docks
            // to that edge.
            placement.*edge.offset = ReadInteger(*value);
            placement.edgeFlags |= edge.flag;
        }
    if (const WideString* width = Attribute(attributes, u"Width"))
    {
        placement.width = ReadInteger(*width);
        // A width below 1 counts as not given; the height follows the same rule.
        placement.hasWidth = placement.width >= 1;
    }
    if (const WideString* height = Attribute(attributes, u"Height"))
    {
        placement.height = ReadInteger(*height);
        placement.hasHeight = placement.height >= 1;
    }
    mDockedParts.push_back(LDockedPart::Create(part, placement));
}

// When no list can be created under the name, the parts go into an interned list, so the look
// still gets its frame. An inactive look takes nothing.
void XmlSkinReader::EndNonClientParts()
{
    if (!mInLook || !mLook.active)
        return;
    ConstRCPtr<LNonClientList> list = CreateNonClientList(mNonClientListName, mDockedParts);
    if (!list)
        list = InternNonClientList(mDockedParts);
    mLook.nonClientList = list;
}

// Lists declared here are shared by name and belong to no control. Without an open control,
// StartLookList registers the list and attaches it to nothing.
void XmlSkinReader::StartLookLists(const XmlAttributes&) { mControl = nullptr; }

// Registers a list under its name, and inside a control also attaches it to that control's skin.
// Slots are allocated up front from NumLooks, and the Look children fill them by index.
void XmlSkinReader::StartLookList(const XmlAttributes& attributes)
{
    // Entries belong to the list they stand in, never to an earlier one.
    mLookList = nullptr;
    const WideString* name = Attribute(attributes, u"Name");
    const WideString* countText = Attribute(attributes, u"NumLooks");
    if (name == nullptr || countText == nullptr)
        return;
    // The list is stored in the control's skin descriptor, which does not exist until the Skin
    // element has been read.
    if (mControl && !mControl->GetSkinDescriptor())
        FailDocument("a LookList in a SubControl before its Skin");
    RCPtr<LookList> list;
    // A name seen before attaches the existing list, but mLookList stays null, so the entries
    // standing here cannot change a list that others share.
    const auto found = mLookLists.find(*name);
    if (found == mLookLists.end())
    {
        // The count comes from the document and sizes an allocation: a negative one becomes 0, and
        // a huge one stops at MaxXmlLookListEntries.
        const LONG count = std::clamp(ReadInteger(*countText), LONG(0), MaxXmlLookListEntries);
        list = RCPtr<LookList>(new LookList(static_cast<ULONG>(count)));
        mLookList = list;
        mLookLists.emplace(*name, list);
    }
    else
        list = found->second;
    if (mControl)
        mControl->GetSkinDescriptor()->SetLookList(list);
}

// Entries are ignored when no new list is open, the look is unknown or an attribute is missing.
// Two entries with the same index leave the later look in the slot.
void XmlSkinReader::StartLookListEntry(const XmlAttributes& attributes)
{
    if (!mLookList)
        return;
    const WideString* name = Attribute(attributes, u"Name");
    const WideString* indexText = Attribute(attributes, u"Index");
    if (name == nullptr || indexText == nullptr)
        return;
    const auto found = mLooks.find(*name);
    if (found == mLooks.end())
        return;
    const LONG index = ReadDecimal(*indexText);
    // The sign has to be tested before the cast, which would turn -1 into a huge unsigned value.
    // With NumLooks 3, the indexes 0 to 2 are accepted.
    if (index < 0 || static_cast<ULONG>(index) >= mLookList->GetCount())
        return;
    mLookList->GetData()[index] = found->second;
}

// A Skin has two roles. With no control open it starts a new root; inside a SubControl it gives
// that control its skin descriptor and the font its attributes asked for.
void XmlSkinReader::StartSkin(const XmlAttributes& attributes)
{
    const WideString* name = Attribute(attributes, u"Name");
    if (name == nullptr || name->IsEmpty())
        FailDocument("a Skin without a Name");
    const RCPtr<LSkinDescriptor> skin =
        LSkinDescriptor::Create(*name, mControl ? mControl->GetName() : WideString(), WideString(), WideString(),
                                WideString());
    if (mControl)
    {
        // The font is cloned before it is changed, since other holders may refer to the same
        // descriptor; the control then gets the clone.
        RCPtr<LFontDescriptor> font = mControl->font ? mControl->font->Clone() : LFontDescriptor::CreateDefault();
        // The family goes through the translations gathered so far for this root skin, so a
        // FontXLat has to stand before the controls it is meant for. A family without an entry
        // keeps its name.
        const auto translated = mFontTranslations.find(mPendingFont.family);
        font->family = translated != mFontTranslations.end() ? translated->second : mPendingFont.family;
        font->style = mPendingFont.style;
        font->size = mPendingFont.size;
        font->sizeIsRelative = mPendingFont.sizeIsRelative;
        mControl->font = font;
        mControl->inheritsFromParent = mPendingFont.inheritsFromParent;
        // An unknown list name is ignored, and the skin then has no list from here.
        if (const WideString* listName = Attribute(attributes, u"LookList"))
        {
            const auto found = mLookLists.find(*listName);
            if (found != mLookLists.end())
                skin->SetLookList(found->second);
        }
    }
    else
    {
        // The root has no class, name or parent; the skin attached below carries the name.
        const RCPtr<LControlDescriptor> root =
            LControlDescriptor::Create(WideString(), WideString(), WideString(), WideString());
        RCPtr<LFontDescriptor> font = root->font ? root->font->Clone() : LFontDescriptor::CreateDefault();
        if (const WideString* family = Attribute(attributes, u"FontName"))
            font->family = *family;
        if (const WideString* size = Attribute(attributes, u"FontSize"))
            font->size = ReadReal(*size);
        if (const WideString* style = Attribute(attributes, u"FontStyle"))
            font->style = ReadInteger(*style);
        root->font = font;
        mRoots.push_back(root);
        // EndSkin compares the open control with this root to tell the end of the outer Skin from
        // the end of a nested one.
        mSkinIndex = mRoots.size() - 1;
        mSkinControls = 0;
        mControl = root;
        // Translations belong to one root skin; those of the previous one must not rename fonts in
        // this one.
        mFontTranslations.clear();
    }
    mControl->AttachSkinDescriptor(skin);
}

// A nested Skin ends while its SubControl is still open, so mControl differs from the root and
// stays. When the root's own Skin ends, the control is closed and the next Skin starts a new root.
void XmlSkinReader::EndSkin()
{
    if (mControl && mSkinIndex < mRoots.size() && mControl.Get() == mRoots[mSkinIndex].Get())
        mControl = nullptr;
}

// The language applies to the FontXLat elements that follow, until another FontLocale sets a new
// one.
void XmlSkinReader::StartFontLocale(const XmlAttributes& attributes)
{
    if (const WideString* lcid = Attribute(attributes, u"LCID"))
        mFontLanguage = ReadInteger(*lcid);
}

// Entries count only if a FontLocale has been seen and its language equals the one given to Read.
// A missing attribute is read as an empty name.
void XmlSkinReader::StartFontXLat(const XmlAttributes& attributes)
{
    if (!mFontLanguage || *mFontLanguage != mStringLanguage)
        return;
    const WideString* nameText = Attribute(attributes, u"Name");
    const WideString* translationText = Attribute(attributes, u"XLat");
    const WideString name = nameText != nullptr ? *nameText : WideString();
    const WideString translation = translationText != nullptr ? *translationText : WideString();
    // The first translation of a family is kept for the controls that follow.
    mFontTranslations.emplace(name, translation);
    // The open control got its font before this element was read, so its family is replaced here
    // as well. For a root this is the one place where the translation is applied, because
    // StartSkin takes its FontName as it stands.
    if (mControl && mControl->font && mControl->font->family == name)
    {
        RCPtr<LFontDescriptor> font = mControl->font->Clone();
        font->family = translation;
        mControl->font = font;
    }
}

// Adds a control under the open one and makes it the open one. Class and Name must be present but
// may be empty. The layout is applied at once, while most font values wait for the control's Skin.
// The count runs over the whole tree of a root skin, so nesting does not start it again, and
// exactly MaxControlsPerSkin controls pass.
void XmlSkinReader::StartSubControl(const XmlAttributes& attributes)
{
    const WideString* className = Attribute(attributes, u"Class");
    const WideString* controlName = Attribute(attributes, u"Name");
    if (className == nullptr || controlName == nullptr)
        ThrowBadSubControl();
    // The children live in the parent's skin descriptor, which its Skin element gives it.
    if (!mControl || !mControl->GetSkinDescriptor())
        FailDocument("a SubControl outside a Skin");
    // The bound of the JSON skins: a 64 MB document would hold millions of controls.
    if (++mSkinControls > MaxControlsPerSkin)
        FailDocument("too many controls");
    const RCPtr<LControlDescriptor> child = LControlDescriptor::Create(
        *className, *controlName, mControl->GetName(), mControl->GetSkinDescriptor()->GetSkinName());
    mControl->InsertChild(child);
    // The parent is saved before the child takes its place; EndSubControl restores it from here.
    mStack.push_back(mControl);
    mControl = child;

    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    // An empty class switches off the rows marked needsClass, TabStop and IsVisible, and those
    // fields keep their defaults.
    const bool hasClass = !child->GetClassName().IsEmpty();
    for (const LayoutAttribute& entry : LayoutAttributes)
        if (const WideString* value = Attribute(attributes, entry.name))
            if (hasClass || !entry.needsClass)
                entry.set(*layout, *value);
    // Each control gets a layout, even if it has no layout attribute at all; the fields are then
    // the defaults.
    child->SetLayout(layout);

    RCPtr<LFontDescriptor> font = child->font ? child->font->Clone() : LFontDescriptor::CreateDefault();
    if (const WideString* decoration = Attribute(attributes, u"TextDecoration"))
        font->altFamily = *decoration;
    // An unknown word keeps the font's present setting. "Wrap" is accepted for x but not for y,
    // where it counts as unknown.
    if (const WideString* overflow = Attribute(attributes, u"TextOverflowXType"))
        font->xOverflow = ValueOf(*overflow,
                                  {{u"Clip", LFontDescriptor::OverflowClip},
                                   {u"Expand", LFontDescriptor::OverflowExpand},
                                   {u"Wrap", LFontDescriptor::OverflowWrap}},
                                  font->xOverflow);
    if (const WideString* overflow = Attribute(attributes, u"TextOverflowYType"))
        font->yOverflow = ValueOf(
            *overflow, {{u"Clip", LFontDescriptor::OverflowClip}, {u"Expand", LFontDescriptor::OverflowExpand}},
            font->yOverflow);
    child->font = font;

    // Reset first, so that nothing from the previous SubControl carries over. StartSkin uses these
    // values when this control's Skin begins.
    mPendingFont = PendingFont();
    if (const WideString* inherits = Attribute(attributes, u"FontInheritsFromParent"))
        mPendingFont.inheritsFromParent = ReadBool(*inherits);
    if (const WideString* family = Attribute(attributes, u"FontName"))
        mPendingFont.family = *family;
    if (const WideString* style = Attribute(attributes, u"FontStyle"))
        mPendingFont.style = ReadInteger(*style);
    if (const WideString* size = Attribute(attributes, u"FontSize"))
    {
        mPendingFont.size = ReadReal(*size);
        // Whether the size is relative is read only together with a size; without FontSize the
        // default stays.
        if (const WideString* relative = Attribute(attributes, u"FontSizeIsRelative"))
            mPendingFont.sizeIsRelative = ReadBool(*relative);
    }
}

// Sorting waits for the end because by then every child and its layout has been read. A control
// that never had a Skin has no place for children and is left as it is. Afterwards the parent
// becomes the open control again.
void XmlSkinReader::EndSubControl()
{
    if (mControl && mControl->GetSkinDescriptor())
    {
        const ControlDescriptorList& list = *mControl->GetChildren();
        // A copy is sorted, and the skin descriptor is then given the new order as a whole.
        std::vector<RCPtr<LControlDescriptor>> children(list.GetData(), list.GetData() + list.GetCount());
        std::stable_sort(children.begin(), children.end(), ReadChildOrdersBefore);
        mControl->GetSkinDescriptor()->SetChildren(children);
    }
    if (mStack.empty())
        mControl = nullptr;
    else
    {
        mControl = mStack.back();
        mStack.pop_back();
    }
}

// Each list starts with a new table, so parameters of an earlier control are not added to or
// changed.
void XmlSkinReader::StartCreateParamList(const XmlAttributes&)
{
    mParameters = LCreateParamTable::Create(CreateParamMap());
}

// The finished table is handed to the control open at this point; outside any control it is
// attached to nothing.
void XmlSkinReader::EndCreateParamList()
{
    if (mControl)
        mControl->createParams = mParameters;
}

// A parameter's value is its element text, so this just notes name and type and starts collecting.
// Without an ID the flag stays off, and the text that follows is ignored.
void XmlSkinReader::StartCreateParam(const XmlAttributes& attributes)
{
    const WideString* id = Attribute(attributes, u"ID");
    if (id == nullptr)
        return;
    mParameterName = *id;
    const WideString* type = Attribute(attributes, u"Type");
    mParameterType = type != nullptr ? *type : WideString();
    mParameterText.clear();
    mInParameter = true;
}

// An element with no text stores nothing, so an empty value cannot be told from an absent
// parameter. The flag is cleared first, which keeps the white space between parameters out of the
// next value.
void XmlSkinReader::EndCreateParam()
{
    if (!mInParameter)
        return;
    mInParameter = false;
    if (mParameters && !mParameterText.empty())
        StoreParameter();
    mParameterText.clear();
}

void XmlSkinReader::StoreParameter()
{
    // An unknown type name keeps the value, with no type.
    LONG type = -1;
    LCreateParamTable::NameToType(mParameterType, type);
    mParameters->Set(mParameterName, WideString(mParameterText.c_str()), type);
}
} // namespace QV
