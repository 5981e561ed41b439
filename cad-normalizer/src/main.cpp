#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "normalizer.h"

namespace {

// A large drawing fills some hundred megabytes of fresh memory; in 4 KiB pages a fifth
// of the run goes to page faults. glibc takes transparent huge pages only from a
// tunable read at start, so the program starts itself once more with it set.
constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";

void restart_with_huge_pages(char** argv, bool worth_it) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables) {
    // Ours: the restarted run. The DWG helper and other children get the caller's environment.
    if (std::strcmp(tunables, kHugePages) == 0) ::unsetenv("GLIBC_TUNABLES");
    return;
  }
  if (!worth_it) return;
  if (::setenv("GLIBC_TUNABLES", kHugePages, 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not restarted: run as it is.
  ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  restart_with_huge_pages(argv, tarvik::cad::worth_huge_pages(args));
  // glibc raises its mmap threshold each time a large block is freed, up to 32 MiB; lists of
  // some megabytes then come from the heap and stay there once freed. A fixed threshold of
  // 1 MiB gives each large list back when it goes (a fifth less peak memory on a large
  // plan) while the many smaller blocks are still reused from the heap.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return tarvik::cad::run(args);
}
