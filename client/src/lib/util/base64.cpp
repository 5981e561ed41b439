#include "lib/util/base64.h"

#include "lib/util/large_buffer.h"
#include "lib/util/text.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// libsodium's codec functions are pure: they need no sodium_init().

namespace corvane::base64 {
namespace {

constexpr std::uint32_t kBad = 0x01000000;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Tables {
    std::array<std::uint32_t, 256> d0{}, d1{}, d2{}, d3{};
    std::array<std::int8_t, 256> value{};
    constexpr Tables() {
        for (int c = 0; c < 256; ++c) {
            d0[c] = d1[c] = d2[c] = d3[c] = kBad;
            value[c] = -1;
        }
        for (std::uint32_t v = 0; v < 64; ++v) {
            const auto c = static_cast<unsigned char>(kAlphabet[v]);
            d0[c] = v << 18;
            d1[c] = v << 12;
            d2[c] = v << 6;
            d3[c] = v;
            value[c] = static_cast<std::int8_t>(v);
        }
    }
};

constexpr Tables kT;

void wipe(std::vector<std::uint8_t>& out) {
    if (!out.empty()) sodium_memzero(out.data(), out.size());
    out.clear();
}

inline std::uint32_t quad(const unsigned char* s) {
    return kT.d0[s[0]] | kT.d1[s[1]] | kT.d2[s[2]] | kT.d3[s[3]];
}

// Decodes complete, unpadded-quad input (all but the last quad) without a
// branch per quad; the bad bit is checked once per block. Writes exactly
// quads * 3 bytes.
bool decode_body_scalar(const unsigned char* s, std::size_t quads, std::uint8_t* o) {
    constexpr std::size_t kBlock = 4096;
    while (quads > 0) {
        const std::size_t n = quads < kBlock ? quads : kBlock;
        std::uint32_t acc = 0;
        std::size_t i = 0;
        for (; i + 2 <= n; i += 2) {
            const std::uint32_t x = quad(s);
            const std::uint32_t y = quad(s + 4);
            acc |= x | y;
            o[0] = static_cast<std::uint8_t>(x >> 16);
            o[1] = static_cast<std::uint8_t>(x >> 8);
            o[2] = static_cast<std::uint8_t>(x);
            o[3] = static_cast<std::uint8_t>(y >> 16);
            o[4] = static_cast<std::uint8_t>(y >> 8);
            o[5] = static_cast<std::uint8_t>(y);
            s += 8;
            o += 6;
        }
        for (; i < n; ++i) {
            const std::uint32_t x = quad(s);
            acc |= x;
            o[0] = static_cast<std::uint8_t>(x >> 16);
            o[1] = static_cast<std::uint8_t>(x >> 8);
            o[2] = static_cast<std::uint8_t>(x);
            s += 4;
            o += 3;
        }
        if (acc & kBad) return false;
        quads -= n;
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// 32 characters to 24 bytes a step with AVX2: the alphabet is checked by two
// nibble lookups (a byte is in it exactly when the two looked-up masks share
// no bit; "=" and 0x80-0xFF are not), values come from one offset lookup, and
// two multiply-adds pack four 6-bit values into three bytes. A step stores 32
// bytes, so it runs only while 8 more bytes of the body's output follow; the
// scalar decoder takes the rest.
__attribute__((target("avx2"))) bool decode_body_avx2(const unsigned char* s, std::size_t quads, std::uint8_t* o) {
    const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                            0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Added to a character by its high nibble ("/" has its own entry, 1).
    const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                              -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                          10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    // 0x2F keeps the nibble (the shuffles read bits 0-3 and 7 only) and is "/".
    const __m256i mask_2f = _mm256_set1_epi8(0x2F);
    const __m256i merge_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i merge_quads = _mm256_set1_epi32(0x00011000);
    __m256i bad = _mm256_setzero_si256();
    for (; quads >= 11; quads -= 8) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask_2f);
        const __m256i lo_nibbles = _mm256_and_si256(in, mask_2f);
        bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo_nibbles),
                                                     _mm256_shuffle_epi8(lut_hi, hi_nibbles)));
        const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, mask_2f), hi_nibbles));
        __m256i v = _mm256_add_epi8(in, roll);
        v = _mm256_madd_epi16(_mm256_maddubs_epi16(v, merge_pairs), merge_quads);
        v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
        s += 32;
        o += 24;
    }
    return _mm256_testz_si256(bad, bad) && decode_body_scalar(s, quads, o);
}

