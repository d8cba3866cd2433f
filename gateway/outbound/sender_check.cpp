#include "gateway/outbound/sender_check.h"

#include <string>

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

}  // namespace

bool IsSenderAllowed(const char* sender, bool* unreadable) {
  if (unreadable != nullptr) *unreadable = false;
  std::string path = gateway::pass::g_gateway.gateway_dir + "ALLOW.USR";
  OpenFile file;
  if (dos::Open(path.c_str(), dos::kModeReadShared, &file.h) != dos::kOk) return true;

  gateway::mail::MhsAddress who;
  ParseAddress(sender, &who);
  std::string who_ext = who.extension;
  gateway::mail::StripComments(who_ext);

  // At most 149 characters of a line are read; the list ends at its first
  // empty line.
  formats::AllowListReader reader(common::DosReadFunction(file.h));
  std::string line;
  formats::LineStatus status;
  while ((status = reader.Next(line)) == formats::LineStatus::kLine) {
    gateway::mail::MhsAddress entry;
    ParseAddress(line.c_str(), &entry);
    if (entry.user[0] == '\0') continue;
    std::string entry_ext = entry.extension;
    gateway::mail::StripComments(entry_ext);
    if (MatchesOrWild(entry.user, who.user) && MatchesOrWild(entry.workgroup, who.workgroup) &&
        (entry_ext.empty() || who_ext.empty() || common::EqualNoCase(entry_ext.c_str(), who_ext.c_str())))
      return true;
  }
  // A list cut short by a read error has not said no.
  if (status == formats::LineStatus::kError && unreadable != nullptr) *unreadable = true;
  return false;
}

}  // namespace gateway::outbound
