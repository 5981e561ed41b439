/*
 * Checks the records written to disk when an image request fails: the switch that turns them on,
 * what one record folder holds, the body size limit and the pruning of old folders. A record is a
 * folder with the raw body, the reference images and a JSON description, and a marker file inside
 * it shows that it is finished. Pruning relies on that marker and on the folder name, so the
 * helpers here build folders with chosen names and markers. Files go to temporary directories.
 */
#include "image_request_diagnostics/diagnostics.h"

#include "../support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace d = corvane::image_request_diagnostics;
namespace fs = std::filesystem;
using nlohmann::json;
using corvane::test_support::TempDir;
using corvane::test_support::read_all;

namespace {

// Makes a folder that prune takes for a finished record, unless the caller passes a different
// marker. The stream is a temporary, so the file is closed before the function returns.
void finished(const fs::path& root, const std::string& name, std::string_view marker = d::kMarker) {
    fs::create_directories(root / name);
    std::ofstream(root / name / ".complete", std::ios::binary) << marker;
}

std::set<std::string> names(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace

TEST(ImageRequestDiagnostics, SwitchIsExactlyOne) {
    // A null value stands for an unset variable. "1 " with a trailing space is off, so the value
    // is compared whole and not trimmed.
    const struct { const char* value; bool on; } cases[] = {{"1", true}, {"true", false}, {"1 ", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        if (c.value) ::setenv("HV_IMAGE_DIAGNOSTICS", c.value, 1); else ::unsetenv("HV_IMAGE_DIAGNOSTICS");
        EXPECT_EQ(d::enabled(), c.on) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("HV_IMAGE_DIAGNOSTICS");
}

TEST(ImageRequestDiagnostics, WritesBodyReferencesAndDescription) {
    TempDir tmp;
    const fs::path root = tmp.path / "image-request-diagnostics";
    // The quotes in the name check JSON escaping. "QUJD" is the Base64 of ABC, and the record must
    // hold the three raw bytes.
    const std::vector<corvane::images::ClientImageInput> refs = {{"a \"b\".png", "image/png", "QUJD", {'A', 'B', 'C'}}};
    const fs::path folder = d::write_failure_record(root, "https://gw.test:443/gateway/newapi/v1/images/edits?key=SECRET",
                                                    "multipart/form-data; boundary=x", "BODY",
                                                    json{{"model", "m"}, {"n", 1}}, refs, "GENERATION_FATAL:[REDACTED]");
    EXPECT_TRUE(folder.filename().string().starts_with("failure-"));
    EXPECT_EQ(read_all(folder / "request-body.multipart"), "BODY");
    EXPECT_EQ(read_all(folder / "reference-1.bin"), "ABC");
    EXPECT_EQ(read_all(folder / ".complete"), "image-request-diagnostic-v1");
    const std::string text = read_all(folder / "request.json");
    // The raw text is searched before parsing, so the key from the query is caught in whatever
    // field it might turn up.
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
    const json desc = json::parse(text);
    // 443 is the default port for https and is left out of the origin.
    EXPECT_EQ(desc["origin"], "https://gw.test");
    EXPECT_EQ(desc["path"], "/gateway/newapi/v1/images/edits");
    EXPECT_EQ(desc["bodyBytes"], 4);
    EXPECT_EQ(desc["bodySha256"], "30e7e41efab31a8beaa512ea48aa4d99070496095423d4d653137a7f511eb877");
    EXPECT_EQ(desc["references"][0]["sha256"], "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78");
    EXPECT_EQ(desc["references"][0]["originalName"], "a \"b\".png");
    EXPECT_EQ(desc["references"][0]["file"], "reference-1.bin");
    EXPECT_EQ(desc["schemaVersion"], 1);
    EXPECT_EQ(desc["clientError"], "GENERATION_FATAL:[REDACTED]");
    EXPECT_TRUE(desc["createdAt"].get<std::string>().ends_with("+00:00"));
    // Two-space indentation, keys in ascending order.
    EXPECT_TRUE(text.starts_with("{\n  \"bodyBytes\": 4,\n  \"bodyFile\""));
    // A non-default port is part of the origin.
    const fs::path other = d::write_failure_record(root, "http://127.0.0.1:3001/p", "t", "", json::object(), {}, "e");
    EXPECT_EQ(json::parse(read_all(other / "request.json"))["origin"], "http://127.0.0.1:3001");
}

TEST(ImageRequestDiagnostics, SizeLimitIsInclusive) {
    TempDir tmp;
    // Exactly the limit must be accepted. The push_back below makes the body one byte longer, and
    // that must throw.
    std::string body(d::kMaxBodyBytes, 'x');
    EXPECT_NO_THROW(d::write_failure_record(tmp.path, "http://h/p", "t", body, json::object(), {}, "e"));
    body.push_back('x');
    EXPECT_THROW(d::write_failure_record(tmp.path, "http://h/p", "t", body, json::object(), {}, "e"), std::exception);
}

TEST(ImageRequestDiagnostics, PruneKeepsTenNewestFinished) {
    TempDir tmp;
    // Twelve finished folders, dated 10 to 21 January. With ten kept, the two oldest, the 10th and
    // 11th, have to go.
    for (int i = 10; i < 22; ++i) finished(tmp.path, "failure-202601" + std::to_string(i) + "T000000");
    // This folder has no marker, and the next one's marker ends in an extra newline, so neither
    // counts as finished. Their names sort before the dated ones, so pruning by name alone would
    // delete them first.
    fs::create_directories(tmp.path / "failure-00000000T000000-unfinished");
    finished(tmp.path, "failure-00000000T000001-newline", std::string(d::kMarker) + "\n");
    finished(tmp.path, "other-00000000");
    std::ofstream(tmp.path / "timings.jsonl") << "{}\n";
    // The result tests true on failure: it is false here and true at the end for a directory that
    // does not exist.
    EXPECT_FALSE(d::prune(tmp.path));
    const auto left = names(tmp.path);
    // Ten dated folders plus four entries prune must leave alone: the two unfinished ones, the one
    // with another prefix and the timings file.
    EXPECT_EQ(left.size(), 14u);
    EXPECT_FALSE(left.contains("failure-20260110T000000"));
    EXPECT_FALSE(left.contains("failure-20260111T000000"));
    EXPECT_TRUE(left.contains("failure-20260112T000000"));
    EXPECT_TRUE(left.contains("failure-00000000T000000-unfinished"));
    EXPECT_TRUE(left.contains("failure-00000000T000001-newline"));
    EXPECT_TRUE(left.contains("timings.jsonl"));
    EXPECT_TRUE(d::prune(tmp.path / "missing"));
}
