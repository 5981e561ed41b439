#include "lib/app/startup.h"
#include "shell/gtk/gtk_shell.h"

#include <cstdlib>

namespace corvane {

// Builds the application on the GTK back end and runs it. Returns only by
// ending the process: 0 after the close flow, 101 when start-up fails.
[[noreturn]] void run() {
    app::enable_start_sweep();
    auto builder = shell::gtk::make_builder(app::kIdentifier);
    std::exit(app::run(*builder));
}

}  // namespace corvane

int main() { corvane::run(); }
