#pragma once
// DWG drawings are read by a separate Node program built on LibreDWG (GPL-3.0), started
// with an argument vector; it prints JSON lines that map into the same drawing model.
#include <string>

#include "drawing.h"

namespace tarvik::cad {

// The helper script: $TARVIK_CAD_DWG_HELPER, else dwg-helper/dwg-helper.mjs beside the
// program (the build and the installation both put it there, with its packages).
std::string dwg_helper_path();

Drawing read_dwg(const std::string& path);

// Maps the helper's output lines into a drawing; exposed for tests.
class DwgLineMapper {
 public:
  void line(const std::string& json_line);
  bool finished() const { return finished_; }
  Drawing take();

 private:
  Drawing drawing_;
  bool finished_ = false;
  std::uint64_t max_handle_ = 0;
  std::vector<std::size_t> missing_handles_;
};

}  // namespace tarvik::cad
