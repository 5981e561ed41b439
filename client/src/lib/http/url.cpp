/*
 * Wraps a libcurl URL handle as a value type and reads its parts on demand, so comparisons and
 * requests rest on libcurl's own parsing. parse() and join() yield a Url only when libcurl accepts
 * the text, and each Url owns its handle alone. A moved-from Url has no handle: its readers then
 * give empty results, its modifiers do nothing and join() fails. The encoder at the end is
 * separate and prepares text for use as one path segment.
 */
#include "lib/http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace corvane::http {

Result<Url> Url::parse(std::string_view text) {
    CURLU* h = curl_url();
    if (!h) return fail("out of memory");
    std::string owned(text);
    // The flag also admits schemes libcurl cannot transfer, so success does not mean HTTP; check
    // scheme() for that. Text without a scheme is refused, as no guessing is asked for.
    CURLUcode rc = curl_url_set(h, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        curl_url_cleanup(h);
        return fail(curl_url_strerror(rc));
    }
    return Url(h);
}

Url::Url(const Url& other) : h_(other.h_ ? curl_url_dup(other.h_) : nullptr) {}
Url& Url::operator=(const Url& other) {
    // Without this check self-assignment would duplicate a handle it had just freed.
    if (this != &other) {
        if (h_) curl_url_cleanup(h_);
        h_ = other.h_ ? curl_url_dup(other.h_) : nullptr;
    }
    return *this;
}
Url::Url(Url&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
Url& Url::operator=(Url&& other) noexcept {
    if (this != &other) {
        if (h_) curl_url_cleanup(h_);
        h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
}
Url::~Url() {
    if (h_) curl_url_cleanup(h_);
}

// libcurl allocates the text, so it is copied and freed here. A missing part and a failed read
// both give nullopt.
std::optional<std::string> Url::part(int which, unsigned flags) const {
    if (!h_) return std::nullopt;
    char* out = nullptr;
    if (curl_url_get(h_, static_cast<CURLUPart>(which), &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

std::string Url::text() const { return part(CURLUPART_URL).value_or(""); }
std::string Url::scheme() const { return part(CURLUPART_SCHEME).value_or(""); }
std::string Url::host() const {
    std::string h = part(CURLUPART_HOST).value_or("");
    // Lets same_origin compare hosts directly: "API.Test" and "api.test" become equal.
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return h;
}
std::optional<long> Url::port() const {
    // The flag supplies 443 for https or 80 for http when no port is written; a scheme without a
    // known default gives nullopt.
    auto p = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!p || p->empty()) return std::nullopt;
    try {
        return std::stol(*p);
    } catch (...) {
        return std::nullopt;
    }
}
std::string Url::path() const { return part(CURLUPART_PATH).value_or(""); }
std::optional<std::string> Url::query() const { return part(CURLUPART_QUERY); }

void Url::append_query(std::string_view key, std::string_view value) {
    if (!h_) return;
    std::string pair;
    pair.reserve(key.size() + value.size() + 1);
    pair.append(key).append("=").append(value);
    // libcurl adds the "&" when a query exists and leaves the first "=" bare while encoding later
    // ones, so the key itself must not contain "=".
    curl_url_set(h_, CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
}

Result<Url> Url::join(std::string_view reference) const {
    if (!h_) return fail("no URL");
    // Works on a copy, which libcurl resolves against its present content: from path /a/b the
    // reference "c" gives /a/c. An absolute reference may lead to another origin, which
    // same_origin can detect.
    CURLU* h = curl_url_dup(h_);
    if (!h) return fail("out of memory");
    std::string owned(reference);
    CURLUcode rc = curl_url_set(h, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        curl_url_cleanup(h);
        return fail(curl_url_strerror(rc));
    }
    return Url(h);
}

void Url::set_path_only(std::string_view path) {
    if (!h_) return;
    std::string owned(path);
    // The path is taken as already encoded, since no encoding flag is given. Setting a part to
    // nullptr clears it.
    curl_url_set(h_, CURLUPART_PATH, owned.c_str(), 0);
    curl_url_set(h_, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(h_, CURLUPART_FRAGMENT, nullptr, 0);
}

bool Url::has_userinfo() const {
    return part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value();
}

bool Url::same_origin(const Url& other) const {
    auto a = port();
    auto b = other.port();
    // An unknown port or an empty host never matches, not even the same Url. For https, no port
    // and a written 443 are equal.
    if (!a || !b || host().empty() || other.host().empty()) return false;
    return scheme() == other.scheme() && host() == other.host() && *a == *b;
}

std::string percent_encode_path_segment(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // For "/" (0x2F) the two halves 2 and F give %2F, so the text cannot split into two
            // segments. Multi-byte UTF-8 is escaped byte by byte.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace corvane::http
