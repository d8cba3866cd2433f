// The one table of line endings and white space that every codec's test runs
// its fixtures through: a fixture is written with "\n" line ends, and each
// row rewrites it the way another writer or editor would leave it.  A codec
// that reads one row must read every row to the same record (rows that
// change the content, such as trailing blanks, say what the reader must
// ignore).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/line_reader.h"

namespace formats_test {

struct EndingVariant {
  const char* name;
  std::string (*rewrite)(std::string_view text);
};

inline std::string ReplaceEnds(std::string_view text, std::string_view end) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += end;
    else out += c;
  }
  return out;
}

inline std::string DropLastEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Blanks and TABs before every line end (what an editor leaves).
inline std::string TrailingBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += " \t ";
    out += c;
  }
  return out;
}

inline const std::vector<EndingVariant>& EndingVariants() {
  static const std::vector<EndingVariant> rows = {
      {"LF", [](std::string_view t) { return std::string(t); }},
      {"CRLF", [](std::string_view t) { return ReplaceEnds(t, "\r\n"); }},
      {"CR alone", [](std::string_view t) { return ReplaceEnds(t, "\r"); }},
      {"CRLF, last line without an end", [](std::string_view t) { return DropLastEnd(ReplaceEnds(t, "\r\n")); }},
      {"LF, last line without an end", [](std::string_view t) { return DropLastEnd(std::string(t)); }},
      {"CRLF with trailing blanks", [](std::string_view t) { return ReplaceEnds(TrailingBlanks(t), "\r\n"); }},
      {"mixed CRLF and LF", [](std::string_view t) {
         std::string out;
         bool crlf = true;
         for (char c : t) {
           if (c == '\n') {
             out += crlf ? "\r\n" : "\n";
             crlf = !crlf;
           } else {
             out += c;
           }
         }
         return out;
       }},
  };
  return rows;
}

// A fixture's continuation lines (those starting with one blank) written
// with a TAB instead, for codecs whose folded lines may start with either.
inline std::string TabContinuations(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && c == ' ') out += '\t';
    else out += c;
    line_start = (c == '\n');
  }
  return out;
}

// A read function over a string, `step` bytes at a time; it fails with
// `error` once `fail_at` bytes are out (never when 0).
inline formats::ReadFunction StringSource(std::string text, std::size_t step = 4096,
                                          std::size_t fail_at = 0, int error = 0) {
  auto pos = std::make_shared<std::size_t>(0);
  return [text = std::move(text), step, fail_at, error, pos](char* buffer, std::size_t size,
                                                               std::size_t* got) {
    if (fail_at != 0 && *pos >= fail_at) return error;
    std::size_t n = std::min({size, step, text.size() - *pos});
    if (fail_at != 0) n = std::min(n, fail_at - *pos);
    text.copy(buffer, n, *pos);
    *pos += n;
    *got = n;
    return 0;
  };
}

}  // namespace formats_test
