// CAD documents by project-relative reference only, and GLB writes only to
// the one file the save dialog approved, once.

#include "support.h"

#include "lib/util/base64.h"
#include "lib/output_store/roots.h"
#include "tarvik_cad/documents.h"

using namespace corvane;
using namespace corvane::tarvik_cad_test;

namespace {

// Builds size bytes that start with a GLB header: the magic, the version and the declared length,
// with zeros after it. Fields that do not fit are left out. The integers are little-endian, so
// version 2 becomes the bytes 2, 0, 0, 0. declared_delta falsifies the length: size 40 with a
// delta of 1 declares 41.
std::string glb(std::size_t size, std::uint32_t version = 2, std::int64_t declared_delta = 0,
                const char* magic = "glTF") {
    std::string b(size, '\0');
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    if (size >= 4) b.replace(0, 4, magic, 4);
    if (size >= 8) put(4, version);
    if (size >= 12) put(8, static_cast<std::uint32_t>(static_cast<std::int64_t>(size) + declared_delta));
    return b;
}

Json write_request(const std::string& target, const std::string& bytes, Json stats = nullptr) {
    Json r{{"projectName", "别墅方案"}, {"targetPath", target}, {"bytes", base64::encode(bytes)}};
    // Null stats are left out of the request instead of being sent as null.
    if (!stats.is_null()) r["stats"] = stats;
    return Json{{"request", r}};
}

}  // namespace

// Adds shorthands for loading a document and for approving an export path; both go through the
// real commands with the fake shell.
class DocumentTest : public CadTest {
protected:
    Outcome load(const std::string& ref, std::optional<std::string> output_dir = std::nullopt) {
        Json r{{"projectName", "别墅方案"}, {"documentRef", ref}};
        if (output_dir) r["outputDir"] = *output_dir;
        return test_support::call("tarvik_load_cad_document", Json{{"request", r}}, &shell);
    }
    // Approves `chosen` through the save dialog; the approved path.
    std::string approve(const fs::path& chosen) {
        // The answer is queued first, because the command asks the dialog while it runs.
        shell.answers.push_back(chosen);
        Outcome o = test_support::call("tarvik_pick_glb_export_path", Json{{"projectName", "别墅方案"}}, &shell);
        EXPECT_TRUE(o.ok()) << o.error_text();
        // EXPECT_TRUE does not stop the test, so a refused pick yields an empty path instead of
        // reading a field that is not there.
        return o.ok() ? o.json()["path"].get<std::string>() : std::string();
    }
};

TEST_F(DocumentTest, ReferencesStayInsideTheProject) {
    const fs::path doc = root() / "cache" / "abc" / "cad-document.json";
    // The keys are out of order at both levels, so the comparison below shows that the answer
    // comes back sorted.
    write_all(doc, R"({"walls":[],"schema":"tarvik-cad-document-v2","b":{"z":1,"a":2}})");
    write_all(dir / "outside" / "secret.json", R"({"secret":true})");
    // The link lies inside the project but points out of it. No .. appears in a reference through
    // it, so only resolving the path can reveal that.
    fs::create_symlink(dir / "outside", root() / "cache" / "escape");

    Outcome ok = load("cache/abc/cad-document.json");
    ASSERT_TRUE(ok.ok()) << ok.error_text();
    EXPECT_EQ(ok.ordered().dump(), R"({"b":{"a":2,"z":1},"schema":"tarvik-cad-document-v2","walls":[]})");
    // A single dot does not leave the folder, so it is accepted where .. is refused.
    EXPECT_TRUE(load("./cache/./abc/cad-document.json").ok());

    struct Case {
        std::string ref;
        const char* error;
    } cases[] = {
        {"../outside/secret.json", "CAD_DOCUMENT_REF_INVALID: 文档引用必须是项目内相对路径"},
        {(dir / "outside" / "secret.json").string(), "CAD_DOCUMENT_REF_INVALID: 文档引用必须是项目内相对路径"},
        {"cache/../../../outside/secret.json", "CAD_DOCUMENT_REF_INVALID: 文档引用必须是项目内相对路径"},
        {"cache/escape/secret.json", "CAD_DOCUMENT_REF_OUTSIDE_PROJECT: 文档不在当前项目内"},
        {"cache/none/cad-document.json", "CAD文档路径无效: No such file or directory"},
    };
    // The first three references are refused for their form, the fourth once its link is resolved,
    // and the last because nothing exists there.
    for (const auto& c : cases) EXPECT_EQ(load(c.ref).error_text(), c.error) << c.ref;
    // A NUL byte would cut the name the system opens short of the one checked.
    EXPECT_EQ(load(std::string("cache/abc/cad-document.json\0x", 29)).error_text(),
              std::string("invalid args `request` for command `tarvik_load_cad_document`: ") + commands::kNulInPath);

    write_all(root() / "cache" / "bad.json", "{not json");
    // Only the beginning is compared, since the parser's own message follows it.
    EXPECT_EQ(load("cache/bad.json").error_text().rfind("CAD标准化文档JSON无效: ", 0), 0u);
    // A folder the user never chose is not read from.
    EXPECT_EQ(load("secret.json", (dir / "outside").string()).error_text(), output_store::kUnapprovedFolder);
}

