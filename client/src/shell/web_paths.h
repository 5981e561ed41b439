#pragma once

// Path and HTTP helpers shared by the app and asset schemes. Pure functions so
// the request rules are tested without a display.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// The documents' origin and the local-file asset scheme.
inline constexpr const char* kAppScheme = "corvane";
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAppOrigin = "corvane://localhost";

// "%41" -> "A"; nullopt on a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

// MIME type by file extension (case-insensitive); octet-stream when unknown.
std::string mime_type_for(const std::filesystem::path& path);

// True when any component of the path is "..".
bool has_parent_component(std::string_view path);

// The embedded tools: each folder's app is built into "<builds>/<folder>/"
// under the web root, and its address "/<folder>/..." serves that build, never
// the sources. The same list is in web/toolkit/tools.json for the build.
inline constexpr std::string_view kToolFolders[] = {"AIModel", "AIModel2", "QuickModel", "Viewpoint", "VideoMaster"};

// The two forms of the tools' builds, each in its own folder of the web root:
// the test form (with the automation probes), which a test-seam client serves,
// and the shipped form. web/toolkit/tool-builds.json names them for the build.
inline constexpr std::string_view kTestToolBuilds = "dist";
inline constexpr std::string_view kShippedToolBuilds = "dist-shipped";

// What a tool's document address answers while its app is not built.
inline constexpr std::string_view kToolUnavailablePage = "tool-unavailable.html";

// Maps the path part of an app-scheme URI to a file under `web_root`
// (canonical). Refuses "..", escapes through symbolic links and missing files.
// A tool's address maps into its build in the folder `tool_builds`; its
// document falls back to the not-available page.
std::optional<std::filesystem::path> resolve_app_path(const std::filesystem::path& web_root, std::string_view uri_path,
                                                      std::string_view tool_builds);

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

enum class RangeResult { None, Ok, Unsatisfiable };

// One "bytes=a-b" / "bytes=a-" / "bytes=-n" range against a file of `size`
// bytes. Multi-range requests and other units are answered whole (None).
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out);

}  // namespace corvane::shell
