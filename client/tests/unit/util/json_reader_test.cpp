#include "lib/util/json_reader.h"

#include "lib/util/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

using corvane::json_reader::parse;
using Json = nlohmann::json;

namespace {

// As gateway answers are read: nesting limited to 512.
corvane::json_reader::ReadResult read_limited(const std::string& text) { return corvane::json_reader::read(text, 512); }

// The reader must agree with nlohmann's parser: both refuse, or both give the same value of the same types.
void expect_as_nlohmann(const std::string& text) {
    const Json want = Json::parse(text, nullptr, false);
    const auto got = parse(text);
    if (want.is_discarded()) {
        EXPECT_FALSE(got.has_value()) << "accepted: " << text.substr(0, 200);
        return;
    }
    ASSERT_TRUE(got.has_value()) << "refused: " << text.substr(0, 200);
    // dump() tells unsigned, signed and float numbers apart where == does not.
    EXPECT_EQ(got->dump(), want.dump()) << text.substr(0, 200);
    EXPECT_EQ(*got, want);
}

}  // namespace

TEST(JsonReader, agrees_with_nlohmann_on_valid_and_invalid_texts) {
    const std::vector<std::string> cases = {
        // values and white space
        "null", "true", "false", " \t\r\n1 \n", "\"\"", "{}", "[]", "[ ]", "{ }", "\xEF\xBB\xBF{}",
        R"({"id":7,"kind":"invoke","cmd":"x","args":{"a":[1,2,{"b":null}],"c":"d"}})",
        R"({"a":1,"a":2})", R"({"":0})", R"([[[[]]],[{}]])",
        // numbers: the type nlohmann gives each
        "0", "-0", "12", "-12", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "1.5", "-0.0", "1e3", "1E+3", "1e-3", "2.5e-400", "4e-320", "1e999", "-1e999",
        "01", "-", "1.", ".5", "1e", "1e+", "+1", "0x10", "1.2.3", "--1", "Infinity", "NaN",
        // strings: escapes, surrogates, UTF-8, control characters
        R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u4e2d")", R"("\ud83d\ude00")", R"("\ud83d")",
        R"("\ude00")", R"("\ud83d\u0041")", R"("\ud83dx")", R"("\u12")", R"("\uZZZZ")", R"("\x")", R"("\)",
        "\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\"", "\"\xC3\"", "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"",
        "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xFF\"", "\"a\tb\"", "\"a\nb\"", "\"\x7F\"",
        std::string("\"a\0b\"", 5), "\"unterminated", "\"abcdefghijklmnopqrstuvwxyz\\\"0123456789\"",
        // structure
        "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "{\"a\":}", "[1 2]", "[1]]", "[[1]", "{}}", "1 2",
        "", " ", "nul", "truex", "[true,false,null]", "\xEF\xBB{}", "{\"a\":1}\xEF\xBB\xBF", "// c\n1", "[1]/**/",
    };
    for (const auto& c : cases) expect_as_nlohmann(c);
}

TEST(JsonReader, a_nul_byte_is_never_the_end_of_the_text) {
    // nlohmann reads a NUL between tokens as the end of its input; this reader
    // takes the text whole, so a NUL anywhere outside a string's escapes makes
    // the text no JSON document. `nlohmann` says what nlohmann's parser does.
    const struct {
        std::string text;
        bool nlohmann;
    } cases[] = {
        {std::string("\0", 1), false},
        {std::string("\0{}", 3), false},
        {std::string(" \0 1", 4), false},
        {std::string("[1,\0 2]", 7), false},
        {std::string("{\"a\"\0:1}", 8), false},
        {std::string("\"a\0b\"", 5), false},
        {std::string("{}\0", 3), true},
        {std::string("1\0", 2), true},
        {std::string("[1] \0\0", 6), true},
        {std::string("{}\0junk", 7), true},
        {std::string("\"a\"\0[", 5), true},
    };
    for (const auto& c : cases) {
        const auto shown = nlohmann::json(c.text).dump();
        EXPECT_EQ(!Json::parse(c.text, nullptr, false).is_discarded(), c.nlohmann) << shown;
        const auto got = corvane::json_reader::read(c.text);
        EXPECT_FALSE(got.value.has_value()) << shown;
        EXPECT_FALSE(got.error.empty()) << shown;
    }
    // An escaped NUL inside a string is an ordinary character.
    const auto escaped = parse(R"({"a":"x\u0000y"})");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->at("a").get<std::string>(), std::string("x\0y", 3));
}

