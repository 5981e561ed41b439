#pragma once

// Helpers every account command shares: the base-URL rule, posting JSON
// without a session, reading a reply, and the latency probe's address.

#include "lib/commands/outcome.h"
#include "lib/http/url.h"
#include "lib/util/result.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::client_service {

inline constexpr const char* kDefaultAppId = "wodige-ohm09820516";
inline constexpr const char* kDefaultAppName = "Ormvel数字科技-MAC客户端";
inline constexpr const char* kDefaultPlatform = "macos";
inline constexpr const char* kDefaultVersion = "1.0.0";

std::string clean_base_url(const std::optional<std::string>& value);

// POST of `body` to base + path; the reply or a worded error headed by `label`.
asio::awaitable<Result<Json>> post_json(std::string base_url, std::string path, Json body, std::string label);

Result<Json> parse_client_service_json(std::string_view label, std::uint16_t status, std::string_view body);

Result<http::Url> client_latency_url(std::string_view base_url, std::string_view user_id);

// "服务端地址无效: " + the parser's description.
std::string bad_address_text(const std::string& parser_text);

// True for a 2xx status whose reply does not have `success` false.
bool reply_ok(long status, const Json& reply);
// The top-level `message` when it is a string.
std::optional<std::string> reply_message(const Json& reply);

}  // namespace corvane::client_service
