/*
 * Lists and prints the files that wait in six fixed directories of a gateway. ListGateway reads
 * each directory through ListDir, names a file's kind from its directory and extension, and opens
 * only finished messages to build a summary from their headers. ShowFile searches the same
 * directories in the same order and applies the same PUBLIC filter, so the table of directories
 * and PublicKind govern both what is listed and what can be printed. No state is kept between
 * calls.
 */
#include "tools/mhs/mhs_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/command_line.h"
#include "formats/spool_message.h"
#include "tools/mhs/host_files.h"

namespace mhs {
namespace {

// The order counts twice: it is the order of the listing, and for a bare name ShowFile takes the
// first directory that holds it, so OUT comes before IN. Entries must be upper case, since
// ShowFile compares them with an upper-cased name.
const char* const kDirs[] = {"OUT", "OPARCEL", "PUBLIC", "SPOOL", "IN", "IPARCEL"};

// Changes only a-z, whatever the locale, so bytes above 127 in a name stay as they are.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Counts from the first dot: "A.B.C" gives "B.C". A name without a dot and one ending in its only
// dot both give an empty extension.
std::string Extension(const std::string& upper_name) {
  std::size_t dot = upper_name.find('.');
  return dot == std::string::npos ? std::string() : upper_name.substr(dot + 1);
}

// What a file in PUBLIC is, or empty for the gateway's own files.
std::string PublicKind(const std::string& name) {
  std::string upper = Upper(name);
  std::string ext = Extension(upper);
  // Tested before the extensions, so a rejected envelope is named as such whatever follows the
  // dot.
  if (upper.rfind("REJECT.", 0) == 0) return "rejected envelope";
  if (ext == "ENV") return "envelope";
  if (ext == "MSG") return "message text";
  if (ext == "ATT") return "attachment list";
  if (ext == "FND") return "look-up request";
  if (ext == "FN2") return "look-up requester";
  return std::string();
}

// Never empty, unlike PublicKind, so every regular file in SPOOL is listed.
std::string SpoolKind(const std::string& name) {
  std::string ext = Extension(Upper(name));
  if (ext == "MSG") return "received message";
  if (ext == "FND") return "look-up answer";
  return "received file";
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

// Tests whether the line begins with the keyword, ignoring ASCII case.
bool KeywordIs(const std::string& line, const char* keyword) {
  std::size_t n = std::strlen(keyword);
  if (line.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char a = line[i], b = keyword[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// "from X to Y: subject" from the header of an SMF file (the first 32 KB).
std::string SmfSummary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string from, to, subject, line;
  std::size_t read = 0;
  // Bounds the work on a file without a blank line. The limit is tested before each line, so the
  // last one read may run past it.
  while (read < 32768 && std::getline(in, line)) {
    read += line.size() + 1;
    // Also removes the CR that getline leaves from a CR LF ending; without this the blank line
    // that ends the header would not be seen as empty.
    line = Trim(line);
    if (line.empty()) break;
    // The first non-empty value of each field wins, so Send-to: counts only while no To: has given
    // one. The substr offsets are the keyword lengths, 5 for "From:".
    if (from.empty() && KeywordIs(line, "From:")) from = Trim(line.substr(5));
    else if (to.empty() && KeywordIs(line, "To:")) to = Trim(line.substr(3));
    else if (to.empty() && KeywordIs(line, "Send-to:")) to = Trim(line.substr(8));
    else if (subject.empty() && KeywordIs(line, "Subject:")) subject = Trim(line.substr(8));
  }
  if (from.empty() && to.empty() && subject.empty()) return std::string();
  return "from " + from + " to " + to + (subject.empty() ? "" : ": " + subject);
}

// The same summary of a received message in SPOOL, read by its codec: the
// sender's name, the first addressee as the sender named it, the subject.
std::string ReceivedSummary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string block(32768, '\0');
  in.read(block.data(), static_cast<std::streamsize>(block.size()));
  // Cuts the block to the bytes really read, so the zero filling of a short file is not parsed as
  // text.
  block.resize(static_cast<std::size_t>(in.gcount()));
  // The second argument is true when the block was filled, which also happens with a file of
  // exactly 32768 bytes.
  const formats::SpoolHeader h = formats::ParseSpoolHeader(block, block.size() == 32768);
  const formats::SpoolFacts f =
      formats::ReadSpoolFacts(std::span<const std::string_view>(h.lines.data(), h.header_lines));
  const std::string from = Trim(f.from), to = Trim(f.first_to);
  const std::string subject = Trim(formats::KeywordValue(f.subject_line, "Subject:"));
  if (from.empty() && to.empty() && subject.empty()) return std::string();
  return "from " + from + " to " + to + (subject.empty() ? "" : ": " + subject);
}

// False means only that the directory could not be opened. Subdirectories, and files that vanish
// before stat reaches them, are left out without an error.
bool ListDir(const std::string& dir, std::vector<std::pair<std::string, uint64_t>>* entries) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (Upper(name) == "MAIL.FLG") continue;
    entries->emplace_back(name, static_cast<uint64_t>(st.st_size));
  }
  ::closedir(d);
  // readdir promises no order; comparing in upper case keeps "b.env" between "A.ENV" and "C.ENV".
  std::sort(entries->begin(), entries->end(),
            [](const auto& a, const auto& b) { return Upper(a.first) < Upper(b.first); });
  return true;
}

// Accepts one or more plain parts joined by "/" or "\"; ShowFile then limits them to two.
bool SafeRelativeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() > 1 && name[1] == ':') return false;
  std::size_t start = 0;
  // The "<=" gives a trailing separator an empty last part: for "OUT/" start becomes 4, equal to
  // the size, and the name is refused.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool ListGateway(const std::string& gateway_dir, std::vector<WaitingFile>* files,
                 std::string* error) {
  struct stat st;
  if (::stat(gateway_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = gateway_dir + ": not a directory";
    return false;
  }
  // Cleared only after the directory check, so that failure leaves the caller's list as it was.
  files->clear();
  for (const char* dir_name : kDirs) {
    std::string dir = ChildPath(gateway_dir, dir_name);
    std::vector<std::pair<std::string, uint64_t>> entries;
    // A gateway may lack some of the directories; those count as empty.
    if (!ListDir(dir, &entries)) continue;
    std::string d = dir_name;
    for (const auto& [name, size] : entries) {
      WaitingFile f;
      f.dir = d;
      f.name = name;
      f.size = size;
      std::string ext = Extension(Upper(name));
      if (d == "OUT") {
        // The marker has no extension either, so it must be tested before the rule that takes such
        // names for messages.
        if (Upper(name) == "FAILED") f.kind = "failed-call marker";
        else if (ext.empty()) f.kind = "SMF message";
        else f.kind = "being written";
      } else if (d == "IN") {
        f.kind = ext.empty() ? "SMF message" : "being written";
      } else if (d == "PUBLIC") {
        f.kind = PublicKind(name);
        // An empty kind marks the gateway's own files, which stay out of the listing.
        if (f.kind.empty()) continue;
      } else if (d == "SPOOL") {
        f.kind = SpoolKind(name);
      } else {
        f.kind = "attachment";
      }
      // Files still being written are not opened, since their header may be incomplete.
      if (f.kind == "SMF message") f.summary = SmfSummary(dir + "/" + name);
      if (f.kind == "received message") f.summary = ReceivedSummary(dir + "/" + name);
      files->push_back(std::move(f));
    }
  }
  return true;
}

std::string FormatWaitingFile(const WaitingFile& file) {
  // snprintf cuts a longer line at 511 characters, so a very long summary loses its end but cannot
  // overrun the buffer.
  char line[512];
  std::snprintf(line, sizeof line, "%-8s %-12s %10llu  %s%s%s", file.dir.c_str(),
                common::cli::Printable(file.name).c_str(), static_cast<unsigned long long>(file.size),
                file.kind.c_str(), file.summary.empty() ? "" : "  ", common::cli::Printable(file.summary).c_str());
  return line;
}

bool ShowFile(const std::string& gateway_dir, const std::string& name, std::ostream& out,
              std::string* error) {
  std::string refused = name + ": not a file name inside the gateway directory";
  if (!SafeRelativeName(name)) {
    if (error) *error = refused;
    return false;
  }
  std::string wanted_dir, file = name;
  // At most one separator is allowed, because the searched directories are flat: "OUT/A" passes,
  // "OUT/A/B" is refused.
  std::size_t sep = name.find_first_of("/\\");
  if (sep != std::string::npos) {
    wanted_dir = Upper(name.substr(0, sep));
    file = name.substr(sep + 1);
    if (file.find_first_of("/\\") != std::string::npos) {
      if (error) *error = refused;
      return false;
    }
  }
  std::string path;
  for (const char* dir_name : kDirs) {
    // A directory outside the table matches nothing, leaves path empty and ends as "no such file".
    if (!wanted_dir.empty() && wanted_dir != dir_name) continue;
    // Only what the listing shows: never the settings or call files in
    // PUBLIC that hold the MCI Mail password.
    if (std::strcmp(dir_name, "PUBLIC") == 0 && PublicKind(file).empty()) continue;
    std::string candidate = ChildPath(ChildPath(gateway_dir, dir_name), file);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      path = candidate;
      break;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    if (error) *error = name + ": no such file in the gateway directory";
    return false;
  }
  std::unique_ptr<char[]> block(new char[65536]);
  // The last, short read sets the stream's fail state but still delivers bytes, so gcount decides
  // what is written, not the state.
  while (in) {
    in.read(block.get(), 65536);
    if (in.gcount() > 0) out.write(block.get(), in.gcount());
  }
  return true;
}

}  // namespace mhs
