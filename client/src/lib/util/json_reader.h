#pragma once

// Strict JSON text to a value, for bridge messages and gateway answers: it
// accepts and rejects what nlohmann's parser does and builds the same value,
// but copies string contents in runs, and a string without escapes is
// allocated once at its final size. nlohmann's lexer copies a string character
// by character, twice, which costs hundreds of milliseconds for one base64
// image of a few megabytes.
//
// One deliberate difference: nlohmann stops reading at a NUL byte after a
// value and ignores whatever follows it ("{}\0junk" is "{}" there). Here a
// NUL is a byte like any other, so anything after the value but white space
// is refused: a text is one whole JSON document or nothing.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::json_reader {

struct ReadResult {
    std::optional<nlohmann::json> value;
    std::string error;  // what is wrong and at which byte, when value is empty
};

// One JSON value; white space around it and a leading UTF-8 byte-order mark
// are allowed (as nlohmann allows them), anything else after it, a NUL byte
// included, is an error.
// Nesting is not limited by the call stack; `max_depth` above 0 refuses
// documents nested deeper than that.
ReadResult read(std::string_view text, std::size_t max_depth = 0);

// Told, while a long string is copied out of the text, that the reader will
// not read the bytes before `end` again: a caller reading a mapped file can let
// their pages go, so the text and its copy are not both resident.
using Consumed = std::function<void(const char* end)>;

ReadResult read(std::string_view text, std::size_t max_depth, const Consumed& consumed);

// Binary subtype of a string value that was read as decoded Base64.
inline constexpr std::uint8_t kDecodedBase64 = 0x62;

struct ReadOptions {
    std::size_t max_depth = 0;
    Consumed consumed;
    // A string value whose text is longer than this many bytes (0: none) and
    // is canonical standard
    // Base64 (padded, no white space; "\/" escapes allowed) is decoded as it
    // is read and becomes a binary value of subtype kDecodedBase64 holding
    // its bytes: an image answer's text is then never held whole. Any other
    // string stays a string.
    std::size_t decode_base64_over = 0;
};

ReadResult read(std::string_view text, const ReadOptions& options);

// Whether the value is a string read as decoded Base64.
bool is_decoded_base64(const nlohmann::json& value);

// The length of the Base64 text such a value was read from.
inline std::size_t base64_text_length(const nlohmann::json::binary_t& bytes) { return (bytes.size() + 2) / 3 * 4; }

// Turns every decoded Base64 value back into the string it was read from
// (the text is canonical, so encoding gives it back exactly).
void restore_base64_strings(nlohmann::json& value);

// The value, or nullopt for anything that is not one JSON value.
std::optional<nlohmann::json> parse(std::string_view text);

}  // namespace corvane::json_reader
