/*
 * Condenses the entity list into a bounding box and per-layer counts, each gathered in one pass
 * over the list.
 */
#include "drawing_summary.h"

#include <algorithm>

namespace tarvik::cad {

Bounds compute_bounds(const Entities& entities) {
  Bounds b;
  bool any = false;
  for (const Entity& e : entities.list)
    for (const Point& p : e.points) {
      // The first point sets all four sides; starting from the zero box would pull the origin into
      // drawings that lie away from it.
      if (!any) {
        b = {p.x, p.y, p.x, p.y};
        any = true;
        continue;
      }
      b.min_x = std::min(b.min_x, p.x);
      b.min_y = std::min(b.min_y, p.y);
      b.max_x = std::max(b.max_x, p.x);
      b.max_y = std::max(b.max_y, p.y);
    }
  return b;
}

std::vector<LayerSummary> summarize_layers(const Entities& entities) {
  std::vector<LayerSummary> groups;
  std::vector<std::int32_t> slot(entities.layer_names.size(), -1);
  for (const Entity& e : entities.list) {
    // Position of the layer's group, -1 until its first entity; e.layer must be a valid index into
    // layer_names.
    auto& s = slot[static_cast<std::size_t>(e.layer)];
    if (s < 0) {
      s = static_cast<std::int32_t>(groups.size());
      groups.push_back({e.layer, 0, e.ignored, {}});
    }
    LayerSummary& g = groups[static_cast<std::size_t>(s)];
    ++g.entity_count;
    const char* type = type_name(e.kind);
    // Compares pointers, not text, so type_name must return the same pointer for a kind each time.
    auto it = std::find_if(g.types.begin(), g.types.end(), [&](const auto& t) { return t.first == type; });
    if (it == g.types.end()) g.types.emplace_back(type, 1);
    else ++it->second;
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const LayerSummary& a, const LayerSummary& b) { return a.entity_count > b.entity_count; });
  return groups;
}

}  // namespace tarvik::cad
