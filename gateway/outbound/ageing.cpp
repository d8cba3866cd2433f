/*
 * Checks how long each envelope in the current directory has waited, warns the sender once the
 * delay limit is reached and gives the message up at the end of its lifetime. AgeWaitingEnvelopes
 * reads both limits, lists the envelopes and passes each to Warn, GiveUp or neither. Those two
 * read the envelope, word a notice and send it through Tell. What has been done is remembered in
 * files beside the envelope: .WRN says the sender was warned, .SNT that the message must not be
 * sent any more. File names are relative, so the caller must have made the envelope folder
 * current.
 */
#include "gateway/outbound/ageing.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/connection_string.h"
#include "common/files.h"
#include "common/text.h"
#include "formats/connection_words.h"
#include "formats/envelope.h"
#include "gateway/mail/address.h"
#include "gateway/mail/notification.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "gateway/pass/verbose.h"
#include "platform/dos/dos.h"

namespace gateway::outbound {

namespace {

constexpr std::size_t kEnvelopeReadMax = 64 * 1024;  // envelopes are a few lines

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A missing word gives the fallback silently, an unreadable one gives it with a log line. Zero is
// accepted as a real setting: a lifetime of 0 gives up an envelope as soon as it is seen.
long SettingOrDefault(const char* words, std::string_view name, long fallback) {
  const auto value = formats::ConnectionWord(words, name);
  if (!value) return fallback;
  const long seconds = formats::ConnectionSeconds(*value);
  if (seconds >= 0) return seconds;
  // The name is a string_view and need not end in a zero byte, so its length is passed along with
  // it.
  gateway::pass::LogLinef(" - The connection string's %.*s= holds no time (a number with s, m, h or d): "
                          "%ld seconds count",
                          static_cast<int>(name.size()), name.data(), fallback);
  return fallback;
}

// Exactly eight hex digits in either case: 0001A2F3 passes, README does not. Other .ENV files in
// the folder are thereby left alone.
bool IsEnvelopeNumber(const std::string& base) {
  if (base.size() != 8) return false;
  for (const char c : base)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "3-Jan-2027 8:05", as the notices date their own lines.
std::string DayTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[48];
  // tm_year counts from 1900, so 127 prints as 2027.
  std::snprintf(text, sizeof text, "%d-%s-%04d %d:%02d", tm.tm_mday, kMonths[tm.tm_mon % 12],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  return text;
}

// "5 day(s)", "4 hour(s)", "90 minute(s)", "30 second(s)".
std::string AgeText(long seconds) {
  char text[48];
  // Picks the largest unit that divides the age exactly, so nothing is rounded: 432000 gives 5
  // days, while 5400 is no whole number of hours and gives 90 minutes. Zero fails each of the
  // first three tests and prints as 0 seconds.
  if (seconds > 0 && seconds % 86400 == 0) std::snprintf(text, sizeof text, "%ld day(s)", seconds / 86400);
  else if (seconds > 0 && seconds % 3600 == 0) std::snprintf(text, sizeof text, "%ld hour(s)", seconds / 3600);
  else if (seconds > 0 && seconds % 60 == 0) std::snprintf(text, sizeof text, "%ld minute(s)", seconds / 60);
  else std::snprintf(text, sizeof text, "%ld second(s)", seconds);
  return text;
}

// The base has no extension; each file of the message is named by adding one. The time entered is
// the date stamp of the .ENV file, so anything that changes this stamp changes the age.
struct Waiting {
  std::string base;  // the envelope number
  std::time_t entered = 0;
};

// An open file that closes itself.
struct OpenFile {
  // kNoHandle means there is nothing to close. Do not copy an OpenFile that holds a handle, or
  // both copies would close it.
  dos::Handle h = dos::kNoHandle;
  ~OpenFile() {
    if (h != dos::kNoHandle) dos::Close(h);
  }
};

// On false the record is untouched. Warn and GiveUp then return without a notice or any change,
// and the envelope comes up again in the next pass.
bool ReadEnvelope(const std::string& path, formats::EnvelopeRecord* record) {
  OpenFile file;
  if (dos::Open(path.c_str(), dos::kModeReadShared, &file.h) != dos::kOk) return false;
  std::string text(kEnvelopeReadMax, '\0');
  std::size_t got = 0;
  if (dos::Read(file.h, text.data(), text.size(), &got) != dos::kOk) return false;
  // The buffer was filled with zero bytes beforehand; cutting it to the bytes read keeps these
  // from the parser.
  text.resize(got);
  *record = formats::ParseEnvelope(text);
  return true;
}

// The sender to tell: the MHS address the envelope's "From:" block keeps in
// its MBX element (as the refusals by the service find it), printable only.
std::string SenderOf(const formats::EnvelopeRecord& envelope) {
  std::string sender;
  for (const char c : envelope.from.Mbx()) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Stops at the first unprintable character instead of skipping it, because a line end would
    // break the To: header in two. At most 499 characters are taken. An empty result sends the
    // notice to the administrator alone.
    if (u < 32 || u > 126 || sender.size() >= 499) break;
    sender.push_back(c);
  }
  gateway::mail::NormaliseAddress(sender);
  return sender;
}

// Writes the notice: the message's text travels back (its envelope when
// the text cannot be opened).  True when it is committed.
bool Tell(const Waiting& w, const formats::EnvelopeRecord& envelope, const std::string& sender,
          const std::vector<std::string>& lines, const gateway::mail::NoticeWords& words) {
  OpenFile text;
  if (dos::Open((w.base + ".MSG").c_str(), dos::kModeReadShared, &text.h) != dos::kOk &&
      dos::Open((w.base + ".ENV").c_str(), dos::kModeReadShared, &text.h) != dos::kOk)
    return false;
  // Since words are passed, the error number shows up only in the Error-report: header; its table
  // texts are not used.
  return gateway::mail::SendNotification(sender.c_str(), gateway::mail::kMhsErrHeaderFormat, text.h,
                                         envelope.message_id.c_str(), lines, &words) == dos::kOk;
}

std::string AddresseesText(const formats::EnvelopeRecord& envelope) {
  std::string names;
  for (const formats::EnvelopeParty& party : envelope.addressees) {
    if (!names.empty()) names += ", ";
    names += party.name;
  }
  return names.empty() ? "its addressees" : names;
}

void Warn(const Waiting& w, const AgeingSettings& settings) {
  formats::EnvelopeRecord envelope;
  if (!ReadEnvelope(w.base + ".ENV", &envelope)) return;
  const std::string sender = SenderOf(envelope);
  // Kept in a named string because NoticeWords stores just the pointer: it must live, unchanged,
  // until Tell returns.
  const std::string log = " - Delay Notification to: " + (sender.empty() ? std::string("ADMIN") : sender) +
                          " (envelope " + w.base + ".ENV, waiting since " + DayTime(w.entered) + ")";
  const gateway::mail::NoticeWords words{"Message not yet delivered",
                                         "Your message has not yet been sent to MCI Mail.", log.c_str()};
  std::vector<std::string> lines = {
      "Not yet delivered to " + AddresseesText(envelope) + " (waiting since " + DayTime(w.entered) + ").",
      "Delivery is tried until " + DayTime(w.entered + settings.lifetime_s) + "; nothing needs to be done."};
  if (envelope.has_subject) lines.push_back("Subject: " + envelope.subject);
  if (!Tell(w, envelope, sender, lines, words)) {
    gateway::pass::LogLinef("    (The delay notice for %s.ENV could not be written: it is tried again)", w.base.c_str());
    return;
  }
  // The mark that the sender was told; without it (a failed write) the next
  // pass tells the sender again rather than not at all.
  dos::Handle mark = dos::kNoHandle;
  // Only the existence of this file is tested later, so it is closed again empty.
  if (dos::Create((w.base + ".WRN").c_str(), dos::kAttrNormal, &mark) == dos::kOk) dos::Close(mark);
}

// The attachments a list names, where they lie directly in OPARCEL (a
// list names nothing else, but its text is trusted no further).
void DeleteListedAttachments(const std::string& list_path) {
  OpenFile list;
  if (dos::Open(list_path.c_str(), dos::kModeReadShared, &list.h) != dos::kOk) return;
  std::string text(kEnvelopeReadMax, '\0');
  std::size_t got = 0;
  if (dos::Read(list.h, text.data(), text.size(), &got) != dos::kOk) return;
  text.resize(got);
  const std::string parcel = gateway::pass::g_gateway.gateway_dir + "OPARCEL\\";
  for (const std::string& path : formats::ParseAttachmentList(text)) {
    // A path must be longer than the OPARCEL prefix, begin with it in any case of letters and have
    // no further backslash. Thus OPARCEL\A1.DAT under the gateway directory is deleted, but
    // OPARCEL\SUB\A1.DAT is skipped.
    if (path.size() <= parcel.size() || !common::EqualNoCase(path.substr(0, parcel.size()).c_str(), parcel.c_str()) ||
        path.find('\\', parcel.size()) != std::string::npos)
      continue;
    if (const uint16_t rc = dos::Delete(path.c_str()))
      gateway::pass::LogLinef("    (Attachment %s could not be deleted: DOS error %u)", path.c_str(),
                              static_cast<unsigned>(rc));
  }
}

// The order is notice, rename, deletions. If the notice or the rename fails, the .ENV file keeps
// its name and the next pass tries again; nothing is deleted before the sender has been told.
void GiveUp(const Waiting& w, const AgeingSettings& settings) {
  formats::EnvelopeRecord envelope;
  if (!ReadEnvelope(w.base + ".ENV", &envelope)) return;
  const std::string sender = SenderOf(envelope);
  const std::string log = " - Expiry Notification to: " + (sender.empty() ? std::string("ADMIN") : sender) +
                          " (envelope " + w.base + ".ENV, not sent within " + AgeText(settings.lifetime_s) +
                          ": given up)";
  const gateway::mail::NoticeWords words{"Message not delivered",
                                         "Your message could not be sent to MCI Mail in time.", log.c_str()};
  std::vector<std::string> lines = {"Not delivered to " + AddresseesText(envelope) + " within " +
                                        AgeText(settings.lifetime_s) + " (waiting since " + DayTime(w.entered) +
                                        "); the message is given up."};
  if (envelope.has_subject) lines.push_back("Subject: " + envelope.subject);
  if (!Tell(w, envelope, sender, lines, words)) {
    gateway::pass::LogLinef("    (The expiry notice for %s.ENV could not be written: the message waits)",
                            w.base.c_str());
    return;
  }
  // From this rename on no call sends it; the deletions that follow are the
  // sent mark's, and the sweep of the next pass finishes what fails here.
  const std::string mark = w.base + ".SNT";
  if (const uint16_t rc = dos::Rename((w.base + ".ENV").c_str(), mark.c_str())) {
    gateway::pass::LogLinef("    (%s.ENV could not be marked: DOS error %u; its sender may be told again)",
                            w.base.c_str(), static_cast<unsigned>(rc));
    return;
  }
  for (const char* extension : {".MSG", ".ATT", ".QID", ".WRN"}) {
    const std::string name = w.base + extension;
    // The attachment names come from the list file, so it has to be read before the next statement
    // deletes it.
    if (std::string(extension) == ".ATT") DeleteListedAttachments(name);
    if (common::FileExists(name.c_str())) dos::Delete(name.c_str());
  }
  // The mark goes last, so an interruption during the deletions still leaves it to show that this
  // message is finished.
  dos::Delete(mark.c_str());
}

}  // namespace

AgeingSettings ReadAgeingSettings() {
  char words[common::kConnectionStringBuffer] = {};
  common::ReadConnectionString(gateway::pass::g_gateway.gateway_dir.c_str(), words);
  // Filled by position: the delay warning must stay first and the lifetime second, as in the
  // struct.
  return {SettingOrDefault(words, formats::kDelayWarningWord, formats::kDefaultDelayWarningSeconds),
          SettingOrDefault(words, formats::kLifetimeWord, formats::kDefaultLifetimeSeconds)};
}

// Unpacks the DOS directory stamp: seven bits of years since 1980, four of month, five of day,
// then five of hour, six of minute and five of two-second steps. For example, date 0x5E23 gives
// 47, 1 and 3, and time 0x40A0 gives 8 and 5: 3-Jan-2027 8:05 local time.
std::time_t DosStampTime(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = ((date >> 9) & 0x7F) + 80;
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = (time >> 11) & 0x1F;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  // Lets mktime work out whether summer time applied on that date; 0 would claim standard time and
  // shift summer stamps by an hour.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void AgeWaitingEnvelopes(std::time_t now) {
  const AgeingSettings settings = ReadAgeingSettings();
  gateway::pass::DetailLinef("Read %sPUBLIC\\MCI.STR: delay-warning=%lds lifetime=%lds",
                             gateway::pass::g_gateway.gateway_dir.c_str(), settings.delay_warning_s,
                             settings.lifetime_s);
  // Listed first: giving up a message changes the folder.
  std::vector<Waiting> waiting;
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst("*.ENV", dos::kAttrNormal | dos::kAttrReadOnly, &found); rc == dos::kOk;
       rc = dos::FindNext(&found)) {
    std::string name = found.name;
    std::string base = name.substr(0, name.find('.'));
    if (!IsEnvelopeNumber(base)) continue;
    waiting.push_back({base, DosStampTime(found.date, found.time)});
  }
  for (const Waiting& w : waiting) {
    // A stamp later than now gives a negative age, which is below any limit read from the
    // connection string.
    const long age = static_cast<long>(now - w.entered);
    // The lifetime is tested first, so an envelope past both limits is given up without a warning.
    // With limits of 14400 and 432000 seconds, an age of 20000 brings one warning and an age of
    // 432000 ends the wait.
    if (age >= settings.lifetime_s) {
      GiveUp(w, settings);
    } else if (age >= settings.delay_warning_s && !common::FileExists((w.base + ".WRN").c_str())) {
      Warn(w, settings);
    }
  }
}

}  // namespace gateway::outbound
