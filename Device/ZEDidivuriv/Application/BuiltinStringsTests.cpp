/*
 * Checks the built-in string table from three sides: that racing first callers share one object,
 * that lookups give the expected texts, and that translations keep the English markers. The table
 * is shared by the whole process, so the race test first resets it and the key catalogue, and the
 * language test works on copies. Text and Markers do the common work of looking a key up and of
 * pulling the placeholders out of a text.
 */
#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace QV
{
namespace
{
// Has to be changed together with the rows of BuiltinStrings.inc, since the table's size is
// compared with it.
constexpr std::size_t BuiltinKeyCount = 35;

std::u16string Text(const LStringTable& table, const char16_t* key)
{
    // A lookup that misses leaves its output alone, so "unset" in a failure message means the key
    // was not found, as opposed to an empty text.
    WideString text(u"unset");
    EXPECT_TRUE(table.Lookup(key, text)) << std::string(WideString(key).ToNarrow().GetBuffer());
    return text.GetBuffer();
}

// The placeholders and bracketed tags a translation must keep, in order.
std::vector<std::u16string> Markers(const WideString& text)
{
    const std::u16string s = text.GetBuffer();
    std::vector<std::u16string> markers;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        // A marker is the percent sign and the character after it: "error %d: %s." gives "%d" and
        // then "%s". A percent sign that ends the text has no such character and is skipped.
        if (s[i] == u'%' && i + 1 < s.size())
            markers.push_back(s.substr(i, 2));
        // The closing bracket is included: in "[write_png_file] Error" it stands at 15, so 15 + 1
        // - 0 = 16 characters are taken.
        if (s[i] == u'[')
            markers.push_back(s.substr(i, s.find(u']', i) + 1 - i));
    }
    return markers;
}

// The threads race to make the first call, and the one construction is what they must agree on
// (run under the thread sanitizer too). The table and the key catalogue are put back as a process
// that never asked for the table has them, whatever ran before.
TEST(BuiltinStrings, ConcurrentFirstCallsShareOneTable)
{
    ResetBuiltinStringTableForTests();
    ClearStringTableKeyCatalogueForTests();
    // Find answers -1 for an absent key. If the key were still listed, the race below would not
    // start from a fresh state, so the test stops here.
    ASSERT_EQ(GetStringTableKeyCatalogue().Find(WideString(u"EXCEPTION_ID"), true, 0), -1)
        << "an earlier test asked for the table";

    constexpr int Threads = 8;
    std::atomic<int> ready{0};
    std::vector<LStringTable*> seen(Threads, nullptr);
    std::vector<std::thread> callers;
    for (int i = 0; i < Threads; ++i)
        callers.emplace_back([&, i] {
            // A starting gate: each thread counts itself in and spins until all eight have
            // arrived, so that their calls overlap as closely as possible.
            ready.fetch_add(1);
            while (ready.load() < Threads)
                std::this_thread::yield();
            // Each thread writes an element of its own, so no lock is needed, and the elements are
            // read only after the joins. The raw pointer stays valid because the slot keeps a
            // reference to the table.
            seen[i] = GetBuiltinStringTable().Get();
        });
    for (std::thread& caller : callers)
        caller.join();
    ASSERT_NE(seen[0], nullptr);
    for (LStringTable* table : seen)
        EXPECT_EQ(table, seen[0]);
    EXPECT_EQ(GetBuiltinStringTable().Get(), seen[0]);

    const StringArray& catalogue = GetStringTableKeyCatalogue();
    for (const auto& [key, entry] : seen[0]->GetEntryMap())
    {
        // Counted by hand rather than with Find, which would not reveal a key that was entered
        // twice.
        int count = 0;
        for (ULONG i = 0; i < catalogue.GetCount(); ++i)
            count += *catalogue.GetAt(i) == key ? 1 : 0;
        EXPECT_EQ(count, 1) << key.ToNarrow().GetBuffer();
    }
    // Strictly ascending order rules out duplicates as well, including those among keys that are
    // not in this table.
    for (ULONG i = 1; i < catalogue.GetCount(); ++i)
        EXPECT_TRUE(*catalogue.GetAt(i - 1) < *catalogue.GetAt(i));
}

TEST(BuiltinStrings, TheTableAnswersInEnglishWithoutLanguages)
{
    RCPtr<LStringTable> table = GetBuiltinStringTable();
    EXPECT_EQ(table->currentLanguage, NoLanguage);
    EXPECT_EQ(table->secondLanguage, NoLanguage);
    EXPECT_EQ(table->GetEntryMap().size(), BuiltinKeyCount);
    const struct
    {
        const char16_t* key;
        const char16_t* english;
    } rows[] = {
        {u"EXCEPTION_ID", u"The application has encountered Error ID %d.  Please contact Brevik Technical Support."},
        {u"STARTUP_ERROR", u"The application encountered problems during startup and will now close."},
        {u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS", u"wglGetProcAddress(\"wglGetExtensionsStringARB\") failed with error %d: %s."},
        {u"ERRORPNG_END_OF_WRITE", u"[write_png_file] Error during end of write"},
        {u"REMAINING", u"Remaining"},
        {u"EDIT_PASTE", u"Paste"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Text(*table, row.key), row.english);

    // A miss must leave the caller's text as it was; callers such as ShowStartupError put their
    // default in first and rely on that.
    WideString text(u"skin's own");
    EXPECT_FALSE(table->Lookup(u"MENU_LABEL", text));
    EXPECT_TRUE(text == u"skin's own");
}

TEST(BuiltinStrings, GivenRowsHoldTheirTextsInEveryLanguage)
{
    const struct
    {
        const char16_t* key;
        ULONG language;
        const char16_t* text;
    } cases[] = {
        {u"EDIT_PASTE", 7, u"Einfügen"},
        {u"EDIT_PASTE", 31748, u"貼上"},
        {u"EDIT_COPY", 9, u"Copy"},
        {u"EDIT_COPY", 10, u"Copiar"},
        {u"EDIT_COPY", 7, u"Kopieren"},
        {u"EDIT_COPY", 17, u"コピー"},
        {u"EDIT_COPY", 12, u"Copier"},
        {u"EDIT_COPY", 16, u"Copia"},
        {u"EDIT_COPY", 18, u"복사"},
        {u"EDIT_COPY", 31748, u"複製"},
        {u"EDIT_COPY", 4, u"拷贝"},
        {u"STARTUP_ERROR_CAPTION", 9, u"Error"},
        {u"STARTUP_ERROR_CAPTION", 10, u"Error"},
        {u"STARTUP_ERROR_CAPTION", 7, u"Fehler"},
        {u"STARTUP_ERROR_CAPTION", 17, u"エラー"},
        {u"STARTUP_ERROR_CAPTION", 12, u"Erreur"},
        {u"STARTUP_ERROR_CAPTION", 16, u"Errore"},
        {u"STARTUP_ERROR_CAPTION", 18, u"오류"},
        {u"STARTUP_ERROR_CAPTION", 31748, u"錯誤"},
        {u"STARTUP_ERROR_CAPTION", 4, u"错误"},
        {u"UNDO_IN_PROGRESS", 7, u"Rückgängig wird ausgeführt..."},
        {u"REDO_IN_PROGRESS", 12, u"Rétablissement en cours…"},
        {u"HOURS_PLURAL", 10, u"horas"},
        {u"HOURS_PLURAL", 16, u"Ore"},
    };
    for (const auto& c : cases)
    {
        // A copy, so that the shared table keeps its languages.
        RCPtr<LStringTable> copy = LStringTable::CopyOf(*GetBuiltinStringTable());
        // Setting the language on the shared table would change the answers of its other users,
        // and the English test could then fail depending on the order of the tests.
        copy->currentLanguage = c.language;
        EXPECT_EQ(Text(*copy, c.key), c.text) << c.language;
    }
}

TEST(BuiltinStrings, EveryKeyHasNineTextsWithTheEnglishPlaceholders)
{
    for (const auto& [key, entry] : GetBuiltinStringTable()->GetEntryMap())
    {
        const std::string name = key.ToNarrow().GetBuffer();
        EXPECT_TRUE(entry.help.IsEmpty()) << name;
        ASSERT_EQ(entry.texts.size(), BuiltinLanguages.size()) << name;
        // The English text is the reference for the markers; at() throws if the key has none.
        const WideString& english = entry.texts.at(LanguageEnglish);
        for (ULONG language : BuiltinLanguages)
        {
            ASSERT_EQ(entry.texts.count(language), 1u) << name << " " << language;
            const WideString& text = entry.texts.at(language);
            EXPECT_FALSE(text.IsEmpty()) << name << " " << language;
            // The order counts as well as the set: printf-style arguments are taken by position,
            // so a translation that swapped "%d" and "%s" would read the wrong ones.
            EXPECT_EQ(Markers(text), Markers(english)) << name << " " << language;
        }
    }
}
} // namespace
} // namespace QV
