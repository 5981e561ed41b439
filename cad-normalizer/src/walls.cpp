#include "walls.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <atomic>
#include <exception>
#include <numbers>
#include <thread>
#include <stdexcept>
#include <unordered_set>

#include "layers.h"
#include "parallel.h"
#include "prefault.h"

namespace tarvik::cad {
namespace {

constexpr double kMinSegmentLength = 180;
constexpr double kParallelCos = 0.9996573249755573;  // cos 1.5°
constexpr double kMinOverlap = 120;
constexpr double kMinGap = 50, kMaxGap = 600;
constexpr double kDuplicateSimilarity = 0.999;
constexpr double kDuplicateOverlap = 0.72;
constexpr double kSingleMinLength = 500;
constexpr double kSingleConfidence = 0.58;

double hypot_plain(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

struct CellRange {
  std::int64_t x0, y0, x1, y1;
  std::int64_t cells() const { return (x1 - x0 + 1) * (y1 - y0 + 1); }
};

// Cells of `cell` size laid over an extent; the cell grows when the extent is sparse, so the
// number of cells stays near `items`. Coordinates outside the extent (or not numbers) map to
// the nearest edge cell: more candidates, never fewer.
class CellLayout {
 public:
  CellLayout(double min_x, double min_y, double max_x, double max_y, double cell, std::size_t items) {
    const double max_cells = static_cast<double>(items) + 1024;
    double w = max_x - min_x, h = max_y - min_y;
    // An extent that is not a finite span gets one cell; callers refuse such drawings first.
    if (!std::isfinite(w) || !(w >= 0)) w = 0;
    if (!std::isfinite(h) || !(h >= 0)) h = 0;
    if (!std::isfinite(cell) || !(cell > 0)) cell = 1;
    // Square roots taken apart, so w * h cannot overflow on extents near the largest doubles.
    if ((w / cell + 1) * (h / cell + 1) > max_cells)
      cell = std::max(cell, std::sqrt(w) * std::sqrt(h) / std::sqrt(max_cells) + std::max(w, h) / max_cells);
    cell_ = cell;
    x_origin_ = std::isfinite(min_x) ? min_x : 0;
    y_origin_ = std::isfinite(min_y) ? min_y : 0;
    // The grown cell keeps each side within max_cells + 1 and their product within
    // 3 * max_cells + 1; the clamps hold that whatever the rounding.
    const double side_limit = max_cells + 2;
    nx_ = static_cast<std::int64_t>(std::min(std::floor(w / cell) + 1, side_limit));
    ny_ = static_cast<std::int64_t>(std::min(std::floor(h / cell) + 1, side_limit));
    const double cells_limit = 3 * max_cells + 2;
    if (static_cast<double>(nx_) * static_cast<double>(ny_) > cells_limit)
      ny_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(cells_limit / static_cast<double>(nx_)));
  }

  std::size_t cell_count() const { return static_cast<std::size_t>(nx_ * ny_); }

  CellRange range(double min_x, double min_y, double max_x, double max_y) const {
    return {coord(min_x, x_origin_, nx_), coord(min_y, y_origin_, ny_), coord(max_x, x_origin_, nx_),
            coord(max_y, y_origin_, ny_)};
  }

  std::size_t index(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>(y * nx_ + x); }

 private:
  std::int64_t coord(double v, double origin, std::int64_t count) const {
    const double c = std::floor((v - origin) / cell_);
    if (!(c > 0)) return 0;
    if (c >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<std::int64_t>(c);
  }

  double cell_ = 1, x_origin_ = 0, y_origin_ = 0;
  std::int64_t nx_ = 1, ny_ = 1;
};

// Finite extent of a set of points given as a callback over (x, y) pairs.
struct Extent {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool any = false;
  void add(const Point& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    if (!any) {
      min_x = max_x = p.x;
      min_y = max_y = p.y;
      any = true;
      return;
    }
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
};

constexpr std::int64_t kMaxCellsPerItem = 256;
constexpr std::int64_t kMaxCellsPerQuery = 4096;

// Pairing is quadratic in the segments that share a neighbourhood. Plans have a few
// dozen neighbours per segment; thousands of segments stacked in one place only come from
// broken or hostile files, which fail instead of running for hours.
constexpr const char* kTooDense = "图纸线段过于密集，无法识别墙体";
std::uint64_t work_limit(std::size_t items) { return 50'000'000 + 200 * static_cast<std::uint64_t>(items); }

// Items in one flat array of cells, each cell's ids in item order. Items spanning many
// cells are left out and listed as wide. The cells are counted and filled in blocks of
// items on several threads, each block writing past the blocks before it in every cell.
class FlatGrid {
 public:
  using Range = CellRange;

  // Item i has the box box(i) = {min_x, min_y, max_x, max_y} and is stored as id(i).
  template <typename Box, typename Id>
  FlatGrid(const CellLayout& layout, std::size_t n, Box&& box, Id&& id) : layout_(layout) {
    wide_.assign(n, 0);
    const std::size_t cells = layout_.cell_count();
    auto own = [&](std::size_t i) {
      const std::array<double, 4> b = box(i);
      return range(b[0], b[1], b[2], b[3]);
    };
    const std::size_t blocks = n < 2 * kItemsPerBlock ? 1 : std::min(worker_count(), n / kItemsPerBlock);
    auto first = [&](std::size_t k) { return n * k / blocks; };
    // Per block and cell: the count, then where the block's next id in that cell goes.
    std::vector<std::vector<std::uint32_t>> at(blocks);
    run_parallel(blocks, [&](std::size_t k) {
      at[k] = prefaulted_list<std::uint32_t>(cells);
      for (std::size_t i = first(k); i < first(k + 1); ++i) {
        const Range r = own(i);
        if (r.cells() > kMaxCellsPerItem) wide_[i] = 1;
        else for_cells(r, [&](std::size_t c) { ++at[k][c]; });
      }
    });
    start_ = prefaulted_list<std::uint32_t>(cells + 1);
    std::uint32_t total = 0;
    for (std::size_t c = 0; c < cells; ++c) {
      start_[c] = total;
      for (std::size_t k = 0; k < blocks; ++k) total += std::exchange(at[k][c], total);
    }
    start_[cells] = total;
    ids_ = prefaulted_list<std::uint32_t>(total);
    run_parallel(blocks, [&](std::size_t k) {
      for (std::size_t i = first(k); i < first(k + 1); ++i)
        if (!wide_[i]) for_cells(own(i), [&](std::size_t c) { ids_[at[k][c]++] = id(i); });
    });
  }

  bool is_wide(std::size_t i) const { return wide_[i] != 0; }

  Range range(double min_x, double min_y, double max_x, double max_y) const {
    return layout_.range(min_x, min_y, max_x, max_y);
  }

  // Calls f(id) for every id in the range's cells; returns how many it visited.
  template <typename F>
  std::size_t visit(const Range& r, F&& f) const {
    std::size_t visited = 0;
    for (std::int64_t y = r.y0; y <= r.y1; ++y) {
      const std::uint32_t* p = ids_.data() + start_[layout_.index(r.x0, y)];
      const std::uint32_t* end = ids_.data() + start_[layout_.index(r.x1, y) + 1];
      visited += static_cast<std::size_t>(end - p);
      for (; p < end; ++p) f(*p);
    }
    return visited;
  }

 private:
  static constexpr std::size_t kItemsPerBlock = 8192;

  template <typename F>
  void for_cells(const Range& r, F&& f) const {
    for (std::int64_t y = r.y0; y <= r.y1; ++y)
      for (std::int64_t x = r.x0; x <= r.x1; ++x) f(layout_.index(x, y));
  }

  CellLayout layout_;
  std::vector<char> wide_;
  std::vector<std::uint32_t> start_, ids_;
};

std::optional<WallCandidate> try_pair(const std::vector<Segment>& segs, std::uint32_t fi, std::uint32_t si) {
  const Segment& f = segs[fi];
  const Segment& s = segs[si];
  const double dot = f.direction.x * s.direction.x + f.direction.y * s.direction.y;
  if (!(std::fabs(dot) >= kParallelCos)) return std::nullopt;

  const double ax = s.a.x - f.a.x, ay = s.a.y - f.a.y;
  const double bx = s.b.x - f.a.x, by = s.b.y - f.a.y;
  const double ta = ax * f.direction.x + ay * f.direction.y;
  const double tb = bx * f.direction.x + by * f.direction.y;
  const double o0 = std::max(0.0, std::min(ta, tb));
  const double o1 = std::min(f.length, std::max(ta, tb));
  if (!(o1 - o0 >= std::max(kMinOverlap, 0.25 * std::min(f.length, s.length)))) return std::nullopt;

  const Point normal = f.normal();
  const double side_a = ax * normal.x + ay * normal.y;
  const double da = std::fabs(side_a);
  const double db = std::fabs(bx * normal.x + by * normal.y);
  const double gap = (da + db) / 2;
  if (!(gap >= kMinGap && gap <= kMaxGap)) return std::nullopt;
  if (std::fabs(da - db) > std::max(20.0, 0.15 * gap)) return std::nullopt;
  const int side = side_a > 0 ? 1 : side_a < 0 ? -1 : 0;
  if (side == 0) return std::nullopt;

  const double half = side * gap / 2;
  WallCandidate c;
  c.start = {f.a.x + f.direction.x * o0 + normal.x * half, f.a.y + f.direction.y * o0 + normal.y * half};
  c.end = {f.a.x + f.direction.x * o1 + normal.x * half, f.a.y + f.direction.y * o1 + normal.y * half};
  c.thickness = gap;
  c.confidence = std::clamp(0.99 - std::fabs(da - db) / std::max(10.0, gap), 0.7, 0.99);
  c.segments = {fi, si};
  c.paired = true;
  if (!looks_like_architectural_wall(c)) return std::nullopt;
  return c;
}

// Undirected direction in buckets slightly wider than the parallel tolerance, so two
// segments within tolerance always fall in the same or neighbouring buckets.
constexpr std::uint32_t kAngleBuckets = 118;

std::uint32_t angle_bucket(const Point& d) {
  double phi = std::atan2(d.y, d.x);
  // Coordinates near the double range give infinite lengths and a NaN direction.
  if (!std::isfinite(phi)) return 0;
  if (phi < 0) phi += std::numbers::pi;
  if (phi >= std::numbers::pi) phi -= std::numbers::pi;
  auto b = static_cast<std::uint32_t>(phi / std::numbers::pi * kAngleBuckets);
  return b >= kAngleBuckets ? kAngleBuckets - 1 : b;
}

}  // namespace

double WallCandidate::length() const { return hypot_plain(end.x - start.x, end.y - start.y); }

bool looks_like_architectural_wall(const WallCandidate& c) {
  const double len = c.length();
  return c.thickness >= 50 && c.thickness <= 450 && len >= 650 && len / std::max(1.0, c.thickness) >= 3.5;
}

namespace {
Point unit_direction(const WallCandidate& k) {
  const double len = k.length();
  return {(k.end.x - k.start.x) / len, (k.end.y - k.start.y) / len};
}
}  // namespace

double direction_similarity(const WallCandidate& k, const WallCandidate& c) {
  const Point dk = unit_direction(k), dc = unit_direction(c);
  return std::fabs(dk.x * dc.x + dk.y * dc.y);
}

double centerline_distance(const WallCandidate& k, const WallCandidate& c) {
  const Point dk = unit_direction(k);
  const Point nk{-dk.y, dk.x};
  const double mx = (c.start.x + c.end.x) / 2, my = (c.start.y + c.end.y) / 2;
  return std::fabs((mx - k.start.x) * nk.x + (my - k.start.y) * nk.y);
}

double endpoint_overlap(const WallCandidate& k, const WallCandidate& c) {
  const Point dk = unit_direction(k);
  const double ps = (c.start.x - k.start.x) * dk.x + (c.start.y - k.start.y) * dk.y;
  const double pe = (c.end.x - k.start.x) * dk.x + (c.end.y - k.start.y) * dk.y;
  const double lk = k.length();
  const double covered = std::max(0.0, std::min(lk, std::max(ps, pe))) - std::max(0.0, std::min(ps, pe));
  return covered / std::max(1.0, std::min(lk, c.length()));
}

std::vector<Segment> build_segments(const Entities& entities) {
  std::vector<char> source(entities.layer_names.size());
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = is_structural_layer(entities.layer_names[i]) ? 1 : 0;
  auto from_wall_layer = [&](const Entity& e) { return !e.ignored && source[static_cast<std::size_t>(e.layer)] != 0; };
  // Blocks of entities on several threads: first each block's count, so each knows where
  // its segments go, then the segments themselves, in entity order.
  auto segment = [](const Entity& e, std::size_t k) {
    Segment s;
    s.index = static_cast<std::uint32_t>(k);
    s.a = e.points[k];
    s.b = e.points[k + 1];
    const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
    s.length = hypot_plain(dx, dy);
    s.direction = s.length > 0 ? Point{dx / s.length, dy / s.length} : Point{0, 0};
    if (s.direction.x < 0 || (std::fabs(s.direction.x) < 0.000001 && s.direction.y < 0)) {
      std::swap(s.a, s.b);
      s.direction = {-s.direction.x, -s.direction.y};
    }
    return s;
  };
  const std::size_t n = entities.list.size();
  std::vector<std::size_t> first(worker_count() + 1, 0);
  const std::size_t blocks = run_blocks(n, 4096, [&](std::size_t b, std::size_t from, std::size_t to) {
    std::size_t count = 0;
    for (std::size_t ei = from; ei < to; ++ei) {
      const Entity& e = entities.list[ei];
      if (!from_wall_layer(e)) continue;
      for (std::size_t k = 0; k + 1 < e.points.size(); ++k)
        if (segment(e, k).length >= kMinSegmentLength) ++count;
    }
    first[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks; ++b) first[b + 1] += first[b];
  std::vector<Segment> out = prefaulted_list<Segment>(first[blocks]);
  run_blocks(n, 4096, [&](std::size_t b, std::size_t from, std::size_t to) {
    std::size_t at = first[b];
    for (std::size_t ei = from; ei < to; ++ei) {
      const Entity& e = entities.list[ei];
      if (!from_wall_layer(e)) continue;
      for (std::size_t k = 0; k + 1 < e.points.size(); ++k) {
        Segment s = segment(e, k);
        if (s.length < kMinSegmentLength) continue;
        s.entity = static_cast<std::uint32_t>(ei);
        out[at++] = s;
      }
    }
  });
  return out;
}

std::vector<WallCandidate> pair_segments(const std::vector<Segment>& segs, bool indexed) {
  std::vector<WallCandidate> out;
  const auto n = static_cast<std::uint32_t>(segs.size());
  if (!indexed) {
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = i + 1; j < n; ++j)
        if (auto c = try_pair(segs, i, j)) out.push_back(std::move(*c));
    return out;
  }
  if (n < 2) return out;

  // A partner lies within the largest gap plus its end-distance slack of the segment.
  constexpr double kReach = kMaxGap + 0.15 * kMaxGap / 2 + 5;
  double total = 0;
  for (const Segment& s : segs) total += s.length;
  Extent extent;
  for (const Segment& s : segs) {
    extent.add(s.a);
    extent.add(s.b);
  }
  const FlatGrid grid(
      CellLayout(extent.min_x, extent.min_y, extent.max_x, extent.max_y, std::max(1300.0, total / n), n), n,
      [&](std::size_t i) {
        const Segment& s = segs[i];
        return std::array{std::min(s.a.x, s.b.x), std::min(s.a.y, s.b.y), std::max(s.a.x, s.b.x),
                          std::max(s.a.y, s.b.y)};
      },
      [](std::size_t i) { return static_cast<std::uint32_t>(i); });
  std::vector<std::uint32_t> bucket = prefaulted_list<std::uint32_t>(n);
  run_blocks(n, 8192, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) bucket[i] = angle_bucket(segs[i].direction);
  });
  std::vector<std::vector<std::uint32_t>> wide(kAngleBuckets), all(kAngleBuckets);
  for (std::uint32_t i = 0; i < n; ++i) {
    all[bucket[i]].push_back(i);
    if (grid.is_wide(i)) wide[bucket[i]].push_back(i);
  }

  // Each first segment's partners are found on their own, so blocks of first segments run
  // on separate threads and their candidates are joined in order: the loop's order exactly.
  std::atomic<std::uint64_t> spent{0};
  const std::uint64_t limit = work_limit(n);
  // Plans give about one candidate per pair of lines; stacked copies give millions.
  std::atomic<std::uint64_t> made{0};
  const std::uint64_t candidate_limit = 4 * static_cast<std::uint64_t>(n) + 100'000;
  auto pair_block = [&](std::uint32_t from, std::uint32_t to, std::vector<WallCandidate>& found_pairs) {
    std::vector<std::uint32_t> found;
    std::uint64_t local = 0;
    for (std::uint32_t i = from; i < to; ++i) {
      const Segment& f = segs[i];
      found.clear();
      // A segment in several of the cells is found once per cell; sorting drops the repeats,
      // also along the way when stacked copies make the list long.
      std::size_t compact_at = 1 << 16;
      auto drop_repeats = [&] {
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
      };
      auto take = [&](std::uint32_t j) {
        if (j <= i) return;
        found.push_back(j);
        if (found.size() >= compact_at) {
          drop_repeats();
          compact_at = std::max(compact_at, 2 * found.size());
        }
      };
      auto r = grid.range(std::min(f.a.x, f.b.x) - kReach, std::min(f.a.y, f.b.y) - kReach,
                          std::max(f.a.x, f.b.x) + kReach, std::max(f.a.y, f.b.y) + kReach);
      const std::uint32_t b0 = bucket[i];
      const std::uint32_t lo = (b0 + kAngleBuckets - 1) % kAngleBuckets, hi = (b0 + 1) % kAngleBuckets;
      auto near = [&](std::uint32_t b) { return b == b0 || b == lo || b == hi; };
      if (r.cells() > kMaxCellsPerQuery) {
        for (std::uint32_t b : {lo, b0, hi}) {
          local += all[b].size();
          for (std::uint32_t j : all[b]) take(j);
        }
      } else {
        local += grid.visit(r, [&](std::uint32_t j) {
          if (near(bucket[j])) take(j);
        });
        for (std::uint32_t b : {lo, b0, hi}) {
          local += wide[b].size();
          for (std::uint32_t j : wide[b]) take(j);
        }
      }
      drop_repeats();
      local += found.size();
      if (local > 4096) {
        if (spent.fetch_add(local) + local > limit) throw std::runtime_error(kTooDense);
        local = 0;
      }
      const std::size_t before = found_pairs.size();
      for (std::uint32_t j : found)
        if (auto c = try_pair(segs, i, j)) found_pairs.push_back(std::move(*c));
      if (found_pairs.size() > before && made.fetch_add(found_pairs.size() - before) > candidate_limit)
        throw std::runtime_error(kTooDense);
    }
  };

  std::vector<std::vector<WallCandidate>> parts(worker_count());
  const std::size_t blocks = run_blocks(n, 2048, [&](std::size_t k, std::size_t from, std::size_t to) {
    pair_block(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), parts[k]);
  });
  std::size_t size = 0;
  for (std::size_t k = 0; k < blocks; ++k) size += parts[k].size();
  reserve_prefaulted(out, size);
  for (std::size_t k = 0; k < blocks; ++k) {
    out.insert(out.end(), parts[k].begin(), parts[k].end());
    std::vector<WallCandidate>().swap(parts[k]);
  }
  return out;
}

std::vector<WallCandidate> remove_duplicates(std::vector<WallCandidate> candidates, bool indexed) {
  std::vector<double> lengths = prefaulted_list<double>(candidates.size());
  std::vector<std::size_t> order = prefaulted_list<std::size_t>(candidates.size());
  run_blocks(candidates.size(), 8192, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      lengths[i] = candidates[i].length();
      order[i] = i;
    }
  });
  parallel_stable_sort(order, [&](std::size_t a, std::size_t b) {
    if (candidates[a].confidence != candidates[b].confidence)
      return candidates[a].confidence > candidates[b].confidence;
    return lengths[a] > lengths[b];
  });

  auto duplicates = [](const WallCandidate& k, const WallCandidate& c) {
    return direction_similarity(k, c) > kDuplicateSimilarity &&
           centerline_distance(k, c) < std::max(35.0, 0.25 * std::min(k.thickness, c.thickness)) &&
           endpoint_overlap(k, c) > kDuplicateOverlap;
  };

  std::vector<std::size_t> accepted;
  if (!indexed) {
    for (std::size_t ci : order) {
      bool drop = false;
      for (std::size_t ki : accepted)
        if (duplicates(candidates[ki], candidates[ci])) {
          drop = true;
          break;
        }
      if (!drop) accepted.push_back(ci);
    }
  } else {
    // A duplicate K of C has C's midpoint within the distance limit of K's line and
    // C's direction within 2.6° of K's, so C passes within that limit plus a few
    // hundredths of its length of K's segment: a grid query over C's box finds it.
    // Every candidate's duplicates among those ranked before it are found on several
    // threads; then one pass in rank order keeps a candidate when none of them was kept,
    // which is what checking each against the kept ones gives.
    const std::size_t n = candidates.size();
    std::vector<std::uint32_t> rank = prefaulted_list<std::uint32_t>(n);
    run_blocks(n, 8192, [&](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t p = from; p < to; ++p) rank[order[p]] = static_cast<std::uint32_t>(p);
    });
    double total = 0;
    for (double l : lengths) total += l;
    Extent extent;
    for (const WallCandidate& c : candidates) {
      extent.add(c.start);
      extent.add(c.end);
    }
    // Candidates go in by rank.
    const FlatGrid grid(
        CellLayout(extent.min_x, extent.min_y, extent.max_x, extent.max_y,
                   std::max(2000.0, candidates.empty() ? 0 : total / static_cast<double>(n)), n),
        n,
        [&](std::size_t p) {
          const WallCandidate& c = candidates[order[p]];
          return std::array{std::min(c.start.x, c.end.x), std::min(c.start.y, c.end.y), std::max(c.start.x, c.end.x),
                            std::max(c.start.y, c.end.y)};
        },
        [&](std::size_t p) { return static_cast<std::uint32_t>(order[p]); });
    std::vector<std::uint32_t> wide;
    for (std::size_t p = 0; p < n; ++p)
      if (grid.is_wide(p)) wide.push_back(static_cast<std::uint32_t>(order[p]));
    std::atomic<std::uint64_t> spent{0};
    const std::uint64_t limit = work_limit(n);
    // Per block: (rank of C, K) for each duplicate K ranked before C, in rank order of C.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(worker_count());
    const std::size_t blocks = run_blocks(n, 1024, [&](std::size_t k, std::size_t from, std::size_t to) {
      std::vector<std::uint32_t> near;
      std::uint64_t local = 0;
      for (std::size_t p = from; p < to; ++p) {
        const std::size_t ci = order[p];
        const WallCandidate& c = candidates[ci];
        const double reach = std::max(35.0, 0.25 * c.thickness) + 0.03 * lengths[ci] + 1;
        auto r = grid.range(std::min(c.start.x, c.end.x) - reach, std::min(c.start.y, c.end.y) - reach,
                            std::max(c.start.x, c.end.x) + reach, std::max(c.start.y, c.end.y) + reach);
        // Those ranked before C, once each (a candidate in several cells is met in each).
        near.clear();
        std::size_t compact_at = 1 << 16;
        auto drop_repeats = [&] {
          std::sort(near.begin(), near.end());
          near.erase(std::unique(near.begin(), near.end()), near.end());
        };
        auto check = [&](std::uint32_t ki) {
          ++local;
          if (rank[ki] >= p) return;
          near.push_back(ki);
          if (near.size() >= compact_at) {
            drop_repeats();
            compact_at = std::max(compact_at, 2 * near.size());
          }
        };
        if (r.cells() > kMaxCellsPerQuery) {
          for (std::size_t q = 0; q < p; ++q) check(static_cast<std::uint32_t>(order[q]));
        } else {
          grid.visit(r, check);
          for (std::uint32_t ki : wide) check(ki);
        }
        drop_repeats();
        for (std::uint32_t ki : near)
          if (duplicates(candidates[ki], c)) found[k].emplace_back(static_cast<std::uint32_t>(p), ki);
        if (local > 4096) {
          if (spent.fetch_add(local) + local > limit) throw std::runtime_error(kTooDense);
          local = 0;
        }
      }
    });
    std::vector<char> kept(n, 0);
    std::size_t next = 0;
    for (std::size_t k = 0; k < blocks; ++k)
      for (std::size_t i = 0; i < found[k].size();) {
        const std::uint32_t p = found[k][i].first;
        // Candidates up to C without duplicates before them are kept.
        for (; next < p; ++next) kept[order[next]] = 1;
        bool drop = false;
        for (; i < found[k].size() && found[k][i].first == p; ++i) drop = drop || kept[found[k][i].second];
        kept[order[p]] = drop ? 0 : 1;
        next = p + 1;
      }
    for (; next < n; ++next) kept[order[next]] = 1;
    for (std::size_t ci : order)
      if (kept[ci]) accepted.push_back(ci);
  }
  std::vector<WallCandidate> out;
  reserve_prefaulted(out, accepted.size());
  for (std::size_t ci : accepted) out.push_back(std::move(candidates[ci]));
  return out;
}

