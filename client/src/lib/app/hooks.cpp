/*
 * Keeps two process-wide callbacks behind one mutex; installing replaces the earlier one, and an
 * empty function means nothing is installed.
 */
#include "lib/app/hooks.h"

#include <mutex>

namespace corvane::app {

namespace {
std::mutex g_mutex;
StartHeartbeat g_start_heartbeat;
SignOut g_sign_out;
}  // namespace

void install_start_heartbeat(StartHeartbeat fn) {
    std::lock_guard lock(g_mutex);
    g_start_heartbeat = std::move(fn);
}

void install_sign_out(SignOut fn) {
    std::lock_guard lock(g_mutex);
    g_sign_out = std::move(fn);
}

StartHeartbeat start_heartbeat_hook() {
    std::lock_guard lock(g_mutex);
    // Returns a copy, so the caller runs the hook after the lock is released.
    return g_start_heartbeat;
}

SignOut sign_out_hook() {
    std::lock_guard lock(g_mutex);
    return g_sign_out;
}

}  // namespace corvane::app
