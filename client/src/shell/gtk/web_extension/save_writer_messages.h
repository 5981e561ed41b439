#pragma once

// What the shell and its web process extension say to each other about saves
// written by the web process itself.

#include <cstdint>

namespace corvane::shell::gtk::save_writer {

// UI process -> page: parameters "(s)" (the save id); the hand carries one
// descriptor in its descriptor list. Both are answered "(b)": taken.
inline constexpr const char* kHandMessage = "corvane-save-descriptor";
inline constexpr const char* kRecallMessage = "corvane-save-recall";

// The function put on the window of an app page's main frame.
inline constexpr const char* kFunction = "__corvaneSaveWrite";
inline constexpr const char* kAppPagePrefix = "corvane://localhost/";

// Beyond the native side's own limits (8 MiB a chunk, 1 GiB a save) nothing is written.
inline constexpr std::uint64_t kMaxSlice = 8'388'608;
inline constexpr std::uint64_t kMaxOffset = 1'073'741'824;

// The function's error texts (the page shows them after its own words).
inline constexpr const char* kNoDescriptor = "no descriptor for this save";
inline constexpr const char* kBadOffset = "bad offset";
inline constexpr const char* kNotBytes = "not a Uint8Array or ArrayBuffer";
inline constexpr const char* kTooLarge = "slice too large";
// A write past the total limit: the export's own text, which the page shows as it is.
inline constexpr const char* kOverTotal = "模型文件超过1GB安全上限";
inline constexpr const char* kClosed = "save closed";
inline constexpr const char* kTooFarAhead = "too far ahead of the counted bytes";

// The folder beside the program the extension is installed in.
inline constexpr const char* kFolder = "web-extensions";

}  // namespace corvane::shell::gtk::save_writer
