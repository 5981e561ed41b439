#pragma once

// Turns the user's resolution and model choices into what each provider route
// expects. Pure functions: the web side already maps display models, these make
// the native request right even when it sent an unsuffixed or stale id.

#include <string>
#include <string_view>
#include <variant>

namespace corvane::image_model_routing {

// A size text ("1024x768") or an error text without a code.
struct SizeResult {
    std::string size;
    std::string error;
    bool ok() const { return error.empty(); }
};

// "1K", "3K" or "4K" when the trimmed, upper-cased text is exactly that; else "2K".
std::string normalized_resolution(std::string_view resolution);

// Strips stale "-2K"/"-4K" suffixes and appends the resolution for 2K and 4K.
std::string append_image_resolution_suffix(std::string_view model, std::string_view resolution);

// The gateway model id for a display model and resolution.
std::string mapped_image_model_name(std::string_view model, std::string_view resolution);

// The fixed pixel size of the OpenAI-style routes.
SizeResult fixed_image_size(std::string_view aspect_ratio, std::string_view resolution);

// The computed Seedream size, after the model whitelist.
SizeResult seedream_image_size(std::string_view model, std::string_view aspect_ratio,
                               std::string_view resolution);

}  // namespace corvane::image_model_routing
