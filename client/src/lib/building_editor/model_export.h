#pragma once

// Model exports of the building editor (GLB, STL, OBJ, xlsx, project package):
// the page sends a blob in base64 chunks into a temporary beside the file the
// user chose in a save dialog; finishing checks it by format and renames it
// over the target.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {
class Shell;
}

namespace corvane::building_editor {

using Ordered = nlohmann::ordered_json;
using Answer = Result<Ordered>;

inline constexpr std::uint64_t kExportChunkMaxBytes = 8'388'608;
inline constexpr std::uint64_t kExportTotalMaxBytes = 1'073'741'824;
inline constexpr std::size_t kExportMaxSessions = 4;

inline constexpr const char* kExportTooLarge = "模型文件超过1GB安全上限";

// `size`, when the page knows it, is the whole export's: one over the total
// limit is refused before the dialog, so nothing is asked for or written.
Answer start_model_export_save(shell::Shell& app, const std::string& session_id, const std::string& format,
                               const std::string& suggested_name, const std::optional<std::string>& output_dir,
                               const std::string& project_name, bool english = false,
                               const std::string& window = {}, std::optional<std::uint64_t> size = std::nullopt);
Answer append_model_export_chunk(const std::string& session_id, const std::string& chunk_base64);
// The raw-byte path: one chunk for an open session, bound to the token its
// start answered (`uploadToken`) and to the offset it continues at. Same limits
// and the same session as the base64 chunks.
Answer append_model_export_bytes(const std::string& session_id, std::string_view token, const std::string& offset,
                                 std::string_view bytes);
// The direct path: the calling window's web process wrote `length` bytes at
// `offset` into the session's temporary through the descriptor its start handed
// it (the start answered `directWrite`); this counts them. Same token, offset
// and limits as the other chunks, and the bytes must be in the file.
Answer note_model_export_written(const std::string& window, const std::string& session_id, std::string_view token,
                                 std::optional<std::uint64_t> offset, std::optional<std::uint64_t> length);
Answer finish_model_export_save(const std::string& session_id);
Answer cancel_model_export_save(const std::string& session_id);
// The document of `window` has gone: its open exports end as a cancel ends them
// (staging file sealed, temporary removed, no target touched). Answers how many.
std::size_t end_model_exports_of(const std::string& window);

// Tests: a smaller total limit (nullopt restores the real one) and an empty table.
void set_export_total_limit_for_tests(std::optional<std::uint64_t> limit);
void reset_model_export_sessions_for_tests();

}  // namespace corvane::building_editor
