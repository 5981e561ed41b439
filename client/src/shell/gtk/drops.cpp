// Files dragged in from another program: the drag's enter, over, leave and drop
// go to the window's document as events, and the dropped paths to the window hook.

#include "shell/file_drop.h"
#include "shell/gtk/gtk_shell_impl.h"

namespace corvane::shell::gtk {

namespace {

// Drags of files from another program are the shell's; drags that started in
// this process (inside a document, or from another window of the client) and
// drags of anything else stay WebKit's. Connected before WebKit's own
// handlers, which run after: TRUE or a stopped emission keeps them out.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool external_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!external_file_drag(context)) return FALSE;
    auto* l = static_cast<Label*>(data);
    l->shell->file_drag_motion(l->label, x, y);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    if (!external_file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    auto* l = static_cast<Label*>(data);
    l->shell->file_drag_leave(l->label);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!external_file_drag(context)) return FALSE;
    auto* l = static_cast<Label*>(data);
    l->shell->file_drag_drop(l->label, x, y);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* l = static_cast<Label*>(data);
    Window* w = l->shell->find(l->label);
    if (!w || !w->drop_pending || !external_file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    const std::string_view list =
        bytes && length > 0 ? std::string_view(reinterpret_cast<const char*>(bytes), std::size_t(length)) : "";
    const bool taken = l->shell->file_drop_data(l->label, list);
    gtk_drag_finish(context, taken ? TRUE : FALSE, FALSE, time);
}

}  // namespace

void connect_drops(GtkShell& shell, WebKitWebView* view, const std::string& label) {
    connect(view, "drag-motion", on_drag_motion, &shell, label);
    connect(view, "drag-leave", on_drag_leave, &shell, label);
    connect(view, "drag-drop", on_drag_drop, &shell, label);
    connect(view, "drag-data-received", on_drag_data_received, &shell, label);
}

namespace {
Json position(int x, int y) { return {{"x", x}, {"y", y}}; }
}  // namespace

void GtkShell::file_drag_motion(const std::string& label, int x, int y) {
    Window* w = find(label);
    if (!w || !w->file_drop) return;
    w->drag_x = x;
    w->drag_y = y;
    if (w->leave_pending) {
        // Back in before the leave was said: still the same drag.
        w->leave_pending = false;
    } else if (!w->external_drag) {
        w->external_drag = true;
        (void)emit("file-drag-enter", {{"position", position(x, y)}}, label, {});
        return;
    }
    (void)emit("file-drag-over", {{"position", position(x, y)}}, label, {});
}

void GtkShell::file_drag_leave(const std::string& label) {
    Window* w = find(label);
    if (!w || !w->file_drop || !w->external_drag) return;
    // GTK says "leave" just before a drop too; wait and see.
    w->leave_pending = true;
    defer_on_main([this, label] {
        Window* w = find(label);
        if (!w || !w->leave_pending) return;
        w->leave_pending = false;
        w->external_drag = false;
        (void)emit("file-drag-leave", nullptr, label, {});
    });
}

void GtkShell::file_drag_drop(const std::string& label, int x, int y) {
    Window* w = find(label);
    if (!w || !w->file_drop) return;
    w->leave_pending = false;
    w->external_drag = false;
    w->drop_pending = true;
    w->drag_x = x;
    w->drag_y = y;
}

bool GtkShell::file_drop_data(const std::string& label, std::string_view uri_list) {
    Window* w = find(label);
    if (!w || !w->file_drop || !w->drop_pending) return false;
    w->drop_pending = false;
    const auto paths = paths_from_uri_list(uri_list, g_get_host_name());
    if (paths.empty()) {
        (void)emit("file-drag-leave", nullptr, label, {});
        return false;
    }
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(p.string());
    WindowEvent ev{WindowEvent::Kind::FileDrop, paths, false};
    window_event(label, ev);
    (void)emit("file-drop", {{"paths", std::move(list)}, {"position", position(w->drag_x, w->drag_y)}}, label, {});
    return true;
}

}  // namespace corvane::shell::gtk
