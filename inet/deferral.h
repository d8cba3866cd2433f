// inet/deferral: what the engine decides from one submission's outcome, and
// the times of its queue of deferred messages (the engine's routines that
// use them are in inet/deferral.cpp: Engine::RunQueue and Engine::Notify).
// Pure routines: nothing here touches a file or the network.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "inet/mail_link.h"

namespace inet {

struct SendSplit {
  std::vector<std::string> delivered;  // taken by the server
  // Refused for now (4xx, or a cut after the sender was accepted), each
  // with the server's answer: these go to the queue.
  std::vector<std::pair<std::string, std::string>> pending;
  // Refused for good (5xx), each with the server's answer: notices.
  std::vector<std::pair<std::string, std::string>> refused_for_good;
  bool whole_refusal = false;  // MAIL FROM refused for good: the message itself
  bool link_failure = false;   // no transaction began: nothing was answered
};

// code and reply as MailLink::SmtpSend gives them.
SendSplit SplitOutcome(int code, const std::vector<std::string>& recipients, const SmtpOutcome& outcome,
                       const std::string& reply);
// The wait before attempt attempts + 1: first_s doubled at each attempt,
// up to 4 hours (or first_s when that is longer).
int64_t RetryInterval(long first_s, int attempts);
// The queue's folder in the gateway's PUBLIC folder.
std::string QueueFolderOf(const std::string& public_host);

}  // namespace inet
