/*
 * Keeps windows as entries in maps and logs what is asked, so that a test can run code written
 * against shell::Shell and then look at the public fields. Actions on an existing window go
 * through record(), which checks the label, logs the call and applies the change under the mutex
 * m. There is no event loop: posted work runs at once on the calling thread. Preset answers such
 * as icon and dialog_answer are read without the mutex, so set them before other threads use the
 * object.
 */
#pragma once

// A Shell that records what is asked of it, for tests without a display.

#include "shell/shell.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace corvane::testing {

class FakeShell : public shell::Shell {
public:
    struct Emitted {
        std::string event;
        shell::Json payload;
        std::optional<std::string> target;
        std::string source;
    };

    shell::Status create_window(const shell::WindowSpec& spec) override {
        std::lock_guard lock(m);
        // Refused before anything is stored, so the maps stay as they were. A Status holds the
        // error text, and nullopt means success.
        if (fail_create.count(spec.label)) return "cannot create " + spec.label;
        specs[spec.label] = spec;
        // Copied out of the spec because show and hide change only this map; specs keeps the value
        // asked for at creation.
        visible[spec.label] = spec.visible;
        return std::nullopt;
    }
    bool has_window(const std::string& label) const override {
        std::lock_guard lock(m);
        return specs.count(label) != 0;
    }
    std::vector<std::string> window_labels() const override {
        std::lock_guard lock(m);
        std::vector<std::string> out;
        // Labels come out sorted, as specs is a std::map, and not in order of creation.
        for (const auto& [l, _] : specs) out.push_back(l);
        return out;
    }
    shell::Status show_window(const std::string& l) override { return record("show", l, [&] { visible[l] = true; }); }
    shell::Status hide_window(const std::string& l) override { return record("hide", l, [&] { visible[l] = false; }); }
    // Only logged, as is focus: there is no state behind either of them.
    shell::Status unminimize_window(const std::string& l) override { return record("unminimize", l, [] {}); }
    shell::Status focus_window(const std::string& l) override { return record("focus", l, [] {}); }
    bool is_window_visible(const std::string& l) const override {
        std::lock_guard lock(m);
        auto it = visible.find(l);
        return it != visible.end() && it->second;
    }
    std::optional<bool> is_fullscreen(const std::string& l) const override {
        std::lock_guard lock(m);
        // Tells a window that does not exist apart from one that is merely not fullscreen.
        if (!specs.count(l)) return std::nullopt;
        return fullscreen.count(l) != 0;
    }
    shell::Status set_fullscreen(const std::string& l, bool on) override {
        // insert and erase return different types, so the casts give both branches of the
        // conditional the type void. Switching on and off are logged under the same word.
        return record("fullscreen", l, [&] { on ? (void)fullscreen.insert(l) : (void)fullscreen.erase(l); });
    }
    shell::Status set_icon(const std::string& l, const shell::Icon&) override {
        // Checked ahead of record(), so a refused icon leaves no entry in calls.
        if (fail_icon.count(l)) return "cannot set the icon of " + l;
        return record("icon", l, [] {});
    }
    std::optional<shell::Icon> default_icon() const override { return icon; }
    shell::Status set_title(const std::string& l, const std::string&) override { return record("title", l, [] {}); }
    shell::Status emit(const std::string& event, const shell::Json& payload, const std::optional<std::string>& target,
                       const std::string& source) override {
        std::lock_guard lock(m);
        emitted.push_back({event, payload, target, source});
        return std::nullopt;
    }
    // Finished before post_main returns, and run without holding m, so fn may call back into this
    // object.
    void post_main(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return true; }
    void exit(int code) override {
        // Stored before the count goes up, so a test that waits for exits to rise can then read
        // the code. The process keeps running.
        exit_code.store(code);
        exits.fetch_add(1);
    }
    shell::Folders folders() const override { return folder_set; }
    void allow_asset_file(const std::filesystem::path& p) override {
        std::lock_guard lock(m);
        allowed.push_back(p);
    }
    // The file, folder and save dialogs share one preset answer, ignore their options and leave no
    // log entry.
    std::optional<std::filesystem::path> pick_file(const shell::DialogOptions&) override { return dialog_answer; }
    std::optional<std::filesystem::path> pick_folder(const shell::DialogOptions&) override { return dialog_answer; }
    std::optional<std::filesystem::path> save_file(const shell::DialogOptions&) override { return dialog_answer; }
    shell::Status open_url(const std::string& url) override {
        std::lock_guard lock(m);
        opened.push_back(url);
        return std::nullopt;
    }

    // Mutable so that const queries can lock it. It is not recursive: a test that holds it must
    // not call a method that locks it too.
    mutable std::mutex m;
    std::map<std::string, shell::WindowSpec> specs;
    std::map<std::string, bool> visible;
    std::set<std::string> fullscreen;
    std::set<std::string> fail_create;
    std::set<std::string> fail_icon;
    std::optional<shell::Icon> icon;
    std::vector<std::pair<std::string, std::string>> calls;  // (what, label)
    std::vector<Emitted> emitted;
    std::vector<std::filesystem::path> allowed;
    std::vector<std::string> opened;
    std::optional<std::filesystem::path> dialog_answer;
    shell::Folders folder_set;
    std::atomic<int> exit_code{-1};
    std::atomic<int> exits{0};

private:
    // An unknown label returns an error text and is not logged. The change runs while m is held,
    // so it may touch the maps directly but must not call a method that takes the lock again.
    template <class F>
    shell::Status record(const char* what, const std::string& label, F change) {
        std::lock_guard lock(m);
        if (!specs.count(label)) return "window " + label + " not found";
        calls.emplace_back(what, label);
        change();
        return std::nullopt;
    }
};

}  // namespace corvane::testing
