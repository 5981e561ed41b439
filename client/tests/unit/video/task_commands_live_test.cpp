// The local task commands and the saved-task submission against the stand-in
// gateway and relay: one account's store, duplicate-safe creation, and the
// records a failed or unconfirmed creation leaves behind.

#include "support.h"

#include "lib/util/base64.h"
#include "lib/util/digest.h"
#include "session_runtime/account_scope.h"
#include "video_tasks/commands.h"
#include "video_tasks/store.h"

#include "../support/fake_shell.h"

#include <cstdlib>

using namespace corvane;
using namespace corvane::video_test;
namespace vt = corvane::video_tasks;

namespace {

// Begins with the eight-byte PNG signature and continues as plain text, so the tests that use it
// need a cache that stores bytes without decoding an image. It holds no NUL byte, which would cut
// the string short when it is built from a literal.
const std::string kPng = "\x89PNG\r\n\x1a\n a reference image";

// Registers the real task commands over the base fixture's gateway and session, and keeps the
// folder they should write to, so a test can compare a command's answer with the files on disk.
class TaskCommands : public VideoLive {
protected:
    // The base set-up has to run first: the lines after it read the service, the session and the
    // registry that the base class holds.
    void SetUp() override {
        VideoLive::SetUp();
        set_shell_folders(tmp_ / "local", tmp_ / "data");
        vt::register_commands(registry_);
        ::setenv("CORVANE_RELAY_URL", svc_->origin().c_str(), 1);
        scope_ = session_runtime::account_scope(session_.server_url, session_.user_id);
        // Spelled out here instead of asked from the store, so the tests also pin the layout:
        // local data folder, then video-tasks, then the account's scope, with "records" and
        // "references" below it.
        root_ = tmp_ / "local" / "video-tasks" / scope_;
    }
    // The variable belongs to the whole process, so leaving it set would point later tests at this
    // test's relay address.
    void TearDown() override {
        ::unsetenv("CORVANE_RELAY_URL");
        VideoLive::TearDown();
    }
    Outcome tasks(json request) { return call("video_local_tasks", std::move(request)); }
    // Goes through the command, so the returned id is the one a client would get. A failure is
    // recorded and gives an empty id, which avoids reading "sourceId" from an answer that has
    // none.
    std::string cache(const std::string& bytes = kPng, const std::string& name = "a.png") {
        const Outcome out = tasks({{"action", "cacheReference"},
                                   {"dataUrl", "data:image/png;base64," + base64::encode(bytes)},
                                   {"fileName", name}});
        EXPECT_TRUE(out.ok()) << out.error_text();
        return out.ok() ? out.json()["sourceId"].get<std::string>() : std::string();
    }
    // Builds a request that is valid when its sources are cached; the refusal cases then break one
    // detail of it each. The id appears only inside "localTask", while the model, the prompt and
    // the assets appear both there and at the top level.
    json submission(const std::string& id, const std::vector<std::string>& sources) {
        json assets = json::array(), source_assets = json::array();
        // Adds one asset and one source entry per id, which keeps the two lists the same length.
        // The address takes the first eight characters of the id, just to make it differ between
        // sources.
        for (const auto& s : sources) {
            assets.push_back({{"kind", "image"}, {"url", "https://relay.example/" + s.substr(0, 8) + ".png"}});
            source_assets.push_back({{"sourceId", s}});
        }
        return {{"newapiBaseUrl", "managed"}, {"accessToken", "managed"}, {"userId", "managed"},
                {"model", "doubao-seedance-1-0-pro"}, {"prompt", "客厅"}, {"ratio", "16:9"}, {"resolution", "720p"},
                {"duration", 5}, {"generateAudio", false}, {"watermark", false}, {"seed", -1}, {"assets", assets},
                {"localTask", {{"id", id}, {"model", "doubao-seedance-1-0-pro"}, {"prompt", "客厅"},
                               {"createdAt", "2026-05-01T08:00:00Z"}, {"outputDir", "/p"}, {"assets", assets},
                               {"sourceAssets", source_assets}, {"status", "draft"}}}};
    }
    // Reads the file directly, past any change a listing makes to a record. A missing or
    // unreadable file gives null, so comparing it with an expected record fails.
    json on_disk(const std::string& id) {
        auto v = vt::read_json(root_ / "records" / (id + ".json"));
        return v.ok() ? *v : json();
    }
    // Counts the creation requests that reached the gateway, including those it answered with an
    // error: the rejected creation below counts as one.
    std::size_t creations() { return requests("/gateway/newapi/v1/videos").size(); }

