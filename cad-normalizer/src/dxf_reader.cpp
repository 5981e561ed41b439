#include "dxf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string_view>

#include "parallel.h"
#include "prefault.h"
#include "text_decoding.h"

namespace tarvik::cad {
namespace {

constexpr char kBinarySentinel[] = "AutoCAD Binary DXF\r\n\x1a";  // followed by a NUL
constexpr std::size_t kSentinelSize = 22;
constexpr double kDegToRad = std::numbers::pi / 180.0;

// An open file descriptor, closed with its owner.
struct FileHandle {
  int fd = -1;
  explicit FileHandle(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) throw std::runtime_error("无法打开文件: " + std::string(std::strerror(errno)));
  }
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
};

bool is_regular_file(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Bytes of [begin, end) of a file, read with pread so several sources can share one
// descriptor, each on its own thread; a pipe is read as a stream from where it stands.
class ByteSource {
 public:
  ByteSource(int fd, std::uint64_t begin, std::uint64_t end, std::size_t buffer = 1 << 20)
      : fd_(fd), stream_(!is_regular_file(fd)), file_pos_(begin), limit_(end) {
    buf_.reset(buffer);
  }

  // Ensures at least n bytes are buffered unless the range ends first; returns what is there.
  std::size_t fill(std::size_t n) {
    if (end_ - pos_ >= n) return end_ - pos_;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (n > buf_.size()) buf_.grow(std::max(n, buf_.size() * 2), end_);
    while (end_ < n && !eof_) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(buf_.size() - end_, limit_ > file_pos_ ? limit_ - file_pos_ : 0));
      ssize_t got = want == 0 ? 0
                    : stream_ ? ::read(fd_, buf_.data() + end_, want)
                              : ::pread(fd_, buf_.data() + end_, want, static_cast<off_t>(file_pos_));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("读取文件失败: " + std::string(std::strerror(errno)));
      }
      if (got == 0) eof_ = true;
      end_ += static_cast<std::size_t>(got);
      file_pos_ += static_cast<std::uint64_t>(got);
    }
    return end_ - pos_;
  }
  const char* data() const { return buf_.data() + pos_; }
  // The buffer is about to be filled with at least this many bytes.
  void prefault_buffer(std::uint64_t bytes) {
    prefault(buf_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buf_.size())));
  }
  void skip(std::size_t n) { pos_ += n; }
  // File offset of data().
  std::uint64_t offset() const { return file_pos_ - (end_ - pos_); }
  void seek(std::uint64_t offset) {
    pos_ = end_ = 0;
    file_pos_ = offset;
    eof_ = false;
  }

  // One line without its line break; false at the end of the range.
  bool line(std::string_view& out) {
    std::size_t scanned = 0;
    for (;;) {
      const std::size_t avail = end_ - pos_;
      const char* start = buf_.data() + pos_;
      const void* nl = std::memchr(start + scanned, '\n', avail - scanned);
      if (nl) {
        const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        out = std::string_view(start, len);
        if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
        pos_ += len + 1;
        return true;
      }
      scanned = avail;
      if (eof_) {
        if (avail == 0) return false;
        out = std::string_view(start, avail);
        if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
        pos_ = end_;
        return true;
      }
      fill(avail + 65536);
    }
  }

 private:
  int fd_;
  bool stream_;
  // Bytes as read: left uninitialised, so a small file touches only the pages it fills.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    void reset(std::size_t n) {
      bytes = std::make_unique_for_overwrite<char[]>(n);
      capacity = n;
    }
    void grow(std::size_t n, std::size_t keep) {
      auto more = std::make_unique_for_overwrite<char[]>(n);
      std::memcpy(more.get(), bytes.get(), keep);
      bytes = std::move(more);
      capacity = n;
    }
    char* data() { return bytes.get(); }
    const char* data() const { return bytes.get(); }
    std::size_t size() const { return capacity; }
  } buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t file_pos_, limit_;
  bool eof_ = false;
};

enum class ValueType { Text, Double, Int16, Int32, Int64, Bool, Binary };

