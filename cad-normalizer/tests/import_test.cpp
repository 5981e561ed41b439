// Drawing import, units and entity flattening, end to end through the program.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "entities.h"
#include "test_support.h"

namespace tarvik::cad::test {
namespace {

// Degrees turn into radians through kPi / 180 in the arc test below, which compares points with
// EXPECT_EQ; a shorter literal for pi would change the last bits and break that comparison.
constexpr double kPi = std::numbers::pi;

// Each row runs the program on a line ending at x = 1000 and follows the unit into both JSON
// files. The sourceUnit option sets the scale over the header value, while the reported name stays
// the header's: with $INSUNITS 4 and "METER", x becomes 1000 * 1000 = 1000000 and sourceUnit is
// still Millimeters. Letter case and an inner space in the option do not matter, but a tab does,
// so "cm\t" ends in code 2.
TEST(Import, unit_resolution_end_to_end) {
  struct Case {
    std::optional<int> insunits;
    std::string options;
    int code;
    std::string source_unit;
    bool confirmed;
    double x_of_1000;  // where the drawing's x = 1000 lands, in mm
    std::string err;
  } cases[] = {
      {4, "", 0, "Millimeters", true, 1000, ""},
      {0, "", 0, "Unitless", false, 1000, ""},
      {0, R"({"sourceUnit":"mm"})", 0, "Unitless", true, 1000, ""},
      {0, R"({"sourceUnit":"unitless"})", 0, "Unitless", true, 1000, ""},
      {std::nullopt, "", 0, "Unitless", false, 1000, ""},
      {6, "", 0, "Meters", true, 1000000, ""},
      {1, "", 0, "Inches", true, 25400, ""},
      {4, R"({"sourceUnit":"Centi Meters"})", 0, "Millimeters", true, 10000, ""},
      {4, R"({"sourceUnit":"METER"})", 0, "Millimeters", true, 1000000, ""},
      {4, R"({"sourceUnit":"cm\t"})", 2, "", false, 0, "无法识别CAD单位Millimeters，请手动选择源单位\n"},
      {4, R"({"sourceUnit":"furlong"})", 2, "", false, 0, "无法识别CAD单位Millimeters，请手动选择源单位\n"},
      {19, "", 2, "", false, 0, "无法识别CAD单位LightYears，请手动选择源单位\n"},
      {19, R"({"sourceUnit":"m"})", 0, "LightYears", true, 1000000, ""},
      {99, "", 2, "", false, 0, "无法识别CAD单位99，请手动选择源单位\n"},
  };
  // In the error text a known header unit without a default scale appears by name (19) and an
  // unknown one by its number (99). Unit 19 becomes readable once the option supplies m.
  for (const Case& c : cases) {
    Analysis a = analyze_dxf(DxfBuilder().insunits(c.insunits).line(0, 0, 1000, 0, "X"), c.options);
    // A drawing without $INSUNITS shows up as -1 in the trace, apart from an explicit 0.
    SCOPED_TRACE(c.options + " insunits " + std::to_string(c.insunits.value_or(-1)));
    ASSERT_EQ(a.run.code, c.code) << a.run.err;
    // A failed run leaves doc and report as null JSON, so the field checks further down must be
    // skipped.
    if (c.code != 0) {
      EXPECT_EQ(a.run.err, c.err);
      continue;
    }
    EXPECT_EQ(a.doc["coordinateSystem"]["sourceUnit"], c.source_unit);
    EXPECT_EQ(a.report["units"], c.source_unit);
    EXPECT_EQ(a.doc["coordinateSystem"]["confirmed"], c.confirmed);
    EXPECT_EQ(a.doc["entities"][0]["points"][1]["x"].get<double>(), c.x_of_1000);
    const auto& diags = a.doc["diagnostics"];
    // The lone line on layer X never makes a wall, so the walls diagnostic is expected in each
    // successful row. An undeclared unit puts its warning in front of it; a confirmed unit must
    // leave it as the only entry.
    if (!c.confirmed) {
      ASSERT_GE(diags.size(), 2u);
      EXPECT_EQ(diags[0]["code"], "unit");
      EXPECT_EQ(diags[0]["severity"], "warning");
      EXPECT_EQ(diags[0]["message"], "CAD单位为" + c.source_unit + "且未声明，当前按毫米解析；请核对总尺寸");
      EXPECT_EQ(diags[1]["code"], "walls");
    } else {
      ASSERT_EQ(diags.size(), 1u);
      EXPECT_EQ(diags[0]["code"], "walls");
    }
  }
}

// The expected counts fit steps of at most 10° with no fewer than 8 segments: 20° would need 2
// steps but gets 8, so 9 points; 95° needs 10 steps, so 11 points; a full circle needs 36, so 37.
TEST(Import, arcs_circles_and_polylines_flatten_as_specified) {
  DxfBuilder b;
  b.layer("L3", 3)
      .arc(0, 0, 100, 350, 10)                               // across 0°: 20° -> 9 points
      .arc(0, 0, 100, 0, 95)                                 // 95° -> 11 points
      .circle(5, 5, 10)                                      // 37 points, closed
      .polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true)  // 5 points, last = first
      .polyline({{0, 0}, {10, 0}}, true)                     // closed with two vertices: 2 points
      .polyline({{7, 7}}, false)                             // one vertex: left out
      .line(0, 0, 1, 1, "L3")                                // colour from layer 3
      .line(0, 0, 1, 1, "L3", 1)                             // own colour 1
      .line(0, 0, 1, 1, "NOWHERE");                          // undefined layer: colour 7
  Analysis a = analyze_dxf(b);
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  const auto& e = a.doc["entities"];
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e[0]["type"], "ARC");
  EXPECT_EQ(e[0]["points"].size(), 9u);
  EXPECT_FALSE(e[0]["closed"].get<bool>());
  EXPECT_EQ(e[1]["points"].size(), 11u);
  EXPECT_EQ(e[2]["type"], "CIRCLE");
  EXPECT_EQ(e[2]["points"].size(), 37u);
  EXPECT_TRUE(e[2]["closed"].get<bool>());
  EXPECT_EQ(e[3]["points"].size(), 5u);
  // Whole point objects are compared, so the repeated corner has to match the first in every
  // stored field, not just in x and y.
  EXPECT_EQ(e[3]["points"][4], e[3]["points"][0]);
  EXPECT_TRUE(e[3]["closed"].get<bool>());
  EXPECT_EQ(e[4]["points"].size(), 2u);
  EXPECT_EQ(e[5]["colorIndex"], 3);
  EXPECT_EQ(e[6]["colorIndex"], 1);
  EXPECT_EQ(e[7]["colorIndex"], 7);
  // Ids are the builder's handles in hex, given out in call order from 100. The layer() call draws
  // on a separate counter, so the first arc still gets 100.
  EXPECT_EQ(e[0]["id"], "100");
  EXPECT_EQ(e[4]["id"], "104");
  EXPECT_EQ(e[5]["id"], "106");  // the one-vertex polyline 105 is gone