    std::string scope_;
    fs::path root_;
};

// Folders where the write's temporaries go make every attempt of the next
// write of "w1" fail.
asio::awaitable<Result<json>> created_but_unsaveable(fs::path records, int* count) {
    // The folder path is a value parameter, so the coroutine frame owns a copy. The counter is a
    // pointer to the caller's variable, which has to live until the coroutine has finished.
    ++*count;
    // Blocks w1.json.1.part, w1.json.2.part and w1.json.3.part. It runs during the creation call,
    // after the "creating" record was written, so that first record stays and the write after it
    // is the one that fails.
    for (int attempt = 1; attempt <= 3; ++attempt)
        fs::create_directories(records / ("w1.json." + std::to_string(attempt) + ".part"));
    co_return json{{"id", "up-77"}, {"status", "queued"}, {"model", "m"}, {"ratio", "16:9"},
                   {"resolution", "720p"}, {"duration", 5}};
}

}  // namespace

// The whole answer is compared, so an additional key fails here as much as a wrong value does.
TEST_F(TaskCommands, AFreshAccountListsEmptyWithItsScopeId) {
    const Outcome out = tasks({{"action", "list"}});
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json(), json({{"tasks", json::array()}, {"deletedIds", json::array()}, {"warning", ""},
                                {"scopeId", scope_}}));
    // The trailing slash must not change the scope; otherwise one account would get two stores
    // depending on how its address was typed.
    EXPECT_EQ(scope_, session_runtime::account_scope(svc_->origin() + "/", session_.user_id));
    EXPECT_FALSE(fs::exists(tmp_ / "local" / "video-tasks"));  // nothing created by a listing
}

// The stored record is what stops the second creation: once "local-1" is on disk as submitted, the
// same id is refused before a request goes out.
TEST_F(TaskCommands, ASubmissionIsWrittenBeforeAndAfterAndNeverSentTwice) {
    const std::string ref = cache();
    const Outcome made = call("submit_saved_seedance_task", submission("local-1", {ref}));
    ASSERT_TRUE(made.ok()) << made.error_text();
    const json& out = made.json();
    const std::string upstream = out["id"];
    EXPECT_EQ(out["status"], "queued");
    EXPECT_EQ(out["persistenceWarning"], "");
    EXPECT_EQ(out["task"]["taskId"], upstream);
    EXPECT_EQ(out["task"]["status"], "queued");
    // The submission carried a relay address for this asset. The record keeps the kind and blanks
    // the address.
    EXPECT_EQ(out["task"]["assets"], json::parse(R"([{"kind":"image","url":""}])"));
    // The answer hands out the record exactly as it was stored, so a client can keep it without
    // listing again.
    EXPECT_EQ(on_disk("local-1"), out["task"]);
    EXPECT_EQ(creations(), 1u);

    // An identical request, reference included, so the refusal can come only from the record the
    // first call left.
    const Outcome again = call("submit_saved_seedance_task", submission("local-1", {ref}));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error_text(), "本地任务已提交，勿重复创建");
    EXPECT_EQ(creations(), 1u);

    const Outcome listed = tasks({{"action", "list"}});
    ASSERT_EQ(listed.json()["tasks"].size(), 1u);
    EXPECT_EQ(listed.json()["tasks"][0]["taskId"], upstream);
}

// Even a plain 400 answer is stored as an unconfirmed creation, not as a failed one. The task id
// stays empty and the local id is used up, so a retry cannot create a second task upstream.
TEST_F(TaskCommands, AGatewayRejectionLeavesTheTaskUnknownOnDisk) {
    svc_->script({{"path", "/gateway/newapi/v1/videos"}, {"method", "POST"}, {"status", 400},
                  {"body", R"({"error":{"message":"参数错误"}})"}});
    const Outcome out = call("submit_saved_seedance_task", submission("local-2", {}));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error_text(), "参数错误（endpoint=/gateway/newapi/v1/videos，model=doubao-seedance-1-0-pro）");
    const json stored = on_disk("local-2");
    EXPECT_EQ(stored["status"], "unknown");
    EXPECT_EQ(stored["error"], "创建结果未确认，请核对上游任务，勿重复提交");
    EXPECT_EQ(stored["taskId"], "");
    // Not resent by a second submission either.
    EXPECT_EQ(call("submit_saved_seedance_task", submission("local-2", {})).error_text(), "本地任务已提交，勿重复创建");
    EXPECT_EQ(creations(), 1u);
}

