/*
 * Examines one installed gateway and describes each problem in a line for the administrator.
 * CheckGateway runs the checks in turn; they append to the caller's list, and a problem in one
 * does not keep the later ones from running. One result passes between them: CheckWriters says
 * whether others may write the engine module, and CheckProgramFiles then does not load it.
 * Contents are mostly read through DOS paths, while modes, access and module loading need the host
 * path from HostOf.
 */
#include "admin/ctl_check.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "admin/ctl_inet_queue.h"
#include "common/allow_list.h"
#include "common/connection_string.h"
#include "common/dir_table.h"
#include "common/files.h"
#include "common/gateway_config.h"
#include "common/netdir.h"
#include "common/text.h"
#include "txe/txe_abi.h"
#include "platform/dos/dos.h"

namespace ctl {
namespace {

// Letter case is ignored, so com1 passes for COM1.
bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (common::EqualNoCase(value.c_str(), a)) return true;
  return false;
}

// Takes digits only: an empty text, a sign or a blank makes it false. CheckSettings relies on this
// before it converts the poll interval.
bool Decimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// An empty result means the path did not resolve; callers that go on to stat the file test for it
// first.
std::string HostOf(const std::string& dos_path) {
  std::string host;
  return dos::ResolvePath(dos_path.c_str(), host) == dos::kOk ? host : std::string();
}

void CheckSettings(const Gateway& g, std::vector<std::string>& problems) {
  std::string path = g.dos_dir + "PUBLIC\\MCI.DEF";
  common::GatewayConfig c{};
  if (!LoadGatewayConfig(path.c_str(), &c)) {
    problems.push_back("MCI.DEF cannot be read: a pass stops with \"Error Opening MCI.DEF -- Run PNMCI!\"");
    // Stops here because a record that was not loaded would only add a false complaint for each
    // empty field.
    return;
  }
  if (common::FileSize(path.c_str()) > common::kGatewayConfigSize)
    problems.push_back("MCI.DEF is longer than 310 bytes: it is not a settings record");
  // The fields are arrays of fixed size, so each is read with its own length as the limit.
  auto field = [](const char* f, std::size_t n) { return common::FieldText(f, n); };
  std::string login = field(c.login_name, sizeof c.login_name);
  if (login.empty()) problems.push_back("no MCI login name is set (pnconfig --set login-name=NAME)");
  if (field(c.password, sizeof c.password).empty()) problems.push_back("no MCI password is set (pnconfig --password-stdin)");
  if (field(c.phone_number, sizeof c.phone_number).empty()) problems.push_back("no number to dial is set (pnconfig --set number=...)");
  // An empty answer means nothing is wrong with the port. This variable ends with the if, and the
  // modem port below is a separate one.
  if (std::string port = common::NumberPortProblem(field(c.phone_number, sizeof c.phone_number)); !port.empty())
    problems.push_back(port + " (pnconfig --set number=HOST:PORT)");
  std::string port = field(c.modem_port, sizeof c.modem_port);
  if (!OneOf(port, {"COM1", "COM2", "COM3", "COM4"}))
    problems.push_back("modem port \"" + port + "\" is not one of COM1 to COM4");
  std::string baud = field(c.baud_rate, sizeof c.baud_rate);
  if (!OneOf(baud, {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600"}))
    problems.push_back("baud rate \"" + baud + "\" is not one the gateway offers");
  std::string poll = field(c.poll_interval, sizeof c.poll_interval);
  // An empty interval is accepted. Decimal comes before stol, which would throw on a text such as
  // "abc"; "0" and "00" are reported, "15" passes.
  if (!poll.empty() && (!Decimal(poll) || std::stol(poll) == 0)) {
    problems.push_back("poll interval \"" + poll + "\" is not a number of minutes above 0");
    // A call comes only when MHS mail waits or the interval has passed: the
    // Internet engine's deferred mail would wait for the next letter.
    if (const std::size_t queued = CollectInetQueue(g).size(); queued > 0 && Decimal(poll))
      problems.push_back("the Internet engine's queue holds " + std::to_string(queued) +
                         " message(s) and the poll interval is 0: they are tried again only when MHS mail "
                         "makes a call (pnconfig --set poll=MINUTES)");
  }
  // An empty version is accepted as well; only a value that is set must be 70 or 71.
  std::string smf = field(c.smf_version, sizeof c.smf_version);
  if (!smf.empty() && smf != "70" && smf != "71")
    problems.push_back("SMF version \"" + smf + "\" is neither 70 nor 71");
}

void CheckTables(const std::string& mail_dir, const Gateway& g, std::vector<std::string>& problems) {
  // This table belongs to the mail directory, not to the gateway's own folder.
  std::string netdir = mail_dir + "PUBLIC\\NETDIR.TAB";
  common::HandleOwner file;
  uint8_t header[128] = {};
  std::size_t got = 0;
  // A file too short to fill the 128-byte header counts as unreadable, so the edition byte below
  // is always one that was read.
  if (dos::Open(netdir.c_str(), dos::kModeReadShared, file.Out()) != dos::kOk ||
      dos::Read(file.Get(), header, sizeof header, &got) != dos::kOk || got < sizeof header) {
    problems.push_back("NETDIR.TAB cannot be read (" + netdir + ")");
  } else {
    char edition = char(header[117]);
    // strchr also finds the zero that ends its string, so a zero edition byte needs its own test.
    if (std::strchr("ABFG", edition) == nullptr || edition == '\0')
      problems.push_back("NETDIR.TAB names an MHS version the gateway does not support");
    // The search key is a type byte followed by nine bytes for the gateway's name.
    uint8_t record[common::kDirRecordMax] = {};
    record[0] = uint8_t(common::kDirTypeHost);
    common::CopyText(reinterpret_cast<char*>(record + 1), 9, g.name.c_str());
    // Of the four accepted letters, A, B and F lead to this lookup; G does not.
    if (edition <= 'F' && common::DirTableFind(record, mail_dir.c_str(), "NETDIR") != 1)
      problems.push_back("NETDIR.TAB has no host record " + g.name + " (run pnmci to install it again)");
  }
  std::string book;
  // The string serves as a 300-byte buffer for a C-style function; the next line cuts it back to
  // the text before the first zero.
  common::DirTablePath(mail_dir.c_str(), g.name.c_str(), book.assign(300, '\0').data(), 300);
  book.resize(std::strlen(book.c_str()));
  if (common::FileSize(book.c_str()) < 128)
    problems.push_back("the nickname address book " + book + " is missing or cut short (start pnconfig once)");
}

// The longest line of a text file (CR, LF or CR LF ended); 0 when it cannot be read.
std::size_t LongestLine(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::size_t longest = 0, length = 0;
  char c;
  while (in.get(c)) {
    // CR and LF each start a new count, so CR LF merely adds an empty line: "abc", CR LF, "de"
    // gives 3. A last line without an ending counts too, because longest grows with each
    // character.
    if (c == '\r' || c == '\n') {
      length = 0;
    } else if (++length > longest) {
      longest = length;
    }
  }
  return longest;
}

void CheckAllowList(const Gateway& g, std::vector<std::string>& problems) {
  common::HandleOwner file;
  std::string path = g.dos_dir + "ALLOW.USR";
  if (dos::Open(path.c_str(), dos::kModeReadShared, file.Out()) != dos::kOk) return;  // everyone may send
  // The lines as the gateway reads them: in pieces of 149, the list ending
  // at the first empty line.
  char line[common::kReadLineMax + 1];
  int number = 0, after_empty = 0;
  bool ended = false;
  while (common::ReadLine(file.Get(), line)) {
    ++number;
    std::string text = line;
    if (ended) {
      // Only lines with text are counted, so blank lines at the end of the file raise no
      // complaint. With A, empty, B, empty, C the count is 2.
      if (!text.empty()) ++after_empty;
      continue;
    }
    if (text.empty()) {
      ended = true;
      continue;
    }
    // Works on a copy, so that the message can quote the line as it was written.
    std::string entry = text;
    common::NormaliseSenderEntry(entry, "");
    if (entry.empty()) problems.push_back("ALLOW.USR line " + std::to_string(number) + " names no user: \"" + text + "\"");
  }
  // Needs a second reading of the file, by characters: the pieces ReadLine returns never show how
  // long the whole line was.
  if (LongestLine(HostOf(path)) > std::size_t(common::kAllowLineMax))
    problems.push_back("ALLOW.USR has a line longer than 149 characters: the gateway reads it in pieces");
  if (after_empty > 0)
    problems.push_back("ALLOW.USR: " + std::to_string(after_empty) + " line(s) stand behind an empty line and are never read");
}

void CheckConnectionString(const Gateway& g, std::vector<std::string>& problems) {
  std::string path = g.dos_dir + "PUBLIC\\MCI.STR";
  // The connection string is optional, so a missing file is no problem.
  if (!common::FileExists(path.c_str())) return;
  if (common::FileSize(path.c_str()) > 500) problems.push_back("MCI.STR is longer than 500 bytes: the rest is never read");
  char text[common::kConnectionStringBuffer];
  common::ReadConnectionString(g.dos_dir.c_str(), text);
  // Judges the text the shared reader returned, not the file size: a file that has bytes but an
  // empty first line is reported.
  if (text[0] == '\0') problems.push_back("MCI.STR holds no connection string (an empty first line)");
}

void CheckFolders(const Gateway& g, std::vector<std::string>& problems) {
  for (const char* folder : {"IN", "OUT", "OPARCEL", "IPARCEL", "PUBLIC", "SPOOL"}) {
    std::string host = HostOf(g.dos_dir + folder);
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as the folder.
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // The answer holds for the user who runs the check. Search permission is asked for too,
      // since files in a folder cannot be reached without it.
      problems.push_back(std::string("folder ") + folder + " is missing");
    } else if (::access(host.c_str(), R_OK | W_OK | X_OK) != 0) {
      problems.push_back(std::string("folder ") + folder + " (" + host + ") cannot be written by this user");
    }
  }
  // The settings hold the password: only their owner may read them.
  for (const char* secret : {"PUBLIC\\MCI.DEF", "PUBLIC\\DEFAULT.MCF"}) {
    std::string host = HostOf(g.dos_dir + secret);
    struct stat st {};
    // A missing file is passed over: CheckSettings reports an absent MCI.DEF, and DEFAULT.MCF need
    // not exist.
    if (host.empty() || ::stat(host.c_str(), &st) != 0) continue;
    if ((st.st_mode & 077) != 0)
      problems.push_back(std::string(secret + 7) + " can be read by others than its owner (chmod 600 " + host + ")");
  }
  // MHS's sign of a failed pass: monitoring must see it as a problem.
  if (common::FileExists((g.dos_dir + "OUT\\FAILED").c_str()))
    problems.push_back("the last call failed: OUT\\FAILED is there (pnmcictl status and the activity log say "
                       "why; the next good call removes it)");
  // Looks for the configuration file and not just the folder, since that file is what holds the
  // password.
  if (common::FileExists((g.dos_dir + "TESTCALL\\DEFAULT.MCF").c_str()))
    problems.push_back("TESTCALL was left by a stopped test call: it holds the password (pnmcictl test-call removes it)");
  if (common::FileExists((g.dos_dir + "PUBLIC\\DEFAULT.MCF").c_str()))
    problems.push_back("DEFAULT.MCF was left by a stopped pass: it holds the password (the next call replaces it)");
}

// Who may change what a pass runs and reads: the gateway directory, the
// folders the engine reads and writes, and the programs a pass loads.  A
// group or others who may write there can replace the engine module (run
// with the gateway's rights and its password) or hand in mail.  True when
// PUBLIC\TXE.COM itself is among them, so the check does not load it.
bool CheckWriters(const Gateway& g, std::vector<std::string>& problems) {
  struct Place {
    const char* name;  // as said to the administrator
    const char* rel;   // below the gateway directory ("" is the directory itself)
  };
  static const Place places[] = {
      {"the gateway directory", ""},   {"PUBLIC", "PUBLIC"},
      {"OPARCEL", "OPARCEL"},          {"SPOOL", "SPOOL"},
      {"PUBLIC\\TXE.COM", "PUBLIC\\TXE.COM"}, {"PUBLIC\\REDAZU.EXE", "PUBLIC\\REDAZU.EXE"},
  };
  bool engine_open = false;
  for (const Place& place : places) {
    std::string dos_path = g.dos_dir + place.rel;
    // Only the entry with an empty rel still ends in the separator of dos_dir; it is taken off so
    // that the path names the directory itself.
    if (!dos_path.empty() && place.rel[0] == '\0' && (dos_path.back() == '\\' || dos_path.back() == '/'))
      dos_path.pop_back();
    const std::string host = HostOf(dos_path);
    struct stat st {};
    // Places that are missing are passed over here; the checks of folders and program files report
    // those a gateway needs.
    if (host.empty() || ::lstat(host.c_str(), &st) != 0) continue;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) continue;
    // The wider permission is named when both are set: mode 666 says anyone, 664 says its group.
    const char* who = (st.st_mode & S_IWOTH) != 0 ? "anyone" : "its group";
    problems.push_back(std::string(place.name) + " can be written by " + who +
                       ", who could replace what a pass runs or hand in mail (chmod go-w " + host + ")");
    if (std::strcmp(place.rel, "PUBLIC\\TXE.COM") == 0) engine_open = true;
  }
  return engine_open;
}

void CheckProgramFiles(const Gateway& g, std::vector<std::string>& problems, bool load_engine) {
  for (const char* file : {"PNCONFIG.EXE", "PNCONFIG.HLP"})
    if (!common::FileExists((g.dos_dir + "PUBLIC\\" + file).c_str()))
      problems.push_back(std::string("PUBLIC\\") + file + " is missing (run pnmci to install the gateway again)");
  std::string engine = HostOf(g.dos_dir + "PUBLIC\\TXE.COM");
  struct stat st {};
  // An empty file is treated like a missing one, before any attempt to load it.
  if (engine.empty() || ::stat(engine.c_str(), &st) != 0 || st.st_size == 0) {
    problems.push_back("the engine module PUBLIC\\TXE.COM is missing or empty");
    return;
  }
  // A module others may have changed is not loaded here: loading runs its code.
  if (!load_engine) return;
  // RTLD_NOW resolves the module's functions at once, so a missing one shows up here and not in
  // the middle of a call. RTLD_LOCAL keeps its symbols from being used by modules loaded later.
  void* module = dlopen(engine.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror may return null, which must not reach std::string, and its text lasts only until a
    // later dl call, so it is copied straight away.
    const char* why = dlerror();
    problems.push_back(std::string("the engine module PUBLIC\\TXE.COM does not load: ") + (why ? why : "?"));
    return;
  }
  // The entry point is looked up but not called. Its name must stay a string literal, because the
  // message joins it at compile time.
  if (dlsym(module, TXE_ENTRY_SYMBOL) == nullptr)
    problems.push_back("the engine module PUBLIC\\TXE.COM offers no entry point " TXE_ENTRY_SYMBOL);
  dlclose(module);
}

}  // namespace

int CheckGateway(const std::string& mail_dir, const Gateway& g, std::vector<std::string>& problems) {
  // Remembers the starting size so that only this gateway's problems are counted: a list holding 3
  // that grows to 5 returns 2. One list can therefore serve several gateways.
  std::size_t before = problems.size();
  if (!g.installed) problems.push_back("PUBLIC\\REDAZU.EXE is missing: MHS passes find no installed gateway");
  CheckSettings(g, problems);
  CheckTables(mail_dir, g, problems);
  CheckAllowList(g, problems);
  CheckConnectionString(g, problems);
  CheckFolders(g, problems);
  // Has to come before CheckProgramFiles, which needs the answer to decide whether it may load the
  // module.
  const bool engine_open = CheckWriters(g, problems);
  CheckProgramFiles(g, problems, !engine_open);
  return int(problems.size() - before);
}

}  // namespace ctl
