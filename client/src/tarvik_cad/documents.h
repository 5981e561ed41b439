#pragma once

// CAD documents served to the tools by project-relative reference, and GLB
// exports written only to the file the user chose in the save dialog.

#include "lib/util/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {
class Shell;
}

namespace corvane::tarvik_cad {

inline constexpr std::uint64_t kMaxDocumentBytes = 188'743'680;
inline constexpr std::size_t kMinGlbBytes = 20;
inline constexpr std::size_t kMaxGlbBytes = 419'430'400;

struct LoadCadDocumentRequest {
    std::optional<std::string> output_dir;
    std::string project_name;
    std::string document_ref;
};
LoadCadDocumentRequest decode_load_document_request(const nlohmann::json& j);

// `bytes` crosses the bridge as standard Base64 text (a JSON array of numbers
// costs about four times the bytes); an array of integers 0 to 255 is read too.
struct WriteGlbRequest {
    std::optional<std::string> output_dir;
    std::string project_name;
    std::string target_path;
    std::vector<std::uint8_t> bytes;
    bool oversize = false;  // more than the limit arrived; nothing was decoded
    std::optional<nlohmann::json> stats;
};
WriteGlbRequest decode_write_glb_request(const nlohmann::json& j);

Result<nlohmann::json> load_cad_document(const LoadCadDocumentRequest& request);
// Null when the dialog was cancelled; otherwise approves that one file.
Result<nlohmann::ordered_json> pick_glb_export_path(shell::Shell& app, const std::optional<std::string>& output_dir,
                                                    const std::string& project_name, bool english = false);
Result<nlohmann::ordered_json> write_glb(const WriteGlbRequest& request);

}  // namespace corvane::tarvik_cad
