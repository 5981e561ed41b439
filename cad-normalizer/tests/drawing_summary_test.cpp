// The bounds and layer summaries the documents carry.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "drawing_summary.h"

namespace tarvik::cad {
namespace {

// Checks the bounding box and the layer summaries on entity lists built by hand, so no drawing is
// read. Each test fills an Entities value with this helper, passes it to compute_bounds or
// summarize_layers and compares the results. Entities refer to a layer by its index in
// layer_names, so the names must be set to match the numbers used.
Entity entity(EntityKind kind, std::int32_t layer, std::vector<Point> points = {{0, 0}}, bool ignored = false) {
  Entity e;
  e.kind = kind;
  e.layer = layer;
  e.ignored = ignored;
  e.points = points;
  return e;
}

TEST(DrawingSummary, bounds_hold_every_point_and_are_zero_without_any) {
  // The lone point (5, 7) rules out a box grown from the origin: starting from zeros would leave
  // the minimum at (0, 0). The last case takes each side from a different point, with an entity
  // without points in between.
  const std::vector<std::tuple<const char*, std::vector<std::vector<Point>>, Bounds>> cases = {
      {"no entities", {}, {0, 0, 0, 0}},
      {"entities without points", {{}, {}}, {0, 0, 0, 0}},
      {"one point away from the origin", {{{5, 7}}}, {5, 7, 5, 7}},
      {"points of several entities", {{{-3, 2}, {4, 9}}, {}, {{10, -6}}}, {-3, -6, 10, 9}},
  };
  for (const auto& [name, point_lists, expected] : cases) {
    Entities entities;
    entities.layer_names = {"0"};
    for (const auto& points : point_lists) entities.list.push_back(entity(EntityKind::LwPolyline, 0, points));
    const Bounds b = compute_bounds(entities);
    EXPECT_EQ(std::tie(b.min_x, b.min_y, b.max_x, b.max_y),
              std::tie(expected.min_x, expected.min_y, expected.max_x, expected.max_y))
        << name;
  }
}

TEST(DrawingSummary, layers_fullest_first_with_their_types_in_order_of_first_appearance) {
  Entities entities;
  entities.layer_names = {"WALL", "DOOR", "TEXT", "AXIS", "EMPTY"};
  // Layer 1 gets two arcs and a line, layers 0 and 3 two entities each, layer 2 one ignored line,
  // and layer 4 nothing.
  const std::vector<std::tuple<EntityKind, std::int32_t, bool>> drawn = {
      {EntityKind::Line, 0, false},   {EntityKind::Arc, 1, false},  {EntityKind::Circle, 0, false},
      {EntityKind::Arc, 1, false},    {EntityKind::Line, 2, true},  {EntityKind::Line, 1, false},
      {EntityKind::Line, 3, false},   {EntityKind::Line, 3, false},
  };
  for (const auto& [kind, layer, ignored] : drawn) entities.list.push_back(entity(kind, layer, {{0, 0}}, ignored));

  const std::vector<LayerSummary> layers = summarize_layers(entities);
  ASSERT_EQ(layers.size(), 4u);  // a layer without entities has no summary
  using Types = std::vector<std::pair<std::string, std::size_t>>;
  const std::vector<std::tuple<std::int32_t, std::size_t, bool, Types>> expected = {
      {1, 3, false, {{"ARC", 2}, {"LINE", 1}}},
      // Two of two entities each: in the order they were first drawn.
      {0, 2, false, {{"LINE", 1}, {"CIRCLE", 1}}},
      {3, 2, false, {{"LINE", 2}}},
      {2, 1, true, {{"LINE", 1}}},
  };
  // The asserted size of four keeps expected[i] in range.
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Types types;
    for (const auto& [type, count] : layers[i].types) types.emplace_back(type, count);
    EXPECT_EQ(std::make_tuple(layers[i].layer, layers[i].entity_count, layers[i].ignored, types), expected[i])
        << "summary " << i;
  }
}

}  // namespace
}  // namespace tarvik::cad
