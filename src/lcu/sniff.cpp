/*
 * Picks a MIME type for a body from its leading bytes alone, and has an answer for every input.
 * sniffContentType cuts the data to 512 bytes and tries its tests in a fixed order: HTML tags, an
 * XML declaration, exact signatures, then container formats with a free size field. Where nothing
 * matches, a scan for control bytes decides between binary and plain text. The helpers keep no
 * state; the markup tests skip leading white space, while signatures must begin at the first byte.
 */
#include <algorithm>
#include <array>
#include <cctype>

#include "lcu/rest.h"

namespace vt::lcu {

namespace {

bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// A tag name at the start (after white space), letter case ignored, ended by
// a space or ">".
bool htmlTag(std::string_view data, std::string_view tag) {
  std::size_t i = 0;
  while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  // The extra byte is the terminator read below, so a bare "<B" at the end of the data is no
  // match.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t k = 0; k < tag.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(data[k]);
    // Only letters of the tag ignore case; "<", "!" and digits are compared as they are.
    if (tag[k] >= 'A' && tag[k] <= 'Z') c = static_cast<unsigned char>(std::toupper(c));
    if (c != static_cast<unsigned char>(tag[k])) return false;
  }
  char end = data[tag.size()];
  // Keeps a short tag from matching a longer one: for "<BODY>" and the tag "<B" the next byte is
  // "O", so "<B" fails and "<BODY" gets its turn.
  return end == ' ' || end == '>';
}

// `pattern` against the start, with '?' in `mask` positions meaning any byte.
bool masked(std::string_view data, std::string_view pattern, std::string_view anyAt = {}) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A mask that is given needs one character for each pattern byte, since both are read with the
    // same index.
    if (!anyAt.empty() && anyAt[i] == '?') continue;
    if (data[i] != pattern[i]) return false;
  }
  return true;
}

struct Exact {
  std::string_view sig;
  std::string_view type;
};

}  // namespace

std::string sniffContentType(std::string_view data) {
  data = data.substr(0, 512);
  static constexpr std::array<std::string_view, 17> kHtml = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
                                                              "<H1",  "<DIV",   "<FONT",  "<TABLE",  "<A",
                                                              "<STYLE", "<TITLE", "<B",   "<BODY",   "<BR",
                                                              "<P",   "<!--"};
  for (std::string_view tag : kHtml) {
    if (htmlTag(data, tag)) return "text/html; charset=utf-8";
  }
  {
    std::string_view rest = data;
    while (!rest.empty() && isWS(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    if (rest.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of literals with zero bytes; read as a C string,
  // "\x00\x00\x01\x00" would be empty and match any data.
  static const Exact kExact[] = {
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
      {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"ID3"sv, "audio/mpeg"},
      {"OggS\x00"sv, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
      {"\x1A\x45\xDF\xA3"sv, "video/webm"},
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
  };
  for (const Exact& e : kExact) {
    if (masked(data, e.sig)) {
      // The icon and font signatures also begin other formats; they are
      // listed in the algorithm's own order, so the first match stands.
      return std::string(e.type);
    }
  }
  // The zeros at bytes 4 to 7 only hold the place of the size field, which the mask skips.
  if (masked(data, "RIFF\0\0\0\0WEBPVP"sv, "....????......")) return "image/webp";
  if (masked(data, "FORM\0\0\0\0AIFF"sv, "....????....")) return "audio/aiff";
  if (masked(data, "RIFF\0\0\0\0AVI "sv, "....????....")) return "video/avi";
  if (masked(data, "RIFF\0\0\0\0WAVE"sv, "....????....")) return "audio/wave";
  // Tab, line feed, form feed, carriage return and escape pass as text, as do bytes from 0x80 up.
  // Empty data has no control byte and gives text/plain. UTF-16 with a byte order mark has matched
  // above, before its zero bytes could make it binary.
  bool binary = std::any_of(data.begin(), data.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
  });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace vt::lcu
