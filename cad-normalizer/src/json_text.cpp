#include "json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tarvik::cad {

namespace {

// `millionths` / 10^6 in fixed notation, not a whole number, without trailing zeros.
char* write_six_decimals(char* p, bool negative, std::uint64_t millionths) {
  if (negative) *p++ = '-';
  p = std::to_chars(p, p + 24, millionths / 1000000).ptr;
  auto fraction = static_cast<std::uint32_t>(millionths % 1000000);
  int digits = 6;
  while (fraction != 0 && fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  *p++ = '.';
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return p + digits;
}

}  // namespace

char* write_number(char* p, double value) {
  if (!std::isfinite(value)) throw std::runtime_error(kNonFiniteNumber);
  if (value == 0) {
    if (std::signbit(value)) *p++ = '-';
    *p++ = '0';
    return p;
  }
  const double magnitude = std::fabs(value);
  // Whole numbers below 10^15 are their own shortest form, written without a fraction.
  if (magnitude < 1e15 && value == std::trunc(value))
    return std::to_chars(p, p + 24, static_cast<std::int64_t>(value)).ptr;
  // Drawings mostly hold values of a few decimals. Below 10^9 two values of six decimals lie
  // further apart than the doubles around either, so the one m / 10^6 that reads back as the
  // value is its only six-decimal form, and m without its trailing zeros the shortest text.
  // The rounded m is that one whenever any is: the products' rounding errors stay far below 1/2.
  if (magnitude >= 1e-3 && magnitude < 1e9) {
    const double scaled = std::nearbyint(magnitude * 1e6);
    if (scaled / 1e6 == magnitude) return write_six_decimals(p, value < 0, static_cast<std::uint64_t>(scaled));
  }
  // From 0.001 up to 10^15 the layout below is fixed notation with the shortest digits,
  // which is what to_chars gives when it picks fixed over scientific (it picks the shorter).
  if (magnitude >= 1e-3 && magnitude < 1e15) {
    char* end = std::to_chars(p, p + kMaxNumberText, value).ptr;
    if (std::memchr(p, 'e', static_cast<std::size_t>(end - p)) == nullptr) return end;
  }
  return write_number_layout(p, value);
}

char* write_number_layout(char* p, double value) {
  if (!std::isfinite(value)) throw std::runtime_error(kNonFiniteNumber);
  if (value == 0) {
    if (std::signbit(value)) *p++ = '-';
    *p++ = '0';
    return p;
  }
  if (std::fabs(value) < 1e15 && value == std::trunc(value))
    return std::to_chars(p, p + 24, static_cast<std::int64_t>(value)).ptr;
  // Shortest round-trip digits, then laid out like .NET's general format: fixed while
  // the decimal point lies within max(15, digits) places, scientific otherwise.
  char sci[40];
  char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* q = sci;
  if (*q == '-') {
    *p++ = '-';
    ++q;
  }
  char digits[24];
  int count = 0;
  for (; q < end && *q != 'e'; ++q)
    if (*q != '.') digits[count++] = *q;
  int exponent = 0;
  ++q;  // 'e'
  if (q < end && *q == '+') ++q;
  std::from_chars(q, end, exponent);
  while (count > 1 && digits[count - 1] == '0') --count;

  const int scale = exponent + 1;  // digits before the decimal point
  const int max_digits = count > 15 ? count : 15;
  if (scale > max_digits || scale < -3) {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(count - 1));
      p += count - 1;
    }
    *p++ = 'E';
    *p++ = exponent < 0 ? '-' : '+';
    const int mag = exponent < 0 ? -exponent : exponent;
    if (mag < 10) *p++ = '0';
    return std::to_chars(p, p + 4, mag).ptr;
  }
  if (scale <= 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -scale; ++i) *p++ = '0';
    std::memcpy(p, digits, static_cast<std::size_t>(count));
    return p + count;
  }
  if (scale >= count) {
    std::memcpy(p, digits, static_cast<std::size_t>(count));
    p += count;
    for (int i = count; i < scale; ++i) *p++ = '0';
    return p;
  }
  std::memcpy(p, digits, static_cast<std::size_t>(scale));
  p += scale;
  *p++ = '.';
  std::memcpy(p, digits + scale, static_cast<std::size_t>(count - scale));
  return p + (count - scale);
}

void append_number(std::string& out, double value) {
  char buf[kMaxNumberText];
  out.append(buf, static_cast<std::size_t>(write_number(buf, value) - buf));
}

