// SPDX-License-Identifier: MIT
#include "geodata/koString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// A default string, a null pointer and "" all lead to the same buffer, whose count of -1 marks it
// as not counted.
TEST(koString, EmptyStringsShareOneUncountedBuffer)
{
    koString a;
    koString b(nullptr);
    koString c("");
    EXPECT_TRUE(a.IsSharedEmpty());
    EXPECT_TRUE(b.IsSharedEmpty());
    EXPECT_TRUE(c.IsSharedEmpty());
    EXPECT_EQ(a.GetRefCount(), -1);
    {
        // Creating and destroying these copies must leave the count at -1. If it were counted, a
        // release could bring it to the value at which the buffer is freed.
        koString copies[8] = {a, a, b, c, a, a, a, a};
        for (const koString& s : copies)
            EXPECT_TRUE(s.IsSharedEmpty());
    }
    EXPECT_EQ(a.GetRefCount(), -1);
    EXPECT_STREQ(a.c_str(), "");
    EXPECT_EQ(a.GetLength(), 0);
    EXPECT_TRUE(a.IsEmpty());
}

// Capacity leaves out the terminator and has no slack: 5 for "hello", then 5 + 6 = 11 after the
// append. Repeated appends therefore cannot count on spare room.
TEST(koString, FreshBufferIsExactlyAsLongAsTheText)
{
    koString s("hello");
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_EQ(s.GetCapacity(), 5);
    EXPECT_EQ(s.GetRefCount(), 1);
    s += " world";
    EXPECT_EQ(s.GetCapacity(), 11);
    EXPECT_TRUE(s == "hello world");
}

