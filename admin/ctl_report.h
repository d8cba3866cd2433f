// admin/ctl_report: pnmcictl status and pnmcictl queue.
//
// PrintStatus: for each gateway of the tree (or the one named), the time and
// result of the last call (the time of last call in MCI.DEF, OUT\FAILED),
// what waits in each place (OUT, envelopes and look-ups in PUBLIC, held
// envelopes in PUBLIC\HOLD, SPOOL,
// REJECT.* files, IN not yet taken by MHS) with the age of the oldest file,
// and the last lines of the activity log.
// PrintQueue: each waiting message (SMF messages in OUT, envelopes and
// look-up requests in PUBLIC, held envelopes in PUBLIC\HOLD): its queue id
// (converted messages have one, formats/queue_id.h), file, sender,
// addressees, size, attachments, age, and the last reason the activity log
// gives for it; then the Internet engine's queue (admin/ctl_inet_queue.h):
// addressees still owed, age, attempts, the next attempt and the mail
// server's last answer; only those of one state, or waiting for at least a
// time, when the options ask.
//
// PrintFlushPlan: flush --dry-run, what a pass would convert and send (the
// messages in OUT, the envelopes in PUBLIC, with sender and addressees, and
// with verbose the files each entry was read from); nothing is started.
// OldestWaiting: how many messages wait to be sent (OUT and envelopes) and
// the time of the oldest (0 when none).
//
// Status and queue print text, or JSON (docs/operations.md gives its shape).  They return
// the exit status: 0, or 1 when the named gateway does not exist.  Reading
// only: nothing of the tree changes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "admin/ctl_tree.h"

namespace ctl {

struct ReportOptions {
  std::string mail_dir;  // DOS form
  std::string gateway;   // empty: every gateway
  bool json = false;
  int log_lines = 10;
  bool verbose = false;
  int64_t older_than = 0;  // queue: seconds; 0 every message
  std::string state;       // queue: out, envelope, held, lookup; empty every one
};

// True for a state queue --state takes.
bool IsQueueState(const std::string& state);

// The gateways a command works on: every one of the tree, or the one named.
// False, with a message on standard error, when the named one is not there.
bool SelectGateways(const ReportOptions& o, std::vector<Gateway>& out);

int PrintStatus(const ReportOptions& o);
int PrintQueue(const ReportOptions& o);
int PrintFlushPlan(const ReportOptions& o, const Gateway& g);
std::time_t OldestWaiting(const Gateway& g, int& count);

// The last reason the log lines give for a file: the failure lines of the
// last block of the log that names it ("Processing Outbound Message File
// NAME", "Uploading envelope NAME", "Processing Address Lookup File NAME"),
// joined by "; "; empty when the log names it without a failure, or not at all.
std::string LastReason(const std::vector<std::string>& log, const std::string& file_name);

}  // namespace ctl
