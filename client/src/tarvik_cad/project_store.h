#pragma once

// The AI modelling tool's whole working record in project.json of the
// modelling project folder, with a one-time copy of a version 2 record.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::tarvik_cad {

inline constexpr std::uint64_t kMaxProjectBytes = 83'886'080;

struct SaveProjectRequest {
    std::optional<std::string> output_dir;
    std::string project_name;
    nlohmann::json project;
};
SaveProjectRequest decode_save_project_request(const nlohmann::json& j);

struct LoadProjectRequest {
    std::optional<std::string> output_dir;
    std::string project_name;
};
LoadProjectRequest decode_load_project_request(const nlohmann::json& j);

std::filesystem::path tarvik_project_path(const std::optional<std::string>& output_dir,
                                          const std::string& project_name);

Result<nlohmann::ordered_json> save_project(const SaveProjectRequest& request);
Result<nlohmann::ordered_json> load_project(const LoadProjectRequest& request);

}  // namespace corvane::tarvik_cad
