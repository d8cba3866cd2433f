/*
 * Reads a token endpoint's answer by recursive descent, in one pass and without building a tree.
 * ReadTokenAnswer starts Members on the outer object; Members and Elements call Value for what
 * they hold, and Value picks the reader by the first character, going back into them for nested
 * values. They share one position, which moves past what was read; a false result from a reader
 * ends the whole reading. Only the outer object is given the answer to fill.
 */
#include "inet/token_answer.h"

#include <cstdint>

namespace inet {
namespace {

// Value, Members and Elements call each other, so this bounds the stack that a text full of
// opening brackets can use.
constexpr int kMaxDepth = 32;
constexpr int64_t kMaxLife = 366LL * 86400;

// One object: its members read, nested values skipped.
struct Json {
  std::string_view text;
  size_t at = 0;

  void Blank() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  }
  // Blanks are skipped even when c does not follow, which is harmless between tokens; inside a
  // string the bytes are read directly, so its blanks are kept.
  bool Take(char c) {
    Blank();
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // U+20AC, for example, takes the three-byte branch and becomes E2 82 AC. String passes no
  // surrogate halves on to this.
  static void Utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  bool Hex4(uint32_t& value) {
    // The position never passes the end of the text, so this unsigned difference cannot wrap.
    if (text.size() - at < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text[at++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      value = value * 16 + uint32_t(d);
    }
    return true;
  }
  bool String(std::string& out) {
    out.clear();
    if (!Take('"')) return false;
    while (at < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[at++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += char(c);
        continue;
      }
      if (at >= text.size()) return false;
      char e = text[at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return false;
            at += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          Utf8(cp, out);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // A number: its text (JSON's grammar checked).
  bool Number(std::string& out) {
    Blank();
    size_t start = at;
    if (at < text.size() && text[at] == '-') ++at;
    size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // At least one digit is needed, and a leading zero must stand alone: "0" and "-0" pass, "-"
    // and "007" do not.
    if (at == digits || (text[digits] == '0' && at - digits > 1)) return false;
    if (at < text.size() && text[at] == '.') {
      size_t f = ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == f) return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
      size_t e = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == e) return false;
    }
    out.assign(text.substr(start, at - start));
    return true;
  }
  bool Word(std::string_view word) {
    Blank();
    // Only the prefix is compared; in "truex" the x is refused by the caller, which wants a comma
    // or a closing bracket next.
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }
  // Any value; a string's or number's text in *scalar, *kind 's', 'n' or
  // 'o' (anything else).
  bool Value(int depth, std::string* scalar, char* kind) {
    if (depth > kMaxDepth) return false;
    Blank();
    if (at >= text.size()) return false;
    std::string ignored;
    std::string& out = scalar ? *scalar : ignored;
    char k = 'o';
    bool ok;
    switch (text[at]) {
      case '"': ok = String(out); k = 's'; break;
      // Without an answer to fill, an "access_token" inside a nested object cannot replace the
      // outer one.
      case '{': ok = Members(depth + 1, nullptr); break;
      case '[': ok = Elements(depth + 1); break;
      case 't': ok = Word("true"); break;
      case 'f': ok = Word("false"); break;
      case 'n': ok = Word("null"); break;
      default: ok = Number(out); k = 'n'; break;
    }
    if (kind) *kind = k;
    return ok;
  }
  bool Elements(int depth) {
    if (!Take('[')) return false;
    // The empty array is settled here, because after a comma a value must follow: "[1,]" is
    // refused.
    if (Take(']')) return true;
    do {
      if (!Value(depth, nullptr, nullptr)) return false;
    } while (Take(','));
    return Take(']');
  }
  bool Members(int depth, TokenAnswer* answer) {
    if (!Take('{')) return false;
    if (Take('}')) return true;
    do {
      std::string key, value;
      char kind = 0;
      if (!String(key) || !Take(':') || !Value(depth, &value, &kind)) return false;
      // In a do-while, continue goes to the condition, so the comma is still taken.
      if (!answer) continue;
      // A field given twice keeps its last string; a value of another kind, such as null, leaves
      // the field as it was.
      if (kind == 's' && key == "access_token") answer->access_token = value;
      else if (kind == 's' && key == "refresh_token") answer->refresh_token = value;
      else if (kind == 's' && key == "token_type") answer->token_type = value;
      else if (kind == 's' && key == "error") answer->error = value;
      else if (kind == 's' && key == "error_description") answer->error_description = value;
      else if (key == "expires_in") {
        // Whole seconds, also as a string (some endpoints give it so), at
        // most a year; anything else (negative, a fraction, no number) is
        // taken for a token that lives for this call only.
        int64_t n = 0;
        bool digits = (kind == 'n' || kind == 's') && !value.empty();
        for (size_t i = 0; digits && i < value.size(); ++i) {
          if (value[i] < '0' || value[i] > '9') digits = false;
          else if (n <= kMaxLife) n = n * 10 + (value[i] - '0');
        }
        answer->expires_in = !digits ? 0 : n > kMaxLife ? kMaxLife : n;
      }
      WipeText(value);
    } while (Take(','));
    return Take('}');
  }
};

}  // namespace

void WipeText(std::string& text) {
  // Through a volatile pointer the compiler may not drop the writes, though the text is cleared
  // right after.
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

bool ReadTokenAnswer(std::string_view json, TokenAnswer& answer) {
  // Nothing of an earlier answer remains, and expires_in is -1 again. Fields read before an error
  // stay set, so they count only when the result is true.
  answer = TokenAnswer();
  Json reader{json};
  if (!reader.Members(0, &answer)) return false;
  reader.Blank();
  // Only blanks may follow the closing brace; "{} x" is refused.
  return reader.at == json.size();
}

}  // namespace inet
