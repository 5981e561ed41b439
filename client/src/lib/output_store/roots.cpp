/*
 * Decides whether a folder or path may be used for output, from the default output folder plus a
 * JSON array of approved folders in the local data folder. The file is read again on each check,
 * so an approval counts from the next call on. Refusals test the pending cache first, then go
 * through is_usable_root and under_approved_root to the current root list. One mutex covers
 * reading and rewriting the file.
 */
#include "lib/output_store/roots.h"

#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/fs/path_text.h"
#include "lib/util/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace corvane::output_store {

namespace fs = std::filesystem;

namespace {

std::mutex g_roots_mutex;

fs::path roots_file() {
    StoreFolders f = store_folders();
    if (f.local_data.empty()) return {};
    return f.local_data / "approved-save-folders.json";
}

// A missing, oversized, malformed or non-array file gives an empty list, and entries that aren't
// strings are skipped.
std::vector<fs::path> load_saved(const fs::path& file) {
    std::vector<fs::path> out;
    if (file.empty()) return out;
    auto text = files::read_file(file, 4 * 1024 * 1024);
    if (!text) return out;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_array()) return out;
    for (const auto& v : j)
        if (v.is_string()) out.emplace_back(v.get<std::string>());
    return out;
}

// Symlinks in the existing part of the path are followed and the rest is only normalized, so a
// folder that doesn't exist yet can still be compared. On an error the path is just tidied as
// text.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

// Approving "/" would approve every absolute path. Home is resolved too, so a symlinked HOME still
// matches.
bool forbidden_root(const fs::path& r) {
    if (r.empty() || r == r.root_path()) return true;
    auto home = process_env()("HOME");
    if (home && !home->empty() && resolved(*home) == r) return true;
    return false;
}

}  // namespace

// Comparing components keeps "/a/bc" out of "/a/b", which a plain string prefix would let in.
bool path_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

std::vector<fs::path> approved_output_roots() {
    std::vector<fs::path> roots{default_generated_dir()};
    std::lock_guard lock(g_roots_mutex);
    for (auto& p : load_saved(roots_file())) roots.push_back(p);
    std::vector<fs::path> out;
    for (auto& r : roots) {
        fs::path c = resolved(r);
        if (forbidden_root(c)) continue;
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

void approve_output_root(const fs::path& folder) {
    fs::path c = resolved(folder);
    if (forbidden_root(c)) return;
    // This mutex isn't recursive, so nothing below may call approved_output_roots, which takes it
    // as well.
    std::lock_guard lock(g_roots_mutex);
    fs::path file = roots_file();
    if (file.empty()) return;
    auto saved = load_saved(file);
    if (std::find(saved.begin(), saved.end(), c) != saved.end()) return;
    saved.push_back(c);
    nlohmann::json j = nlohmann::json::array();
    for (auto& p : saved) j.push_back(files::path_text(p));
    (void)files::atomic_write_bytes_with_retry(file, j.dump());
}

bool inside_pending_cache(const fs::path& p) { return path_within(resolved(p), resolved(pending_generated_dir())); }

bool under_approved_root(const fs::path& p) {
    fs::path c = resolved(p);
    // Checked before the roots, because the cache could itself lie below an approved folder.
    if (inside_pending_cache(c)) return false;
    for (const auto& r : approved_output_roots())
        if (path_within(c, r)) return true;
    return false;
}

bool is_usable_root(const fs::path& root) {
    fs::path c = resolved(root);
    if (forbidden_root(c)) return false;
    return under_approved_root(c);
}

Done<> refuse_page_folder(const fs::path& folder) {
    if (inside_pending_cache(folder)) return fail(kPendingFolderRefused);
    if (!is_usable_root(folder)) return fail(kUnapprovedFolder);
    return {};
}

Done<> refuse_page_folder(const std::optional<std::string>& output_dir) {
    if (!output_dir) return {};
    const std::string trimmed(text::trim(*output_dir));
    if (trimmed.empty()) return {};
    return refuse_page_folder(fs::path(trimmed));
}

}  // namespace corvane::output_store
