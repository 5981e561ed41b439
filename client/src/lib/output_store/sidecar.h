#pragma once

// The history sidecar of a media file: {folder}/.history-metadata/{name}.history.json.

#include "lib/fs/files.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::output_store {

inline constexpr std::uint64_t kSidecarMaxBytes = 2 * 1024 * 1024;

std::filesystem::path generation_history_sidecar_path(const std::filesystem::path& media);
std::filesystem::path legacy_generation_history_sidecar_path(const std::filesystem::path& media);

// Empty on success, else the error text. With files::FolderSync::ByCaller the caller
// flushes the ".history-metadata" folder before it relies on the new sidecar;
// files::Flush::None leaves even the file unflushed (a hint beside a flushed record).
Done<> write_generation_history_sidecar(const std::filesystem::path& media,
                                                            const nlohmann::json& value,
                                                            files::FolderSync folder = files::FolderSync::Now,
                                                            files::Flush data = files::Flush::File);

// Nothing when missing, oversized, unreadable or not JSON. A legacy sidecar is
// moved to the new location on the way.
std::optional<nlohmann::json> read_generation_history_sidecar(const std::filesystem::path& media);

}  // namespace corvane::output_store
