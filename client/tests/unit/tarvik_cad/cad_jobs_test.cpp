// The CAD job driver: only drawings picked in the dialog are analysed, the
// normalizer runs as a watched child, and every way out leaves no child behind.

#include "support.h"

#include "lib/output_store/roots.h"

#include "../support/run.h"

#include <thread>

using namespace corvane;
using namespace corvane::tarvik_cad_test;
using namespace std::chrono_literals;

namespace {

using test_support::wait_for_state;

// Running and past its first check of the time limit (its start time is taken).
bool wait_for_job(const std::string& id) {
    // No count yet reads as 0, so the wait simply goes on until the job is known.
    return wait_for_state([&] { return tarvik_cad::job_limit_checks(id).value_or(0) > 0; });
}

// Until the job has checked its time limit twice more: once may have begun before the clock moved.
bool wait_for_two_checks(const std::string& id) {
    const auto from = tarvik_cad::job_limit_checks(id);
    if (!from) return false;
    return wait_for_state([&] {
        const auto now = tarvik_cad::job_limit_checks(id);
        // From a count of 3 the wait ends at 5: check 4 may have read the old time, but check 5
        // began after it. A job without a count ends the wait too, so true does not prove that the
        // job still runs.
        return !now || *now >= *from + 2;
    });
}

pid_t read_pid(const fs::path& file) {
    // A full line: the script writes its id with a newline.
    std::string text;
    // A file not yet created reads as empty and just means waiting on. Without the newline test,
    // 12 could be taken for the id when 1234 was only half written.
    if (!wait_for_state([&] {
            text = read_all(file);
            return !text.empty() && text.back() == '\n';
        }))
        return -1;
    // stol stops at the newline, so the text needs no trimming.
    return static_cast<pid_t>(std::stol(text));
}

}  // namespace

TEST_F(CadTest, PickChecksTheFileAndReportsIt) {
    write_all(dir / "in" / "empty.dxf", "");
    write_all(dir / "in" / "notes.bak", "x");
    write_all(dir / "in" / "UPPER.DXF", small_dxf());
    // The folder carries a supported extension, so its refusal has to come from its not being a
    // file.
    fs::create_directories(dir / "in" / "folder.dxf");
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"empty.dxf", "CAD_FILE_SIZE_INVALID: CAD文件为空或超过200MB"},
        {"notes.bak", "CAD_FORMAT_UNSUPPORTED: 仅支持DWG/DXF"},
        {"folder.dxf", "CAD_FILE_INVALID: 所选路径不是文件"},
    };
    // Each error text is compared whole, with its code, so a file refused for the wrong reason
    // fails the test.
    for (const auto& c : cases) {
        Outcome o = pick(dir / "in" / c.name);
        ASSERT_FALSE(o.ok()) << c.name;
        EXPECT_EQ(o.error_text(), c.error) << c.name;
    }
    // A file too large is refused from its size alone (a sparse file).
    {
        const fs::path big = dir / "in" / "big.dwg";
        write_all(big, "");
        // One byte over the limit is the smallest size that must be refused.
        fs::resize_file(big, tarvik_cad::kMaxCadBytes + 1);
        EXPECT_EQ(pick(big).error_text(), "CAD_FILE_SIZE_INVALID: CAD文件为空或超过200MB");
    }

    Outcome ok = pick(dir / "in" / "UPPER.DXF");
    ASSERT_TRUE(ok.ok()) << ok.error_text();
    const Json v = ok.json();
    // The answer holds the canonical path; a comparison with dir as it stands would fail where the
    // temporary folder is reached through a link.
    EXPECT_EQ(v["path"], fs::canonical(dir / "in" / "UPPER.DXF").string());
    EXPECT_EQ(v["fileName"], "UPPER.DXF");
    // The extension is matched in either case and reported in lower case, while fileName keeps the
    // spelling on disk.
    EXPECT_EQ(v["format"], "dxf");
    EXPECT_EQ(v["size"], small_dxf().size());
    ASSERT_FALSE(shell.dialogs.empty());
    const auto& filters = shell.dialogs.back().filters;
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].name, "CAD 图纸");
    EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"dwg", "dxf"}));

    // No value stands for a dialog closed without a choice, which is a success with a null answer
    // and not an error.
    shell.answers.push_back(std::nullopt);
    Outcome cancelled = test_support::call("tarvik_pick_cad", Json::object(), &shell);
    ASSERT_TRUE(cancelled.ok());
    EXPECT_TRUE(cancelled.json().is_null());
}

