/*
 * Runs the history sidecar's writer and reader against real files in the fixture's temporary
 * folder. The tests fix where the sidecar lies, its exact text, which neighbouring files a write
 * or read removes, and what happens at the size limit or when the disk refuses. Several tests
 * build on the file that an earlier step left behind, so the order of steps within a test matters.
 */
#include "support.h"
#include "../support/done.h"

#include "lib/output_store/sidecar.h"

using namespace corvane;
using namespace corvane::output_store;
using namespace corvane::output_store_test;

TEST_F(StoreTest, SidecarPathsBesideTheMedia) {
    EXPECT_EQ(generation_history_sidecar_path("/p/a.png"), fs::path("/p/.history-metadata/a.png.history.json"));
    // A bare name has no parent folder, so "." stands in for it. Path equality compares element by
    // element without normalizing, so dropping the "./" would fail here.
    EXPECT_EQ(generation_history_sidecar_path("a.png"), fs::path("./.history-metadata/a.png.history.json"));
    // The trailing slash leaves the file name empty, and the fixed name generated-image takes its
    // place.
    EXPECT_EQ(generation_history_sidecar_path("/p/"), fs::path("/p/.history-metadata/generated-image.history.json"));
    EXPECT_EQ(legacy_generation_history_sidecar_path("/p/a.png"), fs::path("/p/a.png.history.json"));
}

TEST_F(StoreTest, SidecarWriteAddsNamesPrettyPrintsAndLeavesNoTemporaries) {
    fs::path media = root / "p" / "a.png";
    write_all(media, "img");
    ASSERT_EQ(test_support::error_text(write_generation_history_sidecar(media, Json{{"prompt", "客厅"}, {"b", 1}, {"a", true}})), "");
    fs::path sc = root / "p" / ".history-metadata" / "a.png.history.json";
    std::string text = read_all(sc);
    EXPECT_EQ(text, "{\n  \"a\": true,\n  \"b\": 1,\n  \"imageFileName\": \"a.png\",\n  \"imageFilePath\": \"" +
                        media.string() + "\",\n  \"prompt\": \"客厅\"\n}");
    // Listing the whole folder catches a leftover under whatever name, not just a known suffix.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(sc.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.png.history.json"});

    // Non-objects are stored as they are.
    ASSERT_EQ(test_support::error_text(write_generation_history_sidecar(media, Json::array({1, 2}))), "");
    EXPECT_EQ(*read_generation_history_sidecar(media), Json::array({1, 2}));
    ASSERT_EQ(test_support::error_text(write_generation_history_sidecar(media, "text")), "");
    EXPECT_EQ(*read_generation_history_sidecar(media), "text");
}

TEST_F(StoreTest, SidecarWriteDeletesLegacyAndRestoresALoneBackup) {
    fs::path media = root / "a.png";
    write_all(media, "img");
    write_all(root / "a.png.history.json", R"({"old":1})");
    ASSERT_EQ(test_support::error_text(write_generation_history_sidecar(media, Json{{"v", 2}})), "");
    EXPECT_FALSE(fs::exists(root / "a.png.history.json"));

    // A crash of an older writer between its two renames left only the backup.
    fs::path sc = generation_history_sidecar_path(media);
    // Moving the sidecar away leaves v = 2 in the backup alone. The read must return it and also
    // rename it back, which the two existence checks below confirm.
    fs::rename(sc, root / ".history-metadata" / "a.png.history.json.bak");
    EXPECT_EQ((*read_generation_history_sidecar(media))["v"], 2);
    EXPECT_TRUE(fs::exists(sc));
    EXPECT_FALSE(fs::exists(root / ".history-metadata" / "a.png.history.json.bak"));
}

