#include "shell/gtk/gtk_shell.h"

#include "shell/bridge.h"
#include "shell/file_drop.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/web_extension/save_writer_messages.h"
#include "shell/web_paths.h"

#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace corvane::shell::gtk {

namespace fs = std::filesystem;

namespace {

// Largest slice one Range answer carries; a media element asks for the rest.
constexpr std::uint64_t kMaxRangeBytes = 8u * 1024u * 1024u;

struct Gfree {
    void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, Gfree>;

template <class F>
void invoke_on_main(F fn) {
    auto* heap = new F(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<F*>(data); });
}

// Runs `fn` on a later turn of the event loop, even when called from it.
template <class F>
void defer_on_main(F fn) {
    auto* heap = new F(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<F*>(data); });
}

// One bridge call waiting for its answer. The WebKit objects are released on
// the event loop whichever thread drops the last reference.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::int64_t id;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::int64_t i)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), id(i) {}
    ~PendingReply() {
        auto* r = reply;
        auto* c = context;
        invoke_on_main([r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }
    void deliver(std::string envelope) const {
        // From bytes that wrap our buffer: no strlen and no extra copy.
        auto* text = new std::string(std::move(envelope));
        GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, text);
        JSCValue* v = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
};

struct Label {
    GtkShell* shell;
    std::string label;
};

void free_label(gpointer data, GClosure*) { delete static_cast<Label*>(data); }

GInputStream* memory_stream(const std::string& body) {
    return g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), gssize(body.size()), g_free);
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status, const std::string& type,
            SoupMessageHeaders* headers) {
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(resp, guint(status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    if (headers) {
        // With explicit headers the content type must be among them to be seen.
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text, SoupMessageHeaders* headers) {
    finish(request, memory_stream(text), gint64(text.size()), status, "text/plain; charset=utf-8", headers);
}

// Host, and the still-encoded path and query of a request URI; the query is empty when absent.
struct UriParts {
    std::string host;
    std::string path;
    std::string query;
};

std::optional<UriParts> split_uri(WebKitURISchemeRequest* request) {
    GError* err = nullptr;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &err);
    if (!uri) {
        g_clear_error(&err);
        return std::nullopt;
    }
    UriParts parts;
    if (const char* host = g_uri_get_host(uri)) parts.host = host;
    parts.path = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) parts.query = query;
    g_uri_unref(uri);
    return parts;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_app(request); }
void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve_asset(request);
}

void on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* l = static_cast<Label*>(data);
    l->shell->dispatch_message(l->label, value, reply);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* l = static_cast<Label*>(data);
    WindowEvent ev{WindowEvent::Kind::CloseRequested, {}, false};
    l->shell->window_event(l->label, ev);
    return ev.prevent_default ? TRUE : FALSE;
}

// Ctrl+Q is this desktop's quit key: from any of our windows it is the main
// window's close request, so it runs the same stop flow as the title bar's
// close button (a further press while that runs closes at once, as a second
// click would).
gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* l = static_cast<Label*>(data);
    const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
    if (mods != GDK_CONTROL_MASK || gdk_keyval_to_lower(e->keyval) != GDK_KEY_q) return FALSE;
    return l->shell->request_main_close() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* l = static_cast<Label*>(data);
    WindowEvent ev{WindowEvent::Kind::Destroyed, {}, false};
    l->shell->window_event(l->label, ev);
    l->shell->forget_window(l->label);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
    auto* l = static_cast<Label*>(data);
    WindowEvent ev{e->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused, {}, false};
    l->shell->window_event(l->label, ev);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* l = static_cast<Label*>(data);
    if (Window* w = l->shell->find(l->label)) w->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* l = static_cast<Label*>(data);
    // A new document starts with no listeners.
    if (event == WEBKIT_LOAD_STARTED) {
        if (Window* w = l->shell->find(l->label)) w->listening.clear();
    }
    if (event == WEBKIT_LOAD_FINISHED) l->shell->window_loaded(l->label);
}

gboolean on_frame_tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    return static_cast<GtkShell*>(data)->frame_shown() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* l = static_cast<Label*>(data);
    return l->shell->show_script_dialog(l->label, dialog) ? TRUE : FALSE;
}

GtkFileChooserNative* new_chooser(const char* kind, const DialogOptions& opts, GtkWindow* parent);

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* l = static_cast<Label*>(data);
    return l->shell->show_file_input_chooser(l->label, request) ? TRUE : FALSE;
}