  // The arc across 0° starts at 350° and ends at 370°, bit for bit as the formula gives.
  const double start = 350 * (kPi / 180), end = 10 * (kPi / 180) + 2 * kPi;
  // The end angle (10°) lies below the start (350°), so a full turn is added to keep the sweep at
  // +20°. In the step formula the double product comes before / 8; computing i / 8 on its own
  // would be integer division and give 0 until i is 8.
  for (int i = 0; i <= 8; ++i) {
    const double ang = start + (end - start) * i / 8;
    EXPECT_EQ(e[0]["points"][i]["x"].get<double>(), 100 * std::cos(ang)) << i;
    EXPECT_EQ(e[0]["points"][i]["y"].get<double>(), 100 * std::sin(ang)) << i;
  }
  // The stored length must equal the root of the sum of the stored squares exactly, so no
  // tolerance is used.
  const auto& p = e[0]["points"][3];
  const double x = p["x"].get<double>(), y = p["y"].get<double>();
  EXPECT_EQ(p["length"].get<double>(), std::sqrt(x * x + y * y));
}

// Centring the circle on the origin makes each point's length equal the radius: 1000 m times 1000
// is 1e6 mm. If only the centre were scaled, and not the radius, this would fail.
TEST(Import, a_circle_in_metres_has_its_radius_in_millimetres) {
  Analysis a = analyze_dxf(DxfBuilder().insunits(6).circle(0, 0, 1000));
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  // Sine and cosine round, so the lengths get a tolerance, while the upper bound below must be
  // exact.
  for (const auto& p : a.doc["entities"][0]["points"]) EXPECT_NEAR(p["length"].get<double>(), 1e6, 1e-6);
  EXPECT_EQ(a.doc["bounds"]["maxX"], 1000000);
}

