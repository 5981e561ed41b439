#include "entities.h"

#include <cmath>
#include <numbers>

#include "layers.h"

namespace tarvik::cad {

std::string handle_to_id(std::uint64_t handle) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (handle == 0) return "0";
  std::string s;
  while (handle) {
    s.insert(s.begin(), kHex[handle & 0xF]);
    handle >>= 4;
  }
  return s;
}

std::vector<Point> approximate_arc(double cx, double cy, double radius, double start, double end) {
  constexpr double kTwoPi = std::numbers::pi * 2;
  // Angles beyond two turns only come from broken or hostile files; reduced, an arc has
  // at most a few hundred points. Angles of ordinary drawings are left exactly as they are.
  auto reduce = [](double a) { return std::fabs(a) > 2 * kTwoPi ? std::fmod(a, kTwoPi) : a; };
  start = reduce(start);
  end = reduce(end);
  while (end < start) end += kTwoPi;
  const double sweep = end - start;
  const int steps = std::max(8, static_cast<int>(std::ceil(sweep / (std::numbers::pi / 18))));
  std::vector<Point> points;
  points.reserve(static_cast<std::size_t>(steps) + 1);
  for (int i = 0; i <= steps; ++i) {
    const double a = start + (end - start) * i / steps;
    points.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
  }
  return points;
}

Entities extract_entities(Drawing& drawing, double scale) {
  Entities out;
  out.layer_names = drawing.layer_names;
  std::int32_t layer_zero = -1;
  auto zero_layer = [&] {
    if (layer_zero < 0) {
      for (std::size_t i = 0; i < out.layer_names.size(); ++i)
        if (out.layer_names[i] == "0") layer_zero = static_cast<std::int32_t>(i);
      if (layer_zero < 0) {
        layer_zero = static_cast<std::int32_t>(out.layer_names.size());
        out.layer_names.push_back("0");
      }
    }
    return layer_zero;
  };
  std::vector<std::int8_t> ignored_layer;  // -1 unknown, 0/1 cached
  out.list.reserve(drawing.entities.size());
  for (DrawingEntity& d : drawing.entities) {
    std::vector<Point> points;
    const auto& v = d.v;
    bool closed = false;
    switch (d.kind) {
      case EntityKind::Line:
        if (v.size() >= 4) points = {{v[0] * scale, v[1] * scale}, {v[2] * scale, v[3] * scale}};
        break;
      case EntityKind::LwPolyline:
        points.reserve(v.size() / 2 + 1);
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) points.push_back({v[i] * scale, v[i + 1] * scale});
        closed = d.closed;
        if (closed && points.size() > 2) points.push_back(points.front());
        break;
      case EntityKind::Arc:
        if (v.size() >= 5) points = approximate_arc(v[0] * scale, v[1] * scale, v[2] * scale, v[3], v[4]);
        break;
      case EntityKind::Circle:
        if (v.size() >= 3)
          points = approximate_arc(v[0] * scale, v[1] * scale, v[2] * scale, 0, std::numbers::pi * 2);
        closed = true;
        break;
    }
    std::vector<double>().swap(d.v);
    if (points.size() < 2) continue;

    Entity e;
    e.id = handle_to_id(d.handle);
    e.handle = d.handle;
    e.kind = d.kind;
    e.layer = d.layer >= 0 ? d.layer : zero_layer();
    if (!d.color_by_layer) {
      e.color_index = d.color_index;
    } else if (d.layer < 0) {
      e.color_index = 7;
    } else {
      auto it = drawing.layer_colors.find(d.layer);
      e.color_index = it != drawing.layer_colors.end() ? it->second : 7;
    }
    e.closed = closed;
    const auto li = static_cast<std::size_t>(e.layer);
    if (ignored_layer.size() <= li) ignored_layer.resize(out.layer_names.size(), -1);
    if (ignored_layer[li] < 0) ignored_layer[li] = is_ignored_layer(out.layer_names[li]) ? 1 : 0;
    e.ignored = ignored_layer[li] == 1;
    e.points = std::move(points);
    out.list.push_back(std::move(e));
  }
  std::vector<DrawingEntity>().swap(drawing.entities);
  return out;
}

}  // namespace tarvik::cad
