/*
 * Checks the position arithmetic and the file operations of a fixed-size ring through which a save
 * passes slice by slice. Two table tests cover pieces() and may_write() as plain calculations; the
 * last test drives write_slice(), write_counted() and read_marks() on a real memfd. Writer and
 * reader share only that descriptor and its two marks, written and counted. The test plays the
 * counting side itself, so it has to read a slice back before it moves the counted mark, because
 * that move gives the slice's place away.
 */
#include "lib/building_editor/staging_ring.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

using namespace corvane::building_editor;
namespace ring = corvane::building_editor::staging_ring;

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
// The tables below are worked out for a capacity of 16 MiB, where offset 16 MiB lands at 0 again;
// another capacity needs new rows.
constexpr std::uint64_t C = ring::kCapacity;

// Bytes that differ from slice to slice and from their neighbours.
std::string pattern(std::uint64_t offset, std::uint64_t length) {
    std::string s(length, '\0');
    // The factor 131 separates neighbours (0, 131, then 262 & 0xFF = 6), but alone it repeats
    // every 256 bytes, so slices whole MiB apart would look alike. The division by 4093 shifts the
    // sequence as the offset grows.
    for (std::uint64_t i = 0; i < length; ++i) s[i] = char(((offset + i) * 131 + (offset + i) / 4093) & 0xFF);
    return s;
}

// A staging file as the native side makes it.
int staging() {
    const int fd = ::memfd_create("ring-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // EXPECT and not ASSERT, because ASSERT returns void and this helper returns the descriptor.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(ring::kFileSize)), 0);
    // Sealed only after ftruncate, which could not set the size any more. F_SEAL_WRITE is left for
    // the last test to add; MFD_ALLOW_SEALING above is what lets both calls succeed.
    EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK), 0);
    return fd;
}

// What the native side counts: the save's bytes [offset, offset + length) as the ring holds them.
std::string read_back(int fd, std::uint64_t offset, std::uint64_t length) {
    std::string s;
    const ring::Pieces ps = ring::pieces(offset, length);
    // Joined in save order, so a wrapped slice comes back whole. The second piece of an unwrapped
    // slice has length 0 and adds nothing.
    for (const ring::Piece& p : {ps.first, ps.second}) {
        std::string part(p.length, '\0');
        EXPECT_EQ(::pread(fd, part.data(), part.size(), off_t(p.at)), ssize_t(part.size()));
        s += part;
    }
    return s;
}

}  // namespace

TEST(StagingRing, EveryByteOfTheSaveHasOnePlaceInTheRing) {
    // A piece is a position in the ring and a length, the position being the save offset modulo
    // the capacity. 4 MiB at 14 MiB splits into 2 MiB at 14 MiB and 2 MiB at 0. An empty slice
    // keeps its position.
    struct Case {
        std::uint64_t offset, length;
        ring::Piece first, second;
    } cases[] = {
        {0, 4 * kMiB, {0, 4 * kMiB}, {0, 0}},
        {4 * kMiB, 4 * kMiB, {4 * kMiB, 4 * kMiB}, {0, 0}},
        {12 * kMiB, 4 * kMiB, {12 * kMiB, 4 * kMiB}, {0, 0}},  // up to the end exactly
        {16 * kMiB, 4 * kMiB, {0, 4 * kMiB}, {0, 0}},          // round again
        {14 * kMiB, 4 * kMiB, {14 * kMiB, 2 * kMiB}, {0, 2 * kMiB}},
        {3 * C - 1, 2, {C - 1, 1}, {0, 1}},
        {5 * kMiB + 7, 0, {5 * kMiB + 7, 0}, {0, 0}},
        {kMiB, C, {kMiB, C - kMiB}, {0, kMiB}},
        {1073741824 - 8 * kMiB, 8 * kMiB, {8 * kMiB, 8 * kMiB}, {0, 0}},
    };
    for (const auto& c : cases) {
        const ring::Pieces p = ring::pieces(c.offset, c.length);
        SCOPED_TRACE(testing::Message() << c.offset << " +" << c.length);
        EXPECT_EQ(p.first.at, c.first.at);
        EXPECT_EQ(p.first.length, c.first.length);
        EXPECT_EQ(p.second.at, c.second.at);
        EXPECT_EQ(p.second.length, c.second.length);
    }
}