void on_file_input_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<WebKitFileChooserRequest*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        std::vector<const gchar*> list;
        for (GSList* n = names; n; n = n->next) list.push_back(static_cast<const gchar*>(n->data));
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, list.data());
        g_slist_free_full(names, g_free);
    } else {
        webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
    g_object_unref(dialog);
}

void on_script_dialog_response(GtkDialog* widget, gint response, gpointer data) {
    static_cast<GtkShell::ScriptDialog*>(data)->response = response;
    gtk_widget_destroy(GTK_WIDGET(widget));
}

struct ScriptDialogDone {
    GtkShell* shell;
    GtkShell::ScriptDialog* dialog;
};

// Also reached when the dialog goes with its window: the page is always answered.
void on_script_dialog_destroy(GtkWidget*, gpointer data) {
    auto* done = static_cast<ScriptDialogDone*>(data);
    done->shell->finish_script_dialog(done->dialog);
    delete done;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    auto* l = static_cast<Label*>(data);
    if (Window* w = l->shell->find(l->label)) ++w->native_menus;
    return FALSE;
}

// WebKitGTK's renderer without DMA-BUF stops presenting a view's frames once the page takes a
// pointer lock (the page keeps running; only a resize shows one more frame), and a release does
// not bring them back. Pages are told so, and look around by dragging instead.
bool pointer_lock_paints() {
    const char* off = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    return !off || !*off || std::string_view(off) == "0";
}

const char* kShellTraitsScript =
    "Object.defineProperty(window, '__corvaneShellTraits', {value: Object.freeze({pointerLockPaints: false})});";

bool app_uri(const char* uri) {
    std::string u = uri ? uri : "";
    return u.rfind(std::string(kAppOrigin) + "/", 0) == 0 || u == kAppOrigin;
}

// Documents stay on the app scheme; frames may also hold inert local content.
// New windows are never opened from a page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string u = uri ? uri : "";
    if (app_uri(uri) || u.rfind("about:", 0) == 0 || u.rfind("blob:corvane://", 0) == 0) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* l = static_cast<Label*>(data);
    std::fprintf(stderr, "web process of window %s ended (%d)\n", l->label.c_str(), int(reason));
}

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

template <class F>
void connect(gpointer instance, const char* signal, F handler, GtkShell* shell, const std::string& label) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new Label{shell, label}, free_label, GConnectFlags(0));
}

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

GtkShell::GtkShell() : main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() = default;

Done<> GtkShell::add_init_script(const std::string& name, const std::string& source) {
    if (name.empty() || source.empty()) return fail("an initialisation script needs a name and a source");
    for (const auto& [n, _] : init_scripts_) {
        if (n == name) return fail(fmt::format("initialisation script {} added twice", name));
    }
    init_scripts_.emplace_back(name, source);
    return {};
}

