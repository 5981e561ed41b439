#pragma once

// Captures of the 3D tools stored as ordinary images of the project.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace corvane::history_media {

Result<std::vector<nlohmann::ordered_json>> save_3d_captures_to_history(
    const nlohmann::json& captures, const std::optional<std::string>& output_dir,
    const std::optional<std::string>& project_name);

}  // namespace corvane::history_media
