/*
 * Works out where generated media are stored and how their folders and save stamps are named.
 * store_folders is the base: the override wins, then the shell's folders, then the environment.
 * The default and pending folders start from its answer on each call, and so does a project folder
 * unless the caller names an output folder. The override is shared state behind one mutex, and the
 * last save stamp is a process-wide atomic. Only create_private_dir changes the disk.
 */
#include "lib/output_store/folders.h"

#include "lib/app/handle.h"
#include "lib/fs/path_text.h"
#include "runtime/clock.h"
#include "shell/shell.h"
#include "lib/util/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace corvane::output_store {

namespace fs = std::filesystem;

namespace {

std::mutex g_override_mutex;
std::optional<StoreFolders> g_override;

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Expands "$HOME/..." the way xdg-user-dir does; other variables are not expanded.
std::optional<fs::path> user_dirs_documents(const EnvLookup& env) {
    fs::path config;
    auto home = env("HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of $HOME/.config, as the XDG base directory
    // rules ask.
    if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/') config = *x;
    else if (home && !home->empty()) config = fs::path(*home) / ".config";
    else return std::nullopt;
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        const std::string key = "XDG_DOCUMENTS_DIR=";
        // The first line with this key decides: a malformed or relative value there ends the
        // search with nullopt, and later lines are not tried.
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        if (v.size() < 2 || v.front() != '"') return std::nullopt;
        auto close = v.find('"', 1);
        if (close == std::string::npos) return std::nullopt;
        v = v.substr(1, close - 1);
        // "$HOME" is five characters long, so with HOME=/home/u the value $HOME/Docs becomes
        // /home/u plus /Docs.
        if (v.rfind("$HOME", 0) == 0) {
            if (!home) return std::nullopt;
            v = *home + v.substr(5);
        } else if (v.empty() || v.front() != '/') {
            return std::nullopt;
        }
        return fs::path(v);
    }
    return std::nullopt;
}

// Keeps the list in order of preference: a path already present stays at its earlier place.
// Passing nullopt for home turns the home-folder test off.
void push_unique(std::vector<fs::path>& list, fs::path p, const std::optional<std::string>& home) {
    if (p.empty()) return;
    // xdg marks a switched-off folder by pointing it at the home folder itself.
    if (home && fs::path(*home).lexically_normal() == p.lexically_normal()) return;
    for (const auto& q : list)
        if (q == p) return;
    list.push_back(std::move(p));
}

}  // namespace

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v || !text::is_valid_utf8(v)) return std::nullopt;
        return std::string(v);
    };
}

std::vector<fs::path> documents_candidates(const EnvLookup& env) {
    std::vector<fs::path> out;
    auto home = env("HOME");
    if (auto x = env("XDG_DOCUMENTS_DIR"); x && !x->empty()) push_unique(out, fs::path(*x), home);
    if (auto u = user_dirs_documents(env)) push_unique(out, *u, home);
    if (home) {
        // An empty HOME yields the relative candidates, like any present variable.
        push_unique(out, fs::path(*home) / "Documents", std::nullopt);
        push_unique(out, fs::path(*home) / "文档", std::nullopt);
    }
    return out;
}

