#pragma once

// Content-addressed copies of a generation's reference images, the metadata
// that records them, and the search that finds moved references again.

#include "lib/images/payloads.h"
#include "lib/output_store/folders.h"
#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::history_media {

using Json = nlohmann::json;
namespace fs = std::filesystem;

inline constexpr std::size_t kReferenceSearchBudget = 12000;

// Stores copies in {project}/.history-assets and records them in metadata.generation.
Done<> persist_generation_reference_images(const std::vector<images::ClientImageInput>& images,
                                           const std::optional<std::string>& output_dir,
                                           const std::optional<std::string>& project_name, Json& metadata);

Result<Json> prepare_generation_history_references(const Json& reference_images,
                                                                      const std::optional<std::string>& output_dir,
                                                                      const std::optional<std::string>& project_name,
                                                                      const std::string& generation_id);

Result<Json> persist_generation_history_metadata(const std::string& image_path,
                                                                    const Json& metadata,
                                                                    const std::optional<Json>& reference_images);

// Folders searched for a moved reference, in order.
std::vector<fs::path> reference_search_folders(const output_store::EnvLookup& env);

struct SearchState {
    std::size_t visited = 0;
    std::optional<fs::path> fallback;
};
std::optional<fs::path> find_history_reference_in_dir(const fs::path& folder, const std::string& name,
                                                      std::uint64_t expected_size, int depth, SearchState& state);

Json resolve_history_reference_images(const Json& references, const std::vector<fs::path>& folders);

}  // namespace corvane::history_media
