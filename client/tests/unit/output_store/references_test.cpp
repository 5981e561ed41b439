/*
 * Exercises the handling of reference images kept with generation history, mostly through the
 * command table. Inline data URLs are decoded and stored in a .history-assets folder under their
 * SHA-256, so equal images share a file, and the rewritten references point at those copies.
 * Persisting metadata stores such copies beside the image, writes its sidecar and settles its
 * receipt. Resolving goes the other way: it takes a stored path if the file is there, and
 * otherwise searches a list of folders by name and size, with one SearchState limiting the work.
 */
#include "support.h"

#include "lib/history_media/references.h"
#include "lib/output_store/roots.h"
#include "lib/output_store/sidecar.h"
#include "lib/util/base64.h"
#include "lib/util/digest.h"

#include <map>

using namespace corvane;
using namespace corvane::history_media;
using namespace corvane::output_store_test;

namespace {

// The mime label is the caller's and is not derived from the bytes, so JPEG bytes need the second
// argument.
std::string url_of(const std::string& bytes, const std::string& mime = "image/png") {
    return "data:" + mime + ";base64," + base64::encode(bytes);
}

}  // namespace

TEST_F(StoreTest, PreparedReferencesAreContentAddressedAndDeduplicated) {
    // The first two references hold the same PNG under the two accepted key spellings, so three
    // references must give two files. The third has a blank name to reach the default one.
    Json refs = Json::array({
        Json{{"id", "keep-me"}, {"name", "a.png"}, {"dataUrl", url_of(tiny_png())}, {"src", "blob:x"}, {"native", true}},
        Json{{"data_url", url_of(tiny_png())}, {"thumbnailUrl", "x"}},
        Json{{"name", " "}, {"dataUrl", url_of(tiny_jpeg(), "image/jpeg")}},
    });
    Outcome o = call("prepare_generation_history_references",
                     {{"referenceImages", refs}, {"projectName", "客厅"}, {"generationId", "gen-1"}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    const Json& out = o.json();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["id"], "keep-me");
    // A missing id is made from the position counted from one, so the second reference becomes
    // reference-2.
    EXPECT_EQ(out[1]["id"], "reference-2");
    EXPECT_EQ(out[0]["contentHash"], out[1]["contentHash"]);
    EXPECT_EQ(out[0]["path"], out[1]["path"]);
    EXPECT_EQ(out[0]["contentHash"], sha256_hex(tiny_png()));
    fs::path assets = default_dir() / "客厅" / ".history-assets";
    EXPECT_EQ(out[0]["persistedPath"], (assets / (sha256_hex(tiny_png()) + ".png")).string());
    EXPECT_EQ(out[2]["persistedPath"], (assets / (sha256_hex(tiny_jpeg()) + ".jpg")).string());
    // The default name is a fixed text: it ends in .png although this image was stored as .jpg.
    EXPECT_EQ(out[2]["name"], "参考图.png");
    EXPECT_EQ(out[0]["size"], tiny_png().size());
    EXPECT_EQ(out[0]["copiedForHistory"], true);
    EXPECT_EQ(out[0]["native"], true);
    // Keys that held inline data or page-only URLs must not reach the history, while unrelated
    // ones such as "native" pass through.
    for (const char* gone : {"dataUrl", "data_url", "src", "thumbnailUrl"}) {
        EXPECT_FALSE(out[0].contains(gone));
        EXPECT_FALSE(out[1].contains(gone));
    }
    EXPECT_EQ(files_in(assets).size(), 2u);
}

TEST_F(StoreTest, PrepareTakesTenReferencesAndNamesBadOnes) {
    Json eleven = Json::array();
    // Each image gets its own fill character, so the count of ten below comes from the limit and
    // not from deduplication. The eleventh is dropped without an error.
    for (int i = 0; i < 11; ++i) eleven.push_back(Json{{"dataUrl", url_of(tiny_png(static_cast<char>('a' + i)))}});
    Outcome o = call("prepare_generation_history_references", {{"referenceImages", eleven}, {"generationId", "g"}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    EXPECT_EQ(o.json().size(), 10u);

    // Messages count references from one. "data:image/" passes as image data and then fails for
    // lack of base64, while a text data URL, or a good one under the key "url", counts as no image
    // data at all.
    struct Case {
        Json refs;
        std::string want;
    } cases[] = {
        {Json::object(), "历史参考图数据格式无效"},
        {Json::array({Json{{"dataUrl", "data:image/"}}}), "第 1 张历史参考图无效: 图片不是 base64 data url: 参考图.png"},
        {Json::array({Json{{"dataUrl", url_of(tiny_png())}}, Json{{"url", url_of(tiny_png())}}}),
         "第 2 张历史参考图缺少有效图片数据"},
        {Json::array({Json{{"dataUrl", "data:text/x;base64,QUFB"}}}), "第 1 张历史参考图缺少有效图片数据"},
        {Json::array({Json{{"name", "x.png"}, {"dataUrl", "data:image/png;base64,%%%%"}}}),
         "第 1 张历史参考图无效: 图片 base64 解码失败 x.png: invalid base64 symbol"},
    };
    for (const auto& c : cases) {
        // One bad reference fails the whole call, even when the one before it was good.
        Outcome bad = call("prepare_generation_history_references", {{"referenceImages", c.refs}, {"generationId", "g"}});
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error_text(), c.want);
    }
    EXPECT_EQ(call("prepare_generation_history_references", {{"referenceImages", Json::array()}, {"generationId", "g"}}).json(),
              Json::array());
}

TEST_F(StoreTest, PersistMetadataWritesSidecarCopiesAndUpdatesTheReceipt) {
    fs::path img = root / "proj" / "a.png";
    write_all(img, tiny_png());
    output_store::approve_output_root(root / "proj");  // as the save-folder dialog does
    // This receipt is already settled but still on disk, so its absence after the call shows that
    // persisting also updates receipts.
    write_all(output_store::receipt_path(img), R"({"filePath":"x","pendingSave":false})");
    Json meta{{"prompt", "客厅"}, {"generation", {{"id", "g"}}}};
    // The path is padded to show that it is trimmed. The reference with an empty dataUrl is
    // skipped, not refused, which is why inputImageCount is 1.
    Outcome o = call("persist_generation_history_metadata",
                     {{"imagePath", " " + img.string() + " "}, {"metadata", meta},
                      {"referenceImages", Json::array({Json{{"dataUrl", url_of(tiny_jpeg(), "image/jpeg")}}, Json{{"dataUrl", ""}}})}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    EXPECT_EQ(o.json()["historyIndexPending"], false);
    // imageFilePath is written to the sidecar only; the reply leaves it out.
    EXPECT_FALSE(o.json().contains("imageFilePath"));
    EXPECT_EQ(o.json()["generation"]["inputImageCount"], 1);
    fs::path copy = o.json()["generation"]["referenceImages"][0]["path"].get<std::string>();
    // The copies go beside the image, not under the default output folder.
    EXPECT_EQ(copy.parent_path(), root / "proj" / ".history-assets");
    auto sc = output_store::read_generation_history_sidecar(img);
    ASSERT_TRUE(sc);
    EXPECT_EQ((*sc)["prompt"], "客厅");
    EXPECT_EQ((*sc)["imageFilePath"], img.string());
    EXPECT_FALSE(fs::exists(output_store::receipt_path(img)));

    // Without a generation object the copies are stored but not recorded.
    Outcome plain = call("persist_generation_history_metadata",
                         {{"imagePath", img.string()}, {"metadata", "not an object"},
                          {"referenceImages", Json::array({Json{{"dataUrl", url_of(tiny_png('z'))}}})}});
    ASSERT_TRUE(plain.ok());
    // Metadata that is not an object counts as empty, so the reply holds nothing but the index
    // flag.
    EXPECT_EQ(plain.json(), Json({{"historyIndexPending", false}}));
    EXPECT_TRUE(fs::exists(root / "proj" / ".history-assets" / (sha256_hex(tiny_png('z')) + ".png")));
}

TEST_F(StoreTest, PersistMetadataRefusals) {
    // A folder with an image extension gets past the extension check and reaches the check for a
    // regular file. a.txt does not exist either, yet its error is about the format, so the
    // extension is checked first.
    fs::create_directories(root / "dir.png");
    struct Case {
        std::string path, want;
    } cases[] = {
        {(root / "a.txt").string(), "生成历史文件不是支持的图片格式"},
        {(root / "missing.png").string(), "读取生成历史图片路径失败: No such file or directory"},
        {(root / "dir.png").string(), "生成历史图片路径不是文件"},
    };
    for (const auto& c : cases) {
        Outcome o = call("persist_generation_history_metadata", {{"imagePath", c.path}, {"metadata", Json::object()}});
        ASSERT_FALSE(o.ok());
        EXPECT_EQ(o.error_text(), c.want);
    }
}

TEST_F(StoreTest, ResolveReferencesDirectlyOrBySearch) {
    fs::path desktop = home / "Desktop", downloads = home / "Downloads", documents = home / "Documents";
    // Two files match "Foto.PNG" when case is ignored, and their sizes of 10 and 1000 bytes let a
    // reference with a size pick one.
    write_all(desktop / "FOTO.png", std::string(10, 'd'));
    write_all(downloads / "foto.png", std::string(1000, 'x'));
    // These two mark the depth limit: a file four folders below Documents is found, one five
    // folders below is not.
    write_all(documents / "a" / "b" / "c" / "d" / "deep.png", "x");
    write_all(documents / "a" / "b" / "c" / "d" / "e" / "deeper.png", "x");
    fs::path kept = root / "kept.png";
    write_all(kept, "k");
    auto folders = reference_search_folders(env_of({{"HOME", home.string()}}));
    ASSERT_EQ(folders.size(), 5u);
    // The order matters because it settles ties: without a size, the Desktop match is taken before
    // the one in Downloads.
    EXPECT_EQ(folders[0], default_dir());
    EXPECT_EQ(folders[1], desktop);

    Json refs = Json::array({
        Json{{"persistedPath", kept.string()}},
        Json{{"name", "Foto.PNG"}, {"size", 1000}},
        Json{{"name", "Foto.PNG"}},
        Json{{"name", "deep.png"}},
        Json{{"name", "deeper.png"}},
        Json{{"persistedPath", (root / "gone.png").string()}, {"name", "nothing.png"}},
        "not an object",
    });
    Json out = resolve_history_reference_images(refs, folders);
    // The output keeps one element per input, so positions still match. An unresolved reference
    // comes back without "recovered", and a value that is not an object becomes an empty object.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0]["path"], kept.string());
    EXPECT_EQ(out[0]["recovered"], true);
    EXPECT_EQ(out[1]["path"], (downloads / "foto.png").string());
    EXPECT_EQ(out[2]["path"], (desktop / "FOTO.png").string());
    EXPECT_EQ(out[3]["path"], (documents / "a" / "b" / "c" / "d" / "deep.png").string());
    EXPECT_FALSE(out[4].contains("recovered"));
    EXPECT_FALSE(out[5].contains("recovered"));
    EXPECT_EQ(out[6], Json::object());

    Json many = Json::array();
    for (int i = 0; i < 12; ++i) many.push_back(Json::object());
    // Empty objects resolve to nothing but still count towards the command's limit of ten.
    EXPECT_EQ(call("resolve_history_reference_images", {{"references", many}}).json().size(), 10u);
}

TEST_F(StoreTest, ReferenceSearchStopsAtItsBudget) {
    fs::path big = root / "big";
    fs::create_directories(big);
    // The number of files has to stay above kReferenceSearchBudget, or the folder would be read to
    // its end before the budget ran out.
    for (int i = 0; i < 12100; ++i) std::ofstream(big / ("f" + std::to_string(i) + ".txt"));
    write_all(root / "later" / "target.png", "x");
    SearchState state;
    EXPECT_FALSE(find_history_reference_in_dir(big, "target.png", 0, 0, state));
    EXPECT_EQ(state.visited, kReferenceSearchBudget);
    // The spent state is passed on, because the budget covers a whole lookup and not each folder.
    // The file is missed although it is there.
    EXPECT_FALSE(find_history_reference_in_dir(root / "later", "target.png", 0, 0, state));
    EXPECT_FALSE(state.fallback);
}
