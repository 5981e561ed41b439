#include "fixtures.h"

#include "lib/building_editor/commands.h"
#include "lib/building_editor/model_export.h"
#include "lib/building_editor/roam_video.h"
#include "lib/building_editor/staging_ring.h"
#include "lib/util/base64.h"

#include "../output_store/support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

using namespace corvane;
using namespace corvane::output_store_test;
using namespace corvane::building_editor_test;
namespace b64 = corvane::base64;
namespace staging_ring = corvane::building_editor::staging_ring;

namespace {

class ExportTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        building_editor::reset_model_export_sessions_for_tests();
        building_editor::set_export_total_limit_for_tests(std::nullopt);
        out = root / "out";
        fs::create_directories(out);
    }
    void TearDown() override {
        building_editor::reset_model_export_sessions_for_tests();
        building_editor::set_export_total_limit_for_tests(std::nullopt);
        StoreTest::TearDown();
    }
    Json start_args(const std::string& id, const std::string& format = "glb", const std::string& name = "模型") {
        return {{"sessionId", id}, {"format", format}, {"suggestedName", name}, {"outputDir", nullptr},
                {"projectName", "项目"}};
    }
    Outcome start(const std::string& id, const fs::path& answer, const std::string& format = "glb",
                  const std::string& name = "模型") {
        shell.answers.push_back(answer);
        return call("start_model_export_save", start_args(id, format, name), &shell);
    }
    Outcome append(const std::string& id, const std::string& bytes) {
        return call("append_model_export_chunk", {{"sessionId", id}, {"chunkBase64", b64::encode(bytes)}});
    }
    Outcome finish(const std::string& id) { return call("finish_model_export_save", {{"sessionId", id}}); }
    Outcome cancel(const std::string& id) { return call("cancel_model_export_save", {{"sessionId", id}}); }
    // Every name in `dir`, hidden ones included.
    std::vector<std::string> names_in(const fs::path& dir) const {
        std::vector<std::string> n;
        for (auto& f : files_in(dir)) n.push_back(f.filename().string());
        return n;
    }
    FakeShell shell;
    fs::path out;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(ExportTest, DialogOffersTheFormatsFilterFolderAndName) {
    struct Case {
        std::string format, suggested, label, ext, offered, title;
    } cases[] = {
        {"glb", "模型.GLB", "GLB 3D模型", "glb", "模型.GLB", "导出GLB模型"},
        {" GLB ", "模型", "GLB 3D模型", "glb", "模型.glb", "导出GLB模型"},
        {"glb", "", "GLB 3D模型", "glb", "默认项目.glb", "导出GLB模型"},
        {"STL", "a/b", "STL 3D模型", "stl", "a-b.stl", "导出STL模型"},
        {"obj", "x.obj", "OBJ 3D模型", "obj", "x.obj", "导出OBJ模型"},
        {"xlsx", "清单", "Excel 工作簿", "xlsx", "清单.xlsx", "导出造价清单"},
        {"ormvel", "工程", "Ormvel工程文件", "ormvel", "工程.ormvel", "保存工程文件"},
    };
    for (const auto& c : cases) {
        shell.dialogs.clear();
        shell.answers.push_back(std::nullopt);
        Outcome o = call("start_model_export_save", start_args("s1", c.format, c.suggested), &shell);
        ASSERT_TRUE(o.ok()) << o.error_text();
        // A dismissed dialog opens nothing.
        EXPECT_EQ(o.json(), Json({{"cancelled", true}}));
        ASSERT_EQ(shell.dialogs.size(), 1u);
        const auto& d = shell.dialogs[0];
        EXPECT_EQ(d.title, c.title) << c.format;
        EXPECT_EQ(d.default_name, c.offered) << c.format;
        ASSERT_EQ(d.filters.size(), 1u);
        EXPECT_EQ(d.filters[0].name, c.label);
        EXPECT_EQ(d.filters[0].extensions, Names{c.ext});
        EXPECT_EQ(d.start_folder, default_dir() / "项目");
    }
    // Nothing was written in the start folder, and no session is open.
    EXPECT_TRUE(files_in(default_dir() / "项目").empty());
    EXPECT_EQ(finish("s1").error_text(), "模型导出会话不存在或已经结束");

    // An existing folder the page names is the start folder.
    shell.dialogs.clear();
    shell.answers.push_back(std::nullopt);
    Json args = start_args("s1");
    args["outputDir"] = "  " + out.string() + " ";
    ASSERT_TRUE(call("start_model_export_save", args, &shell).ok());
    EXPECT_EQ(shell.dialogs.at(0).start_folder, out);

    Outcome bad = call("start_model_export_save", start_args("s1", "gltf"), &shell);
    EXPECT_EQ(bad.error_text(), "不支持的模型导出格式");
}

