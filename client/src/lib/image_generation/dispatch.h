#pragma once

// One image generation once its parameters are read: picks the provider road
// (Gemini, OpenAI-style, Seedream, Grok or the request body passed through),
// sends the request(s) through the gateway and saves the images.

#include "image_generation_timing/timing.h"
#include "lib/gateway/gateway_requests.h"
#include "lib/image_generation/extraction.h"
#include "lib/images/payloads.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::image_generation {

struct GenerationParams {
    std::string base_url;
    std::string access_token;
    std::string user_id;
    std::string provider;       // lower case
    std::string endpoint_type;  // lower case
    std::string model;
    std::string prompt;
    std::string aspect_ratio;
    std::string resolution;
    long long image_count = 1;
    std::string quality = "low";
    std::string output_format = "png";
    std::optional<std::string> output_dir;
    std::optional<std::string> project_name;
    std::vector<images::ClientImageInput> images;
    bool verbatim_prompt = false;
    nlohmann::json body;
    nlohmann::json request;  // the whole request (display name, history metadata)
};

enum class Road { Gemini, OpenAi, Seedream, Grok, PassThrough };
Road choose_road(std::string_view provider, std::string_view endpoint_type);

// The display model: the request's `display_model_name` trimmed when not blank, else the model.
std::string display_model_name(const nlohmann::json& request, const std::string& model);

asio::awaitable<Result<nlohmann::json>> client_generate_image_inner(
    const gateway::GatewayClient& client, const GenerationParams& p,
    const std::shared_ptr<const image_generation_timing::Context>& timing, const DownloadSettings& downloads = {});

}  // namespace corvane::image_generation
