#pragma once
#include <string>

#include "drawing.h"

namespace tarvik::cad {

// Reads an ASCII or binary DXF file as a stream of group codes: header values, the
// LAYER table and the model-space lines, light-weight polylines, arcs and circles.
// Throws std::runtime_error on a damaged or truncated file.
Drawing read_dxf(const std::string& path);

}  // namespace tarvik::cad
