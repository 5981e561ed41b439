#include "dxf_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string_view>

#include "text_decoding.h"

namespace tarvik::cad {
namespace {

constexpr char kBinarySentinel[] = "AutoCAD Binary DXF\r\n\x1a";  // followed by a NUL
constexpr std::size_t kSentinelSize = 22;
constexpr double kDegToRad = std::numbers::pi / 180.0;

class ByteSource {
 public:
  explicit ByteSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (!file_) throw std::runtime_error("无法打开文件: " + std::string(std::strerror(errno)));
    buf_.resize(1 << 20);
  }
  ~ByteSource() {
    if (file_) std::fclose(file_);
  }
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Ensures at least n bytes are buffered unless the file ends first; returns what is there.
  std::size_t fill(std::size_t n) {
    if (end_ - pos_ >= n) return end_ - pos_;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (n > buf_.size()) buf_.resize(std::max(n, buf_.size() * 2));
    while (end_ < n && !eof_) {
      std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_);
      if (got == 0) {
        if (std::ferror(file_)) throw std::runtime_error("读取文件失败: " + std::string(std::strerror(errno)));
        eof_ = true;
      }
      end_ += got;
    }
    return end_ - pos_;
  }
  const char* data() const { return buf_.data() + pos_; }
  void skip(std::size_t n) { pos_ += n; }

  // One line without its line break; false at the end of the file.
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
  std::FILE* file_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

enum class ValueType { Text, Double, Int16, Int32, Int64, Bool, Binary };

ValueType value_type(int code) {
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
  explicit TagReader(const std::string& path) : src_(path) {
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

  bool binary() const { return binary_; }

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
    auto [p, ec] = std::from_chars(c.data(), c.data() + c.size(), code);
    if (c.empty() || ec != std::errc() || p != c.data() + c.size()) {
      if (c.empty() && line_ > 1) {
        // Trailing blank lines after the last tag are harmless.
        std::string_view rest;
        while (src_.line(rest))
          if (!trim(rest).empty()) throw std::runtime_error("不是有效的DXF文件：第" + std::to_string(line_) + "行组码无效");
        return false;
      }
      throw std::runtime_error("不是有效的DXF文件：第" + std::to_string(tag.line + 1) + "行组码无效");
    }
    // The value line is held in the source buffer; copy it so the next read cannot move it.
    std::string_view value;
    if (!src_.line(value)) truncated();
    ++line_;
    value_.assign(value.data(), value.size());
    tag.code = code;
    tag.type = value_type(code);
    tag.text = value_;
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

class DxfParser {
 public:
  explicit DxfParser(const std::string& path) : reader_(path) {
    // Room for about as many entities as a file of this size holds, so the list rarely moves
    // while it grows; reserved pages that are never written cost no memory.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) drawing_.entities.reserve(std::min<std::uintmax_t>(size / 48, 1u << 26));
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
    PendingEntity e;
    while (reader_.next(tag)) {
      if (tag.code == 0) {
        finish_entity(e);
        std::string_view type = trim(tag.text);
        if (type == "ENDSEC") return true;
        if (type == "LINE") e.reset(EntityKind::Line);
        else if (type == "LWPOLYLINE") e.reset(EntityKind::LwPolyline);
        else if (type == "ARC") e.reset(EntityKind::Arc);
        else if (type == "CIRCLE") e.reset(EntityKind::Circle);
        else e.active = false;
        continue;
      }
      note_handle(tag);
      if (!e.active) continue;
      entity_group(e, tag);
    }
    return false;
  }

  static void entity_group(PendingEntity& e, const Tag& tag) {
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

  void finish_entity(PendingEntity& e) {
    if (!e.active) return;
    e.active = false;
    if (e.paper_space) return;
    DrawingEntity out;
    out.kind = e.kind;
    out.layer = e.has_layer ? layer_for_raw(e.layer_raw) : -1;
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
      max_handle_ = std::max(max_handle_, *e.handle);
    } else {
      missing_handles_.push_back(drawing_.entities.size());
    }
    drawing_.entities.push_back(std::move(out));
  }

  void finish() {
    ensure_encoding();
    // Files written without handles get fresh ones above every handle in the file.
    std::uint64_t next = max_handle_ + 1;
    for (std::size_t i : missing_handles_) drawing_.entities[i].handle = next++;
  }

  TagReader reader_;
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

Drawing read_dxf(const std::string& path) { return DxfParser(path).parse(); }

}  // namespace tarvik::cad