// Each request differs from a valid one in one respect, and the error text shows which check
// stopped it. All of these checks have to come before the first write and before the gateway call.
TEST_F(TaskCommands, RefusedSubmissionsWriteNothingAndSendNothing) {
    const std::string ref = cache();
    json no_sources = submission("s1", {ref});
    // The asset stays in the list while its source entry is gone, so one asset faces no source.
    no_sources["localTask"]["sourceAssets"] = json::array();
    json bad_request = submission("s2", {});
    bad_request.erase("duration");
    json bad_rule = submission("s3", {});
    bad_rule["ratio"] = "5:4";
    json bad_record = submission("s4", {});
    // The top-level model is still there; the record's own model is the one that counts.
    bad_record["localTask"].erase("model");
    json no_record = submission("s5", {});
    no_record.erase("localTask");
    json bad_source = submission("s6", {ref});
    // The length of 64 is right, but upper-case letters are not part of a reference id, so this is
    // a malformed id and not a missing file.
    bad_source["localTask"]["sourceAssets"][0]["sourceId"] = std::string(64, 'A');
    // A well-formed id with no file behind it, which gives the error for a missing copy.
    json missing_file = submission("s7", {sha256_hex("never cached")});
    // The dot is not allowed in a task id. The answer is the same text as for a record without a
    // model.
    json bad_id = submission("a.b", {});
    const struct {
        json request;
        std::string error;
    } cases[] = {
        {no_sources, "原任务缺少本地参考素材，请重新导入素材后提交"},
        {bad_request, "视频生成参数无效"},
        {bad_rule, "divevezu 视频画面比例不受支持"},
        {bad_record, "本地任务记录缺少ID或模型"},
        {no_record, "本地任务记录缺少ID或模型"},
        {bad_source, "参考素材标识无效，请重新导入素材"},
        {missing_file, "参考素材本地副本缺失，请重新导入素材"},
        {bad_id, "本地任务记录缺少ID或模型"},
    };
    for (const auto& c : cases) {
        const Outcome out = call("submit_saved_seedance_task", c.request);
        ASSERT_FALSE(out.ok()) << c.error;
        EXPECT_EQ(out.error_text(), c.error);
    }
    // The references folder may exist, because a file was cached above; no record may.
    EXPECT_FALSE(fs::exists(root_ / "records"));
    EXPECT_EQ(creations(), 0u);

    // A reference removed after caching is missed before the gateway is called.
    fs::remove(root_ / "references" / ref);
    // Removes the bytes after a successful caching, so holding a valid id is not enough: the file
    // is looked up at submission time.
    EXPECT_EQ(call("submit_saved_seedance_task", submission("s8", {ref})).error_text(),
              "参考素材本地副本缺失，请重新导入素材");
    EXPECT_EQ(creations(), 0u);
}

