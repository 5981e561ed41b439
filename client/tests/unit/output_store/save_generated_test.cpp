/*
 * Runs save_generated_images_to_disk against real folders and checks the returned rows, the
 * warnings and the files. An image is first cached in the pending folder with a receipt, then
 * stored in the project folder, after which the cached copy and its receipt are removed. The cases
 * break one stage at a time, either with a plain file where a folder belongs or with a broken
 * lock. A failed stage becomes a warning as long as the image is stored somewhere, and the call
 * returns an error when neither place could take it.
 */
#include "support.h"

#include "lib/fs/files.h"
#include "lib/output_store/save_generated.h"
#include "lib/output_store/sidecar.h"

using namespace corvane;
using namespace corvane::output_store;
using namespace corvane::output_store_test;

namespace {

// The error_code form turns a missing folder into an empty list, so a check for emptiness also
// passes when the folder was never created. Subfolders such as .records are not counted.
std::vector<fs::path> images_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

}  // namespace

TEST_F(StoreTest, SavesTwoImagesWithSharedStampAndCleansTheCache) {
    std::vector<images::GeneratedImagePayload> imgs{payload(tiny_png('1'), "image/png"), payload(tiny_png('2'), "image/png"),
                                                    payload(tiny_jpeg(), "image/jpeg")};
    // The label is trimmed before it starts the file name. With no output folder given, the
    // project name is placed under the default one.
    auto r = save_generated_images_to_disk(std::move(imgs), std::nullopt, "  GPT Image ", std::string("客厅"),
                                           Json{{"prompt", "现代客厅"}});
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& saved = r.value();
    ASSERT_EQ(saved.images.size(), 3u);
    EXPECT_TRUE(saved.warnings.empty()) << saved.warnings.dump();

    const Json& a = saved.images[0];
    const Json& b = saved.images[1];
    // A name is the label, a stamp, the image's number from one and the extension. Cutting the
    // last six characters, such as "-1.png", leaves the part that images of one save share.
    std::string name_a = a["fileName"], name_b = b["fileName"];
    ASSERT_EQ(name_a.rfind("GPT Image-", 0), 0u);
    EXPECT_EQ(name_a.substr(name_a.size() - 6), "-1.png");
    EXPECT_EQ(name_b.substr(name_b.size() - 6), "-2.png");
    std::string name_c = saved.images[2]["fileName"];
    EXPECT_EQ(name_c.substr(name_c.size() - 6), "-3.jpg");
    EXPECT_EQ(name_a.substr(0, name_a.size() - 6), name_b.substr(0, name_b.size() - 6));
    std::string id = a["id"];
    EXPECT_EQ(id.rfind("generated-", 0), 0u);
    EXPECT_EQ(id.substr(id.size() - 2), "-1");
    // The ids follow the same scheme: one shared stem, then the image's number.
    EXPECT_EQ(b["id"], id.substr(0, id.size() - 2) + "-2");

    fs::path target = default_dir() / "客厅" / name_a;
    EXPECT_EQ(a["filePath"], target.string());
    EXPECT_EQ(a["targetPath"], target.string());
    EXPECT_EQ(a["name"], name_a);
    EXPECT_EQ(a["pendingSave"], false);
    EXPECT_EQ(a["saveError"], "");
    EXPECT_EQ(a["historyIndexPending"], false);
    EXPECT_EQ(a["size"], tiny_png('1').size());
    EXPECT_EQ(a["source"], "b64_json");
    EXPECT_EQ(a["metadata"]["prompt"], "现代客厅");
    EXPECT_EQ(read_all(target), tiny_png('1'));
    // The sidecar must name the project copy, since the cached path stops existing at the end of
    // the save.
    EXPECT_EQ((*read_generation_history_sidecar(target))["generation"]["storage"]["filePath"], target.string());

    // Both the cached images and their receipts must go, or a finished save would still look
    // pending.
    EXPECT_TRUE(images_in(pending_dir()).empty());
    EXPECT_TRUE(images_in(pending_dir() / ".records").empty());
}

TEST_F(StoreTest, SavesInOneMillisecondNeverShareNames) {
    // Both saves use the same label and number their only image 1, so the stamp alone has to keep
    // the names apart.
    auto first = save_generated_images_to_disk({payload(tiny_png('1'), "image/png")}, std::nullopt, "m", std::nullopt, {});
    auto second = save_generated_images_to_disk({payload(tiny_png('2'), "image/png")}, std::nullopt, "m", std::nullopt, {});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first.value().images[0]["fileName"], second.value().images[0]["fileName"]);
    // Without a project name the images go to the default project folder.
    EXPECT_EQ(images_in(default_dir() / "默认项目").size(), 2u);
}

