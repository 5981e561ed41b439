/*
 * Drives the roam video commands (start, append, finish, cancel) as the page would call them, and
 * checks both their JSON answers and the files left on disk. Bytes collect in a hidden ".<session
 * id>.part" file beside the target; finishing turns it into the named video and writes a history
 * sidecar for it. The fixture wraps each command in a small helper, so a test reads as a sequence
 * of calls on a session id. Sessions outlive a single call, so the fixture clears them around each
 * test.
 */
#include "lib/building_editor/roam_video.h"
#include "lib/util/base64.h"
#include "lib/output_store/roots.h"
#include "lib/output_store/sidecar.h"

#include "../output_store/support.h"

using namespace corvane;
using namespace corvane::output_store_test;
namespace b64 = corvane::base64;

namespace {

class VideoTest : public StoreTest {
protected:
    // Resetting on both sides keeps a session left open here, or by an earlier test in the same
    // process, from counting towards the session limit or clashing with a reused id.
    void SetUp() override {
        StoreTest::SetUp();
        building_editor::reset_roam_video_sessions_for_tests();
    }
    void TearDown() override {
        building_editor::reset_roam_video_sessions_for_tests();
        StoreTest::TearDown();
    }
    static Json start_args(const std::string& id, const std::string& name = "漫游录像", const std::string& mime = "video/webm",
                           Json output_dir = nullptr) {
        // A null outputDir selects the default project folder, which is the one project() returns.
        return {{"sessionId", id}, {"fileName", name}, {"mime", mime}, {"projectName", "别墅"}, {"outputDir", output_dir}};
    }
    Outcome start(const std::string& id, const std::string& name = "漫游录像", const std::string& mime = "video/webm",
                  Json output_dir = nullptr) {
        return call("start_roam_video_save", start_args(id, name, mime, std::move(output_dir)));
    }
    Outcome append(const std::string& id, const std::string& bytes) {
        // Chunks travel as base64 inside JSON, so tests pass raw bytes and the helper encodes
        // them.
        return call("append_roam_video_chunk", {{"sessionId", id}, {"chunkBase64", b64::encode(bytes)}});
    }
    Outcome finish(const std::string& id, Json metadata = Json::object()) {
        return call("finish_roam_video_save", {{"sessionId", id}, {"metadata", std::move(metadata)}});
    }
    fs::path project() const { return default_dir() / "别墅"; }
    std::vector<std::string> names_in(const fs::path& dir) const {
        std::vector<std::string> n;
        for (auto& f : files_in(dir)) n.push_back(f.filename().string());
        return n;
    }
};

using Names = std::vector<std::string>;

// 204 bytes in all: 4 leading bytes plus 200 fillers, enough to be cut unevenly into two chunks.
const std::string kWebm = std::string("\x1A\x45\xDF\xA3", 4) + std::string(200, 'w');

}  // namespace