constexpr ValueType value_type_of(int code) {
  auto in = [code](int lo, int hi) { return code >= lo && code <= hi; };
  if (in(310, 319) || code == 1004) return ValueType::Binary;
  if (in(290, 299)) return ValueType::Bool;
  if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070))
    return ValueType::Int16;
  if (in(90, 99) || in(420, 429) || in(440, 459) || code == 1071) return ValueType::Int32;
  if (in(160, 169)) return ValueType::Int64;
  if (in(10, 59) || in(110, 149) || in(210, 239) || in(460, 469) || in(1010, 1059)) return ValueType::Double;
  return ValueType::Text;
}

// Looked up for every tag, so the ranges above are laid out once as a table.
ValueType value_type(int code) {
  constexpr int kTabled = 1072;
  static constexpr auto kTable = [] {
    std::array<ValueType, kTabled> t{};
    for (int c = 0; c < kTabled; ++c) t[static_cast<std::size_t>(c)] = value_type_of(c);
    return t;
  }();
  return code >= 0 && code < kTabled ? kTable[static_cast<std::size_t>(code)] : value_type_of(code);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Tag {
  int code = 0;
  ValueType type = ValueType::Text;
  std::string_view text;  // text values (raw bytes), and every value of an ASCII file
  double number = 0;      // numeric values of a binary file
  std::int64_t integer = 0;
  bool binary_file = false;
  long line = 0;  // ASCII: line of the group code

  double as_double() const {
    if (binary_file) return finite(type == ValueType::Double ? number : static_cast<double>(integer));
    std::string_view t = trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0;
    if (read_plain_decimal(t, v)) return finite(v);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || t.empty())
      throw std::runtime_error("DXF数值无效（第" + std::to_string(line + 1) + "行）: " + std::string(t.substr(0, 40)));
    return finite(v);
  }
  // Infinities and NaN poison every later computation, whichever reader they came from.
  double finite(double v) const {
    if (!std::isfinite(v)) throw std::runtime_error("DXF数值无效：组码" + std::to_string(code) + "的值不是有限数");
    return v;
  }
  std::int64_t as_int() const {
    if (binary_file && type != ValueType::Double) return integer;
    if (binary_file) return whole(as_double());
    std::string_view t = trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || t.empty()) {
      // Some writers put integers in floating-point form.
      return whole(as_double());
    }
    return v;
  }
  std::int64_t whole(double d) const {
    if (d < -9.2e18 || d > 9.2e18) throw std::runtime_error("DXF整数超出范围（第" + std::to_string(line + 1) + "行）");
    return static_cast<std::int64_t>(d);
  }
  bool is(int c, std::string_view value) const { return code == c && trim(text) == value; }
};

class TagReader {
 public:
  // The whole file: binary or ASCII, after a byte-order mark if there is one.
  explicit TagReader(int fd) : src_(fd, 0, UINT64_MAX) {
    std::size_t have = src_.fill(kSentinelSize + 2);
    if (have >= kSentinelSize && std::memcmp(src_.data(), kBinarySentinel, kSentinelSize) == 0) {
      binary_ = true;
      src_.skip(kSentinelSize);
      // The first group is 0/SECTION: a second zero byte means two-byte group codes.
      two_byte_codes_ = src_.fill(2) >= 2 && src_.data()[1] == 0;
    } else if (have >= 3 && std::memcmp(src_.data(), "\xEF\xBB\xBF", 3) == 0) {
      src_.skip(3);
    }
  }
  // ASCII tags of [begin, end), which starts with a group code; a blank group code line
  // there is an error rather than the end of the file.
  TagReader(int fd, std::uint64_t begin, std::uint64_t end)
      : src_(fd, begin, end, 256 << 10), piece_(true) {
    src_.prefault_buffer(end - begin);
  }

  bool binary() const { return binary_; }
  // File offset of the next tag, and the number of lines read so far (ASCII).
  std::uint64_t offset() const { return src_.offset(); }
  long lines() const { return line_; }
  void seek(std::uint64_t offset, long lines) {
    src_.seek(offset);
    line_ = lines;
  }

