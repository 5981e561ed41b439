#include "lib/util/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

namespace corvane::json_reader {

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the 8 bytes ends a plain run: below 0x20, a quote, a
// backslash or the start of a multi-byte sequence.
inline bool has_special(std::uint64_t x) {
    const auto zero_in = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHighs;
    return (below_space | zero_in(x ^ (kOnes * '"')) | zero_in(x ^ (kOnes * '\\')) | (x & kHighs)) != 0;
}

inline bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Length of the well-formed UTF-8 sequence at p, or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned c = p[0];
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return 0;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (static_cast<std::size_t>(end - p) < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return n;
}

int hex4(const unsigned char* p, const unsigned char* end) {
    if (end - p < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = p[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * 16 + d;
    }
    return v;
}

void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

class Reader {
public:
    explicit Reader(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

    std::optional<Json> document() {
        // nlohmann skips a byte-order mark and nothing else of its kind.
        if (end_ - p_ >= 1 && p_[0] == 0xEF) {
            if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return std::nullopt;
            p_ += 3;
        }
        Json root;
        // Open containers; a pointer stays valid because a container's parent
        // does not grow while the container is open.
        std::vector<Json*> open;
        Json* slot = &root;
        for (;;) {
            Json* first = nullptr;
            if (!value(slot, open, first)) return std::nullopt;
            if (first) {
                slot = first;
                continue;
            }
            // After a value: close containers or move to the next slot.
            for (;;) {
                space();
                if (open.empty()) {
                    if (p_ != end_) return std::nullopt;
                    return root;
                }
                if (p_ == end_) return std::nullopt;
                Json* top = open.back();
                const bool object = top->is_object();
                if (*p_ == ',') {
                    ++p_;
                    slot = object ? member(top) : &push(top);
                    if (!slot) return std::nullopt;
                    break;
                }
                if (*p_ != (object ? '}' : ']')) return std::nullopt;
                ++p_;
                open.pop_back();
            }
        }
    }

private:
    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    static Json& push(Json* array) {
        array->push_back(nullptr);
        return array->back();
    }

    // A key and its colon; the slot of its value (a later equal key replaces an earlier one).
    Json* member(Json* object) {
        space();
        if (p_ == end_ || *p_ != '"') return nullptr;
        std::string key;
        if (!string(key)) return nullptr;
        space();
        if (p_ == end_ || *p_ != ':') return nullptr;
        ++p_;
        Json& v = (*object)[key];
        v = nullptr;
        return &v;
    }

    // One value into *slot. A container with contents is left open and `first`
    // is the slot of its first value (no recursion: nesting depth is the page's).
    bool value(Json* slot, std::vector<Json*>& open, Json*& first) {
        space();
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': {
                ++p_;
                *slot = Json::object();
                space();
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    return true;
                }
                open.push_back(slot);
                first = member(slot);
                return first != nullptr;
            }
            case '[': {
                ++p_;
                *slot = Json::array();
                space();
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    return true;
                }
                open.push_back(slot);
                first = &push(slot);
                return true;
            }
            case '"': {
                std::string s;
                if (!string(s)) return false;
                *slot = std::move(s);
                return true;
            }
            case 't': return word("true", slot, Json(true));
            case 'f': return word("false", slot, Json(false));
            case 'n': return word("null", slot, Json(nullptr));
            default: return number(slot);
        }
    }

    bool word(const char* w, Json* slot, Json v) {
        const std::size_t n = std::strlen(w);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        *slot = std::move(v);
        return true;
    }

    bool string(std::string& out) {
        ++p_;  // the opening quote
        for (;;) {
            const unsigned char* run = p_;
            while (end_ - p_ >= 8) {
                std::uint64_t x;
                std::memcpy(&x, p_, 8);
                if (has_special(x)) break;
                p_ += 8;
            }
            while (p_ != end_ && plain(*p_)) ++p_;
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            if (c < 0x20) return false;
            const std::size_t n = utf8_length(p_, end_);
            if (n == 0) return false;
            out.append(reinterpret_cast<const char*>(p_), n);
            p_ += n;
        }
    }

    bool escape(std::string& out) {
        if (end_ - p_ < 2) return false;
        const unsigned char c = p_[1];
        p_ += 2;
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return false;
        }
        const int first = hex4(p_, end_);
        if (first < 0) return false;
        p_ += 4;
        std::uint32_t cp = static_cast<std::uint32_t>(first);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            const int second = hex4(p_ + 2, end_);
            if (second < 0xDC00 || second > 0xDFFF) return false;
            p_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
        }
        put_utf8(out, cp);
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? ; integers as nlohmann types
    // them (unsigned, else signed, else a float when they overflow).
    bool number(Json* slot) {
        const unsigned char* start = p_;
        const auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (!digit()) return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (digit()) ++p_;
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digit()) return false;
            while (digit()) ++p_;
            integer = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digit()) return false;
            while (digit()) ++p_;
            integer = false;
        }
        const char* a = reinterpret_cast<const char*>(start);
        const char* b = reinterpret_cast<const char*>(p_);
        if (integer) {
            if (negative) {
                std::int64_t v = 0;
                if (auto r = std::from_chars(a, b, v); r.ec == std::errc() && r.ptr == b) {
                    *slot = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (auto r = std::from_chars(a, b, v); r.ec == std::errc() && r.ptr == b) {
                    *slot = v;
                    return true;
                }
            }
        }
        // In the C locale whatever the process's is, as nlohmann reads it.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        const std::string text(a, b);
        const double d = strtod_l(text.c_str(), nullptr, c_locale);
        if (!std::isfinite(d)) return false;
        *slot = d;
        return true;
    }

    const unsigned char* p_;
    const unsigned char* end_;
};

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text) { return Reader(text).document(); }

}  // namespace corvane::json_reader
