/*
 * Finds the mail directory of an MHS tree and reads from it the gateways, waiting files, log lines
 * and file times that the commands report. LocateMailDir comes first: it runs dos::Init and gives
 * the directory on which ListGateways builds each gateway's path. Paths stay in DOS form and are
 * joined by plain appending, so a directory must end in a backslash; HostPath translates them
 * where a system call or stream needs a host path. Nothing is cached, so each call sees the tree
 * as it is then.
 */
#include "admin/ctl_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "common/files.h"
#include "common/mhs_env.h"
#include "common/text.h"
#include "gateway/startup/entry.h"
#include "platform/dos/dos.h"

namespace ctl {
namespace {

// A variable set to nothing counts as not set, so an empty MV leads to the error message and not
// to a path built on nothing.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

std::string HostPath(const std::string& dos_path) {
  std::string host;
  // An empty result means the path could not be resolved; ForEachLine, ModifiedTime and Exists
  // test for it.
  if (dos::ResolvePath(dos_path.c_str(), host) != dos::kOk) return {};
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

// Reads a text file line by line, CR LF or LF ended, and hands each line on.
template <typename Take>
void ForEachLine(const std::string& host_path, Take take) {
  if (host_path.empty()) return;
  std::ifstream in(host_path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    take(line);
  }
}

}  // namespace

namespace {

// The mail directory found must hold an MHS tree (its PUBLIC\NETDIR.TAB):
// a mistyped --mhs or MV is an error, never an empty tree without gateways.
bool HoldsTree(const std::string& mail_dir, std::string& error) {
  if (Exists(mail_dir + "PUBLIC\\NETDIR.TAB")) return true;
  std::string host;
  if (dos::ResolvePath(mail_dir.c_str(), host) != dos::kOk) host = mail_dir;
  error = "no MHS tree in " + host + " (it holds no PUBLIC/NETDIR.TAB)";
  return false;
}

}  // namespace

// The mail directory from what was given, MAIL or MV, as the Gateway
// program finds it (whether it holds a tree is looked at by the caller).
static bool FindMailDir(const std::string& given, std::string& mail_dir, std::string& error) {
  dos::Init();
  if (!given.empty()) {
    mail_dir = gateway::startup::PersonPathToDos(given, true);
    // A tree given by its root (the directory MV names) is taken as well.
    if (!Exists(mail_dir + "PUBLIC\\NETDIR.TAB") && Exists(mail_dir + "MHS\\MAIL\\PUBLIC\\NETDIR.TAB"))
      mail_dir += "MHS\\MAIL\\";
    return true;
  }
  // The first source that is set wins, in the order given, this setting, MV. When its directory
  // holds no tree, the later ones are not tried.
  if (const char* mail = common::MailDirSetting("pnmcictl")) {
    mail_dir = gateway::startup::PersonPathToDos(mail, true);
    return true;
  }
  if (const char* mv = NonEmptyEnv("MV")) {
    mail_dir = gateway::startup::PersonPathToDos(mv, true) + "MHS\\MAIL\\";
    return true;
  }
  error = "no MHS tree: set MV (or MAIL), or give --mhs DIR";
  return false;
}

bool LocateMailDir(const std::string& given, std::string& mail_dir, std::string& error) {
  if (!FindMailDir(given, mail_dir, error)) return false;
  return HoldsTree(mail_dir, error);
}


std::vector<Gateway> ListGateways(const std::string& mail_dir) {
  std::vector<Gateway> found;
  dos::FindData fd;
  // In DOS "*." matches names without an extension.
  std::string pattern = mail_dir + "GATES\\*.";
  if (dos::FindFirst(pattern.c_str(), dos::kAttrDirectory, &fd) != dos::kOk) return found;
  do {
    std::string name = fd.name;
    if (name == "." || name == "..") continue;
    common::UpperAscii(name);
    Gateway g;
    g.name = name;
    g.dos_dir = mail_dir + "GATES\\" + name + "\\";
    // Only an entry with this file counts as a gateway. One without the program file below is
    // still listed, with installed false.
    if (!common::FileExists((g.dos_dir + "PUBLIC\\MCI.DEF").c_str())) continue;
    g.host_dir = HostPath(g.dos_dir);
    g.installed = common::FileExists((g.dos_dir + "PUBLIC\\REDAZU.EXE").c_str());
    found.push_back(g);
  } while (dos::FindNext(&fd) == dos::kOk);
  return found;
}

std::time_t ModifiedTime(const std::string& dos_path) {
  std::string host = HostPath(dos_path);
  // 0 stands for a file that is missing or cannot be read. In ListWaiting a file that vanishes
  // after it was found therefore sorts as the oldest.
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

bool Exists(const std::string& dos_path) {
  std::string host = HostPath(dos_path);
  struct stat st {};
  return !host.empty() && ::stat(host.c_str(), &st) == 0;
}

std::vector<WaitingFile> ListWaiting(const std::string& dir, const char* pattern,
                                     const std::vector<std::string>& skip) {
  std::vector<WaitingFile> files;
  dos::FindData fd;
  std::string search = dir + pattern;
  if (dos::FindFirst(search.c_str(), dos::kAttrNormal | dos::kAttrReadOnly, &fd) != dos::kOk)
    return files;
  do {
    std::string upper = fd.name;
    common::UpperAscii(upper);
    // Only the found name is put in upper case, so the names in skip must already be upper case to
    // match.
    if (std::find(skip.begin(), skip.end(), upper) != skip.end()) continue;
    WaitingFile f;
    f.name = fd.name;
    f.dos_path = dir + fd.name;
    f.host_path = HostPath(f.dos_path);
    f.size = fd.size;
    f.modified = ModifiedTime(f.dos_path);
    files.push_back(f);
  } while (dos::FindNext(&fd) == dos::kOk);
  // Oldest first, so the front entry gives the longest wait. Files of the same time keep the order
  // in which they were found.
  std::stable_sort(files.begin(), files.end(),
                   [](const WaitingFile& a, const WaitingFile& b) { return a.modified < b.modified; });
  return files;
}

std::vector<std::string> LogTail(const Gateway& g, std::size_t count) {
  std::deque<std::string> last;
  ForEachLine(HostPath(g.dos_dir + "PUBLIC\\RUVOVUD.LOG"), [&](const std::string& line) {
    last.push_back(line);
    // Holds at most count lines once a line is done, however long the log is; a count of 0 gives
    // an empty list.
    if (last.size() > count) last.pop_front();
  });
  return {last.begin(), last.end()};
}

std::vector<std::string> LogLines(const Gateway& g) {
  std::vector<std::string> lines;
  // The older file is read first, so the lines of both come out in the order they were written.
  for (const char* name : {"PUBLIC\\RUVOVUD.BAK", "PUBLIC\\RUVOVUD.LOG"})
    ForEachLine(HostPath(g.dos_dir + name), [&](const std::string& line) { lines.push_back(line); });
  return lines;
}

std::string IsoTime(std::time_t t) {
  std::tm tm {};
  // Gives UTC, marked by the Z. Time 0 becomes 1970-01-01T00:00:00Z, so a caller that uses 0 for
  // "none" must test for it first.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace ctl
