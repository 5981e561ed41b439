/*
 * Covers reading images for the page: how a type is found from an extension or from leading bytes,
 * and the commands that return files as data URLs. The local readers go by extension and skip or
 * refuse what is not an image, while read_output_image also demands an approved folder and bytes
 * that really are an image. The cases separate input that is passed over silently from input that
 * fails the whole call.
 */
#include "support.h"

#include "lib/output_store/media.h"
#include "lib/output_store/roots.h"
#include "lib/util/base64.h"

using namespace corvane;
using namespace corvane::output_store;
using namespace corvane::output_store_test;

TEST(MediaTypes, ByExtensionAndBack) {
    // An empty optional means the type is not supported. Only the last extension counts, so
    // a.jpeg.txt has none that fits, and .png alone is a file name without an extension. Videos
    // count as project media but not as images.
    struct Case {
        const char* path;
        std::optional<std::string> image, media;
    } cases[] = {
        {"a.JPG", "image/jpeg", "image/jpeg"}, {"a.jpeg", "image/jpeg", "image/jpeg"},
        {"a.png", "image/png", "image/png"},   {"a.WebP", "image/webp", "image/webp"},
        {"a.gif", "image/gif", "image/gif"},   {"a.bmp", "image/bmp", "image/bmp"},
        {"a.jpeg.txt", {}, {}},                {"noext", {}, {}},
        {"movie.MP4", {}, "video/mp4"},        {"clip.webm", {}, "video/webm"},
        {"clip.mov", {}, {}},                  {".png", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image_mime_from_path(c.path), c.image) << c.path;
        EXPECT_EQ(project_media_mime_from_path(c.path), c.media) << c.path;
    }
    // Types outside the list fall back to png, also image/bmp, so the mapping does not lead back
    // to .bmp although that extension is read.
    struct Ext {
        const char* mime;
        const char* ext;
    } exts[] = {{"IMAGE/JPEG", "jpg"}, {"image/jpg", "jpg"}, {"image/png", "png"}, {"image/webp", "webp"},
                {"image/gif", "gif"},  {"image/bmp", "png"}, {"", "png"}};
    for (const auto& e : exts) EXPECT_EQ(image_extension_from_mime(e.mime), e.ext) << e.mime;
}

TEST_F(StoreTest, ReadLocalImagesReturnsDataUrlsInOrder) {
    write_all(root / "a.png", tiny_png());
    write_all(root / "b.JPG", tiny_jpeg());
    write_all(root / "notes.txt", "x");
    fs::create_directories(root / "dir.png");
    Outcome o = call("read_local_images",
                     {{"paths", {(root / "a.png").string(), (root / "notes.txt").string(), (root / "dir.png").string(),
                                 (root / "b.JPG").string()}}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    // Four paths go in and two come out: the text file and the directory are dropped without an
    // error, and the rest keep their order.
    ASSERT_EQ(o.json().size(), 2u);
    const Json a = o.json()[0];
    EXPECT_EQ(a["path"], (root / "a.png").string());
    EXPECT_EQ(a["name"], "a.png");
    // The size counts the bytes of the file, not the longer base64 text.
    EXPECT_EQ(a["size"], tiny_png().size());
    EXPECT_EQ(a["mime"], "image/png");
    EXPECT_EQ(a["data_url"], "data:image/png;base64," + base64::encode(tiny_png()));
    EXPECT_EQ(o.json()[1]["mime"], "image/jpeg");

    auto direct = read_local_image((root / "a.png").string());
    ASSERT_TRUE(direct.ok());
    std::vector<std::string> keys;
    for (auto& [k, v] : direct.value().items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "size", "mime", "data_url"}));
}

TEST_F(StoreTest, ReadLocalImagesTakesTheFirstTenPaths) {
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) {
        fs::path p = root / ("i" + std::to_string(i) + ".png");
        write_all(p, tiny_png());
        paths.push_back(p.string());
    }
    // The file is never created, yet the call succeeds, so the extension is checked before the
    // disk is touched. Of the first ten paths, i0 to i9, nine remain; if skipped paths did not
    // count, i10 would be the last entry.
    paths[3] = (root / "skip.txt").string();  // still counts toward the ten
    auto r = read_local_images(paths);
    ASSERT_TRUE(r.ok());
    auto& got = r.value();
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got.back()["name"], "i9.png");
}

