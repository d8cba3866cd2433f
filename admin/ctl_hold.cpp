#include "admin/ctl_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "admin/ctl_call.h"
#include "common/files.h"
#include "common/gateway_config.h"
#include "common/queue_id.h"
#include "common/text.h"
#include "formats/defer_state.h"
#include "formats/envelope.h"
#include "formats/queue_id.h"
#include "gateway/call/sent_mark.h"
#include "gateway/mail/notification.h"
#include "gateway/pass/activity_syslog.h"
#include "gateway/pass/gateway_state.h"
#include "gateway/startup/pass.h"
#include "gateway/startup/pass_lock.h"
#include "handoff/handoff.h"
#include "handoff/host_files.h"
#include "platform/dos/dos.h"

namespace ctl {
namespace {

constexpr const char* kExtensions[] = {".MSG", ".ATT", ".QID"};  // the envelope's companions

// One converted message of the gateway: its envelope N.ENV in PUBLIC or in
// PUBLIC\HOLD, or an entry of the Internet engine's deferral queue.
struct Found {
  std::string id;
  std::string base;  // NNNNNNNN, or the queue entry's Qnnnnnnn
  bool held = false;
  bool deferred = false;      // an entry of PUBLIC\INETQ
  std::string folder;         // its host folder
  formats::DeferState state;  // its state
};

// The deferral queue's folder on the host (inet/deferral.h).
std::string DeferFolder(const Gateway& g) {
  std::string host;
  if (dos::ResolvePath((g.dos_dir + "PUBLIC").c_str(), host) != dos::kOk) return {};
  return host + "/INETQ";
}

bool ReadHostFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20)) text.append(buffer, size_t(n));
  ::close(fd);
  return n == 0;
}

// The entries of the deferral queue whose id starts with given.
void FindDeferred(const Gateway& g, const std::string& given, std::vector<Found>& found) {
  const std::string folder = DeferFolder(g);
  DIR* d = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() == 12 && n[0] == 'Q' && n.substr(8) == ".STA") names.push_back(n.substr(0, 8));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& base : names) {
    Found f;
    std::string text;
    if (!ReadHostFile(folder + "/" + base + ".STA", text) || !formats::ParseDeferState(text, f.state)) continue;
    if (f.state.queue_id.empty() || !formats::QueueIdMatches(f.state.queue_id, given)) continue;
    f.id = f.state.queue_id;
    f.base = base;
    f.held = f.state.held;
    f.deferred = true;
    f.folder = folder;
    found.push_back(std::move(f));
  }
}

// The entry's state replaced in one rename, as the engine rewrites it.
bool RewriteDeferred(const Found& m) {
  const handoff::FileSystem& fs = handoff::PrivateHostFiles();
  handoff::Handoff state(fs);
  const std::string target = m.folder + "/" + m.base + ".STA";
  int code = state.Stage(m.folder);
  if (code == 0) {
    state.Write(formats::DeferStateText(m.state));
    code = state.Commit();
  }
  if (code == 0) code = state.Publish(target, true);
  if (code != 0) {
    std::fprintf(stderr, "pnmcictl: %s: the state of %s cannot be written (error %d)\n", m.id.c_str(),
                 target.c_str(), code);
    return false;
  }
  fs.sync_entry(target);
  state.Keep();
  return true;
}

// hold, release, delete and retry of a message the Internet engine holds:
// one rewrite of its state each.  A deletion leaves the sender's notice to
// the engine, which leaves it at the next call and then drops the entry, as
// for an addressee refused for good.
int ActOnDeferred(const Gateway& g, MessageCommand command, Found m) {
  const char* done = "";
  switch (command) {
    case MessageCommand::kHold:
      m.state.held = true;
      done = "held in the Internet engine's queue";
      break;
    case MessageCommand::kRelease:
      m.state.held = false;
      done = "released: the next call tries it";
      break;
    case MessageCommand::kRetry:
      m.state.held = false;
      m.state.next = 0;
      done = "due now";
      break;
    case MessageCommand::kDelete:
      for (const std::string& r : m.state.recipients)
        m.state.notices.push_back("Deleted by the gateway's administrator before it was delivered to " + r +
                                  " (queue id " + m.id + ").");
      m.state.recipients.clear();
      m.state.held = false;
      m.state.next = 0;
      done = "deleted: the next call tells the sender and drops it from the Internet engine's queue";
      break;
  }
  if (!RewriteDeferred(m)) return 1;
  std::printf("%s: %s %s (PUBLIC\\INETQ\\%s)\n", g.name.c_str(), m.id.c_str(), done, m.base.c_str());
  return 0;
}

std::string BaseOf(const std::string& name) { return name.substr(0, name.find('.')); }

// Every envelope of the gateway whose queue id starts with given.  A held
// envelope's id may still lie in PUBLIC, where a hold that a crash cut left it.
std::vector<Found> FindMessages(const Gateway& g, const std::string& given) {
  std::vector<Found> found;
  const std::string pub = g.dos_dir + "PUBLIC\\";
  for (bool held : {false, true}) {
    const std::string dir = held ? pub + "HOLD\\" : pub;
    for (const WaitingFile& f : ListWaiting(dir, "*.ENV")) {
      const std::string base = BaseOf(f.name);
      std::string id = common::ReadQueueId(dir + base);
      if (id.empty() && held) id = common::ReadQueueId(pub + base);
      if (!id.empty() && formats::QueueIdMatches(id, given)) found.push_back({id, base, held, false, {}, {}});
    }
  }
  FindDeferred(g, given, found);
  return found;
}

