/*
 * Declares the request structs, the pure helpers and the two coroutines of the Grok video route. A
 * decoder fills a struct from command JSON, grok_video_request_body checks it and builds the body
 * to send, and the status and URL helpers read the replies. The helpers need no session, so they
 * can be called on plain JSON values.
 */
#pragma once

// The Grok Imagine video route: multi-reference-image tasks through the
// session's gateway ("v1/videos/generations", falling back to "v1/videos"),
// polled at "v1/videos/{id}". A failed download is reported beside the status.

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

namespace corvane::video_providers::grok {

using Json = nlohmann::json;

struct GrokVideoGenerationCreateRequest {
    std::string newapi_base_url;
    std::string access_token;
    std::string user_id;
    std::string model;
    std::string prompt;
    std::string ratio;
    std::string resolution;
    // In seconds; grok_video_request_body accepts 1 to 15.
    std::uint64_t duration = 0;
    // Web URLs or image data URLs, 1 to 7 of them, sent in this order.
    std::vector<std::string> reference_images;
};

struct GrokVideoGenerationGetRequest {
    std::string newapi_base_url;
    std::string access_token;
    std::string user_id;
    std::string task_id;
    std::string output_dir;
};

GrokVideoGenerationCreateRequest decode_create(const Json& j);  // throws json_fields::DecodeError
GrokVideoGenerationGetRequest decode_get(const Json& j);

Result<Json> grok_video_request_body(const GrokVideoGenerationCreateRequest& r);
// Returns (status word, error text); the text may be filled even when the task has not failed.
std::pair<std::string, std::string> grok_video_status(const Json& reply);
std::optional<std::string> grok_video_url(const Json& reply);

asio::awaitable<Result<Json>> create_grok_video_generation_task(const GrokVideoGenerationCreateRequest& r,
                                                                const session_runtime::CommandSession& bound);
asio::awaitable<Result<Json>> get_grok_video_generation_task(const GrokVideoGenerationGetRequest& r,
                                                             const session_runtime::CommandSession& bound);

// create_grok_video_generation_task, get_grok_video_generation_task
void register_commands(commands::Registry& r);

}  // namespace corvane::video_providers::grok
