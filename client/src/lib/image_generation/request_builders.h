#pragma once

// What the provider routes of the gateway expect: endpoint URLs, JSON bodies of
// the Gemini, Seedream and Grok image requests and multipart text parts.
// Synchronous and stateless; nothing here sends anything.

#include "lib/images/payloads.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::image_generation {

using images::ClientImageInput;

// A built text (URL) or an error text without a code.
struct BuiltText {
    std::string value;
    std::string error;
    bool ok() const { return error.empty(); }
};

// The access token travels in the `key` query parameter: never log this URL.
BuiltText gemini_image_url(std::string_view base_url, std::string_view model, std::string_view access_token);
BuiltText openai_image_url(std::string_view base_url, std::string_view kind);
BuiltText seedream_image_url(std::string_view base_url);
BuiltText seedream_compatible_image_url(std::string_view base_url);
bool seedream_prefers_native_endpoint(std::string_view base_url);
bool seedream_native_route_unavailable(std::string_view error_text);

// "data:{mime};base64,{base64}"
std::string image_data_url(const ClientImageInput& image);

nlohmann::json build_gemini_image_body(std::string_view prompt, bool verbatim_prompt, std::string_view aspect_ratio,
                                       std::string_view normalized_resolution,
                                       std::span<const ClientImageInput> images);

nlohmann::json build_seedream_image_body(std::string_view model, std::string_view prompt, std::string_view size,
                                         std::span<const ClientImageInput> images);

struct GrokImageRequest {
    nlohmann::json body;
    std::string path;
    std::string model;  // trimmed
    std::string error;  // set on failure, then the rest is empty
    bool ok() const { return error.empty(); }
};

GrokImageRequest build_grok_image_body(std::string_view endpoint_kind, std::string_view model,
                                       std::string_view prompt, std::string_view aspect_ratio,
                                       std::string_view resolution, long long image_count,
                                       std::span<const ClientImageInput> images);

nlohmann::json grok_reference_image(std::string data_url);
void set_grok_reference_urls(nlohmann::json& body, const std::vector<std::string>& data_urls);
std::string explain_grok_image_edit_error(std::string_view error, std::size_t input_images,
                                          const nlohmann::json& body);

std::string multipart_escape(std::string_view s);
void push_multipart_field(std::string& body, std::string_view boundary, std::string_view name,
                          std::string_view value);

}  // namespace corvane::image_generation
