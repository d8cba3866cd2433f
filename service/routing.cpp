/*
 * Turns envelope text into cleaned fields, picks the accounts that receive the message, and writes
 * each one's header. The session calls ParseEnvelope, then RouteEnvelope with finders that ask the
 * store, then DeliveredHeader once per route. The same Envelope must serve all three, because a
 * route's flags are indexed by addressee position. Envelope values pass through CleanValue on the
 * way in, so none can bring a line break into the header.
 */
#include "service/routing.h"

#include <cstdio>
#include <ctime>

#include "formats/envelope.h"
#include "formats/lookup_files.h"

namespace service {
namespace {

constexpr size_t kMaxValue = 200;

bool StartsNoCase(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    char a = line[i], b = keyword[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
  }
  return true;
}

std::string ValueAfter(std::string_view line, size_t keyword_length) {
  std::string_view v = line.substr(keyword_length);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return CleanValue(v, kMaxValue);
}

// "MCI Mail", "MCIMAIL", "mci mail": MCI Mail's own mailboxes.
bool IsMciMail(const std::string& ems) {
  std::string folded;
  for (char c : ems) {
    if (c == ' ') continue;
    folded += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  }
  // An EMS that is empty or only blanks folds to nothing and counts as MCI Mail, so such an
  // addressee goes to the mailbox finder.
  return folded.empty() || folded == "MCIMAIL";
}

}  // namespace

std::string CleanValue(std::string_view text, size_t max_length) {
  std::string out;
  for (char c : text) {
    // Where char is signed, bytes from 128 up are negative and would pass for control characters
    // below.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) continue;
    // Tested after the control characters are skipped, so they use up none of the limit: "a", tab,
    // "b" with a limit of 2 gives "ab".
    if (out.size() >= max_length) break;
    out += c;
  }
  return out;
}

bool ParseEnvelope(std::string_view text, Envelope& env, std::string& reason) {
  env = Envelope();
  const formats::EnvelopeRecord record = formats::ParseEnvelope(text);
  for (const formats::EnvelopeParty& party : record.addressees) {
    EnvelopeAddress a;
    a.copy = party.kind == formats::PartyKind::kCc;
    a.name = CleanValue(party.name, kMaxValue);
    a.ems = CleanValue(party.Ems(), kMaxValue);
    a.mbx = CleanValue(party.Mbx(), kMaxValue);
    env.addressees.push_back(std::move(a));
  }
  const bool have_from = record.has_from;
  env.from_name = CleanValue(record.from.name, kMaxValue);
  env.from_ems = CleanValue(record.from.Ems(), kMaxValue);
  env.from_mbx = CleanValue(record.from.Mbx(), kMaxValue);
  env.subject = CleanValue(record.subject, kMaxValue);
  env.message_id = CleanValue(record.message_id, kMaxValue);
  env.handling = CleanValue(record.handling, kMaxValue);
  // The fields are filled even when a check fails. Only one reason is given, the missing addressee
  // first.
  if (env.addressees.empty()) {
    reason = "Envelope has no addressee (no To: line).";
    return false;
  }
  if (!have_from) {
    reason = "Envelope has no sender (no From: line).";
    return false;
  }
  return true;
}

// Unknown addressees add a reason and the loop goes on, so the sender learns of all of them at
// once. A store failure stops it at once. Either way routes may be partly filled; use it only when
// the result is true.
bool RouteEnvelope(const Envelope& env, const MailboxFinder& find_mailbox,
                   const RemsFinder& find_rems, std::vector<Route>& routes,
                   std::vector<std::string>& reasons, bool& store_failed) {
  routes.clear();
  reasons.clear();
  store_failed = false;
  for (size_t i = 0; i < env.addressees.size(); ++i) {
    const EnvelopeAddress& a = env.addressees[i];
    RouteAccount account;
    bool keep = false;
    int found;
    if (IsMciMail(a.ems)) {
      // With neither MBX nor name the finder is not asked, and the addressee counts as unknown.
      const std::string& mailbox = a.mbx.empty() ? a.name : a.mbx;
      found = mailbox.empty() ? 0 : find_mailbox(mailbox, account);
      if (found == 0) {
        reasons.push_back("Unknown MCI Mail mailbox: " + (mailbox.empty() ? "(none)" : mailbox) +
                          " (To: " + a.name + ")");
        continue;
      }
    } else {
      found = find_rems(a.ems, account);
      if (found == 0) {
        reasons.push_back("Unknown mail system: " + a.ems + " (To: " + a.name + ")");
        continue;
      }
      keep = !a.mbx.empty();
    }
    if (found < 0) {
      store_failed = true;
      return false;
    }
    // One account gets one route, however many addressees lead to it. If addressees 0 and 2 have
    // mailboxes at one gateway and 1 is a plain account, the gateway's flags are true, false,
    // true. The pointer is looked up anew each turn, since push_back may move the routes.
    Route* route = nullptr;
    for (Route& r : routes)
      if (r.account_id == account.id) route = &r;
    if (!route) {
      routes.push_back(Route{account.id, std::vector<bool>(env.addressees.size(), false)});
      route = &routes.back();
    }
    if (keep) route->keep_mbx[i] = true;
  }
  return reasons.empty();
}

std::string MciDate(int64_t seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = time_t(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  // Hour 0 gives 12 AM, 12 gives 12 PM and 22 gives 10 PM.
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %d, %d %d:%02d %s GMT", kDays[tm.tm_wday % 7],
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_year + 1900, hour12, tm.tm_min,
                tm.tm_hour < 12 ? "AM" : "PM");
  return text;
}

std::string DeliveredHeader(const Envelope& env, const Route& route, const RouteAccount& sender,
                            const std::string& msg_id, int64_t now) {
  std::string h;
  auto line = [&h](std::string_view keyword, std::string_view value) {
    h.append(keyword);
    // An empty value leaves the bare keyword, without a trailing blank.
    if (!value.empty()) {
      h += ' ';
      h.append(value);
    }
    h += "\r\n";
  };
  line("Date:", MciDate(now));
  line("Source-Msg-Id:", msg_id);
  line("From:", env.from_name.empty() ? sender.name : env.from_name);
  // The envelope's from_ems is not used: the EMS line comes from the account, so an envelope
  // cannot name another mail system as its origin.
  if (sender.rems.empty()) {
    line(" EMS:", "MCI Mail");
    line(" MBX:", sender.name);
  } else {
    line(" EMS:", sender.rems);
    line(" MBX:", env.from_mbx.empty() ? sender.name : env.from_mbx);
  }
  // First the To blocks, then the Cc blocks, each in envelope order: Cc A, To B, To C comes out as
  // B, C, A. The index stays the envelope's, so keep_mbx[i] still matches.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < env.addressees.size(); ++i) {
      const EnvelopeAddress& a = env.addressees[i];
      if (a.copy != (pass == 1)) continue;
      line(a.copy ? "Cc:" : "To:", a.name);
      line(" EMS:", a.ems.empty() ? "MCI Mail" : a.ems);
      if (route.keep_mbx[i]) line(" MBX:", a.mbx);
    }
  }
  line("Subject:", env.subject);
  return h;
}

}  // namespace service

namespace service {

std::string LookupQuery(std::string_view text) {
  const formats::LookupRequest request = formats::ParseLookupRequest(text);
  // When both are empty the result is empty, and the session then answers without a search.
  return request.query.empty() ? request.mailbox : request.query;
}

}  // namespace service