Done<> GtkShell::run(const AppContext& context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(
            fmt::format("failed to initialise GTK: cannot open display {}", display && *display ? display : "(none)"));
    }
    main_thread_ = std::this_thread::get_id();
    context_ = context;
    // The documents are dark only: select pop-ups, file choosers and message dialogs take the
    // theme's dark variant so they do not flash light over them.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    if (!context.icon.empty()) {
        GError* err = nullptr;
        if (GdkPixbuf* read = gdk_pixbuf_new_from_file(context.icon.c_str(), &err)) {
            // Windows made later (a helper window opened on demand) show it too.
            gtk_window_set_default_icon(read);
            GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(read, FALSE, 0, 0, 0);
            g_object_unref(read);
            Icon icon;
            icon.width = gdk_pixbuf_get_width(pixbuf);
            icon.height = gdk_pixbuf_get_height(pixbuf);
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
            icon.rgba.reserve(std::size_t(icon.width) * icon.height * 4);
            for (int y = 0; y < icon.height; ++y) {
                const guint8* row = pixels + std::size_t(y) * stride;
                icon.rgba.insert(icon.rgba.end(), row, row + std::size_t(icon.width) * 4);
            }
            g_object_unref(pixbuf);
            icon_ = std::move(icon);
        } else {
            std::fprintf(stderr, "window icon %s could not be read: %s\n", context.icon.c_str(),
                         err ? err->message : "unknown error");
            g_clear_error(&err);
        }
    }

    const fs::path home = g_get_home_dir();
    folders_.home = home;
    folders_.data = fs::path(g_get_user_data_dir()) / context.identifier;
    folders_.config = fs::path(g_get_user_config_dir()) / context.identifier;
    folders_.local_data = folders_.data;
    folders_.resources = context.resources;
    const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    folders_.documents = docs ? fs::path(docs) : home / "Documents";
    // GLib reads user-dirs.dirs and falls back to $HOME/Desktop itself.
    if (const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)) folders_.desktop = desktop;
    web_root_ = fs::canonical(context.resources / "web");
    scope_ = std::make_unique<AssetScope>(context.asset_scope, folders_);

    // One context for every window, so local storage and its change events
    // are shared across windows and kept between runs.
    const std::string data_dir = (folders_.data / "webview").string();
    const std::string cache_dir = (fs::path(g_get_user_cache_dir()) / context.identifier / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    g_object_unref(manager);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // Secure: crypto.randomUUID, crypto.subtle and storage behave as on https.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    for (const char* scheme : {kAppScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(web_context_, kAppScheme, on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, kAssetScheme, on_asset_scheme, this, nullptr);
    if (auto dir = save_writer_folder()) {
        webkit_web_context_set_web_extensions_directory(web_context_, dir->c_str());
        save_writer_ = true;
    }

    for (const auto& spec : context.windows) {
        if (auto made = create_window(spec); !made.ok())
            return fail(fmt::format("window {} could not be created: {}", spec.label, made.error()));
    }

    if (auto seams = start_test_seams(*this); !seams.ok()) return seams;

    // Documents held back for the first window's first frames load anyway
    // should that window never finish loading.
    g_timeout_add_seconds(
        5, [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->load_held_back();
            return G_SOURCE_REMOVE;
        },
        this);

    // The windows exist and no event has been handled yet.
    if (setup_) setup_(*this);
    gtk_main();

    // Closing the views first lets the web processes finish their writes.
    std::vector<GtkWidget*> tops;
    for (const auto& [_, w] : windows_) tops.push_back(w->window);
    for (GtkWidget* t : tops) gtk_widget_destroy(t);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::fflush(nullptr);
    std::exit(exit_code_);
}

