#include "document_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "json_text.h"
#include "parallel.h"
#include "prefault.h"

namespace tarvik::cad {

Bounds compute_bounds(const Entities& entities) {
  Bounds b;
  bool any = false;
  for (const Entity& e : entities.list)
    for (const Point& p : e.points) {
      if (!any) {
        b = {p.x, p.y, p.x, p.y};
        any = true;
        continue;
      }
      b.min_x = std::min(b.min_x, p.x);
      b.min_y = std::min(b.min_y, p.y);
      b.max_x = std::max(b.max_x, p.x);
      b.max_y = std::max(b.max_y, p.y);
    }
  return b;
}

std::vector<LayerSummary> summarize_layers(const Entities& entities) {
  std::vector<LayerSummary> groups;
  std::vector<std::int32_t> slot(entities.layer_names.size(), -1);
  for (const Entity& e : entities.list) {
    auto& s = slot[static_cast<std::size_t>(e.layer)];
    if (s < 0) {
      s = static_cast<std::int32_t>(groups.size());
      groups.push_back({e.layer, 0, e.ignored, {}});
    }
    LayerSummary& g = groups[static_cast<std::size_t>(s)];
    ++g.entity_count;
    const char* type = type_name(e.kind);
    auto it = std::find_if(g.types.begin(), g.types.end(), [&](const auto& t) { return t.first == type; });
    if (it == g.types.end()) g.types.emplace_back(type, 1);
    else ++it->second;
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const LayerSummary& a, const LayerSummary& b) { return a.entity_count > b.entity_count; });
  return groups;
}

