// The local video task store on a private folder: record cleaning, the merge
// rules of a save, tombstones, the ordered listing, and content-addressed
// references.

#include "lib/util/base64.h"
#include "lib/util/digest.h"
#include "session_runtime/account_scope.h"
#include "video_tasks/store.h"

#include "../support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace corvane;
namespace vt = corvane::video_tasks;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Gives a record that passes cleaning, with an empty upstream id and the status "queued". Keys in
// extra replace these defaults, so a case states just what differs.
json record(const std::string& id, json extra = json::object()) {
    json r = {{"id", id}, {"model", "doubao-seedance-1-0-pro"}, {"prompt", "p"}, {"taskId", ""}, {"status", "queued"}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// Encodes with correct padding. Cases that need a broken address write it out by hand.
std::string data_url(const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," + base64::encode(bytes);
}

// Works on a store folder that does not exist at the start, so each test also covers the store
// creating what it needs or coping without it.
class TaskStore : public ::testing::Test {
protected:
    // Reads the raw file, which can differ from the listing: a "creating" record is listed as
    // "unknown" but stays "creating" here.
    json stored(const std::string& id) {
        auto v = vt::read_json(root_ / "records" / (id + ".json"));
        EXPECT_TRUE(v.ok()) << v.error();
        return v.ok() ? *v : json();
    }
    // Checks that the save gave no error but drops the flag it returned, so a save blocked by a
    // tombstone passes here too. A failed assertion leaves this helper only, not the test that
    // called it.
    void save(const json& r) {
        auto s = vt::save_task(root_, r);
        ASSERT_TRUE(s.ok()) << s.error();
    }
    // On failure it records the error and returns null, so the checks that follow fail on content.
    json list() {
        auto l = vt::list_tasks(root_);
        EXPECT_TRUE(l.ok()) << l.error();
        return l.ok() ? *l : json();
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> out;
        for (auto& t : list()["tasks"]) out.push_back(t["id"]);
        return out;
    }

    // Must stay above root_: members are initialized in the order they are declared, and root_ is
    // built from this folder's path.
    test_support::TempDir dir_{"corvane-tasks"};
    fs::path root_ = dir_.path / "video-tasks" / std::string(64, 'a');
};

}  // namespace

// The name separates stores by address and by user, so changing either one must give another name.
TEST(AccountScope, OneNamePerAddressAndUser) {
    const std::string a = session_runtime::account_scope("http://svc.example", "7");
    // The scope is the SHA-256 of address, newline and user id. The newline keeps the two parts
    // apart, so characters cannot move from one to the other and give the same input.
    EXPECT_EQ(a, sha256_hex("http://svc.example\n7"));
    EXPECT_EQ(a.size(), 64u);
    // Trailing slashes are dropped before hashing, here two of them.
    EXPECT_EQ(session_runtime::account_scope("http://svc.example//", "7"), a);
    EXPECT_NE(session_runtime::account_scope("http://svc.example", "8"), a);
    EXPECT_NE(session_runtime::account_scope("http://other.example", "7"), a);
}

// The ids become file names, so these rules keep a path inside the store: a slash or a dot is
// refused. The root "/r" need not exist, because building a path does not touch the disk.
TEST(TaskStoreIds, TaskAndReferenceIdRules) {
    const fs::path root = "/r";
    // A task id has 1 to 128 characters from ASCII letters, digits, "-" and "_". The lengths 128
    // and 129 sit on either side of the limit.
    const struct {
        std::string id;
        bool ok;
    } tasks[] = {{"a", true}, {std::string(128, 'x'), true}, {"A-z_9", true}, {std::string(129, 'x'), false},
                 {"", false}, {"a.b", false}, {"a/b", false}, {"ü", false}};
    for (const auto& c : tasks) {
        auto p = vt::task_path(root, c.id);
        EXPECT_EQ(p.ok(), c.ok) << c.id;
        if (p.ok()) {
            EXPECT_EQ(*p, root / "records" / (c.id + ".json"));
        } else {
            EXPECT_EQ(p.error(), "本地任务ID无效");
        }
        // Cleaning applies the same id rule as the path function but answers with its own text,
        // the one also used for a missing model.
        auto cleaned = vt::clean_task(record(c.id));
        EXPECT_EQ(cleaned.ok(), c.ok) << c.id;
        if (!cleaned.ok()) {
            EXPECT_EQ(cleaned.error(), "本地任务记录缺少ID或模型");
        }
    }
    const std::string hex(64, 'b');
    EXPECT_EQ(*vt::reference_path(root, hex), root / "references" / hex);
    // Upper case, one character short, one too many, and a letter outside the hexadecimal digits.
    // A reference id is exactly 64 lower-case hexadecimal digits.
    for (const std::string& bad : {std::string(64, 'B'), std::string(63, 'b'), std::string(65, 'b'), std::string(64, 'g')})
        EXPECT_EQ(vt::reference_path(root, bad).error(), "参考素材标识无效，请重新导入素材");
}

TEST(TaskStoreClean, KeepsTheListedKeysAndOnlyTheKindsOfAssets) {
    json in = record("t1", {{"extra", 1},
                            {"seed", json::array({1})},
                            {"assets", json::array({{{"kind", "image"}, {"url", "https://relay/x.png"}},
                                                    {{"url", "https://relay/y"}}, 5})},
                            {"sourceAssets", json::array({{{"sourceId", "s"}, {"name", "n"}}})}});
    auto out = vt::clean_task(in);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_FALSE(out->contains("extra"));
    EXPECT_EQ((*out)["seed"], json::array({1}));  // values are kept as given
    // Three entries go in and three come out. An entry without a kind, or one that is no object at
    // all like the 5, becomes a null kind instead of being dropped, so positions still match the
    // source list.
    EXPECT_EQ((*out)["assets"], json::parse(R"([{"kind":"image","url":""},{"kind":null,"url":""},{"kind":null,"url":""}])"));
    // Source entries pass through whole, name included, unlike the assets.
    EXPECT_EQ((*out)["sourceAssets"], in["sourceAssets"]);
    // A record without assets gets an empty list, so readers can rely on the key being there.
    EXPECT_EQ((*vt::clean_task(record("t2")))["assets"], json::array());
    // Covers null, an array, a missing model, an empty model and an id that is no string. All give
    // one error.
    for (const json& bad : {json(), json::array(), json{{"id", "t"}}, json{{"id", "t"}, {"model", ""}},
                            json{{"id", 3}, {"model", "m"}}})
        EXPECT_EQ(vt::clean_task(bad).error(), "本地任务记录缺少ID或模型") << bad.dump();
}

// The upstream id decides first: once a stored record has one, an incoming record with another or
// none changes nothing. With equal ids a final status is not taken back, and stored results
// survive an incoming record that lacks them or has them empty.
TEST_F(TaskStore, MergeRules) {
    const struct {
        const char* what;
        json before;  // null: nothing stored
        json incoming;
        // The flag is false only for the tombstone case. It is true even where the stored record
        // won, so true does not mean that the incoming data was written.
        bool flag;
        json after;   // what the file holds afterwards (selected keys)
    } cases[] = {
        {"new record", nullptr, record("m", {{"status", "running"}}), true, {{"status", "running"}}},
        {"no upstream id yet: replaced", record("m", {{"status", "creating"}}),
         record("m", {{"taskId", "up-2"}, {"status", "queued"}}), true, {{"taskId", "up-2"}, {"status", "queued"}}},
        {"other upstream id: kept", record("m", {{"taskId", "up-1"}}), record("m", {{"taskId", "up-2"}, {"status", "x"}}),
         true, {{"taskId", "up-1"}, {"status", "queued"}}},
        {"missing upstream id counts as null", record("m", {{"taskId", "up-1"}}),
         json{{"id", "m"}, {"model", "x"}, {"status", "running"}}, true, {{"taskId", "up-1"}, {"status", "queued"}}},
        {"success is final", record("m", {{"taskId", "up-1"}, {"status", "success"}}),
         record("m", {{"taskId", "up-1"}, {"status", "running"}}), true, {{"status", "success"}}},
        {"failed with generationFailed is final",
         record("m", {{"taskId", "up-1"}, {"status", "failed"}, {"generationFailed", true}}),
         record("m", {{"taskId", "up-1"}, {"status", "running"}}), true, {{"status", "failed"}}},
        {"failed without generationFailed moves on", record("m", {{"taskId", "up-1"}, {"status", "failed"}}),
         record("m", {{"taskId", "up-1"}, {"status", "running"}}), true, {{"status", "running"}}},
        {"success saved again with more fields",
         record("m", {{"taskId", "up-1"}, {"status", "success"}}),
         record("m", {{"taskId", "up-1"}, {"status", "success"}, {"error", "e"}}), true, {{"error", "e"}}},
        {"results are carried over",
         record("m", {{"taskId", "up-1"}, {"videoUrl", "https://v"}, {"localFilePath", "/p/v.mp4"}}),
         record("m", {{"taskId", "up-1"}, {"videoUrl", ""}, {"status", "running"}}), true,
         {{"videoUrl", "https://v"}, {"localFilePath", "/p/v.mp4"}, {"status", "running"}}},
        {"a null stored result is not carried", record("m", {{"taskId", "up-1"}, {"localFilePath", nullptr}}),
         record("m", {{"taskId", "up-1"}}), true, {{"status", "queued"}}},
        {"new results replace old ones", record("m", {{"taskId", "up-1"}, {"localFilePath", "/old"}}),
         record("m", {{"taskId", "up-1"}, {"localFilePath", "/new"}}), true, {{"localFilePath", "/new"}}},
        {"tombstone blocks", json{{"deleted", true}, {"id", "m"}}, record("m"), false, {{"deleted", true}}},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Each case uses the same id "m", so a record or tombstone left by the case before would
        // take part in the next merge.
        fs::remove_all(root_, ec);
        if (!c.before.is_null()) {
            // Writes the file directly, because a save would apply the very rules under test and
            // could not produce a tombstone.
            ASSERT_TRUE(vt::write_json(root_ / "records" / "m.json", c.before).ok());
        }
        auto flag = vt::save_task(root_, c.incoming);
        ASSERT_TRUE(flag.ok()) << c.what << ": " << flag.error();
        EXPECT_EQ(*flag, c.flag) << c.what;
        json now = stored("m");
        // Indexing a missing key gives null here, so an expected field that was lost shows up as a
        // mismatch and not as an exception.
        for (auto& [k, v] : c.after.items()) EXPECT_EQ(now[k], v) << c.what << " key " << k;
        if (!c.before.is_null() && c.after.contains("deleted")) {
            // For the tombstone the whole record is compared, which shows that no field of the
            // incoming one was mixed into it.
            EXPECT_EQ(now, c.before) << c.what;
        }
    }
}

// A save has to read the old record first, to learn its upstream id or whether it is a tombstone.
// When that fails it must not guess, so it gives an error and leaves the bytes as they were.
TEST_F(TaskStore, AnUnreadableRecordBlocksItsOwnSave) {
    test_support::write_all(root_ / "records" / "m.json", "{broken");
    auto s = vt::save_task(root_, record("m"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(test_support::read_all(root_ / "records" / "m.json"), "{broken");
}

TEST_F(TaskStore, FilesAreCompactWithSortedKeys) {
    // The keys are given out of order, with one unlisted key and without assets. The file shows
    // "zeta" gone, an empty asset list added, the keys sorted and the Chinese text written as
    // UTF-8 instead of escapes.
    save(record("k", {{"zeta", 1}, {"prompt", "提示"}, {"seed", 3}}));
    EXPECT_EQ(test_support::read_all(root_ / "records" / "k.json"),
              R"({"assets":[],"id":"k","model":"doubao-seedance-1-0-pro","prompt":"提示","seed":3,"status":"queued","taskId":""})");
}

// A folder that does not exist yet is an empty store, not an error, and gives no warning.
TEST_F(TaskStore, AStoreWithoutRecordsListsEmpty) {
    EXPECT_EQ(list(), json({{"tasks", json::array()}, {"deletedIds", json::array()}, {"warning", ""}}));
}

// Mixes healthy records, a tombstone and damaged or unrelated entries in one folder. One bad entry
// must not cost the user the rest of the list.
TEST_F(TaskStore, ListingOrderTombstonesDamageAndUnconfirmedCreations) {
    save(record("old", {{"createdAt", "2026-01-01T10:00:00Z"}}));
    save(record("new", {{"createdAt", "2026-03-01T10:00:00Z"}}));
    save(record("same", {{"createdAt", "2026-01-01T10:00:00Z"}}));
    // A number is not compared as a date, however late it looks, and goes behind the text times.
    save(record("numeric", {{"createdAt", 20270101}}));
    save(record("creating", {{"createdAt", "2026-02-01T00:00:00Z"}, {"status", "creating"}, {"error", ""}}));
    ASSERT_TRUE(vt::delete_task(root_, "gone").ok());
    test_support::write_all(root_ / "records" / "bad.json", "{not json");
    // Valid JSON, but without a model it does not pass as a record.
    test_support::write_all(root_ / "records" / "nomodel.json", R"({"id":"nomodel"})");
    // Holds a complete record whose id equals the file's stem and is still not listed: the
    // extension has to be ".json" in lower case.
    test_support::write_all(root_ / "records" / "UPPER.JSON", json(record("UPPER")).dump());
    test_support::write_all(root_ / "records" / "note.txt", "x");
    // A folder with a record's name must be passed over and must not end the listing.
    fs::create_directories(root_ / "records" / "sub.json");

    json l = list();
    std::vector<std::string> ids;
    for (auto& t : l["tasks"]) ids.push_back(t["id"]);
    // Text times newest first; "old" and "same" are equal, so they keep the
    // order they were read in; the numeric time comes after every text one.
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids[0], "new");
    EXPECT_EQ(ids[1], "creating");
    EXPECT_TRUE((ids[2] == "old" && ids[3] == "same") || (ids[2] == "same" && ids[3] == "old"));
    EXPECT_EQ(ids[4], "numeric");
    EXPECT_EQ(l["deletedIds"], json::array({"gone"}));
    // Several entries are damaged, yet the warning is one fixed text without names or a count.
    EXPECT_EQ(l["warning"], "部分本地任务记录损坏，其他记录已恢复");
    EXPECT_EQ(l["tasks"][1]["status"], "unknown");
    // The stored error was empty; the listing supplies this text together with the changed status.
    EXPECT_EQ(l["tasks"][1]["error"], "创建结果未确认，请核对上游任务，勿重复提交");
    EXPECT_EQ(stored("creating")["status"], "creating");  // the file itself is unchanged
}

TEST_F(TaskStore, MismatchedAndOversizedRecordsAreDamaged) {
    save(record("kept"));
    // A record counts only in the file named after its id. Without that rule this copy would list
    // "kept" twice.
    test_support::write_all(root_ / "records" / "copy.json", json(record("kept")).dump());
    test_support::write_all(root_ / "records" / "renamed.json", json(record("elsewhere")).dump());
    // Exactly at the cap is read; one byte more is not.
    const std::string edge = json(record("edge", {{"prompt", ""}})).dump();
    // The record with an empty prompt has a fixed size, and each "x" adds one byte because it
    // needs no escape. Filling the difference lands exactly on the cap.
    const std::string at_cap(vt::kMaxRecordBytes - edge.size(), 'x');
    test_support::write_all(root_ / "records" / "edge.json", json(record("edge", {{"prompt", at_cap}})).dump());
    // "over" has four letters like "edge", so the two records differ in size only by the one added
    // "x".
    test_support::write_all(root_ / "records" / "over.json", json(record("over", {{"prompt", at_cap + "x"}})).dump());
    ASSERT_EQ(fs::file_size(root_ / "records" / "over.json"), vt::kMaxRecordBytes + 1);

    json l = list();
    std::vector<std::string> ids;
    for (auto& t : l["tasks"]) ids.push_back(t["id"]);
    // None of these records has a creation time, so their order depends on how the folder was
    // read.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"edge", "kept"}));
    EXPECT_EQ(l["warning"], vt::kDamagedText);

    // A save that would write such a file is refused, and one over it keeps it.
    auto too_big = vt::save_task(root_, record("new", {{"prompt", at_cap + "x"}}));
    // The id "new" is one letter shorter than "edge" and the prompt one longer, so the record as
    // given is exactly at the cap. Cleaning adds an empty asset list, 12 bytes with its comma, and
    // that takes it over.
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error(), vt::kRecordTooLargeText);
    EXPECT_FALSE(fs::exists(root_ / "records" / "new.json"));
    // The incoming record is small, but the stored one is over the cap and cannot be read, so the
    // save is refused as with broken JSON.
    EXPECT_FALSE(vt::save_task(root_, record("over")).ok());
    EXPECT_EQ(fs::file_size(root_ / "records" / "over.json"), vt::kMaxRecordBytes + 1);
}

TEST_F(TaskStore, ADeleteWritesATombstoneThatNoSaveUndoes) {
    ASSERT_TRUE(vt::delete_task(root_, "never-stored").ok());
    // A tombstone holds these two keys and nothing of the task. It is written even when there was
    // no record, so a late save from elsewhere cannot bring the task up again.
    EXPECT_EQ(stored("never-stored"), json({{"deleted", true}, {"id", "never-stored"}}));
    // The save reports no error although it changes nothing; the next line shows that the
    // tombstone is intact.
    save(record("never-stored", {{"taskId", "up"}}));
    EXPECT_EQ(stored("never-stored"), json({{"deleted", true}, {"id", "never-stored"}}));
    EXPECT_TRUE(list()["tasks"].empty());
    EXPECT_EQ(vt::delete_task(root_, "a/b").error(), "本地任务ID无效");
}

TEST_F(TaskStore, CachingAReferenceTwiceKeepsOneFileAndTheLaterName) {
    const std::string bytes = "\x89PNG fake image bytes";
    // The id is the digest of the decoded bytes, not of the data address, so name and type have no
    // influence on it.
    const std::string id = sha256_hex(bytes);
    auto first = vt::cache_reference(root_, {{"dataUrl", data_url("image/png", bytes)}, {"fileName", "/home/u/a.png"}});
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, json({{"sourceId", id}}));
    const fs::path file = root_ / "references" / id;
    const auto written = fs::last_write_time(file);
    auto second = vt::cache_reference(root_, {{"dataUrl", data_url("image/png", bytes)}, {"fileName", "b.png"}});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ((*second)["sourceId"], id);
    // The same bytes under the same id need no second write; only the small description file
    // beside them changes.
    EXPECT_EQ(fs::last_write_time(file), written);  // not written again
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root_ / "references")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Exactly two files: the bytes and their description. A leftover temporary would show up as a
    // third name.
    EXPECT_EQ(names, (std::vector<std::string>{id, id + ".json"}));
    EXPECT_EQ(test_support::read_all(file), bytes);
    EXPECT_EQ(test_support::read_all(root_ / "references" / (id + ".json")), R"({"mime":"image/png","name":"b.png"})");

    // A damaged copy is rewritten by caching the same data again.
    test_support::write_all(file, "damaged");
    // The upload hashes the file again and compares it with the id, so changed bytes are not sent.
    EXPECT_EQ(vt::reference_upload(root_, id).error(), "参考素材校验失败，请重新导入素材");
    // Caching has to compare the content and not just look for the file, or the damaged copy would
    // stay. No name is given this time, so the default replaces "b.png".
    ASSERT_TRUE(vt::cache_reference(root_, {{"dataUrl", data_url("image/png", bytes)}}).ok());
    EXPECT_EQ(test_support::read_all(file), bytes);
    EXPECT_EQ(test_support::read_all(root_ / "references" / (id + ".json")), R"({"mime":"image/png","name":"reference.png"})");
}

