/*
 * Feeds a whole document to expat and passes what it reports to the caller's handler as UTF-16.
 * The session object is expat's user data: its static callbacks find it again and run each step
 * under a guard that turns an exception into a stored failure. The parse function checks the
 * bounds first, then chooses the most specific error text once expat has returned.
 */
#include "Device/ZEDidivuriv/ControlBase/XmlDocument.h"

#include "Device/ZEDidivuriv/System/HardenedXmlParser.h"

#include <cstring>
#include <exception>

namespace QV
{
namespace
{
// A length of -1 stands for zero-terminated text, as expat's names and attribute values are.
// Character data is not terminated and comes with its length.
WideString FromUtf8(const char* text, int length)
{
    WideString converted;
    converted.Assign(text, length);
    return converted;
}

// Handlers run inside expat's C frames, which an exception must not cross: it is caught here,
// kept, and the parser stopped.
class Session : public XmlParseGuard
{
public:
    explicit Session(IXmlDocumentHandler& handler) : mHandler(handler) {}

    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        From<Session>(self).Guarded([&](Session& s) { s.Start(name, attributes); });
    }
    static void XMLCALL OnEnd(void* self, const XML_Char* name)
    {
        From<Session>(self).Guarded(
            [&](Session& s)
            {
                --s.mDepth;
                s.mHandler.OnEndElement(FromUtf8(name, -1));
            });
    }
    static void XMLCALL OnText(void* self, const XML_Char* text, int length)
    {
        From<Session>(self).Guarded([&](Session& s)
                                             { s.mHandler.OnCharacterData(FromUtf8(text, length)); });
    }

    bool Failed() const { return mFailed; }
    const WideString& FailureText() const { return mFailureText; }

private:
    // Expat may still deliver a few callbacks after XML_StopParser, so a failed session ignores
    // them. This also keeps the first failure's text from being replaced.
    template <class Step> void Guarded(Step step)
    {
        if (mFailed)
            return;
        try
        {
            step(*this);
        }
        catch (const std::exception& e)
        {
            Fail(WideString(e.what()));
        }
        catch (...)
        {
            Fail(WideString(u"Handler failed"));
        }
    }

    void Fail(const WideString& text)
    {
        mFailed = true;
        mFailureText = text;
        // XML_FALSE makes the stop final, so XML_Parse returns an error instead of a suspended
        // state.
        XML_StopParser(Parser(), XML_FALSE);
    }

    void Start(const XML_Char* name, const XML_Char** attributes)
    {
        // The root element counts as depth 1, so 256 nested elements pass and the 257th ends the
        // parse before its handler call.
        if (++mDepth > MaxXmlDepth)
        {
            Fail(WideString(u"Document nested too deeply"));
            return;
        }
        XmlAttributes converted;
        // Expat passes names and values alternately in one array that ends with a null name.
        for (const XML_Char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2)
        {
            XmlAttribute attribute{FromUtf8(a[0], -1), FromUtf8(a[1], -1)};
            if (FindXmlAttribute(converted, attribute.name.GetBuffer()) == nullptr)
                converted.push_back(attribute);
        }
        mHandler.OnStartElement(FromUtf8(name, -1), converted);
    }

    IXmlDocumentHandler& mHandler;
    int mDepth = 0;
    bool mFailed = false;
    WideString mFailureText;
};
} // namespace

HRESULT ParseXmlDocument(const char* data, std::size_t length, IXmlDocumentHandler& handler,
                         XmlParseError& error)
{
    error = XmlParseError();
    if (data == nullptr)
    {
        error.text = u"No document";
        return E_FAIL;
    }
    // An empty string still has length 0 after this and goes on to expat, which reports that it
    // found no element.
    if (length == 0)
        length = std::strlen(data);
    // The bound also keeps the length within the int that XML_Parse takes.
    if (length > MaxXmlDocumentSize)
    {
        error.text = u"Document too large";
        return E_FAIL;
    }
    // Declared before the parser's owner and so destroyed after it: the parser never outlives the
    // object its callbacks use.
    Session session(handler);
    const HardenedXmlParser owner(session);
    const XML_Parser parser = owner.Get();
    if (parser == nullptr)
    {
        error.text = u"Out of memory";
        return E_FAIL;
    }
    XML_SetElementHandler(parser, Session::OnStart, Session::OnEnd);
    XML_SetCharacterDataHandler(parser, Session::OnText);
    const XML_Status status = XML_Parse(parser, data, static_cast<int>(length), XML_TRUE);
    if (status == XML_STATUS_OK && !session.Failed())
        return S_OK;
    // The position must be read here, while the owner still holds the parser.
    error.line = static_cast<ULONG>(XML_GetCurrentLineNumber(parser));
    // After a stop expat's own code says no more than that parsing was aborted. The refusal and
    // then the handler's text therefore come first, and expat's message is left for malformed XML.
    if (!session.Refusal().empty())
        error.text.Assign(session.Refusal().c_str(), -1);
    else if (session.Failed())
        error.text = session.FailureText();
    else
        error.text = WideString(XML_ErrorString(XML_GetErrorCode(parser)));
    return E_FAIL;
}

// The result points into the given list and is valid as long as that list is unchanged.
const WideString* FindXmlAttribute(const XmlAttributes& attributes, const char16_t* name)
{
    for (const XmlAttribute& attribute : attributes)
        if (attribute.name == name)
            return &attribute.value;
    return nullptr;
}
} // namespace QV
