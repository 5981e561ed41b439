/*
 * Parses one JSON document by recursive descent, moving a single cursor over a buffer it does not
 * own. The first byte of a value picks the routine that reads it, and that routine leaves the
 * cursor just past what it consumed, so the caller can go on from there. Strings are copied out,
 * so the result does not depend on the buffer afterwards. A syntax error throws ParseError from
 * any depth, and read_json_document turns it into the error text of its result.
 */
#include "lib/image_generation/json_reader.h"

#include "lib/util/large_buffer.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace corvane::image_generation {
namespace {

using Json = nlohmann::json;
// Each nested container uses more of the call stack, so the depth is bounded. The outermost
// container is level 1: 512 nested arrays are accepted and the 513th is refused.
constexpr int kMaxDepth = 512;

// Internal to the reader; caught in read_json_document.
struct ParseError {
    std::string message;
};

// 1 for bytes that end the fast scan of a string: quote, backslash, control
// characters and every non-ASCII byte (checked as UTF-8 on the slow path).
constexpr std::array<std::uint8_t, 256> kStringStop = [] {
    std::array<std::uint8_t, 256> t{};
    // 0x7F is left unmarked, since JSON allows it unescaped in a string.
    for (int c = 0; c < 256; ++c) t[c] = (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) ? 1 : 0;
    return t;
}();

// The cursor stays between begin_ and end_. The buffer need not end in a NUL, so the end has to be
// checked before a byte is read, either in the routine itself or by its caller.
class Reader {
public:
    explicit Reader(std::string_view s) : p_(s.data()), begin_(s.data()), end_(s.data() + s.size()) {}

    // Empty input fails in value() with "unexpected end of input at byte 0".
    Json document() {
        skip_ws();
        Json v = value(0);
        skip_ws();
        if (p_ != end_) fail("trailing characters after the JSON value");
        return v;
    }

private:
    // The offset counts from 0 and is wherever the cursor stands: "[1,]" gives "invalid value at
    // byte 3", the closing bracket.
    [[noreturn]] void fail(std::string_view what) const {
        throw ParseError{fmt::format("{} at byte {}", what, p_ - begin_)};
    }

    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Expects white space to be skipped already. A byte that starts no other kind of value goes to
    // number(), which refuses it unless it is a digit or a minus sign.
    Json value(int depth) {
        if (p_ == end_) fail("unexpected end of input");
        switch (*p_) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': return Json(string());
            case 't': literal("true"); return Json(true);
            case 'f': literal("false"); return Json(false);
            case 'n': literal("null"); return Json(nullptr);
            default: return number();
        }
    }

