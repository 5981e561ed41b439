#include "lib/util/json_reader.h"

#include "lib/util/base64.h"
#include "lib/util/large_buffer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace corvane::json_reader {

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the 8 bytes ends a plain run: below 0x20, a quote, a
// backslash or the start of a multi-byte sequence.
inline bool has_special(std::uint64_t x) {
    const auto zero_in = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHighs;
    return (below_space | zero_in(x ^ (kOnes * '"')) | zero_in(x ^ (kOnes * '\\')) | (x & kHighs)) != 0;
}

inline bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

#if defined(__x86_64__) && defined(__GNUC__)
// The first byte from p that is a quote, a backslash, below 0x20 or from 0x80
// up, or a point less than 64 bytes before `stop`: 64 bytes a step, so a long
// string is scanned at the speed its bytes arrive from memory.
__attribute__((target("avx2"))) const unsigned char* skip_plain_avx2(const unsigned char* p, const unsigned char* stop) {
    const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'), below = _mm256_set1_epi8(0x20);
    while (stop - p >= 64) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        // The signed compare catches the control characters and every byte from 0x80 up.
        const __m256i a = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, quote), _mm256_cmpeq_epi8(x, backslash)),
                                          _mm256_cmpgt_epi8(below, x));
        const __m256i b = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(y, quote), _mm256_cmpeq_epi8(y, backslash)),
                                          _mm256_cmpgt_epi8(below, y));
        const __m256i any = _mm256_or_si256(a, b);
        if (!_mm256_testz_si256(any, any)) {
            const auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(a));
            if (lo != 0) return p + __builtin_ctz(lo);
            return p + 32 + __builtin_ctz(static_cast<std::uint32_t>(_mm256_movemask_epi8(b)));
        }
        p += 64;
    }
    return p;
}

inline const unsigned char* skip_plain_fast(const unsigned char* p, const unsigned char* stop) {
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return avx2 ? skip_plain_avx2(p, stop) : p;
}
#else
inline const unsigned char* skip_plain_fast(const unsigned char* p, const unsigned char*) { return p; }
#endif

// Length of the well-formed UTF-8 sequence at p, or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned c = p[0];
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return 0;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (static_cast<std::size_t>(end - p) < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return n;
}

int hex4(const unsigned char* p, const unsigned char* end) {
    if (end - p < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = p[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * 16 + d;
    }
    return v;
}

void put_utf8(std::string& out, std::uint32_t cp) {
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

struct ParseError {
    std::string message;
};

class Reader {
public:
    Reader(std::string_view text, std::size_t max_depth, const Consumed* consumed, std::size_t decode_base64_over = 0)
        : begin_(reinterpret_cast<const unsigned char*>(text.data())),
          p_(begin_),
          end_(begin_ + text.size()),
          max_depth_(max_depth),
          consumed_(consumed && *consumed ? consumed : nullptr),
          base64_over_(decode_base64_over) {}

    Json document() {
        // nlohmann skips a byte-order mark and nothing else of its kind.
        if (p_ != end_ && p_[0] == 0xEF) {
            if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) fail("invalid value");
            p_ += 3;
        }
        Json root;
        // Open containers; a pointer stays valid because a container's parent
        // does not grow while the container is open.
        std::vector<Json*> open;
        Json* slot = &root;
        for (;;) {
            if (Json* first = value(slot, open)) {
                slot = first;
                continue;
            }
            // After a value: close containers or move to the next slot.
            for (;;) {
                space();
                if (open.empty()) {
                    if (p_ != end_) fail("trailing characters after the JSON value");
                    return root;
                }
                Json* top = open.back();
                const bool object = top->is_object();
                if (p_ == end_) fail(object ? "unexpected end of input in an object" : "unexpected end of input in an array");
                if (*p_ == ',') {
                    ++p_;
                    slot = object ? member(top) : &push(top);
                    break;
                }
                if (*p_ != (object ? '}' : ']')) fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
                ++p_;
                open.pop_back();
            }
        }
    }

private:
    [[noreturn]] void fail(std::string_view what) const {
        throw ParseError{fmt::format("{} at byte {}", what, p_ - begin_)};
    }

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    static Json& push(Json* array) {
        array->push_back(nullptr);
        return array->back();
    }

    // A key and its colon; the slot of its value (a later equal key replaces an earlier one).
    Json* member(Json* object) {
        space();
        if (p_ == end_ || *p_ != '"') fail("expected a string key");
        std::string key;
        string(key);
        space();
        if (p_ == end_ || *p_ != ':') fail("expected ':'");
        ++p_;
        Json& v = (*object)[std::move(key)];
        v = nullptr;
        return &v;
    }

    // One value into *slot. A container with contents is left open and the
    // slot of its first value returned (no recursion: nesting depth is the
    // text's); nullptr when the value is complete.
    Json* value(Json* slot, std::vector<Json*>& open) {
        space();
        if (p_ == end_) fail("unexpected end of input");
        switch (*p_) {
            case '{':
            case '[': {
                if (max_depth_ != 0 && open.size() + 1 > max_depth_) fail("nesting too deep");
                const bool object = *p_ == '{';
                ++p_;
                *slot = object ? Json::object() : Json::array();
                space();
                if (p_ != end_ && *p_ == (object ? '}' : ']')) {
                    ++p_;
                    return nullptr;
                }
                open.push_back(slot);
                return object ? member(slot) : &push(slot);
            }
            case '"': {
                if (base64_over_ != 0 && base64_string(slot)) return nullptr;
                std::string s;
                string(s);
                *slot = std::move(s);
                return nullptr;
            }
            case 't': word("true"); *slot = true; return nullptr;
            case 'f': word("false"); *slot = false; return nullptr;
            case 'n': word("null"); *slot = nullptr; return nullptr;
            default: number(slot); return nullptr;
        }
    }

    void word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0)
            fail("invalid literal");
        p_ += w.size();
    }

    // Moves over bytes that need no decoding (no quote, backslash or control
    // character), checking multi-byte sequences as UTF-8; up to `stop` at
    // most (a sequence that begins before it is taken whole).
    void scan_plain(const unsigned char* stop) {
        while (p_ < stop) {
            p_ = skip_plain_fast(p_, stop);
#ifdef __SSE2__
            // Sixteen bytes at a time: a signed compare below 0x20 catches both the
            // control characters and every byte from 0x80 up.
            const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), below = _mm_set1_epi8(0x20);
            while (stop - p_ >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
                const __m128i hit =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, below));
                if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
                    p_ += __builtin_ctz(static_cast<unsigned>(mask));
                    break;
                }
                p_ += 16;
            }
