#pragma once

// Shared fixture of the output-store tests: a temporary home, documents and
// local-data folder and the manual clock; sample files; the shared fake shell
// and command caller.

#include "history_recovery/recovery.h"
#include "history_recovery/sweep.h"
#include "lib/output_store/receipts.h"
#include "lib/commands/registry.h"
#include "lib/images/payloads.h"
#include "lib/output_store/folders.h"
#include "runtime/clock.h"

#include "../support/commands.h"
#include "../support/fake_shell.h"
#include "../support/files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace corvane::output_store_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using test_support::read_all;
using test_support::write_all;

// An environment of exactly these variables.
inline output_store::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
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

// An image as the gateway's answer gives it.
inline images::GeneratedImagePayload payload(const std::string& bytes, std::string mime = "image/png") {
    return {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(mime), "b64_json"};
}

// Leaves the recovery lock usable for the next test, however this one ends.
struct LockReset {
    ~LockReset() { output_store::RECOVERY_IO.set_broken_for_tests(false); }
};

using test_support::call;
using test_support::FakeShell;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::make_temp_dir("corvane-store");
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


// A child process running `work(under_way)`: it calls under_way() once its writes have begun and
// never returns. Once it has, `at_random_point()` runs here and the child is killed; false when
// the child ended or never got under way.
template <class Work, class Then>
bool kill_once_under_way(Work work, Then at_random_point) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(ready[0]);
        work([fd = ready[1]] { (void)!::write(fd, "r", 1); });
        ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    const bool under_way = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (under_way) at_random_point();
    ::kill(child, SIGKILL);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && under_way;
}

// Our writers' temporaries anywhere under `dir`.
inline std::vector<fs::path> temporaries_under(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() &&
            history_recovery::our_temporary_name(it->path().filename().string(),
                                                 it->path().parent_path().filename() == ".history-metadata"))
            out.push_back(it->path());
    return out;
}

// One start of the client after saves were killed, long enough after them for
// every temporary to be old: the sweep, then one retry of each listed image as
// the page makes it. Nothing may be left pending or half written.
inline void start_once_and_retry_every_pending(const fs::path& root, const Json& record) {
    using namespace std::chrono_literals;
    runtime::AppClock::jump_wall(2h);
    (void)history_recovery::sweep_stale_temporaries();
    EXPECT_TRUE(temporaries_under(root).empty());
    Outcome listed = call("list_pending_history", Json::object());
    ASSERT_TRUE(listed.ok()) << listed.error_text();
    for (const Json& entry : listed.json()) {
        // The page's retry hands back the entry and, for a bare cached copy, the generation's record.
        Json meta = entry;
        if (!meta.contains("generation")) meta["generation"] = record["generation"];
        Outcome o = call("retry_history_save", {{"filePath", entry["filePath"]}, {"metadata", meta}});
        EXPECT_TRUE(o.ok()) << o.error_text() << " " << entry.dump();
    }
    Outcome after = call("list_pending_history", Json::object());
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after.json().empty()) << after.json().dump();
    EXPECT_TRUE(temporaries_under(root).empty());
}

}  // namespace corvane::output_store_test