  // The next tag, or false at the end of the file (only between tags).
  bool next(Tag& tag) { return binary_ ? next_binary(tag) : next_ascii(tag); }

 private:
  [[noreturn]] void truncated() const { throw std::runtime_error("DXF文件不完整：文件在组码与值之间结束"); }

  bool next_ascii(Tag& tag) {
    std::string_view code_line;
    if (!src_.line(code_line)) return false;
    tag.line = line_;
    ++line_;
    std::string_view c = trim(code_line);
    int code = 0;
    // Group codes are one to four digits nearly always; anything else goes the long way.
    bool plain = !c.empty() && c.size() <= 4;
    for (std::size_t i = 0; plain && i < c.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(c[i]) - '0';
      plain = digit < 10;
      code = code * 10 + static_cast<int>(digit);
    }
    if (!plain) code = 0;
    auto [p, ec] = plain ? std::from_chars_result{c.data() + c.size(), std::errc()}
                         : std::from_chars(c.data(), c.data() + c.size(), code);
    if (c.empty() || ec != std::errc() || p != c.data() + c.size()) {
      if (c.empty() && line_ > 1 && !piece_) {
        // Trailing blank lines after the last tag are harmless.
        std::string_view rest;
        while (src_.line(rest))
          if (!trim(rest).empty()) throw std::runtime_error("不是有效的DXF文件：第" + std::to_string(line_) + "行组码无效");
        return false;
      }
      throw std::runtime_error("不是有效的DXF文件：第" + std::to_string(tag.line + 1) + "行组码无效");
    }
    // The value stays in the source buffer until the next line is read; every use of a tag
    // comes before that (what outlives it is copied).
    std::string_view value;
    if (!src_.line(value)) truncated();
    ++line_;
    tag.code = code;
    tag.type = value_type(code);
    tag.text = value;
    tag.binary_file = false;
    return true;
  }

  template <typename T>
  T read_le() {
    if (src_.fill(sizeof(T)) < sizeof(T)) truncated();
    T v;
    std::memcpy(&v, src_.data(), sizeof(T));
    src_.skip(sizeof(T));
    return v;
  }

  bool next_binary(Tag& tag) {
    if (src_.fill(1) == 0) return false;
    int code;
    if (two_byte_codes_) {
      code = read_le<std::int16_t>();
    } else {
      code = static_cast<unsigned char>(read_le<std::uint8_t>());
      if (code == 255) code = read_le<std::int16_t>();
    }
    tag.code = code;
    tag.type = value_type(code);
    tag.binary_file = true;
    tag.text = {};
    switch (tag.type) {
      case ValueType::Double: tag.number = read_le<double>(); break;
      case ValueType::Int16: tag.integer = read_le<std::int16_t>(); break;
      case ValueType::Int32: tag.integer = read_le<std::int32_t>(); break;
      case ValueType::Int64: tag.integer = read_le<std::int64_t>(); break;
      case ValueType::Bool: tag.integer = read_le<std::uint8_t>(); break;
      case ValueType::Binary: {
        std::size_t len = read_le<std::uint8_t>();
        if (src_.fill(len) < len) truncated();
        src_.skip(len);
        break;
      }
      case ValueType::Text: {
        std::size_t have = src_.fill(1);
        std::size_t n = 0;
        for (;;) {
          const void* z = std::memchr(src_.data() + n, 0, have - n);
          if (z) {
            n = static_cast<std::size_t>(static_cast<const char*>(z) - src_.data());
            break;
          }
          n = have;
          std::size_t more = src_.fill(have + 4096);
          if (more == have) truncated();
          have = more;
        }
        value_.assign(src_.data(), n);
        src_.skip(n + 1);
        tag.text = value_;
        break;
      }
    }
    return true;
  }

  ByteSource src_;
  bool piece_ = false;
  bool binary_ = false;
  bool two_byte_codes_ = false;
  long line_ = 0;
  std::string value_;
};

// A hostile angle of 1e300 degrees stays one turn instead of a sweep no arc can walk.
double reduce_degrees(double a) { return std::fabs(a) > 720 ? std::fmod(a, 360) : a; }