TEST(JsonReader, agrees_with_nlohmann_on_damaged_messages) {
    const std::string seed =
        R"({"kind":"invoke","cmd":"append_model_export_chunk","id":12,"args":{"sessionId":"a-1",)"
        R"("chunkBase64":"QUJD+/9=","list":[1,-2,3.5e2,true,null,"\u4e2d\n"],"o":{"k":{}}}})";
    const std::string alphabet = "{}[]\",:\\u0123456789eE+-.tfnl \xC3\xA9\xF0\x9F";
    std::mt19937 rng(20261215);
    for (int i = 0; i < 4000; ++i) {
        std::string t = seed;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % t.size();
            const char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0: t.erase(at, 1); break;
                case 1: t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                default: t[at] = c;
            }
        }
        expect_as_nlohmann(t);
    }
}

TEST(JsonReader, reads_a_long_string_and_deep_nesting) {
    std::string big(1u << 20, 'A');
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '+';
    expect_as_nlohmann("{\"chunkBase64\":\"" + big + "\"}");
    // A quote, a backslash, a control character or a multi-byte character
    // anywhere in an 8-byte word, and anywhere in a 64-byte step.
    for (const std::size_t len : {17u, 150u}) {
        for (std::size_t at = 0; at < len; ++at) {
            for (const char* c : {"\\\"", "\\\\", "\x01", "\xC3\xA9", "\"", "\x1F", "\x20", "\x7F", "\xFF"}) {
                std::string s(len, 'b');
                s.insert(at, c);
                expect_as_nlohmann("\"" + s + "\"");
            }
        }
    }
    // Nesting far deeper than a call stack would take.
    const std::size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const auto v = parse(deep);
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(parse(std::string(depth, '[') + std::string(depth - 1, ']')).has_value());
}

TEST(JsonReader, a_refusal_says_what_and_where) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "unexpected end of input at byte 0"},
        {R"({"a":1} x)", "trailing characters after the JSON value at byte 8"},
        {R"({"a":1,})", "expected a string key at byte 7"},
        {R"([1 2])", "expected ',' or ']' at byte 3"},
        {R"({"a" 1})", "expected ':' at byte 5"},
        {"[1,", "unexpected end of input at byte 3"},
        {"{\"a\":1", "unexpected end of input in an object at byte 6"},
        {"tru", "invalid literal at byte 0"},
        {"1.", "invalid number at byte 2"},
        {"1e999", "number out of range at byte 5"},
        {"\"ctl \x01\"", "control character in a string at byte 5"},
        {"\"bad \xff\"", "invalid UTF-8 in a string at byte 5"},
        {R"("\x")", "invalid escape at byte 1"},
        {R"("\u12")", "invalid \\u escape at byte 3"},
        {R"("\ud800")", "unpaired surrogate at byte 7"},
        {R"("open)", "unterminated string at byte 5"},
    };
    for (const auto& c : cases) {
        const auto r = read_limited(c.text);
        EXPECT_FALSE(r.value) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

TEST(JsonReader, a_depth_limit_refuses_deeper_nesting) {
    const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(read_limited(nested(512)).value);
    const auto r = read_limited(nested(513));
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error, "nesting too deep at byte 512");
    EXPECT_FALSE(read_limited(R"({"a":[{"b":)" + nested(510) + "}]}").value);
    EXPECT_FALSE(read_limited(std::string(100000, '[')).value);
}

TEST(JsonReader, long_strings_survive_with_and_without_escapes) {
    const std::string big(3'000'001, 'A');
    const auto r = read_limited("{\"b64_json\":\"" + big + "\"}");
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ((*r.value)["b64_json"].get_ref<const std::string&>(), big);
    const auto e = read_limited("\"" + big + "\\/" + big + "\"");
    ASSERT_TRUE(e.value) << e.error;
    EXPECT_EQ(e.value->get_ref<const std::string&>(), big + "/" + big);
}