TEST_F(TaskStore, ReferenceRules) {
    const std::string ok = base64::encode(std::string("abc"));
    // The two size cases hit different limits. The first has 73400321 characters and is refused by
    // its length before decoding. The second decodes to 52428801 bytes, one over 50 MB, but takes
    // only 69905068 characters, so it passes the first limit and fails the second.
    const struct {
        json request;
        std::string error;
    } cases[] = {
        {json::object(), "参考素材为空"},
        {{{"dataUrl", 5}}, "参考素材为空"},
        {{{"dataUrl", "data:image/png;base64"}}, "参考素材编码无效"},
        {{{"dataUrl", "data:text/plain;base64," + ok}}, "参考素材类型无效"},
        {{{"dataUrl", "data:IMAGE/PNG;base64," + ok}}, "参考素材类型无效"},
        {{{"dataUrl", "data:;base64," + ok}}, "参考素材类型无效"},
        {{{"dataUrl", "data:image/png," + ok}}, "参考素材类型无效"},
        {{{"dataUrl", "data:image/png;base64,"}}, "参考素材必须大于0且不超过50MB"},
        {{{"dataUrl", "data:image/png;base64,YWJjZA"}}, "参考素材编码无效"},  // padding missing
        {{{"dataUrl", "data:image/png;base64,YWJj ZA=="}}, "参考素材编码无效"},
        {{{"dataUrl", "data:image/png;base64," + std::string(70 * 1048576 + 1, 'A')}}, "参考素材超过50MB"},
        {{{"dataUrl", "data:image/png;base64," + base64::encode(std::string(52428801, 'x'))}},
         "参考素材必须大于0且不超过50MB"},
    };
    for (const auto& c : cases) {
        auto r = vt::cache_reference(root_, c.request);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // Every request above was refused before the folder was made.
    EXPECT_FALSE(fs::exists(root_ / "references"));
    // Parameters of the MIME type are kept as written.
    auto kept = vt::cache_reference(root_, {{"dataUrl", "data:audio/mpeg;codecs=mp3;base64," + ok}, {"fileName", 3}});
    ASSERT_TRUE(kept.ok()) << kept.error();
    // The upload puts the data address together again from the stored type and bytes, so the
    // type's parameter has to come back unchanged.
    auto up = vt::reference_upload(root_, (*kept)["sourceId"].get<std::string>());
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(up->data_url, "data:audio/mpeg;codecs=mp3;base64," + ok);
    // The name given was a number, so the default is used; it ends in ".png" even for this audio
    // type.
    EXPECT_EQ(up->file_name, "reference.png");
    EXPECT_EQ(up->upload_code, "");
    // A well-formed id without a file and a malformed id give different errors, so the form is
    // checked before the disk.
    EXPECT_EQ(vt::reference_upload(root_, std::string(64, 'c')).error(), "参考素材本地副本缺失，请重新导入素材");
    EXPECT_EQ(vt::reference_upload(root_, std::string(64, 'C')).error(), "参考素材标识无效，请重新导入素材");
}

// After an exception the state of the store is unknown, so the lock refuses all later work instead
// of letting it build on a half-done change.
TEST(TaskStoreLock, AHolderThatThrowsBreaksTheLockForGood) {
    vt::StoreLock lock;
    auto ok = lock.run<int>([] { return Result<int>(1); }, "中断");
    EXPECT_EQ(*ok, 1);
    // The exception does not leave run. The caller gets the text passed as the second argument as
    // an ordinary error.
    auto thrown = lock.run<int>([]() -> Result<int> { throw std::runtime_error("x"); }, "本地任务操作中断");
    EXPECT_EQ(thrown.error(), "本地任务操作中断");
    bool ran = false;
    auto after = lock.run<int>([&] { ran = true; return Result<int>(2); }, "中断");
    // The broken lock answers with its own text, not with the one passed in, and the job is not
    // started.
    EXPECT_EQ(after.error(), "本地任务存储不可用");
    EXPECT_FALSE(ran);
}