TEST_F(ExportTest, ChunksGoToATemporaryThatBecomesTheFile) {
    write_all(out / "a.glb", "old file");
    Outcome s = start("e-1", out / "a.glb");
    ASSERT_TRUE(s.ok()) << s.error_text();
    // The token for raw-byte chunks: 32 random bytes as hex, a new one each session.
    OrderedJson answer = s.ordered();
    const std::string token = answer.value("uploadToken", "");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    answer.erase("uploadToken");
    EXPECT_EQ(answer.dump(), OrderedJson({{"cancelled", false}, {"sessionId", "e-1"}, {"fileName", "a.glb"},
                                          {"filePath", (out / "a.glb").string()}}).dump());
    const std::string temp = ".模型.glb.e-1.part";
    EXPECT_EQ(names_in(out), (Names{temp, "a.glb"}));
    EXPECT_EQ(read_all(out / temp), "");

    const std::string bytes = glb(100);
    EXPECT_EQ(append("e-1", bytes.substr(0, 30)).json(), Json({{"bytesWritten", 30}}));
    EXPECT_EQ(append("e-1", "").json(), Json({{"bytesWritten", 30}}));
    EXPECT_EQ(append("e-1", bytes.substr(30)).json(), Json({{"bytesWritten", 100}}));
    EXPECT_EQ(read_all(out / "a.glb"), "old file");  // untouched until the finish

    Outcome f = finish("e-1");
    ASSERT_TRUE(f.ok()) << f.error_text();
    EXPECT_EQ(f.ordered().dump(), OrderedJson({{"fileName", "a.glb"}, {"filePath", (out / "a.glb").string()},
                                               {"size", 100}, {"format", "glb"}}).dump());
    EXPECT_EQ(names_in(out), Names{"a.glb"});
    EXPECT_EQ(read_all(out / "a.glb"), bytes);
    EXPECT_EQ(finish("e-1").error_text(), "模型导出会话不存在或已经结束");
}

TEST_F(ExportTest, ChosenPathsGetTheFormatsExtension) {
    ASSERT_TRUE(start("p", out / "a.txt", "stl").ok());
    ASSERT_TRUE(append("p", binary_stl(1)).ok());
    Outcome f = finish("p");
    ASSERT_TRUE(f.ok()) << f.error_text();
    EXPECT_EQ(f.json()["filePath"], (out / "a.stl").string());
    EXPECT_EQ(names_in(out), Names{"a.stl"});

    ASSERT_TRUE(start("p", out / "noext", "obj").ok());
    EXPECT_EQ(call("cancel_model_export_save", {{"sessionId", "p"}}).json(), nullptr);
    EXPECT_EQ(names_in(out), Names{"a.stl"});

    // The user confirmed b.txt, never the existing b.stl.
    write_all(out / "b.stl", "keep");
    Outcome refused = start("p", out / "b.txt", "stl");
    EXPECT_EQ(refused.error_text(), "模型导出目标已存在，未覆盖: " + (out / "b.stl").string());
    EXPECT_EQ(read_all(out / "b.stl"), "keep");
    EXPECT_EQ(names_in(out), (Names{"a.stl", "b.stl"}));

    // A folder that is missing cannot be resolved.
    EXPECT_EQ(start("p", out / "missing" / "c.stl", "stl").error_text().rfind("读取模型保存目录失败: ", 0), 0u);
}

TEST_F(ExportTest, ChunkLimitsAndBadChunks) {
    ASSERT_TRUE(start("c", out / "m.obj", "obj").ok());
    const std::string limit(8'388'608, 'v');
    EXPECT_EQ(append("c", limit).json(), Json({{"bytesWritten", 8'388'608}}));
    // One byte over is refused before the session is looked up.
    for (const char* id : {"c", "unknown"})
        EXPECT_EQ(append(id, limit + "v").error_text(), "单个模型导出分块超过8MB上限") << id;
    EXPECT_EQ(append("unknown", "x").error_text(), "模型导出会话不存在或已经结束");
    for (const char* bad : {"YQ", "YQ==\n", "Y Q==", "YR==", "****"})
        EXPECT_EQ(call("append_model_export_chunk", {{"sessionId", "c"}, {"chunkBase64", bad}})
                      .error_text()
                      .rfind("模型导出分块解码失败: ", 0),
                  0u)
            << bad;
    EXPECT_EQ(append("c", "").json(), Json({{"bytesWritten", 8'388'608}}));
    ASSERT_TRUE(cancel("c").ok());
}

TEST_F(ExportTest, TotalLimitCountsOnlyCompleteChunks) {
    building_editor::set_export_total_limit_for_tests(100);
    ASSERT_TRUE(start("t", out / "t.stl", "stl").ok());
    const std::string whole = binary_stl(0) + std::string(16, 'x');  // 100 bytes, a bad STL
    EXPECT_EQ(append("t", whole.substr(0, 60)).json(), Json({{"bytesWritten", 60}}));
    EXPECT_EQ(append("t", whole.substr(60) + "x").error_text(), "模型文件超过1GB安全上限");
    EXPECT_EQ(read_all(out / ".模型.stl.t.part").size(), 60u);
    // Exactly the limit is accepted.
    EXPECT_EQ(append("t", whole.substr(60)).json(), Json({{"bytesWritten", 100}}));
    EXPECT_EQ(append("t", "x").error_text(), "模型文件超过1GB安全上限");
    // A failed check removes the session and its temporary.
    EXPECT_EQ(finish("t").error_text(), "生成的STL三角形数量与文件长度不一致");
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_EQ(append("t", "x").error_text(), "模型导出会话不存在或已经结束");
}