TEST(Import, mirrored_extrusion_maps_object_coordinates_to_world) {
  // Under (0,0,-1) an arc at object (100,0) from 0° to 90° is the world arc at (-100,0)
  // from 90° to 180°.
  Analysis a = analyze_dxf(DxfBuilder().arc(100, 0, 50, 0, 90, "0", -1));
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  // Mirroring negates x: object 0° is (150, 0) and lands at (-150, 0), object 90° is (100, 50) and
  // lands at (-100, 50). The output runs counterclockwise in world terms, so the object arc's end
  // comes first and its start last.
  const auto& pts = a.doc["entities"][0]["points"];
  ASSERT_GE(pts.size(), 9u);
  const auto& last = pts[pts.size() - 1];
  EXPECT_NEAR(pts[0]["x"].get<double>(), -100, 1e-9);
  EXPECT_NEAR(pts[0]["y"].get<double>(), 50, 1e-9);
  EXPECT_NEAR(last["x"].get<double>(), -150, 1e-9);
  EXPECT_NEAR(last["y"].get<double>(), 0, 1e-9);
}

// Of the entities written here only the last two lines may survive. The others are a line inside a
// block definition, a paper-space line, a text, and an old-style POLYLINE with its VERTEX and
// SEQEND, which is not read as an LWPOLYLINE.
TEST(Import, only_model_space_entities_of_the_four_kinds_count) {
  DxfBuilder b;
  b.blocks("0\nBLOCK\n5\n20\n8\n0\n2\nB1\n70\n0\n10\n0\n20\n0\n0\nLINE\n5\n21\n8\nWALL\n10\n0\n20\n0\n11\n5000\n21\n0\n0\nENDBLK\n5\n22\n8\n0\n");
  b.raw("LINE", "5\nAA\n67\n1\n8\nWALL\n10\n0\n20\n0\n11\n5000\n21\n0\n");  // paper space
  b.raw("TEXT", "5\nAB\n8\nWALL\n10\n0\n20\n0\n40\n2.5\n1\nhello\n");
  b.raw("POLYLINE", "5\nAC\n8\nWALL\n66\n1\n10\n0\n20\n0\n");
  b.raw("VERTEX", "5\nAD\n8\nWALL\n10\n0\n20\n0\n");
  b.raw("SEQEND", "5\nAE\n8\nWALL\n");
  // raw() adds no handle of its own, so leaving out group 5 really gives an entity without one.
  b.raw("LINE", "8\nWALL\n10\n0\n20\n0\n11\n5000\n21\n0\n");            // no handle
  b.raw("LINE", "5\nFFFFFFFFFFFF0001\n8\nWALL\n10\n0\n20\n9\n11\n5\n21\n9\n");  // 64-bit handle
  Analysis a = analyze_dxf(b);
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  const auto& e = a.doc["entities"];
  // Output follows file order, so the line without a handle stays first even though its made-up id
  // is the higher one.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1]["id"], "FFFFFFFFFFFF0001");
  // A missing handle is made up above every handle in the file.
  EXPECT_EQ(e[0]["id"], "FFFFFFFFFFFF0002");
  EXPECT_EQ(e[0]["layer"], "WALL");
}

