#pragma once

// Walk-through recordings of the building editor: base64 chunks into a
// temporary in the project's output folder, then the video with a history
// sidecar, so it shows in the project's history like a generated medium.

#include "lib/building_editor/model_export.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::building_editor {

inline constexpr std::uint64_t kVideoChunkMaxBytes = 16'777'216;
inline constexpr std::size_t kVideoMaxSessions = 8;

Answer start_roam_video_save(const std::string& session_id, const std::string& file_name, const std::string& mime,
                             const std::string& project_name, const std::optional<std::string>& output_dir,
                             const std::string& window = {});
Answer append_roam_video_chunk(const std::string& session_id, const std::string& chunk_base64);
Answer finish_roam_video_save(const std::string& session_id, const nlohmann::json& metadata);
Answer cancel_roam_video_save(const std::string& session_id);
// As for exports: the walk-through saves `window`'s document opened end with it.
std::size_t end_roam_videos_of(const std::string& window);

void reset_roam_video_sessions_for_tests();

}  // namespace corvane::building_editor
