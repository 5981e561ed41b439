// Shipped builds: no test rows.
#include "lib/app/startup.h"

namespace corvane::app {

void register_test_commands(commands::Registry&) {}

}  // namespace corvane::app
