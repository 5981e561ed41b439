// The save path's second names and single receipts, and saves killed at every
// system call: no partial file under a final name, no stored image lost, and
// nothing left pending after one start.

#include "support.h"
#include "../support/done.h"

#include "history_recovery/sweep.h"
#include "lib/fs/files.h"
#include "lib/output_store/save_generated.h"
#include "lib/output_store/sidecar.h"

#include <fmt/format.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>

using namespace corvane;
using namespace corvane::output_store;
using namespace corvane::output_store_test;
using namespace std::chrono_literals;

namespace {

// lstat reports a symbolic link as itself, so a link never passes for a second name of its target.
// A missing file gives inode 0, which differs from that of a file that exists; the link checks
// below rely on that.
struct stat stat_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

// A PNG-signed image of `size` bytes, different for every seed.
std::string image_bytes(std::size_t size, unsigned seed) {
    // The fixed seed makes the bytes repeatable, so a test rebuilds the expected image from its
    // size and seed instead of keeping it. A size below eight still gives the whole signature.
    std::string s("\x89PNG\r\n\x1a\n", 8);
    std::mt19937 gen(seed);
    while (s.size() < size) s.push_back(static_cast<char>(gen()));
    return s;
}

// The calls that can change what a file or folder holds. A kill before any
// other call leaves the files as a kill before the next of these does.
bool changes_files(long nr) {
    // A call added to the save path has to be listed here to get a kill point of its own. The
    // older calls stand under a condition because some architectures do not define them.
    static const std::set<long> calls{
        SYS_write, SYS_pwrite64, SYS_writev, SYS_openat, SYS_ftruncate, SYS_fsync, SYS_fdatasync, SYS_linkat,
        SYS_renameat, SYS_renameat2, SYS_unlinkat, SYS_mkdirat,
#ifdef SYS_link
        SYS_open, SYS_creat, SYS_link, SYS_rename, SYS_unlink, SYS_mkdir,
#endif
    };
    return calls.count(nr) > 0;
}

// Finished means the child ran to its end and exited with 0 before reaching the chosen call.
// NoTracer means that tracing could not be set up or broke off, or that the child exited with
// another code; the caller then skips the test.
enum class Traced { Killed, Finished, NoTracer };

// Runs `body` in a child process traced system call by system call and kills
// it on entry to its `n`-th call that can change files: that call never runs.
// n = 0, 1, 2, ... reaches every state of the files a kill can leave.
Traced run_killed_at_call(long n, const std::function<void()>& body) {
    // The child starts with a copy of the parent's memory, so body sees the test's clock and
    // variables, but only its changes to files come back. It leaves through _exit so that the
    // parent's exit handlers and buffered output do not run twice.
    const pid_t pid = ::fork();
    if (pid < 0) return Traced::NoTracer;
    if (pid == 0) {
        // After asking to be traced the child stops itself, which gives the parent a moment to set
        // the options before body makes its first call. Without that stop, early calls could go
        // uncounted.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        body();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return Traced::NoTracer;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    // Counts the entries into listed calls seen so far. With n = 2 the first two run and the child
    // is killed on entry to the third.
    long entries = 0;
    // The signal to pass on at the next resume, or 0 for none.
    long deliver = 0;
    for (;;) {
        // Each resume runs the child to the next entry into or exit from a system call. An error
        // breaks out to the kill and wait below, so no stopped child is left behind.
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) break;
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid) break;
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? Traced::Finished : Traced::NoTracer;
        if (WIFSIGNALED(status)) return Traced::Killed;
        // PTRACE_O_TRACESYSGOOD sets bit 0x80 on the stops made for system calls, which tells them
        // from a real SIGTRAP.
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);  // an ordinary signal: hand it on
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) break;
        // One call stops the child twice, so only entries may count. The order of the conditions
        // matters: entries grows only once the first two hold.
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && changes_files(static_cast<long>(info.entry.nr)) &&
            entries++ == n) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return Traced::Killed;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return Traced::NoTracer;
}

}  // namespace

