/*
 * Lets startup code register the history media commands without their headers.
 */
#pragma once

namespace corvane::commands {
class Registry;
}

namespace corvane::history_media {
void register_commands(commands::Registry& r);
}
