/*
 * Implements the shell in memory. Window calls go through record(), which checks the label, notes
 * the call and changes the state under the mutex `m`; events, dialogs, links and descriptors are
 * kept in their own lists under the same mutex. Tasks for the main thread run in the caller's
 * thread behind a second lock, and uploads go through the real shell::handle_upload.
 */
#include "fake_shell.h"

#include <fcntl.h>
#include <unistd.h>

#include "lib/app/handle.h"

namespace corvane::test_support {

template <class F>
Done<> FakeShell::record(const char* what, const std::string& label, F change) {
    // `m` is not recursive and stays held while change() runs, so change() may touch the fields
    // but must not call a method that locks.
    std::lock_guard lock(m);
    // An unknown label fails before anything is noted, so `calls` holds only calls to existing
    // windows.
    if (!specs.count(label)) return fail("window " + label + " not found");
    calls.emplace_back(what, label);
    change();
    return {};
}

Done<> FakeShell::create_window(const shell::WindowSpec& spec) {
    std::lock_guard lock(m);
    if (fail_create.count(spec.label)) return fail("cannot create " + spec.label);
    // Creating a label again replaces its spec and visibility without an error.
    specs[spec.label] = spec;
    visible[spec.label] = spec.visible;
    return {};
}

bool FakeShell::has_window(const std::string& label) const {
    std::lock_guard lock(m);
    return specs.count(label) != 0;
}

std::vector<std::string> FakeShell::window_labels() const {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    // `specs` is an ordered map, so the labels come out sorted, not in the order of creation.
    for (const auto& [l, _] : specs) out.push_back(l);
    return out;
}

Done<> FakeShell::show_window(const std::string& l) {
    return record("show", l, [&] { visible[l] = true; });
}
Done<> FakeShell::hide_window(const std::string& l) {
    return record("hide", l, [&] { visible[l] = false; });
}
Done<> FakeShell::unminimize_window(const std::string& l) { return record("unminimize", l, [] {}); }
Done<> FakeShell::focus_window(const std::string& l) { return record("focus", l, [] {}); }

bool FakeShell::is_window_visible(const std::string& l) const {
    std::lock_guard lock(m);
    auto it = visible.find(l);
    return it != visible.end() && it->second;
}

std::optional<bool> FakeShell::is_fullscreen(const std::string& l) const {
    std::lock_guard lock(m);
    // No value means there is no such window, as opposed to false for a window that is not
    // fullscreen.
    if (!specs.count(l)) return std::nullopt;
    return fullscreen.count(l) != 0;
}

Done<> FakeShell::set_fullscreen(const std::string& l, bool on) {
    // insert and erase return different types; the casts to void let both stand in one
    // conditional.
    return record("fullscreen", l, [&] { on ? (void)fullscreen.insert(l) : (void)fullscreen.erase(l); });
}
Done<> FakeShell::set_icon(const std::string& l, const shell::Icon&) {
    if (fail_icon.count(l)) return fail("cannot set the icon of " + l);
    return record("icon", l, [] {});
}
std::optional<shell::Icon> FakeShell::default_icon() const { return icon; }
Done<> FakeShell::set_title(const std::string& l, const std::string&) { return record("title", l, [] {}); }

Done<> FakeShell::emit(const std::string& event, const Json& payload, const std::optional<std::string>& target,
                              const std::string& source) {
    std::lock_guard lock(m);
    emitted.push_back({event, payload, target, source});
    return {};
}

void FakeShell::post_main(std::function<void()> fn) {
    // Separate from `m`, so the task can call the shell's methods, and recursive, so it can post
    // another task from the same thread.
    std::lock_guard lock(main_);
    fn();
}

void FakeShell::exit(int code) {
    // Stored before the counter goes up: a test that has seen the exit counted can read its code.
    exit_code.store(code);
    exits.fetch_add(1);
}

shell::Folders FakeShell::folders() const {
    std::lock_guard lock(m);
    return folder_set;
}

void FakeShell::set_folders(shell::Folders f) {
    std::lock_guard lock(m);
    folder_set = std::move(f);
}

void FakeShell::allow_asset_file(const fs::path& p) {
    std::lock_guard lock(m);
    allowed.push_back(p);
}

Done<> FakeShell::open_url(const std::string& url) {
    std::lock_guard lock(m);
    opened.push_back(url);
    return {};
}

Done<> FakeShell::set_upload_route(const std::string& name, shell::UploadRoute route) {
    std::lock_guard lock(m);
    upload_routes[name] = std::move(route);
    return {};
}

bool FakeShell::hand_save_descriptor(const std::string& label, const std::string& save_id, int fd) {
    std::lock_guard lock(m);
    if (!descriptor_windows.count(label)) return false;
    // A second descriptor for the same save replaces the first, whose duplicate is closed here so
    // that it does not leak.
    if (auto old = handed.find(save_id); old != handed.end()) ::close(old->second);
    // The shell holds its own duplicate; the caller still owns `fd` and has to close it.
    handed[save_id] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return true;
}

void FakeShell::recall_save_descriptor(const std::string& label, const std::string& save_id) {
    std::lock_guard lock(m);
    // Noted even when no descriptor is held for that save, so tests see every recall.
    recalled.emplace_back(label, save_id);
    if (auto it = handed.find(save_id); it != handed.end()) {
        ::close(it->second);
        handed.erase(it);
    }
}

FakeShell::~FakeShell() {
    for (auto& [_, fd] : handed) ::close(fd);
}

shell::UploadReply FakeShell::upload(const shell::UploadRequest& req, std::string body) {
    shell::UploadRoutes routes;
    {
        // The routes are copied so that the handler runs without `m`; one that calls back into the
        // shell would otherwise deadlock.
        std::lock_guard lock(m);
        routes = upload_routes;
    }
    // The reader cuts the body at its limit, as the GTK one does.
    auto read = [&body](std::uint64_t limit) -> std::optional<std::string_view> {
        // substr stops at the end of the body: of five bytes a limit of 3 gives three, a limit of
        // 10 all five.
        return std::string_view(body).substr(0, limit);
    };
    return shell::handle_upload(routes, "main", req, read);
}

std::optional<fs::path> FakeShell::next_answer(const shell::DialogOptions& o) {
    std::lock_guard lock(m);
    dialogs.push_back(o);
    if (answers.empty()) return dialog_answer;
    auto a = answers.front();
    answers.pop_front();
    return a;
}

std::vector<FakeShell::Emitted> FakeShell::events(const std::string& name) const {
    std::lock_guard lock(m);
    std::vector<Emitted> out;
    for (const auto& e : emitted)
        if (e.event == name) out.push_back(e);
    return out;
}

void FakeShell::clear() {
    std::lock_guard lock(m);
    emitted.clear();
}

FakeShell& fake_shell() {
    static FakeShell* shell = [] {
        // Never deleted, so the application handle pointing to it stays valid until the process
        // ends.
        auto* s = new FakeShell();
        app::set_application_handle(s);
        return s;
    }();
    return *shell;
}

}  // namespace corvane::test_support
