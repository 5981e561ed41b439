/*
 * Checks the JSON receipts that track saved images: how a receipt is named from its image path,
 * what metadata goes into it, and when record, update_receipt and clear_cached_receipt write,
 * rewrite or remove it. A receipt stays on disk while its entry is still pendingSave or its
 * history index is unfinished, and goes once both are settled. The cases plant images and receipts
 * in the fixture's folders, call the store directly and read the files back. The last case
 * switches the shared RECOVERY_IO lock to broken and holds a LockReset while it does.
 */
#include "support.h"
#include "../support/done.h"

#include "lib/output_store/sidecar.h"

using namespace corvane;
using namespace corvane::history_recovery;
using namespace corvane::output_store;
using namespace corvane::output_store_test;

TEST_F(StoreTest, ReceiptNamesAreDigestsOfTheNormalisedPath) {
    fs::path r = receipt_path("/p/a.png");
    EXPECT_EQ(r.parent_path(), pending_dir() / ".records");
    EXPECT_EQ(r.extension(), ".json");
    EXPECT_EQ(r.stem(), "bd7ed7f3a4398a238053ba342575ea0c1f7962095432d952ce6daa69abf0e286");  // SHA-256 of the path text
    // The long-path prefix and the backslashes are normalised before hashing. Otherwise an image
    // recorded under one spelling would not be found under another.
    EXPECT_EQ(receipt_path("\\\\?\\C:\\p\\a.png"), receipt_path("C:/p/a.png"));
    EXPECT_EQ(receipt_path("C:\\p\\a.png"), receipt_path("C:/p/a.png"));
    EXPECT_NE(receipt_path("/p/a.png"), receipt_path("/p/b.png"));
    // The location file reuses the receipt's file name in a sibling folder, so one digest finds
    // both.
    EXPECT_EQ(location_path("/p/a.png"), pending_dir() / ".locations" / r.filename());
    // sha256 of the empty text names the receipt of an entry without a path.
    EXPECT_EQ(receipt_path("").stem(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ReceiptMetadata, MergeCopiesEntryKeysAndStorage) {
    Json entry{{"id", "g-1"}, {"fileName", "a.png"}, {"filePath", "/c/a.png"}, {"pendingSave", true}, {"other", 1}};
    // A null base starts from an empty object. The key "other" is dropped, and the absent
    // targetPath becomes null inside storage but is not added at the top level.
    Json merged = metadata_for(nullptr, entry);
    EXPECT_EQ(merged, Json::parse(R"({"id":"g-1","fileName":"a.png","filePath":"/c/a.png","pendingSave":true,
        "generation":{"storage":{"fileName":"a.png","filePath":"/c/a.png","targetPath":null,"pendingSave":true}}})"));
    Json base{{"prompt", "p"}, {"generation", {{"mode", "自由生成"}, {"storage", "bad"}}}};
    // A storage value of the wrong type is replaced by an object, while its neighbour "mode"
    // survives.
    merged = metadata_for(base, entry);
    EXPECT_EQ(merged["prompt"], "p");
    EXPECT_EQ(merged["generation"]["mode"], "自由生成");
    EXPECT_EQ(merged["generation"]["storage"]["filePath"], "/c/a.png");
    EXPECT_EQ(metadata_for("not an object", Json::array())["generation"]["storage"]["fileName"], nullptr);
}

TEST_F(StoreTest, RecordKeepsPendingReceiptAndRemovesConfirmedOne) {
    fs::path cached = pending_dir() / "a.png";
    write_all(cached, tiny_png());
    Json entry{{"id", "g-1"}, {"fileName", "a.png"}, {"filePath", cached.string()}, {"pendingSave", true}};
    ASSERT_EQ(test_support::error_text(record(entry, Json{{"prompt", "客厅"}})), "");
    // record writes its outcome back into the entry it was given, which had no such key before.
    EXPECT_EQ(entry["historyIndexPending"], false);
    Json receipt = Json::parse(read_all(receipt_path(cached)));
    EXPECT_EQ(receipt["historyIndexPending"], false);
    EXPECT_EQ(receipt["metadata"]["prompt"], "客厅");
    EXPECT_EQ(read_all(receipt_path(cached)).find('\n'), std::string::npos);  // compact
    EXPECT_EQ((*output_store::read_generation_history_sidecar(cached))["prompt"], "客厅");

    fs::path target = root / "proj" / "a.png";
    write_all(target, tiny_png());
    Json row{{"id", "g-1"}, {"filePath", target.string()}, {"pendingSave", false}};
    ASSERT_EQ(test_support::error_text(record(row, std::nullopt)), "");
    // With the image saved and the sidecar written there is nothing left to recover, so the
    // sidecar alone remains.
    EXPECT_FALSE(fs::exists(receipt_path(target)));
    EXPECT_TRUE(fs::exists(output_store::generation_history_sidecar_path(target)));
}

TEST_F(StoreTest, RecordWhoseSidecarFailsLeavesAnIndexPendingReceipt) {
    fs::path target = root / "proj" / "a.png";
    write_all(target, tiny_png());
    write_all(root / "proj" / ".history-metadata", "a file where the folder goes");
    Json row{{"id", "g-1"}, {"filePath", target.string()}, {"pendingSave", false}};
    auto s = record(row, std::nullopt);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("创建生成历史日志目录失败", 0), 0u);
    // pendingSave is false here, so the unfinished index is the only reason the receipt is kept.
    EXPECT_EQ(Json::parse(read_all(receipt_path(target)))["historyIndexPending"], true);
}

TEST_F(StoreTest, UpdateReceiptCases) {
    fs::path img = root / "a.png";
    ASSERT_EQ(test_support::error_text(update_receipt(img, Json::object())), "");
    EXPECT_FALSE(fs::exists(pending_dir() / ".records"));

    // A receipt with no pending save and no index flag is settled, and updating it removes it.
    write_all(receipt_path(img), R"({"filePath":"x","pendingSave":false})");
    ASSERT_EQ(test_support::error_text(update_receipt(img, Json::object())), "");
    EXPECT_FALSE(fs::exists(receipt_path(img)));

    write_all(receipt_path(img), R"({"filePath":"x","pendingSave":true,"historyIndexPending":true})");
    ASSERT_EQ(test_support::error_text(update_receipt(img, Json{{"prompt", "新"}})), "");
    Json r = Json::parse(read_all(receipt_path(img)));
    EXPECT_EQ(r["metadata"]["prompt"], "新");
    EXPECT_EQ(r["historyIndexPending"], false);

    // An unreadable receipt is reported as an error, not taken for a missing one, which would
    // succeed as in the first case.
    write_all(receipt_path(img), "{not json");
    EXPECT_FALSE(update_receipt(img, Json::object()).ok());
}

TEST_F(StoreTest, ClearCachedReceiptRemovesReceiptAndCopyEvenWhenTheFileIsGone) {
    // The image is never created, since clearing works from the path alone.
    fs::path cached = pending_dir() / "a.png";
    write_all(receipt_path(cached), "{}");
    clear_cached_receipt(cached);
    EXPECT_FALSE(fs::exists(receipt_path(cached)));
}

TEST_F(StoreTest, BrokenLockRefusesAndExceptionsDoNotBreakIt) {
    LockReset reset;
    // run turns the exception into an error carrying its text, and the lock stays usable for the
    // record call below.
    Done<> s = RECOVERY_IO.run([]() -> Done<> { throw std::runtime_error("boom"); });
    EXPECT_EQ(test_support::error_text(s), "boom");
    EXPECT_FALSE(RECOVERY_IO.broken());
    Json entry{{"filePath", (pending_dir() / "a.png").string()}, {"pendingSave", true}};
    EXPECT_EQ(test_support::error_text(record(entry, Json::array({1}))), "");  // metadata that is not an object

    RECOVERY_IO.set_broken_for_tests(true);
    EXPECT_EQ(test_support::error_text(record(entry, std::nullopt)), kLockUnavailable);
    EXPECT_EQ(test_support::error_text(update_receipt("/x.png", Json::object())), kLockUnavailable);
    Json out;
    EXPECT_EQ(test_support::error_text(list_pending(out)), kLockUnavailable);
    write_all(receipt_path("/y.png"), "{}");
    clear_cached_receipt("/y.png");
    // The surviving receipt is the evidence that clearing also did nothing under the broken lock.
    EXPECT_TRUE(fs::exists(receipt_path("/y.png")));
}
