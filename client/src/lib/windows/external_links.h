#pragma once

// Opening download pages in the user's browser: web addresses only.

#include "lib/commands/registry.h"
#include "lib/util/result.h"

#include <string>

namespace corvane::windows {

// The serialised http(s) URL, or the error text to answer with.
Result<std::string> checked_external_url(const std::string& text);

void register_link_commands(commands::Registry& r);

}  // namespace corvane::windows
