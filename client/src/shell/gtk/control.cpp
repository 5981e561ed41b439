// Test builds only: a control socket through which end-to-end tests drive the
// real windows. One JSON request per line, one JSON answer per line:
//   {"op":"windows"}                         -> {"ok":true,"value":[{label,visible,title,width,height,...}]}
//   {"op":"eval","window":"main","js":"..."} -> the value the async function body returns
//   {"op":"close","window":"main"}           -> asks the window to close, as a window manager does
//   {"op":"destroy","window":"history"}      -> destroys the window, as if it had never been made
//   {"op":"file_drag","window":"main","phase":"motion|leave|drop","x":1,"y":2,"uris":"file:///a\r\n"}
//                                            -> what the drag handlers do for files from another
//                                               program ("drop": leave, drop, then the URI list)
//   {"op":"dialogs","answers":["/p",null]}   -> answers for the next file dialogs (null = cancel;
//                                               {"hold":true} = stays open until dialog_answer)
//   {"op":"dialogs","real":true}             -> the real choosers from now on ("real":false: scripted again)
//   {"op":"dialog_answer","answer":"/p"}     -> answers the dialog held open (null = cancel)
//   {"op":"dialog_log"}                      -> the options of every dialog asked for
//   {"op":"script_dialogs"}                  -> the open script dialogs: [{window,title,message,buttons,xid}]
//   {"op":"script_dialog","answer":true,"text":"x"}
//                                            -> answers the oldest open script dialog (OK or
//                                               Cancel; "text" fills a prompt first)
// The socket lives in a folder that only the owner may enter.

#include "shell/bridge.h"
#include "shell/gtk/gtk_shell_impl.h"

#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::shell::gtk {

namespace {

// Scripted dialogs: answers are taken in order (none = cancel); the options of
// every dialog asked for are kept for the test to read. A held dialog runs the main
// loop until it is answered, as a real modal chooser does. Main thread only.
struct ScriptedAnswer {
    // With hold set, path stays empty, so a held answer that is used without waiting reads as a
    // cancel.
    bool hold = false;
    std::optional<std::filesystem::path> path;
};

struct ScriptedDialogs {
    std::deque<ScriptedAnswer> answers;
    std::vector<Json> log;
    // Non-null just while a scripted dialog waits in its nested loop, so it also serves as the "is
    // one held" flag for dialog_answer and for a second dialog opened meanwhile.
    GMainLoop* held = nullptr;
    // Written by dialog_answer before it quits the loop, and read by the waiting dialog once the
    // loop has returned.
    std::optional<std::filesystem::path> held_answer;
    // The script while the real choosers are shown.
    decltype(GtkShell::dialog_script) set_aside;
} g_dialogs;

// "/p" gives that path, {"hold":true} gives a held dialog with no path, and anything else, such as
// null or {"hold":false}, falls through to the default, which is a cancel.
ScriptedAnswer scripted_answer(const Json& a) {
    if (a.is_object() && a.value("hold", false)) return {true, std::nullopt};
    if (a.is_string()) return {false, std::filesystem::path(a.get<std::string>())};
    return {};
}

// One client connection, handled as a cycle: read_next, on_line, handle, answer, then read_next
// again. At most one request is in progress, since the next read starts only after the reply is
// written; lines sent early wait in the stream. The object is its own callback data and is freed
// only by close_conn.
struct Conn {
    GtkShell* shell;
    GSocketConnection* socket;
    GDataInputStream* in;
    // Borrowed from the connection, unlike the input stream, which this object owns; close_conn
    // therefore releases just the input stream and the socket.
    GOutputStream* out;
};

// Declared ahead because answer needs it, while its callback leads back to answer through handle.
void read_next(Conn* c);

void close_conn(Conn* c) {
    g_io_stream_close(G_IO_STREAM(c->socket), nullptr, nullptr);
    g_object_unref(c->in);
    g_object_unref(c->socket);
    delete c;
}

// Ends a request: writes the reply and starts the next read, or frees the connection if the write
// fails. The caller must not touch c afterwards, which is why handlers return straight after it.
// Each request must get here exactly once: without it the connection stops reading, and twice
// would start two reads.
void answer(Conn* c, const Json& reply) {
    std::string line = bridge::dump_json(reply) + "\n";
    if (!g_output_stream_write_all(c->out, line.data(), line.size(), nullptr, nullptr, nullptr)) {
        close_conn(c);
        return;
    }
    read_next(c);
}

// The nested pairs become a JSON object because each begins with a string: ok("pong") is
// {"ok":true,"value":"pong"}, and ok() carries a null value.
Json ok(Json value = nullptr) { return {{"ok", true}, {"value", std::move(value)}}; }
Json fail(const std::string& text) { return {{"ok", false}, {"error", text}}; }

bool prefer_dark() {
    // g_object_get writes a gboolean, which is an int, through this pointer; a C++ bool would be
    // too small to receive it.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark == TRUE;
}

Json list_script_dialogs(GtkShell& shell) {
    Json out = Json::array();
    for (const auto& d : shell.script_dialogs) {
        const char* title = gtk_window_get_title(GTK_WINDOW(d->widget));
        const char* message = webkit_script_dialog_get_message(d->request);
        Json item = {{"window", d->label}, {"title", title ? title : ""}, {"message", message ? message : ""}};
        Json buttons = Json::array();
        // Asking by response id gives a fixed order, Cancel before OK, whatever the layout. An
        // alert has no Cancel button, so the lookup gives null and is left out. Labels keep their
        // mnemonic mark: an English confirm lists ["_Cancel","_OK"], an alert just ["_OK"].
        for (gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(d->widget), response);
            const char* text = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
            if (text) buttons.push_back(text);
        }
        item["buttons"] = std::move(buttons);
        // The xid is there only on X11 and once the dialog has a GDK window, so readers must allow
        // for its absence.
        if (GdkWindow* gdk = gtk_widget_get_window(d->widget); gdk && GDK_IS_X11_WINDOW(gdk)) {
            item["xid"] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
        }
        out.push_back(std::move(item));
    }
    return out;
}

