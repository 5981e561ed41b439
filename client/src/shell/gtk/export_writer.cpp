// The export writer's hand-out: the web process extension that writes a save's
// bytes from the page's own process, and the descriptors handed to it.

#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/web_extension/save_writer_messages.h"

#include "lib/building_editor/model_export.h"

#include <gio/gunixfdlist.h>

#include <optional>
#include <string_view>

namespace corvane::shell::gtk {

namespace fs = std::filesystem;

// The extension refuses what the native side would: same limits, same words.
static_assert(save_writer::kMaxSlice == building_editor::kExportChunkMaxBytes);
static_assert(save_writer::kMaxOffset == building_editor::kExportTotalMaxBytes);
static_assert(std::string_view(save_writer::kOverTotal) == building_editor::kExportTooLarge);

namespace {

// The folder of the web process extension, beside the program (the build tree)
// or where an installed client has it; none when it is not there: saves then
// cross by the upload route.
std::optional<fs::path> save_writer_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    const fs::path bin = exe.parent_path();
    for (const fs::path& dir : {bin / save_writer::kFolder, bin.parent_path() / "libexec" / "corvane" / save_writer::kFolder}) {
        if (fs::is_regular_file(dir / "corvane-save-writer.so", ec)) return dir;
    }
    return std::nullopt;
}

}  // namespace

bool connect_export_writer(WebKitWebContext* context) {
    auto dir = save_writer_folder();
    if (!dir) return false;
    webkit_web_context_set_web_extensions_directory(context, dir->c_str());
    return true;
}

bool GtkShell::hand_save_descriptor(const std::string& label, const std::string& save_id, int fd) {
    // The main window only, and only while it shows one of our documents: the
    // extension puts the write on that page's main-frame window.
    Window* w = find(label);
    if (!save_writer_ || label != first_label_ || !w) return false;
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || std::string_view(uri).rfind(save_writer::kAppPagePrefix, 0) != 0) return false;
    GUnixFDList* fds = g_unix_fd_list_new();
    const bool added = g_unix_fd_list_append(fds, fd, nullptr) >= 0;  // appends a duplicate
    if (added) {
        WebKitUserMessage* m = webkit_user_message_new_with_fd_list(
            save_writer::kHandMessage, g_variant_new("(s)", save_id.c_str()), fds);
        webkit_web_view_send_message_to_page(w->view, m, nullptr, nullptr, nullptr);
    }
    g_object_unref(fds);
    return added;
}

void GtkShell::recall_save_descriptor(const std::string& label, const std::string& save_id) {
    Window* w = find(label);
    if (!save_writer_ || !w) return;
    WebKitUserMessage* m = webkit_user_message_new(save_writer::kRecallMessage, g_variant_new("(s)", save_id.c_str()));
    webkit_web_view_send_message_to_page(w->view, m, nullptr, nullptr, nullptr);
}

}  // namespace corvane::shell::gtk
