// Shipped builds: no control socket and no scripted dialogs.
#include "shell/gtk/gtk_shell_impl.h"

namespace corvane::shell::gtk {

Done<> start_test_seams(GtkShell&) { return {}; }

}  // namespace corvane::shell::gtk
