/*
 * Gathers what waits in a gateway's folders and prints it as status, as a queue listing or as the
 * plan of a dry run. Status counts files per place and reads the configuration for the last call;
 * the queue listing and the plan share CollectQueue, which opens the messages themselves and adds
 * the reason found in the activity log. Times travel as time_t with 0 for unknown, and the JSON
 * and text forms are fed from the same collected data. Files are only read here.
 */
#include "admin/ctl_report.h"

#include <cstdio>
#include <ctime>

#include "admin/ctl_inet_queue.h"
#include "admin/ctl_json.h"
#include "common/files.h"
#include "common/gateway_config.h"
#include "common/queue_id.h"
#include "common/text.h"
#include "formats/envelope.h"
#include "formats/line_reader.h"
#include "gateway/mail/address.h"
#include "gateway/mail/smf_reader.h"
#include "gateway/pass/gateway_state.h"
#include "gateway/pass/activity_syslog.h"
#include "platform/dos/dos.h"
#include "common/command_line.h"

namespace ctl {
namespace {

// One place where mail waits.
struct Place {
  const char* key;      // JSON key
  const char* label;    // text output
  std::vector<WaitingFile> files;
};

// The order of the pushes is the order in which both the JSON and the text status show the places,
// and a key used here becomes a name in the JSON output.
std::vector<Place> WaitingPlaces(const Gateway& g) {
  std::string pub = g.dos_dir + "PUBLIC\\";
  std::string spool = g.dos_dir + "SPOOL\\";
  std::vector<Place> places;
  // FAILED is passed as an exception because it lies in OUT as the marker of a failed call, not as
  // a message; ReadLastCall reports it.
  places.push_back({"out", "OUT (from MHS)", ListWaiting(g.dos_dir + "OUT\\", "*.", {"FAILED"})});
  places.push_back({"envelopes", "envelopes in PUBLIC", ListWaiting(pub, "*.ENV")});
  places.push_back({"held", "held in PUBLIC\\HOLD", ListWaiting(pub + "HOLD\\", "*.ENV")});
  places.push_back({"lookups", "look-ups in PUBLIC", ListWaiting(pub, "*.FND")});
  // Three listings count as one place: messages and look-ups in SPOOL, and the REJECT files, which
  // lie in PUBLIC.
  std::vector<WaitingFile> spooled = ListWaiting(spool, "*.MSG");
  for (WaitingFile& f : ListWaiting(spool, "*.FND")) spooled.push_back(f);
  for (WaitingFile& f : ListWaiting(pub, "REJECT.*")) spooled.push_back(f);
  places.push_back({"spool", "received, in SPOOL", spooled});
  places.push_back({"in", "IN (not yet taken by MHS)", ListWaiting(g.dos_dir + "IN\\", "*.*", {"MAIL.FLG"})});
  return places;
}

// Files with an unknown time (0) are passed over, so they cannot pose as the oldest. The result is
// 0 when the list is empty or no file has a time.
std::time_t Oldest(const std::vector<WaitingFile>& files) {
  std::time_t oldest = 0;
  for (const WaitingFile& f : files)
    if (f.modified != 0 && (oldest == 0 || f.modified < oldest)) oldest = f.modified;
  return oldest;
}

// An unknown time and a time in the future, as after a clock change, both give "0s". Otherwise the
// age is rounded down: 7199 seconds give "119m", 7200 give "2h".
std::string Age(std::time_t now, std::time_t then) {
  long long s = then == 0 ? 0 : static_cast<long long>(now - then);
  if (s < 0) s = 0;
  char text[32];
  if (s < 120) std::snprintf(text, sizeof text, "%llds", s);
  else if (s < 7200) std::snprintf(text, sizeof text, "%lldm", s / 60);
  else if (s < 172800) std::snprintf(text, sizeof text, "%lldh", s / 3600);
  else std::snprintf(text, sizeof text, "%lldd", s / 86400);
  return text;
}

struct LastCall {
  bool configured = false;   // a login name is set
  std::string poll;          // the poll interval text
  std::time_t time = 0;      // of the last successful call
  std::time_t failed_at = 0; // OUT\FAILED's time, when it is there
  const char* result = "never";
};

// Combines two sources: PUBLIC\MCI.DEF for the login name, poll interval and last successful call,
// and the presence of OUT\FAILED for a failure since reported.
LastCall ReadLastCall(const Gateway& g) {
  LastCall c;
  common::GatewayConfig config{};
  // Zeroed first, so a field the load leaves untouched reads as an empty text or as no call.
  LoadGatewayConfig((g.dos_dir + "PUBLIC\\MCI.DEF").c_str(), &config);
  c.configured = config.login_name[0] != '\0';
  c.poll = common::FieldText(config.poll_interval);
  c.time = static_cast<std::time_t>(LastCallTime(config));
  std::string failed = g.dos_dir + "OUT\\FAILED";
  // The marker outranks the recorded time: with both present the result is "failed", while c.time
  // still tells when a call last succeeded.
  if (Exists(failed)) {
    c.failed_at = ModifiedTime(failed);
    c.result = "failed";
  } else if (c.time != 0) {
    c.result = "ok";
  }
  return c;
}

void TimeOrNull(Json& j, std::time_t t) {
  if (t == 0) j.Null();
  else j.Text(IsoTime(t));
}

// Searching backwards from position 0 can match only at the start, so the rest of a long line is
// not scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A line that begins the report of another file, or of another pass.
bool StartsItem(const std::string& line) {
  static const char* const kStarts[] = {"Processing ", "Uploading envelope ", "Looking up ",
                                        "Disconnecting", "Retreiving", "Message received"};
  for (const char* s : kStarts)
    if (StartsWith(line, s)) return true;
  // Besides the fixed openings, a line that starts with a digit and contains " at " also ends the
  // current report.
  return !line.empty() && line[0] >= '0' && line[0] <= '9' && line.find(" at ") != std::string::npos;
}

// The file-naming prefixes of the log, and how the name is followed.
bool NamesFile(const std::string& line, const std::string& name) {
  for (const char* prefix : {"Processing Outbound Message File ", "Uploading envelope ",
                             "Processing Address Lookup File "}) {
    // The name must be followed by a space or the end of the line; without that test a search for
    // 12 would also take the lines about 123.
    std::string p = std::string(prefix) + name;
    if (StartsWith(line, p.c_str()) &&
        (line.size() == p.size() || line[p.size()] == ' '))
      return true;
  }
  return false;
}

// Drops the leading spaces and then one "- " mark, so "   - text" becomes "text"; a line of spaces
// alone becomes empty and is ignored by LastReason.
std::string Trimmed(const std::string& line) {
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  std::string t = line.substr(start);
  if (StartsWith(t, "- ")) t = t.substr(2);
  return t;
}

// The host form of a DOS path for the administrator; the DOS form when it
// cannot be resolved.
std::string Shown(const std::string& dos_path) {
  std::string host;
  return dos::ResolvePath(dos_path.c_str(), host) == dos::kOk ? host : dos_path;
}

// One shape for every stage, so that a single printing loop serves them all. Fields a stage cannot
// fill keep their defaults, and the printers treat those as absent: an empty text is left out or
// null, and attempts below 0 suppresses both attempt fields.
struct QueuedMessage {
  std::string gateway, stage, file, sender;
  std::string queue_id;  // empty: not converted yet
  std::vector<std::string> addressees;
  std::vector<std::pair<std::string, std::string>> attachments;  // file, delivery name
  uint64_t size = 0;
  std::time_t queued = 0;
  std::string reason;
  std::vector<std::string> read_from;  // the files its entry was read from
  int attempts = -1;                   // the Internet engine's queue: attempts made
  std::time_t next = 0;                // and the next attempt's time
};

// Sender, addressees and attachments of an SMF message in OUT, read with
// the gateway's own header reader and address routines, as the outbound scan
// would take them.
void ReadSmf(const WaitingFile& f, QueuedMessage& m) {
  // The owner closes the handle on each of the early returns below. Those returns leave m with
  // what was filled so far, so a message that cannot be opened or parsed is still listed, only
  // with less detail.
  common::HandleOwner file;
  if (dos::Open(f.dos_path.c_str(), dos::kModeReadShared, file.Out()) != dos::kOk) return;
  std::vector<char> buffer(gateway::pass::kPassBufferSize + 1);
  gateway::mail::HeaderTable table;
  uint32_t header_end = 0;
  // Noted once the file is open and before its header is judged, so a message with an unusable
  // header still shows up among the files read.
  m.read_from.push_back(f.host_path.empty() ? f.dos_path : f.host_path);
  if (SplitHeader(file.Get(), buffer, table, &header_end) != gateway::mail::kSplitReady) return;
  uint16_t index = 0;
  if (FindHeader(table, "From:", &index)) {
    std::string from = gateway::mail::HeaderValue(table.line(index), "From:");
    // A header line that starts with a space continues the one before it, so a long From address
    // is joined from all its lines before it is normalised.
    for (uint16_t k = uint16_t(index + 1); k < table.count() && table.line(k)[0] == ' '; ++k)
      from += table.lines[k];
    gateway::mail::NormaliseAddress(from);
    m.sender = from;
  }
  if (FindHeader(table, "Send-to:", &index)) CollectRecipients(table, index, m.addressees);
  gateway::mail::AttachmentList list{};
  ReadAttachments(table, list);
  std::string parcel = f.dos_path.substr(0, f.dos_path.rfind("OUT\\")) + "OPARCEL\\";
  for (uint16_t i = 0; i < list.count; ++i) {
    const gateway::mail::Attachment& a = list.items[i];
    m.attachments.emplace_back(a.file, a.delivery);
    // The name comes from the message itself, so it is joined to the OPARCEL path only when it
    // passes the plain-name test. An attachment that fails is still listed, but adds no size.
    if (a.has_file && gateway::mail::IsPlainFileName(a.file)) {
      m.size += common::FileSize((parcel + a.file).c_str());
      m.read_from.push_back(Shown(parcel + a.file));
    }
  }
}

// The lines of a file through the one line reader (a read error ends them).
template <typename Each>
void EachLine(dos::Handle handle, Each each) {
  // The lambda only adapts dos::Read to the reader's callback. The handle stays the caller's and
  // must remain open until the loop ends.
  formats::LineReader lines([handle](char* buffer, std::size_t size, std::size_t* got) -> int {
    return dos::Read(handle, buffer, size, got);
  });
  std::string line;
  while (lines.Next(line) == formats::LineStatus::kLine) each(line);
}

// Sender and addressees of an envelope in PUBLIC (its "From:" and "To:"
// names), its attachments from its list N.ATT.
void ReadEnvelope(const WaitingFile& f, QueuedMessage& m) {
  common::HandleOwner file;
  if (dos::Open(f.dos_path.c_str(), dos::kModeReadShared, file.Out()) != dos::kOk) return;
  std::string text;
  // The lines are joined again with a plain newline, because ParseEnvelope takes the envelope as
  // one text.
  EachLine(file.Get(), [&](const std::string& line) { text += line + "\n"; });
  m.read_from.push_back(f.host_path.empty() ? f.dos_path : f.host_path);
  const formats::EnvelopeRecord envelope = formats::ParseEnvelope(text);
  if (envelope.has_from) m.sender = envelope.from.name;
  // Parties of another kind are left out of the addressees shown.
  for (const formats::EnvelopeParty& to : envelope.addressees)
    if (to.kind == formats::PartyKind::kTo) m.addressees.push_back(to.name);
  // Removes the four characters of ".ENV"; the queue id, the text and the attachment list are all
  // found by this stem, in PUBLIC as well as in HOLD.
  std::string stem = f.dos_path.substr(0, f.dos_path.size() - 4);
  m.queue_id = common::ReadQueueId(stem);
  m.size += common::FileSize((stem + ".MSG").c_str());
  m.read_from.push_back(Shown(stem + ".MSG"));
  common::HandleOwner att;
  // No list that can be opened means no attachments to show; the sender, addressees and size found
  // above are kept.
  if (dos::Open((stem + ".ATT").c_str(), dos::kModeReadShared, att.Out()) != dos::kOk) return;
  m.read_from.push_back(Shown(stem + ".ATT"));
  EachLine(att.Get(), [&](const std::string& line) {
    const std::string path(formats::AttachmentListPath(line));
    if (path.empty()) return;
    // The list gives a path but no delivery name, so the second member stays empty and the JSON
    // output writes it as null.
    m.attachments.emplace_back(common::BaseName(path.c_str()), "");
    m.size += common::FileSize(path.c_str());
    m.read_from.push_back(Shown(path));
  });
}

std::vector<QueuedMessage> CollectQueue(const Gateway& g) {
  std::vector<QueuedMessage> queue;
  // Read once per gateway and searched again for each file, so all reasons come from the same
  // state of the log.
  std::vector<std::string> log = LogLines(g);
  // Fills what the directory entry alone tells and then lets the stage's reader add to it. The
  // size must be set before the reader runs, because the readers add the text and attachments to
  // it: a 200-byte envelope with a 1000-byte text and a 5000-byte attachment gives 6200.
  auto add = [&](const char* stage, const WaitingFile& f, void (*read)(const WaitingFile&, QueuedMessage&)) {
    QueuedMessage m;
    m.gateway = g.name;
    m.stage = stage;
    m.file = f.host_path.empty() ? f.dos_path : f.host_path;
    m.size = f.size;
    m.queued = f.modified;
    if (read) read(f, m);
    m.reason = LastReason(log, f.name);
    queue.push_back(m);
  };
  for (const WaitingFile& f : ListWaiting(g.dos_dir + "OUT\\", "*.", {"FAILED"})) add("out", f, ReadSmf);
  for (const WaitingFile& f : ListWaiting(g.dos_dir + "PUBLIC\\", "*.ENV")) add("envelope", f, ReadEnvelope);
  for (const WaitingFile& f : ListWaiting(g.dos_dir + "PUBLIC\\HOLD\\", "*.ENV")) add("held", f, ReadEnvelope);
  // Look-ups have no reader, so they are listed without sender or addressees.
  for (const WaitingFile& f : ListWaiting(g.dos_dir + "PUBLIC\\", "*.FND")) add("lookup", f, nullptr);
  // The Internet engine's own queue: messages the mail server did not take
  // for now, which the gateway counts as sent.
  for (const InetQueued& q : CollectInetQueue(g)) {
    // Built without the add helper: the engine's state supplies the fields and the reason, and the
    // activity log is not searched.
    QueuedMessage m;
    m.gateway = g.name;
    m.stage = "inet-queue";
    m.queue_id = q.queue_id;
    m.file = q.file;
    m.sender = q.sender;
    m.addressees = q.recipients;
    m.size = q.size;
    m.queued = q.entered;
    m.reason = q.readable ? q.last_answer : "(its state cannot be read)";
    // The hold is put before the other reason instead of replacing it, joined with "; " only when
    // there is one.
    if (q.held) m.reason = "held by the administrator" + (m.reason.empty() ? "" : "; " + m.reason);
    m.attempts = q.attempts;
    m.next = q.next;
    queue.push_back(m);
  }
  return queue;
}

}  // namespace

// Walks the log from oldest to newest line and keeps the error and note lines of the last report
// about the file. Each new report clears what was gathered before, so a file that failed once and
// then went through without an error has an empty reason.
std::string LastReason(const std::vector<std::string>& log, const std::string& file_name) {
  std::string name = file_name;
  // NamesFile compares exactly, so the name is raised to the upper case it is searched in.
  common::UpperAscii(name);
  std::string reason;
  bool in_block = false;
  for (const std::string& line : log) {
    // Must be tested before StartsItem, which also matches these openings and would close the
    // block that is just being opened.
    if (NamesFile(line, name)) {
      in_block = true;
      reason.clear();
      continue;
    }
    if (!in_block) continue;
    if (StartsItem(line)) {
      in_block = false;
      continue;
    }
    std::string t = Trimmed(line);
    // Tested on the untrimmed line, since the four spaces before the bracket are what marks a
    // note. Notes count even when their text is not an error; two hits are joined as "first;
    // second".
    bool note = StartsWith(line, "    (");
    if (!t.empty() && (note || gateway::pass::IsErrorActivity(t.c_str()))) {
      if (!reason.empty()) reason += "; ";
      reason += t;
    }
  }
  return reason;
}

// These names must stay the same as the stages CollectQueue assigns, since PrintQueue compares the
// two as text; a new stage has to be added in both places.
bool IsQueueState(const std::string& state) {
  return state == "out" || state == "envelope" || state == "held" || state == "lookup" || state == "inet-queue";
}

// Without a name, an empty list is still success and the callers print that nothing is there. With
// a name, no match is a failure and the message is already printed, so callers just return 1.
// Matches are appended, so out should come in empty.
bool SelectGateways(const ReportOptions& o, std::vector<Gateway>& out) {
  std::vector<Gateway> all = ListGateways(o.mail_dir);
  if (o.gateway.empty()) {
    out = all;
    return true;
  }
  std::string want = o.gateway;
  common::UpperAscii(want);
  for (const Gateway& g : all)
    if (g.name == want) out.push_back(g);
  if (out.empty()) std::fprintf(stderr, "pnmcictl: no gateway %s in %sGATES\n", want.c_str(), o.mail_dir.c_str());
  return !out.empty();
}

namespace {

// Writes one complete object into the array the caller has open and closes all it opens, so calls
// can follow one another.
void StatusJson(Json& j, const Gateway& g, const LastCall& c, const std::vector<Place>& places,
                const std::vector<std::string>& tail, std::time_t now) {
  j.BeginObject().Key("name").Text(g.name).Key("directory").Text(g.host_dir.empty() ? g.dos_dir : g.host_dir);
  j.Key("installed").Bool(g.installed).Key("configured").Bool(c.configured);
  j.Key("poll_interval").TextOrNull(c.poll);
  j.Key("last_call").BeginObject().Key("time");
  TimeOrNull(j, c.time);
  j.Key("result").Text(c.result).Key("failed_at");
  TimeOrNull(j, c.failed_at);
  j.EndObject();
  j.Key("waiting").BeginObject();
  for (const Place& p : places) {
    std::time_t oldest = Oldest(p.files);
    j.Key(p.key).BeginObject().Key("count").Number(int64_t(p.files.size())).Key("oldest");
    TimeOrNull(j, oldest);
    j.Key("oldest_age_seconds");
    // Null means that no time is known, which is distinct from an age of 0; a file dated in the
    // future also gets 0.
    if (oldest == 0) j.Null();
    else j.Number(now < oldest ? 0 : int64_t(now - oldest));
    j.EndObject();
  }
  j.EndObject().Key("log").BeginArray();
  for (const std::string& line : tail) j.Text(line);
  j.EndArray().EndObject();
}

void StatusText(const Gateway& g, const LastCall& c, const std::vector<Place>& places,
                const std::vector<std::string>& tail, std::time_t now) {
  std::printf("Gateway %s  (%s)%s%s\n", g.name.c_str(), g.host_dir.empty() ? g.dos_dir.c_str() : g.host_dir.c_str(),
              g.installed ? "" : "  NOT INSTALLED", c.configured ? "" : "  NO LOGIN NAME");
  std::printf("  last successful call: %s\n", c.time == 0 ? "never" : IsoTime(c.time).c_str());
  if (c.failed_at != 0) std::printf("  last call FAILED at %s (OUT\\FAILED)\n", IsoTime(c.failed_at).c_str());
  std::printf("  poll interval: %s\n", c.poll.empty() ? "(empty: every pass calls)" : (c.poll + " minutes").c_str());
  for (const Place& p : places) {
    if (p.files.empty()) std::printf("  %-27s 0\n", p.label);
    else std::printf("  %-27s %zu, oldest %s\n", p.label, p.files.size(), Age(now, Oldest(p.files)).c_str());
  }
  if (tail.empty()) return;
  std::printf("  activity log:\n");
  // Log lines can hold bytes from mail, so they go through Printable before they reach the
  // terminal; the JSON form relies on its own escaping.
  for (const std::string& line : tail) std::printf("    %s\n", common::cli::Printable(line).c_str());
}

}  // namespace

int PrintStatus(const ReportOptions& o) {
  std::vector<Gateway> gateways;
  if (!SelectGateways(o, gateways)) return 1;
  // Taken once, so the ages of all gateways are measured from the same moment.
  std::time_t now = std::time(nullptr);
  std::string mail_host;
  if (dos::ResolvePath(o.mail_dir.c_str(), mail_host) != dos::kOk) mail_host = o.mail_dir;
  // JSON is collected in memory and printed after the last gateway, while the text form prints
  // each gateway as soon as it is read.
  Json j;
  if (o.json) j.BeginObject().Key("mail_dir").Text(mail_host).Key("time").Text(IsoTime(now)).Key("gateways").BeginArray();
  if (!o.json && gateways.empty()) std::printf("No gateway is installed in %s/GATES.\n", mail_host.c_str());
  for (const Gateway& g : gateways) {
    LastCall c = ReadLastCall(g);
    std::vector<Place> places = WaitingPlaces(g);
    std::vector<std::string> tail = LogTail(g, std::size_t(o.log_lines));
    if (o.json) StatusJson(j, g, c, places, tail, now);
    else StatusText(g, c, places, tail, now);
  }
  if (o.json) {
    j.EndArray().EndObject();
    std::printf("%s\n", j.str().c_str());
  }
  return 0;
}

int PrintQueue(const ReportOptions& o) {
  std::vector<Gateway> gateways;
  if (!SelectGateways(o, gateways)) return 1;
  std::time_t now = std::time(nullptr);
  std::vector<QueuedMessage> all;
  for (const Gateway& g : gateways)
    for (QueuedMessage& m : CollectQueue(g)) {
      if (!o.state.empty() && m.stage != o.state) continue;
      // A message of unknown age is dropped once a limit is set, as it cannot be shown to be old
      // enough. With a limit of 3600, an age of 3599 is left out and 3600 is kept.
      if (o.older_than > 0 && (m.queued == 0 || now - m.queued < o.older_than)) continue;
      all.push_back(m);
    }
  if (o.json) {
    Json j;
    j.BeginObject().Key("time").Text(IsoTime(now)).Key("messages").BeginArray();
    for (const QueuedMessage& m : all) {
      j.BeginObject().Key("gateway").Text(m.gateway).Key("queue_id").TextOrNull(m.queue_id);
      j.Key("stage").Text(m.stage).Key("file").Text(m.file);
      j.Key("sender").TextOrNull(m.sender).Key("addressees").BeginArray();
      for (const std::string& a : m.addressees) j.Text(a);
      j.EndArray().Key("size").Number(int64_t(m.size)).Key("attachments").BeginArray();
      for (const auto& [file, name] : m.attachments)
        j.BeginObject().Key("file").Text(file).Key("name").TextOrNull(name).EndObject();
      j.EndArray().Key("queued");
      TimeOrNull(j, m.queued);
      j.Key("age_seconds").Number(m.queued == 0 || now < m.queued ? 0 : int64_t(now - m.queued));
      j.Key("reason").TextOrNull(m.reason);
      // Both keys are missing, not null, for messages outside the Internet engine's queue, where
      // attempts stays at -1.
      if (m.attempts >= 0) {
        j.Key("attempts").Number(m.attempts).Key("next_attempt");
        TimeOrNull(j, m.next);
      }
      j.EndObject();
    }
    j.EndArray().EndObject();
    std::printf("%s\n", j.str().c_str());
    return 0;
  }
  if (all.empty()) std::printf("No mail waits.\n");
  for (const QueuedMessage& m : all) {
    std::printf("%s %-32s %-8s %s  %llu bytes, %zu attachment(s), waiting %s\n", m.gateway.c_str(),
                m.queue_id.empty() ? "-" : m.queue_id.c_str(), m.stage.c_str(),
                common::cli::Printable(m.file).c_str(), static_cast<unsigned long long>(m.size),
                m.attachments.size(), Age(now, m.queued).c_str());
    if (!m.sender.empty()) std::printf("    from %s\n", common::cli::Printable(m.sender).c_str());
    for (const std::string& a : m.addressees) std::printf("    to   %s\n", common::cli::Printable(a).c_str());
    if (!m.reason.empty()) std::printf("    last reason: %s\n", common::cli::Printable(m.reason).c_str());
    if (m.attempts >= 0)
      std::printf("    %d attempt(s), next %s\n", m.attempts,
                  m.next <= now ? "at the next call" : IsoTime(m.next).c_str());
  }
  return 0;
}

// Counts only mail that a pass would take up: messages in OUT and envelopes in PUBLIC. Held mail,
// look-ups and the Internet engine's queue are left out. The count can be above 0 while the time
// returned is 0, when no file has a known time.
std::time_t OldestWaiting(const Gateway& g, int& count) {
  std::vector<WaitingFile> files = ListWaiting(g.dos_dir + "OUT\\", "*.", {"FAILED"});
  for (WaitingFile& f : ListWaiting(g.dos_dir + "PUBLIC\\", "*.ENV")) files.push_back(f);
  count = int(files.size());
  return Oldest(files);
}

// Predicts a pass from the same collection the queue listing uses, without starting anything. A
// message in OUT counts as converted and an envelope as sent, so two messages and three envelopes
// end in "2 message(s) in OUT would be converted, 3 envelope(s) waiting would be sent".
int PrintFlushPlan(const ReportOptions& o, const Gateway& g) {
  std::time_t now = std::time(nullptr);
  int converted = 0, sent = 0;
  std::printf("Dry run: nothing is changed and no pass is started.\n");
  for (const QueuedMessage& m : CollectQueue(g)) {
    const char* what = nullptr;
    if (m.stage == "out") {
      what = "would be converted and sent:";
      ++converted;
    } else if (m.stage == "envelope") {
      what = "would be sent:";
      ++sent;
    } else {
      // Held mail, look-ups and the Internet engine's deferred entries are neither listed nor
      // counted in this plan.
      continue;
    }
    // The last two texts work as a pair: without a queue id both are empty, so no dangling label
    // is printed.
    std::printf("%s %s %s  %llu bytes, %zu attachment(s), waiting %s%s%s\n", g.name.c_str(), what,
                common::cli::Printable(m.file).c_str(), static_cast<unsigned long long>(m.size), m.attachments.size(),
                Age(now, m.queued).c_str(), m.queue_id.empty() ? "" : ", queue id ", m.queue_id.c_str());
    std::printf("    from %s\n", m.sender.empty() ? "(no sender found)" : common::cli::Printable(m.sender).c_str());
    for (const std::string& a : m.addressees) std::printf("    to   %s\n", common::cli::Printable(a).c_str());
    if (m.addressees.empty()) std::printf("    to   (no addressee found)\n");
    if (!m.reason.empty()) std::printf("    last reason: %s\n", common::cli::Printable(m.reason).c_str());
    if (o.verbose)
      for (const std::string& f : m.read_from) std::printf("    read %s\n", common::cli::Printable(f).c_str());
  }
  std::printf("%s: %d message(s) in OUT would be converted, %d envelope(s) waiting would be sent; "
              "the pass would call MCI Mail now.\n", g.name.c_str(), converted, sent);
  return 0;
}

}  // namespace ctl
