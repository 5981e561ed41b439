#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace corvane::commands {
class Registry;
}
namespace corvane::shell {
class Shell;
}

namespace corvane::building_editor {
void register_commands(commands::Registry& r);

// The raw-byte path for model-export chunks: "/upload/model-export?session=ID&offset=N"
// with the session's token in the upload token header.
inline constexpr const char* kModelExportUploadRoute = "model-export";
void install_upload_routes(shell::Shell& app);

// Start-up: removes the export and walk-through temporaries a killed client
// left, once they are older than `min_age`; only files this client noted.
std::size_t sweep_stale_save_temporaries(std::chrono::seconds min_age);

// The document of `window` has gone (its web process ended): the exports and
// walk-through saves it opened end now, as a cancel ends them, and no target is
// touched. Answers how many ended.
std::size_t end_saves_of_window(const std::string& window);
}
