// JSON text rules, unit table and arc flattening as pure functions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include "drawing.h"
#include "entities.h"
#include "piece_list.h"
#include "json_text.h"
#include "text_decoding.h"
#include "prefault.h"
#include "small_list.h"
#include "units.h"

namespace tarvik::cad {
namespace {

// Calls the functions and containers under the normalizer directly, without files or processes.
// Number text, strings, units, arcs, version codes and text decoding are checked against tables of
// expected results. Where a quicker way exists, as for numbers and number objects, its output must
// equal that of the longer way. The lists are tried with item counts around the point where their
// storage changes. The tests share no state, and the random ones use fixed seeds.
TEST(JsonText, numbers_in_shortest_round_trip_form) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {120, "120"},          {1234.5, "1234.5"},   {0.958, "0.958"},  {-0.5, "-0.5"},
      {0, "0"},              {-0.0, "-0"},         {1e14, "100000000000000"}, {1e15, "1E+15"},
      {123456789012345680000.0, "1.2345678901234568E+20"}, {0.0001, "0.0001"}, {0.00001, "1E-05"},
      {6.123233995736766e-17, "6.123233995736766E-17"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e300, "1E+300"},     {3002.3990407672327, "3002.3990407672327"}, {1234567890123456.7, "1234567890123456.8"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_number(c.v), c.text) << c.text;
  // JSON has no notation for NaN or infinity, so these are refused, not written.
  EXPECT_THROW(format_number(std::nan("")), std::runtime_error);
  EXPECT_THROW(format_number(INFINITY), std::runtime_error);
}

TEST(JsonText, the_quick_number_path_matches_the_layout_from_scientific_digits) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-8, 20);
  // Values on both sides of 1e-3 and 1e15, and some whose shortest text needs many digits.
  std::vector<double> values = {1e-3, 0.00099999999999999, 999999999999999.9, 1e15 - 0.5, 0.0015, 2682.017225,
                                -1.086167, 0.1 + 0.2, 1e15 + 2, 1.5e17, 123456789012345678.0};
  for (int i = 0; i < 200000; ++i) values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
  for (int i = 0; i < 20000; ++i) values.push_back(std::bit_cast<double>(rng() >> 2));  // any magnitude
  // Values of a few decimals, as drawings hold them, around the bounds of their quicker path,
  // and their neighbouring doubles.
  std::uniform_int_distribution<std::int64_t> whole(-2'000'000'000'000'000, 2'000'000'000'000'000);
  std::uniform_int_distribution<int> decimals(0, 9);
  for (int i = 0; i < 200000; ++i) {
    // The shift is by 0, 5 and so on up to 45 bits, since * binds tighter than >>. It spreads the
    // whole numbers from about 2e15 down to about 56, so small values are tested as well as huge
    // ones.
    const double v = static_cast<double>(whole(rng) >> decimals(rng) * 5) / std::pow(10.0, decimals(rng));
    // The doubles on either side usually need far more digits than v itself, so they must not be
    // written as if they were v.
    values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 2 * v)});
  }
  for (double v : {1e-3, 1e9, 999999999.999999, 999999999.9999999, 0.0010000000000000002, 123456.0000005,
                   0.000999999, 0.0015000000000000002, 4503599627.370497})
    values.insert(values.end(), {v, -v, std::nextafter(v, 0.0), std::nextafter(v, 2 * v)});
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    char quick[kMaxNumberText], layout[kMaxNumberText];
    // The text is bounded by what each call returns, not by a terminating zero.
    const std::string a(quick, write_number(quick, v)), b(layout, write_number_layout(layout, v));
    ASSERT_EQ(a, b) << std::hexfloat << v;
  }
}

TEST(JsonText, strings_are_pure_ascii_with_html_characters_escaped) {
  std::string s;
  // Covers a character beyond 16 bits, which becomes the surrogate pair D83D DE00, a stray byte
  // FF, which becomes FFFD, and a slash, which stays as it is.
  append_string(s, "墙体 \"a\"&'b'+<c>`\\\b\t\n\f\r\x01\x7f\xF0\x9F\x98\x80\xFF/");
  EXPECT_EQ(s,
            "\"\\u5899\\u4F53 \\u0022a\\u0022\\u0026\\u0027b\\u0027\\u002B\\u003Cc\\u003E\\u0060\\\\\\b\\t\\n\\f\\r"
            "\\u0001\\u007F\\uD83D\\uDE00\\uFFFD/\"");
}