// The page knows how large its export is: one over the limit is refused before the dialog, so
// nothing is asked for and nothing is made; exactly the limit, or no size, goes on as before.
TEST_F(ExportTest, AnExportDeclaredOverTheLimitIsRefusedBeforeTheDialog) {
    building_editor::set_export_total_limit_for_tests(100);
    const auto sized = [&](const std::string& id, Json size) {
        Json args = start_args(id);
        args["size"] = std::move(size);
        shell.answers.push_back(out / (id + ".glb"));
        return call("start_model_export_save", args, &shell);
    };
    EXPECT_EQ(sized("over", 101).error_text(), "模型文件超过1GB安全上限");
    EXPECT_TRUE(shell.dialogs.empty());
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_EQ(append("over", "x").error_text(), "模型导出会话不存在或已经结束");
    building_editor::set_export_total_limit_for_tests(std::nullopt);
    EXPECT_EQ(sized("big", Json(std::uint64_t{1073741825})).error_text(), "模型文件超过1GB安全上限");
    EXPECT_TRUE(shell.dialogs.empty());
    shell.answers.clear();
    EXPECT_TRUE(sized("whole", Json(std::uint64_t{1073741824})).ok());
    EXPECT_TRUE(start("unsized", out / "unsized.glb").ok());
    EXPECT_EQ(shell.dialogs.size(), 2u);
}

TEST_F(ExportTest, FinishWithoutBytesOrWithABadFileKeepsTheOldFile) {
    write_all(out / "w.xlsx", "old");
    ASSERT_TRUE(start("w", out / "w.xlsx", "xlsx").ok());
    EXPECT_EQ(finish("w").error_text(), "模型导出没有产生有效数据");
    EXPECT_EQ(finish("w").error_text(), "模型导出会话不存在或已经结束");
    EXPECT_EQ(names_in(out), Names{"w.xlsx"});

    ASSERT_TRUE(start("w", out / "w.xlsx", "xlsx").ok());
    ASSERT_TRUE(append("w", "PK\x03\x04 no end record").ok());
    EXPECT_EQ(finish("w").error_text(), "生成的 Excel 文件缺少 ZIP 结束记录");
    EXPECT_EQ(names_in(out), Names{"w.xlsx"});
    EXPECT_EQ(read_all(out / "w.xlsx"), "old");

    ASSERT_TRUE(start("w", out / "w.xlsx", "xlsx").ok());
    ASSERT_TRUE(append("w", xlsx(10)).ok());
    ASSERT_TRUE(finish("w").ok());
    EXPECT_EQ(read_all(out / "w.xlsx"), xlsx(10));

    // A project package through the commands.
    const std::vector<std::string> blobs{"blob"};
    ASSERT_TRUE(start("w", out / "p.ormvel", "ormvel").ok());
    ASSERT_TRUE(append("w", package(package_header(2, blobs, true), blobs)).ok());
    Outcome f = finish("w");
    ASSERT_TRUE(f.ok()) << f.error_text();
    EXPECT_EQ(f.json()["format"], "ormvel");
}

TEST_F(ExportTest, AtMostFourSessionsAndAReplacedSessionLosesItsTemporary) {
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(start("s" + std::to_string(i), out / ("f" + std::to_string(i) + ".glb")).ok());
    shell.dialogs.clear();
    // The fifth is refused after its dialog.
    EXPECT_EQ(start("s4", out / "f4.glb").error_text(), "同时进行的模型导出任务过多");
    EXPECT_EQ(shell.dialogs.size(), 1u);
    EXPECT_EQ(names_in(out).size(), 4u);  // four temporaries of one default name
    ASSERT_TRUE(cancel("s3").ok());
    ASSERT_TRUE(start("s4", out / "f4.glb", "glb", "other").ok());
    EXPECT_EQ(names_in(out), (Names{".other.glb.s4.part", ".模型.glb.s0.part", ".模型.glb.s1.part",
                                    ".模型.glb.s2.part"}));

    // Starting again under an open id replaces the session and removes its temporary.
    ASSERT_TRUE(append("s4", "abc").ok());
    ASSERT_TRUE(start("s4", out / "g.glb", "glb", "third").ok());
    EXPECT_EQ(names_in(out), (Names{".third.glb.s4.part", ".模型.glb.s0.part", ".模型.glb.s1.part",
                                    ".模型.glb.s2.part"}));
    EXPECT_EQ(append("s4", "").json(), Json({{"bytesWritten", 0}}));
    // The same default name and folder: the new temporary survives the replacement.
    ASSERT_TRUE(start("s4", out / "g.glb", "glb", "third").ok());
    EXPECT_TRUE(fs::exists(out / ".third.glb.s4.part"));
}

TEST_F(ExportTest, IdleSessionsExpireWithTheirTemporaries) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(start("a" + std::to_string(i), out / "f.glb").ok());
    runtime::AppClock::advance(9min);
    ASSERT_TRUE(append("a0", "x").ok());  // a0 was used: it stays
    runtime::AppClock::advance(2min);
    // The three abandoned ones no longer block a new export.
    ASSERT_TRUE(start("b", out / "f.glb", "glb", "b").ok());
    EXPECT_EQ(names_in(out), (Names{".b.glb.b.part", ".模型.glb.a0.part"}));
    EXPECT_EQ(append("a1", "x").error_text(), "模型导出会话不存在或已经结束");
    EXPECT_EQ(append("a0", "y").json(), Json({{"bytesWritten", 2}}));
    runtime::AppClock::advance(11min);
    EXPECT_EQ(cancel("zzz").json(), nullptr);  // any command sweeps
    EXPECT_TRUE(names_in(out).empty());
}

