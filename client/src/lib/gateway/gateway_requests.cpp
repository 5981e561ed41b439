/*
 * Sends the three kinds of gateway POST and hands back the parsed JSON answer or a failure text.
 * The calls share one path: note the start time, parse the URL, attach the session's credentials,
 * send under a limit through send_limited, then let receive_and_classify spool, parse and judge
 * the answer. The start time travels along, so the receive limits count from the beginning of the
 * call and not from the response head. The client and the text views are held by reference across
 * suspensions, so the caller must keep them alive until the awaitable finishes.
 */
#include "lib/gateway/gateway_requests.h"

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "lib/gateway/gateway_text.h"
#include "lib/util/json_reader.h"
#include "lib/http/url.h"
#include "lib/util/limit.h"
#include "session_runtime/managed.h"
#include "session_runtime/session_command.h"

#include <fmt/format.h>

namespace corvane::gateway {
namespace {

using Json = nlohmann::json;
using runtime::AppClock;

// Formatted through fmt::runtime, which skips the compile-time check, so it must keep one
// placeholder to match the single argument its callers pass.
constexpr std::string_view kUnknownLimit = "GENERATION_UNKNOWN:生成任务超过600秒总时限，结果状态未知；endpoint={}";

struct Flags {
    bool timeout = false, connect = false, request = false, body = false;
};

// At most one flag is set. Session and Decode errors leave all four false, as does the transport
// kind Other; Send and Malformed both count as request.
Flags flags_of(const session_runtime::ManagedError& e) {
    Flags f;
    if (e.kind != session_runtime::ManagedError::Kind::Transport) return f;
    switch (e.transport) {
        case http::ErrorKind::Timeout: f.timeout = true; break;
        case http::ErrorKind::Connect: f.connect = true; break;
        case http::ErrorKind::Send:
        case http::ErrorKind::Malformed: f.request = true; break;
        case http::ErrorKind::Read: f.body = true; break;
        case http::ErrorKind::Other: break;
    }
    return f;
}

std::string_view kind_name(http::ErrorKind k) {
    switch (k) {
        case http::ErrorKind::Connect: return "Connect";
        case http::ErrorKind::Timeout: return "Timeout";
        case http::ErrorKind::Malformed: return "Malformed";
        case http::ErrorKind::Send: return "Send";
        case http::ErrorKind::Read: return "Read";
        case http::ErrorKind::Other: return "Other";
    }
    return "Other";
}

// The diagnostic rendering: the error's variant and its inner error.
std::string detail_of(const session_runtime::ManagedError& e) {
    using K = session_runtime::ManagedError::Kind;
    switch (e.kind) {
        case K::Session: return fmt::format("Session({})", e.text());
        // The {:?} format quotes and escapes the detail, so a line break in it shows as \n and the
        // message stays on one line.
        case K::Decode: return fmt::format("Decode({:?})", e.detail);
        case K::Transport: return fmt::format("Transport({}: {:?})", kind_name(e.transport), e.detail);
    }
    return e.text();
}

std::string flag(bool b) { return b ? "true" : "false"; }

std::string transport_flags(const Flags& f) {
    return fmt::format("timeout={} connect={} request={} body={}", flag(f.timeout), flag(f.connect), flag(f.request),
                       flag(f.body));
}

void client_headers(http::Request& r) {
    r.header("Accept", "application/json");
    r.header("Accept-Encoding", "identity");
    r.header("User-Agent", std::string(kUserAgent));
}

// What the send and the receive have in common once a credentialed request exists.
struct Sent {
    // One of three outcomes is set: a response head, an error, or timed_out when the client's send
    // limit ran out.
    std::optional<session_runtime::ManagedResponse> response;
    std::optional<session_runtime::ManagedError> error;
    bool timed_out = false;
};

// Waits for the response head under the shorter of two limits and reports which one ran out.
asio::awaitable<Sent> send_limited(const GatewayClient& client, session_runtime::ManagedRequest request,
                                   AppClock::time_point start) {
    if (client.send_observer) request.observe(client.send_observer);
    // The client's whole-request limit ends the send as its time-out would.
    auto limit = client.send_limit;
    bool whole_request_first = false;
    if (client.request_limit) {
        // The whole-request limit counts from start, so time already spent is taken off: 300 s
        // with 2 s used leaves 298 s, which beats a send limit of 600 s. An overspent limit
        // becomes zero rather than negative.
        const auto left = std::max(start + *client.request_limit - AppClock::now(), AppClock::duration::zero());
        if (left < limit) {
            limit = left;
            whole_request_first = true;
        }
    }
    std::optional<Result<session_runtime::ManagedResponse, session_runtime::ManagedError>> r;
    // With no time left the request is never sent, and the empty r is then handled like a wait
    // that ran out.
    if (limit > AppClock::duration::zero()) r = co_await with_limit(limit, std::move(request).send());
    Sent s;
    if (!r && whole_request_first) {
        // Reported as a transport error, so callers word it like a dropped connection instead of
        // with kUnknownLimit.
        s.error = session_runtime::ManagedError::transport_error({http::ErrorKind::Timeout, http::kTimeLimitText});
    } else if (!r) {
        s.timed_out = true;
    } else if (!r->ok()) {
        s.error = std::move(*r).error();
    } else {
        s.response.emplace(std::move(*r).value());
    }
    co_return s;
}

asio::awaitable<Result<Json>> receive_and_classify(const GatewayClient& client, session_runtime::ManagedResponse& response,
                                                   AppClock::time_point start, std::string_view label,
                                                   std::string_view fallback_prefix) {
    // A copy, since the client is const and its whole-request limit has to be added for the
    // receive.
    ReceiveLimits limits = client.receive;
    limits.request = client.request_limit;
    auto answer = co_await receive_newapi_response(response, start, label, limits, client.receive_observer);
    if (!answer) co_return fail(std::move(answer).error());
    auto failure = classify_gateway_answer(answer->body, answer->status, answer->headers, label, fallback_prefix);
    // Long Base64 strings may have been decoded to raw bytes while parsing. The first pass settles
    // that the answer is a failure; the strings are then put back and the text is built again, as
    // the first one would quote raw bytes. Successful answers keep the decoded form.
    if (!failure.ok() && limits.decode_base64_over != 0) {
        // A refusal quotes the body as it was sent.
        json_reader::restore_base64_strings(answer->body);
        failure = classify_gateway_answer(answer->body, answer->status, answer->headers, label, fallback_prefix);
    }
    if (!failure.ok()) co_return fail(std::move(failure).error());
    co_return std::move(answer->body);
}

}  // namespace

void GatewayClient::configure(http::Request& r) const {
    r.connect_timeout = connect_timeout;
    r.fresh_connection = true;
    r.keepalive = keepalive;
    r.prefer_http2 = true;
}

asio::awaitable<Result<Json>> post_json_url(const GatewayClient& client, std::string_view url_text,
                                            std::string_view label, std::string_view user_id, const Json& body) {
    // Taken before anything else, so that preparing the request counts against the whole-request
    // and receive limits too.
    const auto start = AppClock::now();
    auto url = http::Url::parse(url_text);
    if (!url) co_return fail(std::move(url).error());
    http::Request req;
    req.method = "POST";
    client.configure(req);
    client_headers(req);
    req.header("New-Api-User", std::string(user_id), /*sensitive=*/true);
    auto managed = session_runtime::managed_request_auth(std::move(req), "POST", *url, client.bound);
    if (!managed) co_return fail(std::move(managed).error());
    managed->json(body);
    Sent sent = co_await send_limited(client, std::move(managed).value(), start);
    // The gateway may have accepted the job although no head arrived, so the code says the outcome
    // is unknown rather than failed.
    if (sent.timed_out) co_return fail(fmt::format(fmt::runtime(kUnknownLimit), label));
    if (sent.error)
        co_return fail(fmt::format("GENERATION_UNKNOWN:NewAPI 请求连接中断，结果状态未知；endpoint={} error={}", label,
                                   sent.error->text()));
    co_return co_await receive_and_classify(client, *sent.response, start, label, "NewAPI 请求失败: ");
}

asio::awaitable<Result<Json>> post_newapi_json(const GatewayClient& client, std::string_view base_url,
                                               std::string_view path, const Json& body) {
    const auto start = AppClock::now();
    // Serialized here just to measure it for bodyBytes in the transport failure text; the request
    // itself gets body through json().
    const std::string text = compact_json(body);
    auto url = http::Url::parse(std::string(base_url) + std::string(path));
    if (!url) co_return fail(fmt::format("NewAPI 地址无效: {}", url.error()));
    http::Request req;
    client.configure(req);
    auto managed = session_runtime::managed_request_auth(std::move(req), "POST", *url, client.bound);
    if (!managed) co_return fail(std::move(managed).error());
    client_headers(managed->request());
    managed->json(body);
    Sent sent = co_await send_limited(client, std::move(managed).value(), start);
    if (sent.timed_out) co_return fail(fmt::format(fmt::runtime(kUnknownLimit), path));
    if (sent.error)
        co_return fail(fmt::format("NewAPI 请求传输中断：endpoint={} bodyBytes={} {} detail={}", path, text.size(),
                                   transport_flags(flags_of(*sent.error)), detail_of(*sent.error)));
    co_return co_await receive_and_classify(client, *sent.response, start, path, "NewAPI 生成失败: ");
}

// The body is taken by value and moved into the request, so a large upload is not copied here.
// content_type must name the boundary the body was built with, since nothing here derives it.
asio::awaitable<Result<Json>> post_multipart_url(const GatewayClient& client, std::string_view url_text,
                                                 std::string_view content_type, std::string body) {
    constexpr std::string_view kLabel = "/v1/images/edits";
    const auto start = AppClock::now();
    auto url = http::Url::parse(url_text);
    if (!url) co_return fail(std::move(url).error());
    http::Request req;
    client.configure(req);
    auto managed = session_runtime::managed_request_auth(std::move(req), "POST", *url, client.bound);
    if (!managed) co_return fail(std::move(managed).error());
    auto& r = managed->request();
    r.header("Accept", "application/json");
    r.header("Accept-Encoding", "identity");
    r.header("Content-Type", std::string(content_type));
    r.header("User-Agent", std::string(kUserAgent));
    // Read before the move below, which leaves body without its contents.
    const std::size_t body_bytes = body.size();
    r.body = std::move(body);
    Sent sent = co_await send_limited(client, std::move(managed).value(), start);
    if (sent.timed_out) co_return fail(fmt::format(fmt::runtime(kUnknownLimit), kLabel));
    if (sent.error) {
        // Measured from the start of the call, so it includes preparing the request and not just
        // the time on the wire.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(AppClock::now() - start).count();
        co_return fail(fmt::format(
            "GENERATION_UNKNOWN:NewAPI multipart 请求连接中断，结果状态未知；endpoint={} elapsedMs={} bodyBytes={} {} error={}",
            kLabel, ms, body_bytes, transport_flags(flags_of(*sent.error)), detail_of(*sent.error)));
    }
    co_return co_await receive_and_classify(client, *sent.response, start, kLabel, "NewAPI multipart 请求失败: ");
}

}  // namespace corvane::gateway
