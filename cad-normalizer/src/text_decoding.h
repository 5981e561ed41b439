#pragma once
// Decoding of drawing texts to UTF-8: legacy code pages through iconv, and the
// \U+XXXX and \M+nXXXX escapes that older drawings use for characters outside them.
#include <string>
#include <string_view>

namespace tarvik::cad {

// The iconv name for a $DWGCODEPAGE value such as "ANSI_936" (GBK); "CP1252" when unknown.
std::string iconv_name_for_codepage(std::string_view dwg_codepage);

// Converts `bytes` from the iconv encoding `from` to UTF-8; undecodable bytes become U+FFFD.
std::string decode_to_utf8(std::string_view bytes, const std::string& from);

// Replaces \U+XXXX (a UTF-16 unit) and \M+nXXXX (a double-byte character of code page n)
// in UTF-8 text.
std::string decode_cad_escapes(std::string_view utf8);

// Keeps valid UTF-8 as it is and replaces malformed bytes with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t cp);

}  // namespace tarvik::cad
