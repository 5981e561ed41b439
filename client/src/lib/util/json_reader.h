#pragma once

// Strict JSON text to a value, for the bridge's messages: it accepts and
// rejects what nlohmann's parser does and builds the same value, but copies
// string contents in runs. nlohmann's lexer copies a string character by
// character, twice, which costs hundreds of milliseconds for one base64 chunk
// of a few megabytes.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace corvane::json_reader {

// nullopt for anything that is not one JSON value (surrounding white space and
// a leading UTF-8 byte-order mark allowed, as nlohmann allows them).
std::optional<nlohmann::json> parse(std::string_view text);

}  // namespace corvane::json_reader
