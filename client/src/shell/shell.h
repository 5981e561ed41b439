#pragma once

// The desktop shell as the rest of the client sees it. Nothing outside
// shell/gtk includes GTK or WebKit; a second back end implements this class.

#include "lib/util/result.h"
#include "shell/uploads.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

using Json = nlohmann::json;

struct WindowSpec {
    std::string label;
    std::string document;  // path under the web root, e.g. "index.html"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool centered = true;
    bool visible = true;
    bool file_drop = true;  // false switches off the shell's native file-drop handling
    // A hidden window is made, and its document loaded, only once the first window's
    // document has loaded and painted (or when it is shown), so neither its web
    // process nor its document competes with that start.
    bool load_after_first_paint = false;
    std::string background;  // "#rrggbb" painted before the document's first frame; empty: WebKit's white
};

// RGBA pixels, row-major, 4 bytes a pixel.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct Folders {
    std::filesystem::path data;        // XDG data home / application id
    std::filesystem::path config;      // XDG config home / application id
    std::filesystem::path local_data;  // local data (same base as data on Linux)
    std::filesystem::path resources;   // what ships beside the program (web/, binaries/, icons/)
    std::filesystem::path documents;   // the user's documents folder
    std::filesystem::path desktop;     // the user's desktop folder (XDG), empty when unknown
    std::filesystem::path home;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

struct DialogOptions {
    std::string title;
    std::optional<std::filesystem::path> start_folder;
    std::optional<std::string> default_name;
    std::vector<FileFilter> filters;
    // The dialog's own buttons in English rather than Chinese. The platform draws
    // file dialogs outside the page's translation, so the caller names the language.
    bool english = false;
};

// Whether a language the page names ("en", "en-GB", "English", any case) is English;
// anything else, or none, is Chinese.
inline bool is_english_language(const std::optional<std::string>& language) {
    if (!language) return false;
    constexpr const char* kSpace = " \t\n\r\f\v";
    const std::size_t first = language->find_first_not_of(kSpace);
    if (first == std::string::npos) return false;
    std::string v = language->substr(first, language->find_last_not_of(kSpace) - first + 1);
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return v == "en" || v == "english" || v.rfind("en-", 0) == 0;
}

// The application handle. Window and emit calls must be made on the event-loop
// thread; post_main() is safe from any thread.
class Shell {
public:
    virtual ~Shell() = default;

    // Windows by label.
    virtual Done<> create_window(const WindowSpec& spec) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Done<> show_window(const std::string& label) = 0;
    virtual Done<> hide_window(const std::string& label) = 0;
    virtual Done<> unminimize_window(const std::string& label) = 0;
    virtual Done<> focus_window(const std::string& label) = 0;
    virtual bool is_window_visible(const std::string& label) const = 0;
    virtual std::optional<bool> is_fullscreen(const std::string& label) const = 0;
    virtual Done<> set_fullscreen(const std::string& label, bool fullscreen) = 0;
    virtual Done<> set_icon(const std::string& label, const Icon& icon) = 0;
    // The application's icon as read from the shipped icon files, if any.
    virtual std::optional<Icon> default_icon() const { return std::nullopt; }
    virtual Done<> set_title(const std::string& label, const std::string& title) = 0;
    // The language the window's document shows, for what the shell draws itself
    // (the file picker of a page's file input).
    virtual void set_language(const std::string& label, bool english) { (void)label, (void)english; }

    // Events to the web documents. `target` empty: every window. `source` is
    // stamped on the event so receivers can check who sent it ("" = the shell).
    virtual Done<> emit(const std::string& event, const Json& payload,
                        const std::optional<std::string>& target = std::nullopt,
                        const std::string& source = {}) = 0;

    // Like emit to one window, but held until that window's document listens
    // for `event` (a window made a moment ago has no listener yet).
    virtual Done<> emit_when_listening(const std::string& target, const std::string& event, const Json& payload) {
        return emit(event, payload, target);
    }

    // Runs `fn` on the event-loop thread.
    virtual void post_main(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;

    virtual void exit(int code) = 0;

    virtual Folders folders() const = 0;

    // Lets the documents load one more local file through the asset scheme.
    virtual void allow_asset_file(const std::filesystem::path& path) = 0;

    // Modal native dialogs; nullopt when the user cancels.
    virtual std::optional<std::filesystem::path> pick_file(const DialogOptions& opts) = 0;
    virtual std::optional<std::filesystem::path> pick_folder(const DialogOptions& opts) = 0;
    virtual std::optional<std::filesystem::path> save_file(const DialogOptions& opts) = 0;

    // Opens a URL or file with the desktop's default handler.
    virtual Done<> open_url(const std::string& url) = 0;

    // Takes POSTs of raw bytes from the main window's document to
    // "<app origin>/upload/<name>" (rules in uploads.h). Event-loop thread.
    virtual Done<> set_upload_route(const std::string& name, UploadRoute route) = 0;

    // Hands the document of window `label` a write descriptor for one save, so
    // its web process writes the save's bytes itself (a duplicate of `fd` goes;
    // the caller keeps its own). Only the main window showing an app document
    // takes one; false when none went. Event-loop thread.
    virtual bool hand_save_descriptor(const std::string& label, const std::string& save_id, int fd) {
        (void)label, (void)save_id, (void)fd;
        return false;
    }
    // Tells that document to close the descriptor of `save_id`.
    virtual void recall_save_descriptor(const std::string& label, const std::string& save_id) {
        (void)label, (void)save_id;
    }
};

}  // namespace corvane::shell