// Renames dir_from + base + extension to dir_to, when it is there.  False
// after printing why it could not be moved.
bool MoveCompanion(const std::string& from_dir, const std::string& to_dir, const std::string& name) {
  const std::string from = from_dir + name;
  if (!common::FileExists(from.c_str())) return true;
  if (const uint16_t rc = dos::Rename(from.c_str(), (to_dir + name).c_str())) {
    std::fprintf(stderr, "pnmcictl: %s could not be moved (DOS error %u)\n", from.c_str(), unsigned(rc));
    return false;
  }
  return true;
}

// The envelope first, then its companions: from the first rename on no call
// sends it, and a crash leaves strays in PUBLIC that follow it.
int Hold(const Gateway& g, const Found& m) {
  const std::string pub = g.dos_dir + "PUBLIC\\", hold = pub + "HOLD\\";
  if (!m.held) {
    dos::MakeDir((pub + "HOLD").c_str());  // an existing folder gives 5
    if (const uint16_t rc = dos::Rename((pub + m.base + ".ENV").c_str(), (hold + m.base + ".ENV").c_str())) {
      std::fprintf(stderr, "pnmcictl: %s: %s.ENV could not be moved into PUBLIC\\HOLD (DOS error %u)\n",
                   m.id.c_str(), m.base.c_str(), unsigned(rc));
      return 1;
    }
  }
  for (const char* extension : kExtensions)
    if (!MoveCompanion(pub, hold, m.base + extension)) return 1;
  std::printf("%s: %s held (%s\\HOLD\\%s.ENV)\n", g.name.c_str(), m.id.c_str(), "PUBLIC", m.base.c_str());
  return 0;
}

// The companions first, the envelope last: a call finds the envelope only
// with its files.
int Release(const Gateway& g, const Found& m) {
  const std::string pub = g.dos_dir + "PUBLIC\\", hold = pub + "HOLD\\";
  if (!m.held) {
    std::printf("%s: %s is not held; it waits for the next call\n", g.name.c_str(), m.id.c_str());
    return 0;
  }
  if (common::FileExists((pub + m.base + ".ENV").c_str())) {
    std::fprintf(stderr, "pnmcictl: %s: PUBLIC holds another envelope %s.ENV; it stays held\n", m.id.c_str(),
                 m.base.c_str());
    return 1;
  }
  for (const char* extension : kExtensions)
    if (!MoveCompanion(hold, pub, m.base + extension)) return 1;
  if (const uint16_t rc = dos::Rename((hold + m.base + ".ENV").c_str(), (pub + m.base + ".ENV").c_str())) {
    std::fprintf(stderr, "pnmcictl: %s: %s.ENV could not be moved back (DOS error %u); it stays held\n",
                 m.id.c_str(), m.base.c_str(), unsigned(rc));
    return 1;
  }
  std::printf("%s: %s released: the next pass sends it\n", g.name.c_str(), m.id.c_str());
  return 0;
}

// The sender of an envelope (its "From:" block's mailbox) and its
// Message-ID, as the rejection phase takes them.
void EnvelopeFacts(dos::Handle h, std::string& sender, std::string& message_id) {
  std::string text(65536, '\0');
  std::size_t got = 0;
  if (dos::Read(h, text.data(), text.size(), &got) != dos::kOk) got = 0;
  text.resize(got);
  const formats::EnvelopeRecord record = formats::ParseEnvelope(text);
  for (const char c : record.from.Mbx()) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 127) break;
    sender.push_back(c);
  }
  message_id = record.message_id;
  dos::Seek(h, 0, dos::kSeekStart, nullptr);
}

// The pass context the notification and the deletions read.
void EnterGateway(const ReportOptions& o, const Gateway& g) {
  gateway::pass::g_gateway.gateway_dir = g.dos_dir;
  gateway::pass::g_gateway.mail_dir = o.mail_dir;
  gateway::pass::g_gateway.host_name = g.name;
  common::GatewayConfig config{};
  if (LoadGatewayConfig((g.dos_dir + "PUBLIC\\MCI.DEF").c_str(), &config))
    gateway::pass::g_pass.smf_version = gateway::startup::SmfVersionText(config);
}

