/*
 * Tests run from plain Base64 text up to images taken out of a model's JSON answer. The codec is
 * checked first, because the later tests build their pictures with its encode. The middle tests
 * feed strings and whole answers to the collector, which fills one list of URLs and one of Base64
 * candidates, each with its source label and MIME type. The last ones decode candidates to bytes,
 * both from text and from an answer whose long Base64 the reader has already decoded. Candidates
 * point into the parsed answer, so that answer has to outlive them.
 */
#include "lib/util/base64.h"
#include "lib/image_generation/candidates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ig = corvane::image_generation;
namespace b64 = corvane::base64;
using nlohmann::json;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Folds the error code and the bytes into one string, so a single comparison covers both. Which
// error came back is lost here, so tests that care about it call decode directly.
std::string decoded(std::string_view in, b64::Skip skip = b64::Skip::Nothing) {
    std::vector<std::uint8_t> out;
    if (b64::decode(in, out, skip) != b64::Error::None) return "<error>";
    return {out.begin(), out.end()};
}

// Lists the source labels in collection order, so one comparison checks both where candidates came
// from and how they are ordered.
std::vector<std::string> sources(const ig::ImageCandidates& c) {
    std::vector<std::string> s;
    for (const auto& b : c.base64) s.push_back(b.source);
    return s;
}

}  // namespace

TEST(Base64, DecodesStrictly) {
    // The last row uses the two highest symbols: + is 62 and / is 63, so the bits 111110 111111
    // 111110 111111 regroup into fb ff bf.
    const struct { const char* in; const char* out; } ok[] = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& c : ok) EXPECT_EQ(decoded(c.in), c.out) << c.in;
    // Unused bits before the padding must be zero. In "Zh==" the h is 33, or 100001: its top two
    // bits finish the byte for f and 0001 is left over, hence TrailingBits. "Zg==" leaves 0000 and
    // passes. Padding followed by more text counts as a bad symbol, as do the URL alphabet's - and
    // _.
    const struct { const char* in; b64::Error err; } bad[] = {
        {"Zg", b64::Error::Length},        {"Zm9", b64::Error::Length},     {"Zh==", b64::Error::TrailingBits},
        {"Zm9=", b64::Error::TrailingBits}, {"Zm9v!A==", b64::Error::Symbol}, {"Z===", b64::Error::Padding},
        {"Zg==Zm9v", b64::Error::Symbol},   {"Zm-v", b64::Error::Symbol},    {"Zm_v", b64::Error::Symbol},
    };
    for (const auto& c : bad) {
        std::vector<std::uint8_t> out;
        EXPECT_EQ(b64::decode(c.in, out), c.err) << c.in;
    }
}

TEST(Base64, SkipsOnlyTheChosenWhitespace) {
    EXPECT_EQ(decoded("Zm9v\r\nYmFy", b64::Skip::CrLfSpace), "foobar");
    EXPECT_EQ(decoded("Zm9v YmFy", b64::Skip::CrLfSpace), "foobar");
    EXPECT_EQ(decoded("Zm9v\tYmFy", b64::Skip::CrLfSpace), "<error>");
    // E3 80 80 is the ideographic space U+3000 in UTF-8. The literal is split before "Fy" because
    // a hex escape takes as many hex digits as follow, and the F would be read as part of it.
    EXPECT_EQ(decoded("Zm9v\tYm\xE3\x80\x80" "Fy", b64::Skip::AnyWhitespace), "foobar");
    // Without a skip argument the helper uses Skip::Nothing, so even one space is an error.
    EXPECT_EQ(decoded("Zm9v YmFy"), "<error>");
}

TEST(Base64, RoundTripsEveryLengthAcrossBlocks) {
    // 24583 bytes are two runs of 12288, each giving 16384 symbols, plus 7 bytes. As 7 is two
    // groups of three and one byte over, the full text ends in two padding signs.
    std::vector<std::uint8_t> raw(3 * 4096 * 2 + 7);
    // 131 is odd, so the values modulo 256 run through all 256 byte values before repeating. They
    // start 7, 138, 13.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // Lengths 0 to 4 cover the three padding cases and the empty input. 12288 and 12289 sit on a
    // block's edge and one byte past it.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                          std::size_t{3 * 4096}, std::size_t{3 * 4096 + 1}, raw.size()}) {
        const std::string enc = b64::encode(raw.data(), n);
        std::vector<std::uint8_t> out;
        ASSERT_EQ(b64::decode(enc, out), b64::Error::None) << n;
        EXPECT_EQ(out, std::vector<std::uint8_t>(raw.begin(), raw.begin() + static_cast<long>(n)));
    }
    // A bad symbol deep in the second block is still caught.
    std::string enc = b64::encode(raw.data(), raw.size());
    // Index 16393 lies past the first 16384 symbols, so a decoder that checked only its first
    // block would miss the star.
    enc[4 * 4096 + 9] = '*';
    std::vector<std::uint8_t> out;
    EXPECT_EQ(b64::decode(enc, out), b64::Error::Symbol);
}

