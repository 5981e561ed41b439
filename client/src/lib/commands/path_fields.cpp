/*
 * Reads path fields for record decoders; the DecodeError thrown on a NUL byte becomes the argument
 * error text when the decoder runs inside the registry's read_one.
 */
#include "lib/commands/path_fields.h"

#include "lib/util/json_fields.h"

namespace corvane::commands {

namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

std::string field_path(const Json& obj, const char* key) {
    std::string s = json_fields::field_string(obj, key);
    if (has_nul(s)) throw json_fields::DecodeError(kNulInPath);
    return s;
}

// An absent value skips the NUL check and is returned as it came.
std::optional<std::string> field_opt_path(const Json& obj, const char* key) {
    auto s = json_fields::field_opt_string(obj, key);
    if (s && has_nul(*s)) throw json_fields::DecodeError(kNulInPath);
    return s;
}

}  // namespace corvane::commands
