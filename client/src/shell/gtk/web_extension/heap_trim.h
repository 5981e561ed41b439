#pragma once

// When the web process gives its C heap's free pages back to the system.

#include <cstddef>

namespace corvane::shell::gtk::heap_trim {

// How often the web process looks; a check of a process that has not grown is one read of
// /proc/self/statm.
inline constexpr unsigned kCheckSeconds = 5;
// Less free memory than this in malloc's arenas is not worth a walk of them.
inline constexpr std::size_t kFreeFrom = 16u << 20;
// Nor is a process that has not grown since its last trim: its free pages went back then.
inline constexpr std::size_t kGrownBy = 8u << 20;

// free_bytes: what malloc holds free (in its arenas, resident or not); resident: the process's
// resident memory now; resident_after_last: right after the last trim (0 before the first).
inline bool worth_trimming(std::size_t free_bytes, std::size_t resident, std::size_t resident_after_last) {
    return free_bytes >= kFreeFrom && resident >= resident_after_last + kGrownBy;
}

// One check: whether to trim now, and the mark growth counts from (`resident_after_last` unless
// the process gave memory back by itself). `free_bytes()` is asked only once the process has
// grown: mallinfo2 walks every arena's free lists under its lock, about a millisecond in a
// web process that has drawn a workspace, and an idle process that never grows needs no walk.
struct Step {
    bool trim = false;
    std::size_t resident_after_last = 0;
};

template <class FreeBytes>
Step check_step(std::size_t resident, std::size_t resident_after_last, FreeBytes&& free_bytes) {
    if (resident < resident_after_last + kGrownBy) return {false, resident < resident_after_last ? resident : resident_after_last};
    return {worth_trimming(free_bytes(), resident, resident_after_last), resident_after_last};
}

// Starts the checks on the web process's main loop.
void start();

}  // namespace corvane::shell::gtk::heap_trim
