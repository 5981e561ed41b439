#pragma once

// The layout of a save's staging file, shared by the native side and the web
// process extension that writes into it.
//
// The file is a ring: the byte at a save's offset L lives at L mod kCapacity, so
// the same pages take slice after slice. Fresh pages for every slice cost more
// than the copy itself on a virtual machine. After the ring sit two marks: where
// the native side has counted to (it copies each counted slice out at once) and
// where the web process's writes end. A write starts where the save's bytes end
// and never reaches back over bytes not yet counted, so the ring holds one slice
// being counted while the next is written.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane::building_editor::staging_ring {

// Two of the largest slices: one being counted, one being written.
inline constexpr std::uint64_t kCapacity = 16u << 20;
inline constexpr std::uint64_t kCountedAt = kCapacity;
inline constexpr std::uint64_t kWrittenAt = kCapacity + 8;
// Grows and shrinks are sealed at creation: the size never changes.
inline constexpr std::uint64_t kFileSize = kCapacity + 4096;

// Where the save's bytes [offset, offset + length) are in the ring: one piece,
// or two where they wrap round its end (`second.length` is 0 otherwise).
struct Piece {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
};
struct Pieces {
    Piece first, second;
};
Pieces pieces(std::uint64_t offset, std::uint64_t length, std::uint64_t capacity = kCapacity);

struct Marks {
    std::uint64_t counted = 0;
    std::uint64_t written = 0;
    // Where the save's bytes end: the counted bytes, or beyond them what was written.
    std::uint64_t end() const { return written > counted ? written : counted; }
};
// The marks, or nullopt with errno set.
std::optional<Marks> read_marks(int fd);
// Sets the counted mark (the native side, after a slice is in the temporary).
bool write_counted(int fd, std::uint64_t counted);

// Whether a write of `length` bytes at `offset` may go: at the end of the
// save's bytes, and no further than the ring holds past the counted ones.
bool may_write(const Marks& marks, std::uint64_t offset, std::uint64_t length,
               std::uint64_t capacity = kCapacity);

enum class Written { Done, BadOffset, TooFarAhead, Closed, Failed };
// The web process's write: checks the marks, copies the bytes into the ring and
// moves the written mark. `Closed`: the file is sealed (the save has ended);
// `Failed` leaves errno set. `pipe_fds` is a pipe of the caller's, used to hand
// the pages to the kernel instead of copying them from user space (much cheaper
// for pages the kernel has not read before); {-1, -1} copies with pwrite. After
// anything but `Done` the pipe may still hold pages: the caller makes a new one.
Written write_slice(int fd, std::uint64_t offset, const void* bytes, std::size_t length, const int pipe_fds[2]);

}  // namespace corvane::building_editor::staging_ring