TEST(Import, an_entity_without_a_layer_is_on_layer_0) {
  DxfBuilder b;
  // Layer 0 gets colour 5 so that the 7 expected below tells something: the missing layer name
  // defaults to "0", but the colour is not then taken from that layer's record.
  b.layer("0", 5);
  b.raw("LINE", "5\n33\n10\n0\n20\n0\n11\n1\n21\n0\n");
  Analysis a = analyze_dxf(b);
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  EXPECT_EQ(a.doc["entities"][0]["layer"], "0");
  EXPECT_EQ(a.doc["entities"][0]["colorIndex"], 7);
}

TEST(Import, damaged_and_truncated_drawings_are_exit_code_3) {
  // One valid drawing is the source of the truncated cases. For the cut between code and value,
  // "ENTITIES" is 8 characters, its newline 1 and the next "0\n" 2, so + 11 ends the data right
  // after a group code whose value never comes.
  const std::string full = DxfBuilder().line(0, 0, 3000, 0, "WALL").line(0, 240, 3000, 240, "WALL").str();
  struct Case {
    std::string name, data;
  } cases[] = {
      {"empty", ""},
      {"garbage", "this is not a drawing\n"},
      {"cut in the entities", full.substr(0, full.size() * 3 / 4)},
      {"cut before EOF", full.substr(0, full.rfind("0\nEOF"))},
      {"cut between code and value", full.substr(0, full.find("ENTITIES") + 11)},
      {"bad number", DxfBuilder().raw("LINE", "5\n1\n8\nA\n10\nabc\n20\n0\n11\n1\n21\n0\n").str()},
      {"binary cut", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + std::string("\0\0SECTION\0\x02\0HEA", 16)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "bad.dxf", c.data);
    Analysis a = analyze(dir / "bad.dxf");
    EXPECT_EQ(a.run.code, 3) << c.name;
    // rfind with position 0 is a prefix test. Only the common prefix is fixed, because the rest of
    // the message may differ per kind of damage; the newline count then holds the output to a
    // single line.
    EXPECT_EQ(a.run.err.rfind("CAD解析失败: ", 0), 0u) << c.name << ": " << a.run.err;
    EXPECT_EQ(std::count(a.run.err.begin(), a.run.err.end(), '\n'), 1) << c.name;
  }
}

// A binary DXF (two-byte group codes) holding one LINE.
std::string binary_line(double x1, double y1, double x2, double y2) {
  // The explicit length 22 is needed because the signature ends in a NUL, which the plain C-string
  // constructor would drop: 18 characters of text plus \r, \n, \x1a and \0.
  std::string s("AutoCAD Binary DXF\r\n\x1a\0", 22);
  // Takes the first two bytes of the int, which hold the low half of the value only on a
  // little-endian machine; number() below relies on the same byte order.
  auto code = [&](int c) { s.append(reinterpret_cast<const char*>(&c), 2); };
  // Strings end in a NUL instead of a newline, and numbers are 8 raw bytes with no terminator, so
  // a value written with the wrong helper would shift everything after it.
  auto text = [&](int c, const std::string& t) {
    code(c);
    s += t;
    s += '\0';
  };
  auto number = [&](int c, double v) {
    code(c);
    s.append(reinterpret_cast<const char*>(&v), 8);
  };
  // There is no HEADER section, so the unit is undeclared and coordinates are taken as
  // millimetres: 3000 stays 3000.
  text(0, "SECTION");
  text(2, "ENTITIES");
  text(0, "LINE");
  text(5, "2A");
  text(8, "WALL");
  number(10, x1);
  number(20, y1);
  number(11, x2);
  number(21, y2);
  text(0, "ENDSEC");
  text(0, "EOF");
  return s;
}

