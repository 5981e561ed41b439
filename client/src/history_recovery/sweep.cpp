/*
 * Deletes old temporary files left by interrupted writes. It walks the pending folder and each
 * approved output root to a limited depth, then the top level of the system's temporary folder. A
 * file goes only if its name matches a known temporary pattern, it is a regular file and it is at
 * least the given age. One Sweep carries the cutoff and the running count through all of it.
 */
#include "history_recovery/sweep.h"

#include "lib/output_store/folders.h"
#include "lib/output_store/roots.h"
#include "runtime/clock.h"
#include "lib/util/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <vector>

namespace corvane::history_recovery {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEntriesPerTree = 50000;

struct Sweep {
    std::chrono::system_clock::time_point cutoff;
    std::size_t removed = 0;
    std::size_t visited = 0;

    bool old_enough(const struct stat& st) const {
        const auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A file exactly at the cutoff counts as old: with a minimum age of 3600 s at 12:00, one
        // last changed at 11:00 is removed.
        return mtime <= cutoff;
    }

    void remove_if_stale(const fs::path& p) {
        struct stat st {};
        // lstat looks at the link itself, so a symbolic link is never removed. Failures are passed
        // over, and only successful removals are counted.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !old_enough(st)) return;
        if (::unlink(p.c_str()) == 0) ++removed;
    }

    void walk(const fs::path& dir, int depth) {
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) return;
        const bool sidecar_folder = dir.filename() == ".history-metadata";
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            // The counter is shared by all levels of one tree, so once it passes the limit the
            // outer levels stop at their next entry too.
            if (ec || ++visited > kMaxEntriesPerTree) return;
            const fs::path p = it->path();
            const auto st = it->symlink_status(ec);
            if (ec) continue;
            if (fs::is_directory(st)) {
                // The type comes from symlink_status, so linked folders are not entered. At depth
                // 0 files are still examined, but subfolders are not.
                if (depth > 0) walk(p, depth - 1);
            } else if (fs::is_regular_file(st) && our_temporary_name(p.filename().string(), sidecar_folder)) {
                remove_if_stale(p);
            }
        }
    }
};

}  // namespace

// Decides by name alone. ".1.part" has 7 characters, so the size test demands something before it,
// as in "png.1.part". ".json.tmp" counts only inside a sidecar folder, as elsewhere it could
// belong to someone else.
bool our_temporary_name(const std::string& name, bool in_sidecar_folder) {
    // Atomic writes: "{ext}.{attempt}.part" with attempts 1 to 3.
    for (const char* n : {".1.part", ".2.part", ".3.part"})
        if (text::ends_with(name, n) && name.size() > 7) return true;
    // Captures write "{file name}.part" beside the image.
    static constexpr std::array<std::string_view, 8> kMedia{".png.part", ".jpg.part", ".jpeg.part", ".webp.part",
                                                             ".gif.part", ".bmp.part", ".mp4.part", ".webm.part"};
    for (auto m : kMedia)
        if (text::ends_with(name, m)) return true;
    if (text::starts_with(name, ".corvane-save-") && text::ends_with(name, ".tmp")) return true;
    // Sidecar writes; their ".json.bak" may hold the only copy and is restored, never swept.
    if (in_sidecar_folder && text::ends_with(name, ".json.tmp")) return true;
    return false;
}

std::size_t sweep_stale_temporaries(std::chrono::seconds min_age) {
    Sweep sweep{runtime::AppClock::wall_now() - min_age};
    std::vector<fs::path> trees{output_store::pending_generated_dir()};
    for (auto& r : output_store::approved_output_roots()) trees.push_back(r);
    for (const auto& t : trees) {
        // Each tree gets its own allowance, so a large one does not use up the next one's.
        sweep.visited = 0;
        // Project, mode folder, then ".history-metadata" or ".history-assets".
        sweep.walk(t, 4);
    }
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (!ec) {
        fs::directory_iterator it(tmp, fs::directory_options::skip_permission_denied, ec);
        std::size_t seen = 0;
        // The system folder is shared, so it is not searched in depth and only names with this
        // prefix and ending are considered.
        for (; !ec && it != fs::directory_iterator() && ++seen <= kMaxEntriesPerTree; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (text::starts_with(name, "corvane-image-response-") && text::ends_with(name, ".tmp")) sweep.remove_if_stale(it->path());
        }
    }
    return sweep.removed;
}

}  // namespace corvane::history_recovery
