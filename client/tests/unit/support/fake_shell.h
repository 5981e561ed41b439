#pragma once

// A Shell for tests without a display: it keeps a window table, records what
// is asked of it (window calls, events, asset grants, opened links, dialogs)
// and answers dialogs from a script. Tests make their own, or use the one
// process-wide instance that is installed as the application handle.

#include "shell/shell.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace corvane::test_support {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class FakeShell : public shell::Shell {
public:
    struct Emitted {
        std::string event;
        Json payload;
        std::optional<std::string> target;
        std::string source;
    };

    Done<> create_window(const shell::WindowSpec& spec) override;
    bool has_window(const std::string& label) const override;
    std::vector<std::string> window_labels() const override;
    Done<> show_window(const std::string& l) override;
    Done<> hide_window(const std::string& l) override;
    Done<> unminimize_window(const std::string& l) override;
    Done<> focus_window(const std::string& l) override;
    bool is_window_visible(const std::string& l) const override;
    std::optional<bool> is_fullscreen(const std::string& l) const override;
    Done<> set_fullscreen(const std::string& l, bool on) override;
    Done<> set_icon(const std::string& l, const shell::Icon&) override;
    std::optional<shell::Icon> default_icon() const override;
    Done<> set_title(const std::string& l, const std::string&) override;
    Done<> emit(const std::string& event, const Json& payload, const std::optional<std::string>& target,
                       const std::string& source) override;
    // Runs at once, one task at a time (workers post from many threads).
    void post_main(std::function<void()> fn) override;
    bool on_main_thread() const override { return true; }
    void exit(int code) override;
    shell::Folders folders() const override;
    void allow_asset_file(const fs::path& p) override;
    std::optional<fs::path> pick_file(const shell::DialogOptions& o) override { return next_answer(o); }
    std::optional<fs::path> pick_folder(const shell::DialogOptions& o) override { return next_answer(o); }
    std::optional<fs::path> save_file(const shell::DialogOptions& o) override { return next_answer(o); }
    Done<> open_url(const std::string& url) override;
    Done<> set_upload_route(const std::string& name, shell::UploadRoute route) override;
    // Takes descriptors for the windows in `descriptor_windows` (a duplicate
    // each, kept in `handed` until recalled, when it is closed).
    bool hand_save_descriptor(const std::string& label, const std::string& save_id, int fd) override;
    void recall_save_descriptor(const std::string& label, const std::string& save_id) override;
    ~FakeShell() override;

    // A POST as the GTK back end hands it over, through the same rules; the
    // main window is "main".
    shell::UploadReply upload(const shell::UploadRequest& req, std::string body);

    // Events of that name, in the order they were emitted.
    std::vector<Emitted> events(const std::string& name) const;
    void clear();  // forgets the recorded events
    void set_folders(shell::Folders f);

    // Recorded and scripted state; take `m` when other threads may be active.
    mutable std::mutex m;
    std::map<std::string, shell::WindowSpec> specs;
    std::map<std::string, bool> visible;
    std::set<std::string> fullscreen;
    std::set<std::string> fail_create;                 // labels whose creation fails
    std::set<std::string> fail_icon;                   // labels whose icon cannot be set
    std::optional<shell::Icon> icon;                   // what default_icon() reports
    std::vector<std::pair<std::string, std::string>> calls;  // (what, label)
    std::vector<Emitted> emitted;
    std::vector<fs::path> allowed;
    std::vector<std::string> opened;
    shell::UploadRoutes upload_routes;
    std::set<std::string> descriptor_windows;          // none: no window takes a descriptor
    std::map<std::string, int> handed;                 // save id -> the descriptor its window holds
    std::vector<std::pair<std::string, std::string>> recalled;  // (window, save id)
    // Dialog answers, taken in order (nullopt: cancelled); once they are used
    // up every dialog answers `dialog_answer`.
    std::deque<std::optional<fs::path>> answers;
    std::optional<fs::path> dialog_answer;
    std::vector<shell::DialogOptions> dialogs;  // every dialog shown
    shell::Folders folder_set;
    std::atomic<int> exit_code{-1};
    std::atomic<int> exits{0};

private:
    template <class F>
    Done<> record(const char* what, const std::string& label, F change);
    std::optional<fs::path> next_answer(const shell::DialogOptions& o);
    std::recursive_mutex main_;
};

// The process's shared instance (set as the application handle on first use).
FakeShell& fake_shell();

}  // namespace corvane::test_support
