#pragma once

// What the video routes share: reading values out of loosely shaped provider
// replies, task id and loopback checks, and one credentialed exchange with the
// session's gateway under a whole-request time limit.

#include "lib/commands/path_fields.h"
#include "lib/http/url.h"
#include "lib/util/json_fields.h"
#include "lib/util/result.h"
#include "lib/util/text.h"
#include "runtime/clock.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::session_runtime {
class CommandSession;
}

namespace corvane::video_providers {

using Json = nlohmann::json;
using JsonPath = std::vector<std::string>;

// The text as JSON, or the parser's message.
Result<Json> parse_json_text(const std::string& text);

// The value at `path` when it is a string whose trimmed text is not empty.
const std::string* text_at(const Json& reply, const JsonPath& path);
// The first such value of `paths`, as written.
std::optional<std::string> first_text(const Json& reply, const std::vector<JsonPath>& paths);

// White space by the Unicode rule, as in lib/util/text.
using text::blank;
using text::trim;
std::string lower(std::string_view s);
bool starts_with_ci(std::string_view s, std::string_view prefix);
// ASCII letters, digits, "_" and "-" only (and at least one).
bool is_task_id(std::string_view s);
// localhost, 127.0.0.1 or ::1.
bool loopback_host(const http::Url& url);
// https, or http on a loopback host.
bool secure_or_loopback(const http::Url& url);

inline bool ok_status(long s) { return s >= 200 && s <= 299; }

// The reply of one exchange.
struct Reply {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string path;  // of the request URL, for failure texts
};

struct ExchangeTexts {
    std::string_view send_failed;  // "{prefix}{error}" when the send fails
    std::string_view read_failed;  // ... when the body cannot be read
};

// Sends through the session's managed request (bearer token and DPoP proof;
// any other address is refused) and reads the whole body, all within `limit`.
asio::awaitable<Result<Reply>> exchange(const session_runtime::CommandSession& bound, std::string_view method,
                                        const http::Url& url, const Json* body, runtime::AppClock::duration limit,
                                        const ExchangeTexts& texts);

// The gateway base of the Grok and Seedance routes: https (or loopback
// http); a path ending in "/gateway/newapi" is kept with one "/", any other
// path becomes the root.
Result<http::Url> grok_video_base_url(std::string_view base);

// The fields every route's creation request names alike, read in this order.
template <class Request>
void read_video_shape(const Json& j, Request& r) {
    r.model = json_fields::field_string(j, "model");
    r.prompt = json_fields::field_string(j, "prompt");
    r.ratio = json_fields::field_string(j, "ratio");
    r.resolution = json_fields::field_string(j, "resolution");
    r.duration = json_fields::field_u64(j, "duration");
}

// A request's "assets": objects of a kind and a url each.
template <class Asset>
std::vector<Asset> read_kind_url_assets(const Json& j, bool optional, const char* type_name) {
    std::vector<Asset> out;
    for (const Json& a : json_fields::field_array(j, "assets", optional)) {
        json_fields::require_object(a, type_name);
        out.push_back({json_fields::field_string(a, "kind"), json_fields::field_string(a, "url")});
    }
    return out;
}

// The gateway sign-in the Grok and Seedance requests carry.
template <class Request>
void read_gateway_sign_in(const Json& j, Request& r) {
    r.newapi_base_url = json_fields::field_string(j, "newapiBaseUrl");
    r.access_token = json_fields::field_string(j, "accessToken");
    r.user_id = json_fields::field_string(j, "userId");
}

// A Grok or Seedance task query: the sign-in, the task id and where a finished video goes.
template <class Request>
Request read_gateway_task_query(const Json& j, const char* type_name) {
    json_fields::require_object(j, type_name);
    Request r;
    read_gateway_sign_in(j, r);
    r.task_id = json_fields::field_string(j, "taskId");
    r.output_dir = commands::field_path(j, "outputDir");
    return r;
}

// Task id of a creation reply: request_id, id, task_id, then the same in data.
std::optional<std::string> grok_video_task_id(const Json& reply);

}  // namespace corvane::video_providers
