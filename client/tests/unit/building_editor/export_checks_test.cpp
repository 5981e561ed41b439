/*
 * Feeds valid and damaged exports to `check_model_export` and compares the full error text, so a
 * change of wording in the checker must be repeated here. Each table row holds the bytes of one
 * export and the text expected for it. `run` passes the rows to `check`, which writes the bytes to
 * a temporary file and hands over an open descriptor, the extension and the size. The bytes come
 * mostly from the builders in fixtures.h and are then cut, padded or edited to depart from a valid
 * export at a chosen place.
 */
#include "fixtures.h"

#include "lib/building_editor/export_checks.h"

#include "../support/done.h"
#include "../support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>

using namespace corvane;
using namespace corvane::building_editor_test;
using nlohmann::json;

namespace {

// Rows are brace-initialised by position, so reordering these fields would change the meaning of
// the tables below.
struct Case {
    std::string what;
    std::string ext;
    std::string bytes;
    std::string error;  // "" passes
};

// Every row reuses one file name, so rows sharing a directory must run one after another.
std::string check(const test_support::TempDir& dir, const Case& c) {
    const auto path = dir.path / "export.bin";
    test_support::write_all(path, c.bytes);
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    // The size is the row's own byte count, not one read back from the file. The descriptor is
    // freshly opened, so it stands at offset 0.
    auto e = building_editor::check_model_export(fd, c.ext, c.bytes.size());
    ::close(fd);
    return test_support::error_text(e);
}

std::string upper(std::string s) {
    // The lambda takes an unsigned char because `std::toupper` is undefined for negative values,
    // which a plain char above 0x7F can have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// A valid version 2 package with its header changed by `edit`.
std::string edited_package(const std::vector<std::string>& blobs, const std::function<void(json&)>& edit) {
    json h = package_header(2, blobs, true);
    // The edit comes before `package` serialises the header, so the length prefix fits the edited
    // text and the edit stays the sole difference.
    edit(h);
    return package(h, blobs);
}

void run(const std::vector<Case>& cases) {
    test_support::TempDir dir("corvane-export-check");
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(check(dir, c), c.error) << c.what;
}

}  // namespace

// A text STL is refused because its bytes are read in the binary layout: the count at offset 80
// falls on the letters "erte" of a "vertex" line, which matches no real length. For the OBJ row
// that crosses the read buffer, "#" and 8190 fill bytes put the first byte of a three-byte
// character at offset 8191 and the other two from 8192 on, so a decoder has to carry its state
// over that boundary.
TEST(ModelExportCheck, ModelFormats) {
    run({
        {"glb", "glb", glb(64), ""},
        {"glb length one short", "glb", glb(64, -1), "生成的GLB文件头、版本或长度无效"},
        {"glb length one over", "glb", glb(64, 1), "生成的GLB文件头、版本或长度无效"},
        {"glb version 1", "glb", glb(64, 0, 1), "生成的GLB文件头、版本或长度无效"},
        {"glb bad magic", "glb", "glTf" + glb(64).substr(4), "生成的GLB文件头、版本或长度无效"},
        {"glb header cut", "glb", glb(64).substr(0, 11), "GLB文件头不完整"},
        {"binary stl", "stl", binary_stl(3), ""},
        {"binary stl no triangles", "stl", binary_stl(0), ""},
        {"binary stl one byte over", "stl", binary_stl(3, 1), "生成的STL三角形数量与文件长度不一致"},
        {"binary stl cut", "stl", binary_stl(3, -1), "生成的STL三角形数量与文件长度不一致"},
        {"ascii stl", "stl", ascii_stl() + std::string(100, ' '), "生成的STL三角形数量与文件长度不一致"},
        {"stl header cut", "stl", std::string(83, 's'), "生成的STL文件头不完整"},
        {"obj", "obj", "# cube\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ""},
        {"obj crlf, face first, no final newline", "obj", "o a\r\nf 1 2 3\r\nv 0 0 0", ""},
        {"obj only v and vt", "obj", "v 0 0 0\nvt 0 0\nvn 0 0 1\n", "生成的OBJ缺少顶点或面数据"},
        {"obj indented lines mark nothing", "obj", " v 0 0 0\n f 1 2 3\nv 1 1 1\n", "生成的OBJ缺少顶点或面数据"},
        {"obj invalid utf-8", "obj", "v 0 0 0\n# \xC3\x28\nf 1 2 3\n", "生成的OBJ不是有效文本模型"},
        {"obj bytes after both marks are not read", "obj", "v 0 0 0\nf 1 2 3\n\xFF\xFF", ""},
        {"obj utf-8 across the read buffer", "obj", "#" + std::string(8190, 'x') + "\xE6\xA8\xA1\nv 1 2 3\nf 1 1 1\n",
         ""},
        {"obj sequence cut by a line end", "obj", "# \xE6\xA8\nv 1 2 3\nf 1 1 1\n", "生成的OBJ不是有效文本模型"},
        {"obj empty text", "obj", "\n", "生成的OBJ缺少顶点或面数据"},
    });
}

TEST(ModelExportCheck, Workbooks) {
    std::string no_end = xlsx();
    // Changing the last signature byte from 06 to 07 hides the end record while every length in
    // the file stays the same.
    no_end.replace(no_end.find(std::string("PK\x05\x06", 4)), 4, "PK\x05\x07");
    // The end record lies just beyond the tail that is scanned.
    std::string far_end = xlsx(0);
    // A 22-byte end record with the longest comment, 65,535 bytes, spans 65,557 bytes. Here 65,554
    // fill bytes follow the record, so its signature starts 65,576 bytes from the end.
    far_end += std::string(65'557 - 3, 'z');
    run({
        {"xlsx", "xlsx", xlsx(), ""},
        {"xlsx with the longest comment", "xlsx", xlsx(65'535), ""},
        {"xlsx not a zip", "xlsx", "<html>" + std::string(40, ' '), "生成的 Excel 文件不是有效的 XLSX 工作簿"},
        {"xlsx without an end record", "xlsx", no_end, "生成的 Excel 文件缺少 ZIP 结束记录"},
        {"xlsx end record beyond the scanned tail", "xlsx", far_end, "生成的 Excel 文件缺少 ZIP 结束记录"},
        {"xlsx head cut", "xlsx", "PK\x03", "生成的 Excel 文件头不完整"},
    });
}

TEST(ModelExportCheck, ProjectPackages) {
    // The second blob is 11 bytes long and ends the file, so the row that declares its size as 12
    // reaches one byte too far.
    const std::vector<std::string> blobs{std::string(70'000, 'a'), "second blob"};
    const std::string v1 = package(package_header(1, blobs, false), blobs);
    const std::string v2 = package(package_header(2, blobs, true), blobs);
    // The length field promises 100 header bytes but 50 follow.
    std::string cut_header = "ORMVEL01" + le32(100) + std::string(50, '{');
    // 67,108,865 is 64 MiB plus one.
    std::string huge_header = "ORMVEL01" + le32(67'108'865) + std::string(64, ' ');
    std::string flipped = v2;
    // The last byte belongs to the second blob and turns from 'b' to 'c'. Header, offsets and
    // sizes still agree, so the digest alone can reveal the change.
    flipped.back() ^= 1;
    // An offset of -1 is refused as a value, while UINT64_MAX is a valid unsigned number and fails
    // later as a range, hence the two different texts. The duplicate row copies just the url; its
    // offsets and sizes stay correct.
    run({
        {"v1 without digests", "ormvel", v1, ""},
        {"v2", "ormvel", v2, ""},
        {"v2 with upper-case digests", "ormvel",
         edited_package(blobs, [](json& h) { for (auto& a : h["assets"]) a["sha256"] = upper(a["sha256"]); }), ""},
        {"no assets at all", "ormvel", package(package_header(2, {}, true), {}), ""},
        {"v2 blob changed", "ormvel", flipped, "生成的工程文件资源校验失败"},
        {"v2 digest not hex", "ormvel",
         edited_package(blobs, [](json& h) { h["assets"][1]["sha256"] = std::string(64, 'g'); }),
         "生成的工程文件资源校验值无效"},
        {"v2 digest missing", "ormvel", edited_package(blobs, [](json& h) { h["assets"][0].erase("sha256"); }),
         "生成的工程文件资源校验值无效"},
        {"duplicate entries", "ormvel",
         edited_package(blobs, [](json& h) { h["assets"][1]["url"] = h["assets"][0]["url"]; }),
         "生成的工程文件资源索引无效"},
        {"url not an asset address", "ormvel",
         edited_package(blobs, [](json& h) { h["assets"][0]["url"] = "https://x/a.png"; }), "生成的工程文件资源索引无效"},
        {"url not a text", "ormvel", edited_package(blobs, [](json& h) { h["assets"][0]["url"] = 7; }),
         "生成的工程文件资源索引无效"},
        {"blob beyond the file", "ormvel", edited_package(blobs, [](json& h) { h["assets"][1]["size"] = 12; }),
         "生成的工程文件资源索引无效"},
        {"blob over 256 MiB", "ormvel", edited_package(blobs, [](json& h) { h["assets"][0]["size"] = 268'435'457; }),
         "生成的工程文件资源索引无效"},
        {"offset negative", "ormvel", edited_package(blobs, [](json& h) { h["assets"][0]["offset"] = -1; }),
         "生成的工程文件资源偏移无效"},
        {"offset saturates", "ormvel",
         edited_package(blobs, [](json& h) { h["assets"][0]["offset"] = UINT64_MAX; }), "生成的工程文件资源索引无效"},
        {"size fractional", "ormvel", edited_package(blobs, [](json& h) { h["assets"][0]["size"] = 1.5; }),
         "生成的工程文件资源长度无效"},
        {"version 3", "ormvel", edited_package(blobs, [](json& h) { h["version"] = 3; }),
         "生成的 .ormvel 工程文件元数据无效"},
        {"version missing", "ormvel", edited_package(blobs, [](json& h) { h.erase("version"); }),
         "生成的 .ormvel 工程文件元数据无效"},
        {"wrong format", "ormvel", edited_package(blobs, [](json& h) { h["format"] = "other"; }),
         "生成的 .ormvel 工程文件元数据无效"},
        {"scene not an object", "ormvel", edited_package(blobs, [](json& h) { h["scene"] = json::array(); }),
         "生成的 .ormvel 工程文件元数据无效"},
        {"assets missing", "ormvel", edited_package(blobs, [](json& h) { h.erase("assets"); }),
         "生成的工程文件缺少资源索引"},
        {"header not json", "ormvel", "ORMVEL01" + le32(3) + "{x}", "生成的工程文件元数据无法解析"},
        {"header length zero", "ormvel", "ORMVEL01" + le32(0) + "{}", "生成的 .ormvel 工程文件结构无效"},
        {"header longer than the file", "ormvel", cut_header, "生成的 .ormvel 工程文件结构无效"},
        {"header over the package's own limit", "ormvel", huge_header, "生成的 .ormvel 工程文件结构无效"},
        {"wrong magic", "ormvel", "ORMVEL02" + v2.substr(8), "生成的 .ormvel 工程文件结构无效"},
        {"prefix cut", "ormvel", "ORMVEL01", "生成的工程文件头不完整"},
    });
}

// The header limit is the package's own: a header of exactly 64 MiB is read.
TEST(ModelExportCheck, PackageHeaderAtItsLimitIsRead) {
    // Version 1 without blobs needs no digests or asset data, which leaves the header length as
    // the one thing under test.
    json h = package_header(1, {}, false);
    std::string text = h.dump();
    // JSON allows trailing whitespace, so padding with spaces reaches the exact limit and the text
    // still parses.
    text.resize(67'108'864, ' ');
    // The prefix is joined by hand because `package` would serialise the header afresh and lose
    // the padding.
    const std::string bytes = "ORMVEL01" + le32(static_cast<std::uint32_t>(text.size())) + text;
    test_support::TempDir dir("corvane-export-check");
    EXPECT_EQ(check(dir, {"64 MiB header", "ormvel", bytes, ""}), "");
}
