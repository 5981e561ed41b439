/*
 * Runs one CAD analysis from start to finish and keeps the process-wide state that other threads
 * use to watch or cancel it. A drawing must first enter the approved set, by a pick or directly;
 * the analysis then copies and hashes it, stores the copy under its hash, runs the normalizer on
 * that copy and files the resulting report. Everything it writes lands in "source", "cache" and
 * "reports" below the project root, and the references it returns are relative to that root.
 * Running children are listed by trimmed job id in a mutex-guarded table, through which a cancel
 * finds the process to signal. A second lock, one per drawing hash, makes analyses of the same
 * drawing take turns.
 */
#include "tarvik_cad/cad_jobs.h"

#include "lib/commands/registry.h"
#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/roots.h"
#include "lib/fs/path_text.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"
#include "shell/shell.h"
#include "tarvik_cad/child.h"

#include <fmt/format.h>
#include <sodium.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace corvane::tarvik_cad {

namespace fs = std::filesystem;

namespace {

using files::errno_text;
using files::path_text;

// Size of the read buffer, 1 MiB. The loops allocate it on the heap, so it takes no room on the
// calling thread's stack.
constexpr std::size_t kChunk = 1'048'576;
// The report is a small summary; this only bounds a hostile one.
constexpr std::uint64_t kMaxReportBytes = 188'743'680;

#if defined(__aarch64__)
// Chosen when the program is compiled: 64-bit ARM gets this name, every other target the x86_64
// one. It is looked for only inside the "binaries" folders.
constexpr const char* kSidecarTriple = "tarvik-cad-normalizer-aarch64-unknown-linux-gnu";
#else
constexpr const char* kSidecarTriple = "tarvik-cad-normalizer-x86_64-unknown-linux-gnu";
#endif

// Guards the set below. The set is allocated once and never freed, so a thread still running at
// process exit cannot meet a destroyed container; the job tables and the lock entries use the same
// pattern.
std::mutex g_picked_mutex;
std::set<fs::path>& picked_paths() {
    static auto* s = new std::set<fs::path>();
    return *s;
}

// Guards both job maps. The functions returning them take no lock themselves, so a caller must
// hold this mutex for as long as it uses the map or an iterator into it.
std::mutex g_jobs_mutex;
std::map<std::string, pid_t>& job_table() {
    static auto* m = new std::map<std::string, pid_t>();
    return *m;
}
// How often each running job has checked its time limit.
std::map<std::string, std::uint64_t>& job_checks() {
    static auto* m = new std::map<std::string, std::uint64_t>();
    return *m;
}

// Removes the entry only while it still names this child: a later analysis
// under the same id has replaced it and owns it now.
void forget_job(const std::string& id, pid_t pid) {
    std::lock_guard lock(g_jobs_mutex);
    auto it = job_table().find(id);
    // The pid comparison also makes repeated calls harmless: the analysis removes its entry before
    // reaping, and the JobEntry destructor then finds nothing left to remove.
    if (it != job_table().end() && it->second == pid) {
        job_table().erase(it);
        job_checks().erase(id);
    }
}

// The table entry of one running child. Declared after the child, so it is
// gone before the child is reaped on every way out, exceptions included.
class JobEntry {
public:
    // Registers the child, replacing any entry under the same id, so a later cancel reaches the
    // newest child. The check count starts again at 0 for it.
    JobEntry(std::string id, pid_t pid) : id_(std::move(id)), pid_(pid) {
        std::lock_guard lock(g_jobs_mutex);
        job_table()[id_] = pid_;
        job_checks()[id_] = 0;
    }
    void checked() {
        std::lock_guard lock(g_jobs_mutex);
        // Counts only while the entry still names this child. After a cancel or a replacement the
        // loop may go on calling this, but it no longer touches the count.
        if (auto it = job_table().find(id_); it != job_table().end() && it->second == pid_) ++job_checks()[id_];
    }
    ~JobEntry() { forget_job(id_, pid_); }
    JobEntry(const JobEntry&) = delete;
    JobEntry& operator=(const JobEntry&) = delete;

private:
    std::string id_;
    pid_t pid_;
};

// One lock per drawing hash: analyses of one drawing share its cache folder.
class HashLock {
public:
    // Analyses holding or waiting for any drawing's lock.
    static int users_of_all() {
        // Sums the holders and the waiters of every drawing. With one analysis running and two
        // waiting on the same hash, the result is 3.
        std::lock_guard g(mutex());
        int n = 0;
        for (const auto& [_, e] : entries()) n += e.users;
        return n;
    }
    // Blocks until no other analysis holds this hash. Must not be nested for one hash on the same
    // thread, as the inner lock would wait for the outer one.
    explicit HashLock(const std::string& sha) : sha_(sha) {
        Entry* e;
        {
            // The user is counted before waiting, under the map's mutex, so the entry cannot be
            // erased while this thread is queued on it. The pointer stays valid after the mutex is
            // released because std::map does not move its nodes.
            std::lock_guard g(mutex());
            e = &entries()[sha_];
            ++e->users;
        }
        // Waits outside the map's mutex; otherwise one busy drawing would block analyses of all
        // the others, and the holder could not get in to release its entry.
        e->m.lock();
        entry_ = e;
    }
    ~HashLock() {
        // Unlocks before the count drops. The count still includes this user, so no other thread
        // can erase the entry in between; the last user to leave erases it.
        entry_->m.unlock();
        std::lock_guard g(mutex());
        if (--entry_->users == 0) entries().erase(sha_);
    }
    HashLock(const HashLock&) = delete;
    HashLock& operator=(const HashLock&) = delete;

private:
    struct Entry {
        std::mutex m;
        int users = 0;
    };
    static std::mutex& mutex() {
        static auto* m = new std::mutex();
        return *m;
    }
    static std::map<std::string, Entry>& entries() {
        static auto* m = new std::map<std::string, Entry>();
        return *m;
    }
    std::string sha_;
    Entry* entry_ = nullptr;
};

// Two lowercase digits per byte, high half first: 0xAB gives 10 and 11, written "ab". A 32-byte
// SHA-256 digest becomes 64 characters.
std::string hex(const unsigned char* d, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[d[i] >> 4]);
        s.push_back(digits[d[i] & 15]);
    }
    return s;
}

