#include "lib/util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvane;
using base64::Error;
using base64::Skip;

namespace {

std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> raw(n);
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return raw;
}

struct DecodeCase {
    std::string in;
    Skip skip;
    Error want;
    std::string bytes;
};

const std::vector<DecodeCase> kStandard = {
    {"", Skip::Nothing, Error::None, ""},
    {"YWJj", Skip::Nothing, Error::None, "abc"},
    {"YWI=", Skip::Nothing, Error::None, "ab"},
    {"YQ==", Skip::Nothing, Error::None, "a"},
    {"+/+/", Skip::Nothing, Error::None, "\xfb\xff\xbf"},
    {"YWI", Skip::Nothing, Error::Length, ""},
    {"YWI==", Skip::Nothing, Error::Length, ""},
    {"YWJj=", Skip::Nothing, Error::Length, ""},
    {"YWJ=", Skip::Nothing, Error::TrailingBits, ""},
    {"QR==", Skip::Nothing, Error::TrailingBits, ""},
    {"QQ==QQ==", Skip::Nothing, Error::Symbol, ""},
    {"YW-_", Skip::Nothing, Error::Symbol, ""},
    {"Y=Jj", Skip::Nothing, Error::Padding, ""},
    {"YW=j", Skip::Nothing, Error::Padding, ""},
    {"=WJj", Skip::Nothing, Error::Padding, ""},
    {"YWJj\n", Skip::Nothing, Error::Length, ""},
    {"YW Jj", Skip::CrLfSpace, Error::None, "abc"},
    {"YW\r\nJj\r\n", Skip::CrLfSpace, Error::None, "abc"},
    {"YW\tJj", Skip::CrLfSpace, Error::Length, ""},
    {"YW\tJj", Skip::AnyWhitespace, Error::None, "abc"},
    {"YW\xe3\x80\x80Jj", Skip::AnyWhitespace, Error::None, "abc"},
    {"YW\xe3\x80\x80Jj", Skip::CrLfSpace, Error::Length, ""},
    {"YW Jj", Skip::Nothing, Error::Length, ""},
};

}  // namespace

TEST(Base64, StandardDecodingTakesOnlyCanonicalText) {
    for (const auto& c : kStandard) {
        std::vector<std::uint8_t> out{1, 2, 3};
        EXPECT_EQ(base64::decode(c.in, out, c.skip), c.want) << c.in;
        EXPECT_EQ(text_of(out), c.bytes) << c.in;
    }
}

TEST(Base64, SecretDecodingAgreesWithTheTableDecoder) {
    for (const auto& c : kStandard) {
        if (c.skip != Skip::Nothing) continue;
        std::vector<std::uint8_t> out{1, 2, 3};
        EXPECT_EQ(base64::decode_secret(c.in, out), c.want) << c.in;
        EXPECT_EQ(text_of(out), c.bytes) << c.in;
    }
    // Every short string over symbols that matter at the edges, after a sound
    // quad and twice over: both decoders take and reject the same strings.
    const std::string symbols = "AQgw+/=-_ ";
    std::vector<std::string> inputs;
    for (std::size_t len = 1; len <= 4; ++len) {
        std::vector<std::size_t> at(len, 0);
        for (;;) {
            std::string s;
            for (std::size_t i : at) s += symbols[i];
            inputs.push_back(s);
            inputs.push_back("YWJj" + s);
            inputs.push_back(s + s);
            std::size_t k = 0;
            while (k < len && ++at[k] == symbols.size()) at[k++] = 0;
            if (k == len) break;
        }
    }
    std::size_t accepted = 0;
    for (const auto& in : inputs) {
        std::vector<std::uint8_t> a, b;
        const Error ea = base64::decode(in, a);
        const Error eb = base64::decode_secret(in, b);
        ASSERT_EQ(ea, eb) << in;
        ASSERT_EQ(a, b) << in;
        accepted += ea == Error::None;
    }
    EXPECT_GT(accepted, 1000u);
}

TEST(Base64, LongTextsTakeAndRefuseWhatTheConstantTimeDecoderDoes) {
    // Every byte value at every place of texts long enough for the vector
    // steps of 32 characters, at lengths around where they hand over to the
    // quad-by-quad decoder: both decoders give the same bytes or the same
    // error (a "=" or a bad byte in the body, padding, trailing bits).
    std::size_t refused = 0;
    for (const std::size_t quads : {11u, 12u, 18u, 19u, 20u, 27u, 40u}) {
        for (const std::size_t drop : {0u, 1u, 2u}) {
            const auto raw = pattern(quads * 3 - drop);
            const std::string good = base64::encode(raw.data(), raw.size());
            ASSERT_EQ(good.size(), quads * 4);
            for (std::size_t at = 0; at < good.size(); ++at) {
                for (int byte = 0; byte < 256; ++byte) {
                    std::string in = good;
                    in[at] = static_cast<char>(byte);
                    std::vector<std::uint8_t> a{1, 2, 3}, b;
                    const Error ea = base64::decode(in, a);
                    const Error eb = base64::decode_secret(in, b);
                    ASSERT_EQ(ea, eb) << quads << " quads, byte " << byte << " at " << at;
                    ASSERT_EQ(a, b) << quads << " quads, byte " << byte << " at " << at;
                    refused += ea != Error::None;
                }
            }
        }
    }
    EXPECT_GT(refused, 100000u);
}

