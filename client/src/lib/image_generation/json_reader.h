#pragma once

// A JSON reader for gateway answers straight from one buffer (a mapped spool
// file). Each string is allocated once at its final size, so an answer made of
// one 200 MB base64 string costs one 200 MB string, not the growing token buffer
// and copy of a general-purpose parser.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::image_generation {

struct JsonReadResult {
    std::optional<nlohmann::json> value;
    std::string error;  // the reader's message when value is empty
};

// One JSON document; white space around it is allowed, anything else after it
// is an error. Strings must be valid UTF-8; nesting deeper than 512 is refused.
JsonReadResult read_json_document(std::string_view text);

}  // namespace corvane::image_generation
