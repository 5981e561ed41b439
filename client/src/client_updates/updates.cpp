#include "client_updates/updates.h"

#include <mutex>

namespace corvane::client_updates {

namespace {
std::mutex g_lock;
Json g_release;  // null until a configuration with an update arrives
}  // namespace

void set_release(const Json& release) {
    std::lock_guard lk(g_lock);
    if (g_release == release) return;
    g_release = release;
}

Json release() {
    std::lock_guard lk(g_lock);
    return g_release;
}

}  // namespace corvane::client_updates