#endif

bool decode_body(const unsigned char* s, std::size_t quads, std::uint8_t* o) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    if (avx2) return decode_body_avx2(s, quads, o);
#endif
    return decode_body_scalar(s, quads, o);
}

// The last quad: its padding, its bits and whether it is sound.
struct Tail {
    std::size_t pad = 0;
    std::uint32_t bits = 0;
    Error err = Error::None;
};

Tail read_tail(const unsigned char* last) {
    Tail t;
    if (last[3] == '=') t.pad = last[2] == '=' ? 2 : 1;
    const auto v = [](unsigned char c) { return kT.value[c]; };
    const int a = v(last[0]), b = v(last[1]);
    const int c = t.pad == 2 ? 0 : v(last[2]);
    const int d = t.pad >= 1 ? 0 : v(last[3]);
    if (a < 0 || b < 0 || c < 0 || d < 0) {
        // A "=" anywhere else than the tail is misplaced padding.
        t.err = (last[0] == '=' || last[1] == '=' || (t.pad < 2 && last[2] == '=')) ? Error::Padding : Error::Symbol;
    } else if ((t.pad == 2 && (b & 0x0F) != 0) || (t.pad == 1 && (c & 0x03) != 0)) {
        t.err = Error::TrailingBits;
    } else {
        t.bits = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    }
    return t;
}

// Quads decoded per piece of a large output: the vector's zero-fill of a
// piece (resize() cannot skip it) stays in the cache until the decoder
// overwrites it, instead of a pass of its own over the whole buffer.
constexpr std::size_t kPieceQuads = 64u << 10;

Error decode_clean(std::string_view in, std::vector<std::uint8_t>& out) {
    out.clear();
    if (in.empty()) return Error::None;
    if (in.size() % 4 != 0) return Error::Length;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t quads = in.size() / 4;
    const Tail tail = read_tail(s + (quads - 1) * 4);
    const std::size_t size = (quads - 1) * 3 + (3 - tail.pad);
    if (out.capacity() < size) {
        std::vector<std::uint8_t>().swap(out);
        out.reserve(size);
        advise_large_buffer(out.data(), size);
    }
    for (std::size_t done = 0; done < quads - 1;) {
        const std::size_t n = std::min(kPieceQuads, quads - 1 - done);
        populate_buffer_piece(out.data() + done * 3, n * 3);
        out.resize((done + n) * 3);
        if (!decode_body(s + done * 4, n, out.data() + done * 3)) {
            out.clear();
            return Error::Symbol;
        }
        done += n;
    }
    if (tail.err != Error::None) {
        out.clear();
        return tail.err;
    }
    out.resize(size);
    std::uint8_t* o = out.data() + (quads - 1) * 3;
    o[0] = static_cast<std::uint8_t>(tail.bits >> 16);
    if (tail.pad < 2) o[1] = static_cast<std::uint8_t>(tail.bits >> 8);
    if (tail.pad < 1) o[2] = static_cast<std::uint8_t>(tail.bits);
    return Error::None;
}

// The fault decode_clean() names, found without decoding anything.
Error fault_of(std::string_view in) {
    if (in.empty()) return Error::None;
    if (in.size() % 4 != 0) return Error::Length;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t body = in.size() - 4;
    for (std::size_t i = 0; i < body; ++i)
        if (kT.value[s[i]] < 0) return Error::Symbol;
    return read_tail(s + body).err;
}

