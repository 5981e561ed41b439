#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "drawing.h"

namespace tarvik::cad {

// Reads an ASCII or binary DXF file as a stream of group codes: header values, the
// LAYER table and the model-space lines, light-weight polylines, arcs and circles.
// Throws std::runtime_error on a damaged or truncated file.
struct DxfReadOptions {
  // An ASCII ENTITIES section of at least two pieces this large is read on several threads.
  std::size_t piece_bytes = 1 << 20;
};
// A plain decimal ("-12.5", "3", "2682.017225") of at most 15 digits, read as from_chars
// reads it; false for anything else (exponents, longer digit strings, stray characters).
bool read_plain_decimal(std::string_view text, double& value);

Drawing read_dxf(const std::string& path, const DxfReadOptions& options = {});

}  // namespace tarvik::cad
