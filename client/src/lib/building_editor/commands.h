#pragma once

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
}
