// Shipped builds: no test rows, and the tools as shipped.
#include "lib/app/startup.h"
#include "shell/web_paths.h"

namespace corvane::app {

void register_test_commands(commands::Registry&) {}

std::string_view tool_builds() { return shell::kShippedToolBuilds; }

}  // namespace corvane::app
