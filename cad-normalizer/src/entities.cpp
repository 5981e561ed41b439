#include "entities.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "layers.h"
#include "parallel.h"
#include "prefault.h"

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

namespace {

// Whether flattening gives at least two points, without making them.
bool flattens_to_a_line(const DrawingEntity& d) {
  switch (d.kind) {
    case EntityKind::Line: return d.v.size() >= 4;
    case EntityKind::LwPolyline: return d.v.size() / 2 >= 2;
    case EntityKind::Arc: return d.v.size() >= 5;
    case EntityKind::Circle: return d.v.size() >= 3;
  }
  return false;
}

SmallList<Point, 2> flatten(const DrawingEntity& d, double scale, bool& closed) {
  std::vector<Point> points;
  const auto& v = d.v;
  closed = false;
  switch (d.kind) {
    case EntityKind::Line:
      if (v.size() >= 4) return {{v[0] * scale, v[1] * scale}, {v[2] * scale, v[3] * scale}};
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
      if (v.size() >= 3) points = approximate_arc(v[0] * scale, v[1] * scale, v[2] * scale, 0, std::numbers::pi * 2);
      closed = true;
      break;
  }
  return points;
}

}  // namespace

Entities extract_entities(Drawing& drawing, double scale) {
  Entities out;
  out.layer_names = drawing.layer_names;
  const std::size_t n = drawing.entities.size();
  // First the entities that stay, per block, so each block knows where its own go.
  std::vector<std::size_t> kept(worker_count() + 1, 0);
  std::vector<char> unnamed(worker_count(), 0);
  const std::size_t blocks = run_blocks(n, 4096, [&](std::size_t k, std::size_t from, std::size_t to) {
    drawing.entities.visit(from, to, [&](std::size_t, const DrawingEntity& d) {
      if (!flattens_to_a_line(d)) return;
      ++kept[k + 1];
      if (d.layer < 0) unnamed[k] = 1;
    });
  });
  for (std::size_t k = 0; k < blocks; ++k) kept[k + 1] += kept[k];
  // Entities without a layer are on "0", added when the drawing has none of that name.
  std::int32_t layer_zero = -1;
  if (std::find(unnamed.begin(), unnamed.end(), 1) != unnamed.end()) {
    for (std::size_t i = 0; i < out.layer_names.size() && layer_zero < 0; ++i)
      if (out.layer_names[i] == "0") layer_zero = static_cast<std::int32_t>(i);
    if (layer_zero < 0) {
      layer_zero = static_cast<std::int32_t>(out.layer_names.size());
      out.layer_names.push_back("0");
    }
  }
  std::vector<char> ignored_layer(out.layer_names.size());
  for (std::size_t i = 0; i < ignored_layer.size(); ++i) ignored_layer[i] = is_ignored_layer(out.layer_names[i]) ? 1 : 0;

  reserve_prefaulted(out.list, kept[blocks]);
  out.list.resize(kept[blocks]);
  run_blocks(n, 4096, [&](std::size_t k, std::size_t from, std::size_t to) {
    std::size_t slot = kept[k];
    drawing.entities.visit(from, to, [&](std::size_t, DrawingEntity& d) {
      const bool keep = flattens_to_a_line(d);
      bool closed = false;
      SmallList<Point, 2> points = keep ? flatten(d, scale, closed) : SmallList<Point, 2>();
      d.v = {};
      if (!keep) return;
      Entity& e = out.list[slot++];
      e.id = handle_to_id(d.handle);
      e.handle = d.handle;
      e.kind = d.kind;
      e.layer = d.layer >= 0 ? d.layer : layer_zero;
      if (!d.color_by_layer) {
        e.color_index = d.color_index;
      } else if (d.layer < 0) {
        e.color_index = 7;
      } else {
        auto it = drawing.layer_colors.find(d.layer);
        e.color_index = it != drawing.layer_colors.end() ? it->second : 7;
      }
      e.closed = closed;
      e.ignored = ignored_layer[static_cast<std::size_t>(e.layer)] == 1;
      e.points = std::move(points);
    });
  });
  drawing.entities.clear();
  return out;
}

}  // namespace tarvik::cad
