#pragma once
// Writes the CAD document and the recognition report.
#include <filesystem>
#include <string>
#include <vector>

#include "entities.h"
#include "walls.h"

namespace tarvik::cad {

struct Bounds {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct LayerSummary {
  std::int32_t layer = 0;
  std::size_t entity_count = 0;
  bool ignored = false;
  std::vector<std::pair<const char*, std::size_t>> types;  // in order of first appearance
};

struct DocumentInput {
  std::string file_name;
  std::string format;
  std::string cad_version;
  std::string source_unit;
  bool confirmed = false;
  Bounds bounds;
  const Entities* entities = nullptr;
  std::vector<LayerSummary> layers;
  std::vector<Wall> walls;
  std::vector<Diagnostic> diagnostics;
};

Bounds compute_bounds(const Entities& entities);
std::vector<LayerSummary> summarize_layers(const Entities& entities);

// Each file goes through a temporary sibling and a rename, so readers never see half a file.
void write_cad_document(const std::filesystem::path& file, const DocumentInput& doc);
void write_recognition_report(const std::filesystem::path& file, const DocumentInput& doc);

}  // namespace tarvik::cad
