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

// The value, or nullopt for anything that is not one JSON value.
std::optional<nlohmann::json> parse(std::string_view text);

}  // namespace corvane::json_reader