TEST_F(VideoTest, RecordingLandsInTheProjectWithASidecarAndIsListed) {
    ASSERT_EQ(start("r1").json(), Json({{"sessionId", "r1"}}));
    EXPECT_EQ(names_in(project()), Names{".r1.part"});
    EXPECT_EQ(append("r1", kWebm.substr(0, 50)).json(), Json({{"bytesWritten", 50}}));
    // bytesWritten is the running total of the session, not the size of this chunk: 50 bytes, then
    // 154 more, answers 204.
    EXPECT_EQ(append("r1", kWebm.substr(50)).json(), Json({{"bytesWritten", kWebm.size()}}));

    // The page sends its own model and source to show that finish overrides both, while the prompt
    // passes through unchanged.
    Outcome f = finish("r1", {{"prompt", "客厅漫游"}, {"model", "page value"}, {"source", "page"}});
    ASSERT_TRUE(f.ok()) << f.error_text();
    const fs::path video = project() / "漫游录像.webm";
    // The exact match also proves that the .part file is gone. The sidecar does not appear because
    // it sits in a subfolder.
    EXPECT_EQ(names_in(project()), Names{"漫游录像.webm"});
    EXPECT_EQ(read_all(video), kWebm);

    // The ordered form keeps the keys as they were written, so the comparison below pins their
    // order as well as their names.
    const OrderedJson& r = f.ordered();
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (Names{"id", "name", "file_name", "file_path", "mime", "size", "modified_ms", "created_at",
                           "metadata"}));
    EXPECT_EQ(r["id"], video.string());
    EXPECT_EQ(r["file_path"], video.string());
    EXPECT_EQ(r["name"], "漫游录像.webm");
    EXPECT_EQ(r["file_name"], "漫游录像.webm");
    EXPECT_EQ(r["mime"], "video/webm");
    EXPECT_EQ(r["size"], kWebm.size());
    // created_at is the modification time in milliseconds written as a string, whereas modified_ms
    // stays a number.
    EXPECT_EQ(r["created_at"], std::to_string(r["modified_ms"].get<std::uint64_t>()));
    const Json meta{{"model", "漫游录像"}, {"prompt", "客厅漫游"}, {"source", "roam-video-capture"}};
    EXPECT_EQ(Json(r["metadata"]), meta);

    // The sidecar lies where the history store reads it.
    const fs::path sidecar = project() / ".history-metadata" / "漫游录像.webm.history.json";
    EXPECT_EQ(output_store::generation_history_sidecar_path(video), sidecar);
    ASSERT_TRUE(fs::exists(sidecar));
    auto stored = output_store::read_generation_history_sidecar(video);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["source"], "roam-video-capture");
    EXPECT_EQ((*stored)["prompt"], "客厅漫游");

    // And the project's history lists the video with it.
    FakeShell shell;
    Outcome listed = call("list_project_images", {{"projectName", "别墅"}, {"outputDir", nullptr}}, &shell);
    ASSERT_TRUE(listed.ok()) << listed.error_text();
    ASSERT_EQ(listed.json().size(), 1u);
    const Json entry = listed.json()[0];
    EXPECT_EQ(entry["file_path"], video.string());
    EXPECT_EQ(entry["mime"], "video/webm");
    EXPECT_EQ(entry["size"], kWebm.size());
    EXPECT_EQ(entry["metadata"]["source"], "roam-video-capture");
    EXPECT_EQ(entry["metadata"]["model"], "漫游录像");

    // A second recording of that name replaces the first.
    ASSERT_TRUE(start("r2").ok());
    ASSERT_TRUE(append("r2", "second").ok());
    ASSERT_TRUE(finish("r2", nullptr).ok());
    EXPECT_EQ(read_all(video), "second");
    EXPECT_EQ(names_in(project()), Names{"漫游录像.webm"});
}

TEST_F(VideoTest, NamesKindsAndMetadata) {
    // An existing .WEBM ending is kept even with video/mp4, while other names gain .webm. A mime
    // that is not a video type, such as audio/webm or an empty one, becomes video/webm, but codec
    // parameters survive. An empty name falls back to a fixed default, not to the project name,
    // and "a:b" is saved as "a-b". Metadata that is not an object (array, null, text) is dropped,
    // leaving just the two fixed fields; an object is merged with them.
    struct Case {
        std::string name, mime, file, kind;
        Json metadata;
        Json saved;
    } cases[] = {
        {"漫游录像.WEBM", "video/mp4", "漫游录像.WEBM", "video/mp4", Json::array({1}),
         {{"model", "漫游录像"}, {"source", "roam-video-capture"}}},
        {"客厅", "audio/webm", "客厅.webm", "video/webm", nullptr, {{"model", "漫游录像"}, {"source", "roam-video-capture"}}},
        {"", "", "默认项目.webm", "video/webm", "text", {{"model", "漫游录像"}, {"source", "roam-video-capture"}}},
        {"a:b", "video/webm;codecs=vp9", "a-b.webm", "video/webm;codecs=vp9", {{"k", 1}},
         {{"k", 1}, {"model", "漫游录像"}, {"source", "roam-video-capture"}}},
    };
    // Each round reuses the id "n", which works only because a successful finish ends the session.
    for (const auto& c : cases) {
        ASSERT_TRUE(start("n", c.name, c.mime).ok()) << c.name;
        ASSERT_TRUE(append("n", "x").ok());
        Outcome f = finish("n", c.metadata);
        ASSERT_TRUE(f.ok()) << f.error_text();
        EXPECT_EQ(f.json()["file_name"], c.file);
        EXPECT_EQ(f.json()["mime"], c.kind);
        EXPECT_EQ(f.json()["metadata"], c.saved);
        EXPECT_TRUE(fs::exists(project() / c.file));
    }
}