TEST_F(StoreTest, ProjectCopyIsASecondNameOfThePendingCopyAndNeverReplaces) {
    const fs::path dir = default_dir() / "links";
    fs::create_directories(dir);
    const std::string bytes = tiny_png('l');
    write_all(dir / "source.png", bytes);

    struct Case {
        const char* what;
        fs::path source;
        fs::path target;
        bool existing_target;
        bool want_ok;
        bool want_linked;
    };
    // The second source does not exist, so linking cannot work and the bytes passed in are written
    // instead. The third target is planted first and must keep its "other" content.
    const Case cases[] = {
        {"same file system", dir / "source.png", dir / "linked.png", false, true, true},
        {"source gone: written instead", dir / "missing.png", dir / "written.png", false, true, false},
        {"target taken: refused, left alone", dir / "source.png", dir / "taken.png", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.existing_target) write_all(c.target, "other");
        // Starts as true so that the two cases expecting false prove the function sets it.
        bool linked = true;
        const Done<> s = files::link_or_write_no_replace(c.source, c.target, bytes, &linked);
        EXPECT_EQ(s.ok(), c.want_ok) << test_support::error_text(s);
        EXPECT_EQ(linked, c.want_linked);
        EXPECT_EQ(read_all(c.target), c.existing_target ? "other" : bytes);
        // Two names of one file share an inode. The missing source counts as inode 0 and so never
        // equals the written target.
        EXPECT_EQ(stat_of(c.target).st_ino == stat_of(c.source).st_ino, c.want_linked);
        // This reports on the latest write, so it has to be read before another one happens.
        EXPECT_EQ(files::last_write_hit_existing(), c.existing_target);
    }
}

TEST_F(StoreTest, SaveRecordsMatchTheGeneralRecordWithOneReceiptWrite) {
    const Json metadata{{"prompt", "餐厅"}, {"generation", {{"mode", "自由生成"}}}};
    const fs::path a = pending_dir() / "a.png", b = pending_dir() / "b.png";
    fs::create_directories(pending_dir());
    write_all(a, tiny_png('a'));
    write_all(b, tiny_png('b'));
    // Id, size and time are fixed, so receipts for two images differ in their path fields alone.
    const auto receipt = [](const fs::path& p) {
        return Json{{"id", "generated-1-1"}, {"fileName", p.filename().string()}, {"filePath", p.string()},
                    {"targetPath", "/x/" + p.filename().string()}, {"pendingSave", true}, {"mime", "image/png"},
                    {"size", 1}, {"createdAt", "1"}};
    };
    Json general = receipt(a), fast = receipt(b);
    ASSERT_EQ(test_support::error_text(output_store::record(general, metadata)), "");
    ASSERT_EQ(test_support::error_text(output_store::record_pending_copy(fast, metadata)), "");

    auto stored_general = Json::parse(*files::read_file(output_store::receipt_path(a)));
    auto stored_fast = Json::parse(*files::read_file(output_store::receipt_path(b)));
    // The paths differ by design and appear at three levels: the receipt, its metadata and the
    // storage record inside that. With them erased, any other difference between the two ways of
    // recording fails the comparison.
    for (Json* j : {&stored_general, &stored_fast})
        for (Json* o : {j, &(*j)["metadata"], &(*j)["metadata"]["generation"]["storage"]})
            for (const char* k : {"fileName", "filePath", "targetPath"}) o->erase(k);
    EXPECT_EQ(stored_fast, stored_general);
    EXPECT_FALSE(stored_fast["historyIndexPending"].get<bool>());
    // The entries in memory must agree too. A copy of the general one borrows the path fields of
    // the fast one, and then the whole objects are compared.
    EXPECT_EQ(fast, [&] {
        Json g = general;
        for (Json* o : {&g, &g["metadata"], &g["metadata"]["generation"]["storage"]})
            for (const char* k : {"fileName", "filePath", "targetPath"}) (*o)[k] = fast[k];
        return g;
    }());
    EXPECT_TRUE(read_generation_history_sidecar(b));

    // A project copy whose sidecar is written leaves no receipt of its own.
    const fs::path target = default_dir() / "P" / "b.png";
    fs::create_directories(target.parent_path());
    write_all(target, tiny_png('b'));
    Json row{{"filePath", target.string()}, {"targetPath", target.string()}, {"pendingSave", false}};
    ASSERT_EQ(test_support::error_text(output_store::record_project_copy(row, metadata)), "");
    EXPECT_FALSE(row["historyIndexPending"].get<bool>());
    EXPECT_FALSE(fs::exists(output_store::receipt_path(target)));
    EXPECT_TRUE(read_generation_history_sidecar(target));
}

