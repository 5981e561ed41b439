#pragma once

// Texts of gateway answers, shared by image, chat, style-analysis and video
// requests: status lines, header excerpts, bounded body previews and the
// classified failure text whose leading code drives the web side's retries.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::gateway {

inline constexpr std::size_t kPreviewLimit = 3000;
inline constexpr std::string_view kPreviewMarker = "\n...[响应内容已截断]";

// "429 Too Many Requests"; "299 <unknown status code>" without a standard phrase.
std::string status_text(long status);

// The first `limit` characters (code points) of valid UTF-8 text, plus the
// marker when more followed.
std::string preview_text(std::string_view text, std::size_t limit = kPreviewLimit);

// body.message, .error, .detail or .error.message, the first that is a string;
// the fallback when that string is blank or none is a string.
std::string response_message(const nlohmann::json& body, std::string_view fallback);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// content-type, content-length, content-encoding, x-request-id and cf-ray when
// present; a value with bytes outside tab and 0x20-0x7E shows as "".
nlohmann::json response_debug_headers(const HeaderList& headers);

// Compact JSON that never throws on odd bytes in strings.
std::string compact_json(const nlohmann::json& value);

// "NewAPI 响应不是可解析 JSON：endpoint=… status=… headers=… body_preview=… parse_error=…"
std::string unparsable_json_text(std::string_view endpoint, long status, const nlohmann::json& headers,
                                 std::string_view body_preview_bytes, std::string_view parser_message);

// The body as JSON, or the diagnostic text above (no code).
struct ParsedAnswer {
    std::optional<nlohmann::json> value;
    std::string error;
};
ParsedAnswer parse_newapi_response(std::string_view endpoint, long status, const nlohmann::json& headers,
                                   std::string_view body);

// Success (nullopt) for 2xx without `success` false; else the classified text
// "{code}:{message}；endpoint=… status=… headers=… response=…" with the message
// from the body or "{fallback_prefix}{status}".
Done<> classify_gateway_answer(const nlohmann::json& body, long status,
                                                   const nlohmann::json& headers, std::string_view endpoint,
                                                   std::string_view fallback_prefix);

}  // namespace corvane::gateway