TEST_F(ExportTest, BadSessionIdsFailEveryCommand) {
    for (std::string id : {std::string(), std::string(101, 'a'), std::string("a b"), std::string("../x"),
                           std::string("é"), std::string("a.b")}) {
        shell.answers.push_back(out / "x.glb");
        EXPECT_EQ(call("start_model_export_save", start_args(id), &shell).error_text(), "录像会话标识无效") << id;
        EXPECT_EQ(append(id, "x").error_text(), "录像会话标识无效");
        EXPECT_EQ(finish(id).error_text(), "录像会话标识无效");
        EXPECT_EQ(cancel(id).error_text(), "录像会话标识无效");
    }
    shell.answers.clear();
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_TRUE(start(std::string(100, 'Z'), out / "ok.glb").ok());
    EXPECT_EQ(cancel("never-opened").json(), nullptr);
}

namespace {

class UploadTest : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        building_editor::install_upload_routes(shell);
    }
    // Opens a session and answers its token.
    std::string open(const std::string& id, const fs::path& target) {
        Outcome s = start(id, target);
        EXPECT_TRUE(s.ok()) << s.error_text();
        return s.json().value("uploadToken", "");
    }
    shell::UploadRequest post(const std::string& id, const std::string& token, const std::string& offset) {
        shell::UploadRequest r;
        r.method = "POST";
        r.window = "main";
        r.page = "corvane://localhost/index.html";
        r.path = "/upload/model-export";
        r.query = {{"session", id}, {"offset", offset}};
        r.token = token;
        return r;
    }
    static Json reply_json(const shell::UploadReply& r) { return Json::parse(r.json); }
};

}  // namespace