bool has_skippable(std::string_view in, Skip skip) {
    if (skip == Skip::Nothing) return false;
    for (unsigned char c : in) {
        if (c == '\r' || c == '\n' || c == ' ') return true;
        if (skip == Skip::AnyWhitespace && (c == '\t' || c == '\v' || c == '\f' || c >= 0x80)) return true;
    }
    return false;
}

std::string strip(std::string_view in, Skip skip) {
    std::string clean;
    clean.reserve(in.size());
    while (!in.empty()) {
        const auto c = static_cast<unsigned char>(in.front());
        if (skip == Skip::CrLfSpace) {
            if (c != '\r' && c != '\n' && c != ' ') clean.push_back(static_cast<char>(c));
            in.remove_prefix(1);
            continue;
        }
        if (const std::size_t n = text::leading_space_len(in)) {
            in.remove_prefix(n);
            continue;
        }
        clean.push_back(static_cast<char>(c));
        in.remove_prefix(1);
    }
    return clean;
}

// Whether any byte has its high bit set, looking at every byte whatever it
// holds. libsodium 1.0.18 maps bytes 0x80-0xFF to alphabet values instead of
// refusing them, so they are refused here first.
bool any_high_byte(std::string_view in) {
    unsigned char acc = 0;
    for (unsigned char c : in) acc |= c;
    return (acc & 0x80) != 0;
}

// libsodium only says yes or no; the reason is worked out on failure alone.
Error sodium_decode(std::string_view in, std::vector<std::uint8_t>& out, int variant) {
    wipe(out);
    if (any_high_byte(in)) return Error::Symbol;
    out.resize(in.size() / 4 * 3 + 2);
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), in.data(), in.size(), nullptr, &len, nullptr, variant) != 0) {
        wipe(out);
        return Error::Symbol;
    }
    out.resize(len);
    return Error::None;
}

Error url_error(std::string_view in) {
    if (in.find('=') != std::string_view::npos) return Error::Padding;
    for (unsigned char c : in) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return Error::Symbol;
    }
    return in.size() % 4 == 1 ? Error::Length : Error::TrailingBits;
}

std::string sodium_encode(const void* data, std::size_t size, int variant) {
    std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size, variant);
    out.pop_back();  // the terminating NUL; the length above is exact
    return out;
}

}  // namespace

std::string_view error_text(Error e) {
    switch (e) {
        case Error::None: return "ok";
        case Error::Length: return "invalid base64 length";
        case Error::Symbol: return "invalid base64 symbol";
        case Error::Padding: return "invalid base64 padding";
        case Error::TrailingBits: return "invalid base64 trailing bits";
    }
    return "invalid base64";
}

Error decode(std::string_view in, std::vector<std::uint8_t>& out, Skip skip) {
    // The fast path covers the usual case of a clean string; white space costs
    // one filtered copy.
    const Error first = decode_clean(in, out);
    if (first == Error::None || !has_skippable(in, skip)) return first;
    return decode_clean(strip(in, skip), out);
}

namespace {
// A streamed output is faulted in ahead of the decoder by pieces of this size.
constexpr std::size_t kPopulateAhead = 8u << 20;
}  // namespace

StreamDecoder::StreamDecoder(std::vector<std::uint8_t>& out, std::size_t size_hint) : out_(out) {
    out_.clear();
    if (size_hint > out_.capacity()) {
        std::vector<std::uint8_t>().swap(out_);
        out_.reserve(size_hint);
        advise_large_buffer(out_.data(), size_hint);
    }
    buffer_ = out_.data();
}

// Whole quads that are not the text's last, in pieces whose zero-fill by
// resize() is still in the cache when the decoder overwrites it.
bool StreamDecoder::body(const unsigned char* s, std::size_t quads) {
    while (quads > 0) {
        const std::size_t n = std::min(kPieceQuads, quads);
        const std::size_t at = out_.size();
        const std::size_t want = at + n * 3;
        if (out_.capacity() < want) out_.reserve(std::max(want, out_.capacity() * 2));
        if (out_.data() != buffer_) {
            // A new buffer: what was copied into it is resident already.
            buffer_ = out_.data();
            populated_ = at;
        }
        if (want > populated_) {
            const std::size_t to = std::min(std::max(want, populated_ + kPopulateAhead), out_.capacity());
            populate_buffer_piece(out_.data() + populated_, to - populated_);
            populated_ = to;
        }
        out_.resize(want);
        if (!decode_body(s, n, out_.data() + at)) {
            out_.resize(at);
            return false;
        }
        s += n * 4;
        quads -= n;
    }
    return true;
}

