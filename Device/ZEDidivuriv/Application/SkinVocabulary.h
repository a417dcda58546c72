// The names the skin files are made of: folder, file and extension names of the skin-source
// tree, names inside the descriptor, and the JSON keys and value names of each record. The skin
// storage, the editor's path helpers and the code generators all take them from here, so a name
// is spelt once. Compile-time constants: nothing to build before the program starts, safe from
// any thread. Keys compare exactly, case included.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <cstddef>
#include <iterator>

namespace QV::SkinVocabulary
{
namespace joined
{
// True when whole is the pieces one after the other.
template <std::size_t W, std::size_t... N> constexpr bool IsJoined(const WCHAR (&whole)[W], const WCHAR (&... pieces)[N])
{
    std::size_t at = 0;
    bool same = true;
    auto take = [&](const WCHAR* piece, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i, ++at)
            same = same && at < W - 1 && whole[at] == piece[i];
    };
    (take(pieces, N - 1), ...);
    return same && at == W - 1 && whole[at] == 0;
}
} // namespace joined

// Folders of the skin-source tree, below its root.
inline constexpr WCHAR AppSkinsFolder[] = u"AppSkins";
inline constexpr WCHAR ImagesFolder[] = u"Images";
inline constexpr WCHAR SharedComponentsFolder[] = u"SharedComponents";
inline constexpr WCHAR FolderSeparator[] = u"\\";
inline constexpr WCHAR LooksFolderName[] = u"Looks";
inline constexpr WCHAR NonClientListsFolderName[] = u"NonClientLists";
inline constexpr WCHAR SkinsFolderName[] = u"Skins";
inline constexpr WCHAR PartsFolderName[] = u"Parts";
inline constexpr WCHAR SharedImagesFolder[] = u"SharedComponents\\Images";
inline constexpr WCHAR SharedLooksFolder[] = u"SharedComponents\\Looks";
inline constexpr WCHAR SharedNonClientListsFolder[] = u"SharedComponents\\NonClientLists";
inline constexpr WCHAR SharedSkinsFolder[] = u"SharedComponents\\Skins";
inline constexpr WCHAR SharedPartsFolder[] = u"SharedComponents\\Parts";
inline constexpr WCHAR GeneratedCodeFolder[] = u"GeneratedCode";
static_assert(joined::IsJoined(SharedImagesFolder, SharedComponentsFolder, FolderSeparator, ImagesFolder));
static_assert(joined::IsJoined(SharedLooksFolder, SharedComponentsFolder, FolderSeparator, LooksFolderName));
static_assert(joined::IsJoined(SharedNonClientListsFolder, SharedComponentsFolder, FolderSeparator,
                               NonClientListsFolderName));
static_assert(joined::IsJoined(SharedSkinsFolder, SharedComponentsFolder, FolderSeparator, SkinsFolderName));
static_assert(joined::IsJoined(SharedPartsFolder, SharedComponentsFolder, FolderSeparator, PartsFolderName));

// Files and extensions.
inline constexpr WCHAR ControlClassListFile[] = u"Application.classes";
inline constexpr WCHAR ControlClassRegistrationsFile[] = u"ControlClassRegistrations.h";
inline constexpr WCHAR ExtensionMark[] = u".";
inline constexpr WCHAR DescriptorBaseName[] = u"Application";
inline constexpr WCHAR DescriptorExtensionName[] = u"dsc";
inline constexpr WCHAR ApplicationDescriptorFile[] = u"Application.dsc";
inline constexpr WCHAR SkinFileExtension[] = u".appskin";        // an application skin
inline constexpr WCHAR SourceSkinFileExtension[] = u".skn";      // a skin of the skin-source tree
inline constexpr WCHAR LookExtension[] = u".lkd";                // a shared look
inline constexpr WCHAR NonClientListExtension[] = u".ncl";       // a shared non-client list
inline constexpr WCHAR PartExtension[] = u".vpt";                // a shared part
static_assert(joined::IsJoined(ApplicationDescriptorFile, DescriptorBaseName, ExtensionMark, DescriptorExtensionName));
static_assert(joined::IsJoined(SkinFileExtension, ExtensionMark, u"appskin"));
static_assert(joined::IsJoined(SourceSkinFileExtension, ExtensionMark, u"skn"));
static_assert(joined::IsJoined(LookExtension, ExtensionMark, u"lkd"));
static_assert(joined::IsJoined(NonClientListExtension, ExtensionMark, u"ncl"));
static_assert(joined::IsJoined(PartExtension, ExtensionMark, u"vpt"));

// A skin file's name: the skin name, this separator, the suffixes joined by the suffix separator,
// then the skin-source extension.
inline constexpr WCHAR SkinNameSeparator[] = u"--";
inline constexpr WCHAR SuffixSeparator[] = u"_";
inline constexpr std::size_t SkinNameSeparatorLength = std::size(SkinNameSeparator) - 1;
inline constexpr std::size_t SuffixSeparatorLength = std::size(SuffixSeparator) - 1;

// Names inside the descriptor.
inline constexpr WCHAR FrameworkSkinName[] = u"Framework.Skinning"; // the skin editor's own skin
inline constexpr WCHAR ChildrenReferenceName[] = u"Children";       // what "children" stands for
} // namespace QV::SkinVocabulary