TEST(ImageCandidates, SortsStringsIntoUrlsAndBase64) {
    // One character over the limit: 80 bare characters are ignored in the row above this one's, 81
    // are taken. 81 is no multiple of 4, so collecting does not ask whether the text would decode.
    const std::string long_b64(81, 'A');
    // A data URL needs no minimum length, as the rows with four symbols show. It ends at a quote,
    // a space or a closing parenthesis, so one string can yield two. Plain URLs also lose trailing
    // dots, commas and semicolons.
    const struct {
        std::string text;
        std::vector<std::string> urls;
        std::vector<std::string> b64;
    } cases[] = {
        {"https://x.test/a.png.", {"https://x.test/a.png"}, {}},
        {"  https://x.test/a.png;,. ", {"https://x.test/a.png"}, {}},
        {"see (https://x.test/a.png) now", {"https://x.test/a.png"}, {}},
        {"https://x.test/a b.png", {"https://x.test/a"}, {}},
        // Only "(" is stripped in front, so a bracketed URL is not taken.
        {"[\"https://x.test/q?a=1\"], and http://y.test/b.", {"http://y.test/b"}, {}},
        {"http:/", {}, {}},
        {"x data:image/png;base64,AAAA\"data:image/jpeg;base64,BBBB more", {},
         {"data:image/png;base64,AAAA", "data:image/jpeg;base64,BBBB"}},
        {"![a](data:image/png;base64,QUJD)", {}, {"data:image/png;base64,QUJD"}},
        {std::string(80, 'A'), {}, {}},
        {long_b64, {}, {long_b64}},
    };
    for (const auto& c : cases) {
        ig::ImageCandidates out;
        ig::push_string_candidate(c.text, std::nullopt, "b64_json", out);
        EXPECT_EQ(out.urls, c.urls) << c.text;
        std::vector<std::string> got;
        // The candidate's text is only a view, so it is copied into a string for the comparison.
        for (const auto& b : out.base64) got.emplace_back(b.text);
        EXPECT_EQ(got, c.b64) << c.text;
    }
}

TEST(ImageCandidates, ReadsObjectMime) {
    EXPECT_EQ(ig::object_mime(json{{"mimeType", "IMAGE/PNG"}}), "IMAGE/PNG");
    // The first key that holds a string decides. Here that is text/plain, which is no image type,
    // and contentType is not asked any more.
    EXPECT_EQ(ig::object_mime(json{{"mimeType", "text/plain"}, {"contentType", "image/png"}}), std::nullopt);
    // A number is no string, so this key is passed over and the next one is used.
    EXPECT_EQ(ig::object_mime(json{{"mimeType", 3}, {"contentType", "image/png"}}), "image/png");
    EXPECT_EQ(ig::object_mime(json{{"content_type", "image/webp"}}), "image/webp");
    EXPECT_EQ(ig::object_mime(json::array()), std::nullopt);
}

