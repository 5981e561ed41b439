/*
 * Writes a DXF drawing, runs the real program on it in a child process and hands back the exit
 * code, the outputs and the parsed JSON. A test fills a DxfBuilder through chained calls;
 * analyze_dxf saves it in a TempDir and passes the path to analyze, which builds the arguments and
 * calls run_normalizer. Results are read into memory before the temporary folders go away, so an
 * Analysis stands on its own. The JSON members are filled only when the program exits with 0, so
 * check run.code first.
 */
#pragma once
// Shared pieces of the normalizer tests: a small DXF writer, a temporary folder and a
// runner for the real program.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::cad::test {

namespace fs = std::filesystem;

// Binary mode keeps every byte as written. A file that cannot be opened gives an empty string,
// just like an empty file.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces earlier content, so a test may reuse one name in a loop. The stream closes on return,
// which flushes the data before the program is started on it.
inline void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Owns one folder from construction to destruction. Keep a single object per folder and keep it
// alive while paths into it are in use, since each destructor removes the whole tree.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarvik-cad-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing, which matters because destructors
    // are noexcept by default.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// ASCII DXF, R2018 (UTF-8 texts) unless told otherwise; handles count up from 0x100.
class DxfBuilder {
 public:
  DxfBuilder& version(std::string v) {
    version_ = std::move(v);
    return *this;
  }
  // nullopt leaves $INSUNITS out of the header altogether, which is a different drawing from one
  // that declares 0.
  DxfBuilder& insunits(std::optional<int> u) {
    insunits_ = u;
    return *this;
  }
  DxfBuilder& codepage(std::string c) {
    codepage_ = std::move(c);
    return *this;
  }
  // Adds a layer table record only. Entities may name layers that were never added here, which is
  // how a test gets an undefined layer.
  DxfBuilder& layer(const std::string& name, int color) {
    layers_.emplace_back(name, color);
    return *this;
  }
  DxfBuilder& line(double x1, double y1, double x2, double y2, const std::string& layer = "0",
                   std::optional<int> color = std::nullopt) {
    std::ostringstream s;
    s << "10\n" << num(x1) << "\n20\n" << num(y1) << "\n30\n0\n11\n" << num(x2) << "\n21\n" << num(y2) << "\n31\n0\n";
    return entity("LINE", layer, color, s.str());
  }
  DxfBuilder& polyline(const std::vector<std::pair<double, double>>& pts, bool closed,
                       const std::string& layer = "0") {
    // Group 70 carries the closed flag; the first vertex is not repeated, so a closed square is
    // written with 4 points.
    std::ostringstream s;
    s << "90\n" << pts.size() << "\n70\n" << (closed ? 1 : 0) << "\n";
    for (auto [x, y] : pts) s << "10\n" << num(x) << "\n20\n" << num(y) << "\n";
    return entity("LWPOLYLINE", layer, std::nullopt, s.str());
  }
  DxfBuilder& arc(double cx, double cy, double r, double a0, double a1, const std::string& layer = "0",
                  double extrusion_z = 1) {
    std::ostringstream s;
    s << "10\n" << num(cx) << "\n20\n" << num(cy) << "\n30\n0\n40\n" << num(r) << "\n";
    // The extrusion is left out at its default of 1, so ordinary arcs have no 210 to 230 groups;
    // -1 gives the mirrored case.
    if (extrusion_z != 1) s << "210\n0\n220\n0\n230\n" << num(extrusion_z) << "\n";
    s << "50\n" << num(a0) << "\n51\n" << num(a1) << "\n";
    return entity("ARC", layer, std::nullopt, s.str());
  }
  DxfBuilder& circle(double cx, double cy, double r, const std::string& layer = "0") {
    std::ostringstream s;
    s << "10\n" << num(cx) << "\n20\n" << num(cy) << "\n30\n0\n40\n" << num(r) << "\n";
    return entity("CIRCLE", layer, std::nullopt, s.str());
  }
  // Groups after "0\n<type>\n", written as they are (handle, layer and all).
  DxfBuilder& raw(const std::string& type, const std::string& groups) {
    // The groups must end in a newline or the next entity's "0" would run into the last value. No
    // handle is drawn from the counter.
    entities_ += "0\n" + type + "\n" + groups;
    return *this;
  }
  DxfBuilder& blocks(const std::string& text) {
    // Replaces the earlier text instead of adding to it; like raw(), it needs a final newline.
    blocks_ = text;
    return *this;
  }

