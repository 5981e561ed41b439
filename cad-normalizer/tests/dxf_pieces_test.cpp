// The ENTITIES section read in pieces on several threads gives the drawing, or the error,
// that reading it in one go gives.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <thread>

#include "dxf_reader.h"
#include "test_support.h"

namespace tarvik::cad::test {
namespace {

// Compares readings of a DXF file cut into small pieces with a reading in one go. Files are
// written to a temporary directory and read through read_as_text, which turns the drawing or the
// error into one string, so a single comparison covers values, order and messages. The reference
// uses this piece size of 2^40 bytes, far above the size of the test files, while the others go
// down to 64 bytes. The short number conversion is checked separately, against std::from_chars.
constexpr DxfReadOptions kInOneGo{std::size_t{1} << 40};

TEST(DxfNumbers, plain_decimals_read_as_from_chars_reads_them) {
  std::mt19937_64 rng(5);
  // Chosen around the limits: signed zeros, fifteen and sixteen digits, leading zeros, and
  // 9007199254740993, which is 2^53 + 1 and has no exact double.
  std::vector<std::string> texts = {"0", "-0", "0.0", "-0.0", "7", "120", "-1.086167", "2682.017225", "0.1",
                                    "999999999999999", "99999999999999.9", "0.000000000000001", "9007199254740993",
                                    "1234567890123456", "0.1234567890123456", "00000000000000012.5"};
  for (int i = 0; i < 300000; ++i) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    // One to twelve whole digits and up to nine decimals, so some texts are longer than the short
    // conversion accepts.
    const int whole = 1 + static_cast<int>(rng() % 12), decimals = static_cast<int>(rng() % 10);
    for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + rng() % 10);
    if (decimals > 0) t += '.';
    for (int k = 0; k < decimals; ++k) t += static_cast<char>('0' + rng() % 10);
    texts.push_back(t);
  }
  std::size_t taken = 0;
  for (const std::string& t : texts) {
    double want = 0, got = 0;
    std::from_chars(t.data(), t.data() + t.size(), want);
    // A refusal is allowed, a wrong value is not; the count below makes sure that refusals stay
    // the minority.
    if (!read_plain_decimal(t, got)) continue;
    ++taken;
    // Comparing bits tells -0 from 0, which == would not.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << t;
  }
  EXPECT_GT(taken, texts.size() / 2);
  // Anything else is left to the full conversion, with its errors.
  double v = 0;
  // The last two are well formed but have sixteen or more digits, too many for the short
  // conversion.
  for (const char* t : {"", "-", ".5", "5.", "1e3", "1.5E+2", "+1", " 1", "1 ", "1.2.3", "0x10", "nan", "inf",
                        "1234567890123456", "0.1234567890123456"})
    EXPECT_FALSE(read_plain_decimal(t, v)) << t;
}

std::string describe(const Drawing& d) {
  std::ostringstream s;
  s << d.cad_version << " " << d.unit_name << "\n";
  for (std::size_t i = 0; i < d.layer_names.size(); ++i) {
    // A layer without a color prints -1, so a missing color and a wrong one both show as a
    // difference.
    auto c = d.layer_colors.find(static_cast<std::int32_t>(i));
    s << "layer " << d.layer_names[i] << " " << (c == d.layer_colors.end() ? -1 : c->second) << "\n";
  }
  for (const DrawingEntity& e : d.entities) {
    s << std::hex << e.handle << std::dec << " " << type_name(e.kind) << " " << e.layer << " " << e.color_by_layer
      << " " << e.color_index << " " << e.closed;
    for (double v : e.v) s << " " << DxfBuilder::num(v);
    s << "\n";
  }
  return s.str();
}

