/*
 * Tests for wide and narrow string types that share reference-counted buffers and copy them when
 * one holder writes. Content and storage are checked separately: Text copies the units out for
 * comparison by value, while comparing GetBuffer pointers shows whether two strings share memory
 * or a write stayed in place. The typed BothForms tests run the sharing, locking and insertion
 * rules on both types, and the later tests cover text operations, conversions, strings built over
 * raw buffers, failure paths and threads. Many of them walk a table of cases, so a new edge case
 * is usually one more row.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace QV
{
// Readable failures: strings print as their UTF-8 text.
void PrintTo(const WideString& text, std::ostream* os)
{
    *os << '"' << text.ToNarrow().GetBuffer() << '"';
}
// GoogleTest finds PrintTo by argument-dependent lookup, so the printers have to live in the
// strings' namespace rather than in the anonymous one below.
void PrintTo(const NarrowString& text, std::ostream* os)
{
    *os << '"' << text.GetBuffer() << '"';
}
} // namespace QV

using namespace QV;

namespace
{
// The copy takes its size from GetLength, so each comparison made through Text checks the reported
// length along with the units.
template <class S> std::basic_string<typename S::Unit> Text(const S& s)
{
    return std::basic_string<typename S::Unit>(s.GetBuffer(), static_cast<std::size_t>(s.GetLength()));
}

// ---- Both forms: sharing, Lock and Unlock -------------------------------------------------------
template <class S> class BothForms : public ::testing::Test
{
protected:
    using Unit = typename S::Unit;
    // ASCII literals work for both forms (UTF-8 into the wide one).
    static S Make(const char* ascii) { return S(ascii); }
    // The expected text goes through S as well, which gives it the unit type of the form under
    // test from a single ASCII literal.
    static std::basic_string<Unit> Units(const char* ascii) { return Text(S(ascii)); }
};

using Forms = ::testing::Types<WideString, NarrowString>;
// Each BothForms test is instantiated once per type listed in Forms, so a test body may only use
// calls and literals that both types accept.
TYPED_TEST_SUITE(BothForms, Forms);

TYPED_TEST(BothForms, EmptyStringsShareOneBuffer)
{
    const TypeParam a;
    const TypeParam b;
    const TypeParam assigned = TestFixture::Make("");
    EXPECT_EQ(a.GetLength(), 0);
    // Even an empty string has a readable terminator, so callers can use GetBuffer without a null
    // check.
    EXPECT_EQ(a.GetBuffer()[0], 0);
    EXPECT_EQ(a.GetBuffer(), b.GetBuffer());
    EXPECT_EQ(assigned.GetBuffer(), TypeParam::GetEmpty().GetBuffer());
    // The one-unit constructor makes a buffer of its own, also for a zero unit.
    const TypeParam zero{typename TypeParam::Unit(0)};
    EXPECT_EQ(zero.GetLength(), 0);
    // A length of zero therefore does not imply the shared empty buffer; comparing pointers is no
    // test for emptiness.
    EXPECT_NE(zero.GetBuffer(), a.GetBuffer());
    EXPECT_EQ(Text(TypeParam(typename TypeParam::Unit('x'))), TestFixture::Units("x"));
}

TYPED_TEST(BothForms, CopiesShareUntilOneIsWritten)
{
    const TypeParam original = TestFixture::Make("abc");
    TypeParam copy = original;
    EXPECT_EQ(copy.GetBuffer(), original.GetBuffer());
    EXPECT_TRUE(copy == original);

    // The append has to move the copy to its own buffer first; writing in place would change the
    // original too.
    copy += TestFixture::Make("d");
    EXPECT_NE(copy.GetBuffer(), original.GetBuffer());
    EXPECT_EQ(Text(copy), TestFixture::Units("abcd"));
    EXPECT_EQ(Text(original), TestFixture::Units("abc"));

    TypeParam assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetBuffer(), original.GetBuffer());
}

TYPED_TEST(BothForms, LockingASharedStringLeavesTheOtherIntact)
{
    const TypeParam other = TestFixture::Make("abc");
    TypeParam locked = other;
    // Six units are room for five characters and the terminator. The buffer is shared with the
    // other string at this point, so Lock has to make a private copy before handing out a writable
    // pointer.
    auto* units = locked.Lock(6);
    ASSERT_NE(units, nullptr);
    EXPECT_NE(static_cast<const void*>(units), static_cast<const void*>(other.GetBuffer()));
    // The private copy holds the text and zeros after it.
    EXPECT_EQ(Text(locked), TestFixture::Units("abc"));
    EXPECT_EQ(units[3], 0);
    EXPECT_EQ(units[4], 0);
    // Fills units 0 to 4 and leaves unit 5 as the terminator; writing a sixth character would
    // leave the text without an end.
    for (int i = 0; i < 5; ++i)
        units[i] = 'z';
    // While the lock is held the length follows the units written: it goes from 3 to 5 before
    // Unlock is called.
    EXPECT_EQ(locked.GetLength(), 5);
    EXPECT_EQ(locked.Unlock(), S_OK);
    EXPECT_EQ(Text(locked), TestFixture::Units("zzzzz"));
    EXPECT_EQ(Text(other), TestFixture::Units("abc"));
}

struct LockCase
{
    const char* name;
    // Zero asks for the whole present text. Any other size includes the terminator, so 2 leaves
    // room for one character and "abc" reads as "a".
    int n;             // the size asked of Lock
    const char* reads; // what the locked storage reads as
    const char* write; // written from unit 0 with its terminator, or null
    const char* after; // the text after Unlock
};

template <class S> void RunLockCase(const LockCase& c)
{
    S s("abc");
    auto* units = s.Lock(c.n);
    ASSERT_NE(units, nullptr) << c.name;
    EXPECT_EQ(Text(s), Text(S(c.reads))) << c.name;
    // The refused second Lock must leave the first one in force, which the S_OK from Unlock below
    // confirms.
    EXPECT_EQ(s.Lock(1), nullptr) << c.name << ": locks do not nest";
    // The bound is inclusive so that the terminator is copied too: "ab" writes three units, and
    // "abcdefghi" writes ten, exactly the size its row locks.
    if (c.write != nullptr)
        for (std::size_t i = 0; i <= std::strlen(c.write); ++i)
            units[i] = static_cast<typename S::Unit>(c.write[i]);
    EXPECT_EQ(s.Unlock(), S_OK) << c.name;
    EXPECT_EQ(Text(s), Text(S(c.after))) << c.name;
    // Unlocked again, the length comes from the buffer's size: an exact buffer.
    EXPECT_EQ(s.GetLength(), static_cast<int>(std::strlen(c.after))) << c.name;
    if (*c.after == 0)
    {
        // Unlocking an emptied string drops its private storage and returns it to the shared empty
        // buffer.
        EXPECT_EQ(s.GetBuffer(), S::GetEmpty().GetBuffer()) << c.name;
    }
    // S_OK means a lock was released and S_FALSE that none was held, so a surplus Unlock is
    // harmless but can be detected.
    EXPECT_EQ(s.Unlock(), S_FALSE) << c.name;
}

TYPED_TEST(BothForms, LockAndUnlock)
{
    const LockCase cases[] = {
        {"whole text", 0, "abc", nullptr, "abc"},
        {"shorter text written", 0, "abc", "ab", "ab"},
        {"cut by the size", 2, "a", nullptr, "a"},
        {"grown", 10, "abc", "abcdefghi", "abcdefghi"},
        {"emptied", 0, "abc", "", ""},
    };
    for (const LockCase& c : cases)
        RunLockCase<TypeParam>(c);

    TypeParam s = TestFixture::Make("abc");
    // A negative size is refused without taking a lock, hence the S_FALSE that follows.
    EXPECT_EQ(s.Lock(-1), nullptr);
    EXPECT_EQ(s.Unlock(), S_FALSE);
}

TYPED_TEST(BothForms, WritesIntoALockedStringStayInItsStorage)
{
    TypeParam locked = TestFixture::Make("abc");
    // Five units hold four characters and a terminator. That is why the ten digits assigned below
    // end up as "0123", with S_FALSE reporting the cut.
    const auto* storage = locked.Lock(5);
    locked = TestFixture::Make("xy");
    EXPECT_EQ(locked.GetBuffer(), storage);
    EXPECT_EQ(Text(locked), TestFixture::Units("xy"));
    // A text that does not fit is cut to the storage, never moved from under the caller.
    EXPECT_EQ(locked.Assign(TestFixture::Make("0123456789").GetBuffer()), S_FALSE);
    EXPECT_EQ(locked.GetBuffer(), storage);
    EXPECT_EQ(Text(locked), TestFixture::Units("0123"));
    // A null source empties the text but keeps the locked storage, so the pointer the caller holds
    // stays valid.
    EXPECT_EQ(locked.Assign(nullptr), S_OK);
    EXPECT_EQ(locked.GetBuffer(), storage);
    EXPECT_EQ(locked.GetLength(), 0);

    // A copy of a locked string gets its text in a buffer of its own, unlocked.
    locked.Assign(TestFixture::Make("pq").GetBuffer());
    TypeParam copy = locked;
    EXPECT_NE(copy.GetBuffer(), storage);
    EXPECT_EQ(Text(copy), TestFixture::Units("pq"));
    EXPECT_EQ(copy.Unlock(), S_FALSE);

    // Appending grows the locked storage and keeps the lock.
    locked += TestFixture::Make("rstuvw");
    EXPECT_EQ(Text(locked), TestFixture::Units("pqrstuvw"));
    // A refused Lock shows that the earlier lock is still held after the growth.
    EXPECT_EQ(locked.Lock(0), nullptr);
    EXPECT_EQ(locked.Unlock(), S_OK);
    EXPECT_EQ(Text(locked), TestFixture::Units("pqrstuvw"));
}

TYPED_TEST(BothForms, AppendingToItself)
{
    TypeParam s = TestFixture::Make("ab");
    // Source and destination are the same buffer here, so the old units must stay readable until
    // they have been copied. The next append takes its source from another string sharing the
    // buffer, and the last one runs under a lock; the length doubles from 2 to 4, 8 and 16.
    s += s;
    EXPECT_EQ(Text(s), TestFixture::Units("abab"));
    const TypeParam shared = s;
    s += shared;
    EXPECT_EQ(Text(s), TestFixture::Units("abababab"));
    EXPECT_EQ(Text(shared), TestFixture::Units("abab"));
    s.Lock(0);
    s += s;
    s.Unlock();
    EXPECT_EQ(Text(s), TestFixture::Units("abababababababab"));
}

TYPED_TEST(BothForms, InsertsWithinTheText)
{
    struct Case
    {
        // An index equal to the length appends, so 3 is accepted for "abc" and 4 is refused.
        // 0xFFFFFFFF guards against a check such as index + 1, which would wrap to 0.
        unsigned index;
        const char* text;
        // An upper bound only: copying also ends at the terminator, so 2 takes "xy" from "xyz" and
        // 7 takes just the three units there are.
        unsigned maxCount;
        HRESULT result;
        const char* after;
    };
    const Case cases[] = {
        {3, "X", NoLengthLimit, S_OK, "abcX"},
        {0, "X", NoLengthLimit, S_OK, "Xabc"},
        {1, "X", NoLengthLimit, S_OK, "aXbc"},
        {4, "X", NoLengthLimit, E_INVALIDARG, "abc"},
        {5, "X", NoLengthLimit, E_INVALIDARG, "abc"},
        {0xFFFFFFFFu, "X", NoLengthLimit, E_INVALIDARG, "abc"},
        {1, "xyz", 2, S_OK, "axybc"},
        {1, "xyz", 7, S_OK, "axyzbc"},
        {2, "", NoLengthLimit, S_OK, "abc"},
    };
    for (const Case& c : cases)
    {
        TypeParam s = TestFixture::Make("abc");
        TypeParam viaString = s;
        const TypeParam piece = TestFixture::Make(c.text);
        EXPECT_EQ(s.Insert(c.index, piece.GetBuffer(), c.maxCount), c.result) << c.index << " " << c.text;
        // Runs for the refused rows too: a failed Insert has to leave the text as it was.
        EXPECT_EQ(Text(s), TestFixture::Units(c.after)) << c.index << " " << c.text;
        // The overload taking a string has no count, so only the unlimited rows can be repeated
        // through it.
        if (c.maxCount == static_cast<unsigned>(NoLengthLimit))
        {
            EXPECT_EQ(viaString.Insert(c.index, piece), c.result);
            EXPECT_EQ(Text(viaString), TestFixture::Units(c.after));
        }
    }
    // A locked string comes out unlocked, with an exact buffer.
    TypeParam locked = TestFixture::Make("abc");
    locked.Lock(10);
    // The index is measured against the text and not the ten locked units, so 3 is the end of
    // "abc".
    EXPECT_EQ(locked.Insert(3, TestFixture::Make("d")), S_OK);
    EXPECT_EQ(locked.Unlock(), S_FALSE);
    EXPECT_EQ(Text(locked), TestFixture::Units("abcd"));
}

TYPED_TEST(BothForms, SetCharAtWritesWithinTheText)
{
    TypeParam s = TestFixture::Make("abc");
    const TypeParam shared = s;
    s.SetCharAt(1, 'X');
    EXPECT_EQ(Text(s), TestFixture::Units("aXc"));
    EXPECT_EQ(Text(shared), TestFixture::Units("abc"));
    // Storing a zero shortens the text: "aXc" becomes "a", and index 1 is then out of range for
    // the next call. The terminator's position can't be written, and a throwing call changes
    // nothing.
    s.SetCharAt(1, 0);
    EXPECT_EQ(Text(s), TestFixture::Units("a"));
    EXPECT_THROW(s.SetCharAt(1, 'Y'), std::runtime_error);
    EXPECT_THROW(s.SetCharAt(-1, 'Y'), std::runtime_error);
    EXPECT_EQ(Text(s), TestFixture::Units("a"));
}

// ---- Substrings -----------------------------------------------------------------------------
struct MidCase
{
    // A negative start counts back from the end, so -2 in "abcdef" begins at 4.
    int start;
    int count; // -2 stands for Mid(start)
    const char16_t* expected;
};

class Mids : public ::testing::TestWithParam<MidCase>
{
};

TEST_P(Mids, CutTheWindowToTheText)
{
    const WideString s(u"abcdef");
    const MidCase& c = GetParam();
    // Since -2 selects the one-argument overload, a row can't pass a count of -2 to the other one.
    const WideString part = c.count == -2 ? s.Mid(c.start) : s.Mid(c.start, c.count);
    EXPECT_EQ(Text(part), c.expected);
    EXPECT_EQ(Text(s), u"abcdef");
}

// The window is placed first and then cut to the text, so units before the beginning still use up
// the count. For {-8, 4} it runs from 6 - 8 = -2 to 2 and yields "ab"; {-8, 2} ends at 0 and
// yields nothing. The last row starts at 6 - 2147483648 = -2147483642 and ends at 5, giving
// "abcde", which fails if the sum is formed in an order that overflows int.
INSTANTIATE_TEST_SUITE_P(
    Table, Mids,
    ::testing::Values(MidCase{-2, -2, u"ef"}, MidCase{2, -1, u"cdef"}, MidCase{6, 1, u""}, MidCase{1, 0, u""},
                      MidCase{4, 10, u"ef"}, MidCase{0, 3, u"abc"}, MidCase{-1, 1, u"f"},
                      MidCase{-4, 4, u"cdef"}, MidCase{-8, 4, u"ab"}, MidCase{-8, 2, u""},
                      // A window that ends before the string begins is empty, not the whole string.
                      MidCase{-10, 3, u""}, MidCase{-100, 1, u""},
                      // Running to the end from before the start is the whole string.
                      MidCase{-10, -1, u"abcdef"}, MidCase{-10, -2, u"abcdef"}, MidCase{7, -1, u""},
                      MidCase{0x7FFFFFFF, 1, u""}, MidCase{-0x7FFFFFFF - 1, 0x7FFFFFFF, u"abcde"}));

// ---- Text operations (wide) -------------------------------------------------------------------
TEST(Tokenize, TakesTheFirstTokenAndHandsBackTheRest)
{
    struct Case
    {
        const char16_t* text;
        const char16_t* delimiters;
        const char16_t* token;
        const char16_t* rest;
    };
    const Case cases[] = {
        {u"a\t\tb", u"\t", u"a", u"\tb"}, {u"abc", u"\t", u"abc", u""},   {u"\t\t", u"\t", u"", u""},
        {u"\tb\tc", u"\t", u"b", u"c"},   {u"x:y:z", u":", u"x", u"y:z"}, {u"::a", u":", u"a", u""},
        {u"a;b,c", u",;", u"a", u"b,c"},  {u"", u":", u"", u""},          {u"ab", u"", u"ab", u""},
    };
    for (const Case& c : cases)
    {
        WideString s(c.text);
        // The string keeps the token and the rest is returned. Leading delimiters are skipped and
        // just one is consumed after the token, so "a\t\tb" becomes "a" with "\tb" left over. The
        // delimiters form a set; with an empty set the whole text is the token.
        const WideString rest = s.Tokenize(c.delimiters);
        // The failure message carries only the length of the row's text, enough to find the row in
        // the table.
        EXPECT_EQ(Text(s), c.token) << Text(WideString(c.text)).size();
        EXPECT_EQ(Text(rest), c.rest);
    }
}

TEST(Split, CutsAtEveryDelimiterAndKeepsATrailingEmptyPartOnlyWhenAsked)
{
    struct Case
    {
        const char16_t* text;
        const char16_t* delimiters;
        // Affects only an empty part at the very end. Empty parts at the front or in the middle
        // are kept either way, and an empty text still yields one empty part.
        bool keepTrailingEmpty;
        std::vector<std::u16string> parts;
    };
    const Case cases[] = {
        {u"a\t\tb\t", u"\t", false, {u"a", u"", u"b"}},
        {u"a\t\tb\t", u"\t", true, {u"a", u"", u"b", u""}},
        {u"abc", u"\t", true, {u"abc"}},
        {u"", u"\t", false, {u""}},
        {u"\tx", u"\t", false, {u"", u"x"}},
        {u"a;b,c", u",;", false, {u"a", u"b", u"c"}},
        {u"\n", u"\n", false, {u""}},
    };
    for (const Case& c : cases)
    {
        StringArray parts;
        // The leftover element must be gone after Split, which replaces the array's contents
        // rather than adding to them.
        parts.Add(WideString(u"stale"));
        EXPECT_EQ(WideString(c.text).Split(parts, c.delimiters, c.keepTrailingEmpty), int(c.parts.size()));
        const StringArray array = WideString(c.text).SplitToArray(c.delimiters, c.keepTrailingEmpty);
        std::vector<std::u16string> texts;
        std::vector<std::u16string> arrayTexts;
        // Collecting the texts first turns a wrong number of parts into a plain mismatch instead
        // of an access beyond the array.
        for (ULONG i = 0; i < parts.GetCount(); ++i)
            texts.push_back(Text(*parts.GetAt(i)));
        for (ULONG i = 0; i < array.GetCount(); ++i)
            arrayTexts.push_back(Text(*array.GetAt(i)));
        EXPECT_EQ(texts, c.parts) << Text(WideString(c.text)).size();
        EXPECT_EQ(arrayTexts, c.parts);
    }
}

TEST(ReplaceText, ReplacesUpToTheCountAndNeverInsideAReplacement)
{
    struct Case
    {
        const char16_t* text;
        const char16_t* find;
        const char16_t* replacement;
        // -1 sets no limit and 0 replaces nothing.
        int maxCount;
        int replaced;
        const char16_t* result;
    };
    const Case cases[] = {
        {u"a-b-c", u"-", u"+", -1, 2, u"a+b+c"},      {u"a-b-c", u"-", u"+", 1, 1, u"a+b-c"},
        {u"xx", u"x", u"xx", -1, 2, u"xxxx"},         {u"a-b", u"-", u"+", 0, 0, u"a-b"},
        {u"a-b", u"", u"+", -1, 0, u"a-b"},           {u"a-b", u"-", u"", -1, 0, u"a-b"},
        {u"abab", u"ab", u"b", -1, 2, u"bb"},         {u"none", u"-", u"+", -1, 0, u"none"},
    };
    for (const Case& c : cases)
    {
        WideString s(c.text);
        // The search resumes behind each inserted replacement: "xx" with "x" to "xx" gives "xxxx"
        // after two replacements instead of running on. An empty search text or an empty
        // replacement leaves the string alone and returns 0, so this call can't be used to delete
        // text.
        EXPECT_EQ(s.ReplaceText(c.find, c.replacement, c.maxCount), c.replaced) << Text(WideString(c.text)).size();
        EXPECT_EQ(Text(s), c.result);
    }
}

TEST(StartsWithAndAppendChar, ComparePrefixesAndAppendOneUnit)
{
    const WideString text(u"Framework.Button");
    EXPECT_TRUE(text.StartsWith(u"Framework."));
    EXPECT_TRUE(text.StartsWith(u""));
    EXPECT_TRUE(text.StartsWith(text));
    EXPECT_FALSE(text.StartsWith(u"Framework.Buttons"));
    EXPECT_FALSE(text.StartsWith(u"framework"));
    WideString built(u"ab");
    // Appending a zero unit adds nothing, so the text stays "abc".
    built.AppendChar(u'c').AppendChar(0);
    EXPECT_EQ(Text(built), u"abc");
    EXPECT_EQ(Text(text), u"Framework.Button") << "a shared buffer is left alone";
}

TEST(Trims, RemoveWhitespaceOrTheGivenCharacters)
{
    struct Case
    {
        const char16_t* text;
        std::function<WideString(const WideString&)> trim;
        const char16_t* expected;
    };
    // On a text of nothing but whitespace TrimLeft returns it unchanged, whereas Trim returns an
    // empty string; the first two rows pin this difference.
    const auto left = [](const WideString& s) { return s.TrimLeft(); };
    const auto both = [](const WideString& s) { return s.Trim(); };
    // Given a set, TrimRight removes only those characters: "a. " keeps its dot because the space
    // after it is not in the set.
    const auto dots = [](const WideString& s) { return s.TrimRight(u"."); };
    const Case cases[] = {
        {u"   ", left, u"   "},     {u"   ", both, u""}, {u" a b \r\n", both, u"a b"},
        {u"\t\r\nx ", left, u"x "}, {u"x", both, u"x"},  {u"", both, u""},
        {u"end...", dots, u"end"},  {u"...", dots, u""}, {u".a.", dots, u".a"},
        {u"a. ", dots, u"a. "},
    };
    for (const Case& c : cases)
    {
        const WideString s(c.text);
        EXPECT_EQ(Text(c.trim(s)), c.expected);
        EXPECT_EQ(Text(s), c.text);
    }
    EXPECT_EQ(Text(WideString(u"ab").TrimRight(WideString())), u"ab");
}

TEST(Searches, FindTextsAndCharactersOfASet)
{
    const WideString s(u"abcabc");
    EXPECT_EQ(s.Find(u"bc"), 1);
    EXPECT_EQ(s.Find(u"cab"), 2);
    EXPECT_EQ(s.Find(u""), 0);
    EXPECT_EQ(s.Find(u"abcabcd"), -1);
    EXPECT_EQ(s.Find(u"x"), -1);
    // The second argument is where the search starts, but the result counts from the beginning of
    // the text: 3, not 1. Starting at the length finds nothing, and neither does an empty set,
    // while Find reports an empty text at 0.
    EXPECT_EQ(NarrowString("a,b;c").FindOneOf(",;", 2), 3);
    EXPECT_EQ(NarrowString("a,b;c").FindOneOf(",;", 0), 1);
    EXPECT_EQ(NarrowString("a,b;c").FindOneOf("xyz", 0), -1);
    EXPECT_EQ(NarrowString("a,b;c").FindOneOf(",;", 5), -1);
    EXPECT_EQ(NarrowString("a,b;c").FindOneOf("", 0), -1);
    EXPECT_EQ(NarrowString("one two two").Find("two"), 4);
}

TEST(Ordering, IsByUnsignedCodeUnitsWithPrefixesFirst)
{
    struct Case
    {
        const char16_t* a;
        const char16_t* b;
        bool less;
    };
    // U+FFFF against U+00FF catches a signed comparison, which would read 0xFFFF as -1 and order
    // it first. "B" before "a" shows that case is not folded.
    const Case cases[] = {
        {u"ab", u"abc", true},   {u"abc", u"ab", false},  {u"B", u"a", true},
        {u"a", u"B", false},     {u"", u"a", true},       {u"a", u"", false},
        {u"", u"", false},       {u"abc", u"abc", false}, {u"\uFFFF", u"\u00FF", false},
        {u"z", u"\u00E4", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WideString(c.a) < WideString(c.b), c.less) << Text(WideString(c.a)).size();
    const WideString s(u"x");
    const WideString same = s;
    // A string must not be less than itself, here with both sides on one buffer; ordered
    // containers rely on that.
    EXPECT_FALSE(s < same);
    EXPECT_FALSE(WideStringLess()(s, same));
    EXPECT_TRUE(WideStringLess()(WideString(u"a"), WideString(u"b")));
    // High bytes order after ASCII in the narrow form too.
    EXPECT_TRUE(NarrowString("z") < NarrowString("\xC3\xA4"));
}

TEST(Equality, ComparesUnitByUnit)
{
    const WideString empty;
    const WideString a(u"a");
    // A null pointer compares as an empty text, so it equals an empty string and differs from any
    // other.
    EXPECT_TRUE(empty == static_cast<const WCHAR*>(nullptr));
    EXPECT_TRUE(empty == u"");
    EXPECT_FALSE(a == static_cast<const WCHAR*>(nullptr));
    EXPECT_FALSE(a == u"");
    EXPECT_TRUE(a == u"a");
    EXPECT_FALSE(a == u"ab");
    EXPECT_FALSE(WideString(u"ab") == u"a");
    EXPECT_FALSE(a == u"A");
    EXPECT_TRUE(WideString(u"abc") == WideString(u"abc"));
    EXPECT_FALSE(WideString(u"abc") == WideString(u"abd"));
    // These two have different buffers, so equality can't be decided by comparing pointers alone.
    EXPECT_TRUE(empty == WideString(WCHAR(0)));
}

TEST(Delete, RemovesOnlyARangeWithinTheText)
{
    struct Case
    {
        unsigned position;
        unsigned count;
        bool removed;
        const char16_t* after;
    };
    // The position must lie inside the text even when nothing is to be removed: {1, 0} succeeds
    // and {3, 0} does not. A range running past the end is refused whole, not shortened. In the
    // last two rows position + count wraps to 0 and 1, so a check on the bare sum would let them
    // through.
    const Case cases[] = {
        {1, 2, true, u"a"},
        {0, 3, true, u""},
        {0, 1, true, u"bc"},
        {1, 0, true, u"abc"},
        {3, 0, false, u"abc"},
        {2, 2, false, u"abc"},
        {1, 0xFFFFFFFFu, false, u"abc"},
        {0xFFFFFFFFu, 2, false, u"abc"},
    };
    for (const Case& c : cases)
    {
        WideString s(u"abc");
        EXPECT_EQ(s.Delete(c.position, c.count), c.removed) << c.position << "," << c.count;
        EXPECT_EQ(Text(s), c.after) << c.position << "," << c.count;
    }
}

TEST(ReplaceChars, ReplacesEveryCharacterOfTheSet)
{
    WideString s(u"a b.c");
    const WideString shared = s;
    EXPECT_EQ(Text(s.ReplaceChars(u". ", u'_')), u"a_b_c");
    EXPECT_EQ(Text(shared), u"a b.c");
    // A zero replacement is ignored, as it would cut the text short. The expected "a_b_c" also
    // shows that the first call changed the string in place.
    EXPECT_EQ(Text(s.ReplaceChars(u"_", 0)), u"a_b_c");
    EXPECT_EQ(Text(WideString().ReplaceChars(u"x", u'y')), u"");
}

TEST(RemoveAll, TakesOutEveryOccurrenceAndCountsThem)
{
    struct Case
    {
        const WCHAR* text;
        WCHAR unit;
        const WCHAR* left;
        int removed;
    };
    const Case cases[] = {
        {u"a\r\nb\r\n", u'\r', u"a\nb\n", 2},
        {u"\n\n\n", u'\n', u"", 3},
        {u"abc", u'x', u"abc", 0},
        {u"", u'a', u"", 0},
        {u"abc", 0, u"abc", 0},
    };
    for (const Case& c : cases)
    {
        WideString s(c.text);
        const WideString shared = s;
        // Asking for the zero unit removes nothing; the terminator is not part of the text.
        EXPECT_EQ(s.RemoveAll(c.unit), c.removed);
        EXPECT_EQ(Text(s), c.left);
        EXPECT_EQ(Text(shared), c.text);
    }
    NarrowString narrow("x-y-");
    EXPECT_EQ(narrow.RemoveAll('-'), 2);
    EXPECT_EQ(Text(narrow), "xy");
    WideString locked(u"a-b");
    locked.Lock(0);
    EXPECT_EQ(locked.RemoveAll(u'-'), 1);
    EXPECT_EQ(Text(locked), u"ab");
}

TEST(CaseMapping, ChangesOnlyAsciiLetters)
{
    const WideString wide(u"b\u00E4Z1");
    EXPECT_EQ(Text(wide.ToUpper()), u"B\u00E4Z1");
    EXPECT_EQ(Text(wide.ToLower()), u"b\u00E4z1");
    EXPECT_EQ(Text(wide), u"b\u00E4Z1");
    EXPECT_EQ(Text(NarrowString("b\xC3\xA4z").ToUpper()), "B\xC3\xA4Z");
    // The neighbours of each letter range stay as they are.
    EXPECT_EQ(Text(NarrowString("@AZ[`az{").ToLower()), "@az[`az{");
    EXPECT_EQ(Text(NarrowString("@AZ[`az{").ToUpper()), "@AZ[`AZ{");
    EXPECT_EQ(WideString().ToUpper().GetBuffer(), WideString::GetEmpty().GetBuffer());
}

TEST(IsEmpty, LooksAtTheFirstUnit)
{
    EXPECT_TRUE(WideString().IsEmpty());
    EXPECT_FALSE(WideString(u"x").IsEmpty());
    WideString locked(u"abc");
    // Only the first unit is overwritten and Unlock has not run yet, so IsEmpty can't rely on a
    // stored length.
    locked.Lock(0)[0] = 0;
    EXPECT_TRUE(locked.IsEmpty());
    locked.Unlock();
}

TEST(ToDouble, ReadsTheLeadingNumber)
{
    struct Case
    {
        const char16_t* text;
        double value;
    };
    const Case cases[] = {
        {u"44100", 44100.0}, {u"  -2.5e2x", -250.0}, {u"+.5", 0.5}, {u"abc", 0.0},
        {u"", 0.0},          {u"12\u00E434", 12.0},  {u"1,5", 1.0}, {u"\t7", 7.0},
    };
    // Parsing skips leading whitespace and stops at the first unit that does not fit: "  -2.5e2x"
    // gives -250 and "1,5" gives 1, as only a point separates decimals. Text without a number
    // gives 0, so callers can't tell it from a real zero.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(WideString(c.text).ToDouble(), c.value) << Text(WideString(c.text)).size();
}

// ---- Between the forms ------------------------------------------------------------------------
TEST(Forms, ConvertIntoEachOther)
{
    // The last character lies outside the 16-bit range, so it takes a surrogate pair in the wide
    // form and must become one four-byte UTF-8 sequence, not two of three bytes.
    const WideString wide(u"a\u00E9\U0001F600");
    const NarrowString narrow = wide.ToNarrow();
    EXPECT_EQ(Text(narrow), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(Text(NarrowString(wide)), Text(narrow));
    EXPECT_EQ(Text(WideString(narrow)), Text(wide));
    EXPECT_EQ(Text(WideString("a\xC3\xA9")), u"a\u00E9");
    EXPECT_EQ(Text(NarrowString(u"\u00E9")), "\xC3\xA9");
    EXPECT_EQ(WideString(NarrowString()).GetBuffer(), WideString::GetEmpty().GetBuffer());

    WideString inserted(u"ac");
    // The limit counts source bytes and not characters: two bytes for U+00E9 and one for 'x',
    // which leaves "yz" out.
    EXPECT_EQ(inserted.Insert(1, "\xC3\xA9xyz", 3), S_OK);
    EXPECT_EQ(Text(inserted), u"a\u00E9xc");
    EXPECT_EQ(inserted.Insert(9, "b", NoLengthLimit), E_INVALIDARG);
}

TEST(AssignNarrow, ConvertsAtMostTheGivenBytes)
{
    WideString s(u"old");
    // Three bytes cover 'h' and the two-byte U+00E9, so the limit falls between characters.
    s.AssignNarrow("h\xC3\xA9llo", 3);
    EXPECT_EQ(Text(s), u"h\u00E9");
    s.AssignNarrow("abc", 0);
    EXPECT_EQ(s.GetBuffer(), WideString::GetEmpty().GetBuffer());

    // In place when locked.
    WideString locked(u"xxxxxx");
    const WCHAR* storage = locked.Lock(0);
    // Five bytes decode to three units, which fit the storage locked for "xxxxxx", so the pointer
    // stays the same.
    locked.AssignNarrow("\xC3\xA9t\xC3\xA9", NoLengthLimit);
    EXPECT_EQ(locked.GetBuffer(), storage);
    EXPECT_EQ(Text(locked), u"\u00E9t\u00E9");
    locked.Unlock();
}

TEST(AssignCounted, AnEmptyRangeIsNeverRead)
{
    // The range ends where the allocation does: reading its first unit would overflow.
    const std::unique_ptr<char[]> bytes(new char[1]{'x'});
    const std::unique_ptr<WCHAR[]> units(new WCHAR[1]{u'x'});
    WideString wide(u"old");
    wide.Assign(bytes.get() + 1, 0);
    EXPECT_TRUE(wide.IsEmpty());
    // Set back to a non-empty text, so that each IsEmpty check proves its own call emptied the
    // string.
    wide = WideString(u"old");
    wide.Assign(units.get() + 1, 0);
    EXPECT_TRUE(wide.IsEmpty());
    wide = WideString(u"old");
    wide.AssignNarrow(bytes.get() + 1, 0);
    EXPECT_TRUE(wide.IsEmpty());
    NarrowString narrow("old");
    narrow.Assign(bytes.get() + 1, 0);
    EXPECT_TRUE(narrow.IsEmpty());
}

TEST(NarrowOverABuffer, SharesItAndCutsItAtTheFirstZero)
{
    IBufferRCPtr buffer;
    CreateLIBuffer<1, 0>(buffer, 5, 0, false);
    std::memcpy(buffer->GetData(), "hi\0xx", 5);
    const NarrowString s(buffer);
    EXPECT_EQ(Text(s), "hi");
    EXPECT_EQ(s.GetBuffer(), buffer->GetData());
    // Building the string shrinks the caller's buffer itself, from 5 bytes to "hi" and its
    // terminator. Whoever still holds the buffer sees the new size.
    EXPECT_EQ(buffer->GetSize(), 3u);

    // Without a zero the buffer gains one.
    IBufferRCPtr unterminated;
    CreateLIBuffer<1, 0>(unterminated, 3, 0, false);
    std::memcpy(unterminated->GetData(), "abc", 3);
    EXPECT_EQ(Text(NarrowString(unterminated)), "abc");
    EXPECT_EQ(unterminated->GetSize(), 4u);

    // A buffer held locked by its owner is copied.
    IBufferRCPtr locked;
    CreateLIBuffer<1, 0>(locked, 4, 0, false);
    std::memcpy(locked->GetData(), "xyz", 4);
    // Marks the buffer as one whose holder may still write to it; sharing it would let those
    // writes show up in the string.
    locked->SetUnshareable(true);
    const NarrowString copy(locked);
    EXPECT_NE(copy.GetBuffer(), locked->GetData());
    EXPECT_EQ(Text(copy), "xyz");
    locked->SetUnshareable(false);
}

// A buffer that can never be copied, to reach the failure of Lock.
class UncopyableBuffer final : public LBufferT<1, 128, 8, char*>
{
public:
    UncopyableBuffer() : LBufferT(4, 0, true) { std::memcpy(GetData(), "abc", 4); }
    // Lock needs a clone whenever its buffer is shared, so throwing here makes that step fail.
    void Clone(IBufferRCPtr&, ULONG, ULONG) const override { throw Exception<std::bad_alloc>("no memory"); }
};

TEST(Lock, RaisesARuntimeErrorWhenNoPrivateCopyCanBeMade)
{
    // The test's own reference keeps the buffer shared with the string; without it Lock would have
    // no need for a copy.
    const IBufferRCPtr buffer(new UncopyableBuffer());
    NarrowString s(buffer);
    try
    {
        s.Lock(0);
        FAIL() << "Lock made no copy but did not raise";
    }
    catch (const std::runtime_error& e)
    {
        // A position of 0 means the message starts with this prefix. The bad_alloc from Clone must
        // arrive as a runtime_error whose text names Lock.
        EXPECT_EQ(std::string(e.what()).rfind("Runtime Error : ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("Lock"), std::string::npos) << e.what();
    }
    // The failed Lock must leave the string on its old buffer, with the text intact and no lock
    // held.
    EXPECT_EQ(s.GetBuffer(), buffer->GetData());
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(s.Unlock(), S_FALSE);
}

// ---- Adaptors ---------------------------------------------------------------------------------
TEST(Adaptors, GiveTheTextOfObjectsAndWrappedStrings)
{
    using StringWrapper = LWrapperStringable<WideString, &StringToString, LTaggableObject>;
    const RCPtr<StringWrapper> wrapped(new StringWrapper(u"Line 1/2"));
    EXPECT_EQ(wrapped->ToString(), u"Line 1/2");
    EXPECT_EQ(Text(IStringableToString(wrapped)), u"Line 1/2");
    // A null object gives the shared empty string, so callers need no check of their own.
    EXPECT_EQ(IStringableToString(nullptr).GetBuffer(), WideString::GetEmpty().GetBuffer());
}

// ---- Threads ----------------------------------------------------------------------------------
TEST(Threads, ShareBuffersAndFormatSafely)
{
    const WideString shared(u"shared text");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The threads copy and release one buffer at the same time, which puts its reference count
    // under contention, and each append must detach before it writes. The index is captured by
    // value because the loop goes on changing it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 500; ++i)
                {
                    WideString copy = shared;
                    copy += WideString::FromInt(t, -1);
                    const WideString formatted = WideString::Format(u"%s/%d", shared.GetBuffer(), i);
                    const NarrowString narrow = NarrowString::Format("%d-%d", t, i);
                    // The thread number is a single digit, so the copy grows by exactly one. The
                    // formatted text adds a slash and at least one digit to the 11 units, so it
                    // has 13 or more, and the shortest narrow result is "0-0". Failures are only
                    // counted here and asserted once after the join.
                    if (copy.GetLength() != shared.GetLength() + 1 ||
                        formatted.GetLength() <= shared.GetLength() + 1 || narrow.GetLength() < 3)
                        ++wrong;
                }
            });
    // All threads must be joined before the strings and the counter they capture by reference go
    // out of scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Text(shared), u"shared text");
}
} // namespace
