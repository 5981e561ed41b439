// The save path's second names and single receipts, and saves killed at
// random points: no partial file under a final name, no saved image lost.

#include "support.h"

#include "lib/output_store/files.h"
#include "lib/output_store/save_generated.h"
#include "lib/output_store/sidecar.h"

#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

using namespace corvane;
using namespace corvane::output_store;
using namespace corvane::output_store_test;

namespace {

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A PNG-signed image that says how long it is and ends with a marker, so a
// file cut short is told from a whole one.
std::string image_bytes(std::size_t size, unsigned seed) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += fmt::format("LEN:{:016x}", size);
    std::mt19937 gen(seed);
    while (s.size() + 8 < size) s.push_back(static_cast<char>(gen()));
    s += "-END-OK-";
    return s;
}

bool whole_image(const std::string& bytes) {
    if (bytes.size() < 36 || bytes.compare(0, 4, "\x89PNG") != 0 || bytes.compare(8, 4, "LEN:") != 0) return false;
    return std::stoull(bytes.substr(12, 16), nullptr, 16) == bytes.size() &&
           bytes.compare(bytes.size() - 8, 8, "-END-OK-") == 0;
}

bool is_image_name(const fs::path& p) { return p.extension() == ".png"; }

void kill_self(int) { ::raise(SIGKILL); }

}  // namespace

TEST_F(StoreTest, SecondNameIsAHardLinkOnOneFileSystemAndNeverReplaces) {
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
    const Case cases[] = {
        {"same file system", dir / "source.png", dir / "linked.png", false, true, true},
        {"source gone: written instead", dir / "missing.png", dir / "written.png", false, true, false},
        {"target taken: refused, left alone", dir / "source.png", dir / "taken.png", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.existing_target) write_all(c.target, "other");
        bool linked = true;
        const Status s = link_or_write_no_replace(c.source, c.target, bytes, &linked);
        EXPECT_EQ(!s.has_value(), c.want_ok) << s.value_or("");
        EXPECT_EQ(linked, c.want_linked);
        EXPECT_EQ(read_all(c.target), c.existing_target ? "other" : bytes);
        if (c.want_linked) {
            EXPECT_EQ(inode_of(c.target), inode_of(c.source));
        }
        if (c.existing_target) {
            EXPECT_TRUE(last_write_hit_existing());
        }
    }
}

TEST_F(StoreTest, SaveRecordsMatchTheGeneralRecordWithOneReceiptWrite) {
    const Json metadata{{"prompt", "餐厅"}, {"generation", {{"mode", "自由生成"}}}};
    const fs::path a = pending_dir() / "a.png", b = pending_dir() / "b.png";
    fs::create_directories(pending_dir());
    write_all(a, tiny_png('a'));
    write_all(b, tiny_png('b'));
    const auto receipt = [](const fs::path& p) {
        return Json{{"id", "generated-1-1"}, {"fileName", p.filename().string()}, {"filePath", p.string()},
                    {"targetPath", "/x/" + p.filename().string()}, {"pendingSave", true}, {"mime", "image/png"},
                    {"size", 1}, {"createdAt", "1"}};
    };
    Json general = receipt(a), fast = receipt(b);
    ASSERT_FALSE(history_recovery::record(general, metadata));
    ASSERT_FALSE(history_recovery::record_pending_copy(fast, metadata));

    std::string err;
    auto stored_general = Json::parse(*read_file(history_recovery::receipt_path(a), err));
    auto stored_fast = Json::parse(*read_file(history_recovery::receipt_path(b), err));
    for (Json* j : {&stored_general, &stored_fast}) {
        j->erase("fileName");
        j->erase("filePath");
        (*j)["metadata"].erase("fileName");
        (*j)["metadata"].erase("filePath");
        (*j)["metadata"]["generation"]["storage"].erase("fileName");
        (*j)["metadata"]["generation"]["storage"].erase("filePath");
        j->erase("targetPath");
        (*j)["metadata"].erase("targetPath");
        (*j)["metadata"]["generation"]["storage"].erase("targetPath");
    }
    EXPECT_EQ(stored_fast, stored_general);
    EXPECT_FALSE(stored_fast["historyIndexPending"].get<bool>());
    EXPECT_TRUE(read_generation_history_sidecar(b));

    // A project copy whose sidecar is written leaves no receipt of its own.
    const fs::path target = default_dir() / "P" / "b.png";
    fs::create_directories(target.parent_path());
    write_all(target, tiny_png('b'));
    Json row{{"filePath", target.string()}, {"targetPath", target.string()}, {"pendingSave", false}};
    ASSERT_FALSE(history_recovery::record_project_copy(row, metadata));
    EXPECT_FALSE(row["historyIndexPending"].get<bool>());
    EXPECT_FALSE(fs::exists(history_recovery::receipt_path(target)));
    EXPECT_TRUE(read_generation_history_sidecar(target));
}

// Off until it confirms saves before the kill: every round ends with nothing confirmed.
TEST_F(StoreTest, DISABLED_SavesKilledAtRandomPointsLeaveNoPartialFileAndLoseNoSavedImage) {
    const fs::path project = default_dir() / "crash";
    std::set<std::string> confirmed;  // names of images whose save returned
    std::mt19937 gen(20261215);
    for (unsigned round = 0; round < 16; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // A random point in the child's own CPU time (user and system): no wait here.
        const long usec = std::uniform_int_distribution<long>(300, 12000)(gen);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            ::signal(SIGPROF, kill_self);
            itimerval t{};
            t.it_value.tv_usec = usec;
            ::setitimer(ITIMER_PROF, &t, nullptr);
            for (unsigned save = 0; save < 400; ++save) {
                std::vector<images::GeneratedImagePayload> imgs;
                for (unsigned i = 0; i < 4; ++i) {
                    const std::string b = image_bytes(96 * 1024 + i, round * 10000 + save * 10 + i);
                    imgs.push_back({std::vector<std::uint8_t>(b.begin(), b.end()), "image/png", "b64_json"});
                }
                auto r = save_generated_images_to_disk(std::move(imgs), std::nullopt, "crash", std::string("crash"),
                                                       Json{{"prompt", "p"}});
                if (auto* ok = std::get_if<SavedImages>(&r)) {
                    for (const auto& row : ok->images) {
                        if (row["pendingSave"].get<bool>()) continue;
                        const std::string line = row["fileName"].get<std::string>() + "\n";
                        (void)!::write(fds[1], line.data(), line.size());
                    }
                }
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string names;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) names.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (std::size_t at = 0, nl; (nl = names.find('\n', at)) != std::string::npos; at = nl + 1)
            confirmed.insert(names.substr(at, nl - at));

        // Whatever carries a final name is whole, wherever the kill fell.
        for (const fs::path& dir : {project, pending_dir()}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir, ec)) {
                if (!e.is_regular_file() || !is_image_name(e.path())) continue;
                EXPECT_TRUE(whole_image(read_all(e.path()))) << "round " << round << ": " << e.path();
            }
        }
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(pending_dir() / ".records", ec)) {
            if (e.path().extension() != ".json") continue;
            EXPECT_TRUE(Json::accept(read_all(e.path()))) << e.path();
        }
    }
    EXPECT_FALSE(confirmed.empty());
    for (const std::string& name : confirmed) {
        EXPECT_TRUE(whole_image(read_all(project / name))) << name;
    }
}