// The file calls take C strings that end at the first NUL, so a path containing one would name a
// different file from the text that was checked.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The drawing is hashed while it is copied into a temporary of its own, so
// the name it gets always matches the bytes that were copied.
struct HashedCopy {
    std::string sha;
    fs::path temp;
};

// Copies `src` into a new temporary in `dir` and hashes the same buffers on the way. On success
// the caller owns the temporary and must move or remove it; on failure none is left behind.
Result<HashedCopy> copy_and_hash(const fs::path& src, const fs::path& dir) {
    // The caller passes a canonical path, so a symbolic link as its last component means the path
    // has changed since then; O_NOFOLLOW makes the open fail in that case.
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return fail(fmt::format("打开CAD文件失败: {}", errno_text(errno)));
    struct stat st {};
    // Looks at the open descriptor rather than the path, so the check applies to the very file
    // that will be read.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return fail("CAD_FILE_INVALID: 所选路径不是文件");
    }
    // The temporary lives in the destination folder, which keeps the later rename within one file
    // system. The 4 passed to mkostemps is the length of ".tmp", the part after the X's that stays
    // as it is.
    std::string tmpl = (dir / ".incoming-XXXXXX.tmp").string();
    int out = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (out < 0) {
        // Saved first, because the close that follows may change errno.
        int e = errno;
        ::close(in);
        return fail(fmt::format("复制CAD源文件失败: {}", errno_text(e)));
    }
    HashedCopy copy{{}, fs::path(tmpl)};
    // Common way out while both descriptors are open. Callers format errno into the text before
    // the call, so the closes in here cannot alter the message.
    auto give_up = [&](std::string text) -> Result<HashedCopy> {
        ::close(in);
        ::close(out);
        ::unlink(copy.temp.c_str());
        return fail(std::move(text));
    };
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(kChunk);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(fmt::format("读取CAD文件失败: {}", errno_text(errno)));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // The file may have grown since it was checked.
        if (total > kMaxCadBytes) return give_up("CAD_FILE_SIZE_INVALID: CAD文件为空或超过200MB");
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
        const unsigned char* p = buf.data();
        std::size_t left = static_cast<std::size_t>(n);
        // write may accept fewer bytes than offered, so the rest is offered again until the whole
        // buffer is out. The hash has already taken the full buffer, and the file must end up with
        // the same bytes.
        while (left > 0) {
            ssize_t w = ::write(out, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return give_up(fmt::format("复制CAD源文件失败: {}", errno_text(errno)));
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    // An empty file reaches this point with no read error, so it is refused here. The largest
    // accepted size is exactly 209,715,200 bytes; one more fails inside the loop.
    if (total == 0) return give_up("CAD_FILE_SIZE_INVALID: CAD文件为空或超过200MB");
    // Flushed to disk before the file gets its hash name, so that after a crash the final name
    // does not stand for data that was never written.
    if (::fsync(out) != 0) return give_up(fmt::format("复制CAD源文件失败: {}", errno_text(errno)));
    ::close(in);
    // Both descriptors are finished with here, so this branch removes only the temporary; give_up
    // would close them a second time.
    if (::close(out) != 0) {
        ::unlink(copy.temp.c_str());
        return fail(fmt::format("复制CAD源文件失败: {}", errno_text(errno)));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    copy.sha = hex(digest, sizeof digest);
    return copy;
}

// Moves the temporary into place unless a copy of these bytes is there already.
Done<> commit_source(const fs::path& temp, const fs::path& target) {
    int err = 0;
    // RENAME_NOREPLACE makes the move and the existence check a single step, so an existing copy
    // is never overwritten.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        files::sync_dir(target.parent_path());
        return {};
    }
    err = errno;
    // These errors mean the kernel or file system does not support the flag. A hard link serves
    // instead, since link also fails with EEXIST when the target exists.
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        if (::link(temp.c_str(), target.c_str()) == 0) err = 0;
        else err = errno;
    }
    ::unlink(temp.c_str());
    // EEXIST counts as success because the name is the content's hash. The temporary is gone on
    // every path through this function, so callers have nothing to clean up after it.
    if (err == 0 || err == EEXIST) return {};
    return fail(fmt::format("保存CAD源文件失败: {}", errno_text(err)));
}

