#pragma once

// The folders the web side may name for writes, listings and deletes: the
// default output tree and every folder the user picked in the save-folder
// dialog (kept across runs in the application's data folder). The pending cache
// is never one of them: only recovery moves or removes what it holds.

#include "lib/util/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::output_store {

std::vector<std::filesystem::path> approved_output_roots();
void approve_output_root(const std::filesystem::path& folder);

inline constexpr const char* kUnapprovedFolder = "项目保存路径未经授权，请重新选择保存目录";
inline constexpr const char* kPendingFolderRefused = "拒绝操作：目标位于待保存图片缓存中";

// True when `p` (resolved as far as it exists) lies inside an approved root and
// outside the pending cache. The filesystem root and the home folder itself
// never count as roots.
bool under_approved_root(const std::filesystem::path& p);
// True when `p` (resolved as far as it exists) lies inside the pending cache.
bool inside_pending_cache(const std::filesystem::path& p);
// For a folder the page named: nullopt when it may be used (none given counts as
// the default tree), else the refusal text.
Done<> refuse_page_folder(const std::optional<std::string>& output_dir);
Done<> refuse_page_folder(const std::filesystem::path& folder);
// True when `root` itself is an approved root or lies inside one.
bool is_usable_root(const std::filesystem::path& root);

// Component-wise prefix test on already resolved paths.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace corvane::output_store
