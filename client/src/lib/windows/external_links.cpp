#include "lib/windows/external_links.h"

#include "runtime/runtime.h"
#include "shell/shell.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace corvane::windows {

namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// "scheme:" at the start, as a URL parser reads it.
std::string leading_scheme(const std::string& s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return {};
    for (std::size_t i = 1; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ':') {
            std::string out = s.substr(0, i);
            for (auto& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            return out;
        }
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return {};
}

// Browsers write escapes in upper-case hex and strip surrounding blanks;
// escapes already in the text stay as they are.
std::string browser_encoded(const std::string& raw) {
    std::size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = b; i < e; ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

}  // namespace

Result<std::string> checked_external_url(const std::string& input) {
    const std::string text = browser_encoded(input);
    const std::string scheme = leading_scheme(text);
    if (!scheme.empty() && scheme != "http" && scheme != "https") {
        return fail("只允许打开 http/https 下载地址");
    }
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
    if (rc == CURLUE_OK && scheme.empty()) rc = CURLUE_BAD_SCHEME;
    if (rc != CURLUE_OK) {
        return fail(std::string("下载地址无效: ") + curl_url_strerror(rc));
    }
    // Host names compare in lower case, as browsers write them.
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        std::string lower(host);
        curl_free(host);
        for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        curl_url_set(url.get(), CURLUPART_HOST, lower.c_str(), 0);
    }
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) {
        return fail("下载地址无效: cannot serialise");
    }
    std::string serialised(out);
    curl_free(out);
    return serialised;
}

void register_link_commands(commands::Registry& r) {
    r.add_async("open_external_url", {commands::text("url")}, [](commands::Call c) -> asio::awaitable<Outcome> {
        auto checked = checked_external_url(c.text(0));
        if (!checked) co_return Outcome::error(std::move(checked).error());
        const std::string url = std::move(checked).value();
        shell::Shell* app = c.app;
        // The handler runs until it ends; keep that wait off the runtime's threads.
        // Only trivially destructible captures: GCC 12 destroys a closure built
        // inside a co_await expression twice (name it first if it must own more).
        const std::string* u = &url;
        auto opened = co_await runtime::get().blocking([app, u] { return app->open_url(*u); });
        if (!opened.ok()) co_return Outcome::error("打开默认浏览器失败: " + opened.error());
        co_return Outcome::value();
    });
}

}  // namespace corvane::windows