// Long strings are copied in pieces and the text behind each piece handed
// back. Bytes handed back are overwritten here with control characters: if
// the reader looked at them again, the value or the verdict would change.
TEST(JsonReader, long_strings_hand_back_the_text_they_were_copied_from) {
    const std::string b64 = [] {
        std::string s(20'000'003, 'A');
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = "QUJD+/09azZ"[i * 7919 % 11];
        return s;
    }();
    // The same text with every "/" escaped, as some encoders write Base64.
    std::string slashed;
    for (char c : b64) slashed += c == '/' ? std::string("\\/") : std::string(1, c);
    const std::string unicode = std::string(9'000'000, 'x') + "\\u00e9\\ud83d\\ude00" + std::string(9'000'000, 'y');
    const std::string unicode_value = std::string(9'000'000, 'x') + "\xc3\xa9\xf0\x9f\x98\x80" + std::string(9'000'000, 'y');
    // Multi-byte characters where a long string's copy is cut into pieces: a
    // three-byte one across the first 8 MiB, a two-byte one a little later.
    const std::string straddling = [] {
        std::string s(9'000'000, 'x');
        s.replace((8u << 20) - 1, 3, "\xe2\x82\xac");
        s.replace((8u << 20) + (256u << 10) + 1, 2, "\xc3\xa9");
        return s;
    }();
    struct Case {
        const char* name;
        std::string text;
        std::optional<Json> want;  // nothing: refused
        bool handed_back = true;   // false: refused before any long copy (an escaped string's end is looked for first)
    };
    const std::vector<Case> cases = {
        {"plain", "{\"data\":[{\"b64_json\":\"" + b64 + "\"}]}", Json{{"data", {{{"b64_json", b64}}}}}},
        {"escaped slashes", "{\"data\":[{\"b64_json\":\"" + slashed + "\"}]}", Json{{"data", {{{"b64_json", b64}}}}}},
        {"unicode escapes", "[\"" + unicode + "\"]", Json::array({unicode_value})},
        {"nested, two candidates and a key after them",
         "{\"a\":{\"b\":[{\"image\":\"" + b64 + "\"},{\"b64_json\":\"" + slashed + "\",\"mime_type\":\"image/png\"}]},\"z\":1}",
         Json{{"a", {{"b", {{{"image", b64}}, {{"b64_json", b64}, {"mime_type", "image/png"}}}}}}, {"z", 1}}},
        {"an escape as the last character", "\"" + b64 + "\\n\"", Json(b64 + "\n")},
        {"long runs on both sides of an escape", "[\"" + b64 + "\\/" + b64 + "\"]", Json::array({b64 + "/" + b64})},
        {"unterminated", "{\"b64_json\":\"" + slashed, std::nullopt, false},
        {"unterminated after an escaped quote", "[\"" + slashed + "\\\"]", std::nullopt, false},
        {"unterminated without escapes", "[\"" + b64, std::nullopt},
        {"multi-byte characters across the copy's piece ends", "[\"" + straddling + "\"]", Json::array({straddling})},
        {"damaged after the string", "{\"b64_json\":\"" + b64 + "\",}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        const char* const begin = text.data();
        const char* last = begin;
        int calls = 0;
        const corvane::json_reader::Consumed scribble = [&](const char* end) {
            ASSERT_GE(end, last);
            ASSERT_LE(end, begin + text.size());
            std::memset(text.data() + (last - begin), 0x01, static_cast<std::size_t>(end - last));
            last = end;
            ++calls;
        };
        const auto got = corvane::json_reader::read(text, 512, scribble);
        EXPECT_EQ(calls > 0, c.handed_back);
        if (!c.want) {
            EXPECT_FALSE(got.value);
            EXPECT_EQ(got.error, read_limited(c.text).error);
            continue;
        }
        ASSERT_TRUE(got.value) << got.error;
        EXPECT_TRUE(*got.value == *c.want);
    }
}

namespace {

namespace jr = corvane::json_reader;

// A canonical Base64 text of `n` characters (n a multiple of 4), with "/"
// at each of `slashes`.
std::string base64_text(std::size_t n, std::vector<std::size_t> slashes = {}) {
    std::string s(n, 'A');
    for (std::size_t i = 0; i + 4 < n; ++i) s[i] = "QUJD+09azZiVBORw"[i * 7919 % 16];
    s.replace(n - 4, 4, "QQ==");
    for (std::size_t at : slashes) s[at] = '/';
    return s;
}

// `s` with the character at `at` replaced by `what`.
std::string replaced(std::string s, std::size_t at, std::string_view what) {
    s.replace(at, 1, what);
    return s;
}

// The text as a JSON string's contents, with every "/" escaped.
std::string slashes_escaped(std::string_view s) {
    std::string out;
    for (char c : s) out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view b64) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(corvane::base64::decode(b64, out), corvane::base64::Error::None);
    return out;
}

// Reads `text` with long Base64 decoded: the result, given back its strings,
// must be what the plain reader gives, value or refusal alike.
jr::ReadResult read_decoding(const std::string& text, std::size_t over, const jr::Consumed& consumed = {}) {
    jr::ReadResult got = jr::read(text, jr::ReadOptions{512, consumed, over});
    const jr::ReadResult plain = read_limited(text);
    EXPECT_EQ(got.value.has_value(), plain.value.has_value()) << got.error << plain.error;
    if (!got.value || !plain.value) {
        EXPECT_EQ(got.error, plain.error);
        return got;
    }
    Json restored = *got.value;
    jr::restore_base64_strings(restored);
    EXPECT_TRUE(restored == *plain.value);
    return got;
}

}  // namespace