namespace {

class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& target) : target_(target) {
    temp_ = target;
    temp_ += ".tmp-" + std::to_string(::getpid());
    file_ = std::fopen(temp_.c_str(), "wb");
    if (!file_) throw std::runtime_error("无法写入 " + temp_.string() + ": " + std::strerror(errno));
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~OutputFile() {
    if (file_) std::fclose(file_);
    if (!committed_) std::remove(temp_.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* get() { return file_; }

  void commit() {
    // No fsync: the files are rebuilt by every run, and the rename alone keeps readers from
    // ever seeing half a file; syncing 100 MB documents would cost more than the analysis.
    bool ok = std::fflush(file_) == 0;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) throw std::runtime_error("写入 " + target_.string() + " 失败: " + std::strerror(errno));
    std::error_code ec;
    std::filesystem::rename(temp_, target_, ec);
    if (ec) throw std::runtime_error("无法替换 " + target_.string() + ": " + ec.message());
    committed_ = true;
  }

 private:
  std::filesystem::path target_, temp_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

void write_point(JsonWriter& w, const Point& p) {
  w.number_object({{"x", p.x}, {"y", p.y}, {"length", std::sqrt(p.x * p.x + p.y * p.y)}});
}

void write_bounds(JsonWriter& w, const Bounds& b) {
  w.begin_object();
  w.key("minX");
  w.value(b.min_x);
  w.key("minY");
  w.value(b.min_y);
  w.key("maxX");
  w.value(b.max_x);
  w.key("maxY");
  w.value(b.max_y);
  w.key("width");
  w.value(b.max_x - b.min_x);
  w.key("height");
  w.value(b.max_y - b.min_y);
  w.end_object();
}

void write_diagnostics(JsonWriter& w, const std::vector<Diagnostic>& list) {
  w.begin_array();
  for (const Diagnostic& d : list) {
    w.begin_object();
    w.key("severity");
    w.value(d.severity);
    w.key("code");
    w.value(d.code);
    w.key("message");
    w.value(d.message);
    w.end_object();
  }
  w.end_array();
}

// Writes text past the stream's buffer, emptied first, so that pieces of some hundred
// kilobytes are not copied into it on the way.
void write_direct(std::FILE* file, std::string_view text) {
  auto failed = [] { return std::runtime_error(std::string("写入文件失败: ") + std::strerror(errno)); };
  if (std::fflush(file) != 0) throw failed();
  const int fd = ::fileno(file);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw failed();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes items 0 .. count - 1 of the array just opened in `w` (an item of the top-level
// object). Pieces of the array are formatted on several threads at once and written in
// order, a round at a time, so the text is the same as one writer's and memory stays small.
// Each round's first task writes out the round before, while the others format. The piece
// buffers are kept from one array to the next; `item_bytes` is about what one item takes.
struct PieceBuffers {
  std::vector<std::string> sets[2] = {std::vector<std::string>(worker_count()),
                                      std::vector<std::string>(worker_count())};
};

template <typename F>
void write_array_items(JsonWriter& w, std::FILE* file, PieceBuffers& buffers, std::size_t count,
                       std::size_t per_piece, std::size_t item_bytes, F&& format) {
  const std::size_t threads = worker_count();
  std::vector<std::string>* pieces = buffers.sets;
  std::size_t pending = 0;  // pieces of the other set still to be written
  auto write_set = [file](std::vector<std::string>& set, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) write_direct(file, set[k]);
  };
  // The text before the array goes first.
  w.flush_to(file);
  std::size_t set = 0;
  for (std::size_t base = 0; base < count; base += per_piece * threads) {
    const std::size_t round = std::min(threads, (count - base + per_piece - 1) / per_piece);
    auto task = [&](std::size_t task) {
      if (task == 0) {
        write_set(pieces[set ^ 1], pending);
        return;
      }
      const std::size_t k = task - 1;
      const std::size_t first = base + k * per_piece, last = std::min(count, first + per_piece);
      JsonWriter piece(true, 2, first > 0);
      piece.buffer().swap(pieces[set][k]);
      piece.buffer().clear();
      // Room for the whole piece at once: grown step by step, each step is fresh memory.
      const std::size_t want = (last - first) * item_bytes;
      if (piece.buffer().capacity() < want) {
        piece.buffer().reserve(want);
        prefault(piece.buffer().data(), piece.buffer().capacity());
      }
      for (std::size_t i = first; i < last; ++i) format(piece, i);
      piece.buffer().swap(pieces[set][k]);
    };
    // A small array is one piece with nothing before it to write: no threads for it.
    if (round == 1 && pending == 0) task(1);
    else run_parallel(round + 1, task);
    pending = round;
    set ^= 1;
  }
  write_set(pieces[set ^ 1], pending);
  if (count > 0) w.mark_has_items();
}

void write_through(const std::filesystem::path& file, const std::function<void(JsonWriter&, std::FILE*)>& body) {
  OutputFile out(file);
  JsonWriter w(true);
  body(w, out.get());
  w.flush_to(out.get());
  out.commit();
}

}  // namespace

void write_cad_document(const std::filesystem::path& file, const DocumentInput& doc) {
  write_through(file, [&](JsonWriter& w, std::FILE* f) {
    const Entities& ents = *doc.entities;
    w.begin_object();
    w.key("version");
    w.value("tarvik-cad-document-v2");
    w.key("source");
    w.begin_object();
    w.key("fileName");
    w.value(doc.file_name);
    w.key("format");
    w.value(doc.format);
    w.key("cadVersion");
    w.value(doc.cad_version);
    w.end_object();
    w.key("coordinateSystem");
    w.begin_object();
    w.key("unit");
    w.value("mm");
    w.key("sourceUnit");
    w.value(doc.source_unit);
    w.key("confirmed");
    w.value(doc.confirmed);
    w.end_object();
    w.key("bounds");
    write_bounds(w, doc.bounds);

    w.key("layers");
    w.begin_array();
    for (const LayerSummary& l : doc.layers) {
      w.begin_object();
      w.key("name");
      w.value(ents.layer_names[static_cast<std::size_t>(l.layer)]);
      w.key("entityCount");
      w.value(l.entity_count);
      w.key("ignored");
      w.value(l.ignored);
      w.key("types");
      w.begin_object();
      for (const auto& [type, count] : l.types) {
        w.key(type);
        w.value(count);
      }
      w.end_object();
      w.end_object();
    }
    w.end_array();

    w.key("entities");
    w.begin_array();
    // Layer names are escaped once, not once per entity.
    std::vector<std::string> layer_json(ents.layer_names.size());
    for (std::size_t i = 0; i < layer_json.size(); ++i) append_string(layer_json[i], ents.layer_names[i]);
    PieceBuffers buffers;
    write_array_items(w, f, buffers, ents.list.size(), 512, 448, [&](JsonWriter& w, std::size_t i) {
      const Entity& e = ents.list[i];
      w.begin_object();
      w.key("id");
      w.value(e.id);
      w.key("type");
      w.value(type_name(e.kind));
      w.key("layer");
      w.value_json(layer_json[static_cast<std::size_t>(e.layer)]);
      w.key("colorIndex");
      w.value(static_cast<int>(e.color_index));
      w.key("closed");
      w.value(e.closed);
      w.key("ignored");
      w.value(e.ignored);
      w.key("points");
      w.begin_array();
      for (const Point& p : e.points) write_point(w, p);
      w.end_array();
      w.end_object();
    });
    w.end_array();

    w.key("walls");
    w.begin_array();
    write_array_items(w, f, buffers, doc.walls.size(), 256, 704, [&](JsonWriter& w, std::size_t i) {
      const Wall& wall = doc.walls[i];
      w.begin_object();
      w.key("id");
      w.value(wall.id);
      w.key("startMm");
      write_point(w, wall.start);
      w.key("endMm");
      write_point(w, wall.end);
      w.key("thicknessMm");
      w.value(wall.thickness);
      w.key("heightMm");
      w.value(wall.height);
      w.key("kind");
      w.value(wall.kind);
      w.key("kindSource");
      w.value(wall.kind_source);
      w.key("status");
      w.value(wall.confirmed ? "confirmed" : "candidate");
      w.key("confidence");
      w.value(wall.confidence);
      w.key("sourceEntityIds");
      w.begin_array();
      for (const std::string& id : wall.source_ids) w.value(id);
      w.end_array();
      w.key("sourceMode");
      w.value(wall.paired ? "paired" : "single");
      w.key("locked");
      w.value(false);
      w.key("visible");
      w.value(true);
      w.end_object();
    });
    w.end_array();

    w.key("openings");
    w.begin_array();
    w.end_array();
    w.key("diagnostics");
    write_diagnostics(w, doc.diagnostics);
    w.end_object();
  });
}

void write_recognition_report(const std::filesystem::path& file, const DocumentInput& doc) {
  write_through(file, [&](JsonWriter& w, std::FILE*) {
    std::size_t confirmed = 0, paired = 0;
    for (const Wall& wall : doc.walls) {
      if (wall.confirmed) ++confirmed;
      if (wall.paired) ++paired;
    }
    w.begin_object();
    w.key("success");
    w.value(true);
    w.key("cadVersion");
    w.value(doc.cad_version);
    w.key("units");
    w.value(doc.source_unit);
    w.key("bounds");
    write_bounds(w, doc.bounds);
    w.key("entityCount");
    w.value(doc.entities->list.size());
    w.key("layerCount");
    w.value(doc.layers.size());
    w.key("wallCount");
    w.value(doc.walls.size());
    w.key("confirmedWallCount");
    w.value(confirmed);
    w.key("candidateWallCount");
    w.value(doc.walls.size() - confirmed);
    w.key("pairedWallCount");
    w.value(paired);
    w.key("singleWallCount");
    w.value(doc.walls.size() - paired);
    w.key("diagnostics");
    write_diagnostics(w, doc.diagnostics);
    w.end_object();
  });
}

}  // namespace tarvik::cad