TEST(Base64, EveryDecoderRefusesBytesAboveTheAsciiRange) {
    // Each byte 0x80-0xFF at each place of a last quad and of a body quad:
    // refused by the table decoder, the constant-time decoder and the
    // URL-safe decoder alike, and nothing is left in the output.
    const std::string standard[] = {"QUFB", "QUE=", "QQ==", "YWJjQUFB"};
    const std::string url[] = {"QUFB", "QUE", "QQ", "YWJjQUFB"};
    std::size_t checked = 0;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char c = static_cast<char>(byte);
        for (const auto& sound : standard) {
            for (std::size_t at = 0; at < sound.size(); ++at) {
                std::string in = sound;
                in[at] = c;
                // A byte in place of padding reads as misplaced padding; either way, refused.
                Error table = Error::None;
                for (const Skip skip : {Skip::Nothing, Skip::CrLfSpace}) {
                    std::vector<std::uint8_t> out{1, 2, 3};
                    table = base64::decode(in, out, skip);
                    EXPECT_TRUE(table == Error::Symbol || table == Error::Padding) << byte << " at " << at << " of " << sound;
                    EXPECT_TRUE(out.empty());
                }
                std::vector<std::uint8_t> out{1, 2, 3};
                EXPECT_EQ(base64::decode_secret(in, out), table) << byte << " at " << at << " of " << sound;
                EXPECT_TRUE(out.empty());
                ++checked;
            }
        }
        for (const auto& sound : url) {
            for (std::size_t at = 0; at < sound.size(); ++at) {
                std::string in = sound;
                in[at] = c;
                std::vector<std::uint8_t> out{1, 2, 3};
                EXPECT_EQ(base64::decode_url(in, out), Error::Symbol) << byte << " at " << at << " of " << sound;
                EXPECT_TRUE(out.empty());
            }
        }
    }
    EXPECT_EQ(checked, 128u * 20u);
}

TEST(Base64, UrlSafeDecodingTakesUnpaddedCanonicalText) {
    const struct {
        std::string in;
        Error want;
        std::string bytes;
    } cases[] = {
        {"", Error::None, ""},
        {"YWI", Error::None, "ab"},
        {"YQ", Error::None, "a"},
        {"-_8", Error::None, "\xfb\xff"},
        {"YWJj", Error::None, "abc"},
        {"YWI=", Error::Padding, ""},
        {"YWJj=", Error::Padding, ""},
        {"+/8", Error::Symbol, ""},
        {"YW Jj", Error::Symbol, ""},
        {"YWJjY", Error::Length, ""},
        {"YWJ", Error::TrailingBits, ""},
        {"QR", Error::TrailingBits, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out{1, 2, 3};
        EXPECT_EQ(base64::decode_url(c.in, out), c.want) << c.in;
        EXPECT_EQ(text_of(out), c.bytes) << c.in;
    }
}

TEST(Base64, EncodesKnownVectorsAndRoundTrips) {
    const struct {
        std::string bytes, standard, url;
    } vectors[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(base64::encode(v.bytes), v.standard);
        EXPECT_EQ(base64::encode_secret(v.bytes), v.standard);
        EXPECT_EQ(base64::encode_url(v.bytes), v.url);
    }
    // Sizes around the decoder's pairs of quads and its 4096-quad blocks.
    // And around the output pieces of 65,536 quads.
    for (std::size_t n : {1u, 2u, 3u, 5u, 6u, 7u, 64u, 12287u, 12288u, 12289u, 196605u, 196608u, 196610u, 196611u,
                          196613u, (4u << 20) + 1}) {
        const auto raw = pattern(n);
        EXPECT_EQ(base64::encode_secret(raw.data(), raw.size()), base64::encode(raw.data(), raw.size())) << n;
        std::vector<std::uint8_t> a, b, c;
        EXPECT_EQ(base64::decode(base64::encode(raw.data(), raw.size()), a), Error::None) << n;
        EXPECT_EQ(base64::decode_secret(base64::encode(raw.data(), raw.size()), b), Error::None) << n;
        EXPECT_EQ(base64::decode_url(base64::encode_url(raw.data(), raw.size()), c), Error::None) << n;
        EXPECT_EQ(a, raw) << n;
        EXPECT_EQ(b, raw) << n;
        EXPECT_EQ(c, raw) << n;
    }
}

TEST(Base64, AFaultDeepInALargeTextIsFound) {
    const auto raw = pattern(3 * 70000);  // blocks of quads, two output pieces
    const std::string good = base64::encode(raw.data(), raw.size());
    for (const std::size_t at : std::vector<std::size_t>{0, 5, good.size() / 2, 4 * 4096 + 1, 4 * 65536 - 1, 4 * 65536 + 2,
                                                         good.size() - 5}) {
        std::string bad = good;
        bad[at] = '*';
        std::vector<std::uint8_t> out;
        EXPECT_EQ(base64::decode(bad, out), Error::Symbol) << at;
        EXPECT_TRUE(out.empty()) << at;
        bad[at] = '=';
        EXPECT_NE(base64::decode(bad, out), Error::None) << at;
    }
}

namespace {

std::string encoded(const std::vector<std::uint8_t>& v) { return base64::encode(v.data(), v.size()); }

struct Streamed {
    Error error;
    std::vector<std::uint8_t> bytes;
    std::string undecoded;  // what was decoded, encoded back, and what was pending
};

// Decodes `text` fed in the given piece lengths (cycled), as a stream.
Streamed streamed(std::string_view text, const std::vector<std::size_t>& pieces, std::size_t hint = 0) {
    std::vector<std::uint8_t> out{9, 9};
    base64::StreamDecoder d(out, hint);
    for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
        const std::size_t n = std::min(pieces[k % pieces.size()], text.size() - at);
        d.feed(text.data() + at, n);
        at += n;
    }
    const Error e = d.finish();
    return {e, out, encoded(out) + std::string(d.pending())};
}

}  // namespace