// The sender is told first; only then do the files go, through the sent
// mark, so that a crash leaves state F for the next sweep.  A held message
// comes back to PUBLIC for that: its companions first (a crash: strays that
// follow the held envelope again), then the envelope as the mark.
int Delete(const ReportOptions& o, const Gateway& g, const Found& m) {
  EnterGateway(o, g);
  const std::string pub = g.dos_dir + "PUBLIC\\", hold = pub + "HOLD\\";
  const std::string envelope = (m.held ? hold : pub) + m.base + ".ENV";
  {
    common::HandleOwner file;
    if (const uint16_t rc = dos::Open(envelope.c_str(), dos::kModeReadShared, file.Out())) {
      std::fprintf(stderr, "pnmcictl: %s: %s cannot be read (DOS error %u)\n", m.id.c_str(), envelope.c_str(),
                   unsigned(rc));
      return 1;
    }
    std::string sender, message_id;
    EnvelopeFacts(file.Get(), sender, message_id);
    const std::vector<std::string> lines = {"The gateway's administrator deleted this message before it was "
                                            "sent (queue id " + m.id + ")."};
    if (gateway::mail::SendNotification(sender.c_str(), gateway::mail::kMhsErrHeaderFormat, file.Get(),
                                        message_id.c_str(), lines) != 0) {
      std::fprintf(stderr, "pnmcictl: %s: the notice to the sender cannot be written; nothing is deleted\n",
                   m.id.c_str());
      return 1;
    }
    std::printf("%s: %s: the sender %s is told\n", g.name.c_str(), m.id.c_str(),
                sender.empty() ? "(none: the administrator)" : sender.c_str());
  }
  if (m.held) {
    for (const char* extension : kExtensions)
      if (!MoveCompanion(hold, pub, m.base + extension)) return 1;
    if (const uint16_t rc = dos::Rename(envelope.c_str(), (pub + m.base + ".SNT").c_str())) {
      std::fprintf(stderr, "pnmcictl: %s: %s could not be marked for deletion (DOS error %u)\n", m.id.c_str(),
                   envelope.c_str(), unsigned(rc));
      return 1;
    }
    gateway::call::FinishSentEnvelopes(pub.substr(0, pub.size() - 1));
  } else {
    gateway::call::MarkSentAndDelete(pub + m.base, true, true);
  }
  if (common::FileExists((pub + m.base + ".SNT").c_str()) || common::FileExists(envelope.c_str())) {
    std::fprintf(stderr, "pnmcictl: %s: not every file could be deleted; the next pass finishes it\n",
                 m.id.c_str());
    return 1;
  }
  std::printf("%s: %s deleted\n", g.name.c_str(), m.id.c_str());
  return 0;
}

}  // namespace

int RunMessageCommand(const ReportOptions& o, const Gateway& g, MessageCommand command,
                      const std::string& given_id, const std::string& program) {
  std::string given = given_id;
  common::UpperAscii(given);
  if (given.size() < formats::kQueueIdShortest || given.size() > formats::kQueueIdDigits ||
      given.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    std::fprintf(stderr, "pnmcictl: %s is no queue id (%zu to %zu hexadecimal digits)\n", given_id.c_str(),
                 formats::kQueueIdShortest, formats::kQueueIdDigits);
    return 2;
  }
  int status = 0;
  {
    gateway::startup::PassLock lock;
    const gateway::startup::PassLockStatus taken = gateway::startup::TakePassLock(g.dos_dir, &lock);
    if (taken == gateway::startup::kPassLockHeld) {
      std::fprintf(stderr, "pnmcictl: a pass of %s is running; try again when it has ended\n", g.name.c_str());
      return gateway::startup::kPassRunningStatus;
    }
    if (taken != gateway::startup::kPassLockTaken) {
      std::fprintf(stderr, "pnmcictl: the pass lock of %s cannot be taken (PUBLIC\\PASS.LCK)\n", g.name.c_str());
      return 1;
    }
    // A conversion a crash cut decides about its envelope at the next pass;
    // moving or deleting one now could make it convert again.
    if (!ListWaiting(g.dos_dir + "PUBLIC\\", "*.REN").empty()) {
      std::fprintf(stderr, "pnmcictl: %s has a conversion a pass did not finish; run a pass first "
                           "(pnmcictl flush)\n", g.name.c_str());
      status = 1;
    }
    std::vector<Found> found;
    if (status == 0) found = FindMessages(g, given);
    if (status == 0 && found.empty()) {
      std::fprintf(stderr, "pnmcictl: no message %s waits in %s\n", given.c_str(), g.name.c_str());
      status = 1;
    } else if (status == 0 && found.size() > 1) {
      std::fprintf(stderr, "pnmcictl: %s names %zu messages of %s: give more digits\n", given.c_str(),
                   found.size(), g.name.c_str());
      status = 1;
    }
    if (status == 0) {
      const Found& m = found.front();
      gateway::pass::QueueIdScope scope(m.id);
      if (m.deferred) {
        status = ActOnDeferred(g, command, m);
      } else {
        switch (command) {
          case MessageCommand::kHold: status = Hold(g, m); break;
          case MessageCommand::kRelease: status = Release(g, m); break;
          case MessageCommand::kDelete: status = Delete(o, g, m); break;
          case MessageCommand::kRetry: status = m.held ? Release(g, m) : 0; break;
        }
      }
    }
    gateway::startup::ReleasePassLock(&lock);
  }
  if (status != 0 || command != MessageCommand::kRetry) return status;
  std::printf("%s: %s: a pass calls now\n", g.name.c_str(), given.c_str());
  return Flush(o.mail_dir, g, program);
}

}  // namespace ctl
