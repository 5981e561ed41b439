/*
 * Holds the checks and reply readers that video routes build on, and runs one authenticated
 * exchange with the gateway. The readers treat a reply's shape as unknown: a missing key, a wrong
 * type or a blank string means "no value", not an error. exchange fixes a deadline and hands owned
 * copies to exchange_unlimited, which spends that one time budget on both sending and reading.
 * HTTP error statuses are returned as ordinary replies for the caller to judge.
 */
#include "video_providers/common.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/util/text.h"
#include "lib/util/limit.h"
#include "session_runtime/managed.h"
#include "session_runtime/session_command.h"

#include <fmt/format.h>

namespace corvane::video_providers {

using runtime::AppClock;

// The parser throws on malformed text; catching it here lets coroutines handle bad replies as
// plain Result errors.
Result<Json> parse_json_text(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(std::string(e.what()));
    }
}

// Walks one key per step and stops with null at a missing key or a non-object. The result points
// into reply, so it must not outlive it or be used after reply changes.
const std::string* text_at(const Json& reply, const JsonPath& path) {
    const Json* at = &reply;
    for (const auto& key : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    if (!at->is_string()) return nullptr;
    const auto& s = at->get_ref<const std::string&>();
    return blank(s) ? nullptr : &s;
}

// Order in paths is priority, and blank values are skipped. The text is copied, so it may outlive
// reply.
std::optional<std::string> first_text(const Json& reply, const std::vector<JsonPath>& paths) {
    for (const auto& p : paths)
        if (const std::string* s = text_at(reply, p)) return *s;
    return std::nullopt;
}

std::string lower(std::string_view s) { return text::ascii_lower(s); }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    // The length test comes first, so a text shorter than the prefix is simply no match.
    return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == lower(prefix);
}

bool is_task_id(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool loopback_host(const http::Url& url) {
    const std::string h = url.host();
    return h == "localhost" || h == "127.0.0.1" || h == "[::1]" || h == "::1";
}

bool secure_or_loopback(const http::Url& url) {
    const std::string scheme = url.scheme();
    return scheme == "https" || (scheme == "http" && loopback_host(url));
}

namespace {

asio::awaitable<Result<Reply>> exchange_unlimited(const session_runtime::CommandSession& bound, std::string method,
                                                  http::Url url, std::optional<Json> body, ExchangeTexts texts,
                                                  AppClock::time_point deadline) {
    http::Request req;
    // Authorization is made for this method and URL, and a refusal ends the exchange before
    // anything is sent.
    auto managed = session_runtime::managed_request_auth(std::move(req), method, url, &bound);
    if (!managed) co_return fail(std::move(managed).error());
    managed->header(std::string("Accept"), std::string("application/json"));
    if (body) managed->json(*body);
    // Time remaining until the shared deadline, held at zero once it has passed. With a 60 second
    // limit and a send that took 45, the body gets 15.
    auto left = [&] { return std::max(deadline - AppClock::now(), AppClock::duration::zero()); };
    auto sent = co_await with_limit(left(), std::move(managed).value().send());
    if (!sent) co_return fail(fmt::format("{}{}", texts.send_failed, http::kTimeLimitText));
    if (!sent->ok()) co_return fail(fmt::format("{}{}", texts.send_failed, sent->error().text()));
    session_runtime::ManagedResponse response = std::move(*sent).value();
    Reply reply;
    // Status and headers are taken before the body is read, because bytes() consumes the response.
    reply.status = response.status();
    reply.headers = response.head().headers;
    reply.path = url.path();
    auto bytes = co_await with_limit(left(), std::move(response).bytes());
    if (!bytes) co_return fail(fmt::format("{}{}", texts.read_failed, http::kTimeLimitText));
    if (!bytes->ok()) co_return fail(fmt::format("{}{}", texts.read_failed, bytes->error().text()));
    reply.body = std::move(*bytes).value();
    co_return reply;
}

}  // namespace

// The coroutine starts only when awaited, so url, body and the session must live until it
// finishes, and the limit counts from that start. Copying texts copies views only; their
// characters must last as long.
asio::awaitable<Result<Reply>> exchange(const session_runtime::CommandSession& bound, std::string_view method,
                                        const http::Url& url, const Json* body, AppClock::duration limit,
                                        const ExchangeTexts& texts) {
    std::optional<Json> owned;
    if (body) owned = *body;
    co_return co_await exchange_unlimited(bound, std::string(method), url, std::move(owned), texts,
                                          AppClock::now() + limit);
}

Result<http::Url> grok_video_base_url(std::string_view base) {
    auto url = http::Url::parse(trim(base));
    if (!url) return fail(fmt::format("NewAPI 地址无效: {}", url.error()));
    if (!secure_or_loopback(*url)) return fail("NewAPI 地址必须使用 HTTPS；仅本机调试允许 HTTP");
    std::string path = url->path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    constexpr std::string_view kPrefix = "/gateway/newapi";
    // The match starts with "/", so it covers whole path segments: "/x/gateway/newapi//" becomes
    // "/x/gateway/newapi/", while "/mygateway/newapi" and "/v1" both become "/".
    const bool gateway = path.size() >= kPrefix.size() && path.compare(path.size() - kPrefix.size(), kPrefix.size(), kPrefix) == 0;
    url->set_path_only(gateway ? path + "/" : "/");
    return url;
}

std::optional<std::string> grok_video_task_id(const Json& reply) {
    // Top-level names win over those in "data", and a blank one is passed over: {"id":"
    // ","data":{"id":"t1"}} gives "t1".
    return first_text(reply, {{"request_id"}, {"id"}, {"task_id"}, {"data", "request_id"}, {"data", "id"}, {"data", "task_id"}});
}

}  // namespace corvane::video_providers
