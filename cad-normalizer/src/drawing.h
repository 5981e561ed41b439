#pragma once
// The drawing as a reader delivers it: header values, layers and the model-space
// entities of the four kinds the normalizer uses, in drawing units.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "piece_list.h"
#include "small_list.h"

namespace tarvik::cad {

// A failure caused by the caller's input (exit code 2); everything else is exit code 3.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class EntityKind : std::uint8_t { Line, LwPolyline, Arc, Circle };

const char* type_name(EntityKind kind);

struct DrawingLayer {
  std::string name;  // UTF-8
  std::int16_t color_index = 7;
};

struct DrawingEntity {
  std::uint64_t handle = 0;
  EntityKind kind = EntityKind::Line;
  // Index into Drawing::layer_names; -1 when the entity names no layer.
  std::int32_t layer = -1;
  bool color_by_layer = true;
  bool closed = false;  // light-weight polylines only
  std::int16_t color_index = 256;
  // Line: x1 y1 x2 y2. Polyline: x y per vertex. Arc: cx cy r start end (radians,
  // counter-clockwise, already in world x,y). Circle: cx cy r.
  SmallList<double, 5> v;
};

struct Drawing {
  std::string cad_version = "Unknown";
  std::string unit_name = "Unitless";
  // Names of the LAYER table and of every layer an entity refers to, each once.
  std::vector<std::string> layer_names;
  std::unordered_map<std::string, std::int32_t> layer_index;
  // Colour of a layer name from the LAYER table; names only entities use are absent.
  std::unordered_map<std::int32_t, std::int16_t> layer_colors;
  // In drawing order, in the pieces they were read in.
  PieceList<DrawingEntity> entities;

  std::int32_t intern_layer(const std::string& name);
};

// Unit name for an INSUNITS value ("Millimeters"; the number itself when unknown).
std::string unit_name_for(int insunits);
// The format version code for an $ACADVER text, or "Unknown".
std::string version_code_for(const std::string& acadver);
// Whether drawings of this format version carry an INSUNITS value at all.
bool declares_insunits(const std::string& version_code);

}  // namespace tarvik::cad
