#include "gateway/inbound/personal_name.h"

#include <cstdint>
#include <cstring>

#include "platform/dos/dos.h"

namespace gateway::inbound {

namespace {

// A capital letter belongs behind these, tried in this order.
constexpr char kSeparators[] = {' ', '\'', '-', static_cast<char>(kParticleMark)};

// Surname particles: a particle and the word behind it stay together.
constexpr const char* kParticles[] = {"St.", "De", "Del", "Della", "Di", "De La", "Van", "Running"};

// Generational suffixes and the openings of trailing matter; the first of the
// table that occurs anywhere in the name is cut off.
constexpr const char* kSuffixes[] = {" Jr", " Sr", " Iii", " Iv", " III", " IV", " (",
                                     " [",  " {",  " -",   " @",  " #",   " /",  " \\"};

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

char UpcaseChar(char c) {
  uint8_t out = 0;
  if (dos::CountryUpcaseChar(static_cast<uint8_t>(c), &out) != dos::kOk) return AsciiUpper(c);
  return static_cast<char>(out);
}

void UpcaseTail(char* text) {
  // The DOS call works on a copy so that a failure leaves nothing half done.
  std::string copy(text);
  if (dos::CountryUpcaseString(copy.data()) == dos::kOk && copy.size() == std::strlen(text)) {
    std::memcpy(text, copy.data(), copy.size());
    return;
  }
  for (char* p = text; *p; ++p) *p = AsciiUpper(*p);
}

void CollapseBlanks(char* name) {
  char* out = name;
  const char* in = name;
  while (*in == ' ') ++in;
  while (*in) {
    if (*in == ' ') {
      while (*in == ' ') ++in;
      if (*in) *out++ = ' ';  // one blank between words, none at the end
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
}

void CapitaliseAfterSeparators(char* name) {
  for (char sep : kSeparators) {
    for (char* p = name; *p && p[1]; ++p) {
      if (*p == sep) p[1] = UpcaseChar(p[1]);
    }
  }
}

void CapitaliseAfterMc(char* name) {
  char* p = name;
  while ((p = std::strstr(p, "Mc")) != nullptr) {
    p += 2;
    if (!*p) break;
    *p = UpcaseChar(*p);
    ++p;  // go on behind the character just changed
  }
}

void ProtectParticles(char* name) {
  for (const char* particle : kParticles) {
    const std::size_t len = std::strlen(particle);
    char* p = name;
    while ((p = std::strstr(p, particle)) != nullptr) {
      if (p[len] != ' ') break;  // the first occurrence without a blank ends this particle
      p[len] = static_cast<char>(kParticleMark);
      p += len;
    }
  }
}

bool SplitNameSuffix(char* name, std::size_t size, std::string& suffix) {
  suffix.clear();
  for (const char* entry : kSuffixes) {
    char* at = std::strstr(name, entry);
    if (at == nullptr) continue;
    const std::size_t len = std::strlen(entry);
    const bool generational = std::strcmp(entry, " Jr") == 0 || std::strcmp(entry, " Sr") == 0;
    if (generational && at[len] == '\0') {
      const std::size_t end = std::strlen(name);
      if (end + 2 <= size) {  // room for the period and the terminator
        name[end] = '.';
        name[end + 1] = '\0';
      }
    }
    if (std::strcmp(entry, " Iii") == 0 || std::strcmp(entry, " Iv") == 0) UpcaseTail(at);
    suffix.assign(at + 1);
    *at = '\0';
    return true;
  }
  return false;
}

void NormalisePersonalName(char* name, std::size_t size) {
  if (name == nullptr || size == 0) return;
  CollapseBlanks(name);
  if (name[0] == '\0') return;
  name[0] = UpcaseChar(name[0]);
  CapitaliseAfterSeparators(name);
  CapitaliseAfterMc(name);
  if (std::strchr(name, ',') != nullptr) return;  // already "Surname, Given names"

  ProtectParticles(name);
  std::string suffix;
  const bool has_suffix = SplitNameSuffix(name, size, suffix);

  char* last_blank = std::strrchr(name, ' ');
  if (last_blank == nullptr) return;  // one word: no reordering, the suffix goes

  std::string work;
  work.reserve(std::strlen(name) + suffix.size() + 3);
  work.append(last_blank + 1);
  work.append(", ");
  work.append(name, static_cast<std::size_t>(last_blank - name));
  if (has_suffix) {
    work.push_back(' ');
    work.append(suffix);
  }
  for (char& c : work) {
    if (static_cast<unsigned char>(c) == kParticleMark) c = ' ';
  }
  const std::size_t n = work.size() < size ? work.size() : size - 1;
  std::memcpy(name, work.data(), n);
  name[n] = '\0';
}

}  // namespace gateway::inbound