TEST(JsonText, writer_indents_two_spaces_and_writes_empty_arrays_flat) {
  JsonWriter w(true);
  w.begin_object();
  w.key("a");
  w.begin_array();
  // The empty array stays on the line of its key, while the filled one below gets a line for each
  // item.
  w.end_array();
  w.key("b");
  w.begin_array();
  w.value(1);
  w.begin_object();
  w.key("c");
  w.value(true);
  w.end_object();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.buffer(), "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {\n      \"c\": true\n    }\n  ]\n}");
}

TEST(JsonText, a_number_object_reads_as_its_members_written_one_by_one) {
  using Members = std::vector<std::pair<std::string_view, double>>;
  const Members cases[] = {{}, {{"x", 1.5}}, {{"x", 0}, {"y", -2e-7}, {"length", 1e300}}, {{"a<b", 1}, {"墙", 2}}};
  for (bool indented : {true, false})
    for (const Members& m : cases) {
      JsonWriter one(indented), each(indented);
      for (JsonWriter* w : {&one, &each}) {
        // The 7 before the object and the 8 after it show that commas and indentation are right
        // around it, not just inside.
        w->begin_array();
        w->value(7);
      }
      // number_object is given a braced list, whose length is fixed in the source, so each number
      // of members needs its own call.
      if (m.empty()) one.number_object({});
      else if (m.size() == 1) one.number_object({m[0]});
      else if (m.size() == 2) one.number_object({m[0], m[1]});
      else one.number_object({m[0], m[1], m[2]});
      each.begin_object();
      for (const auto& [name, number] : m) {
        each.key(name);
        each.value(number);
      }
      each.end_object();
      for (JsonWriter* w : {&one, &each}) {
        w->value(8);
        w->end_array();
      }
      EXPECT_EQ(one.buffer(), each.buffer()) << indented << " " << m.size();
    }
}

TEST(Units, scale_table) {
  // An explicit request wins over the declared unit, which may then even be unknown ("x"). No
  // request, "auto" or a blank one falls back to the declared unit. A scale of 1 from Unitless is
  // unconfirmed by default but confirmed if the caller asks for "unitless".
  struct Case {
    std::optional<std::string> requested;
    std::string declared;
    double scale;
    bool confirmed;
  } cases[] = {
      {std::nullopt, "Millimeters", 1, true},  {"auto", "Meters", 1000, true},    {"AUTO", "Unitless", 1, false},
      {" ", "Unitless", 1, false},             {"mm", "Unitless", 1, true},       {"unitless", "Unitless", 1, true},
      {"Centi Meters", "Millimeters", 10, true}, {"METER", "Unitless", 1000, true}, {"ft", "x", 304.8, true},
      {std::nullopt, "USSurveyFeet", 304.8006096012192, true}, {std::nullopt, "Microinches", 0.0000254, true},
      {std::nullopt, "Angstroms", 0.0000001, true}, {"dm", "x", 100, true},      {"Hectometers", "x", 100000, true},
  };
  for (const Case& c : cases) {
    UnitScale s = resolve_scale_to_millimeters(c.requested, c.declared);
    EXPECT_EQ(s.mm_per_unit, c.scale) << c.requested.value_or("null") << " " << c.declared;
    EXPECT_EQ(s.confirmed, c.confirmed) << c.requested.value_or("null") << " " << c.declared;
  }
  // Case and spaces are forgiven, as in "Centi Meters", but a tab is not.
  EXPECT_THROW(resolve_scale_to_millimeters(std::string("cm\t"), "Millimeters"), ArgumentError);
  EXPECT_THROW(resolve_scale_to_millimeters(std::nullopt, "Parsecs"), ArgumentError);
  EXPECT_EQ(unit_name_for(21), "USSurveyFeet");
  // A number without a unit name comes back as its own digits.
  EXPECT_EQ(unit_name_for(40), "40");
  EXPECT_EQ(version_code_for("AC1015"), "AC1015");
  EXPECT_EQ(version_code_for("AC1.50"), "AC1_50");
  EXPECT_EQ(version_code_for("AC1099"), "Unknown");
}