// A text split across pieces at every position modulo four decodes, or is
// refused, as the whole text is; a refused stream keeps a decoded beginning
// that encodes back to the text, for a caller that reads on as plain text.
TEST(Base64, AStreamDecodesAsTheWholeTextWhereverItIsSplit) {
    const std::string long_text = encoded(pattern(300));  // long enough for the vector path
    auto with = [&](std::size_t at, char c) {
        std::string s = long_text;
        s[at] = c;
        return s;
    };
    std::vector<std::string> texts = {long_text, encoded(pattern(299)), encoded(pattern(298)),
                                      with(0, '-'), with(45, '='), with(200, '\x80'), with(long_text.size() - 1, 'A'),
                                      with(long_text.size() - 5, '='), long_text + "=", long_text.substr(1),
                                      with(399, ':')};
    for (const auto& c : kStandard)
        if (c.skip == Skip::Nothing) texts.push_back(c.in);
    for (const std::string& text : texts) {
        std::vector<std::uint8_t> whole;
        const Error want = base64::decode(text, whole);
        // Every split of the text in two, and runs of one to seven characters.
        std::vector<std::vector<std::size_t>> splits = {{1}, {2}, {3}, {4}, {5}, {7, 1}};
        for (std::size_t i = 0; i <= text.size(); ++i) splits.push_back({i, text.size()});
        for (const auto& pieces : splits) {
            for (std::size_t hint : {std::size_t{0}, whole.size() + 3}) {
                SCOPED_TRACE(text.substr(0, 24) + " split at " + std::to_string(pieces[0]));
                const Streamed s = streamed(text, pieces, hint);
                EXPECT_EQ(s.error, want);
                if (want == Error::None) {
                    EXPECT_EQ(s.bytes, whole);
                } else {
                    EXPECT_TRUE(std::string_view(text).starts_with(s.undecoded)) << s.undecoded.size();
                }
            }
        }
    }
}

TEST(Base64, AStreamTakesEmptyPiecesAndNoText) {
    std::vector<std::uint8_t> out{1};
    base64::StreamDecoder d(out);
    EXPECT_TRUE(d.feed("", 0));
    EXPECT_EQ(d.finish(), Error::None);
    EXPECT_TRUE(out.empty());
    base64::StreamDecoder e(out);
    EXPECT_TRUE(e.feed("YW", 2));
    EXPECT_TRUE(e.feed("", 0));
    EXPECT_TRUE(e.feed("Jj", 2));
    EXPECT_EQ(e.pending(), "YWJj");
    EXPECT_EQ(e.finish(), Error::None);
    EXPECT_EQ(text_of(out), "abc");
    // A refused piece leaves the stream as it was before it; the length
    // still decides the error.
    base64::StreamDecoder f(out);
    EXPECT_TRUE(f.feed("YWJjYW", 6));
    EXPECT_FALSE(f.feed("-_Jj", 4));
    EXPECT_EQ(text_of(out), "abc");
    EXPECT_EQ(f.pending(), "YW");
    EXPECT_FALSE(f.feed("Y", 1));
    EXPECT_EQ(f.finish(), Error::Length);
}
