#pragma once
// What the documents say about the drawing as a whole: the bounds of its entities and, per
// layer, how many entities of which types it holds.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "entities.h"

namespace tarvik::cad {

struct Bounds {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct LayerSummary {
  std::int32_t layer = 0;
  std::size_t entity_count = 0;
  bool ignored = false;
  std::vector<std::pair<const char*, std::size_t>> types;  // in order of first appearance
};

// The smallest box holding every point; all zero for a drawing without points.
Bounds compute_bounds(const Entities& entities);
// One summary per layer that holds entities, the fullest first (ties in drawing order).
std::vector<LayerSummary> summarize_layers(const Entities& entities);

}  // namespace tarvik::cad
