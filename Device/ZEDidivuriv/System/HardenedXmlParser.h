// An expat parser for a document from outside. A document that declares an entity is refused:
// no format read here uses one, and a few hundred bytes of nested ones expand to gigabytes. What
// the parser may still expand is bounded as well, so no declaration it lets through can grow a
// document without limit.
#pragma once

#include <expat.h>

#include <string>

namespace QV
{
// Once the parsed and expanded text passes the threshold, it may be at most this many times the
// bytes of the document read so far.
inline constexpr float MaxXmlExpansionFactor = 2.0f;
inline constexpr unsigned long long XmlExpansionThresholdBytes = 64u << 10;

// The user data of a hardened parser: every handler the reader installs receives a pointer to
// this base, which From turns back into the reader.
class XmlParseGuard
{
public:
    // Empty unless the parse was stopped because the document declares an entity.
    const std::string& Refusal() const { return mRefusal; }

protected:
    XmlParseGuard() = default;
    ~XmlParseGuard() = default;
    XmlParseGuard(const XmlParseGuard&) = delete;
    XmlParseGuard& operator=(const XmlParseGuard&) = delete;

    template <class Reader> static Reader& From(void* userData)
    {
        return static_cast<Reader&>(*static_cast<XmlParseGuard*>(userData));
    }
    // The parser this reader is the user data of, for its handlers to stop.
    XML_Parser Parser() const { return mGuardedParser; }

private:
    friend class HardenedXmlParser;
    XML_Parser mGuardedParser = nullptr;
    std::string mRefusal;
};

// Owns the parser, whose user data is the reader: the reader sets none of its own. Get() is null
// when no parser could be made.
class HardenedXmlParser
{
public:
    explicit HardenedXmlParser(XmlParseGuard& reader);
    ~HardenedXmlParser();
    HardenedXmlParser(const HardenedXmlParser&) = delete;
    HardenedXmlParser& operator=(const HardenedXmlParser&) = delete;

    XML_Parser Get() const { return mParser; }

private:
    static void XMLCALL RefuseEntity(void* userData, const XML_Char* name, int isParameterEntity,
                                     const XML_Char* value, int valueLength, const XML_Char* base,
                                     const XML_Char* systemId, const XML_Char* publicId,
                                     const XML_Char* notationName);

    XML_Parser mParser = nullptr;
};
} // namespace QV
