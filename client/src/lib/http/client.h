#pragma once

// HTTP through one libcurl multi handle driven by the asio runtime (socket and
// timer callbacks), so dropping a transfer stops it at once: the easy handle
// is removed and its connection released, no progress callback involved.
//
// Awaiting a Transfer must happen on a strand (or a one-thread context): its
// wake-ups are posted to the awaiting coroutine's executor. Session commands,
// the heartbeat and the sign-in run on strands.
//
// Time limits are the caller's business (runtime::Timer races on the app
// clock, see with_limit); `backstop` is only libcurl's own last resort.

#include "lib/util/result.h"
#include "runtime/clock.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::http {

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;  // never shown in any diagnostic
};

struct Request {
    std::string method = "GET";
    std::string url;  // sent exactly as given
    std::vector<Header> headers;
    std::optional<std::string> body;  // absent: no request body
    std::optional<std::chrono::milliseconds> backstop;
    bool follow_redirects = false;  // never on a request with credentials
    // Connection settings of the client that sends this request.
    std::optional<std::chrono::milliseconds> connect_timeout;
    bool fresh_connection = false;  // neither reuse an idle connection nor keep this one
    std::optional<std::chrono::seconds> keepalive;  // TCP keep-alive probes at this interval
    bool prefer_http2 = false;      // HTTP/2 where the server offers it

    Request& header(std::string name, std::string value, bool sensitive = false) {
        headers.push_back({std::move(name), std::move(value), sensitive});
        return *this;
    }
    Request& json_body(std::string text);
};

enum class ErrorKind { Connect, Timeout, Malformed, Send, Read, Other };

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string text;  // libcurl's description; never holds header values
};

struct ResponseHead {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class Transfer {
public:
    // Starts the request at once; a malformed request fails when awaited.
    explicit Transfer(Request req);
    ~Transfer();  // abandons the transfer if it still runs
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Status line and headers of the final response.
    asio::awaitable<Result<ResponseHead, Error>> head();
    // The next piece of the body as the connection delivered it; nullopt at the end.
    asio::awaitable<Result<std::optional<std::string>, Error>> chunk();
    // Drops the transfer now (also done by the destructor).
    void abandon();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The whole body, or Read-kind error "body exceeds N bytes" past `limit`.
asio::awaitable<Result<std::string, Error>> read_all(Transfer& t, std::size_t limit = SIZE_MAX);

// A complete exchange: head and whole body.
struct Response {
    ResponseHead head;
    std::string body;
};
asio::awaitable<Result<Response, Error>> fetch(Request req, std::size_t limit = SIZE_MAX);

// Text of a time limit reached by one of our own timers.
inline constexpr const char* kTimeLimitText = "operation timed out";

// Number of transfers the engine still holds (tests: an abandoned transfer
// must be gone at once).
std::size_t active_transfers();

}  // namespace corvane::http
