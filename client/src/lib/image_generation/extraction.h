#pragma once

// Turns a provider's successful answer into saved image files: collects every
// image the answer mentions, downloads URLs (three attempts) or decodes base64
// once per distinct string, drops duplicates by content, keeps the requested
// number and hands them to the output store; returns the compact result.

#include "lib/gateway/gateway_requests.h"
#include "lib/image_generation/candidates.h"
#include "lib/images/payloads.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::image_generation {

struct DownloadSettings {
    runtime::AppClock::duration attempt_limit = std::chrono::seconds(120);  // request and whole body
    runtime::AppClock::duration first_wait = std::chrono::seconds(2);
    runtime::AppClock::duration second_wait = std::chrono::seconds(5);
    std::size_t max_bytes = 268'435'456;
};

// Stage notes for the timing log: (stage, outcome or "" when it starts, details, bytes).
using StageSink = std::function<void(std::string_view, std::string_view, const nlohmann::json&, std::uint64_t)>;

struct SaveTarget {
    std::string display_model;
    std::optional<std::string> output_dir;
    std::optional<std::string> project_name;
    std::optional<nlohmann::json> history_metadata;
};

// The wrapper is taken by value: the decoded images move out of it.
asio::awaitable<Result<nlohmann::json>> attach_saved_generated_images(nlohmann::json wrapper,
                                                                      const gateway::GatewayClient& client,
                                                                      const SaveTarget& target, long long requested,
                                                                      const DownloadSettings& downloads = {},
                                                                      const StageSink& stages = {});

std::vector<images::GeneratedImagePayload> limit_generated_images_for_request(
    std::vector<images::GeneratedImagePayload> payloads, long long requested);

nlohmann::json compact_generated_image_response(const nlohmann::json& wrapper, nlohmann::json saved,
                                                nlohmann::json warnings);

// One Base64 candidate as an image: its text decoded, or the bytes the
// answer's reader decoded already, under the same checks. With `take` those
// bytes move out of the walked value instead of being copied, for a caller
// that owns the value and needs no image data in it afterwards.
std::optional<images::GeneratedImagePayload> decode_base64_candidate(const Base64Candidate& candidate, bool take);

// A downloaded body as an image: its signature, else an image/* content type;
// nothing for anything else (an HTML error page is not an image).
std::optional<images::GeneratedImagePayload> downloaded_image(std::string body,
                                                              const std::optional<std::string>& content_type);

}  // namespace corvane::image_generation
