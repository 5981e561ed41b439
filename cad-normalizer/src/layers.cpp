/*
 * Classifies a layer by searching its name for fixed Chinese and Latin tokens, byte by byte. Three
 * of the tests each search one token table, and the structural test builds on two of them. The
 * classes overlap: "WALL-TEXT" is both ignored and structural.
 */
#include "layers.h"

#include <array>

namespace tarvik::cad {
namespace {

// The bytes of a Chinese character in UTF-8 lie outside a to z, so they pass through unchanged.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

template <std::size_t N>
bool contains_any(std::string_view name, const std::array<std::string_view, N>& tokens) {
  for (auto t : tokens)
    if (contains_ignore_case(name, t)) return true;
  return false;
}

constexpr std::array<std::string_view, 11> kIgnored = {"家俱", "家具", "FURN", "地面", "FLOOR", "DIM",
                                                        "标注", "TEXT", "文字", "洁具", "设备"};
constexpr std::array<std::string_view, 5> kInterior = {"内墙", "隔墙", "INNER", "INTERIOR", "PARTITION"};
// A bare "EXT" would match every name holding "TEXT".
constexpr std::array<std::string_view, 7> kExterior = {"外墙",     "OUTER",    "EXTERIOR", "EXT-WALL",
                                                        "EXT_WALL", "WALL-EXT", "WALL_EXT"};

}  // namespace

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  // The last start is where the needle still fits: 3 bytes in 5 are tried at 0, 1 and 2.
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && fold(haystack[i + k]) == fold(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool is_ignored_layer(std::string_view name) { return contains_any(name, kIgnored); }
bool is_interior_wall_layer(std::string_view name) { return contains_any(name, kInterior); }
bool is_exterior_wall_layer(std::string_view name) { return contains_any(name, kExterior); }

// "0" must be the whole name; "A-0" does not count through it. The interior and exterior tables
// add names without a wall word, such as "PARTITION".
bool is_structural_layer(std::string_view name) {
  return name == "0" || contains_ignore_case(name, "墙") || contains_ignore_case(name, "WALL") ||
         is_interior_wall_layer(name) || is_exterior_wall_layer(name);
}

}  // namespace tarvik::cad