std::string format_number(double value) {
  std::string s;
  append_number(s, value);
  return s;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; malformed input yields U+FFFD and skips one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

namespace {

// Printable ASCII that is written as it stands.
constexpr bool plain_ascii(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '&' && c != '\'' && c != '+' && c != '<' && c != '>' &&
         c != '`' && c != '\\';
}

}  // namespace

bool is_plain_string(std::string_view text) {
  for (char c : text)
    if (!plain_ascii(static_cast<unsigned char>(c))) return false;
  return true;
}

void append_string(std::string& out, std::string_view utf8) {
  std::size_t plain = 0;
  while (plain < utf8.size() && plain_ascii(static_cast<unsigned char>(utf8[plain]))) ++plain;
  if (plain == utf8.size()) {
    // The common case in one step: ids, names and keys are plain ASCII.
    const std::size_t at = out.size();
    out.resize(at + plain + 2);
    char* p = out.data() + at;
    p[0] = '"';
    std::memcpy(p + 1, utf8.data(), plain);
    p[plain + 1] = '"';
    return;
  }
  out += '"';
  out.append(utf8.data(), plain);
  for (std::size_t i = plain; i < utf8.size();) {
    char32_t cp = next_code_point(utf8, i);
    switch (cp) {
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '"': case '&': case '\'': case '+': case '<': case '>': case '`':
        append_u_escape(out, cp);
        continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp > 0xFFFF) {
      char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out += '"';
}

JsonWriter::JsonWriter(bool indented, std::size_t depth, bool has_items) : indented_(indented) {
  has_items_.assign(depth, 1);
  if (depth > 0) has_items_.back() = has_items;
}

void JsonWriter::newline_indent(std::size_t depth) {
  static constexpr char kSpaces[] = "\n                                                                ";
  const std::size_t n = depth * 2 + 1;
  if (n <= sizeof kSpaces - 1) {
    out_.append(kSpaces, n);
  } else {
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }
}

void JsonWriter::append_items(std::string_view text) {
  out_.append(text);
  if (!text.empty()) has_items_.back() = 1;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (indented_) newline_indent(has_items_.size());
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void JsonWriter::close(char bracket) {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had && indented_) newline_indent(has_items_.size());
  out_ += bracket;
}

void JsonWriter::end_object() { close('}'); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  const std::size_t depth = has_items_.size();
  char buf[128];
  if (name.size() <= 32 && depth <= 32 &&
      std::all_of(name.begin(), name.end(), [](char c) { return plain_ascii(static_cast<unsigned char>(c)); })) {
    // Separator, indentation, name and colon in one step.
    char* p = buf;
    if (has_items_.back()) *p++ = ',';
    has_items_.back() = true;
    if (indented_) {
      *p++ = '\n';
      std::memset(p, ' ', depth * 2);
      p += depth * 2;
    }
    *p++ = '"';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '"';
    *p++ = ':';
    if (indented_) *p++ = ' ';
    out_.append(buf, static_cast<std::size_t>(p - buf));
    after_key_ = true;
    return;
  }
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (indented_) newline_indent(has_items_.size());
  append_string(out_, name);
  out_ += indented_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void JsonWriter::value(double number) {
  before_value();
  char buf[kMaxNumberText];
  out_.append(buf, static_cast<std::size_t>(write_number(buf, number) - buf));
}

void JsonWriter::value(std::int64_t number) {
  before_value();
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, number).ptr - buf));
}

void JsonWriter::number_object(std::initializer_list<std::pair<std::string_view, double>> members) {
  const std::size_t depth = has_items_.size() + 1;  // of the members
  const std::size_t indent = indented_ ? depth * 2 + 1 : 0;
  std::size_t need = 2 + indent;
  bool plain = true;
  for (const auto& [name, number] : members) {
    need += 1 + indent + name.size() + 4 + kMaxNumberText;
    for (char c : name) plain = plain && plain_ascii(static_cast<unsigned char>(c));
  }
  char buf[512];
  if (!plain || need > sizeof buf) {
    begin_object();
    for (const auto& [name, number] : members) {
      key(name);
      value(number);
    }
    end_object();
    return;
  }
  before_value();
  auto newline = [&](char* p, std::size_t level) {
    *p++ = '\n';
    std::memset(p, ' ', level * 2);
    return p + level * 2;
  };
  char* p = buf;
  *p++ = '{';
  bool first = true;
  for (const auto& [name, number] : members) {
    if (!first) *p++ = ',';
    first = false;
    if (indented_) p = newline(p, depth);
    *p++ = '"';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '"';
    *p++ = ':';
    if (indented_) *p++ = ' ';
    p = write_number(p, number);
  }
  if (!first && indented_) p = newline(p, depth - 1);
  *p++ = '}';
  out_.append(buf, static_cast<std::size_t>(p - buf));
}

void JsonWriter::value_json(std::string_view json) {
  before_value();
  out_.append(json);
}

void JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
}

void JsonWriter::flush_to(std::FILE* file) {
  if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), file) != out_.size())
    throw std::runtime_error(std::string("写入文件失败: ") + std::strerror(errno));
  out_.clear();
}

}  // namespace tarvik::cad
