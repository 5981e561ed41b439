#pragma once

// The release record handed over by the client configuration, and the update
// package commands, which refuse on this platform: new versions come from the
// download page opened in the browser.

#include "lib/commands/registry.h"

#include <mutex>

namespace corvane::client_updates {

struct Updates {
    std::mutex lock;
    Json release = nullptr;
};

extern Updates UPDATES;

// Replaces the record unless it is strictly equal (1 is not 1.0).
void set_release(const Json& release);
Json current_release();

// JSON equality where a whole number never equals a number with a fraction part.
bool strictly_equal(const Json& a, const Json& b);

void register_commands(commands::Registry& r);

}  // namespace corvane::client_updates