bool StreamDecoder::feed(const void* data, std::size_t size) {
    total_ += size;
    if (bad_) return false;
    const auto* s = static_cast<const unsigned char*>(data);
    const std::size_t size_before = out_.size();
    unsigned char held_before[4];
    std::memcpy(held_before, held_, sizeof held_);
    const std::size_t count_before = held_count_;
    const auto refuse = [&] {
        bad_ = true;
        out_.resize(size_before);
        std::memcpy(held_, held_before, sizeof held_);
        held_count_ = count_before;
        return false;
    };
    while (size > 0) {
        if (held_count_ == 4) {
            if (!body(held_, 1)) return refuse();
            held_count_ = 0;
        }
        if (held_count_ > 0) {
            held_[held_count_++] = *s++;
            --size;
            continue;
        }
        // All whole quads but the last go straight from the piece.
        const std::size_t quads = (size - 1) / 4;
        if (!body(s, quads)) return refuse();
        s += quads * 4;
        size -= quads * 4;
        std::memcpy(held_, s, size);
        held_count_ = size;
        size = 0;
    }
    return true;
}

Error StreamDecoder::finish() {
    if (total_ == 0) return Error::None;
    if (total_ % 4 != 0) return Error::Length;
    if (bad_) return Error::Symbol;
    const Tail tail = read_tail(held_);
    if (tail.err != Error::None) return tail.err;
    const std::size_t at = out_.size();
    out_.resize(at + 3 - tail.pad);
    std::uint8_t* o = out_.data() + at;
    o[0] = static_cast<std::uint8_t>(tail.bits >> 16);
    if (tail.pad < 2) o[1] = static_cast<std::uint8_t>(tail.bits >> 8);
    if (tail.pad < 1) o[2] = static_cast<std::uint8_t>(tail.bits);
    held_count_ = 0;
    return Error::None;
}

Error decode_secret(std::string_view in, std::vector<std::uint8_t>& out) {
    // libsodium takes the same strings once the length is a multiple of four.
    if (in.size() % 4 != 0) {
        wipe(out);
        return Error::Length;
    }
    if (sodium_decode(in, out, sodium_base64_VARIANT_ORIGINAL) == Error::None) return Error::None;
    const Error e = fault_of(in);
    return e == Error::None ? Error::Symbol : e;
}

std::string encode(const void* data, std::size_t size) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::string out;
    out.resize((size + 2) / 3 * 4);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t x = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        *o++ = kAlphabet[(x >> 18) & 63];
        *o++ = kAlphabet[(x >> 12) & 63];
        *o++ = kAlphabet[(x >> 6) & 63];
        *o++ = kAlphabet[x & 63];
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const std::uint32_t x = (std::uint32_t(in[i]) << 16) | (two ? std::uint32_t(in[i + 1]) << 8 : 0);
        *o++ = kAlphabet[(x >> 18) & 63];
        *o++ = kAlphabet[(x >> 12) & 63];
        *o++ = two ? kAlphabet[(x >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

std::string encode_secret(const void* data, std::size_t size) {
    return sodium_encode(data, size, sodium_base64_VARIANT_ORIGINAL);
}

Error decode_url(std::string_view in, std::vector<std::uint8_t>& out) {
    if (sodium_decode(in, out, sodium_base64_VARIANT_URLSAFE_NO_PADDING) == Error::None) return Error::None;
    return url_error(in);
}

std::string encode_url(const void* data, std::size_t size) {
    return sodium_encode(data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace corvane::base64
