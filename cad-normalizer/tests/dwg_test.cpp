// The DWG path: the real LibreDWG helper on bad input, and a stand-in helper for the
// mapping of its lines, its failures and its lifetime.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "dwg_bridge.h"
#include "normalizer.h"
#include "test_support.h"

namespace tarvik::cad::test {
namespace {

// Runs the normalizer on DWG input and checks its exit code, its error text and the document it
// writes. Some tests use the real helper, on junk or on files written by make_dwg.py. Others put
// the script named here in its place through TARVIK_CAD_DWG_HELPER and steer it with FAKE_DWG_
// variables, which separates the mapping of lines from the parsing of DWG. The unit rule for old
// versions is tested without a process, by feeding lines straight to DwgLineMapper.
const std::string kFakeHelper = TARVIK_CAD_TEST_SOURCE_DIR "/fake_dwg_helper.mjs";

TEST(Dwg, random_bytes_fail_in_libredwg_with_exit_code_3) {
  TempDir d;
  std::string junk;
  // 7919 is odd, so the low byte runs through all 256 values before it repeats, and the junk is
  // the same in each run: 0x00, 0xEF, 0xDE and so on.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
  write_file(d / "junk.dwg", junk);
  // A plausible version tag with only zero bytes behind it: the tag alone must not make the file
  // count as a drawing.
  write_file(d / "header-only.dwg", std::string("AC1032") + std::string(200, '\0'));
  for (std::string name : {"junk.dwg", "header-only.dwg"}) {
    Analysis a = analyze(d / name);
    EXPECT_EQ(a.run.code, 3) << name;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(a.run.err.rfind("CAD解析失败: ", 0), 0u) << a.run.err;
    EXPECT_NE(a.run.err.find("DWG"), std::string::npos) << a.run.err;
    // One line break in all: the message is a single line and nothing else reaches the error
    // stream.
    EXPECT_EQ(std::count(a.run.err.begin(), a.run.err.end(), '\n'), 1) << a.run.err;
  }
}

// Writes a real DWG file (R2000) with tests/make_dwg.py from a JSON description.
fs::path make_dwg(const TempDir& dir, const nlohmann::json& spec) {
  write_file(dir / "spec.json", spec.dump());
  const std::string cmd = "/usr/bin/python3 " TARVIK_CAD_TEST_SOURCE_DIR "/make_dwg.py " + (dir / "plan.dwg").string() +
                          " " + (dir / "spec.json").string();
  // ASSERT_ macros need a function returning void, so a failing script is only recorded here and
  // the caller goes on with the path.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir / "plan.dwg";
}

// Five shapes on one layer, 3000 long. The two closed rectangles have long sides 240 apart; the
// nearest long side of another shape is 760 away (1240 to 2000), so the walls found tell whether
// the closed flags were read properly.
nlohmann::json walls_plan() {
  auto rect = [](double y) { return nlohmann::json::array({{0, y}, {3000, y}, {3000, y + 240}, {0, y + 240}}); };
  auto open3 = [](double y) { return nlohmann::json::array({{0, y}, {3000, y}, {3000, y + 240}}); };
  return {{"layers", {{{"name", "WALL"}, {"color", 3}}}},
          {"entities",
           {{{"type", "LINE"}, {"layer", "WALL"}, {"points", {{0, -5000}, {3000, -5000}}}},
            {{"type", "LWPOLYLINE"}, {"layer", "WALL"}, {"flag", 0}, {"points", open3(0)}},
            {{"type", "LWPOLYLINE"}, {"layer", "WALL"}, {"flag", 512}, {"points", rect(1000)}},
            {{"type", "LWPOLYLINE"}, {"layer", "WALL"}, {"flag", 528}, {"points", rect(2000)},
             {"bulges", {0, 0, 0, 0}}},
            {{"type", "LWPOLYLINE"}, {"layer", "WALL"}, {"flag", 1}, {"points", open3(3000)}}}}};
}

TEST(Dwg, polylines_read_from_a_real_dwg_keep_their_closed_flag) {
  TempDir d;
  const fs::path dwg = make_dwg(d, walls_plan());
  Analysis a = analyze(dwg, R"({"sourceUnit":"mm"})");
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  EXPECT_EQ(a.doc["source"]["cadVersion"], "AC1015");
  const auto& e = a.doc["entities"];
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0]["type"], "LINE");
  EXPECT_EQ(e[0]["layer"], "WALL");
  EXPECT_EQ(e[0]["colorIndex"], 3);
  // The DWG flag word: 0 open, 512 closed, 528 closed with bulges, 1 open with an extrusion.
  const bool closed[] = {false, false, true, true, false};
  // A closed polyline repeats its first point at the end: four corners give five points, while the
  // open ones keep their three.
  const std::size_t points[] = {2, 3, 5, 5, 3};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i]["closed"], closed[i]);
    ASSERT_EQ(e[i]["points"].size(), points[i]);
    if (closed[i]) {
      EXPECT_EQ(e[i]["points"].back(), e[i]["points"].front());
    }
  }
  // Each closed rectangle's long sides pair into a wall.
  EXPECT_EQ(a.doc["walls"].size(), 2u);
}

