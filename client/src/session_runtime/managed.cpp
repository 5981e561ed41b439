/*
 * Attaches the session's credentials to an HTTP request and carries the exchange through to its
 * body. managed_request_auth takes a snapshot, checks the target, signs a proof and hands request
 * and snapshot to a ManagedRequest. Its send moves both on into a ManagedResponse, which owns the
 * open transfer for the reading methods. Each network wait is raced against the session's end, and
 * the snapshot is checked before and after it, so a result that arrives for an ended session is
 * reported as a session error.
 */
#include "session_runtime/managed.h"

#include "lib/util/base64.h"
#include "session_runtime/checks.h"
#include "session_runtime/session_command.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace corvane::session_runtime {

namespace {

constexpr std::size_t kInspectLimit = 65536;

// Reports "interrupted" unless the send reached its end.
struct StageGuard {
    SendObserver* obs;
    bool finished = false;
    // Runs on early returns too, and when a suspended send is destroyed, so an observer told of a
    // start also hears of an end.
    ~StageGuard() {
        if (obs && !finished) obs->send_interrupted();
    }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A segment that decodes to "." or ".." (or holds one between encoded
// slashes): the service would resolve it and the request would leave the
// prefix it was allowed for.
bool has_dot_segment(std::string_view path) {
    std::size_t start = 0;
    // The bound includes path.size() so that an empty last segment is visited as well; start then
    // becomes size + 1 and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string decoded;
        for (std::size_t i = start; i < end; ++i) {
            // Both hex digits must lie inside the segment. A malformed escape such as "%2" or
            // "%zz" is copied as it stands.
            if (path[i] == '%' && i + 2 < end) {
                const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    decoded += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            decoded += path[i];
        }
        // An encoded slash or backslash may split the segment again on the way.
        std::size_t part = 0;
        // For example "a%2F.." decodes to "a/..", which is split into "a" and ".."; the second
        // piece makes the path fail.
        while (part <= decoded.size()) {
            std::size_t stop = decoded.find_first_of("/\\", part);
            if (stop == std::string::npos) stop = decoded.size();
            const std::string_view piece = std::string_view(decoded).substr(part, stop - part);
            if (piece == "." || piece == "..") return true;
            part = stop + 1;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool managed_path(std::string_view path) {
    if (has_dot_segment(path)) return false;
    // The prefixes are compared with the undecoded path and include their final slash, so
    // "/api/clients/x" does not match.
    return path.rfind("/api/client/", 0) == 0 || path.rfind("/gateway/newapi/", 0) == 0;
}

// Builds three Base64url parts joined by dots: header, claims and signature. The random jti makes
// each proof differ, even for the same method and path within one second, so a proof is made per
// request and not kept.
Result<std::string> dpop_proof(const SigningKey& key, std::string_view method, const http::Url& url) {
    std::string htm(method);
    // The method is signed in upper case: "post" becomes "POST" in the claim.
    for (auto& c : htm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::uint8_t jti_bytes[16];
    randombytes_buf(jti_bytes, sizeof jti_bytes);
    const auto since = runtime::AppClock::wall_now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A wall clock set before 1970 gives a negative count, which would turn into a huge unsigned
    // number; it is clamped to 0.
    const std::uint64_t iat = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
    std::string header_json, claims_json;
    // dump() throws on text that is not valid UTF-8, which the method or path could contain; that
    // becomes an ordinary failure.
    try {
        // nlohmann keeps object keys sorted, which is the order the proof uses.
        header_json = Json{{"alg", "EdDSA"}, {"typ", "dpop+jwt"}}.dump();
        claims_json = Json{{"htm", htm},
                           {"htu", url.path()},
                           {"iat", iat},
                           {"jti", base64::encode_url(jti_bytes, sizeof jti_bytes)}}
                          .dump();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    std::string signing_input = base64::encode_url(header_json.data(), header_json.size());
    signing_input += '.';
    signing_input += base64::encode_url(claims_json.data(), claims_json.size());
    // The signature covers the encoded "header.claims" text exactly as it is sent, so neither part
    // may be changed after this step.
    const auto sig = key.sign(signing_input.data(), signing_input.size());
    signing_input += '.';
    signing_input += base64::encode_url(sig.data(), sig.size());
    return signing_input;
}

Result<ManagedRequest> managed_request_auth(http::Request request, std::string_view method, const http::Url& url,
                                            const CommandSession* bound) {
    auto snap = native_session_snapshot(bound);
    if (!snap) return fail(std::move(snap).error());
    auto server = http::Url::parse(snap->server_url);
    if (!server) return fail(kBadServerUrlText);
    // This test has to come before the headers are added: it keeps the bearer token from going to
    // another origin or to a path outside the two prefixes.
    if (!server->same_origin(url) || !managed_path(url.path())) return fail(kForeignOriginText);
    auto proof = dpop_proof(snap->signing_key, method, url);
    if (!proof) return fail(std::move(proof).error());
    // Method and URL are set from the same values the proof was signed over, replacing whatever
    // the caller's request held; a mismatch would make the proof describe a different request.
    request.method = std::string(method);
    request.url = url.text();
    // The origin and path were checked for this URL alone, and the proof names its path, so a
    // redirect target would be covered by neither.
    request.follow_redirects = false;
    request.header("Authorization", "Bearer " + snap->access_token, /*sensitive=*/true);
    request.header("DPoP", std::move(proof).value());
    return ManagedRequest(std::move(request), std::move(snap).value());
}

ManagedRequest& ManagedRequest::json(const Json& body) {
    auto& hs = request_.headers;
    // Drops an earlier content type, whatever its letter case, so that the request does not carry
    // two. The length test is needed because strncasecmp looks at 12 characters only and would
    // also accept a longer name that starts the same way.
    hs.erase(std::remove_if(hs.begin(), hs.end(),
                            [](const http::Header& h) {
                                return h.name.size() == 12 && strncasecmp(h.name.c_str(), "content-type", 12) == 0;
                            }),
             hs.end());
    request_.json_body(body.dump());
    return *this;
}

ManagedRequest& ManagedRequest::header(std::string name, std::string value) {
    request_.header(std::move(name), std::move(value));
    return *this;
}

// Consumes the request. The outcome has two layers: an empty optional means the session ended
// during the wait, while a failed result inside it is a transport error.
asio::awaitable<Result<ManagedResponse, ManagedError>> ManagedRequest::send() && {
    auto observer = std::move(observer_);
    if (observer) observer->send_started();
    // Declared after the observer it points to, so it is destroyed first and the pointer is still
    // valid in its destructor.
    StageGuard stage{observer.get()};
    NativeSession session = std::move(session_);
    if (!ensure_current(session)) co_return fail_with(ManagedError::session());
    auto transfer = std::make_unique<http::Transfer>(std::move(request_));
    auto head = co_await guarded(session, transfer->head());
    if (!head) co_return fail_with(ManagedError::session());  // the transfer is dropped here
    // The watcher polls at intervals, so a reply can win the race just after the session ended;
    // this check catches that case.
    if (!ensure_current(session)) co_return fail_with(ManagedError::session());
    if (!*head) co_return fail_with(ManagedError::transport_error(std::move(*head).error()));
    const long status = (*head)->status;
    // Set before the callback so that the guard stays silent from here on. Session and transport
    // failures return earlier and are reported as interrupted.
    stage.finished = true;
    if (observer) observer->send_completed(status);
    co_return ManagedResponse(std::move(**head), std::move(transfer), std::move(session));
}

asio::awaitable<Result<std::string, ManagedError>> ManagedResponse::bytes() && {
    if (!ensure_current(session_)) co_return fail_with(ManagedError::session());
    auto body = co_await guarded(session_, http::read_all(*body_));
    // The transfer is released before the outcome is judged, so it is let go on the error paths as
    // well.
    body_.reset();
    if (!body) co_return fail_with(ManagedError::session());
    if (!ensure_current(session_)) co_return fail_with(ManagedError::session());
    if (!*body) co_return fail_with(ManagedError::transport_error(std::move(*body).error()));
    std::string bytes = std::move(**body);
    // A body of 65535 bytes is still inspected, one of 65536 is not. Parsing runs without
    // exceptions, because a body that is not JSON is normal here and simply passes through.
    if (bytes.size() < kInspectLimit) {
        Json j = Json::parse(bytes, nullptr, false);
        if (!j.is_discarded() && session_terminal_error(j)) clear_session_if_current(session_, true);
    }
    co_return bytes;
}

asio::awaitable<Result<Json, ManagedError>> ManagedResponse::json() && {
    // Reading through bytes() keeps the check for terminal session codes in force. An empty body
    // reaches the parser and comes back as a Decode error.
    auto bytes = co_await std::move(*this).bytes();
    if (!bytes) co_return fail_with(std::move(bytes).error());
    try {
        co_return Json::parse(*bytes);
    } catch (const Json::parse_error& e) {
        co_return fail_with(ManagedError::decode(e.what()));
    }
}

// Once a wait or the check after it finds the session gone, the transfer is dropped, and later
// calls fail at once on the null body.
asio::awaitable<Result<std::optional<std::string>, ManagedError>> ManagedResponse::chunk() {
    if (!body_ || !ensure_current(session_)) co_return fail_with(ManagedError::session());
    auto piece = co_await guarded(session_, body_->chunk());
    if (!piece) {
        body_.reset();
        co_return fail_with(ManagedError::session());
    }
    if (!ensure_current(session_)) {
        body_.reset();
        co_return fail_with(ManagedError::session());
    }
    if (!*piece) co_return fail_with(ManagedError::transport_error(std::move(*piece).error()));
    // Two layers are removed here, the race and the transport result; the optional that remains is
    // the caller's end-of-body signal.
    co_return std::move(**piece);
}

}  // namespace corvane::session_runtime
