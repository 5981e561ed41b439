/*
 * Maps drawing codes to the names used for them (entity kinds, units, versions) and numbers layers
 * by name. Codes it does not know get a fallback, not an error.
 */
#include "drawing.h"

#include <array>

namespace tarvik::cad {

const char* type_name(EntityKind kind) {
  switch (kind) {
    case EntityKind::Line: return "LINE";
    case EntityKind::LwPolyline: return "LWPOLYLINE";
    case EntityKind::Arc: return "ARC";
    case EntityKind::Circle: return "CIRCLE";
  }
  // Reached only by a value outside the four kinds above.
  return "";
}

// The index is the list's size before the name is added, so it is the name's position in
// layer_names; both must grow together. A repeated name gets its first index.
std::int32_t Drawing::intern_layer(const std::string& name) {
  auto [it, added] = layer_index.try_emplace(name, static_cast<std::int32_t>(layer_names.size()));
  if (added) layer_names.push_back(name);
  return it->second;
}

std::string unit_name_for(int insunits) {
  // The position is the code, so order matters: 4 gives Millimeters, while 25 or -1 comes back as
  // digits.
  static constexpr std::array<const char*, 25> kNames = {
      "Unitless",    "Inches",     "Feet",          "Miles",      "Millimeters",
      "Centimeters", "Meters",     "Kilometers",    "Microinches", "Mils",
      "Yards",       "Angstroms",  "Nanometers",    "Microns",    "Decimeters",
      "Decameters",  "Hectometers", "Gigameters",   "AstronomicalUnits", "LightYears",
      "Parsecs",     "USSurveyFeet", "USSurveyInches", "USSurveyYards", "USSurveyMiles"};
  if (insunits >= 0 && insunits < static_cast<int>(kNames.size())) return kNames[static_cast<std::size_t>(insunits)];
  return std::to_string(insunits);
}

std::string version_code_for(const std::string& acadver) {
  static constexpr std::array<const char*, 18> kCodes = {
      "AC1009", "AC1012", "AC1014", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027", "AC1032",
      "AC1002", "AC1003", "AC1004", "AC1006", "MC0_0",  "AC1_2",  "AC1_4",  "AC1_50", "AC2_10"};
  std::string code = acadver;
  while (!code.empty() && (code.back() == ' ' || code.back() == '\t')) code.pop_back();
  while (!code.empty() && (code.front() == ' ' || code.front() == '\t')) code.erase(code.begin());
  // Old drawings spell the code with a dot (AC1.50, and R1.4 as AC1.40); the codes use an underscore.
  if (code == "AC1.40") return "AC1_4";
  // Must follow the AC1.40 check: that code would become AC1_40, which is not listed, and end as
  // Unknown.
  for (char& c : code)
    if (c == '.') c = '_';
  for (const char* known : kCodes)
    if (code == known) return code;
  return "Unknown";
}

}  // namespace tarvik::cad

namespace tarvik::cad {

bool declares_insunits(const std::string& code) {
  // $INSUNITS came with R2000 (AC1015); "Unknown" keeps whatever the reader found.
  if (code == "Unknown") return true;
  // Text order matches numeric order only with this length and prefix; AC1_50 would otherwise
  // pass, since '_' sorts after '0'.
  return code.size() == 6 && code.rfind("AC10", 0) == 0 && code >= "AC1015";
}

}  // namespace tarvik::cad