TEST_F(StoreTest, SavedProjectCopyOutlivesItsPendingName) {
    std::vector<images::GeneratedImagePayload> imgs;
    for (unsigned i = 0; i < 2; ++i) {
        const std::string b = image_bytes(4096, i);
        imgs.push_back({std::vector<std::uint8_t>(b.begin(), b.end()), "image/png", "b64_json"});
    }
    auto r = save_generated_images_to_disk(std::move(imgs), std::nullopt, "m", std::string("P"), Json{{"prompt", "p"}});
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& rows = r.value().images;
    ASSERT_EQ(rows.size(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        const fs::path t = rows[i]["filePath"].get<std::string>();
        EXPECT_FALSE(rows[i]["pendingSave"].get<bool>());
        // Comparing inside EXPECT_TRUE keeps a failure from printing the raw image bytes.
        EXPECT_TRUE(read_all(t) == image_bytes(4096, i));
        EXPECT_EQ(stat_of(t).st_nlink, 1u) << "the pending name is gone";
        EXPECT_TRUE(read_generation_history_sidecar(t));
    }
    EXPECT_TRUE(files_in(pending_dir()).empty());
    EXPECT_TRUE(files_in(pending_dir() / ".records").empty());
    EXPECT_TRUE(files_in(pending_dir() / ".history-metadata").empty());
}

// A save cut short after it linked the project copy leaves the pending copy,
// its receipt, and a project copy that is another name of the same file.
TEST_F(StoreTest, RetryOfALinkedSaveDropsThePendingNameButNeverTheOnlyCopy) {
    // plant sets up the project folder as the interrupted save left it, once the pending copy and
    // its receipt exist.
    struct Case {
        const char* what;
        std::function<void(const fs::path& cached, const fs::path& target)> plant;
        bool saved;  // else refused, the pending copy kept
    };
    // In the symbolic link case the project name only leads back to the pending file. Dropping the
    // pending copy there would destroy the only image, so the retry has to refuse.
    const Case cases[] = {
        {"project copy linked", [](auto& c, auto& t) { fs::create_hard_link(c, t); }, true},
        {"project copy missing", [](auto&, auto&) {}, true},
        {"project name is a symbolic link to the pending copy", [](auto& c, auto& t) { fs::create_symlink(c, t); },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name for each case keeps the files of one from being found by the next.
        const std::string name = fmt::format("m-{}-1.png", ++n);
        const fs::path cached = pending_dir() / name, target = default_dir() / "P" / name;
        fs::create_directories(target.parent_path());
        fs::create_directories(pending_dir());
        const std::string bytes = image_bytes(2048, static_cast<unsigned>(n));
        write_all(cached, bytes);
        Json receipt{{"id", name},     {"fileName", name},   {"filePath", cached.string()}, {"targetPath", target.string()},
                     {"pendingSave", true}, {"mime", "image/png"}, {"size", bytes.size()},  {"createdAt", "1"}};
        ASSERT_EQ(test_support::error_text(output_store::record_pending_copy(receipt, Json{{"prompt", "p"}})), "");
        c.plant(cached, target);

        Outcome o = call("retry_history_save", {{"filePath", cached.string()}, {"metadata", receipt}});
        EXPECT_EQ(o.ok(), c.saved) << o.error_text();
        // symlink_status looks at the name itself and does not follow it. A saved case must have
        // lost both the pending name and its receipt; a refused one keeps both.
        EXPECT_EQ(fs::exists(fs::symlink_status(cached)), !c.saved);
        EXPECT_EQ(fs::exists(output_store::receipt_path(cached)), !c.saved);
        if (!c.saved) continue;
        EXPECT_TRUE(read_all(target) == bytes);
        EXPECT_TRUE(read_generation_history_sidecar(target));
        // Retrying in place names one entry two ways: it stays.
        const fs::path spelt = target.parent_path() / "." / name;
        // The path text differs from the stored one, but both lead to the same directory entry. A
        // retry that compared only the text would take the image for an old copy and delete it.
        Outcome again = call("retry_history_save", {{"filePath", spelt.string()}, {"metadata", o.json()}});
        EXPECT_TRUE(again.ok()) << again.error_text();
        EXPECT_TRUE(read_all(target) == bytes);
    }
}

TEST_F(StoreTest, SaveKilledAtEveryCallLosesNoStoredImageAndLeavesNothingAfterOneStart) {
    constexpr unsigned kImages = 2;
    constexpr std::size_t kSize = 64 * 1024;
    std::set<unsigned> stored_before;  // images stored somewhere at the previous kill point
    bool finished = false;
    long n = 0;
    // n moves the kill one call further on each round until a run finishes. The cap only stops a
    // save that never does.
    for (; n < 5000 && !finished; ++n) {
        SCOPED_TRACE(fmt::format("killed at call {}", n));
        // The clock is advanced in the parent before the fork, so the child inherits the new time.
        runtime::AppClock::advance(1s);  // each run of the client saves under new names
        // A project folder of its own for each round means that images found there come from this
        // kill point.
        const std::string project_name = fmt::format("P{}", n);
        const fs::path project = default_dir() / project_name;
        const Json record{{"generation", {{"storage", {{"directory", project.string()}}}}}};
        // The result of the save dies with the child, so the checks below go by the files alone.
        const Traced run = run_killed_at_call(n, [&] {
            std::vector<images::GeneratedImagePayload> imgs;
            for (unsigned i = 0; i < kImages; ++i) {
                const std::string b = image_bytes(kSize, i);
                imgs.push_back({std::vector<std::uint8_t>(b.begin(), b.end()), "image/png", "b64_json"});
            }
            (void)save_generated_images_to_disk(std::move(imgs), std::nullopt, "m", project_name, record);
        });
        if (run == Traced::NoTracer) GTEST_SKIP() << "system calls cannot be traced here";
        // A finished run still goes through the checks below, because the loop condition is tested
        // only afterwards.
        finished = run == Traced::Finished;

        // Whatever carries a final name is whole, wherever the kill fell.
        std::set<unsigned> stored;
        // The pending folder is shared by the rounds, but each one must end with it empty, so what
        // is found there belongs to this run.
        for (const fs::path& dir : {project, pending_dir()})
            for (const fs::path& f : files_in(dir)) {
                // Only files with the final extension are held to being whole.
                if (f.extension() != ".png") continue;
                const std::string got = read_all(f);
                bool whole = false;
                // A truncated or mixed file equals none of the expected images and leaves whole
                // false.
                for (unsigned i = 0; i < kImages; ++i)
                    if (got == image_bytes(kSize, i)) whole = true, stored.insert(i);
                EXPECT_TRUE(whole) << f;
            }
        for (const fs::path& f : files_in(pending_dir() / ".records"))
            if (f.extension() == ".json") {
                EXPECT_TRUE(Json::accept(read_all(f))) << f;
            }
        // A later kill may not store less: if a kill at call 12 left image 0 on disk, a kill at
        // call 13 must leave it too.
        for (unsigned i : stored_before) EXPECT_TRUE(stored.count(i)) << "image " << i << " was lost";
        if (finished) {
            EXPECT_EQ(stored.size(), kImages);
        }

        start_once_and_retry_every_pending(root, record);
        // A fatal failure inside the helper returns from the helper only, so it has to be checked
        // here.
        if (HasFatalFailure()) break;

        // Every image stored before the kill is in the project folder with its history.
        std::set<unsigned> in_project;
        for (const fs::path& f : files_in(project)) {
            for (unsigned i = 0; i < kImages; ++i)
                if (read_all(f) == image_bytes(kSize, i)) in_project.insert(i);
            EXPECT_TRUE(read_generation_history_sidecar(f)) << f;
            // A second link would mean that the pending name, or another one, still exists.
            EXPECT_EQ(stat_of(f).st_nlink, 1u) << f;
        }
        // The sets must be equal: nothing stored before the kill may be missing, and nothing may
        // appear that was not stored then.
        EXPECT_EQ(in_project, stored);
        EXPECT_TRUE(files_in(pending_dir()).empty());
        stored_before = stored;
        // Leftovers of a failed round would spoil the next ones, so the loop stops at the first
        // bad kill point, which the trace names.
        if (HasFailure()) break;
    }
    EXPECT_TRUE(finished) << "the save never ran to its end";
    // If the tracer matched no calls, the first run would finish at once and the loop would end
    // with n = 1, having tested no kill.
    EXPECT_GT(n, 20) << "too few kill points to mean anything";
}
