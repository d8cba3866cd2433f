/*
 * Converts a queue entry to keyword lines and back. The writer passes each value through one
 * helper that keeps it on a single line, which lets the parser work line by line and split at the
 * first colon and blank. Fields that hold lists are written as repeated keywords and appended
 * again in the same order. The closing line is the parser's proof that the text is whole, so it
 * must stay the last thing written.
 */
#include "formats/defer_state.h"

#include <cstdlib>

namespace formats {
namespace {

// A value on one line: line ends become blanks.
std::string OneLine(const std::string& text) {
  // The cut comes first, and each line end is replaced byte for byte, so the result never exceeds
  // 2000 bytes. A CR LF pair becomes two blanks.
  std::string out = text.substr(0, 2000);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

std::string DeferStateText(const DeferState& e) {
  std::string t = "PNINET-QUEUE 1\n";
  // Every value goes through OneLine, so none can start a line of its own and be read back as
  // another keyword or as "End".
  auto line = [&](const char* key, const std::string& value) { t += std::string(key) + ": " + OneLine(value) + "\n"; };
  line("Envelope", e.envelope_host);
  line("Key", e.envelope_key);
  line("Envelope-Dos", e.envelope_dos);
  line("Notice-Dos", e.notice_dos);
  line("Envelope-Id", e.envelope_id);
  line("Message-Id", e.message_id);
  line("From", e.from_name);
  for (const std::string& el : e.from_elements) line("Element", el);
  line("Subject", e.subject);
  line("Entered", std::to_string(e.entered));
  line("Next", std::to_string(e.next));
  line("Attempts", std::to_string(e.attempts));
  line("Warned", e.warned ? "1" : "0");
  line("Answer", e.last_answer);
  for (const std::string& r : e.recipients) line("Rcpt", r);
  for (const std::string& n : e.notices) line("Notice", n);
  if (!e.queue_id.empty()) line("Queue-Id", e.queue_id);
  if (e.held) line("Held", "1");
  t += "End\n";
  return t;
}

// Fields are stored as the lines are read, so a false result can leave e partly filled. The lists
// are appended to and absent keywords leave their fields alone, so pass a fresh DeferState.
bool ParseDeferState(const std::string& text, DeferState& e) {
  if (text.rfind("PNINET-QUEUE 1\n", 0) != 0) return false;
  bool ended = false;
  // 15 is the length of the first line with its LF, already checked above.
  size_t pos = 15;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // Each line needs its LF, "End" included; a text that stops in the middle of a line is
    // refused.
    if (end == std::string::npos) return false;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line == "End") {
      ended = true;
      break;
    }
    // The first ": " splits, so "Subject: Re: x" gives the value "Re: x". An empty value still has
    // its blank after the colon and passes.
    size_t colon = line.find(": ");
    if (colon == std::string::npos) return false;
    std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    auto number = [&] { return int64_t(std::strtoll(value.c_str(), nullptr, 10)); };
    if (key == "Envelope") e.envelope_host = value;
    else if (key == "Key") e.envelope_key = value;
    else if (key == "Envelope-Dos") e.envelope_dos = value;
    else if (key == "Notice-Dos") e.notice_dos = value;
    else if (key == "Envelope-Id") e.envelope_id = value;
    else if (key == "Message-Id") e.message_id = value;
    else if (key == "From") e.from_name = value;
    else if (key == "Element") e.from_elements.push_back(value);
    else if (key == "Subject") e.subject = value;
    else if (key == "Entered") e.entered = number();
    else if (key == "Next") e.next = number();
    else if (key == "Attempts") e.attempts = int(number());
    else if (key == "Warned") e.warned = value == "1";
    else if (key == "Answer") e.last_answer = value;
    else if (key == "Rcpt") e.recipients.push_back(value);
    else if (key == "Notice") e.notices.push_back(value);
    else if (key == "Queue-Id") e.queue_id = value;
    else if (key == "Held") e.held = value == "1";
  }
  return ended;
}

}  // namespace formats
