#pragma once

// The MiniMax-H3 route: tasks created ("v2/video_generation") and polled
// ("v2/query/video_generation/{id}") through the session's gateway; every
// check on the request is made here, before anything is sent.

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

namespace corvane::video_providers::h3 {

using Json = nlohmann::json;

struct H3VideoAssetRequest {
    std::string kind;
    std::string url;
    std::optional<std::string> role;
};

struct H3VideoGenerationCreateRequest {
    std::string model;
    std::string prompt;
    std::string mode;
    std::string ratio;
    std::string resolution;
    std::uint64_t duration = 0;
    std::vector<H3VideoAssetRequest> assets;
    std::string output_dir;
};

struct H3VideoGenerationGetRequest {
    std::string task_id;
    std::string output_dir;
};

H3VideoGenerationCreateRequest decode_create(const Json& j);  // throws json_fields::DecodeError
H3VideoGenerationGetRequest decode_get(const Json& j);

Result<Json> build_body(const H3VideoGenerationCreateRequest& r);
Done<> validate_url(std::string_view url);
Result<http::Url> valid_gateway_base(std::string_view base);

// (status word, error text). An unknown word is "queued" (still open) unless
// the reply carries an error; only then is it "failed".
std::pair<std::string, std::string> status(const Json& reply);
std::optional<std::string> task_id(const Json& reply);
std::optional<std::string> video_url(const Json& reply);
std::string response_message(const Json& reply, std::string_view fallback);

asio::awaitable<Result<Json>> create_h3_video_generation_task(const H3VideoGenerationCreateRequest& r,
                                                              const session_runtime::CommandSession& bound);
asio::awaitable<Result<Json>> get_h3_video_generation_task(const H3VideoGenerationGetRequest& r,
                                                           const session_runtime::CommandSession& bound);

// create_h3_video_generation_task, get_h3_video_generation_task
void register_commands(commands::Registry& r);

}  // namespace corvane::video_providers::h3