    // The length is compared first so that memcmp stays inside the buffer. What follows the word
    // is left to the caller: "truex" passes here and fails in document() as trailing characters at
    // byte 4.
    void literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            fail("invalid literal");
        p_ += word.size();
    }

    Json object(int depth) {
        if (depth > kMaxDepth) fail("nesting too deep");
        ++p_;
        Json obj = Json::object();
        auto& map = obj.get_ref<Json::object_t&>();
        skip_ws();
        // The empty object is handled only here, before the loop. After a comma the loop insists
        // on another key, so {"a":1,} is refused.
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return obj;
        }
        while (true) {
            skip_ws();
            if (p_ == end_ || *p_ != '"') fail("expected a string key");
            std::string key = string();
            skip_ws();
            if (p_ == end_ || *p_ != ':') fail("expected ':'");
            ++p_;
            skip_ws();
            Json v = value(depth);
            map.insert_or_assign(std::move(key), std::move(v));  // the last duplicate wins
            skip_ws();
            if (p_ == end_) fail("unexpected end of input in an object");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return obj;
            }
            fail("expected ',' or '}'");
        }
    }

    Json array(int depth) {
        if (depth > kMaxDepth) fail("nesting too deep");
        ++p_;
        Json arr = Json::array();
        auto& vec = arr.get_ref<Json::array_t&>();
        skip_ws();
        // As with objects, a closing bracket is accepted here or after an element, not after a
        // comma.
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return arr;
        }
        while (true) {
            skip_ws();
            vec.push_back(value(depth));
            skip_ws();
            if (p_ == end_) fail("unexpected end of input in an array");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return arr;
            }
            fail("expected ',' or ']'");
        }
    }

    // Length of a valid UTF-8 sequence at p_, or fails.
    std::size_t utf8_len() {
        // The lead byte gives the length, the first bits of the code point, and the smallest code
        // point that needs this length. A stray continuation byte or a lead from 0xF8 up matches
        // no pattern and fails.
        const auto b0 = static_cast<unsigned char>(*p_);
        std::size_t len;
        std::uint32_t cp, min;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            fail("invalid UTF-8 in a string");
        }
        // Must precede the loop, which reads up to p_[len - 1].
        if (static_cast<std::size_t>(end_ - p_) < len) fail("invalid UTF-8 in a string");
        for (std::size_t i = 1; i < len; ++i) {
            const auto b = static_cast<unsigned char>(p_[i]);
            if ((b & 0xC0) != 0x80) fail("invalid UTF-8 in a string");
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        // The minimum rejects overlong forms, such as C0 80 for 0; surrogates and values past
        // 0x10FFFF are not valid UTF-8 either.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("invalid UTF-8 in a string");
        return len;
    }

    // Scans plain bytes (no quote, backslash or control) from p_, checking UTF-8.
    void scan_plain() {
        // Ends at a quote, a backslash, a control character or the end of the buffer, and the
        // caller tells these apart. After a multi-byte character the loop returns to the fast
        // scans.
        while (p_ != end_) {
#ifdef __SSE2__
            // Sixteen bytes at a time: a signed compare below 0x20 catches both the
            // control characters and every byte from 0x80 up.
            const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
            while (end_ - p_ >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
                const __m128i stop =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
                const int mask = _mm_movemask_epi8(stop);
                if (mask != 0) {
                    // Bit i of the mask stands for byte i, so the lowest set bit is the first
                    // stop: mask 0x0104 moves the cursor by 2. The break leaves only the block
                    // loop, and the byte is classified below.
                    p_ += __builtin_ctz(static_cast<unsigned>(mask));
                    break;
                }
                p_ += 16;
            }
#endif
            // Eight ASCII bytes at a time when none of them stops the scan.
            while (end_ - p_ >= 8 && !kStringStop[static_cast<unsigned char>(p_[0])] &&
                   !kStringStop[static_cast<unsigned char>(p_[1])] && !kStringStop[static_cast<unsigned char>(p_[2])] &&
                   !kStringStop[static_cast<unsigned char>(p_[3])] && !kStringStop[static_cast<unsigned char>(p_[4])] &&
                   !kStringStop[static_cast<unsigned char>(p_[5])] && !kStringStop[static_cast<unsigned char>(p_[6])] &&
                   !kStringStop[static_cast<unsigned char>(p_[7])])
                p_ += 8;
            if (p_ == end_) return;
            const auto c = static_cast<unsigned char>(*p_);
            // Reached for plain bytes too near a stop or the end of the buffer to fill a block.
            if (!kStringStop[c]) {
                ++p_;
            } else if (c >= 0x80) {
                p_ += utf8_len();
            } else {
                return;
            }
        }
    }

    // Starts just after the u and consumes four digits, high digit first: 00e9 gives 0xE9.
    unsigned hex4() {
        if (end_ - p_ < 4) fail("invalid \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else fail("invalid \\u escape");
        }
        return v;
    }

    // Relies on string() to have refused lone surrogates, and its pair arithmetic cannot exceed
    // 0x10FFFF. For example 0xE9 becomes C3 A9.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Reads keys and values alike; the cursor must be on the opening quote.
    std::string string() {
        ++p_;  // opening quote
        const char* start = p_;
        scan_plain();
        if (p_ == end_) fail("unterminated string");
        if (*p_ == '"') {
            // The common case: no escapes, one allocation of the final size.
            const auto len = static_cast<std::size_t>(p_ - start);
            std::string s;
            s.reserve(len);
            // Has to sit between reserve and append: the storage exists by then but is not yet
            // filled. The append fits the reserved capacity, so the buffer does not move.
            prepare_large_buffer(s.data(), len);
            s.append(start, len);
            ++p_;
            return s;
        }
        // An escape or a control character ended the scan. The decoded length is not known in
        // advance, so this string grows as it is read.
        std::string out(start, static_cast<std::size_t>(p_ - start));
        while (true) {
            if (p_ == end_) fail("unterminated string");
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c == '\\') {
                ++p_;
                if (p_ == end_) fail("unterminated string");
                const char e = *p_++;
                switch (e) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case 'u': {
                        std::uint32_t cp = hex4();
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("unpaired surrogate");
                            p_ += 2;
                            const std::uint32_t lo = hex4();
                            if (lo < 0xDC00 || lo > 0xDFFF) fail("unpaired surrogate");
                            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200
                            // = 0x1F600.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            fail("unpaired surrogate");
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    // Steps back so that the reported offset is that of the escape letter.
                    default: --p_; fail("invalid escape");
                }
                continue;
            }
            // The byte here is neither quote, backslash nor control character, so the scan moves
            // at least one byte and the loop cannot stall.
            const char* run = p_;
            scan_plain();
            out.append(run, static_cast<std::size_t>(p_ - run));
        }
    }

    // Checks the JSON grammar itself before converting, because from_chars also accepts forms JSON
    // forbids, such as "inf" or leading zeros.
    Json number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9') fail("invalid value");
        // Nothing may follow a leading zero but a fraction or an exponent: "01" is read as 0, and
        // the caller then refuses the 1.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') fail("invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') fail("invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        // Whole numbers keep their exact value: 5 is stored as unsigned, -5 as signed. One too
        // large for 64 bits falls through and becomes a double, so 18446744073709551616 is kept as
        // about 1.8e19.
        if (integer) {
            if (*start == '-') {
                std::int64_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return Json(v);
            } else {
                std::uint64_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return Json(v);
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        // A value such as 1e999 is an error here, not infinity.
        if (r.ec == std::errc::result_out_of_range) fail("number out of range");
        if (r.ec != std::errc() || r.ptr != p_) fail("invalid number");
        return Json(d);
    }

    const char* p_;
    const char* begin_;
    const char* end_;
};

}  // namespace

// Other exceptions, such as a failed allocation, pass through to the caller. The text "null"
// succeeds: value then holds a JSON null and is not empty.
JsonReadResult read_json_document(std::string_view text) {
    try {
        return {Reader(text).document(), {}};
    } catch (const ParseError& e) {
        return {std::nullopt, e.message};
    }
}

}  // namespace corvane::image_generation
