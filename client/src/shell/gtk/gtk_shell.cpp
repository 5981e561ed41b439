#include "shell/gtk/gtk_shell.h"

#include "shell/bridge.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/web_paths.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

namespace corvane::shell::gtk {

namespace fs = std::filesystem;

namespace {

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
    if (event == WEBKIT_LOAD_FINISHED) {
        if (Window* w = l->shell->find(l->label)) {
            w->document_loaded = true;
            w->loads_again = 0;
        }
        l->shell->window_loaded(l->label);
    }
}

// WebKit says the first window's load finished before its document's load event has run (its
// module scripts, its first paint); the document says when it has painted twice since.
constexpr const char* kFirstFramesScript = R"JS(
if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r, { once: true }));
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return true;)JS";
// A first window that is not painted (hidden, or its document stuck) holds the others no longer.
constexpr guint kHeldBackSeconds = 3;

void on_first_frames(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(v);
    if (error) g_error_free(error);
    static_cast<GtkShell*>(data)->load_held_back();
}

gboolean on_held_back_timeout(gpointer data) {
    static_cast<GtkShell*>(data)->held_back_timed_out();
    return G_SOURCE_REMOVE;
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

// That renderer is also the only one that composites layers: without it WebKit paints the whole
// window on the page's thread, each change repainting its rectangle from the root down.
const char* kShellTraitsScript =
    "Object.defineProperty(window, '__corvaneShellTraits', "
    "{value: Object.freeze({pointerLockPaints: false, composited: false})});";

// Each web process checks its own footprint against WebKit's memory limit, every 30 s by
// default, by reading /proc/self/smaps whole: 30-70 ms of the page's thread in a process that
// has drawn the workspace, the largest cost of an idle one after the latency figure. The check
// only acts once a process is over a third of the limit (about 1 GB by default), by releasing
// caches; a process that large still releases them, up to two minutes later, and a system short
// of memory still reaches the web processes at once through the UI process's own monitor.
// CORVANE_DEFAULT_MEMORY_POLL=1 keeps WebKit's default.
constexpr unsigned kMemoryPollSeconds = 120;

WebKitMemoryPressureSettings* memory_pressure_settings() {
    if (const char* keep = std::getenv("CORVANE_DEFAULT_MEMORY_POLL"); keep && std::string_view(keep) == "1") return nullptr;
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryPollSeconds);
    return settings;
}

