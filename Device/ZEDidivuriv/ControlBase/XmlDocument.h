// One XML document from outside, parsed whole with expat and handed to a handler as UTF-16 element
// names, attributes and character data. The document is bounded in size and nesting, and one that
// declares entities is refused (System/HardenedXmlParser.h). A handler that throws ends the parse.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/Win32Types.h"

#include <cstddef>
#include <vector>

namespace QV
{
inline constexpr std::size_t MaxXmlDocumentSize = 64u << 20;
inline constexpr int MaxXmlDepth = 256;

struct XmlAttribute
{
    WideString name;
    WideString value;
};
// In document order; of duplicate names the first is kept.
using XmlAttributes = std::vector<XmlAttribute>;

class IXmlDocumentHandler
{
public:
    virtual void OnStartElement(const WideString& name, const XmlAttributes& attributes) = 0;
    virtual void OnEndElement(const WideString& name) = 0;
    virtual void OnCharacterData(const WideString& text) = 0;

protected:
    ~IXmlDocumentHandler() = default;
};

struct XmlParseError
{
    WideString text;
    ULONG line = 0;
};

// 0, or E_FAIL with the error's text and line: expat's for malformed XML, the exception's for a
// handler that threw, the entity a document declares, or the bound that was passed. A length of 0 means zero-terminated data.
HRESULT ParseXmlDocument(const char* data, std::size_t length, IXmlDocumentHandler& handler,
                         XmlParseError& error);

// Null when the element has no attribute of exactly that name.
const WideString* FindXmlAttribute(const XmlAttributes& attributes, const char16_t* name);
} // namespace QV