// Long string values that are canonical Base64 arrive as their bytes; every
// other string, and every refusal, is what the plain reader gives.
TEST(JsonReader, long_base64_values_arrive_decoded) {
    const std::string b64 = base64_text(400, {17, 102, 203, 300});
    const auto bytes = bytes_of(b64);
    const auto with = [&](std::size_t at, std::string_view what) { return replaced(b64, at, what); };
    struct Case {
        const char* name;
        std::string text;
        const char* pointer;  // the value looked at
        bool decoded;
    };
    const std::vector<Case> cases = {
        {"plain", "{\"data\":[{\"b64_json\":\"" + b64 + "\"}]}", "/data/0/b64_json", true},
        {"escaped slashes", "{\"b64_json\":\"" + slashes_escaped(b64) + "\"}", "/b64_json", true},
        {"two in an array", "[\"" + b64 + "\",\"" + slashes_escaped(b64) + "\"]", "/1", true},
        {"white space around", " [ \"" + b64 + "\" ] ", "/0", true},
        {"short", "[\"" + b64.substr(0, 64) + "\"]", "/0", false},
        {"a key", "{\"" + b64 + "\":1}", "", false},
        {"a data URL", "[\"data:image/png;base64," + b64 + "\"]", "/0", false},
        {"a line break escape", "[\"" + with(200, "\\n") + "\"]", "/0", false},
        {"a unicode escape of a slash", "[\"" + with(102, "\\u002F") + "\"]", "/0", false},
        {"an escaped slash, then a line break", "[\"" + slashes_escaped(with(350, "\\n")) + "\"]", "/0", false},
        {"a space", "[\"" + with(200, " ") + "\"]", "/0", false},
        {"padding inside", "[\"" + with(200, "=") + "\"]", "/0", false},
        {"a length that is no multiple of four", "[\"" + b64.substr(1) + "\"]", "/0", false},
        {"trailing bits", "[\"" + b64.substr(0, 396) + "QR==\"]", "/0", false},
        {"a character outside ASCII", "[\"" + with(300, "\xc3\xa9") + "\"]", "/0", false},
        {"the URL-safe alphabet", "[\"" + with(300, "-") + "\"]", "/0", false},
        {"a bad symbol at the very end", "[\"" + b64.substr(0, 396) + "QQ=-\"]", "/0", false},
        // Refusals: the plain reader's own text.
        {"unterminated", "[\"" + b64, "", false},
        {"unterminated after an escaped slash", "[\"" + slashes_escaped(b64), "", false},
        {"a control character", "[\"" + with(200, "\x01") + "\"]", "", false},
        {"an invalid escape", "[\"" + with(200, "\\x") + "\"]", "", false},
        {"invalid UTF-8", "[\"" + with(200, "\xc3") + "\"]", "", false},
        {"damaged after the string", "[\"" + b64 + "\",]", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const jr::ReadResult got = read_decoding(c.text, 64);
        if (!got.value || std::string_view(c.pointer).empty()) continue;
        const Json& v = got.value->at(Json::json_pointer(c.pointer));
        EXPECT_EQ(jr::is_decoded_base64(v), c.decoded);
        if (c.decoded) {
            EXPECT_EQ(v.get_binary(), Json::binary_t(bytes, jr::kDecodedBase64));
            EXPECT_EQ(jr::base64_text_length(v.get_binary()), b64.size());
        } else {
            EXPECT_TRUE(v.is_string());
        }
    }
    // Off by default.
    EXPECT_TRUE(read_limited("[\"" + b64 + "\"]").value->at(0).is_string());
}

// The reader scans a long string in blocks of 256 KiB: an escaped slash at
// every position modulo four around a block's end, and long texts handed back
// as they are decoded. Handed-back bytes are overwritten, so a string that
// turns out not to be Base64 after them must be read on without them.
TEST(JsonReader, long_base64_values_decode_across_blocks_and_hand_back_their_text) {
    constexpr std::size_t kBlock = 256u << 10;
    for (std::size_t at = kBlock - 3; at <= kBlock + 4; ++at) {
        SCOPED_TRACE(at);
        const std::string b64 = base64_text(kBlock + 64, {at, at + 1, at + 6});
        const auto got = read_decoding("[\"" + slashes_escaped(b64) + "\"]", 1u << 20 >> 4);
        ASSERT_TRUE(got.value);
        ASSERT_TRUE(jr::is_decoded_base64(got.value->at(0)));
        EXPECT_EQ(got.value->at(0).get_binary(), Json::binary_t(bytes_of(b64), jr::kDecodedBase64));
    }
    const std::string big = base64_text(20'000'000, {5, 9'000'001, 9'000'002});
    const auto cut = [&](std::size_t at, std::string_view what) { return replaced(big, at, what); };
    struct Case {
        const char* name;
        std::string contents;
        bool decoded;
    };
    const std::vector<Case> cases = {
        {"Base64", slashes_escaped(big), true},
        {"a line break after a long way", slashes_escaped(cut(18'000'000, "\\n")), false},
        {"a bad symbol after a long way", cut(18'000'001, "-"), false},
        {"a bad symbol in the second block after a hand-back", cut(8'650'000, "-"), false},
        {"wrong padding at the end", big.substr(0, big.size() - 4) + "Q===", false},
        {"a character outside ASCII after a long way", cut(17'999'999, "\xe2\x82\xac"), false},
        {"a control character after a long way", cut(17'999'999, "\x1f"), false},
        {"unterminated", big.substr(0, 19'999'999), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = "{\"b64_json\":\"" + c.contents + (c.name == std::string("unterminated") ? "" : "\"}");
        std::string text = whole;
        const char* const begin = text.data();
        const char* last = begin;
        int calls = 0;
        const jr::Consumed scribble = [&](const char* end) {
            ASSERT_GE(end, last);
            std::memset(text.data() + (last - begin), 0x01, static_cast<std::size_t>(end - last));
            last = end;
            ++calls;
        };
        const jr::ReadResult got = jr::read(text, jr::ReadOptions{512, scribble, 1u << 20});
        EXPECT_GT(calls, 0);
        const jr::ReadResult plain = read_limited(whole);
        ASSERT_EQ(got.value.has_value(), plain.value.has_value()) << got.error;
        if (!plain.value) {
            EXPECT_EQ(got.error, plain.error);
            continue;
        }
        const Json& v = got.value->at("b64_json");
        EXPECT_EQ(jr::is_decoded_base64(v), c.decoded);
        Json restored = *got.value;
        jr::restore_base64_strings(restored);
        EXPECT_TRUE(restored == *plain.value);
    }
}
