// project.json: written through a temporary and a rename, with one backup of
// a version 2 record, itself written through a temporary.

#include "support.h"

#include "lib/output_store/roots.h"
#include "tarvik_cad/project_store.h"

using namespace corvane;
using namespace corvane::tarvik_cad_test;

// Runs the project save and load commands and compares their replies with the files they leave on
// disk. Both helpers send the same project name that root() resolves, so file() and backup() point
// where the commands write. Tests put an earlier state in place by writing project.json directly,
// then save over it and look at the record, the version 2 backup and the temporaries. The base
// fixture sets up a temporary folder for every test, so a backup made in one cannot satisfy or
// spoil another.
class ProjectTest : public CadTest {
protected:
    Outcome save(const Json& project) {
        return test_support::call("tarvik_save_project",
                                  Json{{"request", {{"projectName", "别墅方案"}, {"project", project}}}}, &shell);
    }
    Outcome load() {
        return test_support::call("tarvik_load_project", Json{{"request", {{"projectName", "别墅方案"}}}}, &shell);
    }
    fs::path file() const { return root() / "project.json"; }
    fs::path backup() const { return root() / "project.v2.backup.json"; }
};

TEST_F(ProjectTest, SaveWritesSortedPrettyJsonAndLoadReadsIt) {
    // Loading before the first save succeeds with a null project and still reports the path, so
    // callers can tell "nothing saved yet" from a failed read.
    Outcome never = load();
    ASSERT_TRUE(never.ok()) << never.error_text();
    EXPECT_EQ(never.ordered().dump(), OrderedJson({{"path", file().string()}, {"project", nullptr}}).dump());

    // The walls key comes first here, but Json keeps object keys sorted, so the expected file text
    // starts with version. It is indented by two spaces and has no final newline.
    const Json record = Json::parse(R"({"walls":[{"id":"w1"}],"version":"tarvik-project-v3"})");
    Outcome saved = save(record);
    ASSERT_TRUE(saved.ok()) << saved.error_text();
    EXPECT_EQ(read_all(file()), "{\n  \"version\": \"tarvik-project-v3\",\n  \"walls\": [\n    {\n      \"id\": \"w1\"\n    }\n  ]\n}");
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_FALSE(fs::exists(root() / "project.json.tmp"));
    EXPECT_EQ(saved.json()["path"], file().string());
    EXPECT_EQ(saved.json()["project"], record);

    Outcome loaded = load();
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.json()["project"], record);

    write_all(file(), "{broken");
    // Only the beginning of the message is compared, because the parser's own wording follows the
    // path.
    EXPECT_EQ(load().error_text().rfind("AI建模项目JSON无效 " + file().string() + ": ", 0), 0u);
    write_all(file(), "");
    // Growing an empty file gets one byte past the limit without building the text in memory. The
    // filler is not valid JSON either, so getting the size message shows that the size is checked
    // before parsing.
    fs::resize_file(file(), tarvik_cad::kMaxProjectBytes + 1);
    EXPECT_EQ(load().error_text(), "AI建模项目文件超过80MB，拒绝载入");
}

TEST_F(ProjectTest, VersionTwoRecordIsBackedUpOnceByteForByte) {
    // The spacing and final newline differ from what a save prints, so a backup made by parsing
    // and printing the record again would fail the comparison below.
    const std::string v2 = "{\"version\": \"tarvik-project-v2\", \"walls\": [1, 2]}\n";
    write_all(file(), v2);
    const Json v3{{"version", "tarvik-project-v3"}, {"walls", {1}}};
    ASSERT_TRUE(save(v3).ok());
    EXPECT_EQ(read_all(backup()), v2);
    EXPECT_EQ(Json::parse(read_all(file())), v3);
    EXPECT_FALSE(fs::exists(root() / "project.v2.backup.json.tmp"));

    // A second v2-to-v3 replacement leaves the first backup as it was.
    write_all(file(), "{\"version\": \"tarvik-project-v2\", \"other\": true}");
    ASSERT_TRUE(save(v3).ok());
    EXPECT_EQ(read_all(backup()), v2);
}

