/*
 * Sets up an expat parser with its expansion limits and entity handler in place before the reader
 * can feed it a byte. The handler records why it stopped the parse, and the reader tells this from
 * a syntax error by Refusal.
 */
#include "Device/ZEDidivuriv/System/HardenedXmlParser.h"

namespace QV
{
HardenedXmlParser::HardenedXmlParser(XmlParseGuard& reader)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr)
        return;
    // Without both limits the reader gets no parser at all, as mParser stays null.
    if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, MaxXmlExpansionFactor) ||
        !XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, XmlExpansionThresholdBytes))
    {
        XML_ParserFree(parser);
        return;
    }
    reader.mGuardedParser = parser;
    reader.mRefusal.clear();
    XML_SetUserData(parser, static_cast<void*>(&reader));
    XML_SetEntityDeclHandler(parser, RefuseEntity);
    mParser = parser;
}

HardenedXmlParser::~HardenedXmlParser()
{
    if (mParser != nullptr)
        XML_ParserFree(mParser);
}

void XMLCALL HardenedXmlParser::RefuseEntity(void* userData, const XML_Char* name, int isParameterEntity,
                                             const XML_Char*, int, const XML_Char*, const XML_Char*,
                                             const XML_Char*, const XML_Char*)
{
    XmlParseGuard& guard = *static_cast<XmlParseGuard*>(userData);
    if (!guard.mRefusal.empty())
        return;
    guard.mRefusal = std::string("the document declares the ") + (isParameterEntity != 0 ? "parameter " : "") +
                     "entity \"" + name + "\"; documents with entities are not accepted";
    // XML_FALSE makes the stop final, so the parse call returns an error and cannot be resumed.
    XML_StopParser(guard.mGuardedParser, XML_FALSE);
}
} // namespace QV