TEST_F(DocumentTest, OversizedDocumentIsRefusedBeforeReading) {
    const fs::path doc = root() / "cache" / "big.json";
    write_all(doc, "");
    // One byte over the limit. The zeros would not parse as JSON either, so getting the size error
    // shows that parsing was not reached.
    fs::resize_file(doc, tarvik_cad::kMaxDocumentBytes + 1);  // sparse: refused by its size alone
    EXPECT_EQ(load("cache/big.json").error_text(), "CAD_DOCUMENT_TOO_LARGE: 标准化文档超过180MB");
}

TEST_F(DocumentTest, SaveDialogApprovesOneFile) {
    runtime::AppClock::hold_wall(true);
    // The chosen name has no extension, so the approved path must gain .glb.
    const fs::path chosen = dir / "out" / "house";
    fs::create_directories(chosen.parent_path());
    const std::string approved = approve(chosen);
    // The folder is canonicalised on its own, as the file does not exist yet.
    EXPECT_EQ(approved, fs::canonical(dir / "out").string() + "/house.glb");
    ASSERT_FALSE(shell.dialogs.empty());
    const auto& d = shell.dialogs.back();
    EXPECT_EQ(d.start_folder, root() / "exports");
    EXPECT_TRUE(fs::is_directory(root() / "exports"));
    ASSERT_TRUE(d.default_name.has_value());
    EXPECT_EQ(d.default_name->rfind("别墅方案-", 0), 0u);
    // Only the length of the time stamp is checked, eight digits, a dash and six digits, so the
    // test does not depend on the time.
    EXPECT_EQ(d.default_name->size(), std::string("别墅方案-20260314-153012.glb").size());
    ASSERT_EQ(d.filters.size(), 1u);
    EXPECT_EQ(d.filters[0].name, "GLB 3D模型");

    // An extension in capitals counts as .glb, so nothing is added and the spelling stays.
    EXPECT_EQ(approve(dir / "out" / "UPPER.GLB"), fs::canonical(dir / "out").string() + "/UPPER.GLB");
    shell.answers.push_back(std::nullopt);
    EXPECT_TRUE(test_support::call("tarvik_pick_glb_export_path", Json{{"projectName", "p"}}, &shell).json().is_null());
}

