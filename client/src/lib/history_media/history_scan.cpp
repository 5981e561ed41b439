/*
 * Finds the newest media files under a folder and describes them as JSON entries. The walk goes
 * through open folder descriptors and pushes candidates into one shared heap that is trimmed to
 * the limit, so memory stays bounded however many files there are. Only the survivors are then
 * checked again, given their sidecar metadata and returned, newest first.
 */
#include "lib/history_media/history_scan.h"

#include "lib/output_store/media.h"
#include "lib/output_store/sidecar.h"
#include "lib/fs/path_text.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace corvane::history_scan {

namespace fs = std::filesystem;

using namespace output_store;

namespace {

bool skipped_folder(const char* name) {
    return text::iequals_ascii(name, ".history-assets") || text::iequals_ascii(name, ".history-metadata") ||
           text::iequals_ascii(name, ".history-references");
}

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. Times before 1970 become 0,
// since the result is unsigned.
std::uint64_t mtime_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// Cheap extension test on the raw name before any path is built.
bool media_name(const char* name) {
    const char* dot = std::strrchr(name, '.');
    // A name whose only dot comes first, such as .png, has no extension and is refused. For
    // a.b.png the test below sees x.png.
    if (!dot || dot == name) return false;
    return project_media_mime_from_path(fs::path(std::string("x") + dot)).has_value();
}

// The heap holds limit + 1 items for a moment, then drops its top, which is the oldest candidate.
// The new item itself goes if it is the oldest.
void push(CandidateHeap& heap, Candidate c, std::size_t limit) {
    heap.push(std::move(c));
    if (heap.size() > limit) heap.pop();
}

// Walks through an open folder descriptor so no entry is reached through a link.
void visit_fd(int dirfd, const fs::path& folder, int depth, std::size_t limit, CandidateHeap& heap) {
    // Takes over dirfd and closes it on every path. The root has depth 0, so folders at depths 0
    // to 4 are read and a fifth level below the root is not.
    if (depth >= 5) {
        ::close(dirfd);
        return;
    }
    // From here the stream owns the descriptor, and closedir releases both. If this fails, the
    // descriptor is still ours to close.
    DIR* dir = ::fdopendir(dirfd);
    if (!dir) {
        ::close(dirfd);
        return;
    }
    while (dirent* d = ::readdir(dir)) {
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        unsigned char type = d->d_type;
        // Some file systems report no entry type, so it is then taken from fstatat. Regular files
        // need the call for their time. A link ends up as neither folder nor file and is skipped.
        const bool need_stat = type == DT_UNKNOWN || type == DT_REG;
        struct stat st {};
        if (need_stat) {
            if (type == DT_REG && !media_name(n)) continue;
            if (::fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (skipped_folder(n)) continue;
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link after it was
            // read.
            int child = ::openat(dirfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) visit_fd(child, folder / n, depth + 1, limit, heap);
            continue;
        }
        if (type != DT_REG || !media_name(n)) continue;
        push(heap, Candidate{mtime_ms(st), folder / n}, limit);
    }
    ::closedir(dir);
}

}  // namespace

std::size_t effective_limit(const std::optional<std::uint64_t>& limit) {
    // No limit means 60; a given one is held to 1 to 200, so 0 becomes 1 and 500 becomes 200.
    if (!limit) return 60;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, 200));
}

void visit(const fs::path& folder, int depth, std::size_t limit, CandidateHeap& heap) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) visit_fd(fd, folder, depth, limit, heap);
}

Result<std::vector<Ordered>> list(const fs::path& root, std::size_t limit) {
    struct stat st {};
    // A root that can't be found is an empty history, not an error; one that exists but can't be
    // opened is an error.
    if (::stat(root.c_str(), &st) != 0) return std::vector<Ordered>{};
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("读取历史目录失败: {}", std::error_code(errno, std::generic_category()).message()));
    CandidateHeap heap;
    visit_fd(fd, root, 0, limit, heap);

    std::vector<Candidate> kept;
    kept.reserve(heap.size());
    // The heap gives its oldest item first, hence the reversal after this loop.
    while (!heap.empty()) {
        kept.push_back(heap.top());
        heap.pop();
    }
    std::reverse(kept.begin(), kept.end());  // newest first; equal times by descending path

    std::vector<Ordered> out;
    for (const auto& [ms, path] : kept) {
        struct stat fst {};
        // A file deleted since the walk is left out, so the result can be shorter than the limit.
        if (::stat(path.c_str(), &fst) != 0) continue;
        if (path.filename().empty()) continue;
        auto mime = project_media_mime_from_path(path);
        if (!mime) continue;
        const std::string p = files::path_text(path);
        const std::string name = text::utf8_lossy(path.filename().native());
        auto sidecar = read_generation_history_sidecar(path);
        Ordered e = Ordered::object();
        e["id"] = p;
        e["name"] = name;
        e["file_name"] = name;
        e["file_path"] = p;
        e["mime"] = *mime;
        e["size"] = static_cast<std::uint64_t>(fst.st_size);
        e["modified_ms"] = ms;
        e["created_at"] = std::to_string(ms);
        e["metadata"] = sidecar ? Ordered(*sidecar) : Ordered(nullptr);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace corvane::history_scan
