/*
 * Follows images that could not be written to their project folder: they stay in a cache with a
 * receipt, are listed as pending, and are retried later. Tests provoke this by using a regular
 * file as the project folder, then run list_pending_history or retry_history_save on the row that
 * comes back. A successful retry puts image and sidecar at the target and clears the receipt,
 * while a refused one must leave the cached copy alone. Targets are accepted only under approved
 * folders, whether they come from the page, a receipt or a sidecar.
 */
#include "support.h"
#include "../support/done.h"

#include "lib/output_store/roots.h"
#include "lib/output_store/save_generated.h"
#include "lib/output_store/sidecar.h"

using namespace corvane;
using namespace corvane::history_recovery;
using namespace corvane::output_store;
using namespace corvane::output_store_test;

namespace {

// Saves one image into an unwritable project folder, so it stays pending.
Json pending_row(const fs::path& blocker, const std::string& bytes, const Json& meta = Json::object()) {
    // The caller must already have written blocker as a regular file, so no folder can be created
    // there. The save still returns a value: its first image row points at the cached copy through
    // filePath.
    auto r = output_store::save_generated_images_to_disk({payload(bytes)}, blocker.string(), "m", std::nullopt, meta);
    return r.value().images.at(0);
}

}  // namespace

TEST_F(StoreTest, ListingShowsReceiptsCacheFilesAndSkipsForgedReceipts) {
    write_all(root / "blocker", "x");
    Json row = pending_row(root / "blocker", tiny_png('1'));
    fs::path cached = row["filePath"].get<std::string>();

    // A receipt copied under another name does not describe its image.
    fs::copy_file(receipt_path(cached), pending_dir() / ".records" / "copy.json");
    // A receipt whose image is gone.
    fs::path gone = root / "gone.png";
    // This receipt is filed under the path it describes, so it is accepted although its image does
    // not exist. With pendingSave false it should also sort last.
    write_all(receipt_path(gone), Json{{"id", "gone"}, {"filePath", gone.string()}, {"pendingSave", false},
                                       {"historyIndexPending", true}}.dump());
    // A file dropped into the cache by hand, with and without a sidecar.
    write_all(pending_dir() / "hand.png", tiny_png('h'));
    // The target path in the sidecar is the only hint where this file belongs, and the listing
    // must pick it up from there.
    ASSERT_EQ(test_support::error_text(output_store::write_generation_history_sidecar(
        pending_dir() / "hand.png", Json{{"generation", {{"storage", {{"targetPath", "/t/hand.png"}}}}}})), "");
    write_all(pending_dir() / "bare.webp", tiny_png('b'));
    write_all(pending_dir() / "notes.txt", "x");

    Outcome o = call("list_pending_history", Json::object());
    ASSERT_TRUE(o.ok()) << o.error_text();
    const Json& list = o.json();
    // Entries are looked up by id because the order among pending ones is not checked here. The
    // size is taken from the list itself, since the map would hide duplicates.
    std::map<std::string, Json> by_id;
    for (const auto& e : list) by_id[e["id"]] = e;
    // The four are the failed save, the receipt without an image, hand.png and bare.webp; the
    // copied receipt and notes.txt add nothing.
    ASSERT_EQ(list.size(), 4u) << list.dump(1);
    EXPECT_EQ(by_id[row["id"]]["missingFile"], false);
    EXPECT_EQ(by_id["gone"]["missingFile"], true);
    // A cache file without a receipt uses its full path as its id.
    const Json& hand = by_id[(pending_dir() / "hand.png").string()];
    EXPECT_EQ(hand["legacyCache"], true);
    EXPECT_EQ(hand["pendingSave"], true);
    EXPECT_EQ(hand["targetPath"], "/t/hand.png");
    EXPECT_EQ(hand["fileName"], "hand.png");
    EXPECT_GT(hand["modified_ms"].get<std::uint64_t>(), 0u);
    // Without a sidecar the target is an empty text and the metadata an empty object, so both
    // fields are still present.
    EXPECT_EQ(by_id[(pending_dir() / "bare.webp").string()]["targetPath"], "");
    EXPECT_EQ(by_id[(pending_dir() / "bare.webp").string()]["metadata"], Json::object());
    // Pending entries first.
    EXPECT_EQ(list.back()["id"], "gone");
}

TEST(PendingArrangement, PendingFirstThenFirstOfEachId) {
    Json list = Json::parse(R"([
        {"id":"a","pendingSave":false,"n":1},
        {"id":"b","pendingSave":true,"n":2},
        {"id":"a","pendingSave":true,"n":3},
        {"pendingSave":"true","n":4},
        {"id":7,"n":5},
        {"id":"b","pendingSave":true,"n":6}])");
    // Pending entries move ahead before duplicates are dropped. That is why "a" is kept as n=3 and
    // not as the earlier n=1, while n=6 loses to n=2, which has the same id and came first.
    Json got = arrange_pending(list);
    std::vector<int> order;
    for (auto& e : got) order.push_back(e["n"]);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4}));  // n=5 has the id "" of n=4
}

