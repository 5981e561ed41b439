#pragma once

// The one Base64 codec of the client.
//
// Standard Base64: RFC 4648 alphabet with "+" and "/", "=" padding required,
// non-zero trailing bits rejected. Bulk decoding goes through lookup tables:
// image answers carry hundreds of megabytes of it and libsodium's constant-time
// decoder is several times slower than needed (the same holds for encoding).
// Keys and credentials take libsodium's constant-time path (the *_secret
// functions) under the same rules: a byte outside the alphabet, 0x80-0xFF
// included, is refused by every decoder.
//
// URL-safe Base64 of tokens and proofs: "-" and "_", no padding, canonical
// trailing bits; libsodium, in constant time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::base64 {

enum class Error { None, Length, Symbol, Padding, TrailingBits };

// A short English text for an error, e.g. for "解码失败 {name}: {error}".
std::string_view error_text(Error e);

// Which characters are dropped before decoding.
enum class Skip {
    Nothing,
    CrLfSpace,     // "\r", "\n" and " " only
    AnyWhitespace  // every Unicode white-space character
};

// Decodes `in` into `out` (replacing its contents). `out` is sized once and
// left empty on failure.
Error decode(std::string_view in, std::vector<std::uint8_t>& out, Skip skip = Skip::Nothing);

// decode() without skipping, of a text that arrives in pieces of any length
// (a piece may end inside a group of four): the output grows as the pieces
// come, so the whole text is never held. `size_hint` (an upper bound of the
// decoded size, or 0) sizes the output once.
class StreamDecoder {
public:
    explicit StreamDecoder(std::vector<std::uint8_t>& out, std::size_t size_hint = 0);
    // False when the piece cannot continue a Base64 text: the output and
    // pending() are then as before the piece, and later pieces are only counted.
    bool feed(const void* data, std::size_t size);
    // After the last piece: the error decode() gives for the whole text. On
    // failure `out` keeps what was decoded before the fault, which with
    // pending() encodes back to the text fed before it.
    Error finish();
    // The last characters fed (up to four), not decoded yet: only the end of
    // the text tells whether they are its padded tail.
    std::string_view pending() const { return {reinterpret_cast<const char*>(held_), held_count_}; }

private:
    bool body(const unsigned char* s, std::size_t quads);
    std::vector<std::uint8_t>& out_;
    std::size_t populated_ = 0;  // bytes of out_'s buffer already faulted in
    const std::uint8_t* buffer_ = nullptr;
    std::uint64_t total_ = 0;
    unsigned char held_[4]{};
    std::size_t held_count_ = 0;
    bool bad_ = false;
};

// decode() without skipping, in constant time for valid input: for keys and
// credentials. On failure `out` is wiped and left empty.
Error decode_secret(std::string_view in, std::vector<std::uint8_t>& out);

std::string encode(const void* data, std::size_t size);
inline std::string encode(std::string_view bytes) { return encode(bytes.data(), bytes.size()); }

// encode() in constant time: for keys and credentials.
std::string encode_secret(const void* data, std::size_t size);
inline std::string encode_secret(std::string_view bytes) { return encode_secret(bytes.data(), bytes.size()); }

// URL-safe, unpadded. On failure `out` is wiped and left empty.
Error decode_url(std::string_view in, std::vector<std::uint8_t>& out);

std::string encode_url(const void* data, std::size_t size);
inline std::string encode_url(std::string_view bytes) { return encode_url(bytes.data(), bytes.size()); }

}  // namespace corvane::base64