// A report copy under a name no earlier analysis used (two in one second get
// "-2", "-3", ...), written whole through a temporary.
Result<fs::path> save_report_copy(const fs::path& dir, const std::string& base, std::string_view bytes) {
    for (int n = 1; n < 1000; ++n) {
        const fs::path target = dir / (n == 1 ? base + ".json" : fmt::format("{}-{}.json", base, n));
        // Skips names already taken without writing anything. This is only a shortcut; the commit
        // below decides, because another analysis may take the name in between.
        if (::access(target.c_str(), F_OK) == 0) continue;
        const fs::path temp = dir / ("." + target.filename().string() + ".tmp");
        ::unlink(temp.c_str());
        if (auto e = files::write_new_file(temp, bytes); !e.ok()) return fail(fmt::format("保存CAD识别报告失败: {}", e.error()));
        int err = files::commit_no_replace(temp, target, bytes);
        if (err == 0) {
            files::sync_dir(dir);
            return target;
        }
        // EEXIST means the name was taken after the check above, so the loop tries the next
        // number. Any other error would not be cured by a new name and ends the attempt.
        if (err != EEXIST) return fail(fmt::format("保存CAD识别报告失败: {}", errno_text(err)));
    }
    return fail(fmt::format("保存CAD识别报告失败: {}", errno_text(EEXIST)));
}