TEST_F(StoreTest, ReadLocalImageFailures) {
    fs::create_directories(root / "x.png");
    // Asked for singly, a directory or a non-image is an error, where the list form skips it. A
    // missing file with an image extension reports the system's reason instead.
    struct Case {
        fs::path path;
        std::string want;
    } cases[] = {
        {root / "x.png", "未读取到本地图片"},
        {root / "a.txt", "未读取到本地图片"},
        {root / "missing.png", "读取图片信息失败 " + (root / "missing.png").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        Outcome o = call("read_local_image", {{"path", c.path.string()}});
        ASSERT_FALSE(o.ok());
        EXPECT_EQ(o.error_text(), c.want);
    }
    // A missing image ends the whole call, with no partial result.
    write_all(root / "ok.png", tiny_png());
    Outcome o = call("read_local_images", {{"paths", {(root / "ok.png").string(), (root / "missing.png").string()}}});
    EXPECT_FALSE(o.ok());
}

TEST_F(StoreTest, ReadLocalImageRefusesHugeFiles) {
    fs::path big = root / "big.png";
    {
        // The inner scope closes the stream, so the full size is on disk before the command looks
        // at it.
        std::ofstream out(big, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(kLocalImageMaxBytes));  // sparse: one byte over the limit
        out.put('x');
    }
    Outcome o = call("read_local_image", {{"path", big.string()}});
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error_text(), "读取图片失败 " + big.string() + ": 文件超过 256 MiB 上限");
}

TEST_F(StoreTest, ReadOutputImageOnlyInsideApprovedFoldersAndOnlyImages) {
    const fs::path proj = root / "proj";
    const fs::path outside = root / "elsewhere";
    fs::create_directories(proj);
    fs::create_directories(outside);
    output_store::approve_output_root(proj);
    write_all(proj / "a.png", tiny_png());
    write_all(proj / "b.jpg", tiny_jpeg());
    // The extension says image but the content is HTML, so this is refused only because the bytes
    // are checked.
    write_all(proj / "page.png", "<html><script>x</script></html>");
    write_all(proj / "notes.txt", "x");
    write_all(outside / "secret.png", tiny_png());
    // The link sits in the approved folder and leads out of it; like the ".." case below it must
    // be judged by where it ends.
    fs::create_symlink(outside / "secret.png", proj / "link.png");
    struct Case {
        fs::path path;
        std::string want;  // empty: read
    } cases[] = {
        {proj / "a.png", ""},
        {proj / "b.jpg", ""},
        {outside / "secret.png", kOutputImageRefused},
        {proj / "link.png", kOutputImageRefused},
        {proj / ".." / "elsewhere" / "secret.png", kOutputImageRefused},
        {proj / "page.png", kNotAnImage},
        {proj / "notes.txt", kNotAnImage},
    };
    for (const auto& c : cases) {
        Outcome o = call("read_output_image", {{"path", c.path.string()}});
        if (c.want.empty()) {
            ASSERT_TRUE(o.ok()) << c.path << ": " << o.error_text();
            // The reply repeats the path as it was asked for, and the type in the data URL is only
            // checked to be some image type.
            EXPECT_EQ(o.json()["path"], c.path.string());
            EXPECT_EQ(o.json()["data_url"].get<std::string>().rfind("data:image/", 0), 0u);
        } else {
            ASSERT_FALSE(o.ok()) << c.path;
            EXPECT_EQ(o.error_text(), c.want) << c.path;
        }
    }
    EXPECT_EQ(image_mime_from_bytes(tiny_png()), "image/png");
    // The length is given because the literal holds NUL bytes; built from the pointer alone, the
    // string would end after five characters and lose the WEBP mark.
    EXPECT_EQ(image_mime_from_bytes(std::string("RIFF\x10\0\0\0WEBPVP8L", 16)), "image/webp");
    EXPECT_EQ(image_mime_from_bytes("GIF89a"), "image/gif");
    EXPECT_EQ(image_mime_from_bytes("PK\x03\x04"), std::nullopt);
}
