// File dialogs (the shell's own, and a page's file input) and a page's script
// dialogs, in the document's language.

#include "shell/gtk/gtk_shell_impl.h"

#include <string_view>

namespace corvane::shell::gtk {

namespace fs = std::filesystem;

namespace {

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

// GTK's file chooser hands the focus to its location entry (typing "/" or Ctrl+L opens
// it) before the entry is realized, and the same key's further events go to the entry
// at once: each fails GTK's own check, a Gtk-CRITICAL on standard error, and is lost.
// A plain GTK program does the same. The focus is realized first, as GTK would at its
// next frame.
gboolean realize_focus_first(GSignalInvocationHint*, guint n_params, const GValue* params, gpointer) {
    if (n_params < 1 || !G_VALUE_HOLDS_OBJECT(&params[0])) return TRUE;
    auto* target = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (!GTK_IS_WINDOW(target) || !gtk_widget_get_realized(GTK_WIDGET(target))) return TRUE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(target));
    if (focus && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
    return TRUE;  // stays for every later key
}

}  // namespace

void mend_key_focus() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const char* signal : {"key-press-event", "key-release-event"})
        g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, realize_focus_first, nullptr, nullptr);
}

void connect_dialogs(GtkShell& shell, WebKitWebView* view, const std::string& label) {
    connect(view, "script-dialog", on_script_dialog, &shell, label);
    connect(view, "run-file-chooser", on_run_file_chooser, &shell, label);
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
    // The buttons in the window's language: GTK leaves literal labels as given.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
        gtk_dialog_add_button(GTK_DIALOG(widget), w->english ? "_Cancel" : "取消", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(widget), w->english ? "_OK" : "确定", GTK_RESPONSE_OK);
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

}  // namespace corvane::shell::gtk