TEST_F(CadTest, OnlyAPickedDrawingIsAnalysed) {
    // The script exits with 0 and writes nothing, so a drawing that slipped past the selection
    // check would end in CAD_OUTPUT_MISSING instead of the expected text.
    use_sidecar(write_script(dir, "never.sh", "exit 0"));
    const fs::path typed = dir / "drawings" / "typed.dxf";
    write_all(typed, small_dxf());
    Outcome o = analyze(typed);
    EXPECT_EQ(o.error_text(), tarvik_cad::kPathNotSelected);
    // The refusal has to come before any project folder is made.
    EXPECT_FALSE(fs::exists(root()));

    // The same picked file named through a link and "..": both are canonicalised.
    const fs::path picked = picked_drawing();
    // The folder must exist, because the system resolves other/.. by walking through it.
    fs::create_directories(dir / "other");
    fs::create_symlink(picked.parent_path(), dir / "link");
    // Both names lead to the picked plan.dxf: link points at its folder, and other/.. goes back to
    // dir.
    for (const fs::path& alias : {dir / "link" / "plan.dxf", dir / "other" / ".." / "drawings" / "plan.dxf"}) {
        Outcome a = analyze(alias);
        // Past the selection check, the stand-in writes no files.
        EXPECT_EQ(a.error_text(), "CAD_OUTPUT_MISSING: 侧车未生成标准化文档或识别报告") << alias;
    }
}

// Every row spoils one part of the request. A blank jobId and a missing one fail differently: the
// first reaches the command's own check, the second is stopped while the arguments are decoded.
// The missing drawing was never picked either, yet it gets the file error, so the path is resolved
// before the selection is looked up.
TEST_F(CadTest, RequestChecksComeFirst) {
    const fs::path picked = picked_drawing();
    struct Case {
        Json request;
        std::string error;
    } cases[] = {
        {{{"path", picked.string()}, {"projectName", "p"}, {"jobId", "  \t"}}, "CAD_JOB_ID_REQUIRED: 缺少分析任务ID"},
        {{{"path", (dir / "missing.dxf").string()}, {"projectName", "p"}, {"jobId", "j"}},
         "CAD_FILE_INVALID: No such file or directory"},
        {{{"path", picked.string()}, {"projectName", "p"}, {"jobId", "j"}, {"outputDir", (dir / "elsewhere").string()}},
         output_store::kUnapprovedFolder},
        {{{"path", picked.string()}, {"projectName", "p"}}, "invalid args `request` for command `tarvik_analyze_cad`: missing field `jobId`"},
    };
    for (const auto& c : cases) {
        Outcome o = test_support::call("tarvik_analyze_cad", Json{{"request", c.request}}, &shell);
        EXPECT_EQ(o.error_text(), c.error) << c.request.dump();
    }
    // No normalizer anywhere it is looked for.
    ::setenv("TARVIK_CAD_SIDECAR", (dir / "nothing-here").c_str(), 1);
    // The variable's path comes first even though nothing exists there, so building the list does
    // not test for existence.
    const auto candidates = tarvik_cad::sidecar_candidates(nullptr);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), dir / "nothing-here");
}

