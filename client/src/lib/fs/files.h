#pragma once

// Whole-file writes that a crash or a second writer can never leave half done.

#include "lib/util/result.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::files {

namespace fs = std::filesystem;

enum class Commit {
    Replace,    // rename over an existing file
    NoReplace,  // never replace: an existing target fails at once with EEXIST's text
};

// Who flushes the target's folder after the rename: a caller that commits
// several names into one folder flushes it once, before it relies on them.
enum class FolderSync { Now, ByCaller };

// Up to 3 attempts through "{ext}.{attempt}.part" temporaries, waiting 1 s and 3 s
// between them on the application clock.
Done<> atomic_write_bytes_with_retry(const fs::path& target, std::string_view bytes,
                                     Commit commit = Commit::Replace, FolderSync folder = FolderSync::Now);
inline Done<> atomic_write_bytes_with_retry(const fs::path& target, const std::vector<std::uint8_t>& bytes,
                                            Commit commit = Commit::Replace, FolderSync folder = FolderSync::Now) {
    return atomic_write_bytes_with_retry(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), commit, folder);
}

// Gives `target` the contents of `source`, a complete file already flushed
// that holds `bytes`, without replacing an existing target: a hard link where
// both lie on one file system (no second write or flush of the data), else a
// whole-file write of `bytes`. The target's folder is left to the caller.
// `linked` tells which way it went.
Done<> link_or_write_no_replace(const fs::path& source, const fs::path& target, std::string_view bytes,
                                bool* linked = nullptr);

// True when the last failure of a NoReplace write was an existing target.
bool last_write_hit_existing();

// Per-target lock for writers of one file inside this process. Never hold two.
std::unique_lock<std::mutex> lock_target(const fs::path& target);

// Flushes a folder's entries (after a rename into it); errors are ignored.
void sync_dir(const fs::path& dir);

// Whether a new file's data reaches the disk before it gets its final name.
// Flush::None only for a hint that a flushed record elsewhere backs.
enum class Flush { File, None };

// Writes `bytes` to a new file opened O_CREAT|O_EXCL|O_NOFOLLOW, flushed unless
// told otherwise. On a write failure the file is removed. `stage` is 0 when the
// open failed, 1 later.
Done<> write_new_file(const fs::path& path, std::string_view bytes, int* stage = nullptr,
                      Flush flush = Flush::File);

// Links (or no-replace renames) `temp` onto `target`, never replacing it.
// Returns 0 or the errno. The temporary is gone afterwards either way.
int commit_no_replace(const fs::path& temp, const fs::path& target, std::string_view bytes);

// Reads a whole file (following links); fails when it is larger than `max_bytes`.
Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes = UINT64_MAX);

std::string errno_text(int e);

bool is_regular_file_nofollow(const fs::path& p);

}  // namespace corvane::files