std::string lower_ext(const fs::path& p) { return text::ascii_lower(files::extension_of(p)); }

// One pause of the watch loop. With the manual clock the pause ends when a
// test has moved virtual time on; the child is still looked at every real
// millisecond, so an ended child is noticed without moving time.
void pause_for(runtime::AppClock::duration d) {
    using namespace std::chrono_literals;
    std::this_thread::sleep_for(runtime::AppClock::manual() ? runtime::AppClock::duration(1ms) : d);
}

// Prepares the child's stderr for an error message. Text that is not valid UTF-8 becomes empty,
// and a leading byte order mark (EF BB BF, three bytes) is dropped, followed by a second trim for
// the blanks it was hiding.
std::string failure_message(std::string err) {
    if (!text::is_valid_utf8(err)) return {};
    std::string m(text::trim(err));
    if (m.rfind("\xEF\xBB\xBF", 0) == 0) m = std::string(text::trim(std::string_view(m).substr(3)));
    return m;
}

}  // namespace

AnalyzeCadRequest decode_analyze_request(const Json& j) {
    if (!j.is_object()) throw json_fields::DecodeError(json_fields::invalid_type(j, "struct AnalyzeCadRequest"));
    AnalyzeCadRequest r;
    r.path = field_path(j, "path");
    r.output_dir = field_opt_path(j, "outputDir");
    r.project_name = json_fields::field_string(j, "projectName");
    r.job_id = json_fields::field_string(j, "jobId");
    // A missing or null "options" leaves the field unset, and the normalizer is then given "{}".
    if (auto it = j.find("options"); it != j.end() && !it->is_null()) r.options = *it;
    return r;
}

std::string local_stamp() {
    // Uses the application's wall clock, so a test that controls that clock also controls the
    // names built from it. The result is 15 characters long.
    std::time_t t = std::chrono::system_clock::to_time_t(runtime::AppClock::wall_now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

fs::path project_root(const std::optional<std::string>& output_dir, const std::string& project_name) {
    return output_store::project_generated_dir(output_dir, project_name) / "ZIda";
}

Result<std::string> relative_string(const fs::path& root, const fs::path& path) {
    // Refuses a path outside the root, so a reference never climbs out of the project. With root
    // "/p/ZIda", "/p/ZIda/source/a.dwg" gives "source/a.dwg".
    if (!output_store::path_within(path, root)) return fail("生成项目相对路径失败");
    std::string s = text::utf8_lossy(path.lexically_relative(root).generic_string());
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Judges type, size and extension only, never the contents. The size comes from the caller; a path
// that is not a regular file is refused before its size matters.
Done<> validate_cad_path(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail("CAD_FILE_INVALID: 所选路径不是文件");
    if (size < 1 || size > kMaxCadBytes) return fail("CAD_FILE_SIZE_INVALID: CAD文件为空或超过200MB");
    const std::string ext = files::extension_of(path);
    if (!text::is_valid_utf8(ext) || (lower_ext(path) != "dwg" && lower_ext(path) != "dxf"))
        return fail("CAD_FORMAT_UNSUPPORTED: 仅支持DWG/DXF");
    return {};
}

Result<std::string> sha256_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("打开CAD文件失败: {}", errno_text(errno)));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(kChunk);
    for (;;) {
        // Reads to the end in chunks with no size limit, so memory use stays at one buffer
        // whatever the file's length. An interrupted read is simply repeated.
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(fmt::format("读取CAD文件失败: {}", errno_text(e)));
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
    }
    ::close(fd);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hex(digest, sizeof digest);
}

std::vector<fs::path> sidecar_candidates(shell::Shell* app) {
    // The order of the list is the order of preference. Nothing is checked for existence here, so
    // the result may name files that do not exist.
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("TARVIK_CAD_SIDECAR"); env && *env && text::is_valid_utf8(env))
        candidates.emplace_back(env);
    if (app) {
        const fs::path res = app->folders().resources;
        if (!res.empty()) {
            candidates.push_back(res / kSidecarName);
            candidates.push_back(res / "binaries" / kSidecarName);
            candidates.push_back(res / "binaries" / kSidecarTriple);
        }
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        candidates.push_back(exe.parent_path() / kSidecarName);
        candidates.push_back(exe.parent_path() / "binaries" / kSidecarTriple);
    }
    return candidates;
}