  // Puts the sections together in file order and leaves out the code page, unit and BLOCKS when
  // unset. Layer handles are drawn during the call, so with one layer a first call writes 10 and a
  // second 11; keep the string if two uses must match.
  std::string str() const {
    std::string s = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\n" + version_ + "\n";
    if (!codepage_.empty()) s += "9\n$DWGCODEPAGE\n3\n" + codepage_ + "\n";
    if (insunits_) s += "9\n$INSUNITS\n70\n" + std::to_string(*insunits_) + "\n";
    s += "0\nENDSEC\n0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n5\n2\n70\n" + std::to_string(layers_.size()) + "\n";
    for (const auto& [name, color] : layers_)
      s += "0\nLAYER\n5\n" + hex(next_table_handle_++) + "\n100\nAcDbSymbolTableRecord\n100\nAcDbLayerTableRecord\n2\n" +
           name + "\n70\n0\n62\n" + std::to_string(color) + "\n6\nCONTINUOUS\n";
    s += "0\nENDTAB\n0\nENDSEC\n";
    if (!blocks_.empty()) s += "0\nSECTION\n2\nBLOCKS\n" + blocks_ + "0\nENDSEC\n";
    s += "0\nSECTION\n2\nENTITIES\n" + entities_ + "0\nENDSEC\n0\nEOF\n";
    return s;
  }
  void save(const fs::path& p) const { write_file(p, str()); }

  static std::string num(double v) {
    char buf[64];
    // 17 significant digits bring any finite double back to the same value, which the exact
    // comparisons in the tests depend on.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }
  static std::string hex(unsigned long long h) {
    char buf[32];
    // Uppercase without leading zeros, the same form in which the tests expect ids to come back.
    std::snprintf(buf, sizeof buf, "%llX", h);
    return buf;
  }

 private:
  // Common start of each built entity: handle, layer, then colour only if the entity has its own.
  // The handle is used up even if the program later drops the entity, so ids follow call order.
  DxfBuilder& entity(const std::string& type, const std::string& layer, std::optional<int> color,
                     const std::string& body) {
    std::string s = "0\n" + type + "\n5\n" + hex(next_handle_++) + "\n100\nAcDbEntity\n8\n" + layer + "\n";
    if (color) s += "62\n" + std::to_string(*color) + "\n";
    entities_ += s + body;
    return *this;
  }

  std::string version_ = "AC1032";
  std::optional<int> insunits_ = 4;
  std::string codepage_;
  std::vector<std::pair<std::string, int>> layers_;
  std::string entities_, blocks_;
  unsigned long long next_handle_ = 0x100;
  // Mutable because str() is const yet numbers the layer records. Starting at 0x10 leaves room for
  // 240 records before reaching the entity handles at 0x100.
  mutable unsigned long long next_table_handle_ = 0x10;
};

struct RunResult {
  int code = -1;
  std::string out, err;
};

// Runs the real program with an argument vector and extra environment variables.
inline RunResult run_normalizer(const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {},
                                const std::string& program = TARVIK_CAD_NORMALIZER_BIN) {
  // Output goes to files and not pipes, so the child cannot block on a full pipe while the parent
  // waits for it.
  TempDir io;
  const fs::path out = io / "stdout", err = io / "stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // Set after the fork, so the variables reach the program but never the test process or later
    // runs.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv holds pointers into the strings of all, so all must not change from here until execv.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  // A program killed by a signal gives -1, which no normal exit can produce; 126 comes from the
  // child when execv fails.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

inline const std::string kSuccessLine =
    "{\"success\":true,\"documentFile\":\"cad-document.json\",\"reportFile\":\"recognition-report.json\"}\n";

// Analyzes a drawing into a fresh folder and returns the parsed document and report.
struct Analysis {
  RunResult run;
  nlohmann::ordered_json doc, report;
  std::string doc_text, report_text;
};

inline Analysis analyze(const fs::path& drawing, const std::string& options = "",
                        const std::map<std::string, std::string>& env = {},
                        const std::string& program = TARVIK_CAD_NORMALIZER_BIN) {
  TempDir out;
  std::vector<std::string> args = {"analyze", "--input", drawing.string(), "--output", out.path().string()};
  // An empty string means the --options flag is not passed at all, rather than passed with an
  // empty value.
  if (!options.empty()) {
    args.push_back("--options");
    args.push_back(options);
  }
  Analysis a;
  a.run = run_normalizer(args, env, program);
  if (a.run.code == 0) {
    a.doc_text = read_file(out / "cad-document.json");
    a.report_text = read_file(out / "recognition-report.json");
    // parse throws on malformed text, so a broken document fails the test here. ordered_json keeps
    // the keys in file order.
    a.doc = nlohmann::ordered_json::parse(a.doc_text);
    a.report = nlohmann::ordered_json::parse(a.report_text);
  }
  return a;
}

// The name plan.dxf is fixed because it ends up in the document's source.fileName, which a test
// compares. The folder lasts until analyze has returned.
inline Analysis analyze_dxf(const DxfBuilder& b, const std::string& options = "") {
  TempDir dir;
  const fs::path p = dir / "plan.dxf";
  b.save(p);
  return analyze(p, options);
}

}  // namespace tarvik::cad::test
