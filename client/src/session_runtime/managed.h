#pragma once

// Managed requests: HTTP calls made for the signed-in user. Credentials (the
// bearer token and a fresh DPoP proof) are attached only to the session's own
// origin under "/api/client/" and "/gateway/newapi/"; every send and read is
// checked against the session and dropped the moment it stops being current.

#include "lib/commands/outcome.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/util/result.h"
#include "session_runtime/native_session.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::session_runtime {

class CommandSession;

inline constexpr const char* kBadServerUrlText = "服务地址无效";
inline constexpr const char* kForeignOriginText = "拒绝向非会话服务地址发送凭据";

// Told when a managed send starts and how it ends (the image-generation
// timing stage "model_response" hangs on this).
class SendObserver {
public:
    virtual ~SendObserver() = default;
    virtual void send_started() = 0;
    virtual void send_completed(long status) = 0;
    virtual void send_interrupted() = 0;
};

struct ManagedError {
    enum class Kind { Transport, Session, Decode };
    Kind kind = Kind::Transport;
    std::string detail;                                // Transport: the HTTP error; Decode: the reader's text
    http::ErrorKind transport = http::ErrorKind::Other;  // Transport only

    static ManagedError session() { return {Kind::Session, {}, {}}; }
    static ManagedError transport_error(http::Error e) { return {Kind::Transport, std::move(e.text), e.kind}; }
    static ManagedError decode(std::string text) { return {Kind::Decode, std::move(text), {}}; }

    // Display form: the HTTP error's text, "SESSION_CANCELLED", or the reader's text.
    std::string text() const { return kind == Kind::Session ? std::string(kCancelledText) : detail; }
};

class ManagedResponse;

class ManagedRequest {
public:
    ManagedRequest(http::Request request, NativeSession session)
        : request_(std::move(request)), session_(std::move(session)) {}

    // Replaces the body with the JSON text and sets the JSON content type.
    ManagedRequest& json(const Json& body);
    ManagedRequest& header(std::string name, std::string value);
    ManagedRequest& header(std::string_view name, std::string_view value) {
        return header(std::string(name), std::string(value));
    }
    ManagedRequest& observe(std::shared_ptr<SendObserver> observer) {
        observer_ = std::move(observer);
        return *this;
    }

    const http::Request& request() const { return request_; }
    http::Request& request() { return request_; }
    const NativeSession& session() const { return session_; }

    // Any status counts as a successful send; the caller judges it.
    asio::awaitable<Result<ManagedResponse, ManagedError>> send() &&;

private:
    http::Request request_;
    NativeSession session_;
    std::shared_ptr<SendObserver> observer_;
};

class ManagedResponse {
public:
    ManagedResponse(http::ResponseHead head, std::unique_ptr<http::Transfer> body, NativeSession session)
        : head_(std::move(head)), body_(std::move(body)), session_(std::move(session)) {}
    ManagedResponse(ManagedResponse&&) = default;
    ManagedResponse& operator=(ManagedResponse&&) = default;

    long status() const { return head_.status; }
    const http::ResponseHead& head() const { return head_; }
    std::optional<std::string> header(std::string_view name) const { return head_.header(name); }
    const NativeSession& session() const { return session_; }

    // Whole body. A short JSON body carrying a terminal session code ends the
    // session (with the "expired" event); the body is still returned.
    asio::awaitable<Result<std::string, ManagedError>> bytes() &&;
    asio::awaitable<Result<Json, ManagedError>> json() &&;
    // Next piece of the body; nullopt at its end. Not inspected for codes.
    asio::awaitable<Result<std::optional<std::string>, ManagedError>> chunk();

private:
    http::ResponseHead head_;
    std::unique_ptr<http::Transfer> body_;
    NativeSession session_;
};

// Builds the proof for `method` and the URL's path (no query).
Result<std::string> dpop_proof(const SigningKey& key, std::string_view method, const http::Url& url);

// Attaches credentials when the URL is the session's own origin under one of
// the two prefixes; the request is sent to exactly `url.text()`. Redirects
// are never followed on the result.
Result<ManagedRequest> managed_request_auth(http::Request request, std::string_view method, const http::Url& url,
                                            const CommandSession* bound = nullptr);

// The path rule on its own: "/api/client/..." or "/gateway/newapi/...".
bool managed_path(std::string_view path);

// Races `op` against the snapshot's watcher; nullopt when the session ended first.
template <class T>
asio::awaitable<std::optional<T>> guarded(const NativeSession& snapshot, asio::awaitable<T> op);

}  // namespace corvane::session_runtime

#include "session_runtime/guarded_impl.h"