TEST(Import, non_finite_numbers_are_refused_by_both_readers_alike) {
  const std::string expected = "CAD解析失败: DXF数值无效：组码20的值不是有限数\n";
  TempDir dir;
  // The finite drawing is read first to show that the hand-built binary layout is accepted, so the
  // refusals below come from the number alone.
  write_file(dir / "ok.dxf", binary_line(0, 0, 3000, 0));
  Analysis ok = analyze(dir / "ok.dxf");
  ASSERT_EQ(ok.run.code, 0) << ok.run.err;
  EXPECT_EQ(ok.doc["entities"][0]["points"][1]["x"], 3000);
  for (double bad : {-INFINITY, INFINITY, NAN}) {
    // Only the first y is replaced, which is why the expected message names group 20.
    write_file(dir / "bad.dxf", binary_line(0, bad, 3000, 0));
    Analysis a = analyze(dir / "bad.dxf");
    EXPECT_EQ(a.run.code, 3) << bad;
    EXPECT_EQ(a.run.err, expected) << bad;
  }
  // These spellings are ones that C's strtod accepts as numbers, so a text reader has to reject
  // them after or instead of a plain conversion.
  for (const char* bad : {"-inf", "inf", "nan", "-Infinity"}) {
    Analysis a = analyze_dxf(DxfBuilder().raw("LINE", std::string("5\n2A\n8\nWALL\n10\n0\n20\n") + bad +
                                                           "\n11\n3000\n21\n0\n"));
    EXPECT_EQ(a.run.code, 3) << bad;
    EXPECT_EQ(a.run.err, expected) << bad;
  }
}

// Finite numbers whose drawing still spans beyond the doubles: the extent, or a coordinate once
// scaled to millimetres, is infinite. Each is refused before walls are looked for.
TEST(Import, drawings_spanning_beyond_the_doubles_are_refused_as_not_finite) {
  // Each number read is finite here, so the message is the one about JSON output and not the one
  // naming a group code.
  const std::string expected = "CAD解析失败: 数值无效（非有限数），无法写入JSON\n";
  // line() returns a reference to the temporary builder. The move turns it into the lambda's
  // by-value result before the temporary dies; returning the reference itself would dangle.
  auto walls = [] { return std::move(DxfBuilder().line(0, 0, 3000, 0, "WALL").line(0, 240, 3000, 240, "WALL")); };
  struct Case {
    std::string name;
    DxfBuilder drawing;
  } cases[] = {
      {"wall lines at +1e308 and -1e308 beside ordinary ones",
       std::move(walls().line(1e308, 1e308, 1.7e308, 1e308, "WALL").line(-1e308, -1e308, -1.7e308, -1e308, "WALL"))},
      {"one wall line across the whole range", std::move(walls().line(-1.7e308, 0, 1.7e308, 0, "WALL"))},
      {"heights only", std::move(walls().line(0, -1e308, 3000, -1e308, "WALL").line(0, 1e308, 3000, 1e308, "WALL"))},
      {"on another layer", std::move(walls().line(-1e308, 5, 1e308, 5, "TEXT"))},
      {"metres scaled past the largest double", std::move(walls().insunits(6).line(1e307, 0, 1e307, 3000, "WALL"))},
      {"a circle whose radius spans it", std::move(walls().circle(0, 0, 1.5e308, "WALL"))},
  };
  // The largest double is about 1.8e308. A line from -1.7e308 to 1.7e308 has a width of 3.4e308,
  // the circle spans 3e308, and 1e307 m becomes 1e310 mm, so all of these overflow. The row on
  // layer TEXT shows that the extent counts layers without walls too.
  for (const Case& c : cases) {
    Analysis a = analyze_dxf(c.drawing);
    EXPECT_EQ(a.run.code, 3) << c.name;
    EXPECT_EQ(a.run.err, expected) << c.name;
  }
  // Far apart but within what the documents can hold (lengths are squared) is still read.
  Analysis far = analyze_dxf(walls().line(1e150, 0, 1e150 + 3e142, 0, "WALL").line(-1e150, 0, -1e150 + 3e142, 0, "WALL"));
  // 1e150 squared is 1e300, which still fits. Adding 3e142 is not lost either, since doubles near
  // 1e150 lie about 1e134 apart.
  EXPECT_EQ(far.run.code, 0) << far.run.err;
}

