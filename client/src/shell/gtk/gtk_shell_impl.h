#pragma once

#include "shell/asset_scope.h"
#include "shell/builder.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::shell::gtk {

struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;
    bool english = false;  // the document's language, for the file picker of its file inputs
    int native_menus = 0;  // times the web view was about to show its own menu
    std::set<std::string> listening;                   // events the current document listens for
    std::vector<std::pair<std::string, Json>> held;    // events waiting for a listener
    // Files dragged in from another program (only when the window takes drops).
    bool file_drop = true;
    bool external_drag = false;  // such a drag is over the view
    bool leave_pending = false;  // left; said once the loop is idle, unless a drop follows
    bool drop_pending = false;   // dropped; waiting for the URI list
    int drag_x = 0, drag_y = 0;
    std::string pending_uri;  // a document waiting for the first window's first frames
    std::string document_uri;     // the window's own document
    bool document_loaded = false;  // its last load has finished (well or not)
    int loads_again = 0;           // loads made again since one last finished
    guint load_watch = 0;          // looks after the last load until it finishes
};

// How often a window loads its document again (its web process ended, or a load
// went nowhere) before one of those loads finishes.
inline constexpr int kReloadsWithoutLoad = 3;
// How often a load on its way is looked at.
inline constexpr guint kLoadCheckSeconds = 3;

class GtkShell final : public Shell, public AppBuilder {
public:
    GtkShell();
    ~GtkShell() override;

    // AppBuilder
    Done<> add_init_script(const std::string& name, const std::string& source) override;
    void on_setup(SetupHook hook) override { setup_ = std::move(hook); }
    void on_window_event(WindowEventHook hook) override { window_event_ = std::move(hook); }
    void on_command(CommandHook hook) override { command_ = std::move(hook); }
    Done<> run(const AppContext& context) override;

    // Shell
    Done<> create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) const override;
    std::vector<std::string> window_labels() const override;
    Done<> show_window(const std::string& label) override;
    Done<> hide_window(const std::string& label) override;
    Done<> unminimize_window(const std::string& label) override;
    Done<> focus_window(const std::string& label) override;
    bool is_window_visible(const std::string& label) const override;
    std::optional<bool> is_fullscreen(const std::string& label) const override;
    Done<> set_fullscreen(const std::string& label, bool fullscreen) override;
    Done<> set_icon(const std::string& label, const Icon& icon) override;
    std::optional<Icon> default_icon() const override { return icon_; }
    Done<> set_title(const std::string& label, const std::string& title) override;
    void set_language(const std::string& label, bool english) override;
    Done<> emit(const std::string& event, const Json& payload, const std::optional<std::string>& target,
                const std::string& source) override;
    Done<> emit_when_listening(const std::string& target, const std::string& event, const Json& payload) override;
    void post_main(std::function<void()> fn) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    void exit(int code) override;
    Folders folders() const override { return folders_; }
    void allow_asset_file(const std::filesystem::path& path) override;
    std::optional<std::filesystem::path> pick_file(const DialogOptions& opts) override;
    std::optional<std::filesystem::path> pick_folder(const DialogOptions& opts) override;
    std::optional<std::filesystem::path> save_file(const DialogOptions& opts) override;
    Done<> open_url(const std::string& url) override;
    Done<> set_upload_route(const std::string& name, UploadRoute route) override;
    bool hand_save_descriptor(const std::string& label, const std::string& save_id, int fd) override;
    void recall_save_descriptor(const std::string& label, const std::string& save_id) override;

    // For the signal handlers and the test control.
    Window* find(const std::string& label) const;
    // A window finished loading; for the first window, the windows held back are
    // made once its document has loaded and painted twice.
    void window_loaded(const std::string& label);
    void held_back_timed_out();
    void load_held_back();
    // The window, made now if it was waiting for the first window's first frames.
    Window* realize(const std::string& label);
    void load_pending(Window& w);
    // Loads the window's document and looks after the load until it finishes.
    void load_document(Window& w);
    bool check_load(const std::string& label);  // false: no more checks
    const std::map<std::string, std::unique_ptr<Window>>& windows() const { return windows_; }
    void dispatch_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
    void window_event(const std::string& label, WindowEvent& ev);
    void forget_window(const std::string& label);
    // The web process of the window's document ended: the application hears of
    // it, then the window loads its document again unless the handler says not to.
    void web_process_ended(const std::string& label, const char* reason);
    // As if the main window's close button were pressed; false without a main window.
    bool request_main_close();
    void serve_app(WebKitURISchemeRequest* request);
    void serve_upload(WebKitURISchemeRequest* request);
    // A drag from another program carrying files, over a window that takes
    // drops: the drag signals and the test control both land here.
    void file_drag_motion(const std::string& label, int x, int y);
    void file_drag_leave(const std::string& label);
    void file_drag_drop(const std::string& label, int x, int y);
    // The dropped URI list arrived; true when it named at least one file.
    bool file_drop_data(const std::string& label, std::string_view uri_list);
    void serve_asset(WebKitURISchemeRequest* request);

    // Set by test builds only: answers file dialogs in place of the real ones.
    // `shown`: the folder the real chooser would have opened on (none: "Recent").
    std::function<std::optional<std::filesystem::path>(const char* kind, const DialogOptions& opts,
                                                       const std::optional<std::string>& shown)>
        dialog_script;

    // Script dialogs (alert, confirm, prompt) as native dialogs titled like their window; the
    // page waits until one is answered. Open ones, oldest first.
    struct ScriptDialog {
        std::string label;
        GtkWidget* widget = nullptr;
        GtkWidget* entry = nullptr;  // prompt only
        WebKitScriptDialog* request = nullptr;
        int response = GTK_RESPONSE_CANCEL;
    };
    bool show_script_dialog(const std::string& label, WebKitScriptDialog* request);
    bool show_file_input_chooser(const std::string& label, WebKitFileChooserRequest* request);
    void finish_script_dialog(ScriptDialog* dialog);
    std::vector<std::unique_ptr<ScriptDialog>> script_dialogs;