TEST(StagingRing, AWriteGoesOnlyAtTheEndAndNeverOverBytesNotYetCounted) {
    // Marks are {counted, written}. A slice must start at the larger of the two and end no later
    // than counted + C: with counted at 8 MiB, one that starts at 16 MiB may hold 8 MiB and not a
    // byte more. In {100, 40} the counted mark is ahead, so 100 is the end and 40 is refused.
    struct Case {
        const char* what;
        ring::Marks marks;
        std::uint64_t offset, length;
        bool may;
    } cases[] = {
        {"the first slice", {0, 0}, 0, 8 * kMiB, true},
        {"the next while the last is counted", {0, 8 * kMiB}, 8 * kMiB, 8 * kMiB, true},
        {"one more before a count", {0, 16 * kMiB}, 16 * kMiB, 1, false},
        {"a slice larger than the ring", {0, 0}, 0, C + 1, false},
        {"once the counted mark moved", {8 * kMiB, 16 * kMiB}, 16 * kMiB, 8 * kMiB, true},
        {"past the counted bytes' place", {8 * kMiB, 16 * kMiB}, 16 * kMiB, 8 * kMiB + 1, false},
        {"at an offset behind the end", {0, 8 * kMiB}, 4 * kMiB, 1, false},
        {"at an offset ahead of the end", {0, 8 * kMiB}, 9 * kMiB, 1, false},
        {"after a chunk of another route", {100, 40}, 100, 8 * kMiB, true},
        {"where the writes end, before that chunk", {100, 40}, 40, 1, false},
        {"empty at the end", {5, 5}, 5, 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ring::may_write(c.marks, c.offset, c.length), c.may) << c.what;
}

TEST(StagingRing, SlicesWrittenOneAheadOfTheCountComeBackExactlyRoundAndRoundTheRing) {
    // Through the pipe (the extension's way) and with plain writes; 7 MiB slices wrap the ring's
    // end at different places, and a slice of another route sits between them.
    for (const bool through_pipe : {true, false}) {
        SCOPED_TRACE(through_pipe ? "pipe" : "pwrite");
        int pipe_fds[2] = {-1, -1};
        if (through_pipe) {
            ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        }
        const int fd = staging();
        const std::uint64_t slice = 7 * kMiB;
        std::uint64_t counted = 0, written = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pending;
        for (int k = 0; k < 8; ++k) {
            if (k == 4) {
                // A chunk of the upload route: counted at once, the ring never holds it.
                ASSERT_TRUE(pending.empty() || pending.back().first + pending.back().second == written);
                for (const auto& [o, n] : pending) {
                    EXPECT_EQ(read_back(fd, o, n), pattern(o, n));
                    counted = o + n;
                }
                pending.clear();
                // Only the counted mark moves: 28 MiB are written by now, so it becomes 28 MiB +
                // 1000 and stays ahead of written until the next slice.
                counted += 1000;
                ASSERT_TRUE(ring::write_counted(fd, counted));
            }
            // Normally this is written; right after the uploaded chunk it is counted.
            const std::uint64_t at = std::max(counted, written);
            const std::string bytes = pattern(at, slice);
            ASSERT_EQ(ring::write_slice(fd, at, bytes.data(), bytes.size(), pipe_fds), ring::Written::Done) << k;
            written = at + slice;
            pending.emplace_back(at, slice);
            // The one before is counted while this one is in the ring; a third would not fit.
            if (pending.size() == 2) {
                // Tried before the count moves, since the refusal depends on it. The first time,
                // counted is 0 and written is 14 MiB, so 7 MiB more would end at 21 MiB, past the
                // 16 MiB allowed.
                const std::string more = pattern(written, slice);
                EXPECT_EQ(ring::write_slice(fd, written, more.data(), more.size(), pipe_fds),
                          ring::Written::TooFarAhead);
                const auto [o, n] = pending.front();
                // Read after its successor went in, so this also shows that the later write left
                // these bytes alone.
                EXPECT_EQ(read_back(fd, o, n), pattern(o, n)) << k;
                counted = o + n;
                ASSERT_TRUE(ring::write_counted(fd, counted));
                pending.erase(pending.begin());
            }
            const auto marks = ring::read_marks(fd);
            ASSERT_TRUE(marks);
            EXPECT_EQ(marks->counted, counted);
            EXPECT_EQ(marks->written, written);
        }
        // The loop ends with one slice pending. It is not counted yet, so its bytes must outlast
        // the refused writes below.
        const auto [o, n] = pending.front();
        EXPECT_EQ(read_back(fd, o, n), pattern(o, n));
        // At another offset nothing is written.
        EXPECT_EQ(ring::write_slice(fd, written + 1, "x", 1, pipe_fds), ring::Written::BadOffset);
        EXPECT_EQ(ring::write_slice(fd, o, "x", 1, pipe_fds), ring::Written::BadOffset);
        EXPECT_EQ(read_back(fd, o, n), pattern(o, n));
        // Sealed: every write is refused as closed, and the marks stay.
        ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
        EXPECT_EQ(ring::write_slice(fd, written, "late", 4, pipe_fds), ring::Written::Closed);
        EXPECT_EQ(ring::read_marks(fd)->written, written);
        ::close(fd);
        if (through_pipe) {
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
        }
    }
}
