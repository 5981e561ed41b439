/*
 * Declares the registration of the history recovery commands, with Registry only forward declared.
 */
#pragma once

namespace corvane::commands {
class Registry;
}

namespace corvane::history_recovery {
void register_commands(commands::Registry& r);
}