TEST(Arcs, step_counts_follow_the_sweep) {
  constexpr double d = std::numbers::pi / 180;
  // From 350 to 10 degrees the arc goes forward through 0, a sweep of 20 degrees. Two steps would
  // do at 10 degrees each, but there are at least eight, so nine points.
  EXPECT_EQ(approximate_arc(0, 0, 1, 350 * d, 10 * d).size(), 9u);
  // 95 degrees need ten steps of at most 10 degrees, so eleven points.
  EXPECT_EQ(approximate_arc(0, 0, 1, 0, 95 * d).size(), 11u);
  EXPECT_EQ(approximate_arc(0, 0, 1, 0, 2 * std::numbers::pi).size(), 37u);
  EXPECT_EQ(approximate_arc(0, 0, 1, 0, 1 * d).size(), 9u);
  // Angles beyond two turns are reduced first: a hostile angle gives an arc of at most a few turns.
  for (double hostile : {1e300, -1e300, 7e15 * d, 1e300 * d})
    for (auto [a0, a1] : {std::pair{0.0, hostile}, std::pair{hostile, 0.0}, std::pair{hostile, hostile}})
      EXPECT_LE(approximate_arc(0, 0, 1, a0, a1).size(), 200u) << a0 << " " << a1;
  // Sane angles are not touched, up to two turns either way.
  EXPECT_EQ(approximate_arc(0, 0, 1, 0, 720 * d).size(), 73u);
  EXPECT_EQ(approximate_arc(0, 0, 1, -360 * d, 0).size(), 37u);
  auto full = approximate_arc(10, 20, 5, 0, 2 * std::numbers::pi);
  // The end is only near the start, because the sine of the rounded 2 pi is not exactly 0; the
  // start is exact, 10 + 5 * 1.
  EXPECT_NEAR(full.back().x, full.front().x, 1e-12);
  EXPECT_EQ(full.front().x, 15);
}

TEST(Drawing, version_codes_and_declared_units) {
  // The codes do not follow from replacing the dot alone: AC1.40 loses its zero while AC1.50 keeps
  // it. An unknown version counts as declaring its unit.
  struct Case {
    const char* acadver;
    const char* code;
    bool has_insunits;
  } cases[] = {
      {"AC1032", "AC1032", true}, {"AC1015", "AC1015", true}, {"AC1014", "AC1014", false},
      {"AC1009", "AC1009", false}, {"AC1.40", "AC1_4", false}, {"AC1.50", "AC1_50", false},
      {"AC2.10", "AC2_10", false}, {"MC0.0", "MC0_0", false}, {"AC1.2", "AC1_2", false},
      {"AC9999", "Unknown", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_code_for(c.acadver), c.code) << c.acadver;
    // Takes the code, not the raw version text, so the two functions are checked in the order in
    // which they are chained.
    EXPECT_EQ(declares_insunits(c.code), c.has_insunits) << c.acadver;
  }
}

