#include "gateway/mail/address.h"

#include <cstring>

#include "common/dir_table.h"
#include "common/netdir.h"
#include "common/text.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"

namespace gateway::mail {

namespace {

bool EndsUserPart(char c) {
  return c == '\0' || c == '(' || c == '<' || c == '@' || c == '[' || c == '{';
}

// Copies a user or workgroup part: up to a delimiter, at most max characters
// kept (the rest stepped over), trailing blanks and control bytes trimmed.
const char* CopyPart(const char* p, char* out, std::size_t max) {
  std::size_t len = 0;
  while (!EndsUserPart(*p)) {
    if (len < max) out[len++] = *p;
    ++p;
  }
  out[len] = '\0';
  common::TrimTrailing(out);
  return p;
}

// Copies a bracketed group whose opening character p points at, up to its
// closing character (nested pairs counted when nest is set), keeping at most
// max characters.  Returns the position behind the closing character, or the
// end of the text when it is missing.
const char* CopyGroup(const char* p, char open, char close, bool nest, char* out,
                      std::size_t max) {
  ++p;
  int depth = 0;
  std::size_t len = 0;
  while (*p != '\0') {
    if (*p == close) {
      if (depth == 0) {
        ++p;
        break;
      }
      --depth;
    } else if (nest && *p == open) {
      ++depth;
    }
    if (len < max) out[len++] = *p;
    ++p;
  }
  out[len] = '\0';
  return p;
}

// Within a workgroup: runs of blanks become one, blanks beside a dot go.
void TidyWorkgroupBlanks(char* wg) {
  std::size_t out = 0;
  for (std::size_t in = 0; wg[in] != '\0'; ++in) {
    char c = wg[in];
    if (c == ' ') {
      if (out > 0 && (wg[out - 1] == ' ' || wg[out - 1] == '.')) continue;
      wg[out++] = c;
    } else if (c == '.') {
      if (out > 0 && wg[out - 1] == ' ') --out;
      wg[out++] = c;
    } else {
      wg[out++] = c;
    }
  }
  wg[out] = '\0';
}

void LocalWorkgroup(std::string& out) { common::ReadLocalWorkgroup(gateway::pass::g_gateway.mail_dir.c_str(), out); }

void Emit(std::string& out, const MhsAddress& a, bool at_always_when_user) {
  out = a.user;
  if (a.application[0]) {
    out += '.';
    out += a.application;
  }
  if (at_always_when_user || a.workgroup[0] || a.route[0] || a.extension[0]) {
    out += '@';
    out += a.workgroup;
  }
  if (a.route[0]) {
    out += " [";
    out += a.route;
    out += ']';
  }
  if (a.comment[0]) {
    out += " (";
    out += a.comment;
    out += ')';
  }
  if (a.extension[0]) {
    out += " {";
    out += a.extension;
    out += '}';
  }
}

bool FormatEmptyUser(std::string& out, MhsAddress* parts) {
  if (parts->user[0] != '\0') return false;
  std::memset(parts, 0, sizeof *parts);
  out.clear();
  return true;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (*text == '\0' || common::FoldUpper(*text) != common::FoldUpper(*prefix)) return false;
  return true;
}

// The element list of an extension: one leading "{" dropped, cut at ";" and
// "|", ended by the first "}".
void SplitElements(const char* ext, std::vector<std::string>& elements) {
  const char* p = common::SkipSpaces(ext);
  if (*p == '{') ++p;
  p = common::SkipSpaces(p);
  for (;;) {
    const char* start = p;
    while (*p != '\0' && *p != ';' && *p != '|' && *p != '}') ++p;
    std::string element(start, p);
    if (*p == ';' || *p == '|') {
      elements.push_back(element);
      p = common::SkipSpaces(p + 1);
      continue;
    }
    if (!element.empty()) elements.push_back(element);
    return;
  }
}

// The mailbox named by the first "MBX:" of ext: the text behind it (blanks
// skipped) up to ";", "|" or a "}" that closes no "{" opened behind "MBX:".
std::string MailboxOf(const char* ext) {
  int at = common::FindNoCase(ext, "MBX:");
  if (at == 0) return {};
  const char* p = common::SkipSpaces(ext + at - 1 + 4);
  std::string name;
  int depth = 0;
  for (; *p != '\0' && *p != ';' && *p != '|'; ++p) {
    if (*p == '{') ++depth;
    if (*p == '}') {
      if (depth == 0) break;
      --depth;
    }
    name += *p;
  }
  return name;
}

}  // namespace

void ParseAddress(const char* text, MhsAddress* parts) {
  std::memset(parts, 0, sizeof *parts);
  const char* p = common::SkipSpaces(text);

  p = CopyPart(p, parts->user, kAddrUserMax);
  if (parts->user[0] == '\0') return;

  // The application: behind the last dot among the user's last ten characters.
  std::size_t len = std::strlen(parts->user);
  std::size_t lowest = len > 10 ? len - 10 : 0;
  for (std::size_t i = len; i-- > lowest;) {
    if (parts->user[i] == '.') {
      common::CopyText(parts->application, common::SkipSpaces(parts->user + i + 1));
      parts->user[i] = '\0';
      common::TrimTrailing(parts->user);
      common::TrimTrailing(parts->application);
      break;
    }
  }

  p = common::SkipSpaces(p);
  if (*p == '@') {
    p = common::SkipSpaces(p + 1);
    p = CopyPart(p, parts->workgroup, kAddrWorkgroupMax);
    TidyWorkgroupBlanks(parts->workgroup);
  }

  p = common::SkipSpaces(p);
  while (*p != '\0') {
    if (*p == '{') {
      p = CopyGroup(p, '{', '}', true, parts->extension, kAddrExtensionMax);
      common::TrimTrailing(parts->extension);
    } else if (*p == '[') {
      p = CopyGroup(p, '[', ']', false, parts->route, kAddrRouteMax);
    } else if (*p == '(') {
      p = CopyGroup(p, '(', ')', true, parts->comment, kAddrCommentMax);
      common::TrimTrailing(parts->comment);
    } else {
      ++p;
    }
  }

  if (parts->workgroup[0] == '\0') {
    std::string local;
    LocalWorkgroup(local);
    common::CopyText(parts->workgroup, local.c_str());
  }
}

void FormatAddress(std::string& out, MhsAddress* parts) {
  if (FormatEmptyUser(out, parts)) return;
  if (parts->workgroup[0] == '\0') {
    std::string local;
    LocalWorkgroup(local);
    common::CopyText(parts->workgroup, local.c_str());
  }
  Emit(out, *parts, true);
}

void FormatAddressBare(std::string& out, MhsAddress* parts) {
  if (FormatEmptyUser(out, parts)) return;
  Emit(out, *parts, false);
}

void NormaliseAddress(std::string& text) {
  common::TrimTrailing(text);
  MhsAddress parts;
  ParseAddress(text.c_str(), &parts);
  FormatAddress(text, &parts);
}

void StripComments(std::string& text) {
  int braces = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '{') ++braces;
    if (c == '}' && braces > 0) --braces;
    if (c == '(' && braces == 0) {
      int depth = 0;
      std::size_t close = std::string::npos;
      for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] == '(') ++depth;
        if (text[j] == ')') {
          if (depth == 0) {
            close = j;
            break;
          }
          --depth;
        }
      }
      if (close != std::string::npos) {
        std::size_t end = close + 1;
        while (end < text.size() && text[end] == ' ') ++end;
        text.erase(i, end - i);
        // The character that moved into this place is looked at too.  Going
        // on behind it would keep a comment that directly follows a removed
        // one ("(a)(b)" would leave "(b)") and would miss a brace that moved
        // here, so that a comment inside the braces behind it ("(a){X (b)}")
        // would be taken as standing outside them and removed.
        continue;
      }
    }
    ++i;
  }
  std::size_t lead = 0;
  while (lead < text.size() && text[lead] == ' ') ++lead;
  text.erase(0, lead);
  common::TrimTrailing(text);
}

