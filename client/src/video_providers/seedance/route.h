#pragma once

// The gateway Seedance route ("divevezu"): video tasks created and polled
// through the session's gateway ("v1/videos"), with the finished video saved
// into the project folder from its URL or, without one, from the gateway's
// content endpoint with the session's credentials.

#include "lib/commands/registry.h"
#include "lib/http/url.h"
#include "lib/util/result.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::session_runtime {
class CommandSession;
}

namespace corvane::video_providers::seedance {

using Json = nlohmann::json;

struct AssetRequest {
    std::string kind;
    std::string url;
};

// The gateway fields are the page's copies: the address is ignored, token
// and user id are only checked for presence.
struct CreateRequest {
    std::string newapi_base_url;
    std::string access_token;
    std::string user_id;
    std::string model;
    std::string prompt;
    std::string ratio;
    std::string resolution;
    std::uint64_t duration = 0;
    bool generate_audio = false;
    bool watermark = false;
    std::int64_t seed = -1;
    std::vector<AssetRequest> assets;
};

struct GetRequest {
    std::string newapi_base_url;
    std::string access_token;
    std::string user_id;
    std::string task_id;
    std::string output_dir;
};

CreateRequest decode_create(const Json& j);  // throws json_fields::DecodeError
GetRequest decode_get(const Json& j);

// The creation body, or the first rule the request breaks.
Result<Json> divevezu_video_request_body(const CreateRequest& r);

// (status word, error text possibly empty).
std::pair<std::string, std::string> divevezu_video_status(const Json& reply);
std::optional<std::string> divevezu_video_url(const Json& reply);
Result<std::vector<http::Url>> divevezu_status_urls(const http::Url& base, std::string_view task_id);

asio::awaitable<Result<Json>> create_divevezu_video_generation_task(const CreateRequest& r,
                                                                    const session_runtime::CommandSession& bound);
asio::awaitable<Result<Json>> get_divevezu_video_generation_task(const GetRequest& r,
                                                                 const session_runtime::CommandSession& bound);

// The finished video from "v1/videos/{id}/content" into "{folder}/{id}.mp4".
asio::awaitable<Result<std::string>> download_divevezu_video_content(const http::Url& base, std::string task_id,
                                                                     std::string folder,
                                                                     const session_runtime::CommandSession& bound);

// create_divevezu_video_generation_task, get_divevezu_video_generation_task
void register_commands(commands::Registry& r);

}  // namespace corvane::video_providers::seedance
