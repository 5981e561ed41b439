#pragma once

// The OpenAI-style image route: a JSON generation request without input
// images, a multipart edit request with them. A failed edit is recorded by the
// image request diagnostics before its text is returned.

#include "lib/gateway/gateway_requests.h"
#include "lib/images/payloads.h"

#include <span>
#include <string>

namespace corvane::image_generation {

struct OpenAiImageInputs {
    std::string base_url;
    std::string access_token;  // only to blank it out of diagnostics
    std::string user_id;
    std::string model;
    std::string prompt;
    std::string aspect_ratio;
    std::string resolution;
    std::string quality;
    std::string output_format;
    std::span<const images::ClientImageInput> images;
    long long requested_count = 1;
    // "image" for the service's own gateway, "image[]" for gateways that take array fields.
    std::string multipart_image_field = "image";
};

struct MultipartBody {
    std::string bytes;
    std::string content_type;
};

MultipartBody build_openai_multipart_body(std::span<const images::ClientImageInput> images,
                                          std::string_view field_name, std::string_view model,
                                          std::string_view prompt, std::string_view size, std::string_view quality,
                                          std::string_view output_format, long long n);

// A MIME type fit for a part header: a plain "type/subtype" token, else
// "application/octet-stream".
std::string part_mime_type(std::string_view mime);

long long openai_image_count(long long requested);

asio::awaitable<Result<nlohmann::json>> generate_openai_image(const gateway::GatewayClient& client,
                                                              const OpenAiImageInputs& in);

}  // namespace corvane::image_generation
