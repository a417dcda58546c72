// Reads the JSON skin documents (the application descriptor, skin files and control skin files)
// into the skin model, all or nothing per document: the first error ends the document, nothing of
// it reaches the caller, and the error's text goes to the debug stream. Names taken from a
// document are plain file names resolved inside the document's folder, never paths.
// User-interface thread only: the skin model's registries have no lock.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/System/Color.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <map>
#include <string>
#include <vector>

namespace QV
{
// A control skin's identity: class, skin name and the suffixes of the skin it was read for.
struct ControlSkinKey
{
    WideString className;
    WideString skinName;
    std::vector<WideString> suffixes;

    bool operator<(const ControlSkinKey& other) const;
};

using ControlSkinMap = std::map<ControlSkinKey, RCPtr<LSkinDescriptor>>;

// Control skins nest (a control skin's subControls use further control skins) at most this deep;
// a deeper document fails, so that every walk over a tree read from one stays bounded.
constexpr int MaxControlSkinDepth = 256;

// A skin's controls, with every control their control skins give them, number at most this many
// (about four times the skin editor's own, the largest shipped); a skin that would make more fails
// its document, JSON or XML, before a control of it is created.
constexpr long MaxControlsPerSkin = 10000;

// Larger documents are refused before a byte of them is read.
constexpr ULONG MaxJsonSkinDocumentBytes = 16u * 1024u * 1024u;

constexpr WCHAR JsonSkinResourceType[] = u"QVJSON";

// The first document of a load that could not be taken (the descriptor, or a skin or control skin
// file it names, which the load may do without), and why.
struct SkinReadProblem
{
    WideString path;
    std::string reason;

    bool IsSet() const { return !path.IsEmpty() || !reason.empty(); }
};

// folder: "::" for the program's resources; an empty folder is no folder, where nothing is found.
// skinSourceRoot: where control skin files of "external" controls are looked for; empty for none.
// On success descriptor and controlSkins are replaced; on failure both keep what they held.
// problem, when given and still empty, takes the load's first refusal.
HRESULT LoadApplicationDescriptorJson(RCPtr<LApplicationDescriptor>& descriptor, ControlSkinMap& controlSkins,
                                      const WideString& folder, const WideString& documentName,
                                      const WideString& skinSourceRoot, SkinReadProblem* problem = nullptr);

// The same over a document already read; path names it in the debug stream.
HRESULT ReadApplicationDescriptorJson(RCPtr<LApplicationDescriptor>& descriptor, ControlSkinMap& controlSkins,
                                      const std::string& text, const WideString& path, const WideString& folder,
                                      const WideString& skinSourceRoot, SkinReadProblem* problem = nullptr);

// A skin file beside the application descriptor; skin keeps what it held on failure.
HRESULT LoadSkinFile(RCPtr<LAppSkin>& skin, const WideString& folder, const WideString& fileName,
                     const WideString& skinSourceRoot);

// The control skin file of the skin-source tree for (class, skin), or the empty text when the root
// is empty or a name cannot be made into a file name inside the tree.
WideString FindControlSkinFilePath(const WideString& skinSourceRoot, const WideString& className,
                                   const WideString& skinName);

// The whole of a skin document's file (or "::" resource), refused unread above the size limit.
bool ReadSkinDocumentBytes(const WideString& path, std::string& bytes);

// Whether a name from a document may be joined to a folder: not empty, no separator, no drive or
// stream colon, and neither "." nor "..".
bool IsPlainFileName(const WideString& name);

// The colour text of the skin documents ("#AA", "#RRGGBB", "#RRGGBBAA"); throws the document
// error of a malformed text.
LColor ParseColorString(const std::string& text);
} // namespace QV
