#pragma once

// The CAD job driver: drawings picked in the native open dialog are copied into
// the modelling project folder under their SHA-256 name and analysed by the CAD
// normalizer program, run as a child with an argument vector.

#include "lib/commands/path_fields.h"
#include "lib/util/result.h"
#include "runtime/clock.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {
class Shell;
}

namespace corvane::tarvik_cad {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::uint64_t kMaxCadBytes = 209'715'200;
inline constexpr const char* kSidecarName = "tarvik-cad-normalizer";
inline constexpr const char* kPathNotSelected = "CAD_PATH_NOT_SELECTED: 请通过“选择CAD文件”按钮重新选择文件";

struct AnalyzeCadRequest {
    std::string path;
    std::optional<std::string> output_dir;
    std::string project_name;
    std::string job_id;
    std::optional<Json> options;
};
AnalyzeCadRequest decode_analyze_request(const Json& j);  // throws json_fields::DecodeError

using commands::field_opt_path;
using commands::field_path;

// How long the normalizer may run and how often it is looked at.
struct JobLimits {
    runtime::AppClock::duration limit = std::chrono::seconds(120);
    runtime::AppClock::duration poll = std::chrono::milliseconds(100);
};

// The modelling project folder: the trimmed output folder, else the default
// output folder plus the safe project name; then "ZIda". Never canonicalised.
fs::path project_root(const std::optional<std::string>& output_dir, const std::string& project_name);
// Local time as "%Y%m%d-%H%M%S" on the application clock (report and export names).
std::string local_stamp();
// `path` below `root` as text with "/" separators, else the error text.
Result<std::string> relative_string(const fs::path& root, const fs::path& path);

Done<> validate_cad_path(const fs::path& path, std::uint64_t size);
Result<std::string> sha256_file(const fs::path& path);
// Where the normalizer is looked for, in order: TARVIK_CAD_SIDECAR, the
// resource folder (`app` names it; null leaves it out), the program's folder.
std::vector<fs::path> sidecar_candidates(shell::Shell* app);
Result<fs::path> resolve_sidecar_path(shell::Shell* app);

// Shows the open dialog; null when cancelled. Approves the file for this process.
Result<OrderedJson> pick_cad(shell::Shell& app, bool english = false);
// Adds a canonical path to the approved set (what a pick does after its checks).
void approve_cad_path(const fs::path& canonical);

Result<OrderedJson> analyze_cad_blocking(const AnalyzeCadRequest& request, shell::Shell* app,
                                         const JobLimits& limits = {});
// True when a running job was signalled, false when none has this id.
Result<bool> cancel_cad_job(const std::string& job_id);
// Whether a job of this id is running (for tests and the cancel path).
bool job_running(const std::string& job_id);
// Tests: how often a running job has checked its time limit (none when no job
// of this id runs), and how many analyses hold or wait for a drawing's lock.
std::optional<std::uint64_t> job_limit_checks(const std::string& job_id);
int analyses_at_drawing_locks();

}  // namespace corvane::tarvik_cad
