#pragma once

// Playing a downloaded video, or showing its folder, with the desktop's
// default handler (xdg-open, started with an argument vector, never a shell).
// Only a regular ".mp4" file or a folder inside a known output folder is
// handed over: the opener would also run a .desktop file or a script.

#include "lib/commands/registry.h"
#include "lib/util/result.h"

#include <filesystem>
#include <string>

namespace corvane::video_download {

inline constexpr const char* kOpenRefusedText = "只能打开输出文件夹中的 MP4 视频或其所在文件夹";

// The folder or file the opener receives, after every check.
Result<std::filesystem::path> local_video_target(const std::string& path, bool folder);

// Starts the opener on the target without waiting for it.
Done<> open_local_video_path(const std::string& path, bool folder);

// open_local_video_path
void register_commands(commands::Registry& r);

}  // namespace corvane::video_download
