// libFuzzer target: one input is a DXF file, run through the whole analysis as the program
// runs it (read, units, entities, walls, both documents written), and read once more in
// small pieces on several threads, which must end as reading it in one go does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dxf_reader.h"
#include "normalizer.h"

namespace {

namespace fs = std::filesystem;

fs::path work_dir() {
  static const fs::path dir = [] {
    const char* base = std::getenv("TARVIK_CAD_FUZZ_DIR");
    fs::path d = fs::path(base && *base ? base : (fs::exists("/dev/shm") ? "/dev/shm" : "/tmp")) /
                 ("tarvik-cad-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d / "out");
    return d;
  }();
  return dir;
}

// Entity count, or the error text.
std::string outcome(const std::string& path, const tarvik::cad::DxfReadOptions& options) {
  try {
    return "read " + std::to_string(tarvik::cad::read_dxf(path, options).entities.size());
  } catch (const std::exception& e) {
    return std::string("failed ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path input = work_dir() / "in.dxf";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Odd sizes also ask for single-line walls, which take their own road through the search.
  std::vector<std::string> args = {"analyze", "--input", input.string(), "--output", (work_dir() / "out").string()};
  if (size % 2) args.insert(args.end(), {"--options", R"({"includeSingleLineWalls":true})"});
  const int code = tarvik::cad::run(args);
  if (code != 0 && code != 3) std::abort();

  static const std::size_t piece = [] {
    const char* v = std::getenv("TARVIK_CAD_FUZZ_PIECE");
    return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : std::size_t{64};
  }();
  if (piece == 0) return 0;
  const std::string whole = outcome(input.string(), tarvik::cad::DxfReadOptions{std::size_t{1} << 40});
  const std::string pieces = outcome(input.string(), tarvik::cad::DxfReadOptions{piece});
  if (whole != pieces) {
    std::fprintf(stderr, "read in pieces differs: %s / %s\n", whole.c_str(), pieces.c_str());
    std::abort();
  }
  return 0;
}
