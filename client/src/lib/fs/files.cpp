/*
 * Writes files so that a target appears under its name only once its content is complete, and
 * reads files up to a size limit. A write goes to a temporary file beside the target, which is
 * then renamed or linked into place, with up to three attempts. Where the file system offers
 * neither a hard link nor a non-replacing rename, the target is created directly. Writers of one
 * target within the process take turns through lock_target. Whether a write met an existing target
 * is kept per thread.
 */
#include "lib/fs/files.h"

#include "lib/fs/path_text.h"
#include "runtime/clock.h"
#include "lib/util/text.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace corvane::files {

namespace {

// Describes the latest write on this thread, so last_write_hit_existing() must be asked on the
// same thread before another write starts.
thread_local bool t_hit_existing = false;

// Hands large buffers to the file through a pipe: the kernel takes the pages
// by reference and copies them on its own side, which skips the costly first
// kernel touch of freshly written user pages that a plain write() pays on
// some virtual machines. Returns the bytes written; the caller writes the rest.
std::size_t splice_all(int fd, std::string_view bytes) {
    constexpr std::size_t kChunk = 1 << 20;
    // Below 4 MiB, or when no pipe can be had, 0 is returned and write_all does the whole job with
    // plain writes.
    if (bytes.size() < 4 * kChunk) return 0;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 0;
    (void)::fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(kChunk));
    std::size_t done = 0;
    while (done < bytes.size()) {
        iovec iov{const_cast<char*>(bytes.data() + done), std::min(kChunk, bytes.size() - done)};
        const ssize_t in = ::vmsplice(pipe_fds[1], &iov, 1, 0);
        if (in <= 0) break;
        // The pipe is drained before the next piece, so it never holds pages
        // that the caller could change afterwards.
        std::size_t left = static_cast<std::size_t>(in);
        while (left > 0) {
            const ssize_t out = ::splice(pipe_fds[0], nullptr, fd, nullptr, left, SPLICE_F_MOVE);
            if (out <= 0) {
                // The file has taken part of this piece; the rest is lost with the
                // pipe, so the caller goes on from what the file holds.
                done += static_cast<std::size_t>(in) - left;
                ::close(pipe_fds[0]);
                ::close(pipe_fds[1]);
                // If 1048576 bytes entered the pipe and 65536 were still left, done grows by
                // 983040, which matches the file's offset.
                return done;
            }
            left -= static_cast<std::size_t>(out);
        }
        done += static_cast<std::size_t>(in);
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return done;
}

Done<> write_all(int fd, std::string_view bytes, Flush flush) {
    // splice moves the file offset forward as write does, so the loop below carries on right after
    // the spliced bytes.
    const std::size_t spliced = splice_all(fd, bytes);
    const char* p = bytes.data() + spliced;
    std::size_t left = bytes.size() - spliced;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (flush == Flush::File && ::fsync(fd) != 0) return fail(errno_text(errno));
    return {};
}

// The name stays in the target's folder, because rename and link cannot cross file systems. With
// no usable extension, target "a" on attempt 2 becomes "a.img.2.part".
fs::path temp_for(const fs::path& target, int attempt) {
    std::string ext = extension_of(target);
    if (ext.empty() || !text::is_valid_utf8(ext)) ext = "img";
    fs::path t = target;
    t.replace_extension(fmt::format("{}.{}.part", ext, attempt));
    return t;
}

struct OneAttempt {
    Done<> error;
    bool permanent = false;  // retrying cannot help (an existing target under NoReplace)
};

// Makes one complete try: create the folder, write the temporary file, commit it. The target's
// lock is held from clearing the temporary name to the end and is released on return, so it is not
// held during the wait between attempts.
OneAttempt attempt_write(const fs::path& target, std::string_view bytes, int attempt, Commit commit,
                         FolderSync folder) {
    fs::path parent = target.parent_path();
    if (parent.empty()) return {fail("保存路径缺少父目录")};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return {fail(fmt::format("创建图片目录失败 {}: {}", path_text(parent), ec.message()))};

    fs::path temp = temp_for(target, attempt);
    // Two writers of one target on the same attempt number use the same temporary name, so the
    // lock must come before the unlink. The unlink clears a leftover from an earlier run, which
    // would make the exclusive create fail.
    auto guard = lock_target(target);
    ::unlink(temp.c_str());
    int stage = 0;
    if (auto s = write_new_file(temp, bytes, &stage); !s.ok()) {
        if (stage == 0) return {fail(fmt::format("创建图片临时文件失败 {}: {}", path_text(temp), s.error()))};
        return {fail(fmt::format("写入图片临时文件失败 {}: {}", path_text(temp), s.error()))};
    }
    int err = 0;
    if (commit == Commit::Replace) {
        if (::rename(temp.c_str(), target.c_str()) != 0) err = errno;
        // Only this branch cleans up here; commit_no_replace removes the temporary file itself.
        if (err) ::unlink(temp.c_str());
    } else {
        err = commit_no_replace(temp, target, bytes);
    }
    if (err) {
        OneAttempt r{fail(fmt::format("提交图片临时文件失败 {} -> {}: {}", path_text(temp), path_text(target),
                                      errno_text(err)))};
        r.permanent = commit == Commit::NoReplace && err == EEXIST;
        return r;
    }
    if (folder == FolderSync::Now) sync_dir(parent);
    return {};
}

}  // namespace

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

