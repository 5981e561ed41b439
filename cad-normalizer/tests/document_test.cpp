// The documents written in pieces on several threads are the ones one thread writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "document_writer.h"
#include "json_text.h"
#include "parallel.h"
#include "test_support.h"

namespace tarvik::cad::test {
namespace {

// Enough entities and walls for the pieces to go round their buffers several times.
struct Plan {
  // doc.entities points at this member, so a Plan must stay at one address. A copy would still
  // point into the old one, which is why make_plan hands it out in a unique_ptr.
  Entities entities;
  DocumentInput doc;
};

// The same arguments give the same plan within one build. With walls asked for, entity_count must
// be above zero, because the source ids are picked by a remainder of it.
std::unique_ptr<Plan> make_plan(std::size_t entity_count, std::size_t wall_count, unsigned seed) {
  auto plan = std::make_unique<Plan>();
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coord(-1e6, 1e6);
  std::uniform_int_distribution<int> points(2, 9);
  Entities& e = plan->entities;
  // Text outside ASCII and angle brackets make the writer's escaping matter in the layer names
  // too.
  e.layer_names = {"WALL", "内墙", "A<B>"};
  e.list.resize(entity_count);
  for (std::size_t i = 0; i < entity_count; ++i) {
    Entity& en = e.list[i];
    en.handle = 0x100 + i;
    en.id = handle_to_id(en.handle);
    en.kind = static_cast<EntityKind>(i % 4);
    en.layer = static_cast<std::int32_t>(i % 3);
    en.color_index = static_cast<std::int16_t>(i % 256);
    en.closed = i % 5 == 0;
    en.ignored = i % 7 == 0;
    std::vector<Point> p(static_cast<std::size_t>(points(rng)));
    // Every eleventh entity gets whole-number y values, so numbers with and without a fraction are
    // both written.
    for (Point& q : p) q = {coord(rng), i % 11 == 0 ? std::round(coord(rng)) : coord(rng)};
    en.points = p;
  }
  DocumentInput& d = plan->doc;
  d.file_name = "plan.dxf";
  d.format = "dxf";
  d.cad_version = "AC1032";
  d.source_unit = "Millimeters";
  d.confirmed = true;
  d.entities = &e;
  // Bounds and layers are taken from the entities, so these calls must follow the loop that fills
  // them.
  d.bounds = compute_bounds(e);
  d.layers = summarize_layers(e);
  d.walls.resize(wall_count);
  for (std::size_t i = 0; i < wall_count; ++i) {
    Wall& w = d.walls[i];
    w.id = "wall-" + std::to_string(i + 1);
    w.start = {coord(rng), coord(rng)};
    w.end = {coord(rng), coord(rng)};
    // Runs from 120 to 122 in steps of a half: wall 3 gets 121.5.
    w.thickness = 120 + static_cast<double>(i % 5) * 0.5;
    w.height = 2800;
    w.confirmed = i % 2 == 0;
    w.paired = i % 3 != 0;
    w.confidence = 0.7 + static_cast<double>(i % 30) / 100;
    // The two sources are usually different entities but may be the same one: with 600 entities,
    // wall 100 gives 100 and 700 % 600 = 100, told apart only by ":0" and ":1".
    w.source_ids = {e.list[i % entity_count].id + ":0", e.list[(i * 7) % entity_count].id + ":1"};
  }
  d.diagnostics = build_diagnostics(d.walls, "Millimeters", true);
  return plan;
}

// What writing gives: the document, or "error: " and the message.
std::string written(const DocumentInput& doc, const fs::path& file, bool on_threads = true) {
  try {
    write_cad_document(file, doc, on_threads);
  } catch (const std::exception& e) {
    // Turning the exception into text lets a failed write be compared like a document, message
    // included.
    return std::string("error: ") + e.what();
  }
  return read_file(file);
}

std::string written_on_one_thread(const DocumentInput& doc, const fs::path& file) {
  return written(doc, file, false);
}

// The same with the pools busy: a call made while a pool is busy runs its tasks on the
// calling thread.
std::string written_with_pools_busy(const DocumentInput& doc, const fs::path& file) {
  std::string text;
  // The outer call occupies the side pool and the inner one the other pool, so the writer finds
  // both taken.
  run_parallel_on(WorkerPool::side(), 2, [&](std::size_t i) {
    if (i == 0)
      run_parallel(2, [&](std::size_t k) {
        // Only one task writes to the shared string; the others exist just to make the calls
        // parallel.
        if (k == 0) text = written(doc, file);
      });
  });
  return text;
}

// Out of line: inlined with a list of known length, GCC warns about the branch for short lists.
[[gnu::noinline]] void set_points(Entity& e, const std::vector<Point>& points) { e.points = points; }

// Items of the entities array as the writer's calls give them, or "error: " and the message.
std::string entity_items(const std::vector<Entity>& list, const std::vector<std::string>& layer_json, bool quick) {
  JsonWriter w(true);
  try {
    w.begin_object();
    w.key("entities");
    w.begin_array();
    // The layer name comes as finished JSON text, looked up by the entity's layer index. With
    // quick false the plain writer calls are used, and that result is the reference.
    for (const Entity& e : list) write_entity(w, e, layer_json[static_cast<std::size_t>(e.layer)], quick);
    w.end_array();
    w.end_object();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return w.buffer();
}

TEST(Document, entities_put_together_from_pieces_read_as_the_calls_write_them) {
  const auto plan = make_plan(3000, 0, 13);
  std::vector<std::string> layer_json;
  // The names are escaped once per layer, in list order, so that a layer index finds its text.
  for (const std::string& name : plan->entities.layer_names) append_string(layer_json.emplace_back(), name);
  // A copy, so the odd values below leave the plan as it was made.
  std::vector<Entity> list(plan->entities.list.begin(), plan->entities.list.end());
  // Out of the ordinary: no points, one point, more points than the quick way takes, ids
  // that need escaping, numbers at the ends of their range and negative zero.
  const std::vector<Point> none, one{{-0.0, 0}}, many(400, Point{1e-7, -123456789.123}),
      ends{{1e300, -1e-300}, {5e-324, 0.1}, {1e15, 999999999999999.9}};
  // Each oddity gets an entity of its own, with ordinary ones after them, so a slip in one item
  // also shows in how the next begins.
  set_points(list[1], none);
  set_points(list[2], one);
  set_points(list[3], many);
  list[4].id = "A\"<墙>";
  set_points(list[5], ends);
  // The lowest 16-bit value, which is also the longest text a colour index can have.
  list[6].color_index = -32768;
  EXPECT_EQ(entity_items(list, layer_json, true), entity_items(list, layer_json, false));
  // No item, a single item and a pair show that commas stand only between items.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    std::vector<Entity> few(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(entity_items(few, layer_json, true), entity_items(few, layer_json, false)) << n;
  }
  const std::vector<Point> infinite{{1, std::numeric_limits<double>::infinity()}};
  set_points(list[7], infinite);
  const std::string failed = entity_items(list, layer_json, true);
  // Without this check the comparison below would also pass if both ways wrote the infinite number
  // without complaint.
  EXPECT_EQ(failed.rfind("error: ", 0), 0u);
  EXPECT_EQ(failed, entity_items(list, layer_json, false));
}

std::string wall_items(const std::vector<Wall>& list, bool quick) {
  JsonWriter w(true);
  try {
    w.begin_object();
    w.key("walls");
    w.begin_array();
    for (const Wall& wall : list) write_wall(w, wall, quick);
    w.end_array();
    w.end_object();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return w.buffer();
}

TEST(Document, walls_put_together_from_pieces_read_as_the_calls_write_them) {
  const auto plan = make_plan(100, 2000, 17);
  std::vector<Wall> list = plan->doc.walls;
  list[1].source_ids.clear();
  list[2].source_ids = {"A\"<墙>:0"};
  // 300 ids of 9 characters make 2700 characters before quotes and commas, far more than an
  // ordinary wall with its two ids.
  list[3].source_ids.assign(300, "ABCDEF:12");
  list[4].kind = "interior";
  list[4].kind_source = "layer-inner";
  list[5].start = {-0.0, 1e300};
  list[6].confidence = 1e-7;
  // U+2028 is a line separator, a character outside ASCII in a field that otherwise holds plain
  // text.
  list[7].id = "wall-\u2028";
  EXPECT_EQ(wall_items(list, true), wall_items(list, false));
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    std::vector<Wall> few(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(wall_items(few, true), wall_items(few, false)) << n;
  }
  // JSON has no form for NaN, so both ways must refuse it, and with the same message.
  list[8].thickness = std::numeric_limits<double>::quiet_NaN();
  const std::string failed = wall_items(list, true);
  EXPECT_EQ(failed.rfind("error: ", 0), 0u);
  EXPECT_EQ(failed, wall_items(list, false));
}

TEST(Document, pieces_written_on_threads_give_one_threads_text) {
  TempDir dir;
  // From a single entity without walls up to sizes that need many pieces; the entity count also
  // serves as the seed.
  for (auto [entities, walls] : {std::pair<std::size_t, std::size_t>{1, 0}, {600, 300}, {20000, 9000}}) {
    const auto plan = make_plan(entities, walls, static_cast<unsigned>(entities));
    const std::string threads = written(plan->doc, dir / "threads.json");
    const std::string one = written_on_one_thread(plan->doc, dir / "one.json");
    const std::string busy = written_with_pools_busy(plan->doc, dir / "busy.json");
    ASSERT_EQ(threads.size(), one.size()) << entities;
    // Compared as a truth value so that a failure does not print two very large texts. The size
    // check before it stops the test early when lengths differ.
    EXPECT_TRUE(threads == one) << entities;
    EXPECT_TRUE(busy == one) << entities;
    // The text is whole JSON with every item in order.
    const auto j = nlohmann::json::parse(threads);
    ASSERT_EQ(j["entities"].size(), entities);
    ASSERT_EQ(j["walls"].size(), walls);
    // Ids differ from entity to entity, so a piece that is lost, repeated or out of place shows up
    // at its first wrong index.
    for (std::size_t i = 0; i < entities; ++i) ASSERT_EQ(j["entities"][i]["id"], plan->entities.list[i].id) << i;
    for (std::size_t i = 0; i < walls; ++i) ASSERT_EQ(j["walls"][i]["id"], plan->doc.walls[i].id) << i;
  }
}

TEST(Document, a_number_that_cannot_be_written_fails_the_same_way_and_leaves_no_file) {
  TempDir dir;
  auto plan = make_plan(30000, 100, 5);
  // The first, an inner and the last entity, so the failure falls at the start, in the middle and
  // at the end of the work.
  for (std::size_t bad : {std::size_t{0}, std::size_t{12345}, std::size_t{29999}}) {
    // Index 1 exists because make_plan gives each entity at least two points. The bounds were
    // computed earlier, so the bad number sits in the entity alone.
    Point& p = const_cast<Point&>(plan->entities.list[bad].points[1]);
    const Point kept = p;
    p.y = std::numeric_limits<double>::quiet_NaN();
    const std::string threads = written(plan->doc, dir / "bad.json");
    const std::string one = written_on_one_thread(plan->doc, dir / "bad.json");
    const std::string busy = written_with_pools_busy(plan->doc, dir / "bad.json");
    EXPECT_EQ(threads.rfind("error: ", 0), 0u) << bad;
    EXPECT_EQ(threads, one) << bad;
    EXPECT_EQ(busy, one) << bad;
    EXPECT_FALSE(fs::exists(dir / "bad.json")) << bad;
    // The folder must be quite empty, which also rules out a temporary file under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0) << bad;
    // Put back so that each round has a single bad number and its message can come from nowhere
    // else.
    p = kept;
  }
}

TEST(Document, a_stream_left_before_its_walls_leaves_no_file) {
  TempDir dir;
  const auto plan = make_plan(30000, 0, 9);
  // Run 0 lets the stream go at the end of its block; the later runs destroy it while an exception
  // is passing. Neither way calls finish.
  for (int run = 0; run < 3; ++run) {
    try {
      CadDocumentStream stream(dir / "doc.json", plan->doc);
      // What a failed wall search does: the stream goes without being finished.
      if (run > 0) throw std::runtime_error("walls");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0) << run;
  }
}

TEST(Document, a_stream_into_a_missing_folder_fails_as_one_writer_does) {
  TempDir dir;
  const auto plan = make_plan(30000, 10, 11);
  const std::string one = written_on_one_thread(plan->doc, dir / "missing" / "doc.json");
  EXPECT_EQ(one.rfind("error: ", 0), 0u);
  std::string streamed;
  try {
    // The failure may come from the constructor or from finish; both lie inside the try. If
    // neither threw, the text would stay empty and the comparison would fail.
    CadDocumentStream stream(dir / "missing" / "doc.json", plan->doc);
    stream.finish();
  } catch (const std::exception& e) {
    streamed = std::string("error: ") + e.what();
  }
  EXPECT_EQ(streamed, one);
}

}  // namespace
}  // namespace tarvik::cad::test