TEST_F(VideoTest, SessionRulesAndLimits) {
    ASSERT_TRUE(start("v0").ok());
    EXPECT_EQ(start("v0").error_text(), "录像会话已经存在");
    // With v0 already open, v1 to v7 make eight sessions, so v8 is the first to be refused.
    for (int i = 1; i < 8; ++i) ASSERT_TRUE(start("v" + std::to_string(i)).ok());
    EXPECT_EQ(start("v8").error_text(), "同时保存的录像数量已达到上限");
    EXPECT_EQ(names_in(project()).size(), 8u);

    // An empty chunk answers 0 without looking the session up.
    EXPECT_EQ(append("unknown", "").json(), Json({{"bytesWritten", 0}}));
    // 16 * 1024 * 1024 bytes, exactly at the limit. The limit counts decoded bytes, since the
    // base64 text of this chunk is over 22 million characters long and still accepted.
    const std::string limit(16'777'216, 'c');
    EXPECT_EQ(append("v0", limit).json(), Json({{"bytesWritten", 16'777'216}}));
    EXPECT_EQ(append("v0", limit + "c").error_text(), "单个录像分块超过 16MB 上限");
    EXPECT_EQ(append("unknown", "x").error_text(), "录像会话不存在或已经结束");
    // A single character is not valid base64. Only the start of the message is compared, because
    // the decoder's detail follows it.
    EXPECT_EQ(call("append_roam_video_chunk", {{"sessionId", "v0"}, {"chunkBase64", "Y"}}).error_text().rfind(
                  "录像分块解码失败: ", 0),
              0u);

    // Finishing without bytes removes the temporary.
    EXPECT_EQ(finish("v1").error_text(), "录像没有产生有效数据");
    EXPECT_FALSE(fs::exists(project() / ".v1.part"));
    // A finish that fails for lack of data still ends the session, so it cannot be retried.
    EXPECT_EQ(finish("v1").error_text(), "录像会话不存在或已经结束");
    EXPECT_EQ(call("cancel_roam_video_save", {{"sessionId", "v2"}}).json(), nullptr);
    EXPECT_FALSE(fs::exists(project() / ".v2.part"));
    // Cancelling twice answers null both times, so the caller need not know whether the session
    // still exists.
    EXPECT_EQ(call("cancel_roam_video_save", {{"sessionId", "v2"}}).json(), nullptr);
    // v1 and v2 have ended, so the session limit is not what refuses this start; the space in the
    // id is.
    EXPECT_EQ(start("bad id").error_text(), "录像会话标识无效");

    // Abandoned sessions expire with their temporaries.
    runtime::AppClock::advance(std::chrono::minutes(11));
    ASSERT_TRUE(start("fresh").ok());
    EXPECT_EQ(names_in(project()), Names{".fresh.part"});
}

TEST_F(VideoTest, OnlyFoldersTheNativeSideHandedOut) {
    const fs::path elsewhere = root / "elsewhere";
    EXPECT_EQ(start("o", "x", "video/webm", elsewhere.string()).error_text(), output_store::kUnapprovedFolder);
    // The refusal must come before any folder is created.
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(start("o", "x", "video/webm", pending_dir().string()).error_text(), output_store::kPendingFolderRefused);

    // A folder chosen in the save-folder dialog is used (and made when missing).
    const fs::path chosen = root / "chosen";
    fs::create_directories(chosen);
    FakeShell shell;
    // Queues the answer the fake folder dialog will give, which is what approves the folder.
    shell.answers.push_back(chosen);
    ASSERT_TRUE(call("select_save_directory", Json::object(), &shell).ok());
    // Only the parent was chosen, so this shows that approval extends to folders beneath it, even
    // ones not yet made.
    const fs::path inside = chosen / "项目A";
    // The leading spaces are trimmed before the path is checked and used.
    ASSERT_TRUE(start("o", "x", "video/webm", "  " + inside.string()).ok());
    ASSERT_TRUE(append("o", "x").ok());
    Outcome f = finish("o");
    ASSERT_TRUE(f.ok()) << f.error_text();
    // The video goes straight into the given folder; no project subfolder is added, unlike with
    // the default location.
    EXPECT_EQ(f.json()["file_path"], (inside / "x.webm").string());
    // Blank counts as none: the default project folder.
    ASSERT_TRUE(start("p", "y", "video/webm", "   ").ok());
    EXPECT_TRUE(fs::exists(project() / ".p.part"));
}
