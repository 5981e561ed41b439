#pragma once
#include <optional>
#include <string>

namespace tarvik::cad {

struct UnitScale {
  double mm_per_unit = 1;
  bool confirmed = false;
};

// Millimetres per drawing unit for a requested unit ("auto", blank or null: the declared
// one). Throws ArgumentError when the unit is not known.
UnitScale resolve_scale_to_millimeters(const std::optional<std::string>& requested, const std::string& declared);

}  // namespace tarvik::cad