int CollectRecipients(const HeaderTable& table, uint16_t index,
                      std::vector<std::string>& recipients) {
  if (index >= table.count()) return kCollectOk;
  uint16_t line = index;
  const char* p = HeaderValue(table.line(line), "Send-to:");
  auto next_is_continuation = [&]() {
    return line + 1 < table.count() && table.line(static_cast<uint16_t>(line + 1))[0] == ' ';
  };

  for (;;) {
    std::string item;
    int depth = 0;
    for (;;) {
      if (*p == '\0') {
        if (!next_is_continuation()) break;
        ++line;
        const char* text = table.line(line);
        p = common::SkipSpaces(text);
        if (!item.empty() && item.back() != ' ' && p != text) item += ' ';
        continue;
      }
      char c = *p;
      if (c == ',' && depth == 0) break;
      if (c == '{' || c == '(') ++depth;
      if ((c == '}' || c == ')') && depth > 0) --depth;
      item += c;
      ++p;
    }
    common::TrimTrailing(item);
    if (!item.empty()) {
      if (recipients.size() >= kRecipientsMax) return kCollectTooMany;
      NormaliseAddress(item);
      if (!StoreText(recipients, item)) {
        gateway::pass::LogLine("Memory Allocation Error");
        return kCollectOutOfMemory;
      }
    }
    while (*p == ',') ++p;
    p = common::SkipSpaces(p);
    if (*p != '\0') continue;
    if (!next_is_continuation()) return kCollectOk;
    ++line;
    p = common::SkipSpaces(table.line(line));
  }
}

