// admin/ctl_inet_queue: the Internet engine's queue of deferred mail, as
// pnmcictl queue shows it: each entry of PUBLIC\INETQ\ (its state file
// Qnnnnnnn.STA, read through the engine's own codec formats/defer_state.h)
// with the addressees still owed, the attempts, the next attempt's time and
// the mail server's last answer.  An entry whose state cannot be read whole
// (a damaged file) is shown as such, never left out.
//
// Reading only, through the DOS layer: nothing of the tree changes; a
// gateway without the folder (the MCI Mail engine's) has no entries.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "admin/ctl_tree.h"

namespace ctl {

struct InetQueued {
  std::string file;         // the state file, as a host path where one is known
  bool readable = false;    // the state was read whole
  std::string sender;       // the MHS sender's From name
  std::string subject;
  std::vector<std::string> recipients;
  int attempts = 0;
  std::time_t entered = 0;  // when the envelope entered OUT
  std::time_t next = 0;     // no attempt before this time
  std::string last_answer;
  uint64_t size = 0;        // the composed message's bytes
  std::string queue_id;     // empty: converted before ids existed
  bool held = false;        // held by the administrator (pnmcictl hold)
};

std::vector<InetQueued> CollectInetQueue(const Gateway& g);

}  // namespace ctl
