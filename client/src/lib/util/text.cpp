/*
 * Decodes and encodes UTF-8, and builds trimming, validation, ASCII case folding and replacement
 * on plain byte strings. Wherever characters matter, the bytes go through decode_one, whose 0
 * means "no valid sequence here"; each caller gives that its own meaning: not space when trimming,
 * failure when validating, U+FFFD when converting. No state is kept between calls. The string_view
 * trims return parts of the caller's own buffer, so that buffer must outlive the result.
 */
#include "lib/util/text.h"

#include <algorithm>

namespace corvane::text {
namespace {

// Decodes one UTF-8 sequence at `s`; returns its length, 0 when invalid.
std::size_t decode_one(std::string_view s, char32_t& cp) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // The length check comes before the loop, so a sequence cut off at the end of the view is
    // invalid and is never read past.
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and values above
    // U+10FFFF fail too: F4 90 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Expects a scalar value such as to_u32 yields and checks nothing itself. U+3000 takes the third
// branch and becomes E3 80 80.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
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

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::size_t leading_space_len(std::string_view s) {
    char32_t cp = 0;
    const std::size_t n = decode_one(s, cp);
    return n != 0 && is_unicode_space(cp) ? n : 0;
}

std::size_t trailing_space_len(std::string_view s) {
    // White space is at most 3 bytes long in UTF-8.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        char32_t cp = 0;
        // A suffix counts only when one sequence fills it exactly. For 61 E3 80 80 the lengths 1
        // and 2 start on a continuation byte and fail, then 3 decodes as U+3000. A last character
        // of four bytes matches no length and ends in 0.
        if (decode_one(s.substr(s.size() - n), cp) == n) return is_unicode_space(cp) ? n : 0;
    }
    return 0;
}

std::string_view trim_start(std::string_view s) {
    while (std::size_t n = leading_space_len(s)) s.remove_prefix(n);
    return s;
}

std::string_view trim_end(std::string_view s) {
    while (std::size_t n = trailing_space_len(s)) s.remove_suffix(n);
    return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool blank(std::string_view s) { return trim(s).empty(); }

namespace {
constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
}  // namespace

std::string_view trim_ascii(std::string_view s) {
    const auto b = s.find_first_not_of(kAsciiSpace);
    // Yields an empty view at the end of `s`, still inside the caller's buffer. Past this line a
    // non-space byte exists, so find_last_not_of cannot return npos.
    if (b == std::string_view::npos) return s.substr(s.size());
    return s.substr(b, s.find_last_not_of(kAsciiSpace) - b + 1);
}

bool blank_ascii(std::string_view s) { return s.find_first_not_of(kAsciiSpace) == std::string_view::npos; }

std::u32string trim(std::u32string s) {
    auto b = std::find_if_not(s.begin(), s.end(), is_unicode_space);
    auto e = std::find_if_not(s.rbegin(), s.rend(), is_unicode_space).base();
    // With nothing but space, `b` is the end and `e` the beginning; building a string from that
    // reversed range would be undefined.
    if (b >= e) return {};
    return std::u32string(b, e);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Sizes are compared first because this std::equal reads as many bytes from `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = s.find(from, pos);
        // An empty `from` is found at every position without advancing `pos`, so it has to stop
        // here; the text then comes back unchanged.
        if (hit == std::string_view::npos || from.empty()) break;
        out.append(s.substr(pos, hit - pos)).append(to);
        // The search resumes behind the match in the source, so `to` is never searched again and
        // matches do not overlap: "aa" in "aaa" is replaced once and the last "a" stays.
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        char32_t cp = 0;
        const std::size_t n = decode_one(bytes, cp);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t cp = 0;
        const std::size_t n = decode_one(bytes, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Dropping a single byte lets decoding pick up again at the next one: E3 41 becomes
            // U+FFFD followed by "A".
            bytes.remove_prefix(1);
            continue;
        }
        out.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return out;
}

std::u32string to_u32(std::string_view bytes) {
    std::u32string out;
    // Enough for any input, since each code point consumes at least one byte.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t cp = 0;
        const std::size_t n = decode_one(bytes, cp);
        out += n == 0 ? U'\uFFFD' : cp;
        bytes.remove_prefix(n == 0 ? 1 : n);
    }
    return out;
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

}  // namespace corvane::text
