// admin/ctl_json: a small writer of JSON text for pnmcictl's --json output.
//
// Json builds the text in memory: Begin/End objects and arrays, keys, and
// values (text, number, bool, null).  Commas are placed by the writer.  Text
// from the gateway's files is in the DOS code page: bytes below 20h and 7Fh
// are escaped as \u00XX, bytes from 80h up are taken as code page 437
// characters and written as UTF-8, so the output is always valid JSON.
// Nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

class Json {
 public:
  Json& BeginObject();
  Json& EndObject();
  Json& BeginArray();
  Json& EndArray();
  Json& Key(const std::string& key);
  Json& Text(const std::string& value);
  Json& Number(int64_t value);
  Json& Bool(bool value);
  Json& Null();
  // Text, or null when value is empty.
  Json& TextOrNull(const std::string& value);
  const std::string& str() const { return out_; }

 private:
  void Separate();
  std::string out_;
  std::vector<bool> first_;  // per open level: no member written yet
  bool after_key_ = false;
};

// The JSON string literal of a text (quotes included).
std::string JsonString(const std::string& text);

}  // namespace ctl
