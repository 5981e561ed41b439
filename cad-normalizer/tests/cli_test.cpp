// The command line, its checks and exit codes, through the real program.
#include <gtest/gtest.h>

#include "normalizer.h"
#include "test_support.h"

namespace tarvik::cad::test {
namespace {

// Most tests here run the normalizer on a small drawing in a temporary folder and compare its exit
// code, standard output and standard error, then look at the files it leaves. Code 0 is success, 2
// a command line or input the checks refuse, and 3 a failure in reading the options or making the
// output. Messages that go with code 2 are compared whole, those with code 3 by their prefix. The
// last test instead calls worth_huge_pages directly and runs no analysis.
const std::string kUsage =
    "用法: tarvik-cad-normalizer analyze --input <dwg/dxf> --output <目录> [--options <json>]\n";

// GoogleTest makes a new fixture object for each test, so a test may rewrite the drawing or fill
// the output folder without touching another's.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { DxfBuilder().line(0, 0, 3000, 0, "WALL").line(0, 240, 3000, 240, "WALL").save(input()); }
  fs::path input() const { return dir_ / "plan.dxf"; }
  fs::path out() const { return dir_ / "out"; }
  // The extra arguments go after the required ones, so a repeated flag in them would win over the
  // one given here.
  RunResult run_with(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"analyze", "--input", input().string(), "--output", out().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_normalizer(args);
  }
  TempDir dir_;
};

TEST_F(CliTest, succeeds_with_the_exact_standard_output_line_and_both_files) {
  RunResult r = run_with({});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kSuccessLine);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(out() / "cad-document.json"));
  EXPECT_TRUE(fs::exists(out() / "recognition-report.json"));
  // Both expected files can exist while a temporary one still lies beside them, so the names in
  // the folder are searched too.
  for (const auto& e : fs::directory_iterator(out()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << "left a temporary file: " << e.path();
}

TEST_F(CliTest, rejects_bad_command_lines_with_exit_code_2_and_one_line) {
  // The numbers lie just outside the inclusive limits: 19.99 and 1000.01 for 20 to 1000, 20000.5
  // and 299 for 300 to 20000. The last row also spells its key in lower case and still gets the
  // range message, so keys match without regard to case.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, kUsage},
      {{"convert", "--input", input().string(), "--output", out().string()}, kUsage},
      {{"analyze", "--output", out().string(), "--input"}, "CAD输入文件不存在\n"},
      {{"analyze", "--input", (dir_ / "missing.dxf").string(), "--output", out().string()}, "CAD输入文件不存在\n"},
      {{"analyze", "--input", dir_.path().string(), "--output", out().string()}, "CAD输入文件不存在\n"},
      {{"analyze", "--input", "   ", "--output", out().string()}, "CAD输入文件不存在\n"},
      {{"analyze", "--input", input().string()}, "缺少输出目录\n"},
      // The checks run in order: a missing input is reported before unreadable options.
      {{"analyze", "--options", "{bad", "--output", out().string()}, "CAD输入文件不存在\n"},
      {{"analyze", "--options", "{bad", "--input", input().string()}, "缺少输出目录\n"},
      {{"analyze", "--input", input().string(), "--output", " "}, "缺少输出目录\n"},
      {{"analyze", "--input", input().string(), "--output", out().string(), "--options",
        R"({"singleWallThicknessMm":19.99})"},
       "单线墙厚必须在20-1000毫米之间\n"},
      {{"analyze", "--input", input().string(), "--output", out().string(), "--options",
        R"({"singleWallThicknessMm":1000.01})"},
       "单线墙厚必须在20-1000毫米之间\n"},
      {{"analyze", "--input", input().string(), "--output", out().string(), "--options", R"({"wallHeightMm":20000.5})"},
       "墙高必须在300-20000毫米之间\n"},
      {{"analyze", "--input", input().string(), "--output", out().string(), "--options", R"({"wallheightmm":299})"},
       "墙高必须在300-20000毫米之间\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_normalizer(c.args);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, options_json_that_cannot_be_read_is_exit_code_3) {
  // A wrong type, text cut short, an array at the top and a null height all count as unreadable. A
  // number that reads well but is out of range gives code 2 instead.
  for (std::string text : {R"({"wallHeightMm":"3000"})", R"({"wallHeightMm":)", R"([1,2])",
                           R"({"includeSingleLineWalls":"yes"})", R"({"sourceUnit":5})", R"({"wallHeightMm":null})"}) {
    RunResult r = run_with({"--options", text});
    EXPECT_EQ(r.code, 3) << text;
    // Searching from position 0 backwards can only match at the start, so this is a "starts with"
    // check that leaves the rest of the message free.
    EXPECT_EQ(r.err.rfind("CAD解析失败: ", 0), 0u) << r.err;
    // Exactly one line break, so detail text with breaks of its own would fail here.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, accepts_default_options_in_every_spelling) {
  // Null is accepted for the whole text and for sourceUnit, though not for wallHeightMm above.
  // 20000 is the upper limit itself, and the unknown key "other" is passed over along with its
  // nested value.
  for (std::string text : {"null", "{}", "  ", R"({"wallHeightMm":20000})", R"({"sourceUnit":null})",
                           R"({"sourceUnit":"AUTO","other":[1,{"x":2}]})"}) {
    RunResult r = run_with({"--options", text});
    EXPECT_EQ(r.code, 0) << text << r.err;
  }
  RunResult upper = run_normalizer({"ANALYZE", "--input", input().string(), "--output", out().string()});
  EXPECT_EQ(upper.code, 0);
}

TEST_F(CliTest, upper_case_option_names_match_and_the_rest_keep_defaults) {
  // This overwrites the drawing from SetUp. Read as centimetres, 300 becomes 3000 mm and the gap
  // of 24 becomes 240 mm.
  DxfBuilder().line(0, 0, 300, 0, "WALL").line(0, 24, 300, 24, "WALL").save(input());
  Analysis a = analyze(input(), R"({"SOURCEUNIT":"cm"})");
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  EXPECT_EQ(a.doc["entities"][0]["points"][1]["x"], 3000);
  ASSERT_EQ(a.doc["walls"].size(), 1u);
  // The height is an option already in millimetres, so the unit does not scale it and the default
  // of 2800 stays.
  EXPECT_EQ(a.doc["walls"][0]["heightMm"], 2800);
  EXPECT_EQ(a.doc["walls"][0]["thicknessMm"], 240);
  // The option scales the points but is not echoed here: this field stays at Millimeters although
  // "cm" was asked for.
  EXPECT_EQ(a.doc["coordinateSystem"]["sourceUnit"], "Millimeters");
}

TEST_F(CliTest, later_flags_replace_earlier_ones_and_unknown_arguments_are_ignored) {
  const fs::path first = dir_ / "first", second = dir_ / "second";
  // The final "--options" has no value and is passed over, which leaves the defaults in force.
  RunResult r = run_normalizer({"analyze", "--verbose", "--output", first.string(), "--input", input().string(),
                                "--output", second.string(), "--options"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Only the last output folder is made; the replaced one must not appear even as an empty folder.
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second / "cad-document.json"));
  // A flag's value is not scanned again: "--output" here is the input's value.
  RunResult v = run_normalizer({"analyze", "--input", "--output", out().string()});
  // No output folder is set here either, but the input check comes first and decides the message.
  EXPECT_EQ(v.code, 2);
  EXPECT_EQ(v.err, "CAD输入文件不存在\n");
}

TEST_F(CliTest, other_extensions_fail_after_the_output_folder_is_made) {
  const fs::path txt = dir_ / "plan.txt";
  write_file(txt, "hello");
  // Neither "a" nor "b" exists, so the program has to make both levels.
  const fs::path nested = dir_ / "a" / "b";
  RunResult r = run_normalizer({"analyze", "--input", txt.string(), "--output", nested.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "仅支持DWG/DXF文件\n");
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(fs::is_empty(nested));
}

TEST_F(CliTest, upper_case_extension_is_read_and_reported_lower_case) {
  const fs::path upper = dir_ / "PLAN.DXF";
  fs::copy_file(input(), upper);
  Analysis a = analyze(upper);
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  EXPECT_EQ(a.doc["source"]["fileName"], "PLAN.DXF");
  EXPECT_EQ(a.doc["source"]["format"], "dxf");
}

TEST_F(CliTest, relative_paths_resolve_against_the_working_directory) {
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the checks, so a
  // failed check cannot leave later tests in a folder that is about to go.
  fs::current_path(dir_.path());
  RunResult r = run_normalizer({"analyze", "--input", "plan.dxf", "--output", "rel/out"});
  fs::current_path(cwd);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "rel" / "out" / "cad-document.json"));
}

TEST_F(CliTest, replaces_existing_output_files) {
  fs::create_directories(out());
  write_file(out() / "cad-document.json", std::string(100000, 'x'));
  ASSERT_EQ(run_with({}).code, 0);
  // Had the old text been kept or added to, the first character would still be 'x'.
  EXPECT_EQ(read_file(out() / "cad-document.json").front(), '{');
}

TEST_F(CliTest, an_output_path_that_is_a_file_is_exit_code_3) {
  write_file(dir_ / "taken", "x");
  // A plain file stands where the folder should go. The arguments themselves pass the checks, so
  // the failure is code 3 and not 2.
  RunResult r = run_normalizer({"analyze", "--input", input().string(), "--output", (dir_ / "taken").string()});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.rfind("CAD解析失败: ", 0), 0u);
}

// Only drawings of some megabytes are worth the program starting itself again for huge pages.
TEST(Cli, huge_pages_only_for_large_drawings) {
  TempDir d;
  write_file(d / "small.dxf", std::string(1000, 'x'));
  // Exactly the limit, which must already count as large. The content is no drawing at all, so the
  // answer rests on the size.
  write_file(d / "large.dxf", std::string(kHugePageInputBytes, 'x'));
  const std::string small = (d / "small.dxf").string(), large = (d / "large.dxf").string();
  struct Case {
    std::vector<std::string> args;
    bool worth;
  } cases[] = {
      {{"analyze", "--input", large, "--output", "o"}, true},
      {{"analyze", "--output", "o", "--input", large}, true},
      {{"analyze", "--input", small, "--output", "o"}, false},
      {{"analyze", "--input", small, "--input", large}, true},  // the last one counts, as in the checks
      {{"analyze", "--input", (d / "none.dxf").string()}, false},
      {{"analyze", "--input"}, false},
      {{"analyze", "--input", d.path().string()}, false},
      {{}, false},
  };
  // A missing file, a folder, a flag without its value and an empty command line must all answer
  // false rather than throw.
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(worth_huge_pages(c.args), c.worth) << joined;
  }
}

}  // namespace
}  // namespace tarvik::cad::test