TEST(Dwg, an_installed_normalizer_reads_a_dwg_with_the_helper_installed_beside_it) {
  TempDir prefix;
  const std::string install = std::string("\"" TARVIK_CMAKE_COMMAND "\" --install \"" TARVIK_CAD_BUILD_DIR
                                          "\" --component cad-normalizer --prefix \"") +
                              prefix.path().string() + "\" >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);
  const fs::path program = prefix / "bin" / "tarvik-cad-normalizer";
  // The program in bin is only a link, while the helper is installed under libexec. Looking beside
  // the link would find nothing, so the lookup has to follow it to the real file.
  ASSERT_TRUE(fs::is_symlink(program));
  EXPECT_TRUE(fs::exists(prefix / "libexec" / "tarvik-cad-normalizer" / "dwg-helper" / "node_modules" / "@mlightcad" /
                         "libredwg-web" / "package.json"));
  TempDir d;
  const fs::path dwg = make_dwg(d, walls_plan());
  // Nothing points at the source tree: the program finds dwg-helper/ beside its own file.
  Analysis a = analyze(dwg, R"({"sourceUnit":"mm"})", {}, program.string());
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  EXPECT_EQ(a.doc["entities"].size(), 5u);
  // Entity 2 is the rectangle with flag 512, so the installed helper also delivers the closed
  // flag.
  EXPECT_EQ(a.doc["entities"][2]["closed"], true);
}

// The same insunits value 4 is given for three versions and counts as millimeters only for AC1015;
// for the two older ones the value is ignored.
TEST(Dwg, drawings_older_than_r2000_declare_no_unit) {
  DwgLineMapper m;
  m.line(R"({"header":{"version":"AC1009","insunits":4}})");
  m.line(R"({"end":{"entities":0}})");
  EXPECT_EQ(m.take().unit_name, "Unitless");
  DwgLineMapper r14;
  r14.line(R"({"header":{"version":"AC1.40","insunits":4}})");
  Drawing old = r14.take();
  EXPECT_EQ(old.unit_name, "Unitless");
  EXPECT_EQ(old.cad_version, "AC1_4");
  DwgLineMapper r2000;
  r2000.line(R"({"header":{"version":"AC1015","insunits":4}})");
  EXPECT_EQ(r2000.take().unit_name, "Millimeters");
}

TEST(Dwg, missing_node_or_helper_is_exit_code_3_with_a_clear_text) {
  TempDir d;
  write_file(d / "plan.dwg", "AC1032");
  Analysis no_node = analyze(d / "plan.dwg", "", {{"TARVIK_CAD_NODE", "/nonexistent/node"}});
  EXPECT_EQ(no_node.run.code, 3);
  EXPECT_EQ(no_node.run.err.rfind("CAD解析失败: 无法启动Node", 0), 0u) << no_node.run.err;
  // The message has to name dwg-helper.mjs even though the variable points at none.mjs.
  Analysis no_helper = analyze(d / "plan.dwg", "", {{"TARVIK_CAD_DWG_HELPER", (d / "none.mjs").string()}});
  EXPECT_EQ(no_helper.run.code, 3);
  EXPECT_NE(no_helper.run.err.find("dwg-helper.mjs"), std::string::npos) << no_helper.run.err;
}

