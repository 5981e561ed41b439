/*
 * Checks how the desktop shell turns a requested address into a file it may serve. Small helpers
 * for escapes, types, byte ranges and patterns are tried on tables of inputs. Web pages are
 * resolved below a web folder, where tool addresses lead to a build folder or to a substitute
 * page, and two tests hold the compiled-in names against the JSON files of the web build. User
 * files go through a scope that decodes the address, finds the real path and matches it with
 * patterns or single grants. Most of the file tests build a real folder tree, because links and
 * missing files matter to the outcome.
 */
#include "shell/asset_scope.h"
#include "shell/web_paths.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

using namespace corvane::shell;
namespace fs = std::filesystem;

namespace {

struct Tree {
    corvane::test_support::TempDir dir{"corvane-paths"};
    // The resolvers return real paths, so the root is made canonical too; on a system whose
    // temporary folder is reached through a link the comparisons would otherwise fail. It reads
    // dir and so has to be declared after it.
    fs::path root = fs::canonical(dir.path);
    fs::path file(const std::string& rel, const std::string& text = "x") const {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
};

// Escapes the slashes as well, so a whole absolute path travels as one segment: "/a/b" becomes
// "/%2Fa%2Fb".
std::string encode(const std::string& s) {
    std::string out;
    // The unsigned type matters for the bytes of non-ASCII names. A negative char is not valid
    // input for isalnum and would print as more than two hexadecimal digits.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out.push_back(char(c));
        } else {
            // Room for the percent sign, two digits and the closing NUL.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return "/" + out;
}

}  // namespace

TEST(PercentDecode, decodes_escapes_and_refuses_broken_ones) {
    EXPECT_EQ(percent_decode("%2Fhome%2F%E5%9B%BE.png"), "/home/图.png");
    // A plus sign stays a plus sign: these are paths, not form fields, where it would mean a
    // space.
    EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
    // "%00" is a complete escape and is refused all the same, because a NUL byte would end the
    // name early in system calls.
    for (const char* bad : {"%", "%4", "%zz", "abc%2", "%00"}) EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
}

TEST(MimeTypes, follow_the_extension_in_any_case) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/main.js", "text/javascript; charset=utf-8"}, {"m.MJS", "text/javascript; charset=utf-8"},
        {"x.wasm", "application/wasm"},                  {"i.PNG", "image/png"},
        {"v.webm", "video/webm"},                        {"model.glb", "model/gltf-binary"},
        {"index.html", "text/html; charset=utf-8"},      {"noext", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

TEST(ParseRange, reads_single_byte_ranges) {
    // The last byte of a size of 10 is number 9. "-3" means the last three bytes, so it starts at
    // 7; "-30" is cut to the whole file, and "8-100" to two bytes. A start at 10 or a suffix of 0
    // has no byte to send and is Unsatisfiable. A reversed, multiple or unreadable range gives
    // None.
    struct Case {
        const char* header;
        std::uint64_t size;
        RangeResult result;
        std::uint64_t start, length;
    } cases[] = {
        {"bytes=0-3", 10, RangeResult::Ok, 0, 4},
        {"bytes=5-", 10, RangeResult::Ok, 5, 5},
        {"bytes=-3", 10, RangeResult::Ok, 7, 3},
        {"bytes=-30", 10, RangeResult::Ok, 0, 10},
        {"bytes=8-100", 10, RangeResult::Ok, 8, 2},
        {"bytes=10-", 10, RangeResult::Unsatisfiable, 0, 0},
        {"bytes=-0", 10, RangeResult::Unsatisfiable, 0, 0},
        {"bytes=4-2", 10, RangeResult::None, 0, 0},
        {"bytes=0-1,4-5", 10, RangeResult::None, 0, 0},
        {"items=0-1", 10, RangeResult::None, 0, 0},
        {"bytes=a-b", 10, RangeResult::None, 0, 0},
    };
    for (const auto& c : cases) {
        ByteRange r;
        EXPECT_EQ(parse_range(c.header, c.size, r), c.result) << c.header;
        // Start and length are compared for Ok alone; the other results promise nothing about
        // them.
        if (c.result == RangeResult::Ok) {
            EXPECT_EQ(r.start, c.start) << c.header;
            EXPECT_EQ(r.length, c.length) << c.header;
        }
    }
}

TEST(AppPaths, stay_inside_the_web_root) {
    Tree t;
    // The web root is a subfolder of the tree, so secret.txt lies right beside it and one step up
    // would reach it.
    const fs::path web = t.root / "web";
    t.file("web/index.html");
    t.file("web/tools/a b.js");
    t.file("secret.txt");
    // The link has a harmless name inside the root, so it can be refused only by looking at where
    // it leads.
    fs::create_symlink(t.root / "secret.txt", web / "link.txt");
    EXPECT_EQ(resolve_app_path(web, "/", kTestToolBuilds), web / "index.html");
    EXPECT_EQ(resolve_app_path(web, "/tools/a%20b.js", kTestToolBuilds), web / "tools" / "a b.js");
    // Steps upward are refused plain, with escaped dots and with escaped slashes, so the check has
    // to come after decoding. A folder without a trailing slash and a missing file give nothing as
    // well.
    for (const char* bad : {"/../secret.txt", "/%2E%2E/secret.txt", "/tools/..%2F..%2Fsecret.txt", "/link.txt",
                            "/missing.js", "/tools", "/a%00b"}) {
        EXPECT_EQ(resolve_app_path(web, bad, kTestToolBuilds), std::nullopt) << bad;
    }
}

TEST(AppPaths, tool_addresses_serve_the_build_or_the_not_available_page) {
    Tree t;
    const fs::path web = t.root / "web";
    t.file("web/index.html");
    t.file("web/tool-unavailable.html");
    // A source entry and a built entry exist side by side, so the returned path tells which of the
    // two was chosen.
    t.file("web/AIModel/index.html", "source entry");
    t.file("web/AIModel/src/main.js");
    t.file("web/dist/AIModel/index.html", "built");
    t.file("web/dist/AIModel/assets/index-1a2b.js");
    // The substitute page stands in for a tool's entry only; a script of an unbuilt tool gives
    // nothing, since a page in its place would be read as code. "AIModel2" is a tool of its own
    // and "AIModelX" is none, so names are compared whole. The address with ".." is refused
    // although it would end at an existing page.
    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        {"/AIModel/index.html", web / "dist" / "AIModel" / "index.html"},
        {"/AIModel/", web / "dist" / "AIModel" / "index.html"},
        {"/AIModel/assets/index-1a2b.js", web / "dist" / "AIModel" / "assets" / "index-1a2b.js"},
        {"/AIModel/src/main.js", std::nullopt},  // sources are not served
        {"/QuickModel/index.html", web / "tool-unavailable.html"},
        {"/QuickModel/", web / "tool-unavailable.html"},
        {"/QuickModel/assets/x.js", std::nullopt},
        {"/AIModel2/index.html", web / "tool-unavailable.html"},
        {"/AIModelX/index.html", std::nullopt},
        {"/AIModel/../index.html", std::nullopt},
        {"/dist/AIModel/index.html", web / "dist" / "AIModel" / "index.html"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(resolve_app_path(web, path, kTestToolBuilds), expected) << path;
}

// Each form of the tools' builds has its folder; a client serves its own form only, never the other.
TEST(AppPaths, a_tool_address_serves_the_form_of_the_client_only) {
    Tree t;
    const fs::path web = t.root / "web";
    t.file("web/tool-unavailable.html");
    t.file("web/dist/AIModel2/index.html", "test form");
    t.file("web/dist/AIModel2/assets/probe-1a2b.js");
    t.file("web/dist-shipped/AIModel2/index.html", "shipped form");
    t.file("web/dist-shipped/QuickModel/index.html", "shipped form");
    const fs::path test = web / "dist", shipped = web / "dist-shipped";
    // The two forms hold different files on purpose. The probe script exists only in the test
    // form, and QuickModel only in the shipped one, so a fall-back to the other folder would
    // return a path where nothing or the substitute page is expected.
    const std::tuple<std::string_view, const char*, std::optional<fs::path>> cases[] = {
        {kTestToolBuilds, "/AIModel2/", test / "AIModel2" / "index.html"},
        {kTestToolBuilds, "/AIModel2/assets/probe-1a2b.js", test / "AIModel2" / "assets" / "probe-1a2b.js"},
        {kTestToolBuilds, "/QuickModel/", web / "tool-unavailable.html"},
        {kShippedToolBuilds, "/AIModel2/", shipped / "AIModel2" / "index.html"},
        {kShippedToolBuilds, "/AIModel2/assets/probe-1a2b.js", std::nullopt},
        {kShippedToolBuilds, "/QuickModel/", shipped / "QuickModel" / "index.html"},
    };
    for (const auto& [builds, path, expected] : cases) EXPECT_EQ(resolve_app_path(web, path, builds), expected) << builds << path;
}

// The build reads the folders of the two forms from web/toolkit/tool-builds.json.
TEST(AppPaths, tool_build_folders_match_the_build) {
    std::ifstream in(fs::path(CORVANE_SOURCE_DIR) / "web" / "toolkit" / "tool-builds.json");
    const auto folders = nlohmann::json::parse(in);
    // A missing key gives an empty string and so a failed comparison that names the constant.
    EXPECT_EQ(folders.value("test", ""), kTestToolBuilds);
    EXPECT_EQ(folders.value("shipped", ""), kShippedToolBuilds);
}

// The build reads the tool list from web/toolkit/tools.json; both must name the same folders.
TEST(AppPaths, tool_list_matches_the_build) {
    std::ifstream in(fs::path(CORVANE_SOURCE_DIR) / "web" / "toolkit" / "tools.json");
    // Whole vectors are compared, so the order of the folders has to agree and not just the set.
    std::vector<std::string> expected(std::begin(kToolFolders), std::end(kToolFolders));
    EXPECT_EQ(nlohmann::json::parse(in).get<std::vector<std::string>>(), expected);
}

TEST(Globs, match_segments_and_any_depth) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/d/image/**", "/d/image/a.png", true},
        {"/d/image/**", "/d/image/p/q/a.png", true},
        {"/d/image/**", "/d/imagex/a.png", false},
        {"/d/image/**", "/d/a.png", false},
        {"/d/*/x.png", "/d/a/x.png", true},
        {"/d/*/x.png", "/d/a/b/x.png", false},
        {"/d/*.png", "/d/a.png", true},
        {"/d/*.png", "/d/a.jpg", false},
    };
    for (const auto& [pattern, path, want] : cases) EXPECT_EQ(glob_match(pattern, path), want) << pattern << " " << path;
}

TEST(AssetScopeTest, serves_canonical_paths_inside_the_scope_or_granted_files_only) {
    Tree t;
    Folders f;
    f.home = t.root / "home";
    f.documents = t.root / "docs";
    f.local_data = t.root / "local";
    const fs::path img = t.file("docs/vornhelm/image/p/图 1.png");
    const fs::path gen = t.file("local/generated/x.png");
    const fs::path outside = t.file("elsewhere/secret.png");
    const fs::path granted = t.file("elsewhere/granted.png");
    // The link sits in a permitted folder and points out of it, so matching the requested name
    // alone would let it through.
    fs::create_symlink(outside, t.root / "local/generated/escape.png");
    fs::create_directories(t.root / "home");
    fs::create_symlink(t.root / "docs", t.root / "home/Documents");  // $HOME/Documents reached through a link

    AssetScope scope({"$DOCUMENT/vornhelm/image/**", "$HOME/Documents/vornhelm/image/**", "$APPLOCALDATA/generated/**"},
                     f);
    using V = AssetScope::Verdict;
    // Encodes the path the way a page would ask for it, so every check below also passes through
    // decoding.
    auto verdict = [&](const fs::path& p) { return scope.resolve(encode(p.string())).verdict; };
    EXPECT_EQ(verdict(img), V::Allowed);
    EXPECT_EQ(scope.resolve(encode(img.string())).file, img);
    // The real path of this request lies under docs/vornhelm/image, the same file as above reached
    // by another way.
    EXPECT_EQ(verdict(t.root / "home/Documents/vornhelm/image/p/图 1.png"), V::Allowed);
    EXPECT_EQ(verdict(gen), V::Allowed);
    EXPECT_EQ(verdict(t.root / "local/generated/escape.png"), V::Forbidden);
    EXPECT_EQ(verdict(outside), V::Forbidden);
    EXPECT_EQ(verdict(t.root / "local/generated/../../elsewhere/secret.png"), V::Forbidden);
    // Read as text this leads to the permitted x.png, but a path containing ".." is Forbidden
    // whatever it would lead to.
    EXPECT_EQ(verdict(t.root / "local/generated/p/../x.png"), V::Forbidden);
    // Inside the scope a missing file is NotFound; outside it the answer is Forbidden.
    EXPECT_EQ(verdict(t.root / "local/generated/missing.png"), V::NotFound);
    EXPECT_EQ(verdict(t.root / "local/generated"), V::NotFound);  // a folder is never served
    // Decodes to "relative/x.png", which has no leading slash and so names no absolute path.
    EXPECT_EQ(scope.resolve("/relative%2Fx.png").verdict, V::Forbidden);
    EXPECT_EQ(scope.resolve("/%zz").verdict, V::Forbidden);

    EXPECT_EQ(verdict(granted), V::Forbidden);
    scope.allow_file(granted);
    EXPECT_EQ(verdict(granted), V::Allowed);
    // The grant covers one file: its neighbour in the same folder stays closed.
    EXPECT_EQ(verdict(outside), V::Forbidden);
}

TEST(AssetScopeTest, patterns_of_unknown_folders_match_nothing) {
    Folders f;  // no documents folder known
    AssetScope scope({"$DOCUMENT/vornhelm/image/**"}, f);
    EXPECT_TRUE(scope.patterns().empty());
    EXPECT_EQ(scope.resolve("/%2Fvornhelm%2Fimage%2Fa.png").verdict, AssetScope::Verdict::Forbidden);
}