fs::path local_data_folder(const EnvLookup& env) {
    // A relative XDG_DATA_HOME counts as unset, so the HOME rule on the next line applies.
    if (auto x = env("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/') return fs::path(*x) / kAppIdentifier;
    if (auto h = env("HOME"); h && !h->empty()) return fs::path(*h) / ".local" / "share" / kAppIdentifier;
    return {};
}

// Both paths are compared without a trailing slash: "/home/u/Desktop/" has an empty file name, so
// parent_path cuts it to "/home/u/Desktop". The root has no file name either; it is kept as it is
// and then rejected below.
fs::path desktop_folder(const fs::path& desktop, const fs::path& home) {
    auto normal = [](const fs::path& p) {
        fs::path n = p.lexically_normal();
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    if (desktop.empty() || !desktop.is_absolute()) return {};
    const fs::path d = normal(desktop);
    if (d == d.root_path()) return {};
    if (!home.empty() && d == normal(home)) return {};
    return d;
}

StoreFolders store_folders() {
    {
        // The override is copied out under the lock, so a later change does not reach the caller's
        // copy.
        std::lock_guard lock(g_override_mutex);
        if (g_override) return *g_override;
    }
    auto env = process_env();
    StoreFolders f;
    if (shell::Shell* app = app::application_handle()) {
        shell::Folders sf = app->folders();
        push_unique(f.documents, sf.documents, env("HOME"));
        f.local_data = sf.local_data;
    }
    // The shell's documents folder went in first and so outranks these candidates, which add only
    // paths not yet listed.
    for (auto& c : documents_candidates(env)) push_unique(f.documents, c, std::nullopt);
    if (f.local_data.empty()) f.local_data = local_data_folder(env);
    return f;
}

void set_store_folders_override(std::optional<StoreFolders> folders) {
    std::lock_guard lock(g_override_mutex);
    g_override = std::move(folders);
}

fs::path default_generated_dir() {
    StoreFolders f = store_folders();
    // Only a documents folder that already exists counts. With none, the local-data folder is
    // next, and the working directory is the last resort.
    for (const auto& c : f.documents)
        if (is_dir(c)) return c / "vornhelm" / "image";
    if (!f.local_data.empty()) return f.local_data / "generated";
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec || cwd.empty()) cwd = ".";
    return cwd / "generated";
}

fs::path pending_generated_dir() {
    StoreFolders f = store_folders();
    if (!f.local_data.empty()) return f.local_data / "pending-generated";
    // No home at all: a per-user folder in the temporary folder, created 0700 and
    // checked for ownership by create_private_dir.
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / ("corvane-pending-generated-" + std::to_string(::getuid()));
}

// A non-blank output_dir is the whole answer once trimmed, with no project folder added. The
// project name matters only under the default folder.
fs::path project_generated_dir(const std::optional<std::string>& output_dir,
                               const std::optional<std::string>& project_name) {
    if (output_dir) {
        std::string t(text::trim(*output_dir));
        if (!t.empty()) return fs::path(t);
    }
    return default_generated_dir() / safe_project_folder_name(project_name.value_or(kDefaultProjectName));
}

namespace {
bool replaced_char(char32_t c) {
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
            return true;
        default:
            // Control characters: below the space, then DEL and the range up to 0x9F.
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}
}  // namespace

std::u32string replace_unsafe_chars(std::u32string s) {
    for (auto& c : s)
        if (replaced_char(c)) c = U'-';
    return s;
}

// The steps build on each other: "..a/b.." becomes "..a-b.." and then "a-b". For ". ." stripping
// the dots leaves one blank, which only the second emptiness test catches.
std::string safe_project_folder_name(const std::string& name) {
    std::u32string s = text::trim(replace_unsafe_chars(text::to_u32(name)));
    std::size_t b = s.find_first_not_of(U'.');
    if (b == std::u32string::npos) return kDefaultProjectName;
    std::size_t e = s.find_last_not_of(U'.');
    s = s.substr(b, e - b + 1);
    // A name of dots and spaces only (". .") would leave a folder named by blanks.
    if (text::trim(s).empty()) return kDefaultProjectName;
    // The limit counts code points and is applied before to_utf8, so the cut cannot split a UTF-8
    // sequence.
    if (s.size() > 80) s.resize(80);
    return text::to_utf8(s);
}

std::uint64_t current_timestamp_millis() {
    auto d = runtime::AppClock::wall_now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A negative count cast to unsigned would become a huge stamp.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t next_save_stamp() {
    static std::atomic<std::uint64_t> last{0};
    std::uint64_t now = current_timestamp_millis();
    std::uint64_t prev = last.load();
    std::uint64_t next;
    do {
        // With prev at 1000, a clock reading of 1000 or 990 gives 1001, and 1005 gives 1005. A
        // failed exchange reloads prev, so next is worked out again from the stamp another thread
        // has just taken.
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return next;
}

Done<> create_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail(ec.message());
    // The last folder is made by its own mkdir, so a new one never exists with wider rights than
    // 0700. An entry that is already there is accepted at this point and judged by the checks
    // below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::error_code(errno, std::generic_category()).message());
    struct stat st {};
    // lstat does not follow a link, so a symbolic link at this name fails as ENOTDIR even when it
    // leads to a folder.
    if (::lstat(dir.c_str(), &st) != 0) return fail(std::error_code(errno, std::generic_category()).message());
    if (!S_ISDIR(st.st_mode)) return fail(std::error_code(ENOTDIR, std::generic_category()).message());
    // The fallback name in the shared temporary folder is predictable, so a folder of that name
    // may already belong to another account.
    if (st.st_uid != ::getuid()) return fail(std::error_code(EPERM, std::generic_category()).message());
    if ((st.st_mode & 0077) != 0) ::chmod(dir.c_str(), 0700);
    return {};
}

}  // namespace corvane::output_store