// A large drawing restarts the program with a malloc tunable of its own; the helper gets the
// caller's environment either way.
TEST(Dwg, the_helper_gets_the_callers_malloc_tunables) {
  ::unsetenv("GLIBC_TUNABLES");
  // One size for each side of the restart described above; both must leave the helper with the
  // same variable.
  for (const std::uintmax_t size : {std::uintmax_t{8}, kHugePageInputBytes})
    for (const std::string caller : {"", "glibc.malloc.arena_max=2"}) {
      // A fresh directory for each combination, so a tunables file left by an earlier round cannot
      // satisfy the check below.
      TempDir d;
      write_file(d / "plan.dwg", std::string(size, 'x'));
      std::map<std::string, std::string> env{{"TARVIK_CAD_DWG_HELPER", kFakeHelper},
                                             {"FAKE_DWG_TUNABLES", (d / "tunables").string()}};
      if (!caller.empty()) env["GLIBC_TUNABLES"] = caller;
      // The result is ignored: the input is no drawing, and only what the helper recorded about
      // its environment counts.
      analyze(d / "plan.dwg", "", env);
      ASSERT_TRUE(fs::exists(d / "tunables")) << caller << " " << size;
      EXPECT_EQ(read_file(d / "tunables"), caller) << size;
    }
}

TEST(Dwg, helper_lines_map_into_the_drawing_model) {
  TempDir d;
  // The bytes of this file do not matter; the entities come from the lines file.
  write_file(d / "plan.dwg", "stand-in");
  write_file(d / "lines.jsonl",
             R"({"header":{"version":"AC1027","insunits":6}})" "\n"
             R"({"layer":{"name":"WALL","color":3}})" "\n"
             R"({"layer":{"name":"\\U+5185\\U+5899","color":2}})" "\n"
             R"({"entity":{"h":"2A5","t":"LINE","l":"WALL","c":256,"v":[0,0,3,0]}})" "\n"
             R"({"entity":{"h":"2a6","t":"LINE","l":"WALL","c":1,"v":[0,0.24,3,0.24]}})" "\n"
             R"({"entity":{"h":"10","t":"TEXT","l":"WALL","c":256}})" "\n"
             R"({"entity":{"h":"","t":"LWPOLYLINE","l":"\\U+5185\\U+5899","c":256,"v":[1,0,2,0,2,1],"closed":true,"e":[0,0,-1]}})" "\n"
             R"({"entity":{"h":"11","t":"ARC","l":null,"c":256,"v":[0,0,1,0,1.5707963267948966]}})" "\n"
             R"({"entity":{"h":"12","t":"CIRCLE","l":"WALL","c":5,"v":[1,1,0.5]}})" "\n"
             R"({"end":{"entities":6}})" "\n");
  Analysis a = analyze(d / "plan.dwg", "",
                       {{"TARVIK_CAD_DWG_HELPER", kFakeHelper}, {"FAKE_DWG_LINES", (d / "lines.jsonl").string()}});
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  EXPECT_EQ(a.run.out, kSuccessLine);
  EXPECT_EQ(a.doc["source"]["format"], "dwg");
  EXPECT_EQ(a.doc["source"]["cadVersion"], "AC1027");
  EXPECT_EQ(a.doc["coordinateSystem"]["sourceUnit"], "Meters");
  const auto& e = a.doc["entities"];
  // Six entity lines, and the end line counts six, but TEXT is not a kind the document holds, so
  // five remain.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0]["id"], "2A5");
  // Color 256 stands for the layer's color, here 3 from WALL; the next line has its own color 1
  // and keeps it.
  EXPECT_EQ(e[0]["colorIndex"], 3);
  // Handles come out in upper case, although the helper wrote 2a6.
  EXPECT_EQ(e[1]["id"], "2A6");
  EXPECT_EQ(e[1]["colorIndex"], 1);
  EXPECT_EQ(e[2]["layer"], "内墙");
  EXPECT_EQ(e[2]["id"], "2A7");  // made up above the largest handle
  // Three vertices and the closing one.
  EXPECT_EQ(e[2]["points"].size(), 4u);
  EXPECT_EQ(e[2]["points"][0]["x"], -1000);  // mirrored by the (0,0,-1) extrusion
  // A null layer falls back to layer "0", which no line declares; its color is then 7.
  EXPECT_EQ(e[3]["layer"], "0");
  EXPECT_EQ(e[3]["colorIndex"], 7);
  // A quarter turn in steps of 10 degrees: nine steps, ten points.
  EXPECT_EQ(e[3]["points"].size(), 10u);
  EXPECT_EQ(e[4]["colorIndex"], 5);
  ASSERT_EQ(a.doc["walls"].size(), 1u);
  // The two lines lie 0.24 apart in meters, so 240 mm; the tolerance absorbs the rounding of the
  // scaling.
  EXPECT_NEAR(a.doc["walls"][0]["thicknessMm"].get<double>(), 240, 1e-9);
}

