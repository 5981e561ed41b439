#pragma once
// Fresh memory about to be written in full, faulted in with one call. A first write to each
// 4 KiB page otherwise costs a fault of its own, and in a virtual machine that is a few
// microseconds each: a fifth of a large drawing's run.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvik::cad {

// Only the whole pages inside [data, data + bytes); contents are left as they are. Kernels
// without MADV_POPULATE_WRITE refuse the call, and the pages then fault one at a time.
inline void prefault(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < (64u << 10)) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// Room for n items, faulted in, for a list about to be filled up to n.
template <typename T>
void reserve_prefaulted(std::vector<T>& list, std::size_t n) {
  list.reserve(n);
  prefault(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
}

// n value-initialised items, their pages faulted in first.
template <typename T>
std::vector<T> prefaulted_list(std::size_t n) {
  std::vector<T> list;
  reserve_prefaulted(list, n);
  list.resize(n);
  return list;
}

}  // namespace tarvik::cad
