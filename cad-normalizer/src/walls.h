#pragma once
// Wall detection: parallel segment pairs on structural layers become centre lines.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "entities.h"

namespace tarvik::cad {

struct AnalyzeOptions {
  std::optional<std::string> source_unit;  // null, blank or "auto": the declared unit
  double single_wall_thickness_mm = 120;
  double wall_height_mm = 2800;
  bool include_single_line_walls = false;
};

struct Segment {
  std::uint32_t entity = 0;  // index into Entities::list
  std::uint32_t index = 0;   // position along the polyline
  Point a, b;
  Point direction;
  double length = 0;
  // The direction turned a quarter to the left; made when needed, which keeps segments small.
  Point normal() const { return {-direction.y, direction.x}; }
};

// The one or two segments a candidate comes from (indices into the segment list), inline.
struct SegmentRefs {
  std::uint32_t ids[2] = {0, 0};
  std::uint32_t count = 0;
  SegmentRefs() = default;
  SegmentRefs(std::initializer_list<std::uint32_t> list) {
    for (std::uint32_t v : list)
      if (count < 2) ids[count++] = v;
  }
  const std::uint32_t* begin() const { return ids; }
  const std::uint32_t* end() const { return ids + count; }
  bool operator==(const SegmentRefs& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
};

struct WallCandidate {
  Point start, end;
  double thickness = 0;
  double confidence = 0;
  SegmentRefs segments;
  bool paired = true;
  double length() const;
};

struct Wall {
  std::string id;
  Point start, end;
  double thickness = 0;
  double height = 0;
  const char* kind = "exterior";
  const char* kind_source = "default-exterior";
  bool confirmed = false;
  double confidence = 0;
  std::vector<std::string> source_ids;
  bool paired = true;
};

struct Diagnostic {
  const char* severity;
  const char* code;
  std::string message;
};

// Segments of the wall-source entities, canonically oriented, at least 180 mm long.
std::vector<Segment> build_segments(const Entities& entities);

// Paired candidates in the order the pair loop finds them. `indexed` prunes pairs with
// an angle and grid index; the brute-force form is kept as the reference.
std::vector<WallCandidate> pair_segments(const std::vector<Segment>& segments, bool indexed = true);

// Keeps the best of overlapping candidates, in confidence-then-length order.
std::vector<WallCandidate> remove_duplicates(std::vector<WallCandidate> candidates, bool indexed = true);

bool looks_like_architectural_wall(const WallCandidate& c);
double direction_similarity(const WallCandidate& k, const WallCandidate& c);
double centerline_distance(const WallCandidate& k, const WallCandidate& c);
double endpoint_overlap(const WallCandidate& k, const WallCandidate& c);

std::vector<Wall> detect_walls(const Entities& entities, const AnalyzeOptions& options);

std::vector<Diagnostic> build_diagnostics(const std::vector<Wall>& walls, const std::string& declared_unit,
                                          bool confirmed);

// "2A5:3" -> "2A5": the text before the last colon when the colon is not the first character.
std::string source_entity_id(const std::string& source_id);

}  // namespace tarvik::cad