TEST(TextDecoding, code_pages_and_escapes) {
  EXPECT_EQ(decode_to_utf8("\xC7\xBD\xCC\xE5", iconv_name_for_codepage("ANSI_936")), "墙体");
  EXPECT_EQ(decode_to_utf8("caf\xE9", iconv_name_for_codepage("ANSI_1252")), "café");
  // An unknown code page name falls back to CP1252 and is no error.
  EXPECT_EQ(iconv_name_for_codepage("nonsense"), "CP1252");
  EXPECT_EQ(decode_cad_escapes("A\\U+5899\\U+4F53B"), "A墙体B");
  // Two escapes that form a surrogate pair must be joined into one character of four bytes.
  EXPECT_EQ(decode_cad_escapes("\\U+D83D\\U+DE00"), "\xF0\x9F\x98\x80");
  // C7BD are the same two bytes that gave this character from ANSI_936 above.
  EXPECT_EQ(decode_cad_escapes("\\M+5C7BD"), "墙");
  // Incomplete or malformed escapes stay in the text unchanged.
  EXPECT_EQ(decode_cad_escapes("\\U+12G4 and \\"), "\\U+12G4 and \\");
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  EXPECT_EQ(sanitize_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(SmallList, copies_and_moves_keep_the_items_in_place_or_on_the_heap) {
  using List = SmallList<double, 3>;
  auto items = [](const List& l) { return std::vector<double>(l.begin(), l.end()); };
  // Up to three items fit in place: the cases are empty, partly full, exactly full, one too many
  // and far too many.
  const std::vector<std::vector<double>> cases = {{}, {1}, {1, 2, 3}, {1, 2, 3, 4}, std::vector<double>(100, 7.5)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size());
    List a(c);
    EXPECT_EQ(items(a), c);
    List copy(a);
    EXPECT_EQ(items(copy), c);
    List moved(std::move(copy));
    EXPECT_EQ(items(moved), c);
    // Reading a list after moving from it is intended here: it has to be left empty.
    EXPECT_TRUE(copy.empty());
    // Assigns each size over each other size, so that a target in place or on the heap receives
    // both kinds of source.
    for (const auto& other : cases) {
      List target(other);
      target = a;
      EXPECT_EQ(items(target), c);
      List source(other);
      target = std::move(source);
      EXPECT_EQ(items(target), other);
    }
    // Assigning through a reference avoids the compiler's warning about self-assignment; the items
    // must survive it.
    List& self = a;
    a = self;
    EXPECT_EQ(items(a), c);
    if (!c.empty()) {
      a[0] = -1;
      EXPECT_EQ(a.front(), -1);
      EXPECT_EQ(items(List(c)), c);  // a copy shares nothing
    }
  }
  List from_braces = {4, 5};
  from_braces = {};
  EXPECT_TRUE(from_braces.empty());
}

TEST(PieceList, items_in_order_across_pieces) {
  PieceList<int> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  list.append_piece({0, 1, 2});
  // An empty piece in the middle must take up no index and must not stop an iterator.
  list.append_piece({});
  list.append_piece({3});
  list.append_piece({4, 5, 6, 7});
  list.push_back(8);
  ASSERT_EQ(list.size(), 9u);
  std::vector<int> all(list.begin(), list.end());
  EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], static_cast<int>(i));
  // The end may lie one past the size and is then cut back: from 8 to 10 visits only item 8.
  for (std::size_t from = 0; from <= list.size(); ++from)
    for (std::size_t to = from; to <= list.size() + 1; ++to) {
      std::vector<int> seen;
      list.visit(from, to, [&](std::size_t i, int v) {
        EXPECT_EQ(static_cast<int>(i), v);
        seen.push_back(v);
      });
      ASSERT_EQ(seen.size(), std::min(to, list.size()) - from) << from << " " << to;
      for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], static_cast<int>(from + k));
    }
  // Index 5 lies inside the last appended piece; the write must be visible through the iterator
  // too.
  list[5] = 50;
  EXPECT_EQ(*std::next(list.begin(), 5), 50);
  list.clear();
  EXPECT_EQ(list.size(), 0u);
  // The list must be usable again after clear, with indices starting at 0.
  list.push_back(1);
  EXPECT_EQ(list[0], 1);
}

TEST(Prefault, lists_keep_their_items_and_start_value_initialised) {
  // Sizes below, at and above the smallest range worth the call, at odd offsets.
  for (std::size_t n : {0u, 7u, 8192u, 100000u}) {
    std::vector<std::uint32_t> list(n / 2);
    // Multiplying by an odd number gives each index its own 32-bit value, so lost or moved items
    // would show.
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::vector<std::uint32_t> before = list;
    reserve_prefaulted(list, n + 3);
    EXPECT_GE(list.capacity(), n + 3);
    EXPECT_EQ(list, before);
    // Starts one byte in and ends exactly at the end of the storage, so the address is unaligned.
    // Even for n = 0 the reserve above leaves room for three items, so the length cannot wrap
    // below zero.
    prefault(reinterpret_cast<char*>(list.data()) + 1, list.capacity() * sizeof(std::uint32_t) - 1);
    EXPECT_EQ(list, before);

    const std::vector<double> fresh = prefaulted_list<double>(n);
    ASSERT_EQ(fresh.size(), n);
    for (double v : fresh) ASSERT_EQ(v, 0.0);
  }
}

}  // namespace
}  // namespace tarvik::cad
