/*
 * Builds small trees of media files under the fixture's folders and checks what the project
 * listing returns for them, mostly through the list_project_images command and otherwise by
 * calling history_scan::list directly. Modification times are set by offset so the expected order
 * is exact. The cases pin the limit clamp, the sort, the folders and links that are passed over,
 * the difference between a missing root and a root that is a file, and the grants handed to the
 * shell.
 */
#include "support.h"

#include "lib/history_media/history_scan.h"
#include "lib/output_store/roots.h"
#include "lib/output_store/sidecar.h"

using namespace corvane;
using namespace corvane::output_store_test;
using namespace std::chrono_literals;

namespace {

// The base time is taken once, on the first call, so equal offsets give exactly equal times and a
// larger offset means an older file. The time is set after the write, since writing would reset
// it.
void touch(const fs::path& p, int seconds_ago_from_base) {
    write_all(p, "m");
    static const auto base = fs::file_time_type::clock::now();
    fs::last_write_time(p, base - std::chrono::seconds(seconds_ago_from_base));
}

std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["name"]);
    return out;
}

}  // namespace

// A missing limit gives 60, a limit of 0 is raised to 1 instead of meaning none, and 500 is cut to
// 200.
TEST(ProjectListing, EffectiveLimit) {
    EXPECT_EQ(history_scan::effective_limit(std::nullopt), 60u);
    EXPECT_EQ(history_scan::effective_limit(0), 1u);
    EXPECT_EQ(history_scan::effective_limit(7), 7u);
    EXPECT_EQ(history_scan::effective_limit(500), 200u);
}

TEST_F(StoreTest, ListingNewestFirstWithDepthSkipsAndTies) {
    fs::path p = default_dir() / "客厅";
    touch(p / "old.png", 100);
    touch(p / "a.png", 10);
    touch(p / "b.png", 10);  // same time: descending path puts b first
    touch(p / "new.jpg", 1);
    touch(p / "clip.mp4", 5);
    // Excluded files mostly get offset 0, newer than anything listed, so one that slipped through
    // would appear at the front.
    touch(p / "clip.mov", 0);
    touch(p / "notes.txt", 0);
    touch(p / "x" / "y" / "z" / "w" / "deep4.webp", 20);
    // Four folders below the project is still listed, five is not.
    touch(p / "x" / "y" / "z" / "w" / "v" / "deep5.png", 0);
    // The three reserved folder names match in any letter case. The leading dot is no reason by
    // itself, since .other is listed.
    touch(p / ".History-Metadata" / "hidden1.png", 0);
    touch(p / ".HISTORY-ASSETS" / "hidden2.png", 0);
    touch(p / ".history-references" / "hidden3.png", 0);
    touch(p / ".other" / "shown.gif", 30);
    fs::create_symlink(p / "new.jpg", p / "link.png");
    fs::create_directories(p / "sub");
    fs::create_directory_symlink(root, p / "sub" / "loop");

    Outcome o = call("list_project_images", {{"projectName", "客厅"}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    EXPECT_EQ(names(o.json()), (std::vector<std::string>{"new.jpg", "clip.mp4", "b.png", "a.png", "deep4.webp",
                                                         "shown.gif", "old.png"}));
    const Json clip = o.json()[1];
    EXPECT_EQ(clip["mime"], "video/mp4");
    EXPECT_EQ(clip["id"], (p / "clip.mp4").string());
    EXPECT_EQ(clip["file_path"], clip["id"]);
    EXPECT_EQ(clip["file_name"], "clip.mp4");
    EXPECT_EQ(clip["size"], 1);
    EXPECT_EQ(clip["created_at"], std::to_string(clip["modified_ms"].get<std::uint64_t>()));
    // No sidecar was written for the clip, so its metadata is null and not an empty object.
    EXPECT_EQ(clip["metadata"], nullptr);

    Outcome one = call("list_project_images", {{"projectName", "客厅"}, {"limit", 0}});
    EXPECT_EQ(names(one.json()), std::vector<std::string>{"new.jpg"});
    // The cut comes after the sort and the tie rule: b.png takes the last place and a.png drops
    // out.
    Outcome three = call("list_project_images", {{"projectName", "客厅"}, {"limit", 3}});
    EXPECT_EQ(names(three.json()), (std::vector<std::string>{"new.jpg", "clip.mp4", "b.png"}));
}

// Listing changes the disk here: the old sidecar beside the image is moved to its current place,
// and the entry already carries its prompt.
TEST_F(StoreTest, ListingKeyOrderAndLegacySidecarMigration) {
    fs::path p = root / "out";
    touch(p / "a.png", 1);
    write_all(p / "a.png.history.json", R"({"prompt":"旧"})");
    auto r = history_scan::list(p, 60);
    ASSERT_TRUE(r.ok());
    const auto& e = r.value().at(0);
    std::vector<std::string> keys;
    for (auto& [k, v] : e.items()) keys.push_back(k);
    // The expected order is not alphabetical, so this checks the order in which fields are
    // inserted, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "file_name", "file_path", "mime", "size", "modified_ms",
                                              "created_at", "metadata"}));
    EXPECT_EQ(e["metadata"]["prompt"], "旧");
    EXPECT_FALSE(fs::exists(p / "a.png.history.json"));
    EXPECT_TRUE(fs::exists(output_store::generation_history_sidecar_path(p / "a.png")));
}

// A root that does not exist is a project without media and gives an empty list; one that exists
// but is a regular file is an error.
TEST_F(StoreTest, ListingOfMissingOrUnreadableRoots) {
    output_store::approve_output_root(root / "nope");
    Outcome o = call("list_project_images", {{"projectName", "新"}, {"outputDir", (root / "nope").string()}});
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o.json(), Json::array());
    write_all(root / "file", "x");
    auto r = history_scan::list(root / "file", 60);
    ASSERT_TRUE(!r.ok());
    EXPECT_EQ(r.error(), "读取历史目录失败: Not a directory");
}

TEST_F(StoreTest, ListingGrantsOnlyFilesInsideTheProject) {
    fs::path p = root / "out";
    output_store::approve_output_root(p);
    touch(p / "a.png", 1);
    FakeShell shell;
    Outcome o = call("list_project_images", {{"projectName", "x"}, {"outputDir", p.string()}}, &shell);
    ASSERT_TRUE(o.ok());
    // The grant is the canonical path, which can differ from the listed one when the fixture root
    // is reached through a link.
    EXPECT_EQ(shell.allowed, std::vector<fs::path>{fs::canonical(p / "a.png")});
}
