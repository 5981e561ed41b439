#pragma once

// Which resolutions a Seedance model family offers.

#include "lib/util/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvane::video_providers::seedance {

// The family name: trimmed, lower-cased, without a leading "doubao-" and
// without trailing length ("-5s") or resolution ("-720p", "-4k") segments.
std::string model_family(std::string_view model);

std::vector<std::string> allowed_resolutions(std::string_view model);

// "MODEL_RESOLUTION_INVALID:当前视频模型只支持{list}。" when not offered.
Done<> validate_resolution(std::string_view model, std::string_view resolution);

}  // namespace corvane::video_providers::seedance