Done<> GtkShell::create_window(const WindowSpec& spec) {
    if (spec.label.empty()) return fail("a window needs a label");
    if (windows_.count(spec.label)) return fail(fmt::format("a window labelled {} already exists", spec.label));
    if (!web_context_) return fail("the shell is not running");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& [_, source] : init_scripts_) {
        WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, s);
        webkit_user_script_unref(s);
    }
    const std::string pattern = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    if (!pointer_lock_paints()) {
        WebKitUserScript* traits = webkit_user_script_new(kShellTraitsScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, traits);
        webkit_user_script_unref(traits);
    }
    WebKitUserScript* page = webkit_user_script_new(bridge::page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        bridge::relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        bridge::kWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    // Registered in the isolated world only: no page script, and no frame, can
    // post to it directly.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge::kHandler, bridge::kWorld);
    const std::string signal = std::string("script-message-with-reply-received::") + bridge::kHandler;
    connect(content, signal.c_str(), on_script_message, this, spec.label);

    // Later windows share the first window's web process: the documents are
    // all our own, and each further process would cost as much memory again.
    Window* first = find(first_label_);
    auto* view = WEBKIT_WEB_VIEW(
        first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first->view, "user-content-manager", content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (GdkRGBA rgba{}; !spec.background.empty() && gdk_rgba_parse(&rgba, spec.background.c_str())) {
        webkit_web_view_set_background_color(view, &rgba);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The 3D tools draw with WebGL 2 (Mesa's software renderer where there is no GPU).
    webkit_settings_set_enable_webgl(settings, TRUE);
    if (const char* console = std::getenv("CORVANE_WEB_CONSOLE"); console && std::string(console) == "1") {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable ? TRUE : FALSE);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = spec.min_width;
        geometry.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Without native file drops the view keeps WebKit's own drag and drop.
    if (spec.file_drop) {
        connect(view, "drag-motion", on_drag_motion, this, spec.label);
        connect(view, "drag-leave", on_drag_leave, this, spec.label);
        connect(view, "drag-drop", on_drag_drop, this, spec.label);
        connect(view, "drag-data-received", on_drag_data_received, this, spec.label);
    }

    connect(view, "decide-policy", on_decide_policy, this, spec.label);
    connect(view, "create", on_create, this, spec.label);
    connect(view, "context-menu", on_context_menu, this, spec.label);
    connect(view, "script-dialog", on_script_dialog, this, spec.label);
    connect(view, "run-file-chooser", on_run_file_chooser, this, spec.label);
    connect(view, "load-changed", on_load_changed, this, spec.label);
    connect(view, "web-process-terminated", on_web_process_terminated, this, spec.label);
    connect(window, "delete-event", on_delete, this, spec.label);
    connect(window, "destroy", on_destroy, this, spec.label);
    connect(window, "key-press-event", on_key_press, this, spec.label);
    connect(window, "focus-in-event", on_focus, this, spec.label);
    connect(window, "focus-out-event", on_focus, this, spec.label);
    connect(window, "window-state-event", on_window_state, this, spec.label);

    auto w = std::make_unique<Window>();
    w->label = spec.label;
    w->window = window;
    w->view = view;
    w->file_drop = spec.file_drop;
    Window& added = *windows_.emplace(spec.label, std::move(w)).first->second;
    if (first_label_.empty()) first_label_ = spec.label;

    std::string doc = spec.document;
    while (!doc.empty() && doc.front() == '/') doc.erase(doc.begin());
    added.pending_uri = std::string(kAppOrigin) + "/" + doc;
    gtk_widget_show(GTK_WIDGET(view));
    if (!spec.load_after_first_paint || first_frames_shown_ || spec.visible) load_pending(added);
    if (spec.visible) gtk_widget_show(window);
    return {};
}

bool GtkShell::request_main_close() {
    Window* main = find(first_label_);
    if (!main) return false;
    gtk_window_close(GTK_WINDOW(main->window));
    return true;
}

void GtkShell::load_pending(Window& w) {
    if (w.pending_uri.empty()) return;
    const std::string uri = std::move(w.pending_uri);
    w.pending_uri.clear();
    webkit_web_view_load_uri(w.view, uri.c_str());
}

void GtkShell::window_loaded(const std::string& label) {
    if (first_frames_shown_ || frame_tick_ != 0 || label != first_label_) return;
    Window* first = find(first_label_);
    if (!first) return load_held_back();
    frames_left_ = 2;
    frame_tick_ = gtk_widget_add_tick_callback(GTK_WIDGET(first->view), on_frame_tick, this, nullptr);
}

bool GtkShell::frame_shown() {
    if (first_frames_shown_) return false;
    if (--frames_left_ > 0) return true;
    frame_tick_ = 0;  // ends with this callback
    load_held_back();
    return false;
}

void GtkShell::load_held_back() {
    if (first_frames_shown_) return;
    first_frames_shown_ = true;
    if (Window* first = find(first_label_); first && frame_tick_ != 0)
        gtk_widget_remove_tick_callback(GTK_WIDGET(first->view), frame_tick_);
    frame_tick_ = 0;
    for (auto& [_, w] : windows_) load_pending(*w);
}

// A page's file input: the picker WebKit would show, titled in the document's
// language instead of the process locale's "Select Files".
namespace {

// A page's accepted types as the chooser names them (GTK calls an unnamed filter "Untitled
// filter"), in the window's language.
std::string file_input_filter_name(const gchar* const* mime_types, bool english) {
    bool images = mime_types && *mime_types, videos = images;
    for (const gchar* const* m = mime_types; m && *m; ++m) {
        const std::string_view type(*m);
        images = images && type.rfind("image/", 0) == 0;
        videos = videos && type.rfind("video/", 0) == 0;
    }
    if (images) return english ? "Images" : "图片";
    if (videos) return english ? "Videos" : "视频";
    return english ? "Supported files" : "支持的文件";
}

}  // namespace

bool GtkShell::show_file_input_chooser(const std::string& label, WebKitFileChooserRequest* request) {
    Window* w = find(label);
    if (!w) return false;
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    DialogOptions opts;
    opts.english = w->english;
    opts.title = w->english ? (multiple ? "Choose files" : "Choose a file") : (multiple ? "选择文件" : "选择一个文件");
    GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request);
    const std::string filter_name = file_input_filter_name(webkit_file_chooser_request_get_mime_types(request), w->english);
    if (dialog_script) {
        // The filter matches by type, so the log names it without extensions.
        if (filter) opts.filters.push_back({filter_name, {}});
        // Scripted: the options are logged and the answer is one file or none.
        const auto answer = dialog_script("file-input", opts, std::nullopt);
        if (answer) {
            const std::string path = answer->string();
            const gchar* files[] = {path.c_str(), nullptr};
            webkit_file_chooser_request_select_files(request, files);
        } else {
            webkit_file_chooser_request_cancel(request);
        }
        return true;
    }
    GtkFileChooserNative* dialog = new_chooser("file", opts, GTK_WINDOW(w->window));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (filter) {
        gtk_file_filter_set_name(filter, filter_name.c_str());
        // The request keeps its own reference; the chooser takes one of its own.
        gtk_file_chooser_add_filter(chooser, GTK_FILE_FILTER(g_object_ref(filter)));
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_input_response), g_object_ref(request));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
}

bool GtkShell::show_script_dialog(const std::string& label, WebKitScriptDialog* request) {
    Window* w = find(label);
    if (!w) return false;
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    GtkWidget* widget = gtk_message_dialog_new(
        GTK_WINDOW(w->window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(request));
    // The window's own title, not WebKit's "JavaScript - <address>".
    const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
    gtk_window_set_title(GTK_WINDOW(widget), title ? title : "");
    auto dialog = std::make_unique<ScriptDialog>();
    dialog->label = label;
    dialog->widget = widget;
    dialog->request = webkit_script_dialog_ref(request);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(widget), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        dialog->entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(request);
        gtk_entry_set_text(GTK_ENTRY(dialog->entry), initial ? initial : "");
        gtk_entry_set_activates_default(GTK_ENTRY(dialog->entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))), dialog->entry, FALSE,
                         FALSE, 0);
        gtk_widget_show(dialog->entry);
    }
    g_signal_connect(widget, "response", G_CALLBACK(on_script_dialog_response), dialog.get());
    auto* done = new ScriptDialogDone{this, dialog.get()};
    g_signal_connect(widget, "destroy", G_CALLBACK(on_script_dialog_destroy), done);
    script_dialogs.push_back(std::move(dialog));
    gtk_widget_show(widget);
    return true;
}