// Each change is made to the second of two strings sharing a buffer. The first must keep its text,
// and its count must fall from 2 to 1 because the second has moved to a buffer of its own.
TEST(koString, CopiesShareUntilOneChanges)
{
    struct Case
    {
        const char* name;
        void (*change)(koString&);
        const char* expected;
    };
    const Case cases[] = {
        {"append", [](koString& s) { s += "!"; }, " ab c !"},
        {"append string", [](koString& s) { s += koString("x"); }, " ab c x"},
        {"replace char", [](koString& s) { s.ReplaceCharAt(1, 'X'); }, " Xb c "},
        {"strip trailing", [](koString& s) { s.StripTrailingSpace(); }, " ab c"},
        {"strip leading", [](koString& s) { s.StripLeadingSpace(); }, "ab c "},
        {"replace text", [](koString& s) { s.ReplaceText("b", "BB", true); }, " aBB c "},
        {"format", [](koString& s) { s.Sprintf("%d", 42); }, "42"},
        {"assign text", [](koString& s) { s = "new"; }, "new"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koString first(" ab c ");
        koString second;
        second = first;
        // Comparing the pointers, not the text, proves that assignment shared the buffer instead
        // of copying it.
        EXPECT_EQ(first.c_str(), second.c_str());
        EXPECT_EQ(first.GetRefCount(), 2);
        c.change(second);
        EXPECT_STREQ(first.c_str(), " ab c ");
        EXPECT_STREQ(second.c_str(), c.expected);
        EXPECT_EQ(first.GetRefCount(), 1);
    }
}

// Assignment must not drop the old buffer before taking the new one: here they are the same, and
// its count is 1, so it would be freed while still needed.
TEST(koString, SelfAssignmentChangesNothing)
{
    koString s("abc");
    const char* before = s.c_str();
    koString& alias = s;
    s = alias;
    EXPECT_EQ(s.c_str(), before);
    EXPECT_EQ(s.GetRefCount(), 1);
    EXPECT_TRUE(s == "abc");
}

TEST(koString, AssignAndAppendFromOwnCharacters)
{
    koString s("abcdef");
    // The source lies inside the destination's own buffer, so the characters must be moved or
    // copied before they are overwritten or released.
    s = s.c_str() + 2;
    EXPECT_TRUE(s == "cdef");
    koString shared = s;
    s += s.c_str(); // shared buffer: a fresh one is built before the old is dropped
    EXPECT_TRUE(s == "cdefcdef");
    EXPECT_TRUE(shared == "cdef");
    // After the previous append s has a buffer of its own, so this covers the unshared case: 8
    // characters read from the same buffer that must grow to 16.
    s += s;
    EXPECT_TRUE(s == "cdefcdefcdefcdef");
}

// Counts of zero or less give the shared empty buffer, and counts at or above the length share the
// source's buffer. Only a true part, such as "ab", needs new storage.
TEST(koString, FirstAndLastChars)
{
    koString s("abcdef");
    EXPECT_TRUE(s.FirstChars(-3).IsSharedEmpty());
    EXPECT_TRUE(s.LastChars(-1).IsSharedEmpty());
    EXPECT_TRUE(s.FirstChars(0).IsSharedEmpty());
    EXPECT_TRUE(s.FirstChars(2) == "ab");
    EXPECT_TRUE(s.LastChars(2) == "ef");
    koString whole = s.FirstChars(6);
    EXPECT_EQ(whole.c_str(), s.c_str());
    koString whole2 = s.LastChars(100);
    EXPECT_EQ(whole2.c_str(), s.c_str());
    // The three holders are s, whole and whole2; the short pieces above have no part in this
    // buffer.
    EXPECT_EQ(s.GetRefCount(), 3);
}

TEST(koString, ComparisonAndSearch)
{
    koString s("path/to/file.txt");
    EXPECT_TRUE(s == "path/to/file.txt");
    EXPECT_TRUE("path/to/file.txt" == s);
    EXPECT_FALSE(s != koString("path/to/file.txt"));
    EXPECT_TRUE(s != "Path/to/file.txt");
    EXPECT_TRUE(s != koString("path"));
    EXPECT_TRUE(koString() == "");
    EXPECT_EQ(s.FindLastChar('/'), 7);
    EXPECT_EQ(s.FindLastChar('#'), -1);
    koString a("x"), b("x");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    // The first differing byte decides, not the length. Where one string is a prefix of the other,
    // the shorter comes first.
    EXPECT_TRUE(koString("ab") < koString("b"));
    EXPECT_TRUE(koString("a") < koString("ab"));
    EXPECT_TRUE(koString("\x7F") < koString("\x80")); // bytes compare unsigned
    EXPECT_FALSE(koString("b") < koString("ab"));
}

// The rule is one optional sign followed by nothing but digits, and the digits may be missing.
// Empty text and a lone sign therefore pass, so a caller that needs a number must check for a
// digit itself.
TEST(koString, IsIntegerText)
{
    const struct
    {
        const char* text;
        bool expected;
    } cases[] = {{"", true},     {"+", true},  {"-", true},    {"007", true}, {"-12", true},
                 {"+5", true},   {"1.5", false}, {" 1", false}, {"12a", false}, {"--1", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(koString(c.text).IsIntegerText(), c.expected);
    }
}

TEST(koString, StripSpace)
{
    koString spaces("   \t ");
    spaces.StripTrailingSpace();
    EXPECT_EQ(spaces.GetLength(), 0);
    // Stripping everything sets the length to 0 but keeps the string's own buffer. Test for
    // emptiness by length, not with IsSharedEmpty.
    EXPECT_FALSE(spaces.IsSharedEmpty());
    EXPECT_STREQ(spaces.c_str(), "");

    koString s(" \t a b \r\n");
    s.StripTrailingSpace();
    EXPECT_STREQ(s.c_str(), " \t a b");
    s.StripLeadingSpace();
    EXPECT_STREQ(s.c_str(), "a b");

    koString high("a\xA0");
    high.StripTrailingSpace(); // bytes above 0x7F are never white space
    EXPECT_EQ(high.GetLength(), 2);
}

TEST(koString, ReplaceText)
{
    koString s("a-x-b-x-c");
    EXPECT_EQ(s.ReplaceText("x", "[x]", true), 2);
    EXPECT_STREQ(s.c_str(), "a-[x]-b-[x]-c");

    koString t("a-x-b-x-c");
    EXPECT_EQ(t.ReplaceText("x", "[x]", false), 1);
    EXPECT_STREQ(t.c_str(), "a-[x]-b-x-c");

    koString u("aaaa");
    // The search goes on after each replacement and does not look at the result again. "aaaa"
    // holds two separate matches and becomes "aa"; starting over from the front would replace
    // three times and leave "a".
    EXPECT_EQ(u.ReplaceText("aa", "a", true), 2);
    EXPECT_STREQ(u.c_str(), "aa");

    koString v("abc");
    // An empty pattern matches nothing. Treating it as a match at every position would never move
    // the search forward.
    EXPECT_EQ(v.ReplaceText("", "z", true), 0);
    EXPECT_EQ(v.ReplaceText("q", "z", true), 0);
    EXPECT_EQ(v.ReplaceText("abc", "", true), 1);
    EXPECT_TRUE(v.IsEmpty());

    koString w("one two");
    EXPECT_EQ(w.ReplaceText(w.c_str() + 4, "2", true), 1); // pattern inside the string itself
    EXPECT_STREQ(w.c_str(), "one 2");
}

TEST(koString, SprintfReservesTheEstimateAndSetsTheRealLength)
{
    koString s;
    s.Sprintf("%dx%s", 7, "ab");
    EXPECT_STREQ(s.c_str(), "7xab");
    EXPECT_EQ(s.GetLength(), 4);
    // The estimate allows 32 for %d, 1 for the literal x and 2 for "ab", so 35 are reserved
    // although the result has only 4 characters.
    EXPECT_EQ(s.GetCapacity(), 32 + 1 + 2);
}

TEST(koString, SprintfWithModernSizePrefixes)
{
    koString s;
    // A %s follows each number to check that the argument list is walked with the right sizes. If
    // one prefix were taken for a narrower or wider type, the next %s could fetch the wrong
    // argument.
    s.Sprintf("%lld %s %zu %s %hhd %s %jd %s", 1234567890123LL, "a", static_cast<size_t>(42), "b",
              static_cast<signed char>(-3), "c", static_cast<intmax_t>(9), "d");
    EXPECT_STREQ(s.c_str(), "1234567890123 a 42 b -3 c 9 d");
    s.Sprintf("%E|%s|%Lf|%s", 1.5, "x", 2.5L, "y");
    EXPECT_STREQ(s.c_str(), "1.500000E+00|x|2.500000|y");
}

TEST(koString, SprintfLongerThanTheEstimate)
{
    koString s;
    s.Sprintf("%f", 1e300); // 301 digits before the point plus ".000000"
    // 301 digits, the point and six decimals make 308, far more than a fixed allowance for one
    // number would hold.
    EXPECT_EQ(s.GetLength(), 308);
    EXPECT_GE(s.GetCapacity(), s.GetLength());
    EXPECT_EQ(std::string(s.c_str()).substr(0, 2), "10");

    std::string big(3000, 'q');
    s.Sprintf("<%s>", big.c_str());
    EXPECT_EQ(s.GetLength(), 3002);
    EXPECT_EQ(std::string(s.c_str()), "<" + big + ">");
}

TEST(koString, SprintfIntoItself)
{
    koString s("base");
    // The arguments point into the buffer being replaced, so the result must be complete before
    // the old text is overwritten or released.
    s.Sprintf("%s/%s/%s", s.c_str(), s.c_str(), "x");
    EXPECT_STREQ(s.c_str(), "base/base/x");
    koString copy = s;
    s.Sprintf("%s-%d", copy.c_str(), 1);
    EXPECT_STREQ(s.c_str(), "base/base/x-1");
    EXPECT_STREQ(copy.c_str(), "base/base/x");
    // Growing well past the old capacity while reading the old text.
    for (int i = 0; i < 6; ++i)
        s.Sprintf("%s%s", s.c_str(), s.c_str());
    // "base/base/x-1" has 13 characters, and six doublings multiply that by 64, giving 832.
    EXPECT_EQ(s.GetLength(), 13 * 64);
}

TEST(koString, Concatenation)
{
    EXPECT_TRUE((koString() + koString()).IsSharedEmpty());
    // A null pointer on either side acts as empty text, and joining two empty operands gives the
    // shared buffer back.
    EXPECT_TRUE((koString() + static_cast<const char*>(nullptr)).IsSharedEmpty());
    koString r = koString("ab") + "cd";
    EXPECT_STREQ(r.c_str(), "abcd");
    EXPECT_EQ(r.GetCapacity(), 4);
    r = "x" + r + koString("y");
    EXPECT_STREQ(r.c_str(), "xabcdy");
    r = static_cast<const char*>(nullptr) + r;
    EXPECT_STREQ(r.c_str(), "xabcdy");
}

TEST(XmlEscape, FiveEntitiesInOrder)
{
    // The ampersand must not be escaped after the other characters, or the quote's &quot; would
    // turn into &amp;quot;.
    EXPECT_STREQ(XmlEscape("a\"b&c'd<e>f").c_str(), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
    EXPECT_TRUE(XmlEscape("").IsEmpty());
    EXPECT_STREQ(XmlEscape("plain \xC3\xA4").c_str(), "plain \xC3\xA4");
}

TEST(Utf8ToWide, StrictDecoding)
{
    const struct
    {
        const char* name;
        const char* bytes;
        // Counts UTF-16 units, not characters: U+1F600 takes a surrogate pair and gives 2.
        // Malformed input gives -1.
        int expected;
        std::u16string units;
    } cases[] = {
        {"ascii", "Az", 2, u"Az"},
        {"two-byte", "\xC3\xA4", 1, u"\u00E4"},
        {"three-byte", "\xE2\x82\xAC", 1, u"\u20AC"},
        {"four-byte", "\xF0\x9F\x98\x80", 2, std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
        {"surrogate value kept", "\xED\xA0\x80", 1, std::u16string{char16_t(0xD800)}},
        {"empty", "", 0, u""},
        {"overlong C0 80", "\xC0\x80", -1, u""},
        {"overlong E0 80 80", "\xE0\x80\x80", -1, u""},
        {"missing continuation", "\xE2\x82", -1, u""},
        {"lone continuation", "\x80", -1, u""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", -1, u""},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", -1, u""},
        {"bad continuation", "\xC3\x41", -1, u""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The starting text shows what happens to the output: a failed decode leaves it alone,
        // while valid empty input replaces it with an empty string and returns 0.
        koWideString wide(u"untouched");
        EXPECT_EQ(Utf8ToWide(wide, c.bytes), c.expected);
        EXPECT_EQ(wide, c.expected < 0 ? std::u16string(u"untouched") : c.units);
    }
}

TEST(LocalFromUtf8, RoundTripAndMalformed)
{
    // The local code page here is UTF-8: valid text comes back unchanged, whatever its length in
    // bytes per character.
    const char* text = "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_STREQ(koString(text).LocalFromUtf8().c_str(), text);
    EXPECT_STREQ(LocalStringFromUtf8(text).c_str(), text);
    // Malformed bytes make the whole result empty; no valid part is kept. A lone surrogate is
    // different: it decodes but has no valid UTF-8 form, so it becomes "?" and the text after it
    // survives.
    EXPECT_TRUE(LocalStringFromUtf8("\xC0\x80").IsEmpty());
    EXPECT_TRUE(LocalStringFromUtf8(nullptr).IsEmpty());
    EXPECT_STREQ(LocalStringFromUtf8("\xED\xA0\x80x").c_str(), "?x");

    koWideString w("gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(w, u"gr\u00FC\u00DF");
    EXPECT_TRUE(koWideString("\xFF").empty());
}

TEST(SplitTokens, SkipsEmptyFields)
{
    char text[] = ",a,,bc;d,";
    std::vector<koString> out;
    out.push_back("keep");
    // Each character of the second argument is a separator by itself. Tokens are appended, so
    // "keep" stays first, and leading, doubled and trailing separators add nothing: 1 + 3 = 4
    // entries.
    SplitTokens(text, ",;", out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[0] == "keep");
    EXPECT_TRUE(out[1] == "a");
    EXPECT_TRUE(out[2] == "bc");
    EXPECT_TRUE(out[3] == "d");

    char none[] = ",,,";
    SplitTokens(none, ",", out);
    EXPECT_EQ(out.size(), 4u);
}