Result<fs::path> resolve_sidecar_path(shell::Shell* app) {
    std::error_code ec;
    // The first regular file wins. The error code is ignored on purpose of the search: a candidate
    // that cannot be examined counts as absent and the next one is tried.
    for (const auto& c : sidecar_candidates(app))
        if (fs::is_regular_file(c, ec)) return c;
    return fail("CAD_SIDECAR_MISSING: CAD解析组件未安装，请重新构建或安装桌面版");
}

void approve_cad_path(const fs::path& canonical) {
    // The set is compared by exact path, so the argument must be canonical; the analysis looks up
    // the canonical form of the path it receives.
    std::lock_guard lock(g_picked_mutex);
    picked_paths().insert(canonical);
}

Result<OrderedJson> pick_cad(shell::Shell& app, bool english) {
    shell::DialogOptions opts;
    opts.title = english ? "Choose a CAD drawing" : "选择CAD图纸";
    opts.english = english;
    opts.filters.push_back({english ? "CAD drawing" : "CAD 图纸", {"dwg", "dxf"}});
    auto chosen = app.pick_file(opts);
    // Cancelling the dialog is a success with a JSON null, which callers must tell apart from an
    // error.
    if (!chosen) return OrderedJson(nullptr);
    std::error_code ec;
    fs::path canonical = fs::canonical(*chosen, ec);
    if (ec) return fail(fmt::format("读取所选CAD路径失败: {}", ec.message()));
    auto st = fs::status(canonical, ec);
    std::uint64_t size = 0;
    // For anything but a regular file the size stays 0, and validation then reports that it is not
    // a file.
    if (!ec && fs::is_regular_file(st)) size = fs::file_size(canonical, ec);
    if (ec) return fail(fmt::format("读取CAD文件信息失败: {}", ec.message()));
    if (auto ok = validate_cad_path(canonical, size); !ok) return fail(ok.error());
    approve_cad_path(canonical);

    std::string name = canonical.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) name = "CAD图纸";
    const std::string ext = files::extension_of(canonical);
    OrderedJson out = OrderedJson::object();
    out["path"] = path_text(canonical);
    out["fileName"] = name;
    out["format"] = text::is_valid_utf8(ext) ? text::ascii_lower(ext) : std::string();
    out["size"] = size;
    return out;
}