TEST(ImageCandidates, WalksOpenAiGeminiChatAndEventFixtures) {
    // 120 characters clear the 80 character limit for bare strings. The content is no picture,
    // which is fine because nothing is decoded here.
    const std::string img(120, 'Q');
    {
        // OpenAI style: b64_json and url in data[].
        const json answer = json::parse(R"({"created":1,"data":[{"b64_json":")" + img +
                                        R"("},{"url":"https://cdn.test/1.png"}]})");
        ig::ImageCandidates c;
        ig::collect_image_candidates_recursive(answer["data"], c);
        // The URL is reported under its key and again as an ordinary string value. The Base64
        // below is doubled in the same way, with the key's label first.
        EXPECT_EQ(c.urls, (std::vector<std::string>{"https://cdn.test/1.png", "https://cdn.test/1.png"}));
        EXPECT_EQ(sources(c), (std::vector<std::string>{"b64_json", "string"}));
        EXPECT_EQ(c.base64[0].text, img);
        // The candidate is a view into the answer, not a copy.
        EXPECT_EQ(c.base64[0].text.data(), answer["data"][0]["b64_json"].get_ref<const std::string&>().data());
    }
    {
        // Gemini inlineData with its own MIME type.
        const json answer = json::parse(R"({"candidates":[{"content":{"parts":[{"text":"ok"},
            {"inlineData":{"data":")" + img + R"(","mimeType":"image/jpeg"}}]}}]})");
        ig::ImageCandidates c;
        ig::collect_image_candidates_recursive(answer, c);
        // One value is met three times: from the object that holds inlineData, from inlineData's
        // own data key, and as a plain string. The assert stops the test before the indexes below
        // are used on a shorter list.
        ASSERT_EQ(sources(c), (std::vector<std::string>{"inlineData.data", "data", "string"}));
        EXPECT_EQ(c.base64[0].mime, "image/jpeg");
        EXPECT_EQ(c.base64[1].mime, "image/jpeg");
    }
    {
        // Chat answer with a data URL in markdown and an image_url object.
        const json answer = json::parse(R"({"choices":[{"message":{"content":"here ![x](data:image/png;base64,)" +
                                        img + R"() done"}}],"image_url":{"url":"https://cdn.test/2.png"}})");
        ig::ImageCandidates c;
        ig::collect_image_candidates_recursive(answer, c);
        EXPECT_EQ(sources(c), (std::vector<std::string>{"text-data-url"}));
        EXPECT_EQ(c.base64[0].text, "data:image/png;base64," + img);
        // Met under "url" and as a plain string, both when "image_url" is walked on
        // its own and among all values; the extraction's seen set drops repeats.
        EXPECT_EQ(c.urls, std::vector<std::string>(4, "https://cdn.test/2.png"));
    }
    {
        // Event summary: values are walked in ascending key order.
        const json summary = json::parse(R"({"streamText":"https://z.test/b.png","streamEvents":[],
            "finalEvent":{"data":[{"b64_json":")" + img + R"("}]}})");
        ig::ImageCandidates c;
        // The JSON library keeps object keys sorted, so finalEvent is visited before streamText
        // although the text names streamText first.
        ig::collect_image_candidates_recursive(summary, c);
        EXPECT_EQ(sources(c), (std::vector<std::string>{"b64_json", "string"}));
        EXPECT_EQ(c.urls, (std::vector<std::string>{"https://z.test/b.png"}));
    }
    {
        // Numbers, booleans and null carry nothing.
        ig::ImageCandidates c;
        ig::collect_image_candidates_recursive(json{{"a", 1}, {"b", true}, {"c", nullptr}}, c);
        EXPECT_TRUE(c.empty());
    }
}

TEST(ImageCandidates, ContentKeyHashesLengthAndBytes) {
    // The hash core matches SipHash-2-4's reference vector (key 00..0f, message 00..0e).
    std::vector<std::uint8_t> msg(15);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
    // The key's bytes 00 to 0f are read as two little-endian words, which is why the digits look
    // reversed. 15 bytes are one full 8-byte word and a tail of 7, so the final partial word is
    // exercised too.
    EXPECT_EQ(ig::detail::siphash24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, msg), 0xa129ca6149be45e5ULL);

    const auto a = bytes_of("same bytes");
    const auto b = bytes_of("same bytes");
    // Same length as the other two, so only the hash part of the key can tell it apart.
    const auto c = bytes_of("same byteZ");
    EXPECT_EQ(ig::image_content_key("image/png", a), ig::image_content_key("image/png", b));
    EXPECT_NE(ig::image_content_key("image/png", a), ig::image_content_key("image/png", c));
    EXPECT_NE(ig::image_content_key("image/png", a), ig::image_content_key("image/jpeg", a));
    // The key starts with the MIME type and the byte count, here 10, and the hash follows.
    EXPECT_TRUE(ig::image_content_key("image/png", a).starts_with("image/png:10:"));
}

#include "lib/image_decode/decode.h"