private:
    std::optional<std::filesystem::path> run_dialog(const char* kind, const DialogOptions& opts);
    Window& make_window(const WindowSpec& spec);

    // A window asked for before the first window's first frames, made once they show
    // (or when it is shown first); what is said to it meanwhile waits here.
    struct Deferred {
        WindowSpec spec;
        std::optional<Icon> icon;
        std::optional<bool> english;
        std::vector<std::pair<std::string, Json>> held;
    };
    std::map<std::string, Deferred> deferred_;

    std::vector<std::pair<std::string, std::string>> init_scripts_;
    SetupHook setup_;
    WindowEventHook window_event_;
    CommandHook command_;
    AppContext context_;
    Folders folders_;
    std::filesystem::path web_root_;
    std::string tool_builds_;
    std::unique_ptr<AssetScope> scope_;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::thread::id main_thread_;
    int exit_code_ = 0;
    std::optional<Icon> icon_;
    UploadRoutes upload_routes_;
    // Kept between uploads: fresh megabytes would fault in page by page on every chunk.
    std::vector<char> upload_buffer_;
    std::string first_label_;         // the first window created (the main window)
    bool save_writer_ = false;        // the web process extension that writes saves was found
    bool first_frames_shown_ = false;
    bool first_frames_asked_ = false;
    guint held_back_timeout_ = 0;
};

// Shared by the back end's files.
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

// The shell and window label a signal handler is connected with.
struct Label {
    GtkShell* shell;
    std::string label;
};

void free_label(gpointer data, GClosure*);

template <class F>
void connect(gpointer instance, const char* signal, F handler, GtkShell* shell, const std::string& label) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new Label{shell, label}, free_label, GConnectFlags(0));
}

// One entry per concern: the context's schemes and the export writer when the
// shell starts; a window's dialogs and file drops when it is made.
void connect_schemes(GtkShell& shell, WebKitWebContext* context);
// False when the writer's extension is not there.
bool connect_export_writer(WebKitWebContext* context);
void connect_dialogs(GtkShell& shell, WebKitWebView* view, const std::string& label);
// Once, when the shell starts: keys never go to a focus GTK has not realized yet.
void mend_key_focus();
void connect_drops(GtkShell& shell, WebKitWebView* view, const std::string& label);

// What test builds add once the windows exist (the control socket of the
// end-to-end tests); shipped builds link a version that does nothing.
Done<> start_test_seams(GtkShell& shell);

}  // namespace corvane::shell::gtk
