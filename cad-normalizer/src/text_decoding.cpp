/*
 * Turns raw drawing text into UTF-8 in stages that callers can also use separately. A code page
 * value becomes a converter name, that name drives the byte conversion, and escape decoding works
 * on UTF-8 text, going back to the byte conversion for double-byte escapes. Bad input is not
 * reported to the caller: it comes out as U+FFFD or stays as literal text. Nothing is remembered
 * between calls.
 */
#include "text_decoding.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>

namespace tarvik::cad {

// Callers pass a valid code point, since neither surrogates nor values above 0x10FFFF are checked
// here. The lead byte carries the length and the top bits, each later byte six more: U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

bool iconv_available(const std::string& name) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A false return may leave value half built, so it counts only after true.
bool read_hex4(std::string_view s, std::size_t at, unsigned& value) {
  if (at + 4 > s.size()) return false;
  value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    int h = hex_value(s[at + k]);
    if (h < 0) return false;
    value = value * 16 + static_cast<unsigned>(h);
  }
  return true;
}

}  // namespace

// Case and spaces do not matter: "dos 850" gives CP850. Names outside the known patterns are tried
// as they are.
std::string iconv_name_for_codepage(std::string_view dwg_codepage) {
  std::string up;
  for (char c : dwg_codepage)
    if (c != ' ') up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string name;
  auto number_after = [&](std::size_t prefix) { return up.substr(prefix); };
  if (up.rfind("ANSI_", 0) == 0) {
    std::string n = number_after(5);
    if (n == "936") name = "GBK";
    else if (n == "950") name = "BIG5";
    else if (n == "1361") name = "JOHAB";
    else name = "CP" + n;
  } else if (up.rfind("DOS", 0) == 0) {
    name = "CP" + number_after(3);
  } else if (up.rfind("ISO8859-", 0) == 0) {
    name = "ISO-8859-" + number_after(8);
  } else if (up == "KSC5601") {
    name = "CP949";
  } else if (up == "GB2312" || up == "BIG5" || up == "JOHAB" || up == "MACINTOSH") {
    name = up;
  } else if (up == "UTF8" || up == "UTF-8") {
    name = "UTF-8";
  } else {
    name = up;
  }
  // iconv implementations differ in the encodings they know, so a name is tested by opening a
  // converter before it is returned.
  if (name.empty() || !iconv_available(name)) name = "CP1252";
  return name;
}

std::string decode_to_utf8(std::string_view bytes, const std::string& from) {
  bool ascii = true;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(bytes);
  if (from == "UTF-8") return sanitize_utf8(bytes);

  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return sanitize_utf8(bytes);
  std::string out;
  std::string in(bytes);
  char* src = in.data();
  std::size_t src_left = in.size();
  char chunk[256];
  while (src_left > 0) {
    char* dst = chunk;
    std::size_t dst_left = sizeof chunk;
    std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(chunk, static_cast<std::size_t>(dst - chunk));
    if (r == static_cast<std::size_t>(-1)) {
      // E2BIG only means that chunk is full; src already points past what was converted, so the
      // next round carries on from there.
      if (errno == E2BIG) continue;
      // EILSEQ or a cut-off sequence at the end: one replacement per bad byte.
      append_utf8(out, 0xFFFD);
      ++src;
      --src_left;
      // Clears any shift state left by the bad sequence, so the next byte is read from the initial
      // state.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The right bit pattern is not enough: C0 AF has the shape of a two-byte character but yields
    // 0x2F, below the minimum of 0x80 for that length. It is refused, and as only one byte is
    // skipped, AF is then refused too, giving two U+FFFD.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    out.append(s.substr(i, static_cast<std::size_t>(len)));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string decode_cad_escapes(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  static const char* const kMifCodepages[] = {nullptr, "CP932", "BIG5", "CP949", "JOHAB", "GBK"};
  std::string out;
  // A high surrogate waits here for the very next escape; whatever else follows turns it into
  // U+FFFD first.
  char32_t pending_high = 0;
  auto flush_high = [&] {
    if (pending_high) append_utf8(out, 0xFFFD);
    pending_high = 0;
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned unit = 0;
    if (s[i] == '\\' && i + 2 < s.size() && (s[i + 1] == 'U' || s[i + 1] == 'u') && s[i + 2] == '+' &&
        read_hex4(s, i + 3, unit)) {
      i += 7;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        flush_high();
        pending_high = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (pending_high) {
          // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
          pending_high = 0;
        } else {
          append_utf8(out, 0xFFFD);
        }
      } else {
        flush_high();
        append_utf8(out, unit);
      }
      continue;
    }
    // The digit test keeps the table index within 1 to 5, off the null entry at 0.
    if (s[i] == '\\' && i + 3 < s.size() && (s[i + 1] == 'M' || s[i + 1] == 'm') && s[i + 2] == '+' &&
        s[i + 3] >= '1' && s[i + 3] <= '5' && read_hex4(s, i + 4, unit)) {
      flush_high();
      const char bytes[2] = {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
      out += decode_to_utf8(std::string_view(bytes, 2), kMifCodepages[s[i + 3] - '0']);
      i += 8;
      continue;
    }
    // A malformed escape falls through to here as well and is copied byte by byte as plain text.
    flush_high();
    out += s[i];
    ++i;
  }
  flush_high();
  return out;
}

}  // namespace tarvik::cad