TEST(ImageCandidates, DecodesCandidatesOnce) {
    // 300 bytes clear the 256 byte floor and encode to exactly 400 symbols without padding. Only
    // the first 8 bytes are a real PNG, so passing shows that the signature is enough and the
    // picture itself is not parsed.
    std::vector<std::uint8_t> png(300, 0x11);
    std::memcpy(png.data(), "\x89PNG\r\n\x1a\n", 8);
    const std::string b = b64::encode(png.data(), png.size());
    std::string with_tabs = b;
    with_tabs.insert(40, "\t\n ");
    // Each refused row breaks a rule on otherwise good data. The 255 byte row, for example,
    // encodes to 340 characters, well over the character limit, so the byte floor is what stops
    // it.
    const struct {
        std::string text;
        std::optional<std::string> mime;
        bool decoded;
        const char* out_mime;
    } cases[] = {
        {"data:image/jpeg;base64," + b, std::nullopt, true, "image/png"},  // the signature wins
        {"  " + with_tabs + "  ", std::string("image/webp"), true, "image/png"},
        {"<html>" + b, std::nullopt, false, ""},
        {"data:image/png," + b, std::nullopt, false, ""},
        {b.substr(0, 76), std::nullopt, false, ""},                         // fewer than 80 characters
        {b64::encode(png.data(), 255), std::nullopt, false, ""},           // fewer than 256 bytes
        {b + "!", std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        const auto p = corvane::image_decode::decode_image_candidate(c.text, c.mime, "b64_json");
        EXPECT_EQ(p.has_value(), c.decoded) << c.text.substr(0, 40);
        if (p && c.decoded) {
            EXPECT_EQ(p->mime, c.out_mime);
            EXPECT_EQ(p->bytes, png);
            EXPECT_EQ(p->source, "b64_json");
        }
    }
    // 300 bytes pass both size limits, which leaves the signature as the reason for refusal.
    std::vector<std::uint8_t> plain(300, 0x22);
    // Bytes without an image signature are refused even with a declared image type.
    EXPECT_FALSE(corvane::image_decode::decode_image_candidate(b64::encode(plain.data(), plain.size()), "image/webp", "data"));
}

#include "lib/image_generation/extraction.h"
#include "lib/util/json_reader.h"

// An answer read with its long Base64 decoded gives the candidates, in the
// same order with the same sources, MIME types and text lengths, and the same
// images as the answer read as text.
TEST(ImageCandidates, DecodedAnswersGiveWhatTheirTextGives) {
    std::vector<std::uint8_t> png(400, 0x22);
    std::memcpy(png.data(), "\x89PNG\r\n\x1a\n", 8);
    const std::string img = b64::encode(png.data(), png.size());
    // Valid Base64 of 400 bytes with no image signature: it may be decoded while reading, yet must
    // give no image on either path.
    const std::string unsigned_bytes = b64::encode(std::string(400, 'x'));
    // 200 bytes make 268 symbols, long enough for the reader's limit of 100 but too few bytes for
    // an image.
    const std::string small = b64::encode(png.data(), 200);  // decodes, below the 256-byte floor
    const std::vector<std::string> answers = {
        R"({"data":[{"b64_json":")" + img + R"("},{"url":"https://cdn.test/1.png"}]})",
        R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":")" + img + R"(","mimeType":"image/jpeg"}}]}}]})",
        R"({"data":[{"inline_data":{"data":")" + img + R"(","mime_type":"image/webp"},"url":")" + img + R"("}]})",
        R"({"finalEvent":{"data":[{"image":")" + unsigned_bytes + R"("}]},"streamEvents":[")" + img + R"("]})",
        R"({"data":[")" + small + R"(",")" + img + R"("],"text":"data:image/png;base64,)" + img + R"("})",
    };
    for (const std::string& text : answers) {
        SCOPED_TRACE(text.substr(0, 60));
        const json plain = json::parse(text);
        auto read = corvane::json_reader::read(text, corvane::json_reader::ReadOptions{0, {}, 100});
        ASSERT_TRUE(read.value) << read.error;
        // Not const, because taking an image later empties the byte vector held inside this
        // answer.
        json fast = std::move(*read.value);
        ig::ImageCandidates want, got;
        ig::collect_image_candidates_recursive(plain, want);
        ig::collect_image_candidates_recursive(fast, got);
        EXPECT_EQ(got.urls, want.urls);
        ASSERT_EQ(got.base64.size(), want.base64.size());
        bool any_decoded = false;
        for (std::size_t i = 0; i < want.base64.size(); ++i) {
            const auto& w = want.base64[i];
            const auto& g = got.base64[i];
            // Remembers that at least one candidate arrived already decoded. Otherwise the test
            // could pass by comparing text with text.
            any_decoded = any_decoded || g.decoded;
            EXPECT_EQ(g.source, w.source);
            EXPECT_EQ(g.mime, w.mime);
            EXPECT_EQ(g.text_size(), w.text_size());
            // With false the bytes stay in the answer, so the same candidate can be decoded again
            // below.
            const auto wi = ig::decode_base64_candidate(w, false);
            const auto copied = ig::decode_base64_candidate(g, false);
            ASSERT_EQ(copied.has_value(), wi.has_value());
            // Both sides giving no image is a valid match, as with the small and the unsigned
            // bytes.
            if (!wi) continue;
            EXPECT_EQ(copied->bytes, wi->bytes);
            EXPECT_EQ(copied->mime, wi->mime);
            EXPECT_EQ(copied->source, wi->source);
        }
        // Taking moves the bytes out of the answer instead of copying them.
        for (const auto& g : got.base64) {
            if (!g.decoded) continue;
            const auto copied = ig::decode_base64_candidate(g, false);
            if (!copied) continue;
            // The buffer's address is noted before the move. Finding it again in the result proves
            // that no copy was made.
            const std::uint8_t* held = g.decoded->data();
            const auto taken = ig::decode_base64_candidate(g, true);
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->bytes, copied->bytes);
            EXPECT_EQ(taken->bytes.data(), held);
            EXPECT_TRUE(g.decoded->empty());
            // One take is enough. The same value is listed under several sources, so a later
            // candidate may point at the vector just emptied.
            break;
        }
        EXPECT_TRUE(any_decoded);
    }
}
