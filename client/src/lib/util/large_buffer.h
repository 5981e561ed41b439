#pragma once

// Large answer buffers (hundreds of megabytes) are faulted in one call, on huge
// pages where the kernel allows, instead of one page fault per 4 KiB page:
// on virtual machines a fault costs tens of microseconds.

#include <cstddef>

namespace corvane {

// Hints for a freshly allocated, not yet written range; a no-op below 4 MiB or
// where the kernel refuses.
void prepare_large_buffer(void* data, std::size_t size);

// The same in two steps, for a buffer filled piece by piece: the huge-page
// hint for the whole buffer (a no-op below 4 MiB), then each piece faulted in
// just before it is written, so only what is written is resident.
void advise_large_buffer(void* data, std::size_t size);
void populate_buffer_piece(void* data, std::size_t size);

}  // namespace corvane
