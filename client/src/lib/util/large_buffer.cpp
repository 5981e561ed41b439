#include "lib/util/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace corvane {

void prepare_large_buffer(void* data, std::size_t size) {
    if (data == nullptr || size < (4u << 20)) return;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages inside the range: never advise memory outside it.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end <= begin) return;
    void* p = reinterpret_cast<void*>(begin);
    const std::size_t n = end - begin;
    (void)::madvise(p, n, MADV_HUGEPAGE);
    (void)::madvise(p, n, MADV_POPULATE_WRITE);
}

}  // namespace corvane