Json list_windows(GtkShell& shell) {
    Json out = Json::array();
    for (const auto& [label, w] : shell.windows()) {
        // Two sizes are reported: width and height are the web view's allocation, while
        // windowWidth and windowHeight are what GTK gives as the window's size.
        gint ww = 0, wh = 0;
        gtk_window_get_size(GTK_WINDOW(w->window), &ww, &wh);
        // Title and URI may be null in GTK and WebKit, and a JSON string cannot be built from a
        // null pointer, so both fall back to "". The dark theme setting belongs to the whole
        // process and is the same in every entry.
        Json item = {
            {"label", label},
            {"visible", bool(gtk_widget_get_visible(w->window))},
            {"title", gtk_window_get_title(GTK_WINDOW(w->window)) ? gtk_window_get_title(GTK_WINDOW(w->window)) : ""},
            {"width", gtk_widget_get_allocated_width(GTK_WIDGET(w->view))},
            {"height", gtk_widget_get_allocated_height(GTK_WIDGET(w->view))},
            {"windowWidth", ww},
            {"windowHeight", wh},
            {"fullscreen", w->fullscreen},
            {"nativeMenus", w->native_menus},
            {"uri", webkit_web_view_get_uri(w->view) ? webkit_web_view_get_uri(w->view) : ""},
            {"fileDrop", w->file_drop},
            {"darkTheme", prefer_dark()},
            {"icon", nullptr},
        };
        if (GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(w->window))) {
            item["icon"] = {{"width", gdk_pixbuf_get_width(icon)}, {"height", gdk_pixbuf_get_height(icon)}};
        }
        if (GdkWindow* gdk = gtk_widget_get_window(w->window); gdk && GDK_IS_X11_WINDOW(gdk)) {
            item["xid"] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
        }
        out.push_back(std::move(item));
    }
    return out;
}

// Finishes an eval. Script errors and rejected promises arrive as a null value with an error, and
// become a failed reply.
void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Conn*>(data);
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
    if (!value) {
        Json reply = fail(err ? err->message : "evaluation failed");
        g_clear_error(&err);
        answer(c, reply);
        return;
    }
    Json v = nullptr;
    // undefined has no JSON form, so it is answered as null, as is a value that cannot be
    // serialized; a test cannot tell these from a real null.
    if (!jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0)) {
            v = Json::parse(text, nullptr, false);
            g_free(text);
            if (v.is_discarded()) v = nullptr;
        }
    }
    g_object_unref(value);
    answer(c, ok(std::move(v)));
}

