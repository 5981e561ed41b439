#pragma once

// Paths as text: paths on Linux are bytes, the web side only sees valid UTF-8.

#include <filesystem>
#include <string>

namespace corvane::files {

// A path as text for JSON and messages; invalid sequences become U+FFFD.
std::string path_text(const std::filesystem::path& p);

// The extension without its dot, or "" when the path has none.
std::string extension_of(const std::filesystem::path& p);

}  // namespace corvane::files