std::optional<std::uint64_t> parse_handle(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// One entity of the ENTITIES section while its groups are read.
struct PendingEntity {
  bool active = false;
  EntityKind kind = EntityKind::Line;
  std::optional<std::uint64_t> handle;
  std::string layer_raw;
  bool has_layer = false;
  std::optional<std::int16_t> color;
  bool paper_space = false;
  int flags = 0;
  double x10 = 0, y10 = 0, x11 = 0, y11 = 0, radius = 0, angle50 = 0, angle51 = 0;
  double ex = 0, ey = 0, ez = 1;
  std::vector<double> vertices;

  void reset(EntityKind k) {
    *this = PendingEntity{};
    active = true;
    kind = k;
  }
};

// Room for about as many entities as this many bytes of a file hold, so a list rarely
// moves while it grows; reserved pages that are never written cost no memory.
std::size_t entities_in(std::uint64_t bytes) { return static_cast<std::size_t>(std::min<std::uint64_t>(bytes / 48, 1u << 26)); }

// Entities of one stretch of the ENTITIES section, their layers named by raw text in order
// of first use; stretches are joined into the drawing in file order.
struct EntityBlock {
  std::vector<DrawingEntity> entities;
  std::vector<std::string> layers;
  std::unordered_map<std::string, std::int32_t> layer_slot;
  std::vector<std::size_t> missing_handles;  // indices into `entities`
  std::uint64_t max_handle = 0;
  bool ended = false;           // the section's ENDSEC was read
  std::uint64_t end_offset = 0;  // the offset just past it
  long lines = 0;               // lines read, up to and with the ENDSEC
  std::size_t prefaulted = 0;   // entities the faulted-in part of the list holds

  // Appends `d`; the reserved list is faulted in some pages at a time ahead of it, not page by page.
  void add(DrawingEntity&& d) {
    if (entities.size() == prefaulted && entities.size() < entities.capacity()) {
      const std::size_t n = std::min<std::size_t>(entities.capacity() - entities.size(), 1024);
      prefault(entities.data() + entities.size(), n * sizeof(DrawingEntity));
      prefaulted += n;
    }
    entities.push_back(std::move(d));
  }

  std::int32_t slot_for(const std::string& raw) {
    // Entities come in runs on one layer: the last one's is tried before the map.
    if (last_slot >= 0 && raw == layers[static_cast<std::size_t>(last_slot)]) return last_slot;
    auto [it, added] = layer_slot.try_emplace(raw, static_cast<std::int32_t>(layers.size()));
    if (added) layers.push_back(raw);
    last_slot = it->second;
    return it->second;
  }
  std::int32_t last_slot = -1;
};

void finish_entity(PendingEntity& e, EntityBlock& b) {
  if (!e.active) return;
  e.active = false;
  if (e.paper_space) return;
  DrawingEntity out;
  out.kind = e.kind;
  out.layer = e.has_layer ? b.slot_for(e.layer_raw) : -1;
  // Absent or 256 means the colour comes from the layer.
  out.color_by_layer = !e.color || *e.color == 256;
  out.color_index = e.color.value_or(256);
  // Object coordinates under the extrusion (0,0,-1) are the world's mirrored in x.
  const bool mirrored = e.ez < 0 && std::fabs(e.ex) < 1.0 / 64 && std::fabs(e.ey) < 1.0 / 64;
  switch (e.kind) {
    case EntityKind::Line:
      out.v = {e.x10, e.y10, e.x11, e.y11};
      break;
    case EntityKind::LwPolyline:
      out.closed = (e.flags & 1) != 0;
      out.v = std::move(e.vertices);
      if (mirrored)
        for (std::size_t i = 0; i < out.v.size(); i += 2) out.v[i] = -out.v[i];
      break;
    case EntityKind::Arc: {
      double start = reduce_degrees(e.angle50) * kDegToRad, end = reduce_degrees(e.angle51) * kDegToRad;
      if (mirrored) out.v = {-e.x10, e.y10, e.radius, std::numbers::pi - end, std::numbers::pi - start};
      else out.v = {e.x10, e.y10, e.radius, start, end};
      break;
    }
    case EntityKind::Circle:
      out.v = {mirrored ? -e.x10 : e.x10, e.y10, e.radius};
      break;
  }
  if (e.handle) {
    out.handle = *e.handle;
    b.max_handle = std::max(b.max_handle, *e.handle);
  } else {
    b.missing_handles.push_back(b.entities.size());
  }
  b.add(std::move(out));
}

void entity_group(PendingEntity& e, const Tag& tag) {
  switch (tag.code) {
    case 5: e.handle = parse_handle(tag.text); break;
    case 8:
      e.layer_raw.assign(tag.text);
      e.has_layer = true;
      break;
    case 62: e.color = static_cast<std::int16_t>(std::clamp<std::int64_t>(tag.as_int(), -32768, 32767)); break;
    case 67: e.paper_space = tag.as_int() == 1; break;
    case 70: e.flags = static_cast<int>(tag.as_int()); break;
    case 10:
      if (e.kind == EntityKind::LwPolyline) {
        e.vertices.push_back(tag.as_double());
        e.vertices.push_back(0);
      } else {
        e.x10 = tag.as_double();
      }
      break;
    case 20:
      if (e.kind == EntityKind::LwPolyline) {
        if (!e.vertices.empty()) e.vertices.back() = tag.as_double();
      } else {
        e.y10 = tag.as_double();
      }
      break;
    case 11: e.x11 = tag.as_double(); break;
    case 21: e.y11 = tag.as_double(); break;
    case 40: e.radius = tag.as_double(); break;
    case 50: e.angle50 = tag.as_double(); break;
    case 51: e.angle51 = tag.as_double(); break;
    case 210: e.ex = tag.as_double(); break;
    case 220: e.ey = tag.as_double(); break;
    case 230: e.ez = tag.as_double(); break;
    default: break;
  }
}

// Reads entity groups into `b` up to the section's ENDSEC (then b.ended) or the end of the
// reader's input; `tag` is left on the ENDSEC.
void read_entities(TagReader& reader, Tag& tag, EntityBlock& b) {
  PendingEntity e;
  while (reader.next(tag)) {
    if (tag.code == 0) {
      finish_entity(e, b);
      std::string_view type = trim(tag.text);
      if (type == "ENDSEC") {
        b.ended = true;
        b.end_offset = reader.offset();
        b.lines = reader.lines();
        return;
      }
      if (type == "LINE") e.reset(EntityKind::Line);
      else if (type == "LWPOLYLINE") e.reset(EntityKind::LwPolyline);
      else if (type == "ARC") e.reset(EntityKind::Arc);
      else if (type == "CIRCLE") e.reset(EntityKind::Circle);
      else e.active = false;
      continue;
    }
    if (tag.code == 5 || tag.code == 105) {
      if (auto h = parse_handle(tag.text)) b.max_handle = std::max(b.max_handle, *h);
    }
    if (!e.active) continue;
    entity_group(e, tag);
  }
  // A stretch ends where the next entity's group 0 begins.
  finish_entity(e, b);
  b.lines = reader.lines();
}

bool starts_with_letter(std::string_view s) {
  s = trim(s);
  return !s.empty() && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// The first line start in [from, to) holding a group code 0, or nullopt; `from` > 0. A line
// "0" followed by one starting with a letter is one: that letter line cannot be a group
// code, so it is the value of the "0". Whether the stretch before it really ends there on
// a group code is checked by reading that stretch.
std::optional<std::uint64_t> find_entity_start(int fd, std::uint64_t from, std::uint64_t to) {
  ByteSource src(fd, from - 1, UINT64_MAX, 64 << 10);
  std::string_view line;
  // The rest of the line holding the byte before `from`.
  if (!src.line(line)) return std::nullopt;
  std::uint64_t at = src.offset();
  if (at >= to || !src.line(line)) return std::nullopt;
  bool zero = trim(line) == "0";
  for (;;) {
    const std::uint64_t next_at = src.offset();
    if (!src.line(line)) return std::nullopt;
    if (zero && starts_with_letter(line)) return at;
    if (next_at >= to) return std::nullopt;
    at = next_at;
    zero = trim(line) == "0";
  }
}

class DxfParser {
 public:
  DxfParser(const std::string& path, const DxfReadOptions& options)
      : file_(path), reader_(file_.fd), options_(options) {
    struct stat st{};
    if (::fstat(file_.fd, &st) == 0 && S_ISREG(st.st_mode)) file_size_ = static_cast<std::uint64_t>(st.st_size);
    // A pipe reads as a stream, in one go.
  }

  Drawing parse() {
    Tag tag;
    bool have = reader_.next(tag);
    while (have && tag.code == 999) have = reader_.next(tag);
    if (!have) throw std::runtime_error("不是有效的DXF文件：文件为空");
    bool saw_eof = false;
    while (have) {
      if (tag.is(0, "EOF")) {
        saw_eof = true;
        break;
      }
      if (tag.code == 999) {
        have = reader_.next(tag);
        continue;
      }
      if (!tag.is(0, "SECTION")) throw std::runtime_error("不是有效的DXF文件：缺少SECTION");
      if (!reader_.next(tag)) incomplete();
      if (tag.code != 2) throw std::runtime_error("不是有效的DXF文件：段没有名称");
      std::string section(trim(tag.text));
      if (section == "HEADER") have = header(tag);
      else if (section == "TABLES") have = tables(tag);
      else if (section == "ENTITIES") have = entities(tag);
      else have = skip_section(tag);
      if (!have) incomplete();
      // `tag` is the ENDSEC; move on to the next section.
      have = reader_.next(tag);
    }
    if (!saw_eof) incomplete();
    finish();
    return std::move(drawing_);
  }

 private:
  [[noreturn]] static void incomplete() { throw std::runtime_error("DXF文件不完整：缺少段结束或EOF标记"); }

  void note_handle(const Tag& tag) {
    if (tag.code == 5 || tag.code == 105) {
      if (auto h = parse_handle(tag.text)) max_handle_ = std::max(max_handle_, *h);
    }
  }

  // Reads header variables up to ENDSEC; returns false when the file ends first.
  bool header(Tag& tag) {
    std::string var;
    while (reader_.next(tag)) {
      if (tag.code == 0) {
        if (tag.is(0, "ENDSEC")) {
          on_header_done();
          return true;
        }
        continue;
      }
      if (tag.code == 9) {
        var = std::string(trim(tag.text));
        continue;
      }
      if (var == "$ACADVER" && tag.code == 1) {
        acadver_ = std::string(trim(tag.text));
      } else if (var == "$INSUNITS" && tag.code == 70) {
        insunits_ = static_cast<int>(tag.as_int());
      } else if (var == "$DWGCODEPAGE" && tag.code == 3) {
        codepage_ = std::string(trim(tag.text));
      }
    }
    return false;
  }

  void on_header_done() {
    drawing_.cad_version = version_code_for(acadver_);
    drawing_.unit_name = unit_name_for(insunits_);
    // From R2007 on every text in the file is UTF-8; earlier ones use the code page.
    const std::string& v = drawing_.cad_version;
    bool utf8 = v.size() == 6 && v.rfind("AC10", 0) == 0 && v >= "AC1021";
    encoding_ = utf8 ? "UTF-8" : iconv_name_for_codepage(codepage_.empty() ? "ANSI_1252" : codepage_);
    header_done_ = true;
  }

  void ensure_encoding() {
    if (!header_done_) on_header_done();
  }

  std::string decode(std::string_view raw) {
    ensure_encoding();
    return decode_cad_escapes(decode_to_utf8(raw, encoding_));
  }

  std::int32_t layer_for_raw(const std::string& raw) {
    auto it = layer_cache_.find(raw);
    if (it != layer_cache_.end()) return it->second;
    std::int32_t idx = drawing_.intern_layer(decode(raw));
    layer_cache_.emplace(raw, idx);
    return idx;
  }

  bool tables(Tag& tag) {
    ensure_encoding();
    bool in_layer_table = false;
    bool in_layer = false;
    std::string name_raw;
    bool has_name = false;
    std::int16_t color = 7;
    auto flush_layer = [&] {
      if (in_layer && has_name) {
        std::int32_t idx = layer_for_raw(name_raw);
        // The first definition of a name counts.
        drawing_.layer_colors.try_emplace(idx, color);
      }
      in_layer = false;
      has_name = false;
      color = 7;
    };
    bool expect_table_name = false;
    while (reader_.next(tag)) {
      note_handle(tag);
      if (tag.code == 0) {
        flush_layer();
        std::string_view what = trim(tag.text);
        if (what == "ENDSEC") return true;
        if (what == "TABLE") {
          expect_table_name = true;
        } else if (what == "ENDTAB") {
          in_layer_table = false;
        } else if (what == "LAYER" && in_layer_table) {
          in_layer = true;
        }
        continue;
      }
      if (expect_table_name && tag.code == 2) {
        in_layer_table = trim(tag.text) == "LAYER";
        expect_table_name = false;
        continue;
      }
      if (!in_layer) continue;
      if (tag.code == 2) {
        name_raw.assign(tag.text);
        has_name = true;
      } else if (tag.code == 62) {
        std::int64_t c = tag.as_int();
        // A negative colour marks a layer that is switched off; the colour is its magnitude.
        if (c < 0) c = -c;
        color = static_cast<std::int16_t>(std::clamp<std::int64_t>(c, -32768, 32767));
      }
    }
    return false;
  }

  bool skip_section(Tag& tag) {
    while (reader_.next(tag)) {
      note_handle(tag);
      if (tag.is(0, "ENDSEC")) return true;
    }
    return false;
  }

  bool entities(Tag& tag) {
    ensure_encoding();
    const std::uint64_t start = reader_.offset();
    const long start_lines = reader_.lines();
    if (!reader_.binary() && file_size_ > start) {
      if (entities_in_pieces(start, start_lines)) return true;
      reader_.seek(start, start_lines);
    }
    // One stretch on this thread: small files, binary ones, pipes, and any file the pieces did
    // not read cleanly, so that its error is the one a reading from the start gives.
    EntityBlock block;
    block.entities.reserve(entities_in(file_size_ > start ? file_size_ - start : 0));
    read_entities(reader_, tag, block);
    renumber_layers(block, intern_layers(block));
    join(block);
    return block.ended;
  }

  // Reads the section in pieces on several threads, each from a group code 0 to the next
  // piece's start. A piece that reads to its end without a broken tag shows that the next
  // one starts on a group code, so the pieces read exactly the tags of a reading in one go.
  // Returns false, with the drawing as it was, when that cannot be shown.
  bool entities_in_pieces(std::uint64_t start, long start_lines) {
    const std::uint64_t rest = file_size_ - start;
    const std::size_t pieces = static_cast<std::size_t>(
        std::min<std::uint64_t>(rest / std::max<std::size_t>(options_.piece_bytes, 1), 4 * worker_count()));
    if (pieces < 2) return false;
    std::vector<std::uint64_t> bounds(pieces + 1, UINT64_MAX);
    bounds[0] = start;
    bounds[pieces] = file_size_;
    bool failed = false;
    try {
      run_parallel(pieces - 1, [&](std::size_t k) {
        const std::uint64_t from = start + rest * (k + 1) / pieces, to = start + rest * (k + 2) / pieces;
        if (auto at = find_entity_start(file_.fd, from, to)) bounds[k + 1] = *at;
      });
    } catch (const std::exception&) {
      failed = true;
    }
    if (failed) return false;
    // Pieces without a start of their own join the one before.
    std::vector<std::uint64_t> starts;
    for (std::uint64_t b : bounds)
      if (b != UINT64_MAX && (starts.empty() || b > starts.back())) starts.push_back(b);
    const std::size_t n = starts.size() - 1;
    if (n < 2) return false;

    std::vector<EntityBlock> blocks(n);
    std::vector<char> read_ok(n, 0);
    // Pieces past the section's end are not needed; their failures do not count.
    std::atomic<std::size_t> first_end{n};
    run_parallel(n, [&](std::size_t k) {
      if (k > first_end.load()) return;
      try {
        TagReader piece(file_.fd, starts[k], starts[k + 1]);
        EntityBlock& b = blocks[k];
        // Without room reserved the list moves a dozen times as it grows, each time to fresh pages.
        b.entities.reserve(entities_in(starts[k + 1] - starts[k]));
        Tag tag;
        read_entities(piece, tag, b);
        read_ok[k] = 1;
        if (b.ended) {
          std::size_t seen = first_end.load();
          while (k < seen && !first_end.compare_exchange_weak(seen, k)) {
          }
        }
      } catch (const std::exception&) {
      }
    });
    const std::size_t last = first_end.load();
    if (last == n) return false;
    long lines = start_lines;
    for (std::size_t k = 0; k <= last; ++k) {
      if (!read_ok[k]) return false;
      lines += blocks[k].lines;
    }
    // Layers are interned in file order; the entities then take the drawing's layer numbers
    // in place, each piece on its own thread, and the pieces stay where they were read.
    std::vector<std::vector<std::int32_t>> layers(last + 1);
    for (std::size_t k = 0; k <= last; ++k) layers[k] = intern_layers(blocks[k]);
    run_parallel(last + 1, [&](std::size_t k) { renumber_layers(blocks[k], layers[k]); });
    for (std::size_t k = 0; k <= last; ++k) join(blocks[k]);
    reader_.seek(blocks[last].end_offset, lines);
    return true;
  }

  // The drawing's layer numbers of a block's layers, interned in order of first use.
  std::vector<std::int32_t> intern_layers(const EntityBlock& b) {
    std::vector<std::int32_t> layer(b.layers.size());
    for (std::size_t i = 0; i < layer.size(); ++i) layer[i] = layer_for_raw(b.layers[i]);
    return layer;
  }

  static void renumber_layers(EntityBlock& b, const std::vector<std::int32_t>& layer) {
    for (DrawingEntity& d : b.entities)
      if (d.layer >= 0) d.layer = layer[static_cast<std::size_t>(d.layer)];
  }

  // Adds a block's entities, their layers already the drawing's, as a piece of the drawing.
  void join(EntityBlock& b) {
    const std::size_t base = drawing_.entities.size();
    for (std::size_t i : b.missing_handles) missing_handles_.push_back(base + i);
    max_handle_ = std::max(max_handle_, b.max_handle);
    drawing_.entities.append_piece(std::move(b.entities));
  }

  void finish() {
    ensure_encoding();
    // Files written without handles get fresh ones above every handle in the file.
    std::uint64_t next = max_handle_ + 1;
    for (std::size_t i : missing_handles_) drawing_.entities[i].handle = next++;
  }

  FileHandle file_;
  TagReader reader_;
  DxfReadOptions options_;
  std::uint64_t file_size_ = 0;
  Drawing drawing_;
  std::string acadver_;
  std::string codepage_;
  int insunits_ = 0;
  bool header_done_ = false;
  std::string encoding_;
  std::unordered_map<std::string, std::int32_t> layer_cache_;
  std::uint64_t max_handle_ = 0;
  std::vector<std::size_t> missing_handles_;
};

}  // namespace

bool read_plain_decimal(std::string_view text, double& value) {
  // Up to 15 digits are a whole number below 2^53 and at most 15 decimals a power of ten
  // below 10^22: both exact as doubles, so one division rounds as the full conversion does.
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  std::uint64_t digits = 0;
  int count = 0, decimals = 0;
  const char* const whole = p;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++count) digits = digits * 10 + static_cast<unsigned>(*p - '0');
  if (p == whole) return false;
  if (p < end) {
    if (*p != '.') return false;
    const char* const fraction = ++p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++count) digits = digits * 10 + static_cast<unsigned>(*p - '0');
    decimals = static_cast<int>(p - fraction);
    if (decimals == 0 || p != end) return false;
  }
  if (count > 15) return false;
  const double v = static_cast<double>(digits) / kPowers[decimals];
  value = negative ? -v : v;
  return true;
}

Drawing read_dxf(const std::string& path, const DxfReadOptions& options) { return DxfParser(path, options).parse(); }

}  // namespace tarvik::cad
