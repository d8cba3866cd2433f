/*
 * Drives tests/inet/mail_servers.sh through Shell to start, set up and stop the two servers, and
 * reads their mailboxes and logs straight from disk. Start runs the script, then fills servers_
 * from the servers.env it leaves in the root folder; the later calls build their commands and
 * paths from servers_, so Start has to come first. The script's exit status decides success, and
 * its output becomes the reason for a failure. started_ tells Stop whether there may be something
 * to take down.
 */
#include "mail_fixture.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace inetmail {

const char kGwaPassword[] = "GWA-SECRET-61";
const char kGwbPassword[] = "GWB-SECRET-72";
const char kCarolPassword[] = "carol-pw-83";

namespace {

std::string Script() {
  // A variable that is unset or empty falls back to the path compiled in.
  const char* source = std::getenv("PNMCI_SOURCE_DIR");
  return std::string(source && *source ? source : PNINET_SOURCE_DIR) + "/tests/inet/mail_servers.sh";
}

// A folder that cannot be opened counts as 0, so a mailbox without its folders yet reads as empty.
// Dot names are left out, "." and ".." among them.
int Count(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace

int Shell(const std::string& command, const std::string& input, std::string* output) {
  std::string in_path = "/tmp/pninet-in-" + std::to_string(getpid());
  {
    // popen with "r" gives only the command's output, so the input goes by way of a file. The
    // inner block closes the stream, and so flushes it, before the command opens that file.
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  // The parentheses make both redirections cover the whole command line, not just its last
  // command.
  std::string full = "(" + command + ") < " + in_path + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  std::string text;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // The output has been read to its end by now, so the command cannot be stuck on a full pipe
  // while pclose waits for it.
  int status = pclose(pipe);
  unlink(in_path.c_str());
  if (output) *output = text;
  // A death by signal is reported the way a shell does it: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool MailServers::Start(const std::string& scratch, bool* missing, std::string* reason) {
  *missing = false;
  std::string output;
  int status = 0;
  // The ports are chosen free and bound a moment later: another program may
  // take one between the two ("Address already in use").  A start that
  // fails is tried again on other ports, in a folder of its own.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // With scratch "/tmp/x" the attempts use /tmp/x/servers, /tmp/x/servers-1 and
    // /tmp/x/servers-2; root keeps the last one tried.
    servers_.root = scratch + (attempt == 0 ? "/servers" : "/servers-" + std::to_string(attempt));
    status = Shell("bash '" + Script() + "' start '" + servers_.root + "'", "", &output);
    // Status 77 means that something needed is missing, which other ports would not cure.
    if (status == 0 || status == 77) break;
    // Takes down whatever the failed attempt left running, after the last attempt too.
    Shell("bash '" + Script() + "' stop '" + servers_.root + "'", "", nullptr);
  }
  if (status == 77) {
    *missing = true;
    *reason = output;
    return false;
  }
  // Set before the status is looked at, so Stop also cleans up after a failed start; after status
  // 77 it stays false.
  started_ = true;
  if (status != 0) {
    *reason = output;
    return false;
  }
  std::ifstream env(servers_.root + "/servers.env");
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(env, line)) {
    // Split at the first "=", so a value may hold further ones.
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // A name absent from the file gives an empty string here and so port 0, which the check at the
  // end refuses for SMTP and IMAPS.
  servers_.smtp_port = std::atoi(values["SMTP_PORT"].c_str());
  servers_.smtps_port = std::atoi(values["SMTPS_PORT"].c_str());
  servers_.imaps_port = std::atoi(values["IMAPS_PORT"].c_str());
  servers_.imap_port = std::atoi(values["IMAP_PORT"].c_str());
  servers_.smtp_ascii_port = std::atoi(values["SMTP_ASCII_PORT"].c_str());
  servers_.trust_file = values["TRUST_FILE"];
  servers_.mail_dir = values["MAIL_DIR"];
  for (auto [user, password] : {std::pair{"gwa", kGwaPassword}, std::pair{"gwb", kGwbPassword},
                                std::pair{"carol", kCarolPassword}}) {
    // The password goes by standard input, which keeps it off the command line.
    if (Shell("bash '" + Script() + "' user '" + servers_.root + "' " + user,
              std::string(password) + "\n", &output) != 0) {
      *reason = output;
      return false;
    }
  }
  return servers_.smtp_port > 0 && servers_.imaps_port > 0;
}

void MailServers::Stop() {
  if (!started_) return;
  // Cleared first, so a Stop by hand followed by the destructor's runs the script once.
  started_ = false;
  Shell("bash '" + Script() + "' stop '" + servers_.root + "'", "", nullptr);
}

int MailServers::MessagesIn(const std::string& user) const {
  // Maildir moves a message from new to cur once a client has seen it; counting both keeps the
  // number steady.
  std::string box = servers_.mail_dir + "/" + user + "/Maildir/";
  return Count(box + "new") + Count(box + "cur");
}

bool MailServers::WaitFor(const std::string& user, int n, double seconds) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (MessagesIn(user) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look, for a message that came during the final sleep or when seconds is 0.
  return MessagesIn(user) >= n;
}

bool MailServers::Defer(const std::vector<std::string>& addresses, std::string* output) {
  std::string command = "bash '" + Script() + "' defer '" + servers_.root + "'";
  // The whole list goes in one call; an empty list leaves just the root folder as argument.
  for (const std::string& a : addresses) command += " '" + a + "'";
  return Shell(command, "", output) == 0;
}

bool MailServers::OAuth(const std::string& introspection_url, std::string* output) {
  return Shell("bash '" + Script() + "' oauth '" + servers_.root + "' '" + introspection_url + "'", "", output) == 0;
}

std::string MailServers::Logs() const {
  std::string out;
  // Standard error is merged in, so a log that does not exist shows up as tail's complaint in the
  // text.
  Shell("tail -n 30 '" + servers_.root + "/postfix/maillog' '" + servers_.root + "/dovecot/log'", "", &out);
  return out;
}

std::string MailServers::PostfixLog() const {
  std::string out;
  Shell("cat '" + servers_.root + "/postfix/maillog'", "", &out);
  return out;
}

std::string MailServers::DovecotLog() const {
  std::string out;
  Shell("cat '" + servers_.root + "/dovecot/log'", "", &out);
  return out;
}

}  // namespace inetmail
