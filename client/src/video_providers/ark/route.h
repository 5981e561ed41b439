#pragma once

// The direct Ark route: Seedance tasks on Volcengine Ark's content-generation
// task API, called with the user's own Ark key and not through the session.
// The commands send only to the machine's Ark setting (ark_base_url); a
// request's own address is not used.

#include "lib/commands/registry.h"
#include "lib/http/url.h"
#include "lib/util/result.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::shell {
class Shell;
}

namespace corvane::video_providers::ark {

using Json = nlohmann::json;

struct VideoGenerationAssetRequest {
    std::string kind;
    std::string url;
};

struct VideoGenerationCreateRequest {
    std::string api_base_url;  // the commands set it from the machine's setting
    std::string api_key;  // sent only as the bearer credential of the two Ark calls
    std::string model;
    std::string prompt;
    std::string ratio;
    std::string resolution;
    std::uint64_t duration = 0;
    bool generate_audio = false;
    bool web_search = false;
    std::vector<VideoGenerationAssetRequest> assets;
};

struct VideoGenerationGetRequest {
    std::string api_base_url;
    std::string api_key;
    std::string task_id;
    std::string output_dir;
};

VideoGenerationCreateRequest decode_create(const Json& j);  // throws json_fields::DecodeError
VideoGenerationGetRequest decode_get(const Json& j);

Result<http::Url> video_generation_tasks_url(std::string_view base);
Result<Json> build_video_generation_body(const VideoGenerationCreateRequest& r);

// Both must be awaited on a strand (the commands run them on one).
asio::awaitable<Result<Json>> create_video_generation_task(VideoGenerationCreateRequest r);
asio::awaitable<Result<Json>> get_video_generation_task(VideoGenerationGetRequest r);

// Where the commands take the user's Ark key when the program gives one
// (the saved credentials of the signed-in account): the key then never has
// to pass through the web documents, and a key in the request is ignored.
using KeySource = std::function<Result<std::string>(shell::Shell* app)>;

// create_video_generation_task, get_video_generation_task
void register_commands(commands::Registry& r, KeySource key_source = {});

}  // namespace corvane::video_providers::ark
