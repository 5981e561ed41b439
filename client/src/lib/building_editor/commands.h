#pragma once

namespace corvane::commands {
class Registry;
}

namespace corvane::building_editor {
void register_commands(commands::Registry& r);
}
