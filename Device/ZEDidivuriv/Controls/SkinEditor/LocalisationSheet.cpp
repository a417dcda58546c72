/*
 * Turns an application's string tables into a tab-separated sheet and merges an edited sheet back.
 * Export checks the names and gathers the languages in a first pass over the tables, then writes
 * one row per string in a second. Import decodes the bytes, reads the languages from the header
 * and changes just those entries that already exist in the application. Both directions share the
 * five fixed columns followed by one column per language, and EscapeSheetText and
 * UnescapeSheetCell have to stay counterparts. The two file functions wrap this with reading and
 * writing.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/LocalisationSheet.h"

#include "Device/ZEDidivuriv/System/WholeFile.h"
#include "Device/ZEDidivuriv/ControlBase/SkinIdentifier.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

#include <algorithm>
#include <map>
#include <set>

namespace QV::SkinUtils
{
namespace
{
constexpr WCHAR Tab = u'\t';
constexpr WCHAR LineFeed = u'\n';
constexpr WCHAR CarriageReturn = u'\r';
constexpr WCHAR Quote = u'"';
constexpr WCHAR Backslash = u'\\';
const char ByteOrderMark[] = "\xEF\xBB\xBF";
const WCHAR AppClassName[] = u"-App-";
const WCHAR LocalePrefix[] = u"LOCALE ";
constexpr std::size_t FixedColumns = 5; // APP, CONTROL, SKIN, STRING_ID, HINT
constexpr std::size_t LocalePrefixLength = std::size(LocalePrefix) - 1;

std::string SheetUtf8(const WideString& text) { return text.ToNarrow().GetBuffer(); }

std::u16string Units(const WideString& text) { return std::u16string(text.GetBuffer(), std::size_t(text.GetLength())); }
WideString FromUnits(const std::u16string& units) { return WideString(units.c_str()); }

// Names are written to the sheet unescaped, so a tab or line break in one would shift the columns
// or split the row; the export asks this first and refuses.
bool HoldsLineOrColumnBreak(const WideString& name)
{
    const std::u16string units = Units(name);
    return units.find_first_of(u"\t\n\r") != std::u16string::npos;
}

// An identifier without a class gets the -App- name, so that the CONTROL cell has something before
// its colon. The import skips leading colons, so a cell such as ":name" would leave it without a
// second part and fail the row.
WideString ClassColumnOf(const LControlIdentifier& identifier)
{
    return identifier.GetClassName().IsEmpty() ? WideString(AppClassName) : identifier.GetClassName();
}

WideString LocaleColumn(ULONG locale)
{
    WideString digits = WideString::FromUnsigned(locale, 4);
    return WideString(LocalePrefix) + digits;
}

// "LOCALE " and 1 to 10 decimal digits that fit 32 bits.
bool ParseLocaleColumn(const std::u16string& field, ULONG& locale)
{
    if (field.compare(0, LocalePrefixLength, LocalePrefix) != 0)
        return false;
    const std::u16string digits = field.substr(LocalePrefixLength);
    if (digits.empty() || digits.size() > 10)
        return false;
    // Ten digits reach at most 9999999999, which fits 64 bits, so the sum can't overflow before
    // the range is tested: 4294967295 passes and 4294967296 is refused.
    unsigned long long value = 0;
    for (const char16_t unit : digits)
    {
        if (unit < u'0' || unit > u'9')
            return false;
        value = value * 10 + unsigned(unit - u'0');
    }
    if (value > 0xFFFFFFFFull)
        return false;
    locale = ULONG(value);
    return true;
}

// Odd trailing byte ignored; the text ends at the first zero unit.
std::u16string DecodeUtf16Le(const unsigned char* data, std::size_t size)
{
    std::u16string text;
    text.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2)
    {
        const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

// The sheet as the export writes it (UTF-8) or as a spreadsheet program saves it as Unicode text
// (UTF-16LE): told by the byte-order mark; without one, a header that begins with an ASCII
// character and a zero byte is UTF-16LE, any other text UTF-8.
std::u16string DecodeSheet(const void* bytes, std::size_t size)
{
    const auto* data = static_cast<const unsigned char*>(bytes);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        return DecodeUtf16Le(data + 2, size - 2);
    if (size >= 3 && std::equal(data, data + 3, reinterpret_cast<const unsigned char*>(ByteOrderMark)))
    {
        data += 3;
        size -= 3;
    }
    else if (size >= 2 && data[1] == 0)
        return DecodeUtf16Le(data, size);
    const auto* text = reinterpret_cast<const char*>(data);
    WideString wide;
    wide.Assign(text, static_cast<int>(std::find(text, text + size, '\0') - text));
    return Units(wide);
}

std::vector<std::u16string> SplitAt(const std::u16string& text, WCHAR delimiter, bool keepTrailingEmpty)
{
    const StringArray split = FromUnits(text).SplitToArray(WideString(delimiter), keepTrailingEmpty);
    std::vector<std::u16string> parts;
    for (ULONG i = 0; i < split.GetCount(); ++i)
        parts.push_back(Units(*split.GetAt(i)));
    return parts;
}

std::string Quoted(const WideString& escaped) { return "\"" + SheetUtf8(escaped) + "\""; }

WideString HelpEscaped(const WideString& help) { return EscapeSheetText(help); }
} // namespace

WideString EscapeSheetText(const WideString& text)
{
    std::u16string out;
    for (const char16_t unit : Units(text))
    {
        // A line feed and a tab become two visible characters, so neither can break the row or the
        // column; a quote is doubled for the quoted cell. The backslash is escaped too, so that a
        // text holding a real backslash followed by n isn't read back as a line feed.
        switch (unit)
        {
        case Backslash: out += u"\\\\"; break;
        case LineFeed: out += u"\\n"; break;
        case Tab: out += u"\\t"; break;
        case Quote: out += u"\"\""; break;
        default: out.push_back(unit);
        }
    }
    return FromUnits(out);
}

WideString UnescapeSheetCell(const WideString& cell)
{
    std::u16string text = Units(cell);
    if (text.size() >= 2 && text.front() == Quote && text.back() == Quote)
    {
        std::u16string inner;
        for (std::size_t i = 1; i + 1 < text.size(); ++i)
        {
            inner.push_back(text[i]);
            // The test on i + 2 keeps the closing quote from counting as half of a pair. In "a""b"
            // the quote at index 2 is kept, the one at 3 skipped, and the result is a"b.
            if (text[i] == Quote && i + 2 < text.size() && text[i + 1] == Quote)
                ++i;
        }
        text = inner;
    }
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == Backslash && i + 1 < text.size())
        {
            const char16_t next = text[i + 1];
            // Zero marks a pair that is not an escape; the backslash is then kept as it stands.
            // Pairs are taken from left to right, so \\n gives a backslash and an n, not a line
            // feed.
            const char16_t replaced = next == u'n' ? LineFeed : next == u't' ? Tab : next == Backslash ? Backslash : 0;
            if (replaced != 0)
            {
                out.push_back(replaced);
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return FromUnits(out);
}

HRESULT ExportStringTables(LApplicationDescriptor& application, std::string& bytes, WideString& message)
{
    bytes.clear();
    message = WideString();
    StringTableMap tables;
    application.CollectStringTables(tables, false);

    // The refusals all happen in the first pass, before anything is put in bytes, so a refused
    // export leaves bytes empty.
    auto refuse = [&](const WideString& what, const WideString& name) {
        message = what + WideString(u" \"") + name + WideString(u"\" holds a tab or a line break; nothing was exported.");
        return E_INVALIDARG;
    };
    if (HoldsLineOrColumnBreak(application.GetName()))
        return refuse(WideString(u"The application name"), application.GetName());

    // In the order first met; the set answers "met before?" at once, where a search of the
    // columns per text is a square over a string of many languages.
    std::vector<ULONG> locales;
    std::set<ULONG> met;
    for (const auto& [identifier, table] : tables)
    {
        if (!table)
            continue;
        for (const WideString* name : {&identifier->GetClassName(), &identifier->GetSkinName(),
                                       &identifier->GetControlName()})
            if (HoldsLineOrColumnBreak(*name))
                return refuse(WideString(u"The name"), *name);
        for (const auto& [key, entry] : table->GetEntryMap())
        {
            if (HoldsLineOrColumnBreak(key))
                return refuse(WideString(u"The string ID"), key);
            for (const auto& text : entry.texts)
                if (met.insert(text.first).second)
                    locales.push_back(text.first);
        }
    }
    // English becomes the first language column even when no text uses it: languages met as A,
    // English, B are written as English, A, B. The row loop below relies on this by writing
    // English itself and starting at index 1.
    locales.erase(std::remove(locales.begin(), locales.end(), ULONG(LanguageEnglish)), locales.end());
    locales.insert(locales.begin(), ULONG(LanguageEnglish));

    bytes = ByteOrderMark;
    bytes += "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT";
    for (const ULONG locale : locales)
        bytes += "\t" + SheetUtf8(LocaleColumn(locale));
    bytes += "\n";

    const std::string app = SheetUtf8(application.GetName());
    for (const auto& [identifier, table] : tables)
    {
        if (!table)
            continue;
        const std::string control =
            SheetUtf8(ClassColumnOf(*identifier)) + ":" + SheetUtf8(identifier->GetControlName());
        const std::string skin = SheetUtf8(identifier->GetSkinName());
        for (const auto& [key, entry] : table->GetEntryMap())
        {
            const auto english = entry.texts.find(LanguageEnglish);
            bytes += app + "\t" + control + "\t" + skin + "\t" + SheetUtf8(key) + "\t" +
                     Quoted(HelpEscaped(entry.help)) + "\t";
            // No text stays no text: a bare empty cell, apart from the quoted empty text.
            if (english != entry.texts.end())
                bytes += Quoted(EscapeSheetText(english->second));
            for (std::size_t i = 1; i < locales.size(); ++i)
            {
                bytes += "\t";
                const auto text = entry.texts.find(locales[i]);
                if (text != entry.texts.end())
                    bytes += Quoted(EscapeSheetText(text->second));
            }
            bytes += "\n";
        }
    }
    return S_OK;
}

HRESULT ImportStringTableRow(const WideString& line, const std::vector<ULONG>& locales, SheetRow& row)
{
    row = SheetRow();
    // True asks for an empty last cell to be kept; a row whose last language has no text ends in a
    // tab and would otherwise come up one cell short of the header.
    const std::vector<std::u16string> cells = SplitAt(Units(line), Tab, true);
    if (cells.size() != locales.size() + FixedColumns)
        return E_FAIL;
    // The cell is the class, a colon and the control name, and the skin stands in the next cell;
    // they are put together as class:skin:control. Framework.Button:buttonOk with the skin main
    // gives Framework.Button:main:buttonOk. Leading colons are skipped, and a missing class,
    // control name or skin fails the row.
    const std::u16string& control = cells[1];
    const std::size_t classStart = control.find_first_not_of(u':');
    if (classStart == std::u16string::npos)
        return E_FAIL;
    const std::size_t classEnd = control.find(u':', classStart);
    if (classEnd == std::u16string::npos || classEnd + 1 >= control.size() || cells[2].empty())
        return E_FAIL;
    const std::u16string className = control.substr(classStart, classEnd - classStart);
    row.identifierText = FromUnits(className + u":" + cells[2] + u":" + control.substr(classEnd + 1));
    row.stringId = FromUnits(cells[3]);
    row.entry.help = UnescapeSheetCell(FromUnits(cells[4]));
    for (std::size_t i = 0; i < locales.size(); ++i)
    {
        const std::u16string& cell = cells[FixedColumns + i];
        if (cell.empty())
            continue; // no text for this language: the table keeps its own
        // emplace keeps the first text when the header names a language twice.
        row.entry.texts.emplace(locales[i], UnescapeSheetCell(FromUnits(cell)));
    }
    return S_OK;
}

HRESULT ImportStringTables(LApplicationDescriptor& application, const void* sheet, std::size_t size, LONG& count,
                           WideString& message)
{
    count = 0;
    message = WideString();
    if (size > MaxSheetBytes)
    {
        message = WideString(u"The spreadsheet is too large to import; nothing was changed.");
        return E_FAIL;
    }
    std::vector<std::u16string> lines = SplitAt(DecodeSheet(sheet, size), LineFeed, false);
    // A sheet saved with CR LF line ends leaves a carriage return on its lines, which would
    // otherwise stick to the last language column of the header and make its number unreadable.
    for (std::u16string& line : lines)
        if (!line.empty() && line.back() == CarriageReturn)
            line.pop_back();

    const std::vector<std::u16string> header = SplitAt(lines.front(), Tab, true);
    if (header.size() <= FixedColumns)
    {
        message = WideString(u"The spreadsheet has no language columns; nothing was changed.");
        return E_FAIL;
    }
    std::vector<ULONG> locales;
    for (std::size_t i = FixedColumns; i < header.size(); ++i)
    {
        // One unreadable language column refuses the whole sheet, before any table is touched.
        ULONG locale = 0;
        if (!ParseLocaleColumn(header[i], locale))
        {
            message = WideString(u"Column ") + WideString::FromUnsigned(ULONG(i + 1), 0) +
                      WideString(u" of the spreadsheet's header is not \"LOCALE\" and a language number; nothing was changed.");
            return E_FAIL;
        }
        locales.push_back(locale);
    }

    // Identifiers are only looked up here: rows from outside never add to the registry.
    StringTableMap tables;
    application.CollectStringTables(tables, false);
    // Keyed by the identifier's text because a row carries no more than that; the
    // class:skin:control text built by ImportStringTableRow has to match GetText for a row to be
    // found.
    std::map<WideString, ConstRCPtr<LControlIdentifier>, WideStringLess> identifiers;
    for (const auto& [identifier, table] : tables)
        identifiers.emplace(identifier->GetText(), identifier);

    const std::u16string appName = Units(application.GetName());
    // Starts after the header. A row of another application, a malformed one, or one whose control
    // or string ID isn't known here is passed over without a message, and the result is still
    // S_OK; count tells how many changes were stored.
    for (std::size_t l = 1; l < lines.size(); ++l)
    {
        const std::u16string& line = lines[l];
        const std::size_t firstTab = line.find(Tab);
        if (firstTab == std::u16string::npos || line.compare(0, firstTab, appName) != 0)
            continue;
        SheetRow row;
        if (ImportStringTableRow(FromUnits(line), locales, row) != S_OK)
            continue;
        const auto identifier = identifiers.find(row.identifierText);
        if (identifier == identifiers.end())
            continue;
        RCPtr<LStringTable>& table = application.FindStringTableSlot(identifier->second);
        StringTableEntry entry;
        if (!table || !table->GetEntry(row.stringId, entry))
            continue;
        // The row is laid over a copy of the entry: the help is replaced, even by an empty one,
        // while languages the row has no text for keep theirs. An entry that ends up the same is
        // neither stored nor counted.
        StringTableEntry merged = entry;
        merged.help = row.entry.help;
        for (const auto& [locale, text] : row.entry.texts)
            merged.texts[locale] = text;
        if (merged == entry)
            continue;
        table->SetEntry(row.stringId, merged);
        ++count;
    }
    return S_OK;
}

HRESULT ExportStringTablesToFile(LApplicationDescriptor& application, const WideString& path, WideString& message)
{
    // The whole sheet is built in memory first, so a refused export returns before the file at
    // path is touched.
    std::string bytes;
    const HRESULT built = ExportStringTables(application, bytes, message);
    if (built != S_OK)
        return built;
    if (ReplaceFileContents(path, bytes) != S_OK)
    {
        message = WideString(u"The spreadsheet could not be written to ") + path + WideString(u".");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ImportStringTablesFromFile(LApplicationDescriptor& application, const WideString& path, LONG& count,
                                   WideString& message)
{
    // Set here as well because a failed read returns before ImportStringTables would clear it.
    count = 0;
    std::string bytes;
    const HRESULT read = ReadWholeFile(path, bytes, MaxSheetBytes);
    // This result is taken to mean that the file is above MaxSheetBytes, hence the same message as
    // for oversized data in ImportStringTables.
    if (read == E_OUTOFMEMORY)
    {
        message = WideString(u"The spreadsheet is too large to import; nothing was changed.");
        return E_FAIL;
    }
    if (read != S_OK)
    {
        message = WideString(u"The spreadsheet could not be read from ") + path + WideString(u"; nothing was changed.");
        return E_FAIL;
    }
    return ImportStringTables(application, bytes.data(), bytes.size(), count, message);
}
} // namespace QV::SkinUtils
