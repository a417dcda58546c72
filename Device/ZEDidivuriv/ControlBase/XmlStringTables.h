// The string-table documents of the XML skins: tables selected by an ID "first|second", strings by
// ID, and per string one text per language, given by Locale elements whose character data is the
// text. The document's root element is skipped whatever its name. The tables and the application
// name build up over the documents read.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/XmlDocument.h"

#include <map>
#include <string>
#include <utility>

namespace QV
{
// Per string key, per language, the text.
using XmlStringEntries = std::map<WideString, std::map<LONG, WideString>, WideStringLess>;
using XmlStringTableKey = std::pair<WideString, WideString>;
using XmlStringTableContents = std::map<XmlStringTableKey, XmlStringEntries>;

class XmlStringTableReader : public IXmlDocumentHandler
{
public:
    explicit XmlStringTableReader(const WideString& applicationName) : mApplicationName(applicationName) {}

    // Starts with no language; 0 or E_FAIL with the error kept.
    HRESULT Read(const char* data, std::size_t length);

    void SetApplicationName(const WideString& name) { mApplicationName = name; }
    const WideString& GetApplicationName() const { return mApplicationName; }
    const XmlStringTableContents& GetTables() const { return mTables; }
    // The language of the last Locale read; -1 before any in the last document.
    LONG GetCurrentLanguage() const { return mLanguage; }
    const XmlParseError& GetLastError() const { return mError; }

    void OnStartElement(const WideString& name, const XmlAttributes& attributes) override;
    void OnEndElement(const WideString& name) override;
    void OnCharacterData(const WideString& text) override;

    // The first two pieces of an ID cut at each bar; a final empty piece does not count.
    static XmlStringTableKey KeyOfId(const WideString& id);
    // Decimal, or hexadecimal after "0x"; 0 without a digit or beyond 32 bits.
    static LONG ParseLcid(const WideString& text);

private:
    void Flush();

    WideString mApplicationName;
    XmlStringTableContents mTables;
    XmlStringEntries* mTable = nullptr;
    WideString mStringKey;
    LONG mLanguage = -1;
    WideString* mText = nullptr;
    // Character data arrives in many small pieces; they gather here and join the text once.
    std::u16string mPending;
    bool mCollecting = false;
    int mDepth = 0;
    XmlParseError mError;
};
} // namespace QV
