#pragma once

// Captures of the 3D tools stored as ordinary images of the project.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::history_media {

std::variant<std::vector<nlohmann::ordered_json>, std::string> save_3d_captures_to_history(
    const nlohmann::json& captures, const std::optional<std::string>& output_dir,
    const std::optional<std::string>& project_name);

}  // namespace corvane::history_media