// Runs one request. Ops that need no window come first; the rest share the window lookup below
// them, so an unknown op naming a window that cannot be had is answered "no window", not "unknown
// op".
void handle(Conn* c, const std::string& line) {
    GtkShell& shell = *c->shell;
    Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object() || !req.contains("op")) {
        answer(c, fail("bad request"));
        return;
    }
    const std::string op = req.value("op", "");
    const std::string label = req.value("window", "main");
    if (op == "ping") return answer(c, ok("pong"));
    if (op == "windows") return answer(c, ok(list_windows(shell)));
    if (op == "dialogs") {
        if (const auto real = req.find("real"); real != req.end() && real->is_boolean()) {
            // Moved only if a script is installed, so a second "real":true does not overwrite the
            // one set aside with an empty function. Queued answers are kept across the switch.
            if (*real && shell.dialog_script) g_dialogs.set_aside = std::exchange(shell.dialog_script, nullptr);
            if (!*real && g_dialogs.set_aside) shell.dialog_script = std::exchange(g_dialogs.set_aside, nullptr);
        }
        // New answers go behind those still queued; they do not replace them.
        for (const auto& a : req.value("answers", Json::array())) g_dialogs.answers.push_back(scripted_answer(a));
        return answer(c, ok());
    }
    if (op == "dialog_answer") {
        if (!g_dialogs.held) return answer(c, fail("no dialog is held open"));
        // Only the path counts here, so a missing answer, null or another {"hold":true} all cancel
        // the dialog.
        g_dialogs.held_answer = scripted_answer(req.value("answer", Json())).path;
        g_main_loop_quit(g_dialogs.held);
        return answer(c, ok());
    }
    if (op == "dialog_log") return answer(c, ok(g_dialogs.log));
    if (op == "script_dialogs") return answer(c, ok(list_script_dialogs(shell)));
    if (op == "script_dialog") {
        if (shell.script_dialogs.empty()) return answer(c, fail("no script dialog is open"));
        GtkShell::ScriptDialog* d = shell.script_dialogs.front().get();
        // The text must go in before the response: responding destroys the dialog, whose destroy
        // handler reads the entry, answers the page and erases the entry d points to. d is
        // dangling after the next call.
        if (d->entry && req.contains("text")) gtk_entry_set_text(GTK_ENTRY(d->entry), req.value("text", "").c_str());
        gtk_dialog_response(GTK_DIALOG(d->widget), req.value("answer", false) ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
        return answer(c, ok());
    }
    Window* w = shell.realize(label);
    if (!w) return answer(c, fail("no window " + label));
    if (op == "close") {
        // Only a request: GTK delivers the delete event later from the main loop, and a handler
        // may refuse it, so "ok" does not mean that the window is gone.
        gtk_window_close(GTK_WINDOW(w->window));
        return answer(c, ok());
    }
    if (op == "destroy") {
        // Unlike close, this sends no delete event, so nothing can refuse it.
        gtk_widget_destroy(w->window);
        return answer(c, ok());
    }
    if (op == "file_drag") {
        // The drag handlers return silently when drops are off; checking here turns that into an
        // error the test can see.
        if (!w->file_drop) return answer(c, fail("native file drops are off for " + label));
        const std::string phase = req.value("phase", "");
        const int x = req.value("x", 0), y = req.value("y", 0);
        if (phase == "motion") {
            // The first motion of a drag sends the page file-drag-enter alone; later ones send
            // file-drag-over.
            shell.file_drag_motion(label, x, y);
            return answer(c, ok());
        }
        if (phase == "leave") {
            // The page hears of the leave in a deferred step, and a motion before then withdraws
            // it.
            shell.file_drag_leave(label);
            return answer(c, ok());
        }
        if (phase == "drop") {
            shell.file_drag_leave(label);
            shell.file_drag_drop(label, x, y);
            return answer(c, ok(shell.file_drop_data(label, req.value("uris", ""))));
        }
        return answer(c, fail("unknown phase " + phase));
    }
    if (op == "eval") {
        const std::string js = req.value("js", "");
        const std::string world = req.value("world", "");
        // No reply yet: on_eval_done sends it once the function's promise settles, and until then
        // this connection reads nothing. A script that waits on a held dialog or an open script
        // dialog must therefore be released through a second connection. A null world means the
        // page's own.
        webkit_web_view_call_async_javascript_function(w->view, js.c_str(), gssize(js.size()), nullptr,
                                                       world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
                                                       on_eval_done, c);
        return;
    }
    answer(c, fail("unknown op " + op));
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Conn*>(data);
    gsize len = 0;
    GError* err = nullptr;
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &len, &err);
    // Null means end of stream, with no error set, or a failed read; either way the connection is
    // finished.
    if (!line) {
        g_clear_error(&err);
        close_conn(c);
        return;
    }
    std::string text(line, len);
    g_free(line);
    handle(c, text);
}