TEST(Import, hostile_arc_angles_end_with_a_short_arc) {
  // The 130-byte drawings: one ARC whose end angle is 7e15 or 1e300 degrees.
  for (const char* angle : {"7e15", "1e300", "-1e300"}) {
    // At one point per 10°, 7e15 degrees would mean 7e14 points, so the sweep must be reduced
    // before any points are made. The limit of 80 leaves the exact count open.
    const std::string dxf = std::string("0\nSECTION\n2\nENTITIES\n0\nARC\n5\n2A\n8\n0\n10\n0\n20\n0\n40\n1000\n50\n0\n51\n") +
                            angle + "\n0\nENDSEC\n0\nEOF\n";
    TempDir dir;
    write_file(dir / "arc.dxf", dxf);
    Analysis a = analyze(dir / "arc.dxf");
    ASSERT_EQ(a.run.code, 0) << angle << ": " << a.run.err;
    ASSERT_EQ(a.doc["entities"].size(), 1u);
    EXPECT_LE(a.doc["entities"][0]["points"].size(), 80u) << angle;
  }
}

TEST(Import, thousands_of_segments_stacked_in_one_place_fail_instead_of_running_on) {
  // Pairing is bounded: 12,000 copies of two wall lines would make 72 million pairs.
  DxfBuilder b;
  // The loop adds 12,000 lines in all, and n * (n - 1) / 2 gives 71,994,000 pairs. The run must
  // end with code 3, like an unreadable drawing, and not with a partial result.
  for (int i = 0; i < 6000; ++i) b.line(0, 0, 3000, 0, "WALL").line(0, 240, 3000, 240, "WALL");
  Analysis a = analyze_dxf(b);
  EXPECT_EQ(a.run.code, 3);
  EXPECT_EQ(a.run.err, "CAD解析失败: 图纸线段过于密集，无法识别墙体\n");
}

TEST(Import, an_empty_model_space_writes_the_exact_empty_documents) {
  Analysis a = analyze_dxf(DxfBuilder().version("AC1027").insunits(4));
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  // Both documents share this block. With no entities the bounds must be zeros, not the infinities
  // a running minimum and maximum often start from.
  const std::string bounds =
      "  \"bounds\": {\n    \"minX\": 0,\n    \"minY\": 0,\n    \"maxX\": 0,\n    \"maxY\": 0,\n"
      "    \"width\": 0,\n    \"height\": 0\n  },\n";
  const std::string diag =
      "  \"diagnostics\": [\n    {\n      \"severity\": \"blocking\",\n      \"code\": \"walls\",\n"
      "      \"message\": \"\\u672A\\u8BC6\\u522B\\u5230\\u53EF\\u7528\\u5899\\u4F53\\u7EBF\\u6BB5\"\n    }\n  ]\n}";
  EXPECT_EQ(a.doc_text,
            "{\n  \"version\": \"tarvik-cad-document-v2\",\n  \"source\": {\n    \"fileName\": \"plan.dxf\",\n"
            "    \"format\": \"dxf\",\n    \"cadVersion\": \"AC1027\"\n  },\n  \"coordinateSystem\": {\n"
            "    \"unit\": \"mm\",\n    \"sourceUnit\": \"Millimeters\",\n    \"confirmed\": true\n  },\n" +
                bounds + "  \"layers\": [],\n  \"entities\": [],\n  \"walls\": [],\n  \"openings\": [],\n" + diag);
  EXPECT_EQ(a.report_text,
            "{\n  \"success\": true,\n  \"cadVersion\": \"AC1027\",\n  \"units\": \"Millimeters\",\n" + bounds +
                "  \"entityCount\": 0,\n  \"layerCount\": 0,\n  \"wallCount\": 0,\n  \"confirmedWallCount\": 0,\n"
                "  \"candidateWallCount\": 0,\n  \"pairedWallCount\": 0,\n  \"singleWallCount\": 0,\n" + diag);
}