std::string source_entity_id(const std::string& source_id) {
  const auto colon = source_id.rfind(':');
  if (colon == std::string::npos || colon == 0) return source_id;
  return source_id.substr(0, colon);
}

namespace {

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// For each entity, the first entity with its handle: ids ignore case, so for hexadecimal
// handle ids the lookup by id is the lookup by handle, and with repeats the first one counts.
std::vector<std::uint32_t> first_with_same_handle(const Entities& entities) {
  const auto n = static_cast<std::uint32_t>(entities.list.size());
  std::vector<std::uint32_t> first(n);
  bool increasing = true;
  for (std::uint32_t i = 0; i < n; ++i) {
    first[i] = i;
    if (i > 0 && entities.list[i].handle <= entities.list[i - 1].handle) increasing = false;
  }
  if (increasing) return first;
  std::vector<std::uint32_t> order(first);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entities.list[a].handle < entities.list[b].handle;
  });
  for (std::size_t k = 1; k < order.size(); ++k)
    if (entities.list[order[k]].handle == entities.list[order[k - 1]].handle) first[order[k]] = first[order[k - 1]];
  return first;
}

struct SegmentPlace {
  std::uint32_t entity = 0, index = 0;
};

std::string segment_id(const Entities& entities, SegmentPlace s) {
  return entities.list[s.entity].id + ":" + std::to_string(s.index);
}

}  // namespace

