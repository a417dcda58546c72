/*
 * Collects localised strings from parsed XML into nested maps of table, string key and language.
 * Read drives the parser, which calls back into the element handlers; StringTable and String
 * elements choose the place, and a Locale opens the text there. Character data gathers in
 * mPending, and Flush moves it into the text that mText points to. Flush therefore has to run
 * before mText changes. Pointers into the maps stay valid as entries are added, because std::map
 * does not move its elements.
 */
#include "Device/ZEDidivuriv/ControlBase/XmlStringTables.h"

#include <cstdint>
#include <vector>

namespace QV
{
namespace
{
const WCHAR IdBar = u'|';

int DigitValue(WCHAR unit, int base)
{
    int value = -1;
    if (unit >= u'0' && unit <= u'9')
        value = unit - u'0';
    else if (unit >= u'a' && unit <= u'f')
        value = unit - u'a' + 10;
    else if (unit >= u'A' && unit <= u'F')
        value = unit - u'A' + 10;
    // In base 10 a letter yields 10 or more and is turned down here, which is how "12ab" ends
    // after 12.
    return value < base ? value : -1;
}
} // namespace

HRESULT XmlStringTableReader::Read(const char* data, std::size_t length)
{
    mLanguage = -1;
    mCollecting = false;
    mText = nullptr;
    mPending.clear();
    mDepth = 0;
    const HRESULT result = ParseXmlDocument(data, length, *this, mError);
    // A parse that stops inside a Locale can leave gathered text behind; it joins its string here.
    Flush();
    return result;
}

XmlStringTableKey XmlStringTableReader::KeyOfId(const WideString& id)
{
    std::vector<WideString> pieces;
    const WCHAR* text = id.GetBuffer();
    const int length = id.GetLength();
    int start = 0;
    for (int i = 0; i < length; ++i)
        if (text[i] == IdBar)
        {
            pieces.push_back(id.Mid(start, i - start));
            start = i + 1;
        }
    // "Main|" ends with start equal to length and adds no second piece. An empty ID still adds
    // one, so pieces[0] exists below.
    if (start < length || pieces.empty())
        pieces.push_back(id.Mid(start));
    return {pieces[0], pieces.size() > 1 ? pieces[1] : WideString()};
}

LONG XmlStringTableReader::ParseLcid(const WideString& text)
{
    const WCHAR* p = text.GetBuffer();
    const int length = text.GetLength();
    int base = 10;
    bool negative = false;
    if (length > 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X'))
    {
        base = 16;
        p += 2;
    }
    else if (*p == u'-')
    {
        negative = true;
        ++p;
    }
    std::int64_t value = 0;
    bool anyDigit = false;
    for (int digit = DigitValue(*p, base); digit >= 0; digit = DigitValue(*++p, base))
    {
        anyDigit = true;
        value = value * base + digit;
        // Leaving at once keeps the 64-bit sum from overflowing on long input. Exactly 2^31
        // passes, since -2147483648 is valid; the range check below refuses it when positive.
        if (value > (std::int64_t{1} << 31))
            return 0;
    }
    if (!anyDigit)
        return 0;
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN)
        return 0;
    return static_cast<LONG>(value);
}

void XmlStringTableReader::OnStartElement(const WideString& name, const XmlAttributes& attributes)
{
    // The depth is counted before any name is looked at, so a root called StringTable selects
    // nothing.
    if (mDepth++ == 0)
        return;
    if (name == u"Application")
    {
        if (const WideString* value = FindXmlAttribute(attributes, u"Name"))
            mApplicationName = *value;
    }
    else if (name == u"StringTable")
    {
        if (const WideString* id = FindXmlAttribute(attributes, u"ID"))
            mTable = &mTables[KeyOfId(*id)];
    }
    else if (name == u"String")
    {
        if (const WideString* id = FindXmlAttribute(attributes, u"ID"))
            mStringKey = *id;
    }
    else if (name == u"Locale")
    {
        const WideString* lcid = FindXmlAttribute(attributes, u"LCID");
        if (lcid == nullptr || mTable == nullptr)
            return;
        Flush();
        mLanguage = ParseLcid(*lcid);
        // The entry is created even if no text follows; for a language already present, the new
        // text is appended.
        mText = &(*mTable)[mStringKey][mLanguage];
        mCollecting = true;
    }
}

void XmlStringTableReader::OnEndElement(const WideString&)
{
    --mDepth;
    mCollecting = false;
    Flush();
}

void XmlStringTableReader::OnCharacterData(const WideString& text)
{
    if (mCollecting && mText != nullptr)
        mPending.append(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
}

void XmlStringTableReader::Flush()
{
    if (mText != nullptr && !mPending.empty())
        *mText += WideString(mPending.c_str());
    mPending.clear();
}
} // namespace QV