// True when text holds one element without a keyword: no colon, no element
// separator and no brace, and something besides blanks.
static bool IsBareMailbox(std::string& text) {
  common::TrimTrailing(text);
  const char* t = common::SkipSpaces(text.c_str());
  if (*t == '\0') return false;
  return std::strpbrk(t, ":;|{}") == nullptr;
}

void MapRecipient(std::string& recipient, const char* gateway_host, RecipientPieces* out) {
  *out = RecipientPieces{};
  int lookups = 0;
  for (;;) {
    MhsAddress a;
    ParseAddress(recipient.c_str(), &a);
    std::string ext = a.extension;
    if (!common::EqualNoCase(a.workgroup, gateway_host)) {
      ext = "{EMS: ";
      ext += a.workgroup;
      ext += ";MBX: ";
      ext += recipient;
      ext += '}';
    }
    std::string name = a.comment;

    const char* e = common::SkipSpaces(ext.c_str());
    if (StartsWithNoCase(e, "NAME:")) {
      const char* v = common::SkipSpaces(e + 5);
      unsigned char first = static_cast<unsigned char>(*v);
      if (first >= 33 && first <= 127) {
        const char* stop = v;
        while (*stop != '\0' && *stop != ';' && *stop != '|') ++stop;
        name.assign(v, stop);
        std::string rest = *stop ? common::SkipSpaces(stop + 1) : "";
        ext = rest;
      }
    }

    // An extension that is one bare mailbox, without any element keyword
    // (a nickname's address "JSMITH @ MCI {JOHNSMITH}", as an administrator
    // writes it), names the mailbox.  Taken as a stray element it sent the
    // envelope to the mailbox "Unknown" with JOHNSMITH as a line of its own.
    if (IsBareMailbox(ext)) ext = "MBX: " + std::string(common::SkipSpaces(ext.c_str()));

    if (ext.empty()) {
      uint8_t record[common::kDirRecordMax] = {};
      record[0] = static_cast<uint8_t>(common::kDirTypeUser);
      common::CopyText(reinterpret_cast<char*>(record) + 1, sizeof record - 1, a.user);
      const int found =
          lookups < kNicknameHopsMax ? common::DirTableFind(record, gateway::pass::g_gateway.mail_dir.c_str(), gateway_host) : 0;
      if (found < 0) {
        out->book_unreadable = true;
        return;
      }
      if (found == 1) {
        ++lookups;
        recipient = common::FieldText(reinterpret_cast<const char*>(record) + common::kUserAddressOffset,
                              common::kUserAddressSize);
        NormaliseAddress(recipient);
        continue;
      }
      name = a.user;
    }

    if (name.empty()) name = MailboxOf(ext.c_str());
    if (name.empty()) name = "Unknown";

    out->name = name;
    out->has_ems = common::FindNoCase(ext.c_str(), "EMS:") != 0;
    out->has_mbx = common::FindNoCase(ext.c_str(), "MBX:") != 0;
    SplitElements(ext.c_str(), out->elements);
    return;
  }
}

void MapSender(const char* sender, const char* local_workgroup, SenderPieces* out) {
  MhsAddress a;
  ParseAddress(sender, &a);
  out->name = a.comment[0] ? a.comment : a.user;
  out->charge = std::string(a.user) + "@" + a.workgroup;

  MhsAddress box = a;
  if (common::EqualNoCase(box.workgroup, local_workgroup)) box.workgroup[0] = '\0';
  box.comment[0] = '\0';
  box.route[0] = '\0';
  FormatAddressBare(out->mailbox, &box);
}

}  // namespace gateway::mail
