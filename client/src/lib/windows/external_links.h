#pragma once

// Opening download pages in the user's browser: web addresses only.

#include "lib/commands/registry.h"

#include <string>
#include <variant>

namespace corvane::windows {

// The serialised http(s) URL, or the error text to answer with.
std::variant<std::string, std::string> checked_external_url(const std::string& text);
inline bool is_url(const std::variant<std::string, std::string>& v) { return v.index() == 0; }

void register_link_commands(commands::Registry& r);

}  // namespace corvane::windows
