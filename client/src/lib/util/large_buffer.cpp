/*
 * Passes the kernel paging hints for big buffers about to be written; a refused hint is ignored,
 * and pages then fault in on first write.
 */
#include "lib/util/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace corvane {
namespace {

constexpr std::size_t kLarge = 4u << 20;

// Calls madvise on the whole pages inside the range only: never on memory outside it.
void advise_inside(void* data, std::size_t size, int advice) {
    if (data == nullptr) return;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Start rounds up, end down: with 4096-byte pages, address 5000 and size 10000 give 8192 to
    // 12288, one page.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end <= begin) return;
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void prepare_large_buffer(void* data, std::size_t size) {
    if (size < kLarge) return;
    advise_inside(data, size, MADV_HUGEPAGE);
    // Must follow the huge-page advice, so the faults it forces can use huge pages.
    advise_inside(data, size, MADV_POPULATE_WRITE);
}

void advise_large_buffer(void* data, std::size_t size) {
    if (size >= kLarge) advise_inside(data, size, MADV_HUGEPAGE);
}

// Has no size threshold, so small last pieces are populated too.
void populate_buffer_piece(void* data, std::size_t size) { advise_inside(data, size, MADV_POPULATE_WRITE); }

}  // namespace corvane
