// The skins document of the XML skins: colorizers, parts, looks and look lists by name, then one
// control tree per top-level Skin element. Names refer only to what the document (or an earlier
// document of the same reader) defined before them; a name that finds nothing leaves its element
// without effect. The named objects stay across documents, so a later document may use them.
// A document that breaks the order the tree needs (a SubControl before its parent's Skin, look
// members outside a Look) or names an image by a path fails whole. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/XmlDocument.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace QV
{
// A larger count in a document is cut to this.
inline constexpr LONG MaxXmlLookListEntries = MaxLookListEntries;

class XmlSkinReader : public IXmlDocumentHandler
{
public:
    // The full path of an image's file name.
    using ImageResolver = std::function<WideString(const WideString& fileName)>;

    // lowerCaseImageNames: image file names are lower-cased before they are resolved and listed.
    XmlSkinReader(ImageResolver resolveImage, bool lowerCaseImageNames);

    // stringLanguage: the language the string tables were left in, against which FontXLat
    // elements are matched. Replaces the skin roots and the image names of an earlier document.
    // 0, or E_FAIL with the error kept; on failure what was built stays.
    HRESULT Read(const char* data, std::size_t length, LONG stringLanguage);

    void SetApplicationName(const WideString& name) { mApplicationName = name; }
    const WideString& GetApplicationName() const { return mApplicationName; }
    const std::vector<RCPtr<LControlDescriptor>>& GetSkinRoots() const { return mRoots; }
    // Sorted by code units, each once.
    const std::set<WideString, WideStringLess>& GetImageFileNames() const { return mImageFiles; }
    const XmlParseError& GetLastError() const { return mError; }

    void OnStartElement(const WideString& name, const XmlAttributes& attributes) override;
    void OnEndElement(const WideString& name) override;
    void OnCharacterData(const WideString& text) override;

private:
    template <class T> using NameMap = std::map<WideString, T, WideStringLess>;
    using StartHandler = void (XmlSkinReader::*)(const XmlAttributes&);
    using EndHandler = void (XmlSkinReader::*)();

    // What a Look element gathers; the look is made from it at the end tag.
    struct OpenLook
    {
        WideString name;
        bool active = false;
        ConstRCPtr<LDockedPart> clientPart;
        ConstRCPtr<LNonClientList> nonClientList;
        ConstRCPtr<LLookTextDescriptor> textPlacement;
    };

    struct PendingFont
    {
        WideString family;
        float size = 0;
        LONG style = -1;
        bool sizeIsRelative = false;
        bool inheritsFromParent = false;
    };

    void ResetDocumentState();

    void StartApplication(const XmlAttributes& attributes);
    void StartColorizer(const XmlAttributes& attributes);
    void StartPart(const XmlAttributes& attributes);
    void StartLooks(const XmlAttributes& attributes);
    void StartLook(const XmlAttributes& attributes);
    void StartClientPart(const XmlAttributes& attributes);
    void StartTextProperties(const XmlAttributes& attributes);
    void StartNonClientParts(const XmlAttributes& attributes);
    void StartNonClientPart(const XmlAttributes& attributes);
    void StartLookLists(const XmlAttributes& attributes);
    void StartLookList(const XmlAttributes& attributes);
    void StartSkin(const XmlAttributes& attributes);
    void StartFontLocale(const XmlAttributes& attributes);
    void StartFontXLat(const XmlAttributes& attributes);
    void StartSubControl(const XmlAttributes& attributes);
    void StartCreateParamList(const XmlAttributes& attributes);
    void StartCreateParam(const XmlAttributes& attributes);

    void EndLooks();
    void EndLook();
    void EndNonClientParts();
    void EndSkin();
    void EndSubControl();
    void EndCreateParam();
    void EndCreateParamList();

    void StartLookDefinition(const XmlAttributes& attributes);
    void StartLookListEntry(const XmlAttributes& attributes);
    // An image or mask reference of a part; false when the attributes do not give one.
    bool ReadImageRef(const XmlAttributes& attributes, const char16_t* fileKey, const char16_t* xKey,
                      const char16_t* yKey, LONG width, LONG height, ImageRef& image);
    ConstRCPtr<LVisualPartDescriptor> FindPart(const WideString& name) const;
    // The Look element that ClientPart, TextProperties and NonClientParts belong in.
    void RequireOpenLook(const char* element) const;
    void StoreParameter();

    ImageResolver mResolveImage;
    bool mLowerCaseImageNames;
    WideString mApplicationName;
    XmlParseError mError;

    // Kept across documents.
    NameMap<ConstRCPtr<LColorizer>> mColorizers;
    NameMap<ConstRCPtr<LVisualPartDescriptor>> mParts;
    NameMap<RCPtr<LLookDescriptor>> mLooks;
    NameMap<RCPtr<LookList>> mLookLists;
    NameMap<WideString> mFontTranslations;
    // None until a FontLocale element: before it no translation applies.
    std::optional<LONG> mFontLanguage;

    // One document's results.
    std::vector<RCPtr<LControlDescriptor>> mRoots;
    std::set<WideString, WideStringLess> mImageFiles;

    // Where the document is.
    int mDepth = 0;
    LONG mStringLanguage = -1;
    bool mLooksMode = false;
    bool mInLook = false;
    int mLookDepth = 0;
    OpenLook mLook;
    WideString mNonClientListName;
    std::vector<ConstRCPtr<LDockedPart>> mDockedParts;
    RCPtr<LookList> mLookList;
    RCPtr<LControlDescriptor> mControl;
    std::vector<RCPtr<LControlDescriptor>> mStack;
    size_t mSkinIndex = 0;
    // The controls of the skin being read.
    long mSkinControls = 0;
    PendingFont mPendingFont;
    RCPtr<LCreateParamTable> mParameters;
    bool mInParameter = false;
    WideString mParameterName;
    WideString mParameterType;
    std::u16string mParameterText;
};
} // namespace QV