// The keys of the JSON records, by record; a reader looks a key up by exact equality.
namespace QV::SkinJsonKeys
{
// The top level of the descriptor ("version" is written, never read).
inline constexpr char Version[] = "version";
inline constexpr char Name[] = "name";
inline constexpr char Locales[] = "locales";
inline constexpr char Skins[] = "skins";
inline constexpr char Colorizers[] = "colorizers";
inline constexpr char Parts[] = "parts";
inline constexpr char NonClientLists[] = "nonClientLists";
inline constexpr char Looks[] = "looks";
inline constexpr char Controls[] = "controls";
// A skin.
inline constexpr char Suffixes[] = "suffixes";
inline constexpr char Font[] = "font";
inline constexpr char StringTable[] = "stringTable";
inline constexpr char SubControls[] = "subControls";
// A colorizer.
inline constexpr char Type[] = "type";
inline constexpr char Color[] = "color";
inline constexpr char GradientStartX[] = "gradientStartX";
inline constexpr char GradientStartY[] = "gradientStartY";
inline constexpr char GradientEndX[] = "gradientEndX";
inline constexpr char GradientEndY[] = "gradientEndY";
inline constexpr char GradientEndColor[] = "gradientEndColor";
// A part.
inline constexpr char Width[] = "width";
inline constexpr char Height[] = "height";
inline constexpr char Resize[] = "resize";
inline constexpr char ImageFile[] = "imageFile";
inline constexpr char ImageLocX[] = "imageLocX";
inline constexpr char ImageLocY[] = "imageLocY";
inline constexpr char Colorizer[] = "colorizer";
inline constexpr char ColorizerAlphaMod[] = "colorizerAlphaMod";
inline constexpr char MaskFile[] = "maskFile";
inline constexpr char MaskLocX[] = "maskLocX";
inline constexpr char MaskLocY[] = "maskLocY";
// A docked part and a look.
inline constexpr char OffsetLeft[] = "offsetLeft";
inline constexpr char OffsetTop[] = "offsetTop";
inline constexpr char OffsetRight[] = "offsetRight";
inline constexpr char OffsetBottom[] = "offsetBottom";
inline constexpr char ClientPart[] = "clientPart";
inline constexpr char NonClientList[] = "nonClientList";
inline constexpr char Text[] = "text";
// A look's text.
inline constexpr char Part[] = "part";
inline constexpr char XAlignment[] = "xAlignment";
inline constexpr char XRelOffset[] = "xRelOffset";
inline constexpr char XAbsOffset[] = "xAbsOffset";
inline constexpr char YAlignment[] = "yAlignment";
inline constexpr char YRelOffset[] = "yRelOffset";
inline constexpr char YAbsOffset[] = "yAbsOffset";
// A control and a sub-control.
inline constexpr char Class[] = "class";
inline constexpr char Skin[] = "skin";
inline constexpr char LookList[] = "lookList";
inline constexpr char Storage[] = "storage";
inline constexpr char CreateParams[] = "createParams";
inline constexpr char Layout[] = "layout";
// A font.
inline constexpr char Family[] = "family";
inline constexpr char Size[] = "size";
inline constexpr char Style[] = "style";
inline constexpr char InheritsFromParent[] = "inheritsFromParent";
inline constexpr char SizeIsRelative[] = "sizeIsRelative";
inline constexpr char XOverflow[] = "xOverflow";
inline constexpr char YOverflow[] = "yOverflow";
// A layout, a placement, a reference offset and size limits.
inline constexpr char Clip[] = "clip";
inline constexpr char ZOrder[] = "zOrder";
inline constexpr char LOrder[] = "lOrder";
inline constexpr char TabStop[] = "tabStop";
inline constexpr char Visible[] = "visible";
inline constexpr char XPlacement[] = "xPlacement";
inline constexpr char YPlacement[] = "yPlacement";
inline constexpr char Anchor[] = "anchor";
inline constexpr char Docked[] = "docked";
inline constexpr char Reference[] = "reference";
inline constexpr char RelOffset[] = "relOffset";
inline constexpr char AbsOffset[] = "absOffset";
inline constexpr char Position[] = "position";
inline constexpr char MinSize[] = "minSize";
inline constexpr char MaxSize[] = "maxSize";
// A create parameter and a string table.
inline constexpr char Id[] = "id";
inline constexpr char Value[] = "value";
inline constexpr char Lcid[] = "lcid";
inline constexpr char Help[] = "help";
inline constexpr char Strings[] = "strings";
} // namespace QV::SkinJsonKeys

// The value names of the enumerated fields.
namespace QV::SkinJsonValues
{
inline constexpr char Solid[] = "solid"; // colorizer "type"
inline constexpr char LinearGradient[] = "linearGradient";
inline constexpr char RadialGradient[] = "radialGradient";
inline constexpr char Stretch[] = "stretch"; // part "resize"
inline constexpr char Tile[] = "tile";
inline constexpr char Center[] = "center";
inline constexpr char Clip[] = "clip"; // font "xOverflow", "yOverflow"
inline constexpr char Wrap[] = "wrap";
inline constexpr char Expand[] = "expand";
inline constexpr char Internal[] = "internal"; // sub-control "storage"
inline constexpr char External[] = "external";
inline constexpr char Bool[] = "bool"; // create parameter "type"
inline constexpr char Integer[] = "integer";
inline constexpr char Real[] = "real";
inline constexpr char String[] = "string";
inline constexpr char Parent[] = "parent"; // "reference" of a placement or of size limits
inline constexpr char Client[] = "client";
inline constexpr char Self[] = "self"; // "reference" of a reference offset or of size limits
inline constexpr char Children[] = "children";
} // namespace QV::SkinJsonValues