// A client that still shows the previous account must not write into the current one. Save and
// delete therefore have to name the current scope, and a missing id or one of the wrong type is
// refused like a foreign one.
TEST_F(TaskCommands, AStaleScopeIdCannotWrite) {
    // The same user id at another address, which is already a different scope.
    const std::string other = session_runtime::account_scope("http://other.example", session_.user_id);
    const struct {
        json request;
    } cases[] = {
        {{{"action", "save"}, {"scopeId", other}, {"tasks", json::array()}}},
        {{{"action", "delete"}, {"scopeId", other}, {"id", "x"}}},
        {{{"action", "save"}, {"tasks", json::array()}}},
        {{{"action", "delete"}, {"scopeId", 5}, {"id", "x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(tasks(c.request).error_text(), "登录账号已变更，请重新打开视频工作区");
    // The refusal comes before any folder is made.
    EXPECT_FALSE(fs::exists(root_));
    // Listing and caching do not look at it.
    EXPECT_TRUE(tasks({{"action", "list"}, {"scopeId", other}}).ok());
    EXPECT_FALSE(cache().empty());
}

TEST_F(TaskCommands, SaveDeleteAndUnknownActions) {
    // The cases share one store and run in order. The checks after the loop depend on what they
    // leave: record "a" from the faulty batch and the tombstone of "never-stored".
    const struct {
        json request;
        json value;       // null: an error
        std::string error;
    } cases[] = {
        {{{"action", "save"}, {"tasks", "not a list"}}, nullptr, "任务列表无效"},
        {{{"action", "save"}, {"tasks", json::object()}}, nullptr, "任务列表无效"},
        {{{"action", "save"}, {"tasks", json::array()}}, {{"saved", true}}, ""},
        {{{"action", "save"}, {"tasks", json::array({{{"id", "a"}, {"model", "m"}}, {{"id", "b"}}})}}, nullptr,
         "本地任务记录缺少ID或模型"},
        {{{"action", "delete"}, {"id", "never-stored"}}, {{"deleted", true}}, ""},
        {{{"action", "delete"}}, nullptr, "本地任务ID无效"},
        {{{"action", "rename"}}, nullptr, "本地任务操作无效"},
        {{{"action", 3}}, nullptr, "本地任务操作无效"},
        {json::object(), nullptr, "本地任务操作无效"},
    };
    for (const auto& c : cases) {
        json r = c.request;
        // Adds the current scope where the command demands it, so the scope check does not hide
        // the error under test. Asking contains first matters, because indexing a missing key
        // would add a null "action" to the empty request.
        if (r.contains("action") && (r["action"] == "save" || r["action"] == "delete")) r["scopeId"] = scope_;
        const Outcome out = tasks(r);
        if (c.value.is_null()) {
            ASSERT_FALSE(out.ok()) << r.dump();
            EXPECT_EQ(out.error_text(), c.error);
        } else {
            ASSERT_TRUE(out.ok()) << out.error_text();
            EXPECT_EQ(out.json(), c.value);
        }
    }
    // The record before the faulty one stayed saved; the tombstone is listed.
    const json listed = tasks({{"action", "list"}}).json();
    // A batch is saved record by record, not as a unit: "a" was written before "b" failed for want
    // of a model.
    ASSERT_EQ(listed["tasks"].size(), 1u);
    EXPECT_EQ(listed["tasks"][0]["id"], "a");
    EXPECT_EQ(listed["deletedIds"], json::array({"never-stored"}));
}

TEST_F(TaskCommands, UploadsACachedReferenceThroughTheRelay) {
    const std::string ref = cache(kPng, "Photo.PNG");
    const Outcome out = tasks({{"action", "uploadReference"}, {"sourceId", ref}});
    ASSERT_TRUE(out.ok()) << out.error_text();
    const std::string url = out.json()["url"];
    // A search from the end limited to position 0 can match only there, so this is a prefix test.
    EXPECT_EQ(url.rfind(svc_->origin() + "/", 0), 0u) << url;
    // The reference was cached as "Photo.PNG", yet the address ends in lower case.
    EXPECT_EQ(url.substr(url.size() - 4), ".png");
    EXPECT_TRUE(out.json()["hash"].is_string());
    EXPECT_TRUE(out.json()["deleteUrl"].is_string());
    const auto posts = requests("/api/upload");
    ASSERT_EQ(posts.size(), 1u);
    // The relay is a separate service from the gateway, and the session's authorization must not
    // travel to it.
    EXPECT_FALSE(posts[0]["hasAuthorization"].get<bool>());
    EXPECT_EQ(posts[0]["contentType"], "application/x-www-form-urlencoded");

    // A reference of another account's store is not there for this one.
    const fs::path other = tmp_ / "local" / "video-tasks" / std::string(64, '0');
    // Written through the store function, since the command itself can reach only the scope of the
    // session.
    auto cached = vt::cache_reference(other, {{"dataUrl", "data:image/png;base64," + base64::encode(std::string("other"))}});
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(tasks({{"action", "uploadReference"}, {"sourceId", (*cached)["sourceId"]}}).error_text(),
              "参考素材本地副本缺失，请重新导入素材");
    // Still the single upload from before: the missing copy was noticed before the relay was
    // called.
    EXPECT_EQ(requests("/api/upload").size(), 1u);
}

TEST_F(TaskCommands, WithoutASessionNothingIsTouched) {
    // Without a session there is no scope and so no store folder to choose; the listing has to
    // fail before it touches the disk.
    session_runtime::reset_for_tests();
    EXPECT_EQ(tasks({{"action", "list"}}).error_text(), "登录会话已失效，请重新登录");
    EXPECT_FALSE(fs::exists(tmp_ / "local" / "video-tasks"));
}

// A creation that succeeded upstream while the store could not be written:
// the command still succeeds, and the record left "creating" lists as unknown.
TEST_F(TaskCommands, ACreationWhoseRecordCannotBeSavedWarnsAndListsUnknown) {
    const fs::path record = root_ / "records" / "w1.json";
    int created = 0;
    // The lambda is no coroutine itself. It passes the folder and the counter on as arguments, so
    // the coroutine it returns does not read the lambda's captures later.
    const vt::CreateCall create = [this, &created](const video_providers::seedance::CreateRequest&) {
        return created_but_unsaveable(root_ / "records", &created);
    };
    // Calls the submission below the command layer with its own creation step, so no gateway takes
    // part. The call is driven to its end here, while the counter is still alive.
    auto out = test_support::drive(vt::submit_at_root(root_, submission("w1", {}), create));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(created, 1);
    EXPECT_EQ((*out)["persistenceWarning"], "任务已创建，但本地记录暂时无法保存，请保留任务ID，勿重复提交");
    // The upstream id is in the answer alone at this point, since the write that would have stored
    // it failed. That is why the warning asks the user to keep it.
    EXPECT_EQ((*out)["task"]["taskId"], "up-77");
    // The file still holds the write made before the creation. The listing below turns that state
    // into "unknown" instead of showing a creation in progress for ever.
    EXPECT_EQ(vt::read_json(record)->at("status"), "creating");
    auto listed = vt::list_tasks(root_);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ((*listed)["tasks"].size(), 1u);
    EXPECT_EQ((*listed)["tasks"][0]["status"], "unknown");
}