TEST(Import, layers_are_listed_by_entity_count_with_their_types) {
  DxfBuilder b;
  // No layer records are written, so the list has to come from the entities. Two layers hold two
  // entities and two hold one, which makes the order among ties visible.
  b.line(0, 0, 1, 0, "A").line(0, 0, 1, 0, "墙体").circle(0, 0, 1, "墙体").line(0, 0, 1, 0, "家具").line(0, 0, 1, 0, "B")
      .circle(0, 0, 1, "B");
  Analysis a = analyze_dxf(b);
  ASSERT_EQ(a.run.code, 0) << a.run.err;
  const auto& l = a.doc["layers"];
  ASSERT_EQ(l.size(), 4u);
  // Ties keep the order of first appearance: 墙体 is drawn before B and A before 家具. Sorting ties by
  // name bytes would put B ahead of 墙体.
  EXPECT_EQ(l[0]["name"], "墙体");
  // The order of types is that of first use. It shows only because the document is parsed as
  // ordered_json; plain nlohmann::json sorts keys and would put CIRCLE first.
  EXPECT_EQ(l[0]["types"].dump(), R"({"LINE":1,"CIRCLE":1})");
  EXPECT_EQ(l[1]["name"], "B");
  EXPECT_EQ(l[2]["name"], "A");
  EXPECT_EQ(l[3]["name"], "家具");
  // An ignored layer is flagged but still listed, and it counts in layerCount and entityCount.
  EXPECT_TRUE(l[3]["ignored"].get<bool>());
  EXPECT_NE(a.doc_text.find("\"name\": \"\\u5899\\u4F53\""), std::string::npos);
  EXPECT_EQ(a.doc_text.find("墙"), std::string::npos);
  EXPECT_EQ(a.report["layerCount"], 4);
  EXPECT_EQ(a.report["entityCount"], 6);
}

}  // namespace
}  // namespace tarvik::cad::test

namespace tarvik::cad::test {
namespace {

TEST(Import, crlf_line_ends_and_padded_group_codes_read_the_same) {
  const std::string plain = DxfBuilder().line(0, 0, 3000, 0, "WALL").line(0, 240, 3000, 240, "WALL").str();
  std::string crlf;
  // DXF text alternates group code and value lines. The flag flips at each newline, so only code
  // lines are padded: "0\nSECTION\n2\n" becomes "0\r\nSECTION\r\n  2\r\n" and so on.
  bool code_line = true;
  for (char c : plain) {
    if (c == '\n') {
      crlf += "\r\n";
      code_line = !code_line;
      if (code_line) crlf += "  ";  // group codes right-aligned as many writers do
      continue;
    }
    crlf += c;
  }
  TempDir d;
  write_file(d / "a.dxf", plain);
  // The loop pads only after a newline, so the very first group code gets its blanks here.
  write_file(d / "b.dxf", "  " + crlf);
  Analysis a = analyze(d / "a.dxf"), b = analyze(d / "b.dxf");
  ASSERT_EQ(a.run.code, 0);
  ASSERT_EQ(b.run.code, 0) << b.run.err;
  // The two inputs have different file names, the one field that may differ; the rest of the
  // document must be equal.
  a.doc["source"].erase("fileName");
  b.doc["source"].erase("fileName");
  EXPECT_EQ(a.doc, b.doc);
}

}  // namespace
}  // namespace tarvik::cad::test
