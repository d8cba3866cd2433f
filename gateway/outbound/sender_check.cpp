#include "gateway/outbound/sender_check.h"

#include <string>
#include <vector>

#include "common/dos_read.h"
#include "common/text.h"
#include "formats/allow_list.h"
#include "gateway/mail/address.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

namespace gateway::outbound {

namespace {

struct OpenFile {
  dos::Handle h = dos::kNoHandle;
  ~OpenFile() {
    if (h != dos::kNoHandle) dos::Close(h);
  }
};

bool MatchesOrWild(const char* entry, const char* given) {
  return entry[0] == '*' || common::EqualNoCase(entry, given);
}

// The list as read last and the stamp of the file it was read from: the
// file is read once a pass (once a process), again only when it changed.
struct HeldList {
  bool held = false;
  std::string path;
  dos::FileStamp stamp;
  std::vector<std::string> lines;
};
HeldList g_held;

// Reads the lines of the list up to its end or its first empty line (at most
// 149 characters of a line).  False when there is no list to open; *whole is
// false when a read failed and only the lines before it are in *lines.
bool ReadList(const std::string& path, std::vector<std::string>* lines, bool* whole) {
  lines->clear();
  OpenFile file;
  if (dos::Open(path.c_str(), dos::kModeReadShared, &file.h) != dos::kOk) return false;
  formats::AllowListReader reader(common::DosReadFunction(file.h));
  std::string line;
  formats::LineStatus status;
  while ((status = reader.Next(line)) == formats::LineStatus::kLine) lines->push_back(line);
  *whole = status != formats::LineStatus::kError;
  return true;
}

bool AnyLineAllows(const std::vector<std::string>& lines, const char* sender) {
  gateway::mail::MhsAddress who;
  ParseAddress(sender, &who);
  std::string who_ext = who.extension;
  gateway::mail::StripComments(who_ext);
  for (const std::string& line : lines) {
    gateway::mail::MhsAddress entry;
    ParseAddress(line.c_str(), &entry);
    if (entry.user[0] == '\0') continue;
    std::string entry_ext = entry.extension;
    gateway::mail::StripComments(entry_ext);
    if (MatchesOrWild(entry.user, who.user) && MatchesOrWild(entry.workgroup, who.workgroup) &&
        (entry_ext.empty() || who_ext.empty() || common::EqualNoCase(entry_ext.c_str(), who_ext.c_str())))
      return true;
  }
  return false;
}

}  // namespace

bool IsSenderAllowed(const char* sender, bool* unreadable) {
  if (unreadable != nullptr) *unreadable = false;
  const std::string path = gateway::pass::g_gateway.gateway_dir + "ALLOW.USR";
  dos::FileStamp stamp;
  const bool stamped = dos::GetFileStamp(path.c_str(), &stamp) == dos::kOk;
  if (stamped && g_held.held && g_held.path == path && g_held.stamp == stamp)
    return AnyLineAllows(g_held.lines, sender);
  g_held.held = false;
  std::vector<std::string> lines;
  bool whole = true;
  if (!ReadList(path, &lines, &whole)) return true;
  const bool allowed = AnyLineAllows(lines, sender);
  // A list cut short by a read error has not said no.
  if (!whole && !allowed && unreadable != nullptr) *unreadable = true;
  if (whole && stamped) {
    g_held.held = true;
    g_held.path = path;
    g_held.stamp = stamp;
    g_held.lines = std::move(lines);
  }
  return allowed;
}

}  // namespace gateway::outbound
