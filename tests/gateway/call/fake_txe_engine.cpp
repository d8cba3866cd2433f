// fake_txe_engine: a test double of the TXE engine module, loaded by the
// gateway's EngineLoad like the real one (a shared object installed as
// TXE.COM).  It talks to no service: every request is answered from a script
// the test sets through the FakeTxe* functions below, which the test reaches
// by opening the same TXE.COM with dlopen (the process then shares one copy).
//
// Default behaviour: every request is accepted (return code 0); an accepted
// operation answers Completion with 0 for one poll, then with 100.  The three
// upload requests complete with 302 when their file does not exist.  Receive
// completes with 100 and writes base.MSG while messages wait, else with 110.
// VerifyAddress writes the answer file and completes with 100.  Rules replace
// the default for chosen requests.  Files are reached through the host's
// resolve_path service, as the real engine does.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "txe/txe_abi.h"

namespace {

struct Rule {
  int op;
  int nth;  // 1-based occurrence of op; 0 = every occurrence not matched otherwise
  int return_code;
  int completion;
  int pending;
};

struct ProgressStep {
  int code;
  std::string text;
};

struct FakeState {
  const TxeHostServices* host = nullptr;
  std::vector<Rule> rules;
  std::vector<ProgressStep> progress;
  std::size_t progress_at = 0;
  int counts[32] = {};
  std::string journal;
  int completion = 0;
  int pending = 0;
  int messages_waiting = 0;
  int received = 0;
  int dispatched = 0;
  std::string sender = "Sender";
  std::string subject = "Subject";
  std::string result;
};

FakeState g;

bool Resolve(const std::string& dos_path, std::string& host_path) {
  if (g.host == nullptr || g.host->resolve_path == nullptr) return false;
  char buffer[4096];
  if (g.host->resolve_path(dos_path.c_str(), buffer, sizeof(buffer)) != 0) return false;
  host_path = buffer;
  return true;
}

bool Exists(const std::string& dos_path) {
  std::string host;
  struct stat st;
  return Resolve(dos_path, host) && stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteFile(const std::string& dos_path, const std::string& content) {
  std::string host;
  if (!Resolve(dos_path, host)) return false;
  FILE* f = std::fopen(host.c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return true;
}

const Rule* FindRule(int op, int nth) {
  for (const Rule& r : g.rules) {
    if (r.op == op && r.nth == nth) return &r;
  }
  for (const Rule& r : g.rules) {
    if (r.op == op && r.nth == 0) return &r;
  }
  return nullptr;
}

void Begin(int completion, int pending) {
  g.completion = completion;
  g.pending = pending;
}

// The default outcome of an accepted operation.
int DefaultCompletion(int op, const std::string& argument) {
  switch (op) {
    case 7:
    case 8:
    case 9:
      return Exists(argument) ? 100 : 302;
    case 10:
      ++g.dispatched;
      return 100;
    case 11: {
      if (g.messages_waiting == 0) return 110;
      --g.messages_waiting;
      ++g.received;
      std::string base = argument.substr(0, argument.find(' '));
      char body[128];
      std::snprintf(body, sizeof(body), "From: Sender %d\r\n\r\n\r\nBody %d\r\n", g.received, g.received);
      return WriteFile(base + ".MSG", body) ? 100 : 305;
    }
    case 24: {
      std::size_t blank = argument.find(' ');
      if (blank == std::string::npos) return 490;
      return WriteFile(argument.substr(blank + 1), "Answer\r\n") ? 100 : 305;
    }
    default:
      return 100;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void TxeSetHost(const TxeHostServices* services) {
  g.host = services;
}

__attribute__((visibility("default"))) int TxeEntry(int operation, const char* argument,
                                                    const char** result) {
  *result = nullptr;
  std::string arg = argument != nullptr ? argument : "";
  switch (operation) {
    case 12: {  // Progress
      if (g.progress.empty()) {
        g.result.clear();
        *result = g.result.c_str();
        return 0;
      }
      const ProgressStep& step = g.progress[g.progress_at];
      if (g.progress_at + 1 < g.progress.size()) ++g.progress_at;
      g.result = step.text;
      *result = g.result.c_str();
      return step.code;
    }
    case 13:  // Completion
      if (g.pending > 0) {
        --g.pending;
        return 0;
      }
      return g.completion;
    case 15: {
      char id[32];
      std::snprintf(id, sizeof(id), "MID-%d", g.dispatched);
      g.result = id;
      *result = g.result.c_str();
      return 0;
    }
    case 21:
      g.result = g.sender;
      *result = g.result.c_str();
      return 0;
    case 22:
      g.result = g.subject;
      *result = g.result.c_str();
      return 0;
    default:
      break;
  }
  g.journal += std::to_string(operation);
  if (!arg.empty()) g.journal += " " + arg;
  g.journal += "\n";
  int count = 0;
  if (operation >= 0 && operation < 32) count = ++g.counts[operation];
  const Rule* rule = FindRule(operation, count);
  if (rule != nullptr && rule->return_code != 0) return rule->return_code;
  if (rule != nullptr) {
    if (operation == 10) ++g.dispatched;
    Begin(rule->completion, rule->pending);
  } else {
    Begin(DefaultCompletion(operation, arg), 1);
  }
  return 0;
}

// ---- control of the test double ----

__attribute__((visibility("default"))) void FakeTxeReset() {
  const TxeHostServices* host = g.host;
  g = FakeState{};
  g.host = host;
}

__attribute__((visibility("default"))) void FakeTxeRule(int op, int nth, int return_code,
                                                       int completion, int pending) {
  g.rules.push_back(Rule{op, nth, return_code, completion, pending});
}

__attribute__((visibility("default"))) void FakeTxeProgress(int code, const char* text) {
  g.progress.push_back(ProgressStep{code, text});
}

__attribute__((visibility("default"))) void FakeTxeMessages(int count, const char* sender,
                                                           const char* subject) {
  g.messages_waiting = count;
  g.sender = sender;
  g.subject = subject;
}

// One line per request other than Progress, Completion, MessageId, Sender and
// Subject: the operation code, then a blank and the argument when there is one.
__attribute__((visibility("default"))) const char* FakeTxeJournal() { return g.journal.c_str(); }

__attribute__((visibility("default"))) int FakeTxeHasHost() { return g.host != nullptr; }

}  // extern "C"