#endif
            while (stop - p_ >= 8) {
                std::uint64_t x;
                std::memcpy(&x, p_, 8);
                if (has_special(x)) break;
                p_ += 8;
            }
            while (p_ < stop && plain(*p_)) ++p_;
            if (p_ >= stop || *p_ < 0x80) return;
            const std::size_t n = utf8_length(p_, end_);
            if (n == 0) fail("invalid UTF-8 in a string");
            p_ += n;
        }
    }

    void scan_plain() { scan_plain(end_); }

    // Long strings are copied and faulted in by pieces of this size.
    static constexpr std::size_t kPiece = 8u << 20;

    // A long string's buffer, reserved once: each piece is faulted in just
    // before it is written and the text behind the reader is handed back, so
    // the resident total stays near one copy instead of the text plus its copy.
    class LongString {
    public:
        LongString(std::string& out, std::size_t total, const unsigned char* from, const Consumed* consumed)
            : out_(out), consumed_(consumed), released_(from) {
            out_.reserve(total);
            advise_large_buffer(out_.data(), out_.capacity());
            populated_ = out_.size();
        }
        void append(const unsigned char* from, std::size_t n) {
            const std::size_t want = out_.size() + n;
            if (want > populated_) {
                const std::size_t to = std::min(std::max(want, populated_ + kPiece), out_.capacity());
                populate_buffer_piece(out_.data() + populated_, to - populated_);
                populated_ = to;
            }
            out_.append(reinterpret_cast<const char*>(from), n);
        }
        void append_in_pieces(const unsigned char* from, std::size_t n) {
            for (std::size_t at = 0; at < n;) {
                const std::size_t len = std::min(kPiece, n - at);
                append(from + at, len);
                at += len;
                copied_up_to(from + at);
            }
        }
        // The bytes before `end` are copied.
        void copied_up_to(const unsigned char* end) {
            if (consumed_ && end - released_ >= static_cast<std::ptrdiff_t>(kPiece)) {
                (*consumed_)(reinterpret_cast<const char*>(end));
                released_ = end;
            }
        }

    private:
        std::string& out_;
        const Consumed* consumed_;
        const unsigned char* released_;
        std::size_t populated_ = 0;
    };

    // An upper bound of the decoded length of the rest of a string from p_ (at
    // a plain run or an escape): its raw length, as every escape is at least as
    // long as what it stands for. 0 when the string does not end.
    std::size_t raw_rest() const {
        const unsigned char* q = p_;
        while (q != end_) {
            const void* hit = std::memchr(q, '"', static_cast<std::size_t>(end_ - q));
            if (!hit) return 0;
            const auto* quote = static_cast<const unsigned char*>(hit);
            std::size_t slashes = 0;
            while (quote - slashes > p_ && quote[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') ++slashes;
            if (slashes % 2 == 0) return static_cast<std::size_t>(quote - p_);
            q = quote + 1;
        }
        return 0;
    }

    // Bytes scanned and then copied at a time in a long run: the copy reads
    // what the scan has just brought into the cache.
    static constexpr std::size_t kBlock = 256u << 10;

    // Copies the plain run from p_ into `out`, a block at a time, up to the
    // next byte that is not plain.
    void copy_run(LongString& out) {
        for (;;) {
            const unsigned char* run = p_;
            const unsigned char* stop = static_cast<std::size_t>(end_ - p_) > kBlock ? p_ + kBlock : end_;
            scan_plain(stop);
            out.append(run, static_cast<std::size_t>(p_ - run));
            out.copied_up_to(p_);
            if (p_ < stop || p_ == end_) return;
        }
    }

    void string(std::string& out) {
        ++p_;  // the opening quote
        const unsigned char* start = p_;
        scan_plain(static_cast<std::size_t>(end_ - p_) > kPiece ? p_ + kPiece : end_);
        if (p_ == end_) fail("unterminated string");
        if (*p_ == '"') {
            // The common case: no escapes, one allocation of the final size.
            const auto n = static_cast<std::size_t>(p_ - start);
            out.reserve(n);
            prepare_large_buffer(out.data(), n);
            out.append(reinterpret_cast<const char*>(start), n);
            ++p_;
            return;
        }
        std::optional<LongString> long_out;
        bool sized = false;
        if (p_ - start >= static_cast<std::ptrdiff_t>(kPiece)) {
            // A long plain run: sized by the rest of the text (an upper bound,
            // as every escape is at least as long as what it stands for; only
            // what is written is faulted in) and copied as it is scanned,
            // instead of scanned to its end first and then read again.
            sized = true;
            long_out.emplace(out, static_cast<std::size_t>(end_ - start), start, consumed_);
            long_out->append_in_pieces(start, static_cast<std::size_t>(p_ - start));
            copy_run(*long_out);
            if (p_ == end_) fail("unterminated string");
            if (*p_ == '"') {
                ++p_;
                return;
            }
        } else if (const auto first = static_cast<std::size_t>(p_ - start); first >= kPiece / 8) {
            // Escapes in a long string (such as "\/" all through Base64): sized
            // once for the rest instead of growing by doubling.
            sized = true;
            if (const std::size_t rest = raw_rest(); rest != 0) long_out.emplace(out, first + rest, start, consumed_);
            if (long_out)
                long_out->append_in_pieces(start, first);
            else
                out.assign(reinterpret_cast<const char*>(start), first);
        } else {
            out.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        }
        string_rest(out, long_out, sized);
    }

    // The rest of a string from p_, after the part already in `out`.
    void string_rest(std::string& out, std::optional<LongString>& long_out, bool sized) {
        for (;;) {
            if (p_ == end_) fail("unterminated string");
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return;
            }
            if (!sized && out.size() >= kPiece / 8) {
                sized = true;
                if (const std::size_t rest = raw_rest(); rest != 0) long_out.emplace(out, out.size() + rest, p_, consumed_);
            }
            if (c == '\\') {
                escape(out);
                if (long_out) long_out->copied_up_to(p_);
                continue;
            }
            if (c < 0x20) fail("control character in a string");
            if (long_out) {
                copy_run(*long_out);
            } else {
                const unsigned char* run = p_;
                scan_plain();
                out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            }
        }
    }

    // A long string value read as Base64 and decoded a block at a time, so
    // neither the text nor a copy of it is held: true with *slot set. A short
    // string gives false with p_ unmoved, for string() to read. A string that
    // turns out not to be canonical Base64 is read on as a string from where
    // the decoding stopped, its first part encoded back from what was decoded
    // (the text behind may have been handed back), so the value and any
    // refusal are string()'s own.
    bool base64_string(Json* slot) {
        const unsigned char* from = p_ + 1;
        const auto left = static_cast<std::size_t>(end_ - from);
        // Longer than base64_over_ bytes: no quote up to and including that offset.
        if (left < base64_over_ + 2 || std::memchr(from, '"', base64_over_ + 1) != nullptr) return false;
        std::vector<std::uint8_t> bytes;
        base64::StreamDecoder decoder(bytes, left / 4 * 3 + 3);
        const unsigned char* released = from;
        p_ = from;
        for (;;) {
            const unsigned char* run = p_;
            const unsigned char* stop = static_cast<std::size_t>(end_ - p_) > kBlock ? p_ + kBlock : end_;
            scan_plain(stop);
            if (!decoder.feed(run, static_cast<std::size_t>(p_ - run))) {
                p_ = run;
                break;
            }
            if (consumed_ && p_ - released >= static_cast<std::ptrdiff_t>(kPiece)) {
                (*consumed_)(reinterpret_cast<const char*>(p_));
                released = p_;
            }
            if (p_ == stop && p_ != end_) continue;
            if (p_ == end_) break;
            if (*p_ == '"') {
                if (decoder.finish() != base64::Error::None) break;
                ++p_;
                *slot = Json::binary(std::move(bytes), kDecodedBase64);
                return true;
            }
            // Base64's "/" may come escaped; any other escape or byte is no Base64.
            if (*p_ != '\\' || end_ - p_ < 2 || p_[1] != '/' || !decoder.feed("/", 1)) break;
            p_ += 2;
        }
        if (p_ == from) {
            p_ = from - 1;
            return false;
        }
        std::string s = base64::encode(bytes.data(), bytes.size());
        s.append(decoder.pending());
        std::vector<std::uint8_t>().swap(bytes);
        std::optional<LongString> long_out;
        string_rest(s, long_out, false);
        *slot = std::move(s);
        return true;
    }

    void escape(std::string& out) {
        if (end_ - p_ < 2) fail("unterminated string");
        const unsigned char c = p_[1];
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                p_ += 2;
                const int first = hex4(p_, end_);
                if (first < 0) fail("invalid \\u escape");
                p_ += 4;
                std::uint32_t cp = static_cast<std::uint32_t>(first);
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("unpaired surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("unpaired surrogate");
                    const int second = hex4(p_ + 2, end_);
                    if (second < 0xDC00 || second > 0xDFFF) fail("unpaired surrogate");
                    p_ += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
                }
                put_utf8(out, cp);
                return;
            }
            default: fail("invalid escape");
        }
        p_ += 2;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? ; integers as nlohmann types
    // them (unsigned, else signed, else a float when they overflow).
    void number(Json* slot) {
        const unsigned char* start = p_;
        const auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (!digit()) fail("invalid value");
        if (*p_ == '0') {
            ++p_;
        } else {
            while (digit()) ++p_;
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digit()) fail("invalid number");
            while (digit()) ++p_;
            integer = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digit()) fail("invalid number");
            while (digit()) ++p_;
            integer = false;
        }
        const char* a = reinterpret_cast<const char*>(start);
        const char* b = reinterpret_cast<const char*>(p_);
        if (integer) {
            if (negative) {
                std::int64_t v = 0;
                if (auto r = std::from_chars(a, b, v); r.ec == std::errc() && r.ptr == b) {
                    *slot = v;
                    return;
                }
            } else {
                std::uint64_t v = 0;
                if (auto r = std::from_chars(a, b, v); r.ec == std::errc() && r.ptr == b) {
                    *slot = v;
                    return;
                }
            }
        }
        // In the C locale whatever the process's is, as nlohmann reads it:
        // underflow gives a tiny or zero value, overflow is refused.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        const std::string text(a, b);
        const double d = strtod_l(text.c_str(), nullptr, c_locale);
        if (!std::isfinite(d)) fail("number out of range");
        *slot = d;
    }

    const unsigned char* begin_;
    const unsigned char* p_;
    const unsigned char* end_;
    std::size_t max_depth_;
    const Consumed* consumed_;
    std::size_t base64_over_;
};

}  // namespace

ReadResult read(std::string_view text, std::size_t max_depth) { return read(text, max_depth, Consumed()); }

ReadResult read(std::string_view text, std::size_t max_depth, const Consumed& consumed) {
    try {
        return {Reader(text, max_depth, &consumed).document(), {}};
    } catch (const ParseError& e) {
        return {std::nullopt, e.message};
    }
}

ReadResult read(std::string_view text, const ReadOptions& options) {
    try {
        return {Reader(text, options.max_depth, &options.consumed, options.decode_base64_over).document(), {}};
    } catch (const ParseError& e) {
        return {std::nullopt, e.message};
    }
}

std::optional<nlohmann::json> parse(std::string_view text) { return read(text).value; }

bool is_decoded_base64(const nlohmann::json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kDecodedBase64;
}

void restore_base64_strings(nlohmann::json& value) {
    if (is_decoded_base64(value)) {
        const auto& bytes = value.get_binary();
        value = base64::encode(bytes.data(), bytes.size());
        return;
    }
    if (value.is_array() || value.is_object())
        for (auto& v : value) restore_base64_strings(v);
}

}  // namespace corvane::json_reader