// WebKit composites the whole window on every frame unless told to use the damage it already
// tracks. Without a GPU (Mesa's software rasteriser) a full composite of the workspace costs
// several times a plain page's frame, so a small change, such as the latency figure written
// every few seconds, would cost as much as redrawing everything. CORVANE_FULL_FRAME_COMPOSITING=1
// keeps WebKit's default, for a driver that shows stale areas.
// WebGL in workers: the tools' warm-up compiles a tool's first programs in a worker, off the
// page's thread (WebKit then lets the page make no context of its own until the worker ends;
// the warm-up waits for that).
void enable_features(WebKitSettings* settings) {
    const char* full = std::getenv("CORVANE_FULL_FRAME_COMPOSITING");
    const bool damage = !full || std::string_view(full) != "1";
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string_view id = webkit_feature_get_identifier(feature);
        if ((damage && id == "UseDamagingInformationForCompositing") || id == "AllowWebGLInWorkers")
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

bool truthy(const char* v) { return v && *v && std::string_view(v) != "0" && std::string_view(v) != "false"; }

// Mesa draws GL on the CPU when told to, or when the system has no GPU render node to draw on.
bool software_gl() {
    if (truthy(std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
    if (const char* driver = std::getenv("GALLIUM_DRIVER")) {
        const std::string_view d = driver;
        if (d == "llvmpipe" || d == "softpipe" || d == "swr") return true;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return false;
    }
    return true;
}

// Painting on the CPU where GL is Mesa's software rasteriser: the DMA-BUF renderer otherwise
// paints the documents with Skia through GL, and each of Skia's programs (a gradient, a border
// image, a blurred shadow, a run of text) is compiled by LLVM the first time it is drawn. On a
// fresh cache that took 5-8 CPU seconds before the sign-in form was painted (seconds late) and as
// much again for the workspace's first paint after sign-in; Skia's own rasteriser draws the same
// in a fraction of it. WebGL still draws through GL. Only the DMA-BUF renderer paints through GL
// (without it WebKit paints on the CPU already), and the web processes read the choice from
// their environment. CORVANE_GPU_PAINTING=1 keeps WebKit's default.
void choose_painting() {
    if (!pointer_lock_paints() || truthy(std::getenv("CORVANE_GPU_PAINTING")) || !software_gl()) return;
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

std::string xml_text(std::string_view v) {
    std::string out;
    for (char c : v) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The system's font configuration with two changes, for the web processes and GTK alike (the
// documents' faces come out the same, measured pixel for pixel). Type 1 faces are left out: GTK
// has not drawn them for years, the documents name none, and Debian installs the URW set as
// Type 1 twice beside its OpenType copy, so each of the first frame's several thousand matches
// scored 157 faces instead of 87. And "Arial", which the documents name first, is said to be
// Helvetica where no Arial or metric clone is installed: WebKit tries Helvetica then anyway,
// after a match that failed, for each size and weight. The clones still come before Helvetica.
// A FONTCONFIG_FILE of the user's own, or CORVANE_SYSTEM_FONTS=1, keeps the system's.
void choose_fonts(std::string_view identifier) {
    if (std::getenv("FONTCONFIG_FILE") || truthy(std::getenv("CORVANE_SYSTEM_FONTS"))) return;
    FcChar8* system = FcConfigFilename(nullptr);
    if (!system) return;
    const std::string system_file = reinterpret_cast<const char*>(system);
    FcStrFree(system);
    const std::filesystem::path dir = std::filesystem::path(g_get_user_cache_dir()) / std::string(identifier);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path file = dir / "fonts.conf";
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
        "  <alias binding=\"same\"><family>Arial</family><accept><family>Helvetica</family></accept></alias>\n"
        "  <include ignore_missing=\"yes\">" + xml_text(system_file) + "</include>\n"
        "  <selectfont><rejectfont><pattern><patelt name=\"fontformat\"><string>Type 1</string></patelt>"
        "</pattern></rejectfont></selectfont>\n</fontconfig>\n";
    // Written once: a later start finds it as it would write it.
    std::ifstream current(file, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(current), std::istreambuf_iterator<char>()) != text) {
        const std::filesystem::path part = dir / ("fonts.conf." + std::to_string(::getpid()));
        std::ofstream out(part, std::ios::trunc | std::ios::binary);
        if (!(out << text) || !out.flush()) {
            std::filesystem::remove(part, ec);
            return;
        }
        out.close();
        std::filesystem::rename(part, file, ec);
        if (ec) {
            std::filesystem::remove(part, ec);
            return;
        }
    }
    ::setenv("FONTCONFIG_FILE", file.c_str(), 0);
}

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
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                                                                           : "ended";
    l->shell->web_process_ended(l->label, why);
}

// Under the web view until its first frame comes: GTK's own window background is a grey.
void paint_window_background(GtkWidget* window, const std::string& colour) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + colour + "; }";
    if (gtk_css_provider_load_from_data(css, rule.c_str(), gssize(rule.size()), nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

void free_label(gpointer data, GClosure*) { delete static_cast<Label*>(data); }

GtkShell::GtkShell() : main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
    if (held_back_timeout_ != 0) g_source_remove(held_back_timeout_);
}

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
    mend_key_focus();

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
    tool_builds_ = context.tool_builds;
    scope_ = std::make_unique<AssetScope>(context.asset_scope, folders_);

    // One context for every window, so local storage and its change events
    // are shared across windows and kept between runs.
    const std::string data_dir = (folders_.data / "webview").string();
    const std::string cache_dir = (fs::path(g_get_user_cache_dir()) / context.identifier / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitMemoryPressureSettings* memory = memory_pressure_settings();
    web_context_ = WEBKIT_WEB_CONTEXT(memory ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                            "memory-pressure-settings", memory, nullptr)
                                             : g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    if (memory) webkit_memory_pressure_settings_free(memory);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    connect_schemes(*this, web_context_);
    save_writer_ = connect_export_writer(web_context_);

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
    if (windows_.count(spec.label) || deferred_.count(spec.label))
        return fail(fmt::format("a window labelled {} already exists", spec.label));
    if (!web_context_) return fail("the shell is not running");
    // A hidden window whose document waits for the first window's first frames
    // waits for them whole: its view would start the second web process, whose
    // start-up (about 0.4 s of CPU) ran beside the first window's.
    if (spec.load_after_first_paint && !spec.visible && !first_frames_shown_ && !first_label_.empty()) {
        deferred_[spec.label].spec = spec;
        return {};
    }
    make_window(spec);
    return {};
}

Window* GtkShell::realize(const std::string& label_ref) {
    if (Window* w = find(label_ref)) return w;
    auto it = deferred_.find(label_ref);
    if (it == deferred_.end()) return nullptr;
    const std::string label = label_ref;  // it may be the key erased below
    Deferred d = std::move(it->second);
    deferred_.erase(it);
    Window& w = make_window(d.spec);
    if (d.icon) (void)set_icon(label, *d.icon);
    if (d.english) w.english = *d.english;
    w.held = std::move(d.held);
    return &w;
}

Window& GtkShell::make_window(const WindowSpec& spec) {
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

    // Two web processes: the first window's (its document and every tool frame
    // in it) and one the later windows share. A crash of either leaves the other
    // window's work alone; a process for each window would cost as much memory
    // again for every window.
    Window* related = nullptr;
    for (const auto& [label, w] : windows_) {
        if (label != first_label_) related = w.get();
    }
    auto* view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view, "user-content-manager", content, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    GdkRGBA background{};
    const bool painted = !spec.background.empty() && gdk_rgba_parse(&background, spec.background.c_str());
    if (painted) webkit_web_view_set_background_color(view, &background);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The 3D tools draw with WebGL 2 (Mesa's software renderer where there is no GPU).
    webkit_settings_set_enable_webgl(settings, TRUE);
    enable_features(settings);
    if (const char* console = std::getenv("CORVANE_WEB_CONSOLE"); console && std::string(console) == "1") {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (painted) paint_window_background(window, spec.background);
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
    if (spec.file_drop) connect_drops(*this, view, spec.label);

    connect(view, "decide-policy", on_decide_policy, this, spec.label);
    connect(view, "create", on_create, this, spec.label);
    connect(view, "context-menu", on_context_menu, this, spec.label);
    connect_dialogs(*this, view, spec.label);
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
    added.document_uri = std::string(kAppOrigin) + "/" + doc;
    added.pending_uri = added.document_uri;
    gtk_widget_show(GTK_WIDGET(view));
    if (!spec.load_after_first_paint || first_frames_shown_ || spec.visible) load_pending(added);
    if (spec.visible) gtk_widget_show(window);
    return added;
}

bool GtkShell::request_main_close() {
    Window* main = find(first_label_);
    if (!main) return false;
    gtk_window_close(GTK_WINDOW(main->window));
    return true;
}

void GtkShell::web_process_ended(const std::string& label, const char* reason) {
    Window* w = find(label);
    if (!w) return;
    // The document went with its process, and so did its listeners: events for
    // the window wait for the next document.
    w->listening.clear();
    WindowEvent ev{WindowEvent::Kind::WebProcessEnded, {}, false, reason};
    window_event(label, ev);
    // A document that ends its process again before it has loaded would only do
    // so again.
    const bool again = !ev.prevent_default && w->pending_uri.empty() && w->loads_again < kReloadsWithoutLoad;
    std::fprintf(stderr, "web process of window %s ended (%s)%s\n", label.c_str(), reason,
                 again ? "; its document loads again" : "");
    if (!again) return;
    ++w->loads_again;
    // Once the signal has been handled: WebKit is still taking the view's process down.
    defer_on_main([this, label] {
        if (Window* still = find(label)) load_document(*still);
    });
}

void GtkShell::load_pending(Window& w) {
    if (w.pending_uri.empty()) return;
    w.pending_uri.clear();
    load_document(w);
}

void GtkShell::load_document(Window& w) {
    w.document_loaded = false;
    webkit_web_view_load_uri(w.view, w.document_uri.c_str());
    if (w.load_watch != 0) return;
    w.load_watch = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kLoadCheckSeconds,
        [](gpointer data) -> gboolean {
            auto* l = static_cast<Label*>(data);
            return l->shell->check_load(l->label) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Label{this, w.label}, [](gpointer data) { delete static_cast<Label*>(data); });
}

bool GtkShell::check_load(const std::string& label) {
    Window* w = find(label);
    if (!w) return false;
    if (w->document_loaded) {
        w->load_watch = 0;
        return false;
    }
    // On its way: the view names its document from the request on, well before the
    // web process (a new one perhaps) has begun it.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (webkit_web_view_is_loading(w->view) || (uri && *uri)) return true;
    // The load went nowhere: WebKit dropped it, with a web process that ended without
    // saying so (seen for a new process on a machine short of memory).
    w->load_watch = 0;
    const bool again = w->loads_again < kReloadsWithoutLoad;
    std::fprintf(stderr, "the document of window %s did not load%s\n", label.c_str(), again ? "; it loads again" : "");
    if (!again) return false;
    ++w->loads_again;
    load_document(*w);
    return false;
}

void GtkShell::window_loaded(const std::string& label) {
    if (first_frames_shown_ || first_frames_asked_ || label != first_label_) return;
    Window* first = find(first_label_);
    if (!first) return load_held_back();
    first_frames_asked_ = true;
    webkit_web_view_call_async_javascript_function(first->view, kFirstFramesScript, -1, nullptr, bridge::kWorld,
                                                   nullptr, nullptr, on_first_frames, this);
    held_back_timeout_ = g_timeout_add_seconds(kHeldBackSeconds, on_held_back_timeout, this);
}

void GtkShell::held_back_timed_out() {
    held_back_timeout_ = 0;
    load_held_back();
}

void GtkShell::load_held_back() {
    if (first_frames_shown_) return;
    first_frames_shown_ = true;
    if (held_back_timeout_ != 0) g_source_remove(held_back_timeout_);
    held_back_timeout_ = 0;
    while (!deferred_.empty()) realize(deferred_.begin()->first);
    for (auto& [_, w] : windows_) load_pending(*w);
}

Window* GtkShell::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::forget_window(const std::string& label) {
    if (Window* w = find(label); w && w->load_watch != 0) g_source_remove(w->load_watch);
    windows_.erase(label);
}

bool GtkShell::has_window(const std::string& label) const { return find(label) || deferred_.count(label); }

std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, _] : windows_) out.push_back(label);
    for (const auto& [label, _] : deferred_) out.push_back(label);
    return out;
}

namespace {
Done<> missing(const std::string& label) { return fail(fmt::format("window {} not found", label)); }
}  // namespace

Done<> GtkShell::show_window(const std::string& label) {
    Window* w = realize(label);
    if (!w) return missing(label);
    load_pending(*w);
    gtk_widget_show(w->window);
    return {};
}

Done<> GtkShell::hide_window(const std::string& label) {
    if (deferred_.count(label)) return {};
    Window* w = find(label);
    if (!w) return missing(label);
    gtk_widget_hide(w->window);
    return {};
}

Done<> GtkShell::unminimize_window(const std::string& label) {
    Window* w = realize(label);
    if (!w) return missing(label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
}

Done<> GtkShell::focus_window(const std::string& label) {
    Window* w = realize(label);
    if (!w) return missing(label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
}

bool GtkShell::is_window_visible(const std::string& label) const {
    Window* w = find(label);
    return w && gtk_widget_get_visible(w->window);
}

std::optional<bool> GtkShell::is_fullscreen(const std::string& label) const {
    if (deferred_.count(label)) return false;
    Window* w = find(label);
    if (!w) return std::nullopt;
    return w->fullscreen;
}

Done<> GtkShell::set_fullscreen(const std::string& label, bool fullscreen) {
    Window* w = realize(label);
    if (!w) return missing(label);
    if (fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(w->window));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(w->window));
    }
    return {};
}

Done<> GtkShell::set_icon(const std::string& label, const Icon& icon) {
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
        return fail("icon pixel data does not match its size");
    }
    if (auto d = deferred_.find(label); d != deferred_.end()) {
        d->second.icon = icon;
        return {};
    }
    Window* w = find(label);
    if (!w) return missing(label);
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
    g_object_unref(pixbuf);
    return {};
}

Done<> GtkShell::set_title(const std::string& label, const std::string& title) {
    if (auto d = deferred_.find(label); d != deferred_.end()) {
        d->second.spec.title = title;
        return {};
    }
    Window* w = find(label);
    if (!w) return missing(label);
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    return {};
}

void GtkShell::set_language(const std::string& label, bool english) {
    if (auto d = deferred_.find(label); d != deferred_.end()) d->second.english = english;
    if (Window* w = find(label)) w->english = english;
}

Done<> GtkShell::emit(const std::string& event, const Json& payload, const std::optional<std::string>& target,
                      const std::string& source) {
    if (!on_main_thread()) {
        post_main([this, event, payload, target, source] { (void)emit(event, payload, target, source); });
        return {};
    }
    if (target && !has_window(*target)) return missing(*target);
    const std::string script = bridge::event_script(event, payload, source);
    for (const auto& [label, w] : windows_) {
        if (target && label != *target) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), gssize(script.size()), bridge::kWorld, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    return {};
}

Done<> GtkShell::emit_when_listening(const std::string& target, const std::string& event, const Json& payload) {
    if (auto d = deferred_.find(target); d != deferred_.end()) {
        d->second.held.emplace_back(event, payload);
        return {};
    }
    Window* w = find(target);
    if (!w) return missing(target);
    if (w->listening.count(event)) return emit(event, payload, target, {});
    w->held.emplace_back(event, payload);
    return {};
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

std::unique_ptr<AppBuilder> make_builder(std::string_view identifier) {
    // Before any other thread runs: setenv is not safe beside a getenv on another thread.
    choose_painting();
    choose_fonts(identifier);
    return std::make_unique<GtkShell>();
}

}  // namespace corvane::shell::gtk