// What the reader gives for a file: the drawing, or "error: " and the message.
std::string read_as_text(const fs::path& p, const DxfReadOptions& options) {
  try {
    return describe(read_dxf(p.string(), options));
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// A mixed drawing: all four kinds on many layers, paper-space and other entities, groups
// whose value is "0", entities without a handle, and an OBJECTS section after the entities
// holding a higher handle and entity-like groups.
std::string mixed_drawing(int count, unsigned seed) {
  // A fixed seed gives a repeatable drawing. The readings that are compared share one string, so
  // the exact coordinates do not matter.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> kind(0, 7), layer(0, 11);
  std::uniform_real_distribution<double> coord(-50000, 50000);
  DxfBuilder b;
  b.layer("WALL", 1).layer("墙体", 3).layer("0", 5);
  unsigned handle = 0x400;
  for (int i = 0; i < count; ++i) {
    const std::string l = "L" + std::to_string(layer(rng));
    // The handle advances in each round, also for kinds that do not use it, so the handles written
    // here never repeat.
    const std::string h = "5\n" + DxfBuilder::hex(handle++) + "\n";
    switch (kind(rng)) {
      case 0: b.line(coord(rng), coord(rng), coord(rng), coord(rng), l); break;
      case 1: b.polyline({{coord(rng), coord(rng)}, {coord(rng), coord(rng)}, {coord(rng), coord(rng)}}, i % 2, l); break;
      case 2: b.arc(coord(rng), coord(rng), 300, 10, 200, l, i % 3 ? 1 : -1); break;
      case 3: b.circle(coord(rng), coord(rng), 40, l); break;
      case 4: b.raw("LINE", h + "67\n1\n8\n" + l + "\n10\n0\n20\n0\n11\n1\n21\n1\n"); break;  // paper space
      case 5: b.raw("TEXT", h + "8\n" + l + "\n1\n0\n70\n0\n10\n0\n20\n0\n"); break;
      case 6: b.raw("LINE", "8\n" + l + "\n62\n0\n10\n1\n20\n2\n11\n3\n21\n4\n"); break;  // no handle
      default: b.raw("LWPOLYLINE", h + "8\n" + l + "\n70\n0\n90\n0\n"); break;
    }
  }
  std::string s = b.str();
  // A reader that ran past the end of ENTITIES would take this LINE for an entity and fail on "not
  // a number". Inserting before the last EOF marker keeps the file complete.
  s.insert(s.rfind("0\nEOF\n"), "0\nSECTION\n2\nOBJECTS\n0\nDICTIONARY\n5\nFFFF0\n0\nLINE\n10\nnot a number\n0\nENDSEC\n");
  return s;
}

// Besides the other line ends, this makes each line a byte longer, so the cuts between pieces fall
// in other places.
std::string with_crlf(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(DxfPieces, drawings_read_in_pieces_match_one_reading) {
  TempDir dir;
  const std::string mixed = mixed_drawing(3000, 11);
  // The polyline of 4000 vertices is a single entity much longer than a piece, so there are pieces
  // in which no entity starts.
  struct Case {
    std::string name, data;
  } cases[] = {
      {"mixed", mixed},
      {"mixed with CRLF line ends", with_crlf(mixed)},
      {"one long polyline", DxfBuilder()
                                .polyline(std::vector<std::pair<double, double>>(4000, {1.5, 2.5}), true, "WALL")
                                .line(0, 0, 1, 1, "WALL")
                                .str()},
      {"entities before tables", [] {
         std::string s = DxfBuilder().layer("Z", 4).line(0, 0, 5, 5, "Z").line(1, 1, 2, 2, "Y").str();
         // Cuts out the text from TABLES up to ENTITIES and puts it back before EOF, so the color
         // of layer Z is read only after the entities that use it.
         const auto t = s.find("0\nSECTION\n2\nTABLES"), e = s.find("0\nSECTION\n2\nENTITIES");
         const std::string tables = s.substr(t, e - t);
         s.erase(t, e - t);
         return s.insert(s.rfind("0\nEOF\n"), tables);
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "a.dxf", c.data);
    const std::string whole = read_as_text(dir / "a.dxf", kInOneGo);
    // Without this check a reference that failed would match pieces failing in the same way, and
    // the test would pass without having compared a drawing.
    ASSERT_EQ(whole.rfind("error", 0), std::string::npos) << whole;
    for (std::size_t piece : {64, 250, 4096})
      EXPECT_EQ(read_as_text(dir / "a.dxf", DxfReadOptions{piece}), whole) << piece;
  }
}

TEST(DxfPieces, damaged_drawings_give_the_error_of_one_reading) {
  TempDir dir;
  const std::string good = mixed_drawing(800, 5);
  // The start of the first LINE in the second half, so that damage is inserted between two
  // entities and far from either end of the section.
  const std::size_t middle = good.find("0\nLINE\n", good.size() / 2);
  ASSERT_NE(middle, std::string::npos);
  // Works on a copy, so each case damages the same good drawing.
  auto at_middle = [&](const std::string& insert) { return std::string(good).insert(middle, insert); };
  struct Case {
    std::string name, data;
  } cases[] = {
      {"a bad number in the middle", at_middle("0\nLINE\n8\nA\n10\nabc\n")},
      // A value "0" followed by a line that is no group code: only a reading from the start
      // knows which of the two lines is the code.
      {"a value 0 before a text line", at_middle("0\nTEXT\n1\n0\nLINE\n")},
      {"a blank group code line", at_middle("0\nLINE\n\n")},
      {"cut in the entities", good.substr(0, middle + 3)},
      {"no end of section", good.substr(0, good.find("0\nENDSEC\n0\nSECTION\n2\nOBJECTS"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "bad.dxf", c.data);
    const std::string whole = read_as_text(dir / "bad.dxf", kInOneGo);
    EXPECT_EQ(whole.rfind("error: ", 0), 0u) << whole.substr(0, 200);
    for (std::size_t piece : {64, 999}) EXPECT_EQ(read_as_text(dir / "bad.dxf", DxfReadOptions{piece}), whole) << piece;
  }
}

TEST(DxfPieces, a_drawing_from_a_pipe_reads_as_the_file) {
  TempDir dir;
  const std::string data = mixed_drawing(2000, 3);
  write_file(dir / "a.dxf", data);
  ASSERT_EQ(::mkfifo((dir / "pipe.dxf").c_str(), 0600), 0);
  // A reader that gives up early must fail the test, not kill it.
  ::signal(SIGPIPE, SIG_IGN);
  // Opening a FIFO for writing waits until a reader opens it, so the writer needs a thread of its
  // own; on one thread, both sides would wait forever.
  std::thread writer([&] { write_file(dir / "pipe.dxf", data); });
  const std::string from_pipe = read_as_text(dir / "pipe.dxf", DxfReadOptions{64});
  // Joined before the comparison, so the thread is finished whatever the result.
  writer.join();
  EXPECT_EQ(from_pipe, read_as_text(dir / "a.dxf", kInOneGo));
}

}  // namespace
}  // namespace tarvik::cad::test