void GtkShell::finish_script_dialog(ScriptDialog* dialog) {
    const bool ok = dialog->response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(dialog->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog->request, ok ? TRUE : FALSE);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Left unset, the page's prompt() answers null, as for a cancel.
        if (ok && dialog->entry) webkit_script_dialog_prompt_set_text(dialog->request, gtk_entry_get_text(GTK_ENTRY(dialog->entry)));
        break;
    default:
        break;
    }
    webkit_script_dialog_close(dialog->request);
    webkit_script_dialog_unref(dialog->request);
    std::erase_if(script_dialogs, [dialog](const auto& open) { return open.get() == dialog; });
}

Window* GtkShell::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::forget_window(const std::string& label) { windows_.erase(label); }

bool GtkShell::has_window(const std::string& label) const { return find(label) != nullptr; }

std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, _] : windows_) out.push_back(label);
    return out;
}

namespace {
Done<> missing(const std::string& label) { return fail(fmt::format("window {} not found", label)); }
}  // namespace

Done<> GtkShell::show_window(const std::string& label) {
    Window* w = find(label);
    if (!w) return missing(label);
    load_pending(*w);
    gtk_widget_show(w->window);
    return {};
}

Done<> GtkShell::hide_window(const std::string& label) {
    Window* w = find(label);
    if (!w) return missing(label);
    gtk_widget_hide(w->window);
    return {};
}

Done<> GtkShell::unminimize_window(const std::string& label) {
    Window* w = find(label);
    if (!w) return missing(label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
}

Done<> GtkShell::focus_window(const std::string& label) {
    Window* w = find(label);
    if (!w) return missing(label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
}

bool GtkShell::is_window_visible(const std::string& label) const {
    Window* w = find(label);
    return w && gtk_widget_get_visible(w->window);
}

std::optional<bool> GtkShell::is_fullscreen(const std::string& label) const {
    Window* w = find(label);
    if (!w) return std::nullopt;
    return w->fullscreen;
}

Done<> GtkShell::set_fullscreen(const std::string& label, bool fullscreen) {
    Window* w = find(label);
    if (!w) return missing(label);
    if (fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(w->window));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(w->window));
    }
    return {};
}

