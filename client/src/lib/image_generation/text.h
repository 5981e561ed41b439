#pragma once

// Small text helpers shared by the image-generation modules. White space means
// the Unicode White_Space set, so a full-width space around a model name is
// trimmed like an ASCII one.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::image_generation::text {

// Length in bytes of the white-space character at the start of `s`, or 0.
std::size_t leading_space_len(std::string_view s);
// Length in bytes of the white-space character at the end of `s`, or 0.
std::size_t trailing_space_len(std::string_view s);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
inline bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Valid UTF-8 with invalid sequences replaced by U+FFFD, like a lossy decode.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace corvane::image_generation::text