// Each script plays a normalizer that ends in its own way. The number in brackets is its exit
// code, or -1 when a signal ended it, and the text after it is what the script wrote to standard
// error. A run that exits with 0 but leaves no files is a failure as well.
TEST_F(CadTest, NormalizerFailuresBecomeAnalysisTexts) {
    const fs::path picked = picked_drawing();
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        // A byte-order mark and the line break are dropped.
        {"printf '\\357\\273\\277参数无效: 未知单位 furlong\\n' >&2; exit 2", "CAD_ANALYSIS_FAILED(2): 参数无效: 未知单位 furlong"},
        {"printf 'CAD解析失败: 文件损坏\\n' >&2; exit 3", "CAD_ANALYSIS_FAILED(3): CAD解析失败: 文件损坏"},
        // Standard error that is not UTF-8 counts as empty.
        {"printf '\\377\\376bad' >&2; exit 4", "CAD_ANALYSIS_FAILED(4): "},
        {"kill -9 $$", "CAD_ANALYSIS_FAILED(-1): "},
        {"echo '{\"success\":true}'; exit 0", "CAD_OUTPUT_MISSING: 侧车未生成标准化文档或识别报告"},
        // Far more output than a pipe holds must not wedge the child.
        {"head -c 300000 /dev/zero | tr '\\0' x >&2; exit 5", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        use_sidecar(write_script(dir, "case" + std::to_string(n++) + ".sh", c.script));
        Outcome o = analyze(picked);
        ASSERT_FALSE(o.ok()) << c.script;
        // A null error marks the row whose 300000 characters are not spelled out here. For that
        // one only the beginning is compared: rfind from position 0 can match nowhere but at the
        // start.
        if (c.error) EXPECT_EQ(o.error_text(), c.error) << c.script;
        else EXPECT_EQ(o.error_text().rfind("CAD_ANALYSIS_FAILED(5): xxx", 0), 0u) << c.script;
        // A failed run must not stay registered as running.
        EXPECT_FALSE(tarvik_cad::job_running("job-1"));
    }
    // The file is written without execute permission, so the start itself fails and has an error
    // code of its own. The system's reason in the brackets is left unchecked.
    use_sidecar(dir / "not-executable.txt");
    write_all(dir / "not-executable.txt", "plain text");
    EXPECT_EQ(analyze(picked).error_text().rfind("CAD_SIDECAR_START_FAILED: " + (dir / "not-executable.txt").string() +
                                                     " (",
                                                 0),
              0u);
}

// The script writes each argument on a line of its own, so an argument split at a blank would show
// up as an extra line. Its exit code 9 ends the run with a known error, with no need for output
// files.
TEST_F(CadTest, ArgumentsReachTheNormalizerAsAVector) {
    const fs::path picked = picked_drawing("plan with 'quotes' $HOME.dxf");
    const fs::path args = dir / "args.txt";
    use_sidecar(write_script(dir, "args.sh", "printf '%s\\n' \"$@\" > '" + args.string() + "'; exit 9"));
    EXPECT_EQ(analyze(picked).error_text(), "CAD_ANALYSIS_FAILED(9): ");
    const std::string sha = *tarvik_cad::sha256_file(picked);
    // The child is given the stored copy, named after the drawing's SHA-256, and not the picked
    // path. The quotes, blanks and $HOME of the picked name therefore do not appear among the
    // arguments.
    const std::string want = "analyze\n--input\n" + (root() / "source" / (sha + ".dxf")).string() + "\n--output\n" +
                             (root() / "cache" / sha).string() + "\n--options\n{}\n";
    EXPECT_EQ(read_all(args), want);

    Json with_options = request(picked);
    with_options["request"]["options"] = Json{{"wallHeightMm", 2800}, {"sourceUnit", "mm"}};
    test_support::call("tarvik_analyze_cad", with_options, &shell);
    // The options arrive as one argument of compact JSON with sorted keys, so sourceUnit comes
    // before wallHeightMm although it was given second.
    EXPECT_NE(read_all(args).find("\n--options\n{\"sourceUnit\":\"mm\",\"wallHeightMm\":2800}\n"), std::string::npos);
}

