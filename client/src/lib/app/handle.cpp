/*
 * Holds the process-wide shell pointer and close flag as atomics; the release store in the setter
 * pairs with the acquire load in the getter.
 */
#include "lib/app/handle.h"

namespace corvane::app {

namespace {
std::atomic<shell::Shell*> g_handle{nullptr};
}

std::atomic<bool> CLIENT_CLOSE_IN_PROGRESS{false};

shell::Shell* application_handle() noexcept { return g_handle.load(std::memory_order_acquire); }

bool set_application_handle(shell::Shell* handle) noexcept {
    shell::Shell* expected = nullptr;
    return g_handle.compare_exchange_strong(expected, handle, std::memory_order_acq_rel);
}

}  // namespace corvane::app
