/*
 * Carries one analysis from the command line to two JSON files and turns exceptions into exit
 * codes. The arguments are checked first, then the drawing is read, scaled to millimetres and
 * reduced to entities. One DocumentInput gathers the results: the document stream starts from it
 * before the walls are known, and the walls and diagnostics are added before the stream is
 * finished. The report follows, and the success line is printed only after both files.
 */
#include "normalizer.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "document_writer.h"
#include "drawing.h"
#include "drawing_summary.h"
#include "dwg_bridge.h"
#include "dxf_reader.h"
#include "entities.h"
#include "json_text.h"
#include "layers.h"
#include "units.h"

namespace tarvik::cad {
namespace {

constexpr const char* kUsage = "用法: tarvik-cad-normalizer analyze --input <dwg/dxf> --output <目录> [--options <json>]";

// Blank covers the space and the control characters from tab to carriage return; an empty string
// is blank too.
bool is_blank(const std::string& s) {
  for (char c : s)
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  return true;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Integers and fractions both pass; a null is refused here, unlike for the source unit. Ranges are
// checked later, in parse_arguments.
double number_option(const nlohmann::ordered_json& v, const char* name) {
  if (!v.is_number()) throw std::runtime_error(std::string("选项 ") + name + " 必须是数字");
  return v.get<double>();
}

}  // namespace

// Keys match in any case and unknown ones are skipped. Members are visited in the order written,
// so of "wallHeightMm" and "WALLHEIGHTMM" the later one wins. A JSON null leaves all defaults.
AnalyzeOptions parse_options_json(const std::string& text) {
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("选项JSON无效: ") + e.what());
  }
  AnalyzeOptions o;
  if (j.is_null()) return o;
  if (!j.is_object()) throw std::runtime_error("选项JSON必须是对象");
  for (const auto& [key, value] : j.items()) {
    const std::string k = lower_ascii(key);
    if (k == "sourceunit") {
      if (value.is_null()) o.source_unit.reset();
      else if (value.is_string()) o.source_unit = value.get<std::string>();
      else throw std::runtime_error("选项 sourceUnit 必须是文本");
    } else if (k == "singlewallthicknessmm") {
      o.single_wall_thickness_mm = number_option(value, "singleWallThicknessMm");
    } else if (k == "wallheightmm") {
      o.wall_height_mm = number_option(value, "wallHeightMm");
    } else if (k == "includesinglelinewalls") {
      if (!value.is_boolean()) throw std::runtime_error("选项 includeSingleLineWalls 必须是布尔值");
      o.include_single_line_walls = value.get<bool>();
    }
  }
  return o;
}

namespace {

struct Flags {
  std::string input, output, options;
  bool has_input = false, has_output = false, has_options = false;
};

// Scanning starts after the command word. A flag takes the next argument whatever it looks like:
// "--input --output x" gives the input "--output" and leaves the output unset. A repeated flag
// keeps its last value, and a flag in last place counts as not given.
Flags read_flags(const std::vector<std::string>& args) {
  Flags f;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) break;
    if (a == "--input") {
      f.input = args[++i];
      f.has_input = true;
    } else if (a == "--output") {
      f.output = args[++i];
      f.has_output = true;
    } else if (a == "--options") {
      f.options = args[++i];
      f.has_options = true;
    }
  }
  return f;
}

}  // namespace

// Called from main before run and its handlers, so a missing or unreadable file must give false
// here and not throw; parse_arguments reports it afterwards.
bool worth_huge_pages(const std::vector<std::string>& args) {
  const Flags f = read_flags(args);
  if (!f.has_input) return false;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(f.input, ec);
  return !ec && size >= kHugePageInputBytes;
}

