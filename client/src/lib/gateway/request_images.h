#pragma once

// The reference images a web request carries in `images`, shared by the image
// and style-analysis requests to the gateway.

#include "lib/images/payloads.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace corvane::gateway {

inline constexpr std::size_t kMaxRequestImages = 10;
inline constexpr std::size_t kMaxRequestImageBytes = 134'217'728;

struct RequestImages {
    std::vector<images::ClientImageInput> images;
    std::string error;
    bool ok() const { return error.empty(); }
};

// The first ten entries of the request's `images`, decoded; 128 MiB in all.
RequestImages request_images(const nlohmann::json& request);

}  // namespace corvane::gateway
