#pragma once

// Shared fixture of the modelling tests: a private documents and data folder,
// the manual clock, a scripted dialog shell, stand-in normalizer scripts and a
// small DXF writer.

#include "lib/commands/registry.h"
#include "lib/output_store/folders.h"
#include "runtime/clock.h"
#include "tarvik_cad/cad_jobs.h"

#include "../support/commands.h"
#include "../support/fake_shell.h"
#include "../support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvane::tarvik_cad_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::read_all;
using test_support::write_all;

// A plan with two parallel wall lines 240 mm apart on a wall layer.
inline std::string small_dxf(double length = 4000) {
    auto line = [](double x1, double y1, double x2, double y2, int handle) {
        return "0\nLINE\n5\n" + std::to_string(handle) + "\n100\nAcDbEntity\n8\nWALL\n10\n" + std::to_string(x1) +
               "\n20\n" + std::to_string(y1) + "\n30\n0\n11\n" + std::to_string(x2) + "\n21\n" + std::to_string(y2) +
               "\n31\n0\n";
    };
    std::string s = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1032\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n";
    s += "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n5\n2\n70\n1\n0\nLAYER\n5\n10\n100\nAcDbSymbolTableRecord\n"
         "100\nAcDbLayerTableRecord\n2\nWALL\n70\n0\n62\n7\n6\nCONTINUOUS\n0\nENDTAB\n0\nENDSEC\n";
    s += "0\nSECTION\n2\nENTITIES\n" + line(0, 0, length, 0, 256) + line(0, 240, length, 240, 257) +
         "0\nENDSEC\n0\nEOF\n";
    return s;
}

// An executable shell script standing in for the normalizer. Its arguments are
// "analyze --input <file> --output <folder> --options <json>".
inline fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    write_all(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

// True once no process of that id exists any more (an unreaped child still does).
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class CadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::make_temp_dir("corvane-cad");
        docs = dir / "home" / "Documents";
        fs::create_directories(docs);
        output_store::set_store_folders_override(
            output_store::StoreFolders{{docs}, dir / "data" / output_store::kAppIdentifier});
        runtime::AppClock::set_manual(true);
        ::unsetenv("TARVIK_CAD_SIDECAR");
    }
    void TearDown() override {
        ::unsetenv("TARVIK_CAD_SIDECAR");
        output_store::set_store_folders_override(std::nullopt);
        runtime::AppClock::set_manual(false);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void use_sidecar(const fs::path& program) { ::setenv("TARVIK_CAD_SIDECAR", program.c_str(), 1); }
    // The normalizer built in the same tree (build/cad-normalizer beside build/client).
    void use_real_normalizer() {
        const fs::path exe = fs::read_symlink("/proc/self/exe");
        const fs::path program = exe.parent_path().parent_path() / "cad-normalizer" / "tarvik-cad-normalizer";
        ASSERT_TRUE(fs::is_regular_file(program)) << program;
        use_sidecar(program);
    }

    // The file as the open dialog would return it.
    Outcome pick(const fs::path& file) {
        shell.answers.push_back(file);
        return test_support::call("tarvik_pick_cad", Json::object(), &shell);
    }
    fs::path picked_drawing(const std::string& name = "plan.dxf", const std::string& bytes = small_dxf()) {
        const fs::path p = dir / "drawings" / name;
        write_all(p, bytes);
        EXPECT_TRUE(pick(p).ok());
        return p;
    }
    static Json request(const fs::path& path, const std::string& job = "job-1") {
        return Json{{"request", {{"path", path.string()}, {"projectName", "别墅方案"}, {"jobId", job}}}};
    }
    Outcome analyze(const fs::path& path, const std::string& job = "job-1") {
        return test_support::call("tarvik_analyze_cad", request(path, job), &shell);
    }
    std::future<Outcome> start_analysis(const fs::path& path, const std::string& job) {
        return test_support::start(commands::application_registry(), "tarvik_analyze_cad", request(path, job),
                                   &shell);
    }
    fs::path root() const { return tarvik_cad::project_root(std::nullopt, "别墅方案"); }

    fs::path dir, docs;
    test_support::FakeShell shell;
};

inline std::size_t files_in(const fs::path& d) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(d, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

}  // namespace corvane::tarvik_cad_test
