#pragma once

#include "lib/util/result.h"

#include <string>

namespace corvane::test_support {

// A step's error text, or "" when it succeeded: a failed assertion then shows the text.
inline std::string error_text(const Done<>& d) { return d.ok() ? std::string() : d.error(); }

}  // namespace corvane::test_support
