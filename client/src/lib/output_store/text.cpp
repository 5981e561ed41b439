/*
 * UTF-8 checking, conversion and trimming, plus small ASCII and file extension helpers. One strict
 * decoder underlies the Unicode functions that take bytes, and a result of 0 from it means an
 * invalid sequence. Callers differ in what they do then: conversion puts in U+FFFD, trimming
 * stops, and space removal keeps the byte. Functions on UTF-32 text work on whole code points and
 * need no decoding.
 */
#include "lib/output_store/text.h"

#include <algorithm>

namespace corvane::output_store {

namespace {

// Decodes one scalar at s[i]; returns the length consumed, 0 for an invalid sequence.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) { out = c; return 1; }
    std::size_t len = 0;
    char32_t cp = 0;
    // The smallest value that needs this length. It rejects overlong forms: C0 80 decodes to 0,
    // which is below 0x80.
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text is invalid, and the check keeps the loop below
    // within bounds.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For C3 A9, cp starts at 3 and becomes (3 << 6) |
        // 0x29 = 0xE9.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Also refuses surrogates and values past the Unicode limit, so a nonzero result always comes
    // with a valid scalar.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// Does no checking of its own: a surrogate would be encoded as a three-byte sequence that
// decode_one refuses. Text from to_u32 never holds one.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool valid_utf8(std::string_view s) {
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = decode_one(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = decode_one(s, i, cp);
        // Advances one byte per failure, so a broken sequence can give several replacement
        // characters. E2 82 41 becomes two U+FFFD followed by "A".
        if (n == 0) { out += U'\uFFFD'; ++i; continue; }
        out += cp;
        i += n;
    }
    return out;
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// Valid text comes back byte for byte; only invalid text takes the longer way through UTF-32.
std::string utf8_lossy(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    return to_utf8(to_u32(s));
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::u32string trim_unicode_space(std::u32string s) {
    auto b = std::find_if_not(s.begin(), s.end(), is_unicode_space);
    auto e = std::find_if_not(s.rbegin(), s.rend(), is_unicode_space).base();
    // For empty or all-space text the two searches pass each other, and b..e would not be a valid
    // range.
    if (b >= e) return {};
    return std::u32string(b, e);
}

std::string trim_unicode_space(std::string_view s) { return std::string(trim_unicode_space_view(s)); }

// The result points into the caller's buffer and is valid only as long as that is.
std::string_view trim_unicode_space_view(std::string_view s) {
    // Works on the ends only: payloads can be tens of megabytes.
    char32_t cp = 0;
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t n = decode_one(s, b, cp);
        // An invalid byte counts as content and ends the trimming.
        if (n == 0 || !is_unicode_space(cp)) break;
        b += n;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Steps back over continuation bytes to find where the last character starts. In "a"
        // followed by E3 80 80, e is 4 and start moves from 3 to 1; the decoded U+3000 is three
        // bytes long, so e becomes 1.
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t n = decode_one(s, start, cp);
        // The character must end exactly at e. Otherwise stray continuation bytes after a valid
        // space would be cut off along with it.
        if (n != e - start || !is_unicode_space(cp)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

std::string remove_unicode_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // ASCII bytes skip the decoder, which matters for long, mostly ASCII text.
        if (c < 0x80) {
            if (!((c >= 0x09 && c <= 0x0D) || c == 0x20)) out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t n = decode_one(s, i, cp);
        // Invalid bytes are copied unchanged, so nothing but whitespace is removed.
        if (n == 0) { out += static_cast<char>(c); ++i; continue; }
        if (!is_unicode_space(cp)) out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

// Independent of the locale. Bytes from 0x80 up are left alone, so UTF-8 text stays intact.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Only A to Z are folded; other bytes, including those of accented letters, must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Returns the last extension without its dot and with its case kept: "a.tar.gz" gives "gz", while
// ".profile" gives an empty string because a leading dot starts no extension.
std::string extension_of(const std::filesystem::path& p) {
    std::string ext = p.extension().native();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

}  // namespace corvane::output_store