TEST_F(StoreTest, SidecarWriteFailuresKeepTheOldSidecar) {
    fs::path media = root / "a.png";
    ASSERT_EQ(test_support::error_text(write_generation_history_sidecar(media, Json{{"v", 1}})), "");
    // The sidecar name taken by a non-empty folder: the final rename fails.
    fs::path other = root / "b.png";
    // The child "x" matters: an empty folder could be cleared away by a plain remove.
    fs::create_directories(generation_history_sidecar_path(other) / "x");
    auto s = write_generation_history_sidecar(other, Json{{"v", 1}});
    ASSERT_FALSE(s.ok());
    // rfind with position 0 is a prefix test; the text after the colon is left open because it
    // depends on the system.
    EXPECT_EQ(s.error().rfind("保存生成历史详情失败 " + generation_history_sidecar_path(other).string() + ": ", 0), 0u) << s.error();
    EXPECT_FALSE(fs::exists(root / ".history-metadata" / "b.png.history.json.tmp"));
    EXPECT_EQ((*read_generation_history_sidecar(media))["v"], 1);

    // A regular file holds the folder's name, so the write already fails at creating the folder.
    write_all(root / "blocked" / ".history-metadata", "a file in the folder's place");
    s = write_generation_history_sidecar(root / "blocked" / "c.png", Json::object());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("创建生成历史日志目录失败 " + (root / "blocked" / ".history-metadata").string() + ": ", 0), 0u);
}

TEST_F(StoreTest, SidecarSizeEdges) {
    fs::path media = root / "a.png";
    fs::path sc = generation_history_sidecar_path(media);
    // A JSON string whose file is exactly the limit, and one byte more.
    std::string exact = "\"" + std::string(kSidecarMaxBytes - 2, 'x') + "\"";
    // The two quotes count towards the size, hence the limit minus 2 letters.
    write_all(sc, exact);
    EXPECT_TRUE(read_generation_history_sidecar(media));
    // Trailing white space is valid JSON, so only the size can make this read fail.
    write_all(sc, exact + " ");
    EXPECT_FALSE(read_generation_history_sidecar(media));

    // The writer refuses what the reader would ignore.
    auto s = write_generation_history_sidecar(media, Json{{"p", std::string(kSidecarMaxBytes, 'y')}});
    ASSERT_FALSE(s.ok());
    // The text p alone fills the limit, so its quotes, key and braces push the result over it. The
    // refusal comes before the existing sidecar is replaced.
    EXPECT_EQ(s.error().rfind("生成历史详情序列化失败: ", 0), 0u) << s.error();
    EXPECT_EQ(read_all(sc), exact + " ");  // untouched
    EXPECT_EQ(test_support::error_text(write_generation_history_sidecar(media, std::string(kSidecarMaxBytes - 2, 'z'))), "");
}

TEST_F(StoreTest, SidecarReadMigratesLegacyOnce) {
    fs::path media = root / "a.png";
    write_all(media, "img");
    write_all(root / "a.png.history.json", R"({"prompt":"旧"})");
    // This one read returns the legacy content, writes the new sidecar and deletes the legacy
    // file.
    auto v = read_generation_history_sidecar(media);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Json({{"prompt", "旧"}}));  // as read, without the added names
    EXPECT_FALSE(fs::exists(root / "a.png.history.json"));
    auto migrated = Json::parse(read_all(generation_history_sidecar_path(media)));
    EXPECT_EQ(migrated["imageFileName"], "a.png");
    EXPECT_EQ(migrated["prompt"], "旧");
    // The second read is served from the migrated file, so it shows the path that the first result
    // lacked.
    EXPECT_EQ((*read_generation_history_sidecar(media))["imageFilePath"], media.string());
}

// With an unparsable new sidecar the legacy content is still returned, but nothing is migrated:
// both files stay as they were. With neither file present the read gives an empty result.
TEST_F(StoreTest, SidecarReadFallsBackToLegacyWithoutTouchingAnUnparsableNewOne) {
    fs::path media = root / "a.png";
    write_all(generation_history_sidecar_path(media), "{broken");
    write_all(root / "a.png.history.json", R"({"prompt":"旧"})");
    EXPECT_EQ((*read_generation_history_sidecar(media))["prompt"], "旧");
    EXPECT_EQ(read_all(generation_history_sidecar_path(media)), "{broken");
    EXPECT_TRUE(fs::exists(root / "a.png.history.json"));
    EXPECT_FALSE(read_generation_history_sidecar(root / "none.png"));
}
