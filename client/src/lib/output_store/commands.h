/*
 * Declares the hook that adds the output-store commands to a registry.
 */
#pragma once

namespace corvane::commands {
class Registry;
}

namespace corvane::output_store {
void register_commands(commands::Registry& r);
}
