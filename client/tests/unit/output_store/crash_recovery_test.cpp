// A save killed at any point, then one start of the client: the start sweeps
// old temporaries, and one retry of each listed image leaves nothing pending.

#include "support.h"

#include "history_recovery/sweep.h"
#include "lib/output_store/save_generated.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

using namespace corvane;
using namespace corvane::history_recovery;
using namespace corvane::output_store;
using namespace corvane::output_store_test;
using namespace std::chrono_literals;


// The sweep deletes by name, so a pattern that is too wide would destroy user files. Attempt
// numbers run from 1 to 3, which makes a.png.4.part foreign, and a .json.tmp name counts only
// inside a sidecar folder.
TEST(TemporaryNames, OnlyOurOwnWritersNames) {
    struct Case {
        const char* name;
        bool sidecar_folder;
        bool ours;
    } cases[] = {
        {"a.png.1.part", false, true},          {"a.img.3.part", false, true},
        {"k.json.2.part", false, true},         {"3D截图-1-1.png.part", false, true},
        {".corvane-save-12-34.tmp", false, true}, {"a.png.json.tmp", true, true},
        {"a.png.json.tmp", false, false},       {"a.png.json.bak", true, false},  // may be the only copy
        {"a.png", false, false},                {"notes.part", false, false},
        {"a.png.4.part", false, false},         {"download.tmp", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(our_temporary_name(c.name, c.sidecar_folder), c.ours) << c.name;
}

// Plants three temporaries, in the project, sidecar and record folders, beside a .bak file and an
// image that must both survive.
TEST_F(StoreTest, StartSweepsOnlyOldTemporaries) {
    const fs::path project = default_dir() / "P" / "自由生成";
    write_all(project / "a.png.1.part", "x");
    write_all(project / ".history-metadata" / "a.png.json.tmp", "x");
    write_all(project / ".history-metadata" / "a.png.json.bak", "x");
    write_all(project / "b.png", tiny_png());
    write_all(pending_dir() / ".records" / "k.json.2.part", "x");
    EXPECT_EQ(sweep_stale_temporaries(), 0u);  // younger than the safe age: a save may be writing them
    // Moving the wall clock makes the files look two hours old without waiting or changing their
    // time stamps.
    runtime::AppClock::jump_wall(2h);
    EXPECT_EQ(sweep_stale_temporaries(), 3u);
    EXPECT_TRUE(temporaries_under(root).empty());
    EXPECT_TRUE(fs::exists(project / ".history-metadata" / "a.png.json.bak"));
    EXPECT_TRUE(fs::exists(project / "b.png"));
}

// Kills a saving client at 60 arbitrary points and lets the leftovers pile up, then expects a
// single start with one retry per pending image to clear them all.
TEST_F(StoreTest, KilledSavesLeaveNothingStaleAfterOneStart) {
    const fs::path project = default_dir() / "P";
    const Json record{{"generation", {{"storage", {{"directory", project.string()}}}}}};
    // A fixed seed repeats the same series of delays. The exact point of each kill still varies
    // with the scheduler.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 60; ++round) {
        runtime::AppClock::advance(1s);  // each run of the client saves under new names
        const bool killed = kill_once_under_way(
            [&](auto under_way) {
                // Reported before the first save, so the kill can also land in the middle of that
                // one.
                under_way();
                // The loop has no exit of its own; the kill ends it. The salt runs from a to z and
                // starts over, so consecutive saves carry different image bytes.
                for (char salt = 'a';; salt = salt == 'z' ? 'a' : static_cast<char>(salt + 1)) {
                    std::vector<images::GeneratedImagePayload> images;
                    // The extra last byte makes the two images of one save differ, so they cannot
                    // be taken for the same content.
                    for (char k : {'1', '2'}) {
                        std::string b = tiny_png(salt);
                        b += k;
                        images.push_back({std::vector<std::uint8_t>(b.begin(), b.end()), "image/png", "b64_json"});
                    }
                    (void)output_store::save_generated_images_to_disk(std::move(images), std::nullopt, "m",
                                                                      std::string("P"), record);
                }
            },
            // A random point of the save loop.
            [&] {
                // Yields between 0 and 4000 times before the kill. Zero strikes at once, while
                // larger numbers let the saver get further.
                for (int spins = std::uniform_int_distribution<int>(0, 4000)(rng); spins > 0; --spins) ::sched_yield();
            });
        ASSERT_TRUE(killed);
    }

    // Runs after all rounds and not after each one, so the recovery has to cope with the remains
    // of many broken saves together.
    start_once_and_retry_every_pending(root, record);
}
