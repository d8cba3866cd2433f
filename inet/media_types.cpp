/*
 * Looks up an attachment's media type by its extension in a map shared by the whole process, and
 * builds the GMime part that carries it. The map and its g_read flag are guarded by g_lock, which
 * Load expects its caller to hold. The first lookup loads the system table unless ReadMediaTypes
 * has run before it.
 */
#include "inet/media_types.h"

#include <gmime/gmime.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace inet {
namespace {

constexpr const char* kTable = "/etc/mime.types";
constexpr const char* kUnknown = "application/octet-stream";

std::mutex g_lock;
bool g_read = false;
std::map<std::string, std::string> g_types;  // lower-case extension -> type

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

bool Load(const std::string& path) {
  g_types.clear();
  // Set before the file is opened, so a table that cannot be read is not tried again at each
  // lookup.
  g_read = true;
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string type, extension;
    // "text/plain txt ASC" enters txt and asc; a line whose first word has no slash is passed
    // over.
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    // The first line that names an extension gives its type.
    while (words >> extension) g_types.emplace(Lower(extension), Lower(type));
  }
  return true;
}

}  // namespace

bool ReadMediaTypes(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Load(path);
}

std::string MediaTypeFor(const std::string& name) {
  // Only the last dot counts: "a.tar.gz" looks up "gz", and "name." has no extension.
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return kUnknown;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_read) Load(kTable);
  auto found = g_types.find(Lower(name.substr(dot + 1)));
  return found == g_types.end() ? kUnknown : found->second;
}

std::string TextCharset(int fd) {
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "us-ascii";
    for (ssize_t i = 0; i < n; ++i)
      if (static_cast<unsigned char>(buffer[i]) >= 0x80) return "ibm437";
    offset += n;
  }
}

GMimePart* NewAttachmentPart(const std::string& name, int fd) {
  const std::string type = MediaTypeFor(name);
  // A slash is present in whatever MediaTypeFor returns, since Load keeps no type without one.
  const size_t slash = type.find('/');
  GMimePart* part =
      g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str());
  if (type.compare(0, 5, "text/") == 0)
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", TextCharset(fd).c_str());
  return part;
}

}  // namespace inet
