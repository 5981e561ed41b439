#pragma once

// Strict standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding
// required, non-zero trailing bits rejected), decoded with lookup tables: image
// answers carry hundreds of megabytes of it and libsodium's constant-time
// decoder is several times slower than needed.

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

// Decodes `in` into `out` (replacing its contents). `out` is sized once.
Error decode(std::string_view in, std::vector<std::uint8_t>& out, Skip skip = Skip::Nothing);

std::string encode(const std::uint8_t* data, std::size_t size);
inline std::string encode(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace corvane::base64
