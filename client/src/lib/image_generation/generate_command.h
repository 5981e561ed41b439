#pragma once

// `client_generate_image`: one image generation bound to the session, behind
// the two-permit queue, with its timing context and a 600 s limit from the
// first provider request to the saved images.

#include "lib/commands/outcome.h"
#include "lib/commands/registry.h"
#include "lib/image_generation/dispatch.h"

#include <asio/awaitable.hpp>

#include <chrono>

namespace corvane::image_generation {

inline constexpr const char* kNoBodyText = "生成参数不能为空";
inline constexpr const char* kNoModelText = "生成模型不能为空";
inline constexpr const char* kDefaultPrompt = "根据输入图片生成高质量家装效果图";

// Limits of one run; tests scale them down.
struct GenerateOptions {
    runtime::AppClock::duration total_limit = std::chrono::seconds(600);
    gateway::GatewayClient client;
    DownloadSettings downloads;
};

// The request's parameters (credentials aside), or the first reading error.
Result<GenerationParams> read_generation_request(const nlohmann::json& request);

// The model label of the timing rows.
std::string timing_model_label(const nlohmann::json& request);

asio::awaitable<Outcome> client_generate_image(nlohmann::json request, GenerateOptions options = {});

void register_commands(commands::Registry& r);

}  // namespace corvane::image_generation
