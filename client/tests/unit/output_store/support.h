#pragma once

// Shared fixture of the output-store tests: a temporary home, documents and
// local-data folder, the manual clock, a fake shell and a command caller.

#include "history_recovery/recovery.h"
#include "lib/commands/registry.h"
#include "lib/output_store/folders.h"
#include "runtime/clock.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

namespace corvane::output_store_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A real 1x1 PNG (and variants of it: `salt` changes a byte of the text chunk).
inline std::string tiny_png(char salt = 'a') {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
        0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0,
        0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
        0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::string s(reinterpret_cast<const char*>(png), sizeof png);
    // Pad past the 256-byte floor of the decoders with a trailing comment the
    // PNG readers ignore (after IEND).
    s += std::string(300, salt);
    return s;
}

inline std::string tiny_jpeg(char salt = 'j') {
    std::string s("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    s += std::string(300, salt);
    s += std::string("\xFF\xD9", 2);
    return s;
}

class FakeShell : public shell::Shell {
public:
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
    shell::Status emit(const std::string&, const Json&, const std::optional<std::string>&,
                       const std::string&) override {
        return {};
    }
    void post_main(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return true; }
    void exit(int) override {}
    shell::Folders folders() const override { return folders_; }
    void allow_asset_file(const fs::path& path) override {
        std::lock_guard lock(m_);
        allowed.push_back(path);
    }
    std::optional<fs::path> pick_file(const shell::DialogOptions& o) override { return next(o); }
    std::optional<fs::path> pick_folder(const shell::DialogOptions& o) override { return next(o); }
    std::optional<fs::path> save_file(const shell::DialogOptions& o) override { return next(o); }
    shell::Status open_url(const std::string&) override { return {}; }

    // Scripted dialog answers, in order; nullopt = cancelled.
    std::deque<std::optional<fs::path>> answers;
    std::vector<shell::DialogOptions> dialogs;
    std::vector<fs::path> allowed;
    shell::Folders folders_;

private:
    std::optional<fs::path> next(const shell::DialogOptions& o) {
        dialogs.push_back(o);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::mutex m_;
};

// Calls a command of the application table and waits for its one answer.
inline Outcome call(const std::string& name, Json args, shell::Shell* app = nullptr) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Outcome> got;
    commands::Request req{name, std::move(args), "main", app, [&](Outcome o) {
                              std::lock_guard lock(m);
                              got = std::move(o);
                              cv.notify_all();
                          }};
    if (!commands::application_registry().handle(std::move(req)))
        return Outcome::error(commands::Registry::not_found_text(name));
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.has_value(); });
    return got ? *got : Outcome::error("no answer");
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root = fs::temp_directory_path() / ("corvane-store-" + std::to_string(rd()) + std::to_string(rd()));
        home = root / "home";
        docs = home / "Documents";
        data = root / "data" / output_store::kAppIdentifier;
        fs::create_directories(docs);
        output_store::set_store_folders_override(output_store::StoreFolders{{docs}, data});
        runtime::AppClock::set_manual(true);
    }
    void TearDown() override {
        output_store::set_store_folders_override(std::nullopt);
        std::error_code ec;
        fs::permissions(root, fs::perms::all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    fs::path default_dir() const { return docs / "vornhelm" / "image"; }
    fs::path pending_dir() const { return data / "pending-generated"; }
    std::vector<fs::path> files_in(const fs::path& dir) const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file()) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path root, home, docs, data;
};

}  // namespace corvane::output_store_test