Done<> GtkShell::set_icon(const std::string& label, const Icon& icon) {
    Window* w = find(label);
    if (!w) return missing(label);
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
        return fail("icon pixel data does not match its size");
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
    g_object_unref(pixbuf);
    return {};
}

Done<> GtkShell::set_title(const std::string& label, const std::string& title) {
    Window* w = find(label);
    if (!w) return missing(label);
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    return {};
}

void GtkShell::set_language(const std::string& label, bool english) {
    if (Window* w = find(label)) w->english = english;
}

Done<> GtkShell::emit(const std::string& event, const Json& payload, const std::optional<std::string>& target,
                      const std::string& source) {
    if (!on_main_thread()) {
        post_main([this, event, payload, target, source] { (void)emit(event, payload, target, source); });
        return {};
    }
    if (target && !find(*target)) return missing(*target);
    const std::string script = bridge::event_script(event, payload, source);
    for (const auto& [label, w] : windows_) {
        if (target && label != *target) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), gssize(script.size()), bridge::kWorld, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    return {};
}

Done<> GtkShell::emit_when_listening(const std::string& target, const std::string& event, const Json& payload) {
    Window* w = find(target);
    if (!w) return missing(target);
    if (w->listening.count(event)) return emit(event, payload, target, {});
    w->held.emplace_back(event, payload);
    return {};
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

void GtkShell::post_main(std::function<void()> fn) { invoke_on_main(std::move(fn)); }

void GtkShell::exit(int code) {
    invoke_on_main([this, code] {
        exit_code_ = code;
        gtk_main_quit();
    });
}

void GtkShell::allow_asset_file(const fs::path& path) {
    if (scope_) scope_->allow_file(path);
}

void GtkShell::window_event(const std::string& label, WindowEvent& ev) {
    if (window_event_) window_event_(*this, label, ev);
}

void GtkShell::dispatch_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
    GString_ text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    auto msg = text ? bridge::parse_message(text.get()) : std::nullopt;
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), msg ? msg->id : 0);
    if (!msg) {
        pending->deliver(bridge::envelope(0, Outcome::error("malformed bridge message")));
        return;
    }
    if (msg->kind == bridge::Message::Kind::Listen) {
        if (Window* w = find(label)) {
            w->listening.insert(msg->name);
            auto held = std::move(w->held);
            w->held.clear();
            for (auto& [event, payload] : held) {
                if (event == msg->name) {
                    (void)emit(event, payload, label, {});
                } else {
                    w->held.emplace_back(std::move(event), std::move(payload));
                }
            }
        }
        pending->deliver(bridge::envelope(msg->id, Outcome::value()));
        return;
    }
    if (msg->kind == bridge::Message::Kind::Emit) {
        pending->deliver(bridge::envelope(msg->id, Outcome::from(emit(msg->name, msg->payload, msg->target, label))));
        return;
    }
    auto respond = [this, pending](Outcome outcome) {
        // Sync bodies answer inside the handler: deliver at once.
        if (on_main_thread()) {
            pending->deliver(bridge::envelope(pending->id, outcome));
            return;
        }
        std::string env = bridge::envelope(pending->id, outcome);
        invoke_on_main([pending, env = std::move(env)]() mutable { pending->deliver(std::move(env)); });
    };
    commands::Request req{msg->name, std::move(msg->args), label, this, respond};
    if (!command_ || !command_(std::move(req))) respond(Outcome::error(commands::Registry::not_found_text(msg->name)));
}

void GtkShell::serve_app(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
        serve_upload(request);
        return;
    }
    auto uri = split_uri(request);
    if (!uri || uri->host != "localhost") {
        finish_text(request, 404, "not found", nullptr);
        return;
    }
    auto file = resolve_app_path(web_root_, uri->path);
    if (!file) {
        finish_text(request, 404, "not found", nullptr);
        return;
    }
    GFile* gfile = g_file_new_for_path(file->c_str());
    GError* err = nullptr;
    GFileInputStream* stream = g_file_read(gfile, nullptr, &err);
    g_object_unref(gfile);
    if (!stream) {
        g_clear_error(&err);
        finish_text(request, 404, "not found", nullptr);
        return;
    }
    std::error_code ec;
    auto size = fs::file_size(*file, ec);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    finish(request, G_INPUT_STREAM(stream), ec ? -1 : gint64(size), 200, mime_type_for(*file), headers);
}