TEST_F(UploadTest, RawChunksAreRefusedUnlessTheyComeFromTheOpenerInOrder) {
    const std::string token = open("u1", out / "u.glb");
    const std::string other = open("u2", out / "v.glb");
    ASSERT_NE(token, other);
    const std::string limit(8'388'608, 'b');
    struct Case {
        const char* what;
        std::function<void(shell::UploadRequest&)> change;
        std::string body;
        int status;
        std::string error;  // empty: accepted
    } cases[] = {
        {"another window", [](auto& r) { r.window = "history"; }, "x", 403, "forbidden"},
        {"no window", [](auto& r) { r.window = ""; }, "x", 403, "forbidden"},
        {"a page of another origin", [](auto& r) { r.origin = "http://127.0.0.1:5201"; }, "x", 403, "forbidden"},
        {"an opaque origin", [](auto& r) { r.origin = "null"; }, "x", 403, "forbidden"},
        {"a view showing another page", [](auto& r) { r.page = "about:blank"; }, "x", 403, "forbidden"},
        {"a referrer of another origin", [](auto& r) { r.referer = "http://127.0.0.1:5201/"; }, "x", 403, "forbidden"},
        {"a GET", [](auto& r) { r.method = "GET"; }, "", 405, "method not allowed"},
        {"another route", [](auto& r) { r.path = "/upload/roam-video"; }, "x", 404, "not found"},
        {"no token", [](auto& r) { r.token = ""; }, "x", 400, "模型导出上传凭据无效"},
        {"a wrong token", [](auto& r) { r.token = std::string(64, '0'); }, "x", 400, "模型导出上传凭据无效"},
        {"a token cut short", [&](auto& r) { r.token = token.substr(0, 63); }, "x", 400, "模型导出上传凭据无效"},
        {"another session's token", [&](auto& r) { r.token = other; }, "x", 400, "模型导出上传凭据无效"},
        {"an unknown session", [](auto& r) { r.query["session"] = "nosuch"; }, "x", 400, "模型导出会话不存在或已经结束"},
        {"a bad session id", [](auto& r) { r.query["session"] = "../x"; }, "x", 400, "录像会话标识无效"},
        {"one byte over the chunk limit", nullptr, limit + "b", 400, "单个模型导出分块超过8MB上限"},
        {"an offset ahead", [](auto& r) { r.query["offset"] = "1"; }, "x", 400, "模型导出分块顺序错误"},
        {"no offset", [](auto& r) { r.query.erase("offset"); }, "x", 400, "模型导出分块顺序错误"},
        {"a signed offset", [](auto& r) { r.query["offset"] = "-0"; }, "x", 400, "模型导出分块顺序错误"},
        {"an offset past 64 bits", [](auto& r) { r.query["offset"] = "99999999999999999999"; }, "x", 400,
         "模型导出分块顺序错误"},
        {"exactly the chunk limit", nullptr, limit, 200, ""},
        {"the same offset again", nullptr, "x", 400, "模型导出分块顺序错误"},
        {"an offset behind", [](auto& r) { r.query["offset"] = "8388607"; }, "x", 400, "模型导出分块顺序错误"},
    };
    for (const auto& c : cases) {
        shell::UploadRequest r = post("u1", token, "0");
        if (c.change) c.change(r);
        const auto reply = shell.upload(r, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        const Json j = reply_json(reply);
        if (c.error.empty()) {
            EXPECT_EQ(j, Json({{"ok", true}, {"value", {{"bytesWritten", 8'388'608}}}})) << c.what;
        } else {
            EXPECT_EQ(j, Json({{"ok", false}, {"error", c.error}})) << c.what;
        }
    }
    // Only the accepted chunk reached the temporary; the other session got nothing.
    EXPECT_EQ(fs::file_size(out / ".模型.glb.u1.part"), 8'388'608u);
    EXPECT_EQ(fs::file_size(out / ".模型.glb.u2.part"), 0u);
}

TEST_F(UploadTest, RawAndBase64ChunksShareTheSessionItsLimitsAndItsEnd) {
    const std::string token = open("g", out / "g.glb");
    const std::string bytes = glb(100);
    auto send = [&](std::size_t from, std::size_t n) {
        return reply_json(shell.upload(post("g", token, std::to_string(from)), bytes.substr(from, n)));
    };
    EXPECT_EQ(send(0, 40)["value"], Json({{"bytesWritten", 40}}));
    // A base64 chunk continues the same file; the next raw one starts after it.
    EXPECT_EQ(append("g", bytes.substr(40, 20)).json(), Json({{"bytesWritten", 60}}));
    EXPECT_EQ(send(40, 40)["error"], "模型导出分块顺序错误");
    EXPECT_EQ(send(60, 0)["value"], Json({{"bytesWritten", 60}}));  // an empty chunk changes nothing
    building_editor::set_export_total_limit_for_tests(99);
    EXPECT_EQ(send(60, 40)["error"], "模型文件超过1GB安全上限");
    building_editor::set_export_total_limit_for_tests(std::nullopt);
    EXPECT_EQ(send(60, 40)["value"], Json({{"bytesWritten", 100}}));
    Outcome f = finish("g");
    ASSERT_TRUE(f.ok()) << f.error_text();
    EXPECT_EQ(read_all(out / "g.glb"), bytes);
    EXPECT_EQ(names_in(out), Names{"g.glb"});
    // The token ends with its session.
    EXPECT_EQ(send(100, 0)["error"], "模型导出会话不存在或已经结束");

    // A session opened again under the same id has a new token; the old one is refused.
    const std::string again = open("g", out / "h.glb");
    EXPECT_NE(again, token);
    EXPECT_EQ(reply_json(shell.upload(post("g", token, "0"), "x"))["error"], "模型导出上传凭据无效");
    ASSERT_TRUE(cancel("g").ok());
    EXPECT_EQ(reply_json(shell.upload(post("g", again, "0"), "x"))["error"], "模型导出会话不存在或已经结束");
}

// An export killed between its chunks leaves its temporary; the next start removes it once it is
// older than the sweep age, keeps a younger one, and touches no file the client did not make.
TEST_F(ExportTest, TheStartAfterAKillSweepsOnlyAgedTemporariesOfOurOwnExports) {
    const auto killed_export = [&](const std::string& id, const fs::path& target) {
        shell.answers = {target};
        const bool killed = kill_once_under_way(
            [&](auto under_way) {
                const auto started = building_editor::start_model_export_save(shell, id, "glb", "模型", std::nullopt, "项目");
                if (!started.ok()) return;
                const std::string chunk = b64::encode(glb(4096));
                (void)building_editor::append_model_export_chunk(id, chunk);
                under_way();
                for (;;)
                    if (!building_editor::append_model_export_chunk(id, chunk).ok()) ::pause();
            },
            [] {});
        ASSERT_TRUE(killed) << "the export did not start";
    };
    const auto age = [](const fs::path& p, std::chrono::seconds by) {
        const auto then = std::chrono::system_clock::to_time_t(runtime::AppClock::wall_now() - by);
        const struct timespec times[2] = {{then, 0}, {then, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    const fs::path notes = data / "save-temporaries";
    const auto plant_note = [&](const fs::path& p) { write_all(notes / (sha256_hex(p.string()).substr(0, 40) + ".path"), p.string()); };

    killed_export("old", out / "a.glb");
    killed_export("new", out / "b.glb");
    const fs::path old_part = out / ".模型.glb.old.part", new_part = out / ".模型.glb.new.part";
    ASSERT_TRUE(fs::exists(old_part));
    ASSERT_TRUE(fs::exists(new_part));
    ASSERT_GT(fs::file_size(old_part), 0u);
    EXPECT_EQ(files_in(notes).size(), 2u);
    age(old_part, history_recovery::kStaleTemporaryAge + std::chrono::seconds(1));
    age(new_part, history_recovery::kStaleTemporaryAge - std::chrono::seconds(60));

    // Aged files the client never made, noted or not: a look-alike name, a user's model under a
    // planted note, and a planted note naming a link to one.
    const fs::path look_alike = out / ".other.glb.x.part", mine = out / "keep.glb", link = out / ".link.glb.y.part";
    write_all(look_alike, "user");
    write_all(mine, "user");
    fs::create_symlink(mine, link);
    plant_note(mine);
    plant_note(link);
    for (const auto& p : {look_alike, mine, link}) age(p, std::chrono::hours(5));

    building_editor::reset_model_export_sessions_for_tests();
    EXPECT_EQ(building_editor::sweep_stale_save_temporaries(history_recovery::kStaleTemporaryAge), 1u);
    EXPECT_FALSE(fs::exists(old_part));
    EXPECT_TRUE(fs::exists(new_part));
    EXPECT_EQ(read_all(look_alike), "user");
    EXPECT_EQ(read_all(mine), "user");
    EXPECT_TRUE(fs::is_symlink(link));
    // Only the younger export's note is left; it is swept once that file is old enough.
    EXPECT_EQ(files_in(notes).size(), 1u);
    age(new_part, history_recovery::kStaleTemporaryAge + std::chrono::seconds(1));
    EXPECT_EQ(building_editor::sweep_stale_save_temporaries(history_recovery::kStaleTemporaryAge), 1u);
    EXPECT_FALSE(fs::exists(new_part));
    EXPECT_TRUE(files_in(notes).empty());
}

namespace {

// The direct path: the main window's web process holds a descriptor of the session's staging
// file, writes a slice itself and the native side counts it.
class DirectWriteTest : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        shell.descriptor_windows = {"main"};
    }
    std::string open(const std::string& id, const fs::path& target) {
        Outcome s = start(id, target);
        EXPECT_TRUE(s.ok()) << s.error_text();
        EXPECT_EQ(s.json().value("directWrite", false), true);
        return s.json().value("uploadToken", "");
    }
    // What the extension does with the descriptor the web process holds.
    void write_at(const std::string& id, std::uint64_t offset, const std::string& bytes) {
        ASSERT_TRUE(shell.handed.count(id)) << id;
        const int no_pipe[2] = {-1, -1};
        ASSERT_EQ(staging_ring::write_slice(shell.handed.at(id), offset, bytes.data(), bytes.size(), no_pipe),
                  staging_ring::Written::Done);
    }
    staging_ring::Marks marks_of(const std::string& id) {
        auto m = staging_ring::read_marks(shell.handed.at(id));
        EXPECT_TRUE(m.has_value());
        return m.value_or(staging_ring::Marks{});
    }
    Outcome note(const std::string& id, const std::string& token, Json offset, Json length,
                 const std::string& window = "main") {
        return call("note_model_export_written",
                    {{"sessionId", id}, {"uploadToken", token}, {"offset", offset}, {"length", length}}, nullptr,
                    window);
    }
};

}  // namespace

TEST_F(DirectWriteTest, OnlyAnOpenSessionOfATakingWindowGetsADescriptor) {
    // No window takes one: the start answers as before and nothing is handed.
    shell.descriptor_windows.clear();
    Outcome plain = start("a", out / "a.glb");
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain.json().contains("directWrite"));
    EXPECT_TRUE(shell.handed.empty());
    // Another window's start gets none either.
    shell.descriptor_windows = {"main"};
    shell.answers.push_back(out / "b.glb");
    Outcome other = call("start_model_export_save", start_args("b"), &shell, "history");
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other.json().contains("directWrite"));
    // A dismissed dialog opens no session and hands nothing.
    shell.answers.push_back(std::nullopt);
    ASSERT_EQ(call("start_model_export_save", start_args("c"), &shell).json(), Json({{"cancelled", true}}));
    EXPECT_TRUE(shell.handed.empty());

    // The descriptor is of a staging file of the session's own: the temporary beside the target
    // is written only by the native side, and no file of the folder is reachable through it.
    open("d", out / "d.glb");
    ASSERT_EQ(shell.handed.size(), 1u);
    write_at("d", 0, "xyz");
    EXPECT_EQ(read_all(out / ".模型.glb.d.part"), "");
    struct stat handed {}, part {};
    ASSERT_EQ(::fstat(shell.handed.at("d"), &handed), 0);
    ASSERT_EQ(::stat((out / ".模型.glb.d.part").c_str(), &part), 0);
    EXPECT_NE(handed.st_ino, part.st_ino);
    EXPECT_EQ(marks_of("d").written, 3u);

    // Every way a session ends takes it back: replaced, cancelled, finished.
    open("d", out / "e.glb");
    EXPECT_EQ(shell.recalled, (std::vector<std::pair<std::string, std::string>>{{"main", "d"}}));
    ASSERT_TRUE(cancel("d").ok());
    EXPECT_EQ(shell.recalled.size(), 2u);
    EXPECT_TRUE(shell.handed.empty());
    const std::string token = open("f", out / "f.glb");
    write_at("f", 0, glb(64));
    ASSERT_TRUE(note("f", token, 0, 64).ok());
    ASSERT_TRUE(finish("f").ok());
    EXPECT_EQ(shell.recalled.size(), 3u);
    EXPECT_TRUE(shell.handed.empty());
    EXPECT_EQ(read_all(out / "f.glb"), glb(64));
}