TEST_F(CadTest, TimeLimitKillsAndReapsTheChild) {
    const fs::path picked = picked_drawing();
    const fs::path pid_file = dir / "pid";
    // exec replaces the shell with sleep under the same process id, so the id in the file is that
    // of the process that must be killed.
    use_sidecar(write_script(dir, "sleeper.sh", "echo $$ > '" + pid_file.string() + "'; exec sleep 1000"));
    auto f = start_analysis(picked, "slow");
    // The clock may move only once the job has taken its start time; an advance made earlier would
    // not count towards the limit.
    ASSERT_TRUE(wait_for_job("slow"));
    const pid_t pid = read_pid(pid_file);
    ASSERT_GT(pid, 0);

    // 120 s exactly still waits.
    runtime::AppClock::advance(120s);
    // The job has to look at the clock at 120 s and still go on. Without this wait, an unfinished
    // future could just mean that no check had happened yet.
    ASSERT_TRUE(wait_for_two_checks("slow"));
    EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(tarvik_cad::job_running("slow"));

    // This makes 121 s in all, past the limit.
    runtime::AppClock::advance(1s);
    // These 30 s are real time and only bound a hang.
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(f.get().error_text(), "CAD_ANALYSIS_TIMEOUT: CAD分析超过120秒，已停止");
    // A child that was killed but not waited for would keep its process id as a zombie.
    EXPECT_TRUE(process_gone(pid));
    Outcome cancel = test_support::call("tarvik_cancel_cad_job", Json{{"jobId", "slow"}}, &shell);
    ASSERT_TRUE(cancel.ok());
    // A job that has timed out is no longer known, so cancelling it succeeds as a call and answers
    // false.
    EXPECT_EQ(cancel.json(), false);
}

TEST_F(CadTest, CancelStopsTheJobByTrimmedId) {
    const fs::path picked = picked_drawing();
    const fs::path pid_file = dir / "pid";
    use_sidecar(write_script(dir, "sleeper.sh", "echo $$ > '" + pid_file.string() + "'; exec sleep 1000"));

    // An id that was never started is not an error either; the answer is false.
    Outcome none = test_support::call("tarvik_cancel_cad_job", Json{{"jobId", "nobody"}}, &shell);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.json(), false);

    // The job is started with blanks and a newline around its id, watched as job-7 and cancelled
    // with other blanks, so both commands must trim the id to the same key.
    auto f = start_analysis(picked, "  job-7\n");
    ASSERT_TRUE(wait_for_job("job-7"));
    const pid_t pid = read_pid(pid_file);
    ASSERT_GT(pid, 0);
    Outcome cancel = test_support::call("tarvik_cancel_cad_job", Json{{"jobId", " job-7 "}}, &shell);
    ASSERT_TRUE(cancel.ok()) << cancel.error_text();
    EXPECT_EQ(cancel.json(), true);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    // Cancelling has no error text of its own: the analysis reports what it would for any child
    // ended by a signal, -1 with empty standard error.
    EXPECT_EQ(f.get().error_text(), "CAD_ANALYSIS_FAILED(-1): ");
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(test_support::call("tarvik_cancel_cad_job", Json{{"jobId", "job-7"}}, &shell).json(), false);
}