// Blocks the calling thread until the child has ended or been stopped, so it does not belong on a
// thread that must stay responsive. Each failure returns an error text, most of them led by a
// fixed code such as CAD_FILE_INVALID.
Result<OrderedJson> analyze_cad_blocking(const AnalyzeCadRequest& request, shell::Shell* app,
                                         const JobLimits& limits) {
    const std::string job_id(text::trim(request.job_id));
    if (job_id.empty()) return fail("CAD_JOB_ID_REQUIRED: 缺少分析任务ID");

    const std::string raw(text::trim(request.path));
    if (has_nul(raw)) return fail(fmt::format("CAD_FILE_INVALID: {}", errno_text(EINVAL)));
    std::error_code ec;
    const fs::path source = fs::canonical(fs::path(raw), ec);
    if (ec) return fail(fmt::format("CAD_FILE_INVALID: {}", ec.message()));
    auto st = fs::status(source, ec);
    std::uint64_t size = 0;
    if (!ec && fs::is_regular_file(st)) size = fs::file_size(source, ec);
    if (ec) return fail(fmt::format("CAD_FILE_INVALID: {}", ec.message()));
    if (auto ok = validate_cad_path(source, size); !ok) return fail(ok.error());
    {
        std::lock_guard lock(g_picked_mutex);
        // Approval is checked on the canonical path, so a link to a picked drawing is accepted and
        // a path nobody picked is refused before any folder is created.
        if (!picked_paths().count(source)) return fail(kPathNotSelected);
    }
    if (auto refused = output_store::refuse_page_folder(request.output_dir); !refused.ok()) return fail(refused.error());

    const fs::path root = project_root(request.output_dir, request.project_name);
    const fs::path source_dir = root / "source";
    fs::create_directories(source_dir, ec);
    if (ec) return fail(fmt::format("创建CAD源文件目录失败: {}", ec.message()));
    // The copy comes before the lock because the lock is keyed by the hash, which is known only
    // once the whole file has been read.
    auto copy = copy_and_hash(source, source_dir);
    if (!copy) return fail(copy.error());
    const std::string sha = copy->sha;
    const std::string ext = lower_ext(source).empty() ? "dwg" : lower_ext(source);
    const fs::path cache_dir = root / "cache" / sha;
    const fs::path reports_dir = root / "reports";
    auto drop_temp = [&] { ::unlink(copy->temp.c_str()); };
    fs::create_directories(cache_dir, ec);
    if (ec) {
        drop_temp();
        return fail(fmt::format("创建CAD缓存目录失败: {}", ec.message()));
    }
    fs::create_directories(reports_dir, ec);
    if (ec) {
        drop_temp();
        return fail(fmt::format("创建CAD报告目录失败: {}", ec.message()));
    }

    // Held until return, covering the child's run and the reading of its report from the shared
    // cache folder. Declared before the child, it is released after the child has been reaped.
    HashLock hash_lock(sha);
    const fs::path source_copy = source_dir / fmt::format("{}.{}", sha, ext);
    if (auto ok = commit_source(copy->temp, source_copy); !ok) return fail(ok.error());

    auto program = resolve_sidecar_path(app);
    if (!program) return fail(program.error());
    std::string options_text;
    try {
        // dump throws when a string in the options is not valid UTF-8, hence the catch.
        options_text = request.options ? request.options->dump() : std::string("{}");
    } catch (const std::exception& e) {
        return fail(fmt::format("CAD参数序列化失败: {}", e.what()));
    }

    // The options travel as one argument holding JSON text. No shell is involved, so quotes and
    // spaces in them or in the paths need no escaping.
    auto child = Child::start(*program, {"analyze", "--input", source_copy.string(), "--output", cache_dir.string(),
                                         "--options", options_text});
    if (!child) return fail(fmt::format("CAD_SIDECAR_START_FAILED: {} ({})", path_text(*program), child.error()));
    const pid_t pid = child->pid();
    JobEntry entry(job_id, pid);

    const auto started = runtime::AppClock::now();
    for (;;) {
        // Emptied on every round: a child that fills a pipe would block on its write and never
        // end.
        child->drain();
        auto ended = child->ended();
        if (!ended) {
            // The child is killed and reaped by its destructor, after it left the table.
            return fail(fmt::format("等待CAD分析失败: {}", ended.error()));
        }
        if (*ended) break;
        // Elapsed time is measured on the application clock. With the defaults of 120 s and a 100
        // ms pause, this is reached about 1,200 times before the limit stops the child.
        if (runtime::AppClock::now() - started > limits.limit) {
            forget_job(job_id, pid);
            child->kill_now();
            child->reap();
            return fail("CAD_ANALYSIS_TIMEOUT: CAD分析超过120秒，已停止");
        }
        entry.checked();
        pause_for(limits.poll);
    }
    // Out of the table before the id is released: a cancel can no longer
    // signal a process id that the system may hand to someone else.
    forget_job(job_id, pid);
    // Collects the exit code and the last of the output; the branch below needs both.
    child->reap();

    // A child ended by a signal, as after a cancel, has no exit code. An empty value also differs
    // from 0, so it lands here and is reported as -1.
    if (child->exit_code() != 0) {
        const int code = child->exit_code().value_or(-1);
        return fail(fmt::format("CAD_ANALYSIS_FAILED({}): {}", code, failure_message(child->err())));
    }
    const fs::path document = cache_dir / "cad-document.json";
    const fs::path report = cache_dir / "recognition-report.json";
    if (!fs::is_regular_file(document, ec) || !fs::is_regular_file(report, ec))
        return fail("CAD_OUTPUT_MISSING: 侧车未生成标准化文档或识别报告");

    auto report_bytes = files::read_file(report, kMaxReportBytes);
    if (!report_bytes) return fail(fmt::format("读取CAD识别报告失败: {}", report_bytes.error()));
    Json summary;
    try {
        // Parsed before the copy is saved, so a report that is not valid JSON leaves nothing in
        // the reports folder.
        summary = Json::parse(*report_bytes);
    } catch (const Json::parse_error& e) {
        return fail(fmt::format("CAD识别报告JSON无效: {}", e.what()));
    }
    // The base name is the time stamp, a dash and the first 12 hash digits, 28 characters in all.
    // Unlike the cache, which is keyed by drawing alone, this keeps one report per analysis.
    auto report_copy = save_report_copy(reports_dir, fmt::format("{}-{}", local_stamp(), sha.substr(0, 12)),
                                        *report_bytes);
    if (!report_copy) return fail(report_copy.error());

    auto source_ref = relative_string(root, source_copy);
    if (!source_ref) return fail(source_ref.error());
    auto document_ref = relative_string(root, document);
    if (!document_ref) return fail(document_ref.error());
    auto report_ref = relative_string(root, *report_copy);
    if (!report_ref) return fail(report_ref.error());

    OrderedJson out = OrderedJson::object();
    // Returned as the caller sent it, while the job table uses the trimmed form.
    out["jobId"] = request.job_id;
    out["sha256"] = sha;
    out["sourceRef"] = *source_ref;
    out["documentRef"] = *document_ref;
    out["reportRef"] = *report_ref;
    out["documentPath"] = path_text(document);
    out["reportPath"] = path_text(*report_copy);
    out["summary"] = to_ordered(std::move(summary));
    return out;
}

