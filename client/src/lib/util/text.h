#pragma once

// Text helpers for every module. White space means the Unicode White_Space set,
// so a full-width space around a name is trimmed like an ASCII one. Case folding
// is ASCII only and never depends on the locale.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::text {

bool is_unicode_space(char32_t c);
// Length in bytes of the white-space character at the start of `s`, or 0.
std::size_t leading_space_len(std::string_view s);
// Length in bytes of the white-space character at the end of `s`, or 0.
std::size_t trailing_space_len(std::string_view s);

// Views into `s`: a large payload is never copied. Invalid bytes are not space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::u32string trim(std::u32string s);
// Empty or nothing but white space (U+3000 included), the rule of trim().
bool blank(std::string_view s);

// The ASCII rule: only space, \t, \n, \v, \f and \r are white space; U+3000
// is text here.
std::string_view trim_ascii(std::string_view s);
bool blank_ascii(std::string_view s);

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

bool is_valid_utf8(std::string_view bytes);
// Valid UTF-8 with each byte of an invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Scalar values; invalid bytes become U+FFFD one by one.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view s);

}  // namespace corvane::text