// Covers the ways a helper can fail: with a message of its own, which is passed on; with a bare
// exit code, which is reported; and with output that lacks its end line or is not JSON.
TEST(Dwg, helper_failures_are_exit_code_3) {
  TempDir d;
  write_file(d / "plan.dwg", "stand-in");
  // A header without an end line, as a helper that stopped halfway would leave it.
  write_file(d / "partial.jsonl", R"({"header":{"version":"AC1027","insunits":4}})" "\n");
  write_file(d / "garbage.jsonl", "not json\n");
  struct Case {
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {{{"FAKE_DWG_STDERR", "DWG文件无法解析（LibreDWG错误码 2048）"}, {"FAKE_DWG_EXIT", "1"}},
       "CAD解析失败: DWG文件无法解析（LibreDWG错误码 2048）\n"},
      {{{"FAKE_DWG_LINES", (d / "partial.jsonl").string()}}, "CAD解析失败: DWG读取程序输出不完整\n"},
      {{{"FAKE_DWG_LINES", (d / "garbage.jsonl").string()}}, "CAD解析失败: DWG读取程序输出格式错误\n"},
      {{{"FAKE_DWG_EXIT", "4"}}, "CAD解析失败: DWG读取程序退出码 4\n"},
  };
  // Taken by non-const reference because each case still needs the helper's path added to its
  // environment.
  for (Case& c : cases) {
    c.env["TARVIK_CAD_DWG_HELPER"] = kFakeHelper;
    Analysis a = analyze(d / "plan.dwg", "", c.env);
    EXPECT_EQ(a.run.code, 3);
    EXPECT_EQ(a.run.err, c.err);
  }
}

// SIGKILL gives the normalizer no chance to clean up, so the helper's end must not depend on code
// the normalizer runs on its way out.
TEST(Dwg, the_helper_dies_with_the_normalizer) {
  TempDir d;
  write_file(d / "plan.dwg", "stand-in");
  const fs::path pid_file = d / "helper.pid";
  ASSERT_EQ(::mkfifo(pid_file.c_str(), 0600), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TARVIK_CAD_DWG_HELPER", kFakeHelper.c_str(), 1);
    ::setenv("FAKE_DWG_HANG", "1", 1);
    ::setenv("FAKE_DWG_PID", pid_file.c_str(), 1);
    // Keeps the output of the child, and of the helper if it inherits these descriptors, out of
    // the test's own.
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::string in = (d / "plan.dwg").string(), out = (d / "out").string();
    ::execl(TARVIK_CAD_NORMALIZER_BIN, TARVIK_CAD_NORMALIZER_BIN, "analyze", "--input", in.c_str(), "--output",
            out.c_str(), static_cast<char*>(nullptr));
    ::_exit(126);
  }
  // The helper's pid arrives through a pipe, and its end is watched through a pidfd: both are
  // events; the limits only end a test that would hang.
  const int pipe_end = ::open(pid_file.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(pipe_end, 0);
  std::string helper_pid;
  for (;;) {
    // The non-blocking open succeeds before the helper has opened the FIFO. On Linux, poll then
    // waits for a writer and reports a hang-up only after one has come and gone.
    pollfd p{pipe_end, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    char buf[32];
    const ssize_t n = ::read(pipe_end, buf, sizeof buf);
    if (n <= 0) break;  // the writer closed: the whole pid is in
    helper_pid.append(buf, std::size_t(n));
  }
  ::close(pipe_end);
  ASSERT_FALSE(helper_pid.empty());
  const pid_t helper = std::stoi(helper_pid);
  // Opened while the helper should still be alive, before the kill. The descriptor stays tied to
  // this process, whereas a bare pid could be given to another one after it ends.
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, helper, 0));
  ASSERT_GE(watch, 0) << "the helper is not running";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Readable once the helper has ended (reaped by init or still a zombie).
  pollfd ended{watch, POLLIN, 0};
  // poll returns 1 when the descriptor is ready and 0 when the minute runs out, so a helper that
  // lives on fails here.
  EXPECT_EQ(::poll(&ended, 1, 60000), 1);
  ::close(watch);
}

}  // namespace
}  // namespace tarvik::cad::test