TEST_F(ProjectTest, BackupOnlyForAVersionThreeRecordOverAVersionTwoFile) {
    // Each row misses one condition for a backup: the stored text does not parse, the incoming
    // record has no version, the incoming record is still version 2, the stored one is version 1,
    // or the stored value is an array that merely contains the version 2 string.
    struct Case {
        const char* stored;
        Json incoming;
    } cases[] = {
        {"{not json", Json{{"version", "tarvik-project-v3"}}},
        {R"({"version":"tarvik-project-v2"})", Json{{"walls", Json::array()}}},
        {R"({"version":"tarvik-project-v2"})", Json{{"version", "tarvik-project-v2"}}},
        {R"({"version":"tarvik-project-v1"})", Json{{"version", "tarvik-project-v3"}}},
        {R"(["tarvik-project-v2"])", Json{{"version", "tarvik-project-v3"}}},
    };
    for (const auto& c : cases) {
        write_all(file(), c.stored);
        Outcome o = save(c.incoming);
        // The save must succeed even over a file that does not parse; an unreadable old record
        // does not block its replacement.
        ASSERT_TRUE(o.ok()) << o.error_text();
        EXPECT_FALSE(fs::exists(backup())) << c.stored << " <- " << c.incoming.dump();
        EXPECT_EQ(Json::parse(read_all(file())), c.incoming);
    }
}

TEST_F(ProjectTest, BackupTemporaryNeverFollowsALink) {
    const std::string v2 = R"({"version":"tarvik-project-v2"})";
    write_all(file(), v2);
    write_all(dir / "victim", "keep me");
    // Both temporary names already exist as links to the victim file. Opening either one for
    // writing through the link would replace "keep me".
    fs::create_symlink(dir / "victim", root() / "project.v2.backup.json.tmp");
    fs::create_symlink(dir / "victim", root() / "project.json.tmp");
    ASSERT_TRUE(save(Json{{"version", "tarvik-project-v3"}}).ok());
    EXPECT_EQ(read_all(dir / "victim"), "keep me");
    EXPECT_EQ(read_all(backup()), v2);
    // symlink_status looks at the entry itself, so this fails if the planted link was renamed into
    // place as project.json.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
}

TEST_F(ProjectTest, OversizedRecordIsRefusedBeforeAnythingIsWritten) {
    // {"a": "<text>"} pretty-printed is 13 bytes around the text.
    const std::size_t text = tarvik_cad::kMaxProjectBytes + 1 - 13;
    Json big{{"a", std::string(text, 'x')}};
    // Confirms the arithmetic above: 10 bytes precede the text and 3 follow it, which makes the
    // printed record exactly one byte too long. The two-space form is measured because that is the
    // form written to disk.
    ASSERT_EQ(big.dump(2).size(), tarvik_cad::kMaxProjectBytes + 1);
    EXPECT_EQ(save(big).error_text(), "AI建模项目超过80MB，请删除过多的内联渲染记录后重试");
    // Not even the project folder is created, so the size is checked before any directory is made.
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(ProjectTest, FolderTheUserNeverChoseIsRefused) {
    const fs::path elsewhere = dir / "elsewhere";
    Outcome o = test_support::call(
        "tarvik_save_project",
        Json{{"request", {{"projectName", "p"}, {"outputDir", elsewhere.string()}, {"project", Json::object()}}}},
        &shell);
    EXPECT_EQ(o.error_text(), output_store::kUnapprovedFolder);
    EXPECT_FALSE(fs::exists(elsewhere));

    output_store::approve_output_root(elsewhere);
    // The approved folder is sent with a space on both sides and must still match its approval,
    // and the file must land in the folder without those spaces.
    o = test_support::call(
        "tarvik_save_project",
        Json{{"request", {{"projectName", "p"}, {"outputDir", " " + elsewhere.string() + " "}, {"project", Json::object()}}}},
        &shell);
    ASSERT_TRUE(o.ok()) << o.error_text();
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "ZIda" / "project.json"));
}
