#pragma once
// What a layer holds, read from tokens in its name (Latin letters in any case).
#include <string_view>

namespace tarvik::cad {

bool is_ignored_layer(std::string_view name);
bool is_interior_wall_layer(std::string_view name);
bool is_exterior_wall_layer(std::string_view name);
bool is_structural_layer(std::string_view name);

// Substring test ignoring the case of ASCII letters; other bytes compare exactly.
bool contains_ignore_case(std::string_view haystack, std::string_view needle);
bool equals_ignore_case(std::string_view a, std::string_view b);

}  // namespace tarvik::cad