TEST_F(DirectWriteTest, WrittenSlicesAreCountedOnlyInOrderWithinTheLimitsAndWhenInTheFile) {
    const std::string token = open("w", out / "w.glb");
    const std::string other = open("v", out / "v.glb");
    const std::string bytes = glb(100);
    write_at("w", 0, bytes.substr(0, 40));
    struct Case {
        const char* what;
        std::string id, token;
        Json offset, length;
        std::string window, error;  // empty error: counted
    } cases[] = {
        {"another window", "w", token, 0, 40, "history", "模型导出上传凭据无效"},
        {"a wrong token", "w", std::string(64, '0'), 0, 40, "main", "模型导出上传凭据无效"},
        {"another session's token", "w", other, 0, 40, "main", "模型导出上传凭据无效"},
        {"no token", "w", "", 0, 40, "main", "模型导出上传凭据无效"},
        {"an unknown session", "nosuch", token, 0, 40, "main", "模型导出会话不存在或已经结束"},
        {"a bad session id", "../w", token, 0, 40, "main", "录像会话标识无效"},
        {"no offset", "w", token, nullptr, 40, "main", "模型导出分块顺序错误"},
        {"no length", "w", token, 0, nullptr, "main", "写入模型导出分块失败: 长度无效"},
        {"an offset ahead", "w", token, 1, 39, "main", "模型导出分块顺序错误"},
        {"more than the chunk limit", "w", token, 0, 8'388'609, "main", "单个模型导出分块超过8MB上限"},
        {"more than the file holds", "w", token, 0, 41, "main", "写入模型导出分块失败: Input/output error"},
        {"the slice as written", "w", token, 0, 40, "main", ""},
        {"the same offset again", "w", token, 0, 40, "main", "模型导出分块顺序错误"},
        {"an offset behind", "w", token, 39, 1, "main", "模型导出分块顺序错误"},
        {"an empty slice", "w", token, 40, 0, "main", ""},
    };
    for (const auto& c : cases) {
        Outcome o = note(c.id, c.token, c.offset, c.length, c.window);
        if (c.error.empty()) {
            EXPECT_EQ(o.json(), Json({{"bytesWritten", 40}})) << c.what;
        } else {
            EXPECT_EQ(o.error_text(), c.error) << c.what;
        }
    }
    // The total limit holds as for every chunk.
    write_at("w", 40, bytes.substr(40));
    building_editor::set_export_total_limit_for_tests(99);
    EXPECT_EQ(note("w", token, 40, 60).error_text(), "模型文件超过1GB安全上限");
    building_editor::set_export_total_limit_for_tests(std::nullopt);
    EXPECT_EQ(note("w", token, 40, 60).json(), Json({{"bytesWritten", 100}}));
    // A session that took base64 chunks only has no written slices to count.
    shell.descriptor_windows.clear();
    Outcome plain = start("p", out / "p.glb");
    EXPECT_EQ(note("p", plain.json().value("uploadToken", ""), 0, 0).error_text(), "模型导出上传凭据无效");

    // Bytes written past the counted ones never reach the file, and the answered size is the file's.
    write_at("w", 100, "trailing bytes nobody counted");
    Outcome f = finish("w");
    ASSERT_TRUE(f.ok()) << f.error_text();
    EXPECT_EQ(f.json().value("size", 0), 100);
    EXPECT_EQ(read_all(out / "w.glb"), bytes);
    EXPECT_EQ(fs::file_size(out / "w.glb"), 100u);
}