Result<bool> cancel_cad_job(const std::string& job_id) {
    // Trimmed as the analysis trims it, so both sides use the same key.
    const std::string id(text::trim(job_id));
    std::lock_guard lock(g_jobs_mutex);
    auto it = job_table().find(id);
    if (it == job_table().end()) return false;
    // Copied out first, since erasing the entry invalidates the iterator.
    const pid_t pid = it->second;
    // The job leaves the table at once, so a second cancel returns false even if the child is
    // still shutting down. The analysis thread keeps watching the child, and its time limit still
    // applies.
    job_table().erase(it);
    // Signalled under the table's lock: the analysis reaps its child only after
    // taking the entry out under this lock, so the id still names that child.
    if (::kill(pid, SIGTERM) != 0) return fail(fmt::format("停止CAD分析任务失败: {}", errno_text(errno)));
    return true;
}

bool job_running(const std::string& job_id) {
    std::lock_guard lock(g_jobs_mutex);
    return job_table().count(std::string(text::trim(job_id))) != 0;
}

std::optional<std::uint64_t> job_limit_checks(const std::string& job_id) {
    std::lock_guard lock(g_jobs_mutex);
    auto it = job_checks().find(std::string(text::trim(job_id)));
    if (it == job_checks().end()) return std::nullopt;
    return it->second;
}

int analyses_at_drawing_locks() { return HashLock::users_of_all(); }

}  // namespace corvane::tarvik_cad
