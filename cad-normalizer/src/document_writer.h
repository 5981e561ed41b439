#pragma once
// Writes the CAD document and the recognition report.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drawing_summary.h"
#include "entities.h"
#include "json_text.h"
#include "walls.h"

namespace tarvik::cad {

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

// One item of the document's entities array, written in `w` as its calls would write it;
// `layer_json` is the entity's layer name as JSON. The quick way puts the text together from
// fixed pieces (entities make up most of a large document) and takes the calls' way for
// anything out of the ordinary; `quick` false takes the calls' way always.
void write_entity(JsonWriter& w, const Entity& e, std::string_view layer_json, bool quick = true);
// The same for an item of the walls array.
void write_wall(JsonWriter& w, const Wall& wall, bool quick = true);

// Each file goes through a temporary sibling and a rename, so readers never see half a file.
// Off threads, the calling thread writes it all, as the reference for the text.
void write_cad_document(const std::filesystem::path& file, const DocumentInput& doc, bool on_threads = true);

// The CAD document written while its walls are still being looked for: for a large drawing
// the text up to the walls goes out on a thread of its own from the start, the rest in
// finish(). `doc` must outlive the stream; only its walls and diagnostics may change before
// finish(), which throws what writing met, in file order. Unfinished, the file never appears.
class CadDocumentStream {
 public:
  CadDocumentStream(std::filesystem::path file, const DocumentInput& doc, bool on_threads = true);
  ~CadDocumentStream();
  CadDocumentStream(const CadDocumentStream&) = delete;
  CadDocumentStream& operator=(const CadDocumentStream&) = delete;
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
void write_recognition_report(const std::filesystem::path& file, const DocumentInput& doc);

}  // namespace tarvik::cad
