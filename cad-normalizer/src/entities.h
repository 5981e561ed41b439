#pragma once
// The drawing's entities flattened to polylines in millimetres.
#include <cstdint>
#include <string>
#include <vector>

#include "drawing.h"
#include "small_list.h"

namespace tarvik::cad {

struct Point {
  double x = 0;
  double y = 0;
};

struct Entity {
  std::string id;  // handle in upper-case hexadecimal
  std::uint64_t handle = 0;
  EntityKind kind = EntityKind::Line;
  std::int32_t layer = 0;  // index into Entities::layer_names
  std::int16_t color_index = 7;
  bool closed = false;
  bool ignored = false;
  SmallList<Point, 2> points;
};

struct Entities {
  std::vector<std::string> layer_names;
  std::vector<Entity> list;
  const std::string& layer_of(const Entity& e) const { return layer_names[static_cast<std::size_t>(e.layer)]; }
};

// Points of an arc, counter-clockwise from `start` to `end` (radians), at most 10° apart.
std::vector<Point> approximate_arc(double cx, double cy, double radius, double start, double end);

// Flattens the drawing's entities in drawing order; consumes the drawing's geometry.
Entities extract_entities(Drawing& drawing, double scale);

std::string handle_to_id(std::uint64_t handle);

}  // namespace tarvik::cad
