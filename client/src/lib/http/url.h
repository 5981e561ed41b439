#pragma once

// Absolute URLs parsed the way libcurl will send them: scheme default ports,
// a lower-case host and a dot-normalised, percent-encoded path. Credentials are
// decided on these parsed parts, and the same object is what gets sent.

#include "lib/util/result.h"

#include <optional>
#include <string>
#include <string_view>

typedef struct Curl_URL CURLU;

namespace corvane::http {

class Url {
public:
    // Fails with libcurl's description of the fault.
    static Result<Url> parse(std::string_view text);

    Url(const Url& other);
    Url& operator=(const Url& other);
    Url(Url&& other) noexcept;
    Url& operator=(Url&& other) noexcept;
    ~Url();

    std::string text() const;  // the whole URL as it will be sent
    std::string scheme() const;
    std::string host() const;  // lower case
    std::optional<long> port() const;  // the scheme's default when none is written
    std::string path() const;  // percent-encoded, as the URL holds it
    std::optional<std::string> query() const;

    // Appends key=value form-encoded (blank as "+", reserved characters escaped).
    void append_query(std::string_view key, std::string_view value);

    // A reference resolved against this URL (RFC 3986), as a new URL.
    Result<Url> join(std::string_view reference) const;
    // Replaces the path; drops the query and the fragment.
    void set_path_only(std::string_view path);
    // Whether a user name or password is written in the URL.
    bool has_userinfo() const;

    // Same scheme, host and port (default ports filled in).
    bool same_origin(const Url& other) const;

private:
    explicit Url(CURLU* h) : h_(h) {}
    std::optional<std::string> part(int which, unsigned flags = 0) const;
    CURLU* h_ = nullptr;
};

// Every byte but ASCII letters, digits and "-._~" as %XX (upper-case hex).
std::string percent_encode_path_segment(std::string_view s);

}  // namespace corvane::http