bool last_write_hit_existing() { return t_hit_existing; }

// Normalizing the text gives "a/./b.png" and "a/b.png" the same mutex; links are not resolved.
// Different targets can share one of the 64 mutexes, so a thread holding one lock must not ask for
// another: it could wait for itself.
std::unique_lock<std::mutex> lock_target(const fs::path& target) {
    static std::array<std::mutex, 64> stripes;
    std::size_t h = std::hash<std::string>{}(target.lexically_normal().native());
    return std::unique_lock<std::mutex>(stripes[h % stripes.size()]);
}

// Makes a new name in the folder durable where possible; failures are ignored because the file
// itself is already in place.
void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The path must not exist yet, not even as a symbolic link. stage tells the caller what failed: 0
// for opening, 1 for anything later. A failed open returns before the unlink, so a file that was
// already there is never removed.
Done<> write_new_file(const fs::path& path, std::string_view bytes, int* stage, Flush flush) {
    if (stage) *stage = 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno_text(errno));
    if (stage) *stage = 1;
    Done<> s = write_all(fd, bytes, flush);
    // Some file systems report a write error only at close, so it counts as a failure unless an
    // earlier one is already recorded.
    if (::close(fd) != 0 && s.ok()) s = fail(errno_text(errno));
    if (!s.ok()) ::unlink(path.c_str());
    return s;
}

// Returns 0 or an errno value, with EEXIST meaning the target was already there. link() refuses an
// existing name in one step, so no separate check can be overtaken by another process. The
// temporary file's name is gone or unlinked on each way out.
int commit_no_replace(const fs::path& temp, const fs::path& target, std::string_view bytes) {
    int err = 0;
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    err = errno;
    if (err == EEXIST) {
        ::unlink(temp.c_str());
        return err;
    }
    // No hard links here (some network and FAT-style file systems): a rename that
    // refuses to replace, then an exclusive create.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    err = errno;
    if (err == EEXIST) {
        ::unlink(temp.c_str());
        return err;
    }
    ::unlink(temp.c_str());
    // These codes mean the non-replacing rename is not supported. The temporary file has been
    // unlinked by now, so the content is written again from bytes, and the exclusive create still
    // refuses an existing target.
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        int stage = 0;
        if (!write_new_file(target, bytes, &stage).ok()) {
            return errno;
        }
        return 0;
    }
    return err;
}

Done<> atomic_write_bytes_with_retry(const fs::path& target, std::string_view bytes, Commit commit,
                                     FolderSync folder) {
    using namespace std::chrono_literals;
    static constexpr std::array<std::chrono::milliseconds, 2> kWaits{1000ms, 3000ms};
    t_hit_existing = false;
    Done<> last;
    // Waits 1000 ms after the first failure and 3000 ms after the second, none after the third, so
    // the calling thread can be blocked for four seconds on top of the writes. The last error is
    // returned.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        OneAttempt r = attempt_write(target, bytes, attempt, commit, folder);
        if (r.error.ok()) return {};
        last = r.error;
        if (r.permanent) {
            t_hit_existing = true;
            return last;
        }
        if (attempt <= 2) runtime::sleep_blocking(kWaits[static_cast<std::size_t>(attempt - 1)]);
    }
    return last;
}

Done<> link_or_write_no_replace(const fs::path& source, const fs::path& target, std::string_view bytes,
                                bool* linked) {
    if (linked) *linked = false;
    {
        // The block ends before the fallback because attempt_write takes the same non-recursive
        // mutex; holding it on would deadlock.
        auto guard = lock_target(target);
        if (::link(source.c_str(), target.c_str()) == 0) {
            t_hit_existing = false;
            // Tells the caller that both names now share one file, so a later change in place
            // through either shows in both. The content of source is not compared with bytes.
            if (linked) *linked = true;
            return {};
        }
    }
    // Another file system, no hard links there, or a name already taken: the
    // plain write gives the same results and error texts as always.
    return atomic_write_bytes_with_retry(target, bytes, Commit::NoReplace, FolderSync::ByCaller);
}

Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
    // c_str() would end at the NUL and open a different, shorter name.
    if (path.native().find('\0') != std::string::npos) return fail(errno_text(EINVAL));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    // Every later failure closes the file first.
    auto closed_with = [fd](int e) {
        ::close(fd);
        return fail(errno_text(e));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return closed_with(errno);
    if (S_ISDIR(st.st_mode)) return closed_with(EISDIR);
    // A file of exactly max_bytes is accepted.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return closed_with(EFBIG);
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        // The size from fstat is only a starting guess, as a file may grow or report 0. For 10
        // bytes, the first read fills the buffer, it grows to 65546, the next read returns 0 and
        // the text is cut back to 10.
        if (got == out.size()) out.resize(out.size() + 65536);
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return closed_with(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        // Checked again because the file can deliver more than fstat announced.
        if (got > max_bytes) return closed_with(EFBIG);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

// A symbolic link gives false even when it points to a regular file; a missing path or a failed
// lookup also gives false instead of throwing.
bool is_regular_file_nofollow(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

}  // namespace corvane::files