TEST_F(StoreTest, UnwritableProjectFolderLeavesEveryImagePending) {
    // A file in the folder's place makes creating the folder fail whatever rights the tests run
    // with.
    fs::path blocker = root / "blocker";
    write_all(blocker, "a file in the folder's place");
    std::vector<images::GeneratedImagePayload> imgs{payload(tiny_png('1'), "image/png"), payload(tiny_png('2'), "")};
    auto r = save_generated_images_to_disk(std::move(imgs), blocker.string(), "m", std::nullopt, Json::object());
    // A blocked project folder is not an error of the call, because both images are held in the
    // cache.
    ASSERT_TRUE(r.ok());
    const auto& saved = r.value();
    ASSERT_EQ(saved.images.size(), 2u);
    ASSERT_EQ(saved.warnings.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& row = saved.images[i];
        EXPECT_EQ(row["pendingSave"], true);
        // filePath names the copy that exists, in the cache, while targetPath in the warning keeps
        // the place it was meant for.
        EXPECT_EQ(fs::path(row["filePath"].get<std::string>()).parent_path(), pending_dir());
        EXPECT_EQ(row["saveError"].get<std::string>().rfind("创建图片保存目录失败 " + blocker.string() + ": ", 0), 0u);
        const Json& w = saved.warnings[i];
        EXPECT_EQ(w["fileName"], row["fileName"]);
        EXPECT_EQ(w["cachePath"], row["filePath"]);
        EXPECT_EQ(w["targetPath"], (blocker / row["fileName"].get<std::string>()).string());
        // A failed project copy gives a warning without a phase; cache and index failures carry
        // one.
        EXPECT_FALSE(w.contains("phase"));
        // The receipt repeats the row's state on disk, so the reason for the failure outlives the
        // process.
        Json receipt = Json::parse(read_all(output_store::receipt_path(row["filePath"].get<std::string>())));
        EXPECT_EQ(receipt["pendingSave"], true);
        EXPECT_EQ(receipt["saveError"], row["saveError"]);
    }
    // This payload had an empty mime, so .png was chosen without it.
    EXPECT_EQ(saved.images[1]["fileName"].get<std::string>().substr(saved.images[1]["fileName"].get<std::string>().size() - 4), ".png");
}

TEST_F(StoreTest, FailedCacheWriteStillSavesTheProjectCopy) {
    // The cache folder taken by a file: the images go straight to the project.
    fs::create_directories(data);
    write_all(pending_dir(), "not a folder");
    auto r = save_generated_images_to_disk({payload(tiny_png('1'), "image/png"), payload(tiny_png('2'), "image/png")},
                                           std::nullopt, "m", std::string("p"), {});
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& saved = r.value();
    ASSERT_EQ(saved.images.size(), 2u);
    for (const auto& row : saved.images) EXPECT_EQ(row["pendingSave"], false);
    EXPECT_EQ(images_in(default_dir() / "p").size(), 2u);
    // There is at least one warning for each image that could not be cached. The exact number is
    // left open.
    ASSERT_GE(saved.warnings.size(), 2u);
    EXPECT_EQ(saved.warnings[0]["phase"], "pending_cache");

    // Stored nowhere: the paid-for code.
    write_all(root / "blocker", "x");
    // The cache folder is still a plain file at this point, so blocking the output folder as well
    // leaves no place for the image.
    r = save_generated_images_to_disk({payload(tiny_png('3'), "image/png")}, (root / "blocker").string(), "m",
                                      std::nullopt, {});
    ASSERT_TRUE(!r.ok());
    EXPECT_EQ(r.error().rfind("LOCAL_SAVE_FAILED:创建图片缓存目录失败 ", 0), 0u) << r.error();
}

TEST_F(StoreTest, EmptyListCreatesBothFolders) {
    // An empty list is a success and still prepares the folders.
    auto r = save_generated_images_to_disk({}, std::nullopt, "m", std::nullopt, {});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().images.empty());
    EXPECT_TRUE(fs::is_directory(default_dir() / "默认项目"));
    EXPECT_TRUE(fs::is_directory(pending_dir()));
    // The mask keeps only the read, write and execute bits, which must be 0700: the cache is
    // closed to other users.
    EXPECT_EQ(fs::status(pending_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(StoreTest, BrokenLockStillWritesProjectCopies) {
    LockReset reset;
    output_store::RECOVERY_IO.set_broken_for_tests(true);
    // The lock covers the history records, not the image files, so the image is still stored while
    // its index stays pending.
    auto r = save_generated_images_to_disk({payload(tiny_png('1'), "image/png")}, std::nullopt, "m", std::nullopt, {});
    ASSERT_TRUE(r.ok());
    const auto& saved = r.value();
    EXPECT_EQ(saved.images[0]["historyIndexPending"], true);
    EXPECT_EQ(saved.images[0]["pendingSave"], false);
    // A single image gives two warnings here, both from the indexing phase.
    ASSERT_EQ(saved.warnings.size(), 2u);
    for (const auto& w : saved.warnings) {
        EXPECT_EQ(w["error"], output_store::kLockUnavailable);
        EXPECT_EQ(w["phase"], "history_index");
    }
    // Unlike after a clean save, the cached copy is kept while the history is not recorded.
    EXPECT_EQ(images_in(pending_dir()).size(), 1u);
    EXPECT_EQ(images_in(default_dir() / "默认项目").size(), 1u);
}