// One approval is followed through the whole test: refused writes leave it in place, the first
// successful write uses it up, and the same request then fails.
TEST_F(DocumentTest, GlbIsWrittenOnceToTheApprovedFile) {
    fs::create_directories(dir / "out");
    const std::string target = approve(dir / "out" / "model.glb");
    const std::string bytes = glb(64);

    // Refused bytes keep the approval for a corrected retry.
    struct Case {
        std::string bytes;
        const char* error;
    } refused[] = {
        {glb(19), "GLB_SIZE_INVALID: GLB为空或超过400MB"},
        {glb(40, 2, 0, "glTX"), "GLB_HEADER_INVALID: 文件不是有效的二进制glTF"},
        {glb(40, 1), "GLB_HEADER_INVALID: GLB版本或声明长度无效"},
        {glb(40, 2, 1), "GLB_HEADER_INVALID: GLB版本或声明长度无效"},
    };
    // The rows spoil the size, the magic, the version and the declared length in turn. 19 bytes is
    // one short of the 20 that another test here writes successfully.
    for (const auto& c : refused)
        EXPECT_EQ(test_support::call("tarvik_write_glb", write_request(target, c.bytes), &shell).error_text(), c.error);
    // model.obj was not approved either, yet it gets the extension error, so that check comes
    // first.
    EXPECT_EQ(test_support::call("tarvik_write_glb", write_request(dir / "out" / "model.obj", bytes), &shell)
                  .error_text(),
              "GLB_PATH_INVALID: 保存文件必须使用.glb扩展名");
    // The approval covers one file, not the folder it is in.
    EXPECT_EQ(test_support::call("tarvik_write_glb", write_request((dir / "out" / "other.glb").string(), bytes), &shell)
                  .error_text(),
              "GLB_PATH_NOT_APPROVED: 请重新选择模型保存路径");

    write_all(target, "older export");
    // The blanks around the path are trimmed before it is compared with the approval, and the file
    // already there is replaced.
    Outcome ok = test_support::call("tarvik_write_glb", write_request(" " + target + " ", bytes, Json{{"walls", 3}}), &shell);
    ASSERT_TRUE(ok.ok()) << ok.error_text();
    EXPECT_EQ(read_all(target), bytes);
    // For a target outside the project, relativePath is just the file name.
    EXPECT_EQ(ok.ordered().dump(),
              OrderedJson({{"path", target}, {"relativePath", "model.glb"}, {"size", 64}, {"stats", {{"walls", 3}}}})
                  .dump());
    // The temporary file beside the target must not be left behind.
    EXPECT_FALSE(fs::exists(dir / "out" / ".model.glb.tmp"));

    // The approval is spent.
    EXPECT_EQ(test_support::call("tarvik_write_glb", write_request(target, bytes), &shell).error_text(),
              "GLB_PATH_NOT_APPROVED: 请重新选择模型保存路径");
}

TEST_F(DocumentTest, GlbInsideTheProjectGetsItsRelativePath) {
    fs::create_directories(root() / "exports");
    const std::string target = approve(root() / "exports" / "a.glb");
    // The numeric array form is still read.
    const std::string bytes = glb(20);
    Json req = write_request(target, bytes);
    // The bytes of glb(20) are all below 128, so none turns negative here where char is signed.
    req["request"]["bytes"] = Json(std::vector<int>(bytes.begin(), bytes.end()));
    Outcome ok = test_support::call("tarvik_write_glb", req, &shell);
    ASSERT_TRUE(ok.ok()) << ok.error_text();
    EXPECT_EQ(ok.json()["relativePath"], "exports/a.glb");
    EXPECT_TRUE(ok.json()["stats"].is_null());

    // A fresh approval leaves the encoding as the only fault in the next request.
    const std::string again = approve(root() / "exports" / "b.glb");
    req = write_request(again, bytes);
    req["request"]["bytes"] = "not base64!";
    EXPECT_EQ(test_support::call("tarvik_write_glb", req, &shell).error_text(),
              "invalid args `request` for command `tarvik_write_glb`: invalid value: `bytes` is not standard Base64");
}

TEST_F(DocumentTest, PlantedLinkAtTheTemporaryIsNotFollowed) {
    fs::create_directories(dir / "out");
    write_all(dir / "victim", "keep me");
    // The link takes the name of the temporary for model.glb, so a write that followed it would
    // overwrite victim.
    fs::create_symlink(dir / "victim", dir / "out" / ".model.glb.tmp");
    const std::string target = approve(dir / "out" / "model.glb");
    Outcome ok = test_support::call("tarvik_write_glb", write_request(target, glb(32)), &shell);
    ASSERT_TRUE(ok.ok()) << ok.error_text();
    EXPECT_EQ(read_all(dir / "victim"), "keep me");
    // The planted link must not stop the export either; glb(32) builds the same bytes each time.
    EXPECT_EQ(read_all(target), glb(32));
}
