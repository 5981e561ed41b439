#pragma once

// The release record handed over by the client configuration.

#include "lib/commands/outcome.h"

namespace corvane::client_updates {

// Replaces the stored record unless it is equal to it.
void set_release(const Json& release);
Json release();

}  // namespace corvane::client_updates
