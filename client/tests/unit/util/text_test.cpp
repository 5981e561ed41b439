/*
 * Tables of inputs with expected results, and a few single calls, fix how the text helpers treat
 * white space, UTF-8 validity, ASCII case and substring replacement. Where a helper works on bytes
 * and a counterpart on scalar values, one row is run through both, so the two forms are held to
 * the same answer. Failure messages put the input in brackets, which makes blanks at its ends
 * visible.
 */
#include "lib/util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The behaviour the image-generation and output-store modules rely on.

namespace {

namespace text = corvane::text;

// U+FFFD, the replacement character, as its three UTF-8 bytes. Expected lossy texts repeat it once
// for each invalid byte, not once per broken sequence.
const std::string kBad = "\xEF\xBF\xBD";

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", ""},
        {" a b ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u3000模型\u3000", "模型"},
        {"\u00a0\u0085\u1680x\u2000\u200a\u2028\u2029\u202f\u205f", "x"},
        // Zero-width space is not white space.
        {"\u200bx\u200b", "\u200bx\u200b"},
        // Invalid bytes stop the trim; a cut-off U+3000 is not a space.
        {" \xff ", "\xff"},
        {"x\xe3\x80", "x\xe3\x80"},
        {"\x80 x", "\x80 x"},
        {"\xe3\xe3\x80\x80", "\xe3"},
        {"😀 ", "😀"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim(c.in), c.want) << "[" << c.in << "]";
        // The scalar-value form agrees wherever the text is valid.
        if (text::is_valid_utf8(c.in)) {
            // Only valid rows can make this round trip: to_u32 turns an invalid byte into U+FFFD,
            // so "\xff" would come back as three other bytes.
            EXPECT_EQ(text::to_utf8(text::trim(text::to_u32(c.in))), c.want) << "[" << c.in << "]";
        }
    }
    EXPECT_EQ(text::trim_start(" \u3000a "), "a ");
    EXPECT_EQ(text::trim_end(" a\u3000 "), " a");
    // Lengths count bytes, not characters: U+3000 takes three and U+00A0 two. Zero means that no
    // white space stands at that end.
    EXPECT_EQ(text::leading_space_len("\u3000a"), 3u);
    EXPECT_EQ(text::trailing_space_len("a\u00a0"), 2u);
    EXPECT_EQ(text::trailing_space_len("a\u200b"), 0u);
}

TEST(Text, BlankAndTrimByTheTwoRules) {
    struct Case {
        std::string in;
        bool blank, blank_ascii;
        std::string trim_ascii;
    };
    // The two rules part at U+3000: it is blank by the Unicode rule but is kept by the ASCII one,
    // which knows only space, \t, \n, \v, \f and \r.
    const std::vector<Case> cases = {
        {"", true, true, ""},
        {" \t\n\v\f\r", true, true, ""},
        {"\u3000", true, false, "\u3000"},
        {" \u3000a\u00a0 ", false, false, "\u3000a\u00a0"},
        {"\t x \r\n", false, false, "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::blank(c.in), c.blank) << "[" << c.in << "]";
        EXPECT_EQ(text::blank_ascii(c.in), c.blank_ascii) << "[" << c.in << "]";
        EXPECT_EQ(text::trim_ascii(c.in), c.trim_ascii) << "[" << c.in << "]";
    }
}

TEST(Text, Utf8ValidityAndLossyDecoding) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::vector<Case> cases = {
        {"", true, ""},
        {"abc", true, "abc"},
        {"中文", true, "中文"},
        {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
        {"a\xffz", false, "a" + kBad + "z"},
        {"\x80", false, kBad},
        // Each byte of a cut-off, over-long, surrogate or out-of-range sequence is replaced on its own.
        {"\xe2\x82", false, kBad + kBad},
        {"\xc0\x80", false, kBad + kBad},
        {"\xed\xa0\x80", false, kBad + kBad + kBad},
        {"\xf4\x90\x80\x80", false, kBad + kBad + kBad + kBad},
        {"\xf8\x88\x80\x80\x80", false, kBad + kBad + kBad + kBad + kBad},
        {"中\xe4\xb8", false, "中" + kBad + kBad},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << "[" << c.in << "]";
        EXPECT_EQ(text::utf8_lossy(c.in), c.lossy) << "[" << c.in << "]";
        EXPECT_EQ(text::to_utf8(text::to_u32(c.in)), c.lossy) << "[" << c.in << "]";
    }
    EXPECT_EQ(text::to_u32("a中😀"), std::u32string(U"a中😀"));
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytesAlone) {
    struct Case {
        std::string in, lower;
    };
    const std::vector<Case> lower = {
        {"", ""}, {"Content-TYPE", "content-type"}, {"ÀÉ-Z@[`{", "ÀÉ-z@[`{"}, {"İ", "İ"}, {"QWEN-Image", "qwen-image"},
    };
    struct Pair {
        std::string a, b;
        bool equal;
    };
    // '@' and '`', like '[' and '{', differ by 0x20 just as 'A' and 'a' do, but lie next to the
    // letter ranges. A comparison that merely ignored that bit would call them equal.
    const std::vector<Pair> pairs = {
        {"", "", true},          {"Content-Type", "content-type", true}, {"abc", "abcd", false},
        {"À", "à", false},       {"@", "`", false},                      {"[", "{", false},
        {"Qwen-Image-3.0-PRO", "qwen-image-3.0-pro", true},
    };
    for (const auto& c : lower) EXPECT_EQ(text::ascii_lower(c.in), c.lower) << "[" << c.in << "]";
    for (const auto& p : pairs) EXPECT_EQ(text::iequals_ascii(p.a, p.b), p.equal) << "[" << p.a << "] [" << p.b << "]";
    EXPECT_EQ(text::ascii_upper("gpt-image-1 é"), "GPT-IMAGE-1 é");
}

TEST(Text, ReplaceAllAndAffixes) {
    EXPECT_EQ(text::replace_all("a-b-c", "-", "--"), "a--b--c");
    // Matches are taken from the left without overlap: the first two letters become "b" and the
    // third is left over. An empty pattern, in the next case, changes nothing.
    EXPECT_EQ(text::replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(text::replace_all("abc", "", "x"), "abc");
    EXPECT_TRUE(text::starts_with("data:image/png", "data:"));
    EXPECT_FALSE(text::starts_with("da", "data:"));
    EXPECT_TRUE(text::ends_with("x.json.tmp", ".tmp"));
    EXPECT_FALSE(text::ends_with("tmp", ".tmp"));
    EXPECT_TRUE(text::contains("a;base64,b", ";base64,"));
}

}  // namespace
