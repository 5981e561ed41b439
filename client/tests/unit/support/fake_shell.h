#pragma once

// A Shell that records events; installed once as the application handle.

#include "shell/shell.h"

#include <mutex>
#include <string>
#include <vector>

namespace corvane::test_support {

using Json = nlohmann::json;

class FakeShell : public shell::Shell {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    shell::Status create_window(const shell::WindowSpec&) override { return {}; }
    bool has_window(const std::string&) const override { return false; }
    std::vector<std::string> window_labels() const override { return {}; }
    shell::Status show_window(const std::string&) override { return {}; }
    shell::Status hide_window(const std::string&) override { return {}; }
    shell::Status unminimize_window(const std::string&) override { return {}; }
    shell::Status focus_window(const std::string&) override { return {}; }
    bool is_window_visible(const std::string&) const override { return false; }
    std::optional<bool> is_fullscreen(const std::string&) const override { return false; }
    shell::Status set_fullscreen(const std::string&, bool) override { return {}; }
    shell::Status set_icon(const std::string&, const shell::Icon&) override { return {}; }
    shell::Status set_title(const std::string&, const std::string&) override { return {}; }
    shell::Status emit(const std::string& event, const Json& payload, const std::optional<std::string>&,
                       const std::string&) override {
        std::lock_guard lk(m_);
        events_.push_back({event, payload});
        return {};
    }
    void post_main(std::function<void()> fn) override {
        std::lock_guard lk(main_);
        fn();
    }
    bool on_main_thread() const override { return true; }
    void exit(int) override {}
    shell::Folders folders() const override { return folders_; }
    void allow_asset_file(const std::filesystem::path&) override {}
    std::optional<std::filesystem::path> pick_file(const shell::DialogOptions&) override { return {}; }
    std::optional<std::filesystem::path> pick_folder(const shell::DialogOptions&) override { return {}; }
    std::optional<std::filesystem::path> save_file(const shell::DialogOptions&) override { return {}; }
    shell::Status open_url(const std::string&) override { return {}; }

    std::vector<Event> events(const std::string& name) {
        std::lock_guard lk(m_);
        std::vector<Event> out;
        for (auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    void clear() {
        std::lock_guard lk(m_);
        events_.clear();
    }
    void set_folders(shell::Folders f) { folders_ = std::move(f); }

private:
    std::mutex m_;
    std::mutex main_;
    std::vector<Event> events_;
    shell::Folders folders_;
};

// The process's fake handle (set as the application handle on first use).
FakeShell& fake_shell();

}  // namespace corvane::test_support
