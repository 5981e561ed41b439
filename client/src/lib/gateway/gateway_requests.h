#pragma once

// Every JSON (and the multipart) request of an image generation to the model
// gateway: client headers, session credentials, a 600 s send limit, the spooled
// receive, and one failure text whose leading code tells the web side what to do.

#include "lib/gateway/response_spool.h"
#include "lib/http/client.h"
#include "lib/util/result.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::session_runtime {
class CommandSession;
class SendObserver;
}  // namespace corvane::session_runtime

namespace corvane::gateway {

// "corvane-webkitgtk-client/1.0.0", also sent by image downloads.
inline constexpr std::string_view kUserAgent = "corvane-webkitgtk-client/1.0.0";

// The HTTP client of one generation run: its connection settings and limits.
struct GatewayClient {
    std::chrono::milliseconds connect_timeout{30'000};
    runtime::AppClock::duration send_limit = std::chrono::seconds(600);  // until the response head
    // The client's own whole-request limit, from the start of the call to the
    // last body byte (unset: none). It ends the request as the HTTP client's
    // time-out would: a failed send before the head, a failed read after it.
    std::optional<runtime::AppClock::duration> request_limit;
    std::chrono::seconds keepalive{20};
    ReceiveLimits receive;
    // The session-bound command this run belongs to (null: the stored session).
    const session_runtime::CommandSession* bound = nullptr;
    // Timing hooks ("model_response" and "response_receive" stages).
    std::shared_ptr<session_runtime::SendObserver> send_observer;
    ReceiveObserver* receive_observer = nullptr;

    // Applies the connection settings to a request of this client.
    void configure(http::Request& request) const;
};

asio::awaitable<Result<nlohmann::json>> post_json_url(const GatewayClient& client, std::string_view url,
                                                      std::string_view endpoint_label, std::string_view user_id,
                                                      const nlohmann::json& body);

asio::awaitable<Result<nlohmann::json>> post_newapi_json(const GatewayClient& client, std::string_view base_url,
                                                         std::string_view path, const nlohmann::json& body);

// The multipart edit request ("/v1/images/edits"); the body is sent as built.
asio::awaitable<Result<nlohmann::json>> post_multipart_url(const GatewayClient& client, std::string_view url,
                                                           std::string_view content_type, std::string body);

}  // namespace corvane::gateway