Done<> GtkShell::set_upload_route(const std::string& name, UploadRoute route) {
    if (name.empty() || name.find('/') != std::string::npos)
        return fail(fmt::format("invalid upload route name {}", name));
    upload_routes_[name] = std::move(route);
    return {};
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

void GtkShell::serve_upload(WebKitURISchemeRequest* request) {
    UploadRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    for (const auto& [label, w] : windows_) {
        if (view && w->view == view) req.window = label;
    }
    if (const char* page = view ? webkit_web_view_get_uri(view) : nullptr) req.page = page;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        const char* origin = soup_message_headers_get_one(headers, "Origin");
        const char* referer = soup_message_headers_get_one(headers, "Referer");
        const char* token = soup_message_headers_get_one(headers, kUploadTokenHeader);
        req.origin = origin ? origin : "";
        req.referer = referer ? referer : "";
        req.token = token ? token : "";
    }
    // Only the app origin's own host takes uploads.
    if (auto uri = split_uri(request); uri && uri->host == "localhost") {
        req.path = std::move(uri->path);
        req.query = parse_query(uri->query);
    }

    auto read = [this, request](std::uint64_t limit) -> std::optional<std::string_view> {
        // WebKitGTK 2.50 ends the process here for a body made from a Blob; the
        // page side posts array buffers only (uploadBytes in web/js/bridge.js).
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
        if (!body) return std::string_view();
        if (upload_buffer_.size() < limit) upload_buffer_.resize(limit);
        gsize got = 0;
        GError* e = nullptr;
        const bool ok = g_input_stream_read_all(body, upload_buffer_.data(), gsize(limit), &got, nullptr, &e) != 0;
        g_object_unref(body);
        if (!ok) {
            g_clear_error(&e);
            return std::nullopt;
        }
        return std::string_view(upload_buffer_.data(), got);
    };
    UploadReply r = handle_upload(upload_routes_, first_label_, req, read);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    finish(request, memory_stream(r.json), gint64(r.json.size()), r.status, "application/json; charset=utf-8", headers);
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
    auto cors = [] {
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(h, "Access-Control-Allow-Origin", kAppOrigin);
        soup_message_headers_append(h, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
        soup_message_headers_append(h, "Vary", "Origin");
        return h;
    };
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string(method) == "OPTIONS") {
        SoupMessageHeaders* h = cors();
        soup_message_headers_append(h, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
        soup_message_headers_append(h, "Access-Control-Allow-Headers", "Range");
        finish_text(request, 204, "", h);
        return;
    }
    auto uri = split_uri(request);
    if (!uri || uri->host != "localhost" || !scope_) {
        finish_text(request, 403, "forbidden", cors());
        return;
    }
    auto res = scope_->resolve(uri->path);
    if (res.verdict == AssetScope::Verdict::Forbidden) {
        finish_text(request, 403, "forbidden", cors());
        return;
    }
    if (res.verdict == AssetScope::Verdict::NotFound) {
        finish_text(request, 404, "not found", cors());
        return;
    }
    std::error_code ec;
    const std::uint64_t size = fs::file_size(res.file, ec);
    GFile* gfile = g_file_new_for_path(res.file.c_str());
    GError* err = nullptr;
    GFileInputStream* stream = ec ? nullptr : g_file_read(gfile, nullptr, &err);
    g_object_unref(gfile);
    if (!stream) {
        g_clear_error(&err);
        finish_text(request, 404, "not found", cors());
        return;
    }
    const std::string mime = mime_type_for(res.file);
    SoupMessageHeaders* headers = cors();
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");

    const char* range_header = nullptr;
    if (SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request)) {
        range_header = soup_message_headers_get_one(req_headers, "Range");
    }
    ByteRange range;
    RangeResult rr = range_header ? parse_range(range_header, size, range) : RangeResult::None;
    if (rr == RangeResult::Unsatisfiable) {
        g_object_unref(stream);
        soup_message_headers_append(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
        finish_text(request, 416, "range not satisfiable", headers);
        return;
    }
    if (rr == RangeResult::None) {
        // The length passed with the stream is not a header a page can read; a reader that
        // refuses large files needs it before it takes the body.
        soup_message_headers_append(headers, "Content-Length", fmt::format("{}", size).c_str());
        finish(request, G_INPUT_STREAM(stream), gint64(size), 200, mime, headers);
        return;
    }
    range.length = std::min(range.length, kMaxRangeBytes);
    std::string body(range.length, '\0');
    gsize got = 0;
    bool ok = g_seekable_seek(G_SEEKABLE(stream), goffset(range.start), G_SEEK_SET, nullptr, &err) &&
              g_input_stream_read_all(G_INPUT_STREAM(stream), body.data(), body.size(), &got, nullptr, &err);
    g_object_unref(stream);
    if (!ok) {
        g_clear_error(&err);
        soup_message_headers_unref(headers);
        finish_text(request, 500, "read failed", cors());
        return;
    }
    body.resize(got);
    soup_message_headers_append(
        headers, "Content-Range",
        fmt::format("bytes {}-{}/{}", range.start, range.start + got - (got ? 1 : 0), size).c_str());
    finish(request, memory_stream(body), gint64(body.size()), 206, mime, headers);
}

namespace {

GtkFileChooserNative* new_chooser(const char* kind, const DialogOptions& opts, GtkWindow* parent) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (std::string(kind) == "folder") action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (std::string(kind) == "save") action = GTK_FILE_CHOOSER_ACTION_SAVE;
    // The buttons follow the page's language, not the process locale.
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? (opts.english ? "_Select" : "选择")
                         : action == GTK_FILE_CHOOSER_ACTION_SAVE       ? (opts.english ? "_Save" : "保存")
                                                                        : (opts.english ? "_Open" : "打开");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(opts.title.c_str(), parent, action, accept, opts.english ? "_Cancel" : "取消");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (opts.start_folder) gtk_file_chooser_set_current_folder(chooser, opts.start_folder->c_str());
    if (opts.default_name && action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_current_name(chooser, opts.default_name->c_str());
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& f : opts.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes ownership
    }
    return dialog;
}

// The folder a chooser shows once it has settled (it looks a start folder up
// asynchronously); none while it shows "Recent". For scripted dialogs, which
// report what the real chooser would have opened on.
std::optional<std::string> settled_folder(GtkFileChooserNative* dialog, bool expect_folder) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    for (;;) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        GString_ folder(gtk_file_chooser_get_current_folder(chooser));
        if (folder) return std::string(folder.get());
        if (!expect_folder || g_get_monotonic_time() > until) return std::nullopt;
        g_usleep(2000);
    }
}

}  // namespace

