/*
 * Works out how many millimetres one drawing unit stands for. The unit name comes from the
 * request, or from the drawing when the request leaves the choice open; it is stripped of spaces,
 * lowercased and looked up in a fixed table. The result also tells whether the unit counts as
 * confirmed.
 */
#include "units.h"

#include <string_view>
#include <utility>

#include "drawing.h"

namespace tarvik::cad {
namespace {

bool is_blank(const std::string& s) {
  for (char c : s)
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  return true;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Matches whole names exactly, so the key must already be lowercase and without spaces.
std::optional<double> factor_for(const std::string& key) {
  static const std::pair<std::string_view, double> kTable[] = {
      {"mm", 1},           {"millimeter", 1},         {"millimeters", 1},
      {"cm", 10},          {"centimeter", 10},        {"centimeters", 10},
      {"dm", 100},         {"decimeter", 100},        {"decimeters", 100},
      {"m", 1000},         {"meter", 1000},           {"meters", 1000},
      {"decameter", 10000}, {"decameters", 10000},
      {"hectometer", 100000}, {"hectometers", 100000},
      {"km", 1000000},     {"kilometer", 1000000},    {"kilometers", 1000000},
      {"micron", 0.001},   {"microns", 0.001},
      {"nanometer", 0.000001}, {"nanometers", 0.000001},
      {"angstrom", 0.0000001}, {"angstroms", 0.0000001},
      {"in", 25.4},        {"inch", 25.4},            {"inches", 25.4},
      {"ft", 304.8},       {"foot", 304.8},           {"feet", 304.8},
      {"ussurveyfeet", 304.8006096012192}, {"ussurveyfoot", 304.8006096012192},
      {"yard", 914.4},     {"yards", 914.4},
      {"mile", 1609344},   {"miles", 1609344},
      {"mil", 0.0254},     {"mils", 0.0254},
      {"microinch", 0.0000254}, {"microinches", 0.0000254},
      {"unitless", 1},
  };
  for (const auto& [name, factor] : kTable)
    if (key == name) return factor;
  return std::nullopt;
}

}  // namespace

UnitScale resolve_scale_to_millimeters(const std::optional<std::string>& requested, const std::string& declared) {
  // The null test has to come first, as the two after it dereference requested.
  const bool automatic = !requested || is_blank(*requested) || ascii_lower(*requested) == "auto";
  std::string key;
  // "US Survey Feet" becomes "ussurveyfeet" and so finds 304.8006096012192.
  for (char c : automatic ? declared : *requested)
    if (c != ' ') key += c;
  key = ascii_lower(std::move(key));
  auto factor = factor_for(key);
  if (!factor) throw ArgumentError("无法识别CAD单位" + declared + "，请手动选择源单位");
  // Unitless counts as 1 mm either way, but only an explicit request for it confirms the scale; a
  // drawing that merely declares it does not.
  if (key == "unitless") return {1, !automatic};
  return {*factor, true};
}

}  // namespace tarvik::cad
