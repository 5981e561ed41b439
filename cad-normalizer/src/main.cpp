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
  // Large lists stay in the heap once freed and are reused by the next ones. Each list mapped
  // for itself came as fresh pages to fault in and clear, and its unmapping stopped every core
  // the threads ran on to flush their page tables; in this virtual machine that was a third of
  // the CPU time of a large plan, for about 14 MiB less peak memory (44 against 58 MiB).
  ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return tarvik::cad::run(args);
}
