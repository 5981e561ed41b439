#pragma once

// Record fields that name a file or folder: a NUL byte is refused with the
// argument error kNulInPath, since the system would open the name up to it
// while every check saw the whole text.

#include "lib/commands/registry.h"

#include <optional>
#include <string>

namespace corvane::commands {

std::string field_path(const Json& obj, const char* key);  // throws json_fields::DecodeError
std::optional<std::string> field_opt_path(const Json& obj, const char* key);

}  // namespace corvane::commands
