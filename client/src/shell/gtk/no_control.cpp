// Shipped builds: no control socket and no scripted dialogs.
#include "shell/gtk/gtk_shell_impl.h"

namespace corvane::shell::gtk {

Status start_test_seams(GtkShell&) { return std::nullopt; }

}  // namespace corvane::shell::gtk