TEST_F(DirectWriteTest, NoWriteLandsOnceFinishOrCancelHasBegunWhateverTheWebProcessStillHolds) {
    // A web process that keeps its descriptor (one that never hears the recall) still cannot
    // write: finishing and cancelling seal the staging file before anything is read.
    for (const char* end : {"finish", "cancel"}) {
        SCOPED_TRACE(end);
        const std::string id = std::string("s-") + end;
        const fs::path target = out / (id + ".glb");
        const std::string token = open(id, target);
        const int kept = ::fcntl(shell.handed.at(id), F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(kept, 0);
        const std::string bytes = glb(64);
        write_at(id, 0, bytes);
        ASSERT_TRUE(note(id, token, 0, 64).ok());
        Outcome o = std::string(end) == "finish" ? finish(id) : cancel(id);
        ASSERT_TRUE(o.ok()) << o.error_text();
        const std::string late = "#NOT CHECKED";
        errno = 0;
        EXPECT_EQ(::pwrite(kept, late.data(), late.size(), 0), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(::pwrite(kept, late.data(), late.size(), 64), -1);
        EXPECT_EQ(::ftruncate(kept, 0), -1);
        ::close(kept);
        if (std::string(end) == "finish") {
            EXPECT_EQ(read_all(target), bytes);
            EXPECT_EQ(o.json().value("size", 0), 64);
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
    }
    EXPECT_EQ(names_in(out), Names{"s-finish.glb"});
}

TEST_F(DirectWriteTest, AStagingFileStillMappedForWritingIsRefusedAtFinishAndLeavesNothing) {
    // A writable mapping would let bytes change after the check: such a save is refused.
    const std::string token = open("m", out / "m.glb");
    const std::string bytes = glb(64);
    write_at("m", 0, bytes);
    ASSERT_TRUE(note("m", token, 0, 64).ok());
    void* map = ::mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, shell.handed.at("m"), 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(finish("m").error_text(), "读取模型导出临时文件失败: Device or resource busy");
    ::munmap(map, 64);
    EXPECT_EQ(names_in(out), Names{});
}

TEST_F(DirectWriteTest, ACountedSliceIsTakenAtOnceAndNothingDoneToTheStagingFileLaterReachesTheFile) {
    // A web process can write anywhere in the staging file through its descriptor (the extension
    // only appends; a compromised one need not). Counting copies the slice into the temporary and
    // frees it from memory, so a later write over it, or a cut, changes no byte of the export.
    const std::string token = open("t", out / "t.glb");
    const std::string bytes = glb(8192);
    const int handed = shell.handed.at("t");
    write_at("t", 0, bytes.substr(0, 4096));
    ASSERT_TRUE(note("t", token, 0, 4096).ok());
    EXPECT_EQ(read_all(out / ".模型.glb.t.part"), bytes.substr(0, 4096));
    EXPECT_EQ(marks_of("t").counted, 4096u);
    write_at("t", 4096, bytes.substr(4096));
    ASSERT_TRUE(note("t", token, 4096, 4096).ok());
    // Over the counted bytes' place in the ring, over the marks, and a cut of the file.
    ASSERT_EQ(::pwrite(handed, std::string(4096, 'X').data(), 4096, 0), 4096);
    const std::uint64_t forged[2] = {0, 0};
    ASSERT_EQ(::pwrite(handed, forged, sizeof forged, off_t(staging_ring::kCountedAt)), ssize_t(sizeof forged));
    EXPECT_EQ(::ftruncate(handed, 100), -1);
    Outcome f = finish("t");
    ASSERT_TRUE(f.ok()) << f.error_text();
    EXPECT_EQ(f.json().value("size", 0), 8192);
    EXPECT_EQ(read_all(out / "t.glb"), bytes);
}

TEST_F(DirectWriteTest, ChunksOfTheOtherRoutesFollowTheWrittenOnesAndTheWebProcessWritesOnAfterThem) {
    // A page that loses its descriptor part way goes on by the upload route or in base64; the
    // staging file grows with those chunks, so a write of the web process continues after them.
    building_editor::install_upload_routes(shell);
    const std::string token = open("r", out / "r.glb");
    const std::string bytes = glb(120);
    write_at("r", 0, bytes.substr(0, 30));
    ASSERT_TRUE(note("r", token, 0, 30).ok());
    shell::UploadRequest req;
    req.method = "POST";
    req.window = "main";
    req.page = "corvane://localhost/index.html";
    req.origin = "corvane://localhost";
    req.path = "/upload/model-export";
    req.query = {{"session", "r"}, {"offset", "30"}};
    req.token = token;
    EXPECT_EQ(Json::parse(shell.upload(req, bytes.substr(30, 30)).json)["value"], Json({{"bytesWritten", 60}}));
    EXPECT_EQ(marks_of("r").counted, 60u);
    write_at("r", 60, bytes.substr(60, 30));
    ASSERT_TRUE(note("r", token, 60, 30).ok());
    EXPECT_EQ(append("r", bytes.substr(90)).json(), Json({{"bytesWritten", 120}}));
    Outcome f = finish("r");
    ASSERT_TRUE(f.ok()) << f.error_text();
    EXPECT_EQ(read_all(out / "r.glb"), bytes);
}

TEST_F(DirectWriteTest, ABadSliceFailsTheFormatCheckAndLeavesTheOldFile) {
    write_all(out / "x.glb", "old file");
    const std::string token = open("x", out / "x.glb");
    write_at("x", 0, glb(64, 1));  // a header claiming one byte more than the file has
    ASSERT_TRUE(note("x", token, 0, 64).ok());
    EXPECT_EQ(finish("x").error_text(), "生成的GLB文件头、版本或长度无效");
    EXPECT_EQ(read_all(out / "x.glb"), "old file");
    EXPECT_EQ(names_in(out), Names{"x.glb"});
    EXPECT_TRUE(shell.handed.empty());
}

TEST_F(DirectWriteTest, TheSavesAWindowsDocumentOpenedEndWithItAndTouchNoTarget) {
    building_editor::reset_roam_video_sessions_for_tests();
    write_all(out / "old.glb", "old file");
    // From the main window: a direct export with a counted slice, one of base64 chunks and a
    // walk-through recording; from the history window, one export.
    const std::string token = open("direct", out / "old.glb");
    write_at("direct", 0, glb(64).substr(0, 40));
    ASSERT_TRUE(note("direct", token, 0, 40).ok());
    const int kept = ::fcntl(shell.handed.at("direct"), F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(kept, 0);
    shell.descriptor_windows.clear();
    ASSERT_TRUE(start("chunks", out / "chunks.glb").ok());
    ASSERT_TRUE(append("chunks", "some bytes").ok());
    shell.answers.push_back(out / "other.glb");
    ASSERT_TRUE(call("start_model_export_save", start_args("other"), &shell, "history").ok());
    const Json video = {{"sessionId", "walk"}, {"fileName", "漫游"}, {"mime", "video/webm"}, {"projectName", "项目"},
                        {"outputDir", nullptr}};
    ASSERT_TRUE(call("start_roam_video_save", video, nullptr, "main").ok());
    const fs::path project = default_dir() / "项目";
    ASSERT_EQ(names_in(project), Names{".walk.part"});
    EXPECT_EQ(names_in(out), (Names{".模型.glb.chunks.part", ".模型.glb.direct.part", ".模型.glb.other.part", "old.glb"}));

    EXPECT_EQ(building_editor::end_saves_of_window("main"), 3u);
    // The staging file is sealed and taken back, each temporary gone, the old file untouched.
    errno = 0;
    EXPECT_EQ(::pwrite(kept, "late", 4, 40), -1);
    EXPECT_EQ(errno, EPERM);
    ::close(kept);
    EXPECT_EQ(shell.recalled, (std::vector<std::pair<std::string, std::string>>{{"main", "direct"}}));
    EXPECT_TRUE(shell.handed.empty());
    EXPECT_EQ(names_in(out), (Names{".模型.glb.other.part", "old.glb"}));
    EXPECT_EQ(read_all(out / "old.glb"), "old file");
    EXPECT_EQ(names_in(project), Names{});
    for (const char* id : {"direct", "chunks"}) EXPECT_EQ(append(id, "x").error_text(), "模型导出会话不存在或已经结束") << id;
    EXPECT_EQ(call("append_roam_video_chunk", {{"sessionId", "walk"}, {"chunkBase64", b64::encode("x")}}).error_text(),
              "录像会话不存在或已经结束");
    // Another window's save goes on; a window with none ends none.
    EXPECT_EQ(append("other", "more").json(), Json({{"bytesWritten", 4}}));
    EXPECT_EQ(building_editor::end_saves_of_window("main"), 0u);
    EXPECT_EQ(building_editor::end_saves_of_window(""), 0u);
    building_editor::reset_roam_video_sessions_for_tests();
}
