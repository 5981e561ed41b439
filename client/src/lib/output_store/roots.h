#pragma once

// The folders the web side may name for writes and deletes: the default output
// tree, the pending cache, and every folder the user picked in the save-folder
// dialog (kept across runs in the application's data folder).

#include <filesystem>
#include <vector>

namespace corvane::output_store {

std::vector<std::filesystem::path> approved_output_roots();
void approve_output_root(const std::filesystem::path& folder);

// True when `p` (resolved as far as it exists) lies inside an approved root.
// The filesystem root and the home folder itself never count as roots.
bool under_approved_root(const std::filesystem::path& p);
// True when `root` itself is an approved root or lies inside one.
bool is_usable_root(const std::filesystem::path& root);

// Component-wise prefix test on already resolved paths.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace corvane::output_store