std::optional<fs::path> GtkShell::run_dialog(const char* kind, const DialogOptions& opts) {
    if (dialog_script) {
        GtkFileChooserNative* probe = new_chooser(kind, opts, nullptr);
        const std::optional<std::string> shown = settled_folder(probe, opts.start_folder.has_value());
        g_object_unref(probe);
        return dialog_script(kind, opts, shown);
    }
    GtkWindow* parent = nullptr;
    for (const auto& [_, w] : windows_) {
        if (gtk_window_is_active(GTK_WINDOW(w->window))) parent = GTK_WINDOW(w->window);
    }
    GtkFileChooserNative* dialog = new_chooser(kind, opts, parent);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    std::optional<fs::path> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GString_ name(gtk_file_chooser_get_filename(chooser));
        if (name) out = fs::path(name.get());
    }
    g_object_unref(dialog);
    return out;
}

std::optional<fs::path> GtkShell::pick_file(const DialogOptions& opts) { return run_dialog("file", opts); }
std::optional<fs::path> GtkShell::pick_folder(const DialogOptions& opts) { return run_dialog("folder", opts); }
std::optional<fs::path> GtkShell::save_file(const DialogOptions& opts) { return run_dialog("save", opts); }

Done<> GtkShell::open_url(const std::string& url) {
    // An argument vector, never a shell: the URL cannot become a command.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
    GError* err = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, nullptr, nullptr, &status, &err)) {
        std::string text = err ? err->message : "xdg-open could not be started";
        g_clear_error(&err);
        return fail(std::move(text));
    }
    if (!g_spawn_check_wait_status(status, &err)) {
        std::string text = err ? err->message : "xdg-open failed";
        g_clear_error(&err);
        return fail(std::move(text));
    }
    return {};
}

std::unique_ptr<AppBuilder> make_builder() { return std::make_unique<GtkShell>(); }

}  // namespace corvane::shell::gtk
