// Layer classification and wall detection.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "layers.h"
#include "test_support.h"
#include "walls.h"

namespace tarvik::cad::test {
namespace {

// The four predicates run independently on each name, so flags can overlap: 家具墙 is both ignored
// and structural. "0" is structural only as the whole name, since "00" matches nothing, and letter
// case does not matter ("a-wall-new", "WALL").
TEST(Layers, token_rules) {
  struct Case {
    std::string name;
    bool ignored, structural, interior, exterior;
  } cases[] = {
      {"0", false, true, false, false},        {"00", false, false, false, false},
      {"WALL", false, true, false, false},     {"a-wall-new", false, true, false, false},
      {"墙体", false, true, false, false},     {"内墙", false, true, true, false},
      {"A-外墙", false, true, false, true},    {"partition", false, true, true, false},
      {"Ext_Wall", false, true, false, true},  {"家具墙", true, true, false, false},
      {"DIM-WALL", true, true, false, false},  {"furniture", true, false, false, false},
      {"Floor", true, false, false, false},    {"设备", true, false, false, false},
      {"OUTER", false, true, false, true},     {"hatch", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_ignored_layer(c.name), c.ignored) << c.name;
    EXPECT_EQ(is_structural_layer(c.name), c.structural) << c.name;
    EXPECT_EQ(is_interior_wall_layer(c.name), c.interior) << c.name;
    EXPECT_EQ(is_exterior_wall_layer(c.name), c.exterior) << c.name;
  }
  // Only the part after the last colon is dropped, so "A:B:3" keeps its inner colon. A colon in
  // first place stays, which keeps the id from becoming empty.
  EXPECT_EQ(source_entity_id("2A5:0"), "2A5");
  EXPECT_EQ(source_entity_id("A:B:3"), "A:B");
  EXPECT_EQ(source_entity_id(":3"), ":3");
  EXPECT_EQ(source_entity_id("2A5"), "2A5");
}

// Draws one line on y = 0 and its partner on y = gap, shifted along x by offset. Handles count up
// from 100 per entity, hence the ids 100:0 and 101:0 expected below.
DxfBuilder two_lines(const std::string& layer, double gap, double length = 3000, double offset = 0) {
  return std::move(DxfBuilder().line(0, 0, length, 0, layer).line(offset, gap, offset + length, gap, layer));
}

TEST(Walls, a_parallel_pair_becomes_one_wall_along_its_middle) {
  Analysis a = analyze_dxf(two_lines("WALL", 240));
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  ASSERT_EQ(a.doc["walls"].size(), 1u);
  const auto& w = a.doc["walls"][0];
  // Comparing the dumped text fixes key order and number format as well as the values. A point's
  // length is its distance from the origin: sqrt(3000² + 120²) = 3002.399.
  EXPECT_EQ(w.dump(),
            R"({"id":"wall-001","startMm":{"x":0,"y":120,"length":120},"endMm":{"x":3000,"y":120,)"
            R"("length":3002.3990407672327},"thicknessMm":240,"heightMm":2800,"kind":"exterior",)"
            R"("kindSource":"default-exterior","status":"confirmed","confidence":0.99,)"
            R"("sourceEntityIds":["100:0","101:0"],"sourceMode":"paired","locked":false,"visible":true})");
  EXPECT_EQ(a.report["wallCount"], 1);
  EXPECT_EQ(a.report["confirmedWallCount"], 1);
  EXPECT_EQ(a.report["candidateWallCount"], 0);
  EXPECT_EQ(a.report["pairedWallCount"], 1);
  EXPECT_EQ(a.report["diagnostics"].size(), 0u);
}

// The refused sizes each change one value of the accepted pair (gap 240, length 3000): gap 700,
// gap 40 or length 600. In the twice-drawn case four lines offer several pairs, which must
// collapse to one wall.
TEST(Walls, geometry_and_layer_cases) {
  struct Case {
    std::string name;
    DxfBuilder drawing;
    std::size_t walls;
    std::string kind, kind_source;
  } cases[] = {
      {"interior layer", two_lines("内墙", 240), 1, "interior", "layer-inner"},
      {"exterior layer", two_lines("A-外墙", 240), 1, "exterior", "layer-exterior"},
      {"ignored 家具墙", two_lines("家具墙", 240), 0, "", ""},
      {"ignored DIM-WALL", two_lines("DIM-WALL", 240), 0, "", ""},
      {"non-structural layer", two_lines("HATCH", 240), 0, "", ""},
      {"700 apart", two_lines("WALL", 700), 0, "", ""},
      {"40 apart", two_lines("WALL", 40), 0, "", ""},
      {"600 long", two_lines("WALL", 240, 600), 0, "", ""},
      {"drawn twice", two_lines("WALL", 240).line(0, 0, 3000, 0, "WALL").line(0, 240, 3000, 240, "WALL"), 1,
       "exterior", "default-exterior"},
      {"rectangle on layer 0",
       std::move(DxfBuilder().polyline({{0, 0}, {3000, 0}, {3000, 240}, {0, 240}}, true, "0")), 1, "exterior",
       "default-exterior"},
      {"interior wins over exterior",
       std::move(DxfBuilder().line(0, 0, 3000, 0, "外墙").line(0, 240, 3000, 240, "内墙")), 1, "interior",
       "layer-inner"},
  };
  for (Case& c : cases) {
    Analysis a = analyze_dxf(c.drawing);
    ASSERT_EQ(a.run.code, 0) << c.name << a.run.err;
    ASSERT_EQ(a.doc["walls"].size(), c.walls) << c.name;
    // Finding no wall is not a failed run: the exit code stays 0 and one blocking diagnostic
    // appears in both outputs. There is no walls[0] to inspect, hence the continue.
    if (c.walls == 0) {
      ASSERT_EQ(a.doc["diagnostics"].size(), 1u);
      EXPECT_EQ(a.doc["diagnostics"][0]["code"], "walls");
      EXPECT_EQ(a.doc["diagnostics"][0]["severity"], "blocking");
      EXPECT_EQ(a.report["diagnostics"], a.doc["diagnostics"]);
      continue;
    }
    EXPECT_EQ(a.doc["walls"][0]["kind"], c.kind) << c.name;
    EXPECT_EQ(a.doc["walls"][0]["kindSource"], c.kind_source) << c.name;
  }
}

// A polyline's edges are numbered after its handle, so the long sides are 100:0 and 100:2. They
// run in opposite directions, (0,0) to (3000,0) and (3000,240) to (0,240), so pairing must not
// depend on the drawing direction.
TEST(Walls, a_rectangle_pairs_its_long_sides) {
  Analysis a = analyze_dxf(DxfBuilder().polyline({{0, 0}, {3000, 0}, {3000, 240}, {0, 240}}, true, "0"));
  ASSERT_EQ(a.run.code, 0);
  const auto& w = a.doc["walls"][0];
  EXPECT_EQ(w["sourceEntityIds"].dump(), R"(["100:0","100:2"])");
  EXPECT_EQ(w["thicknessMm"], 240);
}

// The second line starts 240 away and ends about 240 + 104.7 = 344.7 away. A tilt of 20 over 3000,
// about 0.38 degrees, still pairs in uneven_distances_lower_the_confidence.
TEST(Walls, lines_two_degrees_apart_do_not_pair) {
  const double a = 2 * std::numbers::pi / 180;
  Analysis r = analyze_dxf(DxfBuilder().line(0, 0, 3000, 0, "WALL").line(0, 240, 3000 * std::cos(a), 240 + 3000 * std::sin(a), "WALL"));
  EXPECT_EQ(r.doc["walls"].size(), 0u);
}

// The lines cover x 0 to 3000 and 1500 to 4500, so the wall runs from 1500 to 3000, at y = 240 / 2
// = 120.
TEST(Walls, an_offset_pair_covers_only_the_overlap) {
  Analysis a = analyze_dxf(two_lines("WALL", 240, 3000, 1500));
  ASSERT_EQ(a.doc["walls"].size(), 1u);
  const auto& w = a.doc["walls"][0];
  EXPECT_EQ(w["startMm"]["x"], 1500);
  EXPECT_EQ(w["startMm"]["y"], 120);
  EXPECT_EQ(w["endMm"]["x"], 3000);
}

TEST(Walls, uneven_distances_lower_the_confidence) {
  // End distances 230 and 250: gap 240, confidence 0.99 - 20/240.
  Analysis a = analyze_dxf(DxfBuilder().line(0, 0, 3000, 0, "WALL").line(0, 230, 3000, 250, "WALL"));
  ASSERT_EQ(a.doc["walls"].size(), 1u);
  const auto& w = a.doc["walls"][0];
  // Confidence is rounded to three decimals: 0.99 - 0.08333 = 0.90667, which becomes 907 / 1000.
  EXPECT_EQ(w["confidence"].get<double>(), std::nearbyint((0.99 - 20.0 / 240) * 1000) / 1000);
  EXPECT_EQ(w["confidence"].get<double>(), 0.907);
  EXPECT_EQ(w["status"], "confirmed");
}

TEST(Walls, single_lines_become_walls_only_when_asked) {
  DxfBuilder d = two_lines("WALL", 240);
  // This line lies 4760 from the nearer line of the pair, too far to pair, so it can become a wall
  // only by itself.
  d.line(0, 5000, 5000, 5000, "WALL");
  Analysis off = analyze_dxf(d);
  EXPECT_EQ(off.doc["walls"].size(), 1u);

  Analysis on = analyze_dxf(d, R"({"includeSingleLineWalls":true})");
  ASSERT_EQ(on.doc["walls"].size(), 2u);
  const auto& s = on.doc["walls"][1];  // sorted by start x, then y: (0,120) before (0,5000)
  EXPECT_EQ(s["sourceMode"], "single");
  // No thickness was passed, so 120 is the default. A confidence of 0.58 leaves the wall a
  // candidate, where 0.907 was confirmed above.
  EXPECT_EQ(s["thicknessMm"], 120);
  EXPECT_EQ(s["confidence"], 0.58);
  EXPECT_EQ(s["status"], "candidate");
  EXPECT_EQ(s["sourceEntityIds"].dump(), R"(["102:0"])");
  EXPECT_EQ(on.report["singleWallCount"], 1);
  EXPECT_EQ(on.report["candidateWallCount"], 1);
  ASSERT_EQ(on.doc["diagnostics"].size(), 1u);
  EXPECT_EQ(on.doc["diagnostics"][0]["code"], "single-wall");
  EXPECT_EQ(on.doc["diagnostics"][0]["message"], "1面墙由单线生成，使用设置的默认墙厚");

  // With a thickness of 500 the single line yields no wall, and only the pair remains.
  Analysis thick = analyze_dxf(d, R"({"includeSingleLineWalls":true,"singleWallThicknessMm":500})");
  EXPECT_EQ(thick.doc["walls"].size(), 1u);
}

TEST(Walls, ids_are_numbered_in_start_order_with_three_digits) {
  DxfBuilder d;
  // Drawn from right to left, so numbering by drawing order would fail. Partners are 200 apart and
  // neighbouring walls 1800, so only partners pair: i = 3 gives lines at 6000 and 6200, a wall at
  // 6100 and the id wall-004.
  for (int i = 11; i >= 0; --i) d.line(i * 2000, 0, i * 2000, 3000, "WALL").line(i * 2000 + 200, 0, i * 2000 + 200, 3000, "WALL");
  Analysis a = analyze_dxf(d, R"({"wallHeightMm":3000.5})");
  ASSERT_EQ(a.doc["walls"].size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "wall-%03zu", i + 1);
    EXPECT_EQ(a.doc["walls"][i]["id"], id);
    EXPECT_EQ(a.doc["walls"][i]["startMm"]["x"], static_cast<double>(i * 2000 + 100));
    EXPECT_EQ(a.doc["walls"][i]["heightMm"], 3000.5);
    // Vertical segments point to +y.
    EXPECT_EQ(a.doc["walls"][i]["startMm"]["y"], 0);
  }
}

// A seeded plan with walls, near-duplicates, skewed and crossing lines, for comparing
// the indexed search with the plain pair loop.
Entities random_plan(unsigned seed, int walls, double extent = 40000) {
  std::mt19937 rng(seed);
  // Gaps from 30 to 700 and lengths from 200 up fall on both sides of what pairing accepts, so the
  // plan also holds lines that must stay unpaired.
  std::uniform_real_distribution<double> pos(0, extent), len(200, 6000), thick(30, 700), jitter(-15, 15);
  std::uniform_int_distribution<int> kind(0, 9);
  Entities e;
  e.layer_names = {"WALL"};
  unsigned handle = 1;
  auto add = [&](double x1, double y1, double x2, double y2) {
    Entity en;
    en.handle = handle;
    en.id = std::to_string(handle++);
    en.points = {{x1, y1}, {x2, y2}};
    e.list.push_back(en);
  };
  for (int i = 0; i < walls; ++i) {
    const double x = pos(rng), y = pos(rng), l = len(rng), t = thick(rng);
    const int k = kind(rng);
    // Four in ten lines are horizontal, four vertical, and the rest (k of 8 or 9) get a random
    // angle up to slightly more than half a turn.
    const double ang = k < 4 ? 0 : k < 8 ? std::numbers::pi / 2 : std::uniform_real_distribution<double>(0, 3.2)(rng);
    const double dx = std::cos(ang), dy = std::sin(ang);
    add(x, y, x + dx * l, y + dy * l);
    // The partner is moved by t at right angles to the first line. Jitter shifts its start in x
    // and its end in y, so a horizontal or vertical pair is tilted at one end and shortened or
    // lengthened at the other.
    add(x - dy * t + jitter(rng), y + dx * t, x - dy * t + dx * l, y + dx * t + dy * l + jitter(rng));
    // A near-duplicate of the first line, 5 higher and covering 80% of it, gives duplicate removal
    // something to drop.
    if (k == 9) add(x, y + 5, x + dx * l * 0.8, y + dy * l * 0.8 + 5);
  }
  return e;
}

TEST(Walls, indexed_pairing_and_duplicate_removal_match_the_plain_loops) {
  // The last plans are large enough for both searches to be split over several threads, and
  // the last for their grids and the ranking to be built on several threads as well.
  struct Plan {
    unsigned seed;
    int walls;
    double extent;
  };
  for (auto [seed, walls, extent] : {Plan{1, 600, 40000}, {2, 600, 40000}, {3, 600, 40000}, {4, 3000, 40000},
                                     {5, 9000, 100000}}) {
    const Entities plan = random_plan(seed, walls, extent);
    const auto segs = build_segments(plan);
    // The plain loop is the reference and the indexed search must reproduce it, order included.
    // Values are compared exactly, without a tolerance.
    const auto plain = pair_segments(segs, false);
    const auto fast = pair_segments(segs, true);
    ASSERT_EQ(plain.size(), fast.size()) << seed;
    // The size checks keep the comparison from passing on empty or small results. In the 9000-wall
    // plan both the segments and the pairs must exceed 2 * 8192 = 16384.
    ASSERT_GT(plain.size(), 100u);
    if (walls == 9000) {
      ASSERT_GT(segs.size(), 2 * 8192u);
      ASSERT_GT(plain.size(), 2 * 8192u);
    }
    for (std::size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(plain[i].segments, fast[i].segments);
      EXPECT_EQ(plain[i].start.x, fast[i].start.x);
      EXPECT_EQ(plain[i].confidence, fast[i].confidence);
    }
    // Both calls receive the plain pairs, so a difference here can come only from duplicate
    // removal.
    const auto d_plain = remove_duplicates(plain, false);
    const auto d_fast = remove_duplicates(plain, true);
    ASSERT_EQ(d_plain.size(), d_fast.size());
    ASSERT_LT(d_plain.size(), plain.size());
    for (std::size_t i = 0; i < d_plain.size(); ++i) EXPECT_EQ(d_plain[i].segments, d_fast[i].segments);
  }
}

// The grid's cells stay bounded however far apart the segments lie: near the largest doubles
// the extent's area overflows and its span can too (the program refuses such drawings first;
// the search itself must still not step outside its cells).
TEST(Walls, the_grids_stay_bounded_on_extreme_extents) {
  // At 1e15 nothing overflows; at 1e200 the area does, being near 4e400. At 8e307 the span of
  // 1.6e308 still fits in a double, while at 1.7e308 it becomes infinite.
  for (double far : {1e15, 1e200, 8e307, 1.7e308}) {
    Entities plan = random_plan(7, 300);
    unsigned handle = 10000;
    // Lengths in proportion: 3000 mm added to 1e300 is lost to rounding.
    for (double x : {far, -far}) {
      Entity en;
      en.handle = handle;
      en.id = std::to_string(handle++);
      // One pair of long lines goes to each far corner, (far, far) and (-far, -far), while the 300
      // ordinary walls stay near the origin, so the grid must cover both scales.
      en.points = {{x, x}, {x / 2, x}};
      plan.list.push_back(en);
      en.id = std::to_string(handle++);
      en.points = {{x, x * 0.999}, {x / 2, x * 0.999}};
      plan.list.push_back(en);
    }
    const auto segs = build_segments(plan);
    const auto plain = pair_segments(segs, false);
    const auto fast = pair_segments(segs, true);
    ASSERT_EQ(plain.size(), fast.size()) << far;
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i].segments, fast[i].segments) << far;
    EXPECT_EQ(remove_duplicates(plain, false).size(), remove_duplicates(plain, true).size()) << far;
  }
}

}  // namespace
}  // namespace tarvik::cad::test
