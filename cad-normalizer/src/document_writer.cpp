#include "document_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string_view>

#include "json_text.h"
#include "parallel.h"
#include "prefault.h"

namespace tarvik::cad {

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

template <std::size_t N>
char* put(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// The entity's text at `p`, which has room for it; the pieces are what the calls write
// for an item of an array that is itself an item of the top-level object.
char* put_entity(char* p, const Entity& e, std::string_view layer_json, bool first) {
  if (!first) *p++ = ',';
  p = put(p, "\n    {\n      \"id\": \"");
  p = put(p, e.id);
  p = put(p, "\",\n      \"type\": \"");
  p = put(p, type_name(e.kind));
  p = put(p, "\",\n      \"layer\": ");
  p = put(p, layer_json);
  p = put(p, ",\n      \"colorIndex\": ");
  p = std::to_chars(p, p + 8, static_cast<int>(e.color_index)).ptr;
  p = e.closed ? put(p, ",\n      \"closed\": true") : put(p, ",\n      \"closed\": false");
  p = e.ignored ? put(p, ",\n      \"ignored\": true") : put(p, ",\n      \"ignored\": false");
  p = put(p, ",\n      \"points\": [");
  bool first_point = true;
  for (const Point& q : e.points) {
    p = first_point ? put(p, "\n        {\n          \"x\": ") : put(p, ",\n        {\n          \"x\": ");
    first_point = false;
    p = write_number(p, q.x);
    p = put(p, ",\n          \"y\": ");
    p = write_number(p, q.y);
    p = put(p, ",\n          \"length\": ");
    p = write_number(p, std::sqrt(q.x * q.x + q.y * q.y));
    p = put(p, "\n        }");
  }
  p = e.points.empty() ? put(p, "]") : put(p, "\n      ]");
  return put(p, "\n    }");
}

// A point as the value of a key of a wall, an item of the walls array.
char* put_wall_point(char* p, const Point& q) {
  p = put(p, "{\n        \"x\": ");
  p = write_number(p, q.x);
  p = put(p, ",\n        \"y\": ");
  p = write_number(p, q.y);
  p = put(p, ",\n        \"length\": ");
  p = write_number(p, std::sqrt(q.x * q.x + q.y * q.y));
  return put(p, "\n      }");
}

char* put_string(char* p, std::string_view plain) {
  *p++ = '"';
  p = put(p, plain);
  *p++ = '"';
  return p;
}

// The wall's text at `p`, which has room for it, as put_entity does for entities.
char* put_wall(char* p, const Wall& wall, bool first) {
  if (!first) *p++ = ',';
  p = put(p, "\n    {\n      \"id\": ");
  p = put_string(p, wall.id);
  p = put(p, ",\n      \"startMm\": ");
  p = put_wall_point(p, wall.start);
  p = put(p, ",\n      \"endMm\": ");
  p = put_wall_point(p, wall.end);
  p = put(p, ",\n      \"thicknessMm\": ");
  p = write_number(p, wall.thickness);
  p = put(p, ",\n      \"heightMm\": ");
  p = write_number(p, wall.height);
  p = put(p, ",\n      \"kind\": ");
  p = put_string(p, wall.kind);
  p = put(p, ",\n      \"kindSource\": ");
  p = put_string(p, wall.kind_source);
  p = wall.confirmed ? put(p, ",\n      \"status\": \"confirmed\"") : put(p, ",\n      \"status\": \"candidate\"");
  p = put(p, ",\n      \"confidence\": ");
  p = write_number(p, wall.confidence);
  p = put(p, ",\n      \"sourceEntityIds\": [");
  bool first_id = true;
  for (const std::string& id : wall.source_ids) {
    p = first_id ? put(p, "\n        ") : put(p, ",\n        ");
    first_id = false;
    p = put_string(p, id);
  }
  p = wall.source_ids.empty() ? put(p, "]") : put(p, "\n      ]");
  p = wall.paired ? put(p, ",\n      \"sourceMode\": \"paired\"") : put(p, ",\n      \"sourceMode\": \"single\"");
  return put(p, ",\n      \"locked\": false,\n      \"visible\": true\n    }");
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

}  // namespace

void write_wall(JsonWriter& w, const Wall& wall, bool quick) {
  constexpr std::size_t kFixed = 1024, kPerId = 16, kQuickBytes = 4096;
  std::size_t most = kFixed + wall.id.size() + std::strlen(wall.kind) + std::strlen(wall.kind_source);
  bool plain = is_plain_string(wall.id) && is_plain_string(wall.kind) && is_plain_string(wall.kind_source);
  for (const std::string& id : wall.source_ids) {
    most += kPerId + id.size();
    plain = plain && is_plain_string(id);
  }
  if (quick && plain && most <= kQuickBytes && w.depth() == 2 && !w.after_key()) {
    char text[kQuickBytes];
    const char* end = put_wall(text, wall, !w.has_items());
    w.buffer().append(text, static_cast<std::size_t>(end - text));
    w.mark_has_items();
    return;
  }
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
}

void write_entity(JsonWriter& w, const Entity& e, std::string_view layer_json, bool quick) {
  // Room for the fixed pieces, and for each point's.
  constexpr std::size_t kFixed = 512, kPerPoint = 128 + 3 * kMaxNumberText, kQuickBytes = 4096;
  const std::size_t most = kFixed + e.id.size() + layer_json.size() + e.points.size() * kPerPoint;
  // Items of the entities array hold the writer two containers deep, outside any key.
  if (quick && most <= kQuickBytes && w.depth() == 2 && !w.after_key() && is_plain_string(e.id)) {
    char text[kQuickBytes];
    const char* end = put_entity(text, e, layer_json, !w.has_items());
    w.buffer().append(text, static_cast<std::size_t>(end - text));
    w.mark_has_items();
    return;
  }
  w.begin_object();
  w.key("id");
  w.value(e.id);
  w.key("type");
  w.value(type_name(e.kind));
  w.key("layer");
  w.value_json(layer_json);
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
}

namespace {

// Writes the text of `parts` past the stream's buffer, emptied first, in one call where the
// system takes it, so that pieces of some hundred kilobytes are not copied into it on the way.
void write_direct(std::FILE* file, iovec* parts, int count) {
  auto failed = [] { return std::runtime_error(std::string("写入文件失败: ") + std::strerror(errno)); };
  if (std::fflush(file) != 0) throw failed();
  const int fd = ::fileno(file);
  while (count > 0) {
    const ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw failed();
    }
    auto left = static_cast<std::size_t>(n);
    for (; count > 0 && left >= parts->iov_len; ++parts, --count) left -= parts->iov_len;
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
}

// Piece buffers of the arrays, sized once and kept from one array to the next.
struct PieceRing {
  std::vector<std::string> slots = std::vector<std::string>(2 * worker_count());
};

// Items 0 .. count - 1 of an array (an item of the top-level object), written in pieces of
// `per_piece` items: formatted on several threads at once into a ring of buffers and written
// in order as soon as the one before is out, so the text is the same as one writer's and
// memory stays small. Any number of threads may run work() at once, each until every piece
// is out: whichever finds the next piece ready writes it, with every ready piece after it,
// in one call, and the others format meanwhile; no thread waits for a round to end.
// `item_bytes` is about what one item takes.
class ArrayPieces {
 public:
  using Format = std::function<void(JsonWriter&, std::size_t)>;

  ArrayPieces(std::FILE* file, PieceRing& ring, std::size_t count, std::size_t per_piece, std::size_t item_bytes,
              Format format)
      : file_(file),
        ring_(ring),
        count_(count),
        per_piece_(per_piece),
        item_bytes_(item_bytes),
        pieces_((count + per_piece - 1) / per_piece),
        slots_(ring.slots.size()),
        format_(std::move(format)),
        ready_(slots_, 0),
        failed_at_(pieces_) {
    batch_.reserve(slots_);
  }

  std::size_t pieces() const { return pieces_; }

  // A thread run by itself (its pool busy) formats and writes the pieces in turn and never waits.
  void work() {
    std::unique_lock lock(mutex_);
    while (written_ < pieces_ && !failure_ && !cancelled_) {
      if (!writing_ && ready_[written_ % slots_]) {
        const std::size_t from = written_;
        std::size_t to = from;
        batch_.clear();
        for (; to < pieces_ && to - from < slots_ && ready_[to % slots_]; ++to)
          batch_.push_back({ring_.slots[to % slots_].data(), ring_.slots[to % slots_].size()});
        writing_ = true;
        lock.unlock();
        try {
          write_direct(file_, batch_.data(), static_cast<int>(batch_.size()));
        } catch (...) {
          lock.lock();
          writing_ = false;
          fail(from);
          break;
        }
        lock.lock();
        for (std::size_t k = from; k < to; ++k) ready_[k % slots_] = 0;
        written_ = to;
        writing_ = false;
        changed_.notify_all();
      } else if (next_ < pieces_ && next_ < written_ + slots_) {
        const std::size_t k = next_++;
        lock.unlock();
        try {
          format_piece(k);
        } catch (...) {
          lock.lock();
          fail(k);
          break;
        }
        lock.lock();
        ready_[k % slots_] = 1;
        if (k == written_) changed_.notify_all();
      } else {
        changed_.wait(lock);
      }
    }
  }

  // Stops every thread at its next step; the array is left unfinished.
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

  // Once every work() has returned: the failure of the earliest piece, which one writer
  // would have met first.
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void format_piece(std::size_t k) {
    const std::size_t first = k * per_piece_, last = std::min(count_, first + per_piece_);
    std::string& slot = ring_.slots[k % slots_];
    JsonWriter piece(true, 2, first > 0);
    piece.buffer().swap(slot);
    piece.buffer().clear();
    // Room for the whole piece at once: grown step by step, each step is fresh memory.
    const std::size_t want = (last - first) * item_bytes_;
    if (piece.buffer().capacity() < want) {
      piece.buffer().reserve(want);
      prefault(piece.buffer().data(), piece.buffer().capacity());
    }
    struct Back {
      JsonWriter& piece;
      std::string& slot;
      ~Back() { piece.buffer().swap(slot); }
    } back{piece, slot};
    for (std::size_t i = first; i < last; ++i) format_(piece, i);
  }

  void fail(std::size_t k) {
    if (k < failed_at_) {
      failed_at_ = k;
      failure_ = std::current_exception();
    }
    changed_.notify_all();
  }

  std::FILE* const file_;
  PieceRing& ring_;
  const std::size_t count_, per_piece_, item_bytes_, pieces_, slots_;
  const Format format_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> ready_;  // per slot
  std::size_t next_ = 0, written_ = 0;
  bool writing_ = false, cancelled_ = false;
  std::vector<iovec> batch_;  // the writer's, one at a time
  std::exception_ptr failure_;
  std::size_t failed_at_;
};

// Runs pieces.work() on the shared pool's threads and the caller's, or on the caller's alone.
void work_on_threads(ArrayPieces& pieces, bool spread) {
  if (spread) run_parallel(std::min(pieces.pieces(), worker_count()), [&](std::size_t) { pieces.work(); });
  else pieces.work();
}

// Writes the array just opened in `w`.
void write_array_items(JsonWriter& w, std::FILE* file, PieceRing& ring, bool spread, std::size_t count,
                       std::size_t per_piece, std::size_t item_bytes, ArrayPieces::Format format) {
  // The text before the array goes first.
  w.flush_to(file);
  if (count == 0) return;
  ArrayPieces pieces(file, ring, count, per_piece, item_bytes, std::move(format));
  work_on_threads(pieces, spread);
  pieces.rethrow();
  w.mark_has_items();
}

void write_through(const std::filesystem::path& file, const std::function<void(JsonWriter&, std::FILE*)>& body) {
  OutputFile out(file);
  JsonWriter w(true);
  body(w, out.get());
  w.flush_to(out.get());
  out.commit();
}

// Below this many entities the document is written in one go on the calling thread: a
// thread of its own and its helpers cost more than they save.
constexpr std::size_t kStreamedEntities = 8 * 512;

}  // namespace

// The part before the walls array goes out on a thread of its own with a few helpers, while
// the caller's threads look for walls; when they are done they help with what is left.
struct CadDocumentStream::State {
  const std::filesystem::path file;
  const DocumentInput& doc;
  const bool spread;
  std::optional<OutputFile> out;
  JsonWriter w{true};
  PieceRing ring;
  std::vector<std::string> layer_json;
  std::thread head_thread;
  std::exception_ptr head_failure;

  std::mutex mutex;
  std::condition_variable changed;
  bool head_started = false;  // the entities' pieces exist, or the head has ended
  bool cancelled = false;
  std::optional<ArrayPieces> entities;

  State(std::filesystem::path f, const DocumentInput& d, bool on_threads)
      : file(std::move(f)), doc(d), spread(on_threads) {}

  // Everything up to the entities array's end.
  void head(bool own_thread) {
    out.emplace(file);
    std::FILE* f = out->get();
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
    layer_json.resize(ents.layer_names.size());
    for (std::size_t i = 0; i < layer_json.size(); ++i) append_string(layer_json[i], ents.layer_names[i]);
    w.flush_to(f);
    if (!ents.list.empty()) {
      {
        std::lock_guard lock(mutex);
        if (cancelled) return;
        entities.emplace(f, ring, ents.list.size(), 512, 448, [this](JsonWriter& w, std::size_t i) {
          const Entity& e = doc.entities->list[i];
          write_entity(w, e, layer_json[static_cast<std::size_t>(e.layer)]);
        });
        head_started = true;
      }
      changed.notify_all();
      if (own_thread) run_parallel_on(WorkerPool::side(), worker_count() / 2, [&](std::size_t) { entities->work(); });
      else work_on_threads(*entities, spread);
      entities->rethrow();
      w.mark_has_items();
    }
    w.end_array();
  }

  void tail() {
    std::FILE* f = out->get();
    w.key("walls");
    w.begin_array();
    write_array_items(w, f, ring, spread, doc.walls.size(), 256, 704,
                      [&](JsonWriter& w, std::size_t i) { write_wall(w, doc.walls[i]); });
    w.end_array();

    w.key("openings");
    w.begin_array();
    w.end_array();
    w.key("diagnostics");
    write_diagnostics(w, doc.diagnostics);
    w.end_object();
    w.flush_to(f);
    out->commit();
  }

  // The head's thread helped to its end by the caller's threads; rethrows its failure.
  void finish_head() {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return head_started; });
    }
    if (entities) work_on_threads(*entities, true);
    head_thread.join();
    if (head_failure) std::rethrow_exception(head_failure);
  }

  void cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
    if (entities) entities->cancel();
  }
};

CadDocumentStream::CadDocumentStream(std::filesystem::path file, const DocumentInput& doc, bool on_threads)
    : state_(std::make_unique<State>(std::move(file), doc, on_threads)) {
  if (!on_threads || doc.entities->list.size() < kStreamedEntities) return;
  State& s = *state_;
  s.head_thread = std::thread([&s] {
    try {
      s.head(true);
    } catch (...) {
      s.head_failure = std::current_exception();
    }
    {
      std::lock_guard lock(s.mutex);
      s.head_started = true;
    }
    s.changed.notify_all();
  });
}

CadDocumentStream::~CadDocumentStream() {
  if (!state_->head_thread.joinable()) return;
  state_->cancel();
  state_->head_thread.join();
}

void CadDocumentStream::finish() {
  State& s = *state_;
  if (s.head_thread.joinable()) s.finish_head();
  else s.head(false);
  s.tail();
}

void write_cad_document(const std::filesystem::path& file, const DocumentInput& doc, bool on_threads) {
  CadDocumentStream stream(file, doc, on_threads);
  stream.finish();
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
