#pragma once
// JSON text in the exact shape the normalizer's readers expect: shortest round-trip
// numbers in the .NET style, ASCII-only strings with the HTML-sensitive characters
// escaped, two-space indentation and no final newline.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::cad {

// What a NaN or infinity meets wherever the normalizer refuses it.
inline constexpr const char* kNonFiniteNumber = "数值无效（非有限数），无法写入JSON";

// Shortest decimal text that reads back to the same double; exponent form only for
// very large or very small magnitudes ("1E+15", "1E-05"). Throws on NaN or infinity.
void append_number(std::string& out, double value);
// The same text written at `p`, which has room for kMaxNumberText characters; returns its end.
constexpr std::size_t kMaxNumberText = 32;
char* write_number(char* p, double value);
// The same text laid out from the scientific digits alone; write_number's quicker path for
// ordinary magnitudes is checked against it.
char* write_number_layout(char* p, double value);
std::string format_number(double value);

// Appends a quoted JSON string; the input is UTF-8 (invalid bytes become U+FFFD).
void append_string(std::string& out, std::string_view utf8);
// Whether append_string writes the text as it stands between the quotes.
bool is_plain_string(std::string_view text);

class JsonWriter {
 public:
  // Writes to `out`; call take() or flush_to() to move the text out in pieces.
  explicit JsonWriter(bool indented) : indented_(indented) {}
  // Continues inside `depth` open containers, the innermost holding items already or not:
  // pieces of one array can be written apart and joined with append_items.
  JsonWriter(bool indented, std::size_t depth, bool has_items);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(double number);
  void value(std::int64_t number);
  void value(int number) { value(static_cast<std::int64_t>(number)); }
  void value(std::size_t number) { value(static_cast<std::int64_t>(number)); }
  void value(bool flag);
  // An object of numbers under plain ASCII names, as the calls for each member would write
  // it, in one piece: points make up most of a large document.
  void number_object(std::initializer_list<std::pair<std::string_view, double>> members);
  // A value already in JSON form (a string quoted and escaped by append_string).
  void value_json(std::string_view json);

  // Text written by a writer made with the depth constructor, as items of the open container.
  void append_items(std::string_view text);
  // Items of the open container were written to the file past this writer, or to its buffer
  // by hand.
  void mark_has_items() { has_items_.back() = 1; }
  // Open containers, whether the innermost holds items, and whether a key awaits its value.
  std::size_t depth() const { return has_items_.size(); }
  bool has_items() const { return !has_items_.empty() && has_items_.back(); }
  bool after_key() const { return after_key_; }

  std::string& buffer() { return out_; }
  // Writes the buffered text to `file` and clears the buffer; throws on a write error.
  void flush_to(std::FILE* file);

 private:
  void before_value();
  void newline_indent(std::size_t depth);
  void close(char bracket);

  bool indented_;
  bool after_key_ = false;
  std::vector<char> has_items_;
  std::string out_;
};

}  // namespace tarvik::cad
