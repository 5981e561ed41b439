/*
 * Checks the command that stores 3D view captures as project images. One call takes a list of data
 * URLs, gives all of them one time stamp and a running number, and returns a row for each stored
 * file. Captures are handled in order, so a bad one ends the call with its position in the message
 * while earlier files stay on disk.
 */
#include "support.h"

#include "lib/output_store/roots.h"
#include "lib/output_store/sidecar.h"
#include "lib/util/base64.h"

using namespace corvane;
using namespace corvane::output_store_test;

namespace {
std::string url_of(const std::string& bytes, const std::string& mime) {
    return "data:" + mime + ";base64," + base64::encode(bytes);
}
}  // namespace

TEST_F(StoreTest, CapturesAreStoredWithSharedStampAndSniffedType) {
    // The second capture holds JPEG bytes under a PNG type and a .png name, so the result shows
    // which of them wins. The third has a blank name and must get the default one.
    Json caps = Json::array({
        Json{{"dataUrl", url_of(tiny_png(), "image/png")}, {"fileName", " 视角一 "}},
        Json{{"dataUrl", url_of(tiny_jpeg(), "image/png")}, {"fileName", "x.png"}},
        Json{{"dataUrl", url_of(tiny_png('b'), "image/png")}, {"fileName", "  "}},
    });
    Outcome o = call("save_3d_captures_to_history", {{"captures", caps}, {"projectName", "客厅"}});
    ASSERT_TRUE(o.ok()) << o.error_text();
    const Json& out = o.json();
    ASSERT_EQ(out.size(), 3u);
    std::string id1 = out[0]["id"];
    ASSERT_EQ(id1.rfind("3d-capture-", 0), 0u);
    // The prefix has 11 characters and the ending "-1" has 2, hence the 13. For an id of
    // 3d-capture-1700-1, 17 characters long, substr(11, 4) gives 1700.
    std::string stamp = id1.substr(11, id1.size() - 13);
    EXPECT_EQ(out[0]["fileName"], "3d-capture-" + stamp + "-1.png");
    EXPECT_EQ(out[1]["fileName"], "3d-capture-" + stamp + "-2.jpg");
    EXPECT_EQ(out[1]["mime"], "image/jpeg");
    // The given name is kept with its spaces and serves for display only. The name on disk is
    // built from the stamp and never from user text.
    EXPECT_EQ(out[0]["name"], " 视角一 ");
    EXPECT_EQ(out[2]["name"], "3D截图.png");
    EXPECT_EQ(out[0]["source"], "3d-view-capture");
    fs::path file = default_dir() / "客厅" / out[0]["fileName"].get<std::string>();
    EXPECT_EQ(out[0]["filePath"], file.string());
    EXPECT_EQ(out[0]["path"], file.string());
    EXPECT_EQ(out[0]["size"], tiny_png().size());
    EXPECT_EQ(read_all(file), tiny_png());
    // Captures are stored without a metadata sidecar.
    EXPECT_FALSE(fs::exists(output_store::generation_history_sidecar_path(file)));
}

TEST_F(StoreTest, CaptureFailures) {
    const std::string good = url_of(tiny_png(), "image/png");
    // The second case uses the key data_url, which is not accepted, so its first capture is stored
    // before the call fails on number 2. The last case is well-formed base64 that holds no image.
    struct Case {
        Json captures;
        std::string want;
    } cases[] = {
        {Json::object(), "3D截图数据格式无效"},
        {Json::array({Json{{"dataUrl", good}}, Json{{"data_url", good}}}), "第 2 张3D截图缺少图片数据"},
        {Json::array({Json{{"dataUrl", "data:image"}}}), "第 1 张3D截图缺少图片数据"},
        {Json::array({"plain text"}), "第 1 张3D截图缺少图片数据"},
        {Json::array({Json{{"dataUrl", "data:image/png;base64,QUFB"}}}), "第 1 张3D截图不是有效图片"},
    };
    // The folders are approved first, otherwise every case would end in the folder refusal and
    // never reach the capture checks.
    for (const fs::path& f : {root / "o", root / "p", root / "blocker"}) output_store::approve_output_root(f);
    for (const auto& c : cases) {
        Outcome o = call("save_3d_captures_to_history", {{"captures", c.captures}, {"outputDir", (root / "o").string()}});
        ASSERT_FALSE(o.ok());
        EXPECT_EQ(o.error_text(), c.want);
    }
    // The first capture of the failed call stays.
    EXPECT_EQ(files_in(root / "o").size(), 1u);
    // An empty list succeeds without creating the output folder.
    EXPECT_EQ(call("save_3d_captures_to_history", {{"captures", Json::array()}, {"outputDir", (root / "p").string()}}).json(),
              Json::array());
    EXPECT_FALSE(fs::exists(root / "p"));

    write_all(root / "blocker", "x");
    Outcome o = call("save_3d_captures_to_history",
                     {{"captures", Json::array({Json{{"dataUrl", good}}})}, {"outputDir", (root / "blocker").string()}});
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error_text().rfind("创建3D截图保存目录失败 " + (root / "blocker").string() + ": ", 0), 0u) << o.error_text();
}
