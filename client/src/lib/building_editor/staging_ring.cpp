/*
 * Moves a save's bytes into the ring and keeps the two marks that follow it, with plain file calls
 * on the descriptor. write_slice reads the marks, lets may_write decide, splits the slice with
 * pieces, copies it in and moves the written mark last. The native side moves the counted mark
 * with write_counted, which makes room for further slices.
 */
#include "lib/building_editor/staging_ring.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::building_editor::staging_ring {

Pieces pieces(std::uint64_t offset, std::uint64_t length, std::uint64_t capacity) {
    // With a capacity of 16, offset 14 and length 5, `at` is 14 and 2 bytes fit before the end, so
    // the pieces are {14, 2} and {0, 3}. A length above the capacity would make the second piece
    // run into the first; may_write refuses such a length.
    const std::uint64_t at = offset % capacity;
    const std::uint64_t first = length < capacity - at ? length : capacity - at;
    return {{at, first}, {0, length - first}};
}

std::optional<Marks> read_marks(int fd) {
    std::uint64_t raw[2];
    if (::pread(fd, raw, sizeof raw, off_t(kCountedAt)) != ssize_t(sizeof raw)) {
        if (errno == 0) errno = EIO;
        return std::nullopt;
    }
    return Marks{raw[0], raw[1]};
}

namespace {

bool write_mark(int fd, std::uint64_t at, std::uint64_t value) {
    for (;;) {
        const ssize_t n = ::pwrite(fd, &value, sizeof value, off_t(at));
        if (n == ssize_t(sizeof value)) return true;
        if (n < 0 && errno == EINTR) continue;
        // A short write counts as a failure, because part of a mark would read back as a wrong
        // offset.
        if (n >= 0) errno = EIO;
        return false;
    }
}

bool copy_with_pwrite(int fd, std::uint64_t at, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        at += std::uint64_t(w);
        n -= std::size_t(w);
    }
    return true;
}

// The pages go into the pipe by reference and out of it into the file with the
// kernel's own mapping, so user memory is never read through user addresses.
// The pipe is empty again before this returns true.
bool copy_through_pipe(int fd, std::uint64_t at, const char* p, std::size_t n, const int pipe_fds[2]) {
    while (n > 0) {
        iovec v{const_cast<char*>(p), n};
        const ssize_t given = ::vmsplice(pipe_fds[1], &v, 1, SPLICE_F_NONBLOCK);
        if (given < 0 && errno == EINTR) continue;
        // Earlier rounds have emptied the pipe and moved at, p and n along, so the plain copy goes
        // on from the first byte not yet in the file.
        if (given <= 0) return copy_with_pwrite(fd, at, p, n);  // no vmsplice here: copy
        std::size_t left = std::size_t(given);
        while (left > 0) {
            loff_t to = loff_t(at);
            const ssize_t s = ::splice(pipe_fds[0], nullptr, fd, &to, left, 0);
            if (s < 0 && errno == EINTR) continue;
            if (s <= 0) {
                if (s == 0) errno = EIO;
                return false;
            }
            at += std::uint64_t(s);
            left -= std::size_t(s);
        }
        p += given;
        n -= std::size_t(given);
    }
    return true;
}

}  // namespace

bool write_counted(int fd, std::uint64_t counted) { return write_mark(fd, kCountedAt, counted); }

bool may_write(const Marks& marks, std::uint64_t offset, std::uint64_t length, std::uint64_t capacity) {
    // end() is at least `counted`, so the subtraction cannot go below zero once the offset
    // matches. With capacity 16, counted 10 and written 20, a write at 20 may have 6 bytes (26 -
    // 10 = 16) but not 7.
    return offset == marks.end() && length <= capacity && offset + length - marks.counted <= capacity;
}

Written write_slice(int fd, std::uint64_t offset, const void* bytes, std::size_t length, const int pipe_fds[2]) {
    const auto marks = read_marks(fd);
    if (!marks) return Written::Failed;
    if (offset != marks->end()) return Written::BadOffset;
    if (!may_write(*marks, offset, length)) return Written::TooFarAhead;
    const char* p = static_cast<const char*>(bytes);
    const Pieces ps = pieces(offset, length);
    for (const Piece& piece : {ps.first, ps.second}) {
        if (piece.length == 0) continue;
        const bool copied = pipe_fds[0] >= 0 ? copy_through_pipe(fd, piece.at, p, std::size_t(piece.length), pipe_fds)
                                             : copy_with_pwrite(fd, piece.at, p, std::size_t(piece.length));
        // A sealed file refuses writes with EPERM, which is how the end of the save shows here.
        // The written mark has not moved yet, so a partly copied slice stays outside the save's
        // bytes.
        if (!copied) return errno == EPERM ? Written::Closed : Written::Failed;
        p += piece.length;
    }
    if (!write_mark(fd, kWrittenAt, offset + length)) return errno == EPERM ? Written::Closed : Written::Failed;
    return Written::Done;
}

}  // namespace corvane::building_editor::staging_ring