std::vector<Wall> detect_walls(const Entities& entities, const AnalyzeOptions& options) {
  // Entities by id, ignoring case, which for hexadecimal handle ids is by handle; with
  // repeated handles the first one counts.
  const std::vector<std::uint32_t> first = first_with_same_handle(entities);
  // Wall kinds come from layer names; each layer is classified once.
  std::vector<std::int8_t> layer_kind(entities.layer_names.size());
  for (std::size_t i = 0; i < layer_kind.size(); ++i) {
    const std::string& name = entities.layer_names[i];
    layer_kind[i] = static_cast<std::int8_t>((is_interior_wall_layer(name) ? 1 : 0) | (is_exterior_wall_layer(name) ? 2 : 0));
  }

  std::vector<Segment> segments = build_segments(entities);
  std::vector<WallCandidate> accepted = remove_duplicates(pair_segments(segments));

  if (options.include_single_line_walls) {
    std::unordered_set<std::string> used;
    for (const WallCandidate& c : accepted)
      for (std::uint32_t s : c.segments) used.insert(upper_ascii(segment_id(entities, {segments[s].entity, segments[s].index})));
    for (std::uint32_t si = 0; si < segments.size(); ++si) {
      const Segment& s = segments[si];
      if (s.length < kSingleMinLength || used.contains(upper_ascii(segment_id(entities, {s.entity, s.index})))) continue;
      WallCandidate c;
      c.start = s.a;
      c.end = s.b;
      c.thickness = options.single_wall_thickness_mm;
      c.confidence = kSingleConfidence;
      c.segments = {si};
      c.paired = false;
      if (looks_like_architectural_wall(c)) accepted.push_back(std::move(c));
    }
  }

  parallel_stable_sort(accepted, [](const WallCandidate& a, const WallCandidate& b) {
    if (a.start.x != b.start.x) return a.start.x < b.start.x;
    return a.start.y < b.start.y;
  });

  // Wall records only need where each segment came from; the segments go first.
  std::vector<SegmentPlace> places = prefaulted_list<SegmentPlace>(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) places[i] = {segments[i].entity, segments[i].index};
  std::vector<Segment>().swap(segments);

  std::vector<Wall> walls = prefaulted_list<Wall>(accepted.size());
  run_blocks(accepted.size(), 2048, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const WallCandidate& c = accepted[i];
      Wall& w = walls[i];
      char id[32];
      std::snprintf(id, sizeof id, "wall-%03zu", i + 1);
      w.id = id;
      w.start = c.start;
      w.end = c.end;
      w.thickness = c.thickness;
      w.height = options.wall_height_mm;
      for (std::uint32_t s : c.segments) {
        std::string sid = segment_id(entities, places[s]);
        if (std::find(w.source_ids.begin(), w.source_ids.end(), sid) == w.source_ids.end())
          w.source_ids.push_back(std::move(sid));
      }
      bool interior = false, exterior = false;
      for (std::uint32_t s : c.segments) {
        const int k = layer_kind[static_cast<std::size_t>(entities.list[first[places[s].entity]].layer)];
        interior = interior || (k & 1) != 0;
        exterior = exterior || (k & 2) != 0;
      }
      if (interior) {
        w.kind = "interior";
        w.kind_source = "layer-inner";
      } else if (exterior) {
        w.kind = "exterior";
        w.kind_source = "layer-exterior";
      }
      w.paired = c.paired;
      w.confirmed = c.paired && c.confidence >= 0.9 && c.length() >= 500;
      w.confidence = std::nearbyint(c.confidence * 1000) / 1000;
    }
  });
  return walls;
}

std::vector<Diagnostic> build_diagnostics(const std::vector<Wall>& walls, const std::string& declared_unit,
                                          bool confirmed) {
  std::vector<Diagnostic> out;
  if (!confirmed)
    out.push_back({"warning", "unit", "CAD单位为" + declared_unit + "且未声明，当前按毫米解析；请核对总尺寸"});
  if (walls.empty()) out.push_back({"blocking", "walls", "未识别到可用墙体线段"});
  std::size_t singles = 0;
  for (const Wall& w : walls)
    if (!w.paired) ++singles;
  if (singles > 0) out.push_back({"warning", "single-wall", std::to_string(singles) + "面墙由单线生成，使用设置的默认墙厚"});
  return out;
}

}  // namespace tarvik::cad
