#pragma once

// UTF-8 helpers: paths on Linux are bytes, the web side only sees valid UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::output_store {

bool valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view s);
// A path as text for JSON and messages.
std::string path_text(const std::filesystem::path& p);

std::u32string to_u32(std::string_view utf8);  // lossy
std::string to_utf8(std::u32string_view s);

bool is_unicode_space(char32_t c);
std::u32string trim_unicode_space(std::u32string s);
std::string trim_unicode_space(std::string_view s);
// The same ends trimmed, as a view into `s` (no copy of a large payload).
std::string_view trim_unicode_space_view(std::string_view s);
std::string remove_unicode_space(std::string_view s);

// ASCII lower-casing, other bytes kept.
std::string ascii_lower(std::string s);
bool iequals_ascii(std::string_view a, std::string_view b);

// The extension without its dot, or "" when the path has none.
std::string extension_of(const std::filesystem::path& p);

}  // namespace corvane::output_store