// The hash of the drawing names both the stored source and the cache folder, so a second run over
// the same bytes lands on the same paths. Only the report gets a new name on each run.
TEST_F(CadTest, RealNormalizerTwiceKeepsOneSourceAndTwoReports) {
    use_real_normalizer();
    const fs::path picked = picked_drawing("一层平面.dxf");
    Outcome first = analyze(picked, "a");
    ASSERT_TRUE(first.ok()) << first.error_text();
    Outcome second = analyze(picked, "b");
    ASSERT_TRUE(second.ok()) << second.error_text();

    const std::string sha = *tarvik_cad::sha256_file(picked);
    const OrderedJson& v = second.ordered();
    std::vector<std::string> keys;
    // The keys are collected as they come, so their order is checked along with their names.
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"jobId", "sha256", "sourceRef", "documentRef", "reportRef",
                                              "documentPath", "reportPath", "summary"}));
    EXPECT_EQ(v["jobId"], "b");
    EXPECT_EQ(v["sha256"], sha);
    EXPECT_EQ(v["sourceRef"], "source/" + sha + ".dxf");
    EXPECT_EQ(v["documentRef"], "cache/" + sha + "/cad-document.json");
    EXPECT_EQ(v["documentPath"], (root() / "cache" / sha / "cad-document.json").string());
    EXPECT_TRUE(v["summary"].is_object());
    // Equal references would mean that the second report had replaced the first.
    EXPECT_NE(first.json()["reportRef"], v["reportRef"]);
    const std::string report_ref = v["reportRef"];
    EXPECT_EQ(report_ref.rfind("reports/", 0), 0u);
    // The report's name carries a dash and the first 12 characters of the hash, which ties it to
    // its drawing.
    EXPECT_NE(report_ref.find("-" + sha.substr(0, 12)), std::string::npos);
    EXPECT_EQ(v["reportPath"], (root() / report_ref).string());

    EXPECT_EQ(files_in(root() / "source"), 1u);
    EXPECT_EQ(read_all(root() / "source" / (sha + ".dxf")), small_dxf());
    EXPECT_EQ(files_in(root() / "reports"), 2u);
    EXPECT_EQ(read_all(root() / report_ref), read_all(root() / "cache" / sha / "recognition-report.json"));

    // The reference returned by the analysis is passed on unchanged to the load command. Both
    // sides are compared as parsed values, so layout and key order do not matter.
    Outcome doc = test_support::call(
        "tarvik_load_cad_document",
        Json{{"request", {{"projectName", "别墅方案"}, {"documentRef", v["documentRef"].get<std::string>()}}}}, &shell);
    ASSERT_TRUE(doc.ok()) << doc.error_text();
    EXPECT_EQ(doc.json(), Json::parse(read_all(root() / "cache" / sha / "cad-document.json")));
}

// The script finds the output folder in its fifth argument, after analyze, --input, the source and
// --output. With set -C the shell refuses to overwrite an existing file, so a second script in the
// same folder fails to create busy and exits with 5. The first one holds the folder until the
// release file appears.
TEST_F(CadTest, AnalysesOfOneDrawingTakeTurnsOverItsCache) {
    const fs::path picked = picked_drawing();
    const fs::path release = dir / "release";
    // Fails when another analysis is inside the same cache folder at once.
    use_sidecar(write_script(
        dir, "exclusive.sh",
        "out=\"$5\"; set -C; : > \"$out/busy\" 2>/dev/null || exit 5; set +C\n"
        "while [ ! -e '" + release.string() + "' ]; do sleep 0.01; done\n"
        "echo '{}' > \"$out/cad-document.json\"; echo '{\"walls\":1}' > \"$out/recognition-report.json\"\n"
        "rm \"$out/busy\"; exit 0"));
    auto a = start_analysis(picked, "a");
    ASSERT_TRUE(wait_for_job("a"));
    // The same drawing has the same hash and so the same cache folder, which is why b has to wait
    // although its job id differs.
    auto b = start_analysis(picked, "b");
    // b waits for a's lock on the drawing before a may end.
    ASSERT_TRUE(wait_for_state([] { return tarvik_cad::analyses_at_drawing_locks() == 2; }));
    // One file frees both scripts: a ends its loop now, and b finds the file already there when
    // its turn comes.
    write_all(release, "go");
    ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
    Outcome ra = a.get(), rb = b.get();
    EXPECT_TRUE(ra.ok()) << ra.error_text();
    EXPECT_TRUE(rb.ok()) << rb.error_text();
    // Both runs share the one stored source, and each leaves its own report.
    EXPECT_EQ(files_in(root() / "source"), 1u);
    EXPECT_EQ(files_in(root() / "reports"), 2u);
}