TEST_F(StoreTest, ListingGrantsListedFilesToTheAssetScheme) {
    write_all(root / "blocker", "x");
    Json row = pending_row(root / "blocker", tiny_png('1'));
    FakeShell shell;
    Outcome o = call("list_pending_history", Json::object(), &shell);
    ASSERT_TRUE(o.ok());
    // The vector must match exactly, so the one listed image is granted and nothing else, such as
    // its receipt.
    EXPECT_EQ(shell.allowed, std::vector<fs::path>{fs::path(row["filePath"].get<std::string>())});
}

TEST_F(StoreTest, RetryMovesAPendingImageToItsProjectOnceTheFolderWorks) {
    fs::path project = root / "proj";
    // The retry below names no folder, so the target comes from the receipt and has to lie under
    // an approved root.
    output_store::approve_output_root(project);  // as the save-folder dialog does
    write_all(project, "blocks the folder for now");
    Json row = pending_row(project, tiny_png('1'), Json{{"prompt", "客厅"}});
    fs::path cached = row["filePath"].get<std::string>();
    // Removing the file that stood in the way lets the retry create a folder of that name.
    fs::remove(project);

    // A null outputDir counts as none given.
    Outcome o = call("retry_history_save", {{"filePath", cached.string()}, {"outputDir", nullptr}, {"metadata", row}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    // The recorded target lies directly in the project folder; only a retry into a newly chosen
    // folder adds a mode folder.
    fs::path target = project / row["fileName"].get<std::string>();
    EXPECT_EQ(o.json()["filePath"], target.string());
    EXPECT_EQ(o.json()["pendingSave"], false);
    EXPECT_EQ(read_all(target), tiny_png('1'));
    EXPECT_EQ((*output_store::read_generation_history_sidecar(target))["prompt"], "客厅");
    // The cached image and its receipt go together. A receipt left behind would keep the entry in
    // the list, which is checked to be empty below.
    EXPECT_FALSE(fs::exists(cached));
    EXPECT_FALSE(fs::exists(receipt_path(cached)));

    Outcome again = call("list_pending_history", Json::object());
    EXPECT_TRUE(again.json().empty()) << again.json().dump();
}

TEST_F(StoreTest, RetryInPlaceRebuildsTheSidecarAndCopiesReferences) {
    fs::path img = default_dir() / "p" / "a.png";
    write_all(img, tiny_png('1'));
    fs::path ref = root / "upload" / "ref.jpg";
    write_all(ref, tiny_jpeg());
    write_all(root / "upload" / "notes.txt", "not an image");
    Json meta{{"generation", {{"referenceImages", Json::array({Json{{"path", ref.string()}},
                                                               Json{{"path", (root / "upload" / "notes.txt").string()}}})}}}};
    // Here filePath and targetPath agree and pendingSave is false: the image is already in place,
    // and only its history record is outstanding.
    Json entry{{"id", "x"}, {"filePath", img.string()}, {"targetPath", img.string()}, {"pendingSave", false},
               {"historyIndexPending", true}, {"metadata", meta}};
    write_all(receipt_path(img), entry.dump());

    Outcome o = call("retry_history_save", {{"filePath", img.string()}, {"metadata", entry}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    // The receipt goes away while the image stays, because source and target are the same file and
    // must not be cleaned up like a cached copy.
    EXPECT_FALSE(fs::exists(receipt_path(img)));
    EXPECT_TRUE(fs::exists(img));
    auto sc = output_store::read_generation_history_sidecar(img);
    ASSERT_TRUE(sc);
    const Json& refs = (*sc)["generation"]["referenceImages"];
    std::string copied = refs[0]["path"];
    // The reference image is copied next to the result and the sidecar points at the copy, so it
    // no longer depends on the upload folder.
    EXPECT_EQ(fs::path(copied).parent_path(), img.parent_path() / ".history-assets");
    EXPECT_EQ(fs::path(copied).extension(), ".jpg");
    EXPECT_EQ(read_all(copied), tiny_jpeg());
    EXPECT_EQ(refs[1]["path"], (root / "upload" / "notes.txt").string());  // not an image: left alone
}

TEST_F(StoreTest, RetryIntoAChosenFolderWritesModeFolderSidecarAndLocation) {
    write_all(root / "blocker", "x");
    Json row = pending_row(root / "blocker", tiny_png('1'),
                           Json{{"generation", {{"mode", "顶视渲染"}}}});
    fs::path cached = row["filePath"].get<std::string>();
    fs::path chosen = root / "chosen";
    output_store::approve_output_root(chosen);

    Outcome o = call("retry_history_save", {{"filePath", cached.string()}, {"outputDir", chosen.string()}, {"metadata", row}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    // The mode in the metadata is not used as the folder name as it stands: "顶视渲染" is filed under
    // "室内鸟瞰图".
    fs::path target = chosen / "室内鸟瞰图" / row["fileName"].get<std::string>();
    EXPECT_EQ(o.json()["filePath"], target.string());
    EXPECT_EQ(o.json()["generation"]["storage"]["directory"], (chosen / "室内鸟瞰图").string());
    EXPECT_TRUE(fs::exists(output_store::generation_history_sidecar_path(target)));
    // The image now lies in a folder other than the recorded one, so a location record is written.
    // It keeps the entry in the listing below, marked recoveredLocation, although nothing is
    // pending any more.
    EXPECT_TRUE(fs::exists(location_path(target)));
    EXPECT_FALSE(fs::exists(cached));

    Outcome listed = call("list_pending_history", Json::object());
    ASSERT_EQ(listed.json().size(), 1u) << listed.json().dump();
    EXPECT_EQ(listed.json()[0]["recoveredLocation"], true);
    EXPECT_EQ(listed.json()[0]["filePath"], target.string());
}

TEST_F(StoreTest, RetryNeverOverwritesADifferentFile) {
    write_all(root / "blocker", "x");
    Json row = pending_row(root / "blocker", tiny_png('1'));
    fs::path cached = row["filePath"].get<std::string>();
    fs::path chosen = root / "chosen";
    output_store::approve_output_root(chosen);
    // Metadata without a mode files the image under "自由生成", so this is the exact path the retry
    // will want.
    fs::path target = chosen / "自由生成" / row["fileName"].get<std::string>();
    write_all(target, "someone else's file");

    Outcome o = call("retry_history_save", {{"filePath", cached.string()}, {"outputDir", chosen.string()}, {"metadata", row}});
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error_text().rfind("目标文件已存在或无法保存，未覆盖: ", 0), 0u) << o.error_text();
    EXPECT_EQ(read_all(target), "someone else's file");
    // Until the image has been written elsewhere, the cache holds the only copy, so a refusal must
    // keep both it and the receipt.
    EXPECT_TRUE(fs::exists(cached));
    EXPECT_TRUE(fs::exists(receipt_path(cached)));

    // The same bytes already there count as written.
    write_all(target, tiny_png('1'));
    // The same request now succeeds, so a retry can finish when the target was already written but
    // the cached copy was not yet removed.
    o = call("retry_history_save", {{"filePath", cached.string()}, {"outputDir", chosen.string()}, {"metadata", row}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    EXPECT_FALSE(fs::exists(cached));
}

TEST_F(StoreTest, RetryRefusals) {
    write_all(root / "blocker", "x");
    Json row = pending_row(root / "blocker", tiny_png('1'));
    fs::path cached = row["filePath"].get<std::string>();
    write_all(root / "loose.png", tiny_png('2'));
    const fs::path kept = default_dir() / "p" / "kept.png";
    write_all(kept, tiny_png('3'));
    write_all(root / "notes.txt", "x");
    // An empty want marks the one case that must succeed. A missing file and one that is not an
    // image give the same message. The file loose.png has no receipt and lies outside the output
    // roots, so it fails both as pending and as an image to rebuild in place, with different
    // messages.
    struct Case {
        std::string file;
        Json metadata;
        std::string want;
    } cases[] = {
        {(root / "missing.png").string(), Json::object(), "本地图片缺失，无法重新保存"},
        {(root / "notes.txt").string(), Json::object(), "本地图片缺失，无法重新保存"},
        {(root / "loose.png").string(), Json{{"pendingSave", true}}, "请使用另存到其他位置选择目标目录"},
        // No receipt: the web side's entry cannot name a target outside the output roots.
        {kept.string(), Json{{"pendingSave", false}, {"targetPath", "/etc/cron.d/x.png"}}, ""},
        // Nor is an image outside them rebuilt where it lies.
        {(root / "loose.png").string(), Json{{"pendingSave", false}, {"targetPath", "/etc/cron.d/x.png"}},
         output_store::kUnapprovedFolder},
    };
    for (const auto& c : cases) {
        Outcome o = call("retry_history_save", {{"filePath", c.file}, {"metadata", c.metadata}});
        if (c.want.empty()) {
            // The hint was ignored: rebuilt in place.
            ASSERT_TRUE(o.ok()) << o.error_text();
            EXPECT_EQ(o.json()["filePath"], c.file);
            EXPECT_FALSE(fs::exists("/etc/cron.d/x.png"));
            continue;
        }
        ASSERT_FALSE(o.ok()) << c.file;
        EXPECT_EQ(o.error_text(), c.want);
    }
    // None of the refused calls may have started a sidecar beside loose.png. This is checked
    // before the test writes one for that image itself.
    EXPECT_FALSE(fs::exists(root / ".history-metadata"));
    // A sidecar naming a target outside the roots.
    ASSERT_EQ(test_support::error_text(output_store::write_generation_history_sidecar(
        root / "loose.png", Json{{"generation", {{"storage", {{"targetPath", (root / "elsewhere" / "x.png").string()}}}}}})), "");
    // The page sends no target this time, so the one in the sidecar is used, and it is held to the
    // same roots. The error differs from the earlier case because here a target was found and
    // rejected.
    Outcome o = call("retry_history_save", {{"filePath", (root / "loose.png").string()}, {"metadata", Json::object()}});
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error_text(), "目标目录无效");
    // The target folder must not have been created before the refusal.
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
}