CliOptions parse_arguments(const std::vector<std::string>& args) {
  if (args.empty() || lower_ascii(args[0]) != "analyze") throw ArgumentError(kUsage);
  const auto [input, output, options, has_input, has_output, has_options] = read_flags(args);
  std::error_code ec;
  // With the error code, a path that cannot be queried counts as missing and ends as an argument
  // error.
  if (!has_input || is_blank(input) || !std::filesystem::exists(input, ec) ||
      std::filesystem::is_directory(input, ec))
    throw ArgumentError("CAD输入文件不存在");
  if (!has_output || is_blank(output)) throw ArgumentError("缺少输出目录");
  CliOptions cli;
  if (has_options && !is_blank(options)) cli.options = parse_options_json(options);
  // Checked for the default as well as a given value. 20 and 1000 themselves pass; the negated
  // form would also refuse a NaN.
  if (!(cli.options.single_wall_thickness_mm >= 20 && cli.options.single_wall_thickness_mm <= 1000))
    throw ArgumentError("单线墙厚必须在20-1000毫米之间");
  if (!(cli.options.wall_height_mm >= 300 && cli.options.wall_height_mm <= 20000))
    throw ArgumentError("墙高必须在300-20000毫米之间");
  // In /work, "plans/../a.dxf" becomes /work/a.dxf; the file name and extension are later taken
  // from this form.
  cli.input_path = std::filesystem::absolute(input).lexically_normal();
  cli.output_directory = std::filesystem::absolute(output).lexically_normal();
  return cli;
}

namespace {

bool all_finite(const Entities& entities, const Bounds& b) {
  for (const Entity& e : entities.list)
    for (const Point& p : e.points)
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  // The spans need their own test: limits of -1e308 and 1e308 are finite, but their difference is
  // infinite.
  return std::isfinite(b.min_x) && std::isfinite(b.min_y) && std::isfinite(b.max_x) && std::isfinite(b.max_y) &&
         std::isfinite(b.max_x - b.min_x) && std::isfinite(b.max_y - b.min_y);
}

int analyze(const std::vector<std::string>& args) {
  const CliOptions cli = parse_arguments(args);
  std::filesystem::create_directories(cli.output_directory);

  const std::string extension = lower_ascii(cli.input_path.extension().string());
  Drawing drawing;
  // The extension alone picks the reader. The output folder already exists at this point, so an
  // unsupported file leaves it behind.
  if (extension == ".dwg") drawing = read_dwg(cli.input_path.string());
  else if (extension == ".dxf") drawing = read_dxf(cli.input_path.string());
  else throw ArgumentError("仅支持DWG/DXF文件");

  const UnitScale scale = resolve_scale_to_millimeters(cli.options.source_unit, drawing.unit_name);
  Entities entities = extract_entities(drawing, scale.mm_per_unit);

  DocumentInput doc;
  doc.file_name = cli.input_path.filename().string();
  // Only ".dwg" and ".dxf" get this far, so there is a dot to drop: "dwg".
  doc.format = extension.substr(1);
  doc.cad_version = drawing.cad_version;
  doc.source_unit = drawing.unit_name;
  doc.confirmed = scale.confirmed;
  doc.bounds = compute_bounds(entities);
  // Coordinates near the largest doubles scale or span to infinity; such a drawing cannot be
  // written, and the wall grid must never be laid over it.
  if (!all_finite(entities, doc.bounds)) throw std::runtime_error(kNonFiniteNumber);
  // Held by pointer, so entities must outlive doc and every writer that uses it.
  doc.entities = &entities;
  doc.layers = summarize_layers(entities);
  {
    // The document's text up to the walls does not depend on them.
    CadDocumentStream document(cli.output_directory / "cad-document.json", doc);
    // The stream was built before this result existed, and finish() takes no arguments: the walls
    // and diagnostics reach it only through doc, so both must be set first.
    doc.walls = detect_walls(entities, cli.options);
    doc.diagnostics = build_diagnostics(doc.walls, drawing.unit_name, scale.confirmed);
    document.finish();
  }
  write_recognition_report(cli.output_directory / "recognition-report.json", doc);

  std::string line;
  JsonWriter w(false);
  w.begin_object();
  w.key("success");
  w.value(true);
  w.key("documentFile");
  w.value("cad-document.json");
  w.key("reportFile");
  w.value("recognition-report.json");
  w.end_object();
  // The writer ends without a newline, so the line is closed by hand.
  w.buffer() += '\n';
  w.flush_to(stdout);
  std::fflush(stdout);
  return 0;
}

// The caller reads exactly one line from standard error.
void print_error_line(const std::string& message) {
  // Each break becomes one space, so "a\r\nb" prints as "a", two spaces and "b" on a single line.
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int run(const std::vector<std::string>& args) {
  try {
    return analyze(args);
  } catch (const ArgumentError& e) {
    print_error_line(e.what());
    return 2;
  } catch (const std::exception& e) {
    // Malformed options JSON lands here with code 3, while a wall height out of range ends above
    // with 2 and no prefix.
    print_error_line(std::string("CAD解析失败: ") + e.what());
    return 3;
  }
}

}  // namespace tarvik::cad