void read_next(Conn* c) { g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, on_line, c); }

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    // The service drops its reference after the signal, so the connection needs one of its own to
    // outlive this call.
    auto* c = new Conn{static_cast<GtkShell*>(data), G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr, nullptr};
    c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    c->out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    read_next(c);
    return TRUE;
}

}  // namespace

static bool start_control(GtkShell& shell, const std::string& folder, std::string& error) {
    // Whoever can reach the socket can run script in the windows: the folder
    // must be ours alone.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails the directory test even if its target
    // would pass. Any group or other bit is refused: 0750 & 0077 leaves 0050, while 0700 leaves 0.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0) {
        error = folder + " must be a folder owned by this user with mode 0700";
        return false;
    }
    // A socket file outlives the process that bound it, and binding to an existing path fails, so
    // a leftover one is removed first.
    const std::string path = (std::filesystem::path(folder) / "control.sock").string();
    ::unlink(path.c_str());
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    GError* err = nullptr;
    bool added = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                               G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
    g_object_unref(address);
    if (!added) {
        error = err ? err->message : "cannot listen";
        g_clear_error(&err);
        g_object_unref(service);
        return false;
    }
    // The shell's address is kept by the service and copied into each connection, so the shell
    // must live as long as the main loop can serve them.
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &shell);
    g_socket_service_start(service);
    return true;  // the service lives as long as the process
}

Done<> start_test_seams(GtkShell& shell) {
    const char* control = std::getenv("CORVANE_CONTROL_DIR");
    // Unset or empty leaves the shell as it is, with the real choosers and no socket.
    if (!control || !*control) return {};
    std::string error;
    // Qualified because the plain name finds the helper above, which builds a JSON reply, not an
    // error result.
    if (!start_control(shell, control, error)) return corvane::fail("control socket: " + error);
    // Installed only once the socket listens. It stands in for the choosers: it logs the options,
    // then takes the next answer. With ["/p",null] queued, the first dialog returns /p, the second
    // is cancelled, and so is a third, as the queue is empty.
    shell.dialog_script = [](const char* kind, const DialogOptions& opts,
                             const std::optional<std::string>& shown) -> std::optional<std::filesystem::path> {
        Json entry = {{"kind", kind}, {"title", opts.title}};
        if (opts.start_folder) entry["startFolder"] = opts.start_folder->string();
        entry["shownFolder"] = shown ? Json(*shown) : Json(nullptr);
        entry["english"] = opts.english;
        if (opts.default_name) entry["defaultName"] = *opts.default_name;
        Json filters = Json::array();
        for (const auto& f : opts.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
        entry["filters"] = filters;
        if (!g_dialogs.answers.empty() && g_dialogs.answers.front().hold) entry["held"] = true;
        // Logged before any waiting, so a test can read the entry while the dialog is still held.
        g_dialogs.log.push_back(entry);
        if (g_dialogs.answers.empty()) return std::nullopt;
        // A copy, since the pop destroys the queued one. The pop comes before the wait so that a
        // dialog opened meanwhile takes the following answer.
        const ScriptedAnswer answer = g_dialogs.answers.front();
        g_dialogs.answers.pop_front();
        // Only one dialog can be held; a second hold during the wait returns its empty path, a
        // cancel.
        if (!answer.hold || g_dialogs.held) return answer.path;
        g_dialogs.held = g_main_loop_new(nullptr, FALSE);
        g_dialogs.held_answer.reset();
        // The nested loop keeps serving the default main context, control connections included,
        // which is how dialog_answer can arrive and end it.
        g_main_loop_run(g_dialogs.held);
        g_main_loop_unref(g_dialogs.held);
        // From here dialog_answer reports that no dialog is held, and a later hold can wait again.
        g_dialogs.held = nullptr;
        return g_dialogs.held_answer;
    };
    return {};
}

}  // namespace corvane::shell::gtk
