// Folders the page names: only the default tree and folders the user picked
// may be written into or listed; the pending cache belongs to recovery alone.

#include "support.h"

#include "lib/image_generation/generate_command.h"
#include "lib/output_store/roots.h"
#include "lib/output_store/save_generated.h"
#include "lib/output_store/sidecar.h"
#include "lib/util/base64.h"

using namespace corvane;
using namespace corvane::history_recovery;
using namespace corvane::output_store;
using namespace corvane::output_store_test;

namespace {

std::string data_url(const std::string& bytes) {
    return "data:image/png;base64," + base64::encode(bytes);
}

// Counts files and folders at every depth. The error_code overloads keep a missing folder from
// throwing: ec is set, the loop ends at once and the count is 0.
std::size_t entries_under(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

}  // namespace

// Runs each command that takes an output folder against two refused places, a folder nobody picked
// and the pending cache, then repeats two of them after the folder is picked. Every refusal must
// come before any write, so the test compares folder contents as well as error texts.
TEST_F(StoreTest, CommandsRefuseFoldersTheUserNeverChose) {
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    write_all(elsewhere / "private.png", tiny_png('p'));
    const fs::path ref = root / "upload" / "ref.png";
    write_all(ref, tiny_png('r'));
    // A pending image with a reference, so a retry has everything to write.
    write_all(root / "blocker", "x");
    Json meta{{"generation", {{"referenceImages", Json::array({Json{{"path", ref.string()}}})}}}};
    // The output folder is a regular file, so no image can be stored there. The save still
    // succeeds, but the row it returns points to a copy in the pending cache, and that copy is
    // what the retries below work on.
    auto saved = output_store::save_generated_images_to_disk({payload(tiny_png('1'))}, (root / "blocker").string(), "m",
                                                             std::nullopt, meta);
    const Json row = saved.value().images.at(0);
    const fs::path cached = row["filePath"].get<std::string>();

    FakeShell shell;
    struct Case {
        const char* command;
        Json args;
    };
    for (const fs::path& folder : {elsewhere, pending_dir()}) {
        // The two folders must be told apart by their message: the cache has its own refusal text,
        // and any other folder gets the general one.
        const std::string want =
            folder == pending_dir() ? output_store::kPendingFolderRefused : output_store::kUnapprovedFolder;
        // Neither folder is empty: one holds private.png, the other the cached image and its
        // receipt. Only a comparison with the count before the commands can show that nothing was
        // added.
        const std::size_t before = entries_under(folder);
        // Each argument set is otherwise complete, so the folder is the one reason left to refuse.
        // ensure_project_directory gets a child that does not exist yet, which shows that the
        // check also covers paths still to be created; a folder made by mistake would raise the
        // entry count.
        const Case cases[] = {
            {"list_project_images", {{"projectName", "P"}, {"outputDir", folder.string()}}},
            {"retry_history_save", {{"filePath", cached.string()}, {"outputDir", folder.string()}, {"metadata", row}}},
            {"ensure_project_directory", {{"projectName", "P"}, {"outputDir", (folder / "new").string()}}},
            {"save_3d_captures_to_history",
             {{"captures", Json::array({Json{{"dataUrl", data_url(tiny_png('c'))}}})}, {"outputDir", folder.string()}}},
            {"prepare_generation_history_references",
             {{"referenceImages", Json::array({Json{{"dataUrl", data_url(tiny_png('d'))}}})},
              {"outputDir", folder.string()},
              {"generationId", "g"}}},
        };
        for (const auto& c : cases) {
            Outcome o = call(c.command, c.args, &shell);
            ASSERT_FALSE(o.ok()) << c.command << " " << folder;
            EXPECT_EQ(o.error_text(), want) << c.command;
        }
        EXPECT_EQ(entries_under(folder), before) << folder;  // nothing written
    }
    EXPECT_TRUE(shell.allowed.empty());  // nothing granted to the asset scheme
    // The refused retries must not use up the pending image. Both the cached file and its receipt
    // have to survive, because the successful retry at the end needs them.
    EXPECT_TRUE(fs::exists(cached));
    EXPECT_TRUE(fs::exists(receipt_path(cached)));

    // The image generation refuses before anything is sent or paid for.
    auto params = image_generation::read_generation_request(
        {{"body", {{"model", "m"}, {"prompt", "p"}}}, {"output_dir", elsewhere.string()}});
    // The refusal already comes from reading the request, so a caller holding this error has no
    // parameters to start a generation with.
    ASSERT_FALSE(params.ok());
    EXPECT_EQ(params.error(), output_store::kUnapprovedFolder);

    // Once picked in the dialog, the same folder works.
    shell.answers = {elsewhere};
    ASSERT_TRUE(call("select_save_directory", Json::object(), &shell).ok());
    Outcome listed = call("list_project_images", {{"projectName", "P"}, {"outputDir", elsewhere.string()}}, &shell);
    ASSERT_TRUE(listed.ok()) << listed.error_text();
    // The one entry is private.png. Listing has to run before the retry, which puts a second image
    // into the same folder.
    EXPECT_EQ(listed.json().size(), 1u);
    // The same retry that was refused above, now with an approved folder. It must also remove the
    // cached copy, otherwise the image would still be offered as pending.
    Outcome retried =
        call("retry_history_save", {{"filePath", cached.string()}, {"outputDir", elsewhere.string()}, {"metadata", row}});
    ASSERT_TRUE(retried.ok()) << retried.error_text();
    EXPECT_FALSE(fs::exists(cached));
}

// Guards the cache against two indirect routes: deleting a pending image as if it were project
// media, and a retry whose receipt names the cache as its destination.
TEST_F(StoreTest, PendingImagesAreNeitherDeletedNorSavedInPlaceThroughTheCache) {
    write_all(root / "blocker", "x");
    auto saved = output_store::save_generated_images_to_disk({payload(tiny_png('1'))}, (root / "blocker").string(), "m",
                                                             std::nullopt, Json::object());
    const Json row = saved.value().images.at(0);
    const fs::path cached = row["filePath"].get<std::string>();
    // Everything below depends on the image really lying in the cache, so this is asserted and not
    // assumed.
    ASSERT_EQ(cached.parent_path(), pending_dir());

    Outcome del = call("delete_project_media",
                       {{"filePath", cached.string()}, {"outputDir", pending_dir().string()}, {"projectName", "P"}});
    ASSERT_FALSE(del.ok());
    // With the cache itself as output folder, delete answers with its own text for an unapproved
    // path. The pending refusal shows up only once an approved folder contains the cache, as in
    // the next call.
    EXPECT_EQ(del.error_text(), "拒绝删除：项目保存路径未经授权");
    // Nor through a picked folder that happens to hold the cache.
    output_store::approve_output_root(data);
    del = call("delete_project_media", {{"filePath", cached.string()}, {"outputDir", data.string()}, {"projectName", "P"}});
    ASSERT_FALSE(del.ok());
    EXPECT_EQ(del.error_text(), output_store::kPendingFolderRefused);
    EXPECT_TRUE(fs::exists(cached));

    // An in-place retry whose planned target lies in the cache.
    Json receipt = Json::parse(read_all(receipt_path(cached)));
    // The retry below passes no outputDir, so the destination comes from the receipt. Pointing it
    // at the cached file makes source and target the same path, which must be refused and not
    // counted as already saved.
    receipt["targetPath"] = cached.string();
    write_all(receipt_path(cached), receipt.dump());
    Outcome retry = call("retry_history_save", {{"filePath", cached.string()}, {"metadata", row}});
    ASSERT_FALSE(retry.ok());
    EXPECT_EQ(retry.error_text(), output_store::kPendingFolderRefused);
    EXPECT_TRUE(fs::exists(receipt_path(cached)));
    // After the refusal the image must still be listed, once and marked as pending, so the user
    // can retry it with another folder.
    Outcome listed = call("list_pending_history", Json::object());
    ASSERT_EQ(listed.json().size(), 1u);
    EXPECT_EQ(listed.json()[0]["pendingSave"], true);
}

// Checks both sides of the rule with the same image bytes, so the location alone decides the
// outcome.
TEST_F(StoreTest, HistoryMetadataIsWrittenOnlyBesideOurImages) {
    const fs::path outside = root / "elsewhere" / "a.png";
    write_all(outside, tiny_png('o'));
    Outcome o = call("persist_generation_history_metadata", {{"imagePath", outside.string()}, {"metadata", Json::object()}});
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error_text(), output_store::kUnapprovedFolder);
    // The refusal must come before the metadata folder is created, not just before the file in it
    // is written.
    EXPECT_FALSE(fs::exists(outside.parent_path() / ".history-metadata"));

    // The default tree needs no approval call. Even an empty metadata object must produce a
    // sidecar that can be read back.
    const fs::path ours = default_dir() / "P" / "a.png";
    write_all(ours, tiny_png('o'));
    o = call("persist_generation_history_metadata", {{"imagePath", ours.string()}, {"metadata", Json::object()}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    EXPECT_TRUE(output_store::read_generation_history_sidecar(ours));
}
