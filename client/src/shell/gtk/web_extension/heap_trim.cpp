// glibc keeps what the web process frees in its arenas, and gives back on its own only
// what lies at the top of one. What this process frees in bulk is paint work (the software
// rasteriser's tiles, glyph caches, llvmpipe's buffers, a frame's document when it goes):
// each repaint after a tool's texts change or its frame is shown again takes new chunks
// and leaves the old ones free but resident among live ones, and the process keeps
// them for good. malloc_trim(0) hands the whole free pages of every arena back.
// It locks each arena while it walks it, so it runs only when the process has grown and
// holds much free memory, at most once per check; what is free is only counted (a walk of
// the arenas too) once the process has grown.

#include "shell/gtk/web_extension/heap_trim.h"

#include <glib.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace corvane::shell::gtk::heap_trim {

namespace {

std::size_t resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%lu %lu", &size, &resident) == 2;
    std::fclose(f);
    return read ? std::size_t(resident) * std::size_t(::sysconf(_SC_PAGESIZE)) : 0;
}

std::size_t g_resident_after_last = 0;

gboolean check(gpointer) {
    const std::size_t resident = resident_bytes();
    if (resident == 0) return G_SOURCE_CONTINUE;
    const Step step = check_step(resident, g_resident_after_last, [] { return ::mallinfo2().fordblks; });
    g_resident_after_last = step.resident_after_last;
    if (step.trim) {
        ::malloc_trim(0);
        g_resident_after_last = resident_bytes();
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void start() { g_timeout_add_seconds(kCheckSeconds, check, nullptr); }

}  // namespace corvane::shell::gtk::heap_trim
