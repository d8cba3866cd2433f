/*
 * Converts a deferred message's record to lines of text and back. QueueStateText sends every value
 * through QueueStateValue, so no value can break into a second line, and ParseQueueState depends
 * on this when it splits the text at each LF. Both share kFirstLine, and only the closing End line
 * makes a text count as complete.
 */
#include "formats/queue_state.h"

#include <cstdlib>

namespace formats {
namespace {

constexpr std::string_view kFirstLine = "PNINET-QUEUE 1\n";

}  // namespace

std::string QueueStateValue(std::string_view text) {
  // Cuts first, then replaces byte for byte, so the length stays the same and a CR LF becomes two
  // blanks.
  std::string out(text.substr(0, 2000));
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string QueueStateText(const QueueState& e) {
  std::string t(kFirstLine);
  auto line = [&](const char* key, const std::string& value) {
    t += std::string(key) + ": " + QueueStateValue(value) + "\n";
  };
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
  t += "End\n";
  return t;
}

// The list fields are appended to, not cleared, so e should come in fresh; a reused record would
// keep its old recipients and notices.
bool ParseQueueState(std::string_view text, QueueState& e) {
  if (text.substr(0, kFirstLine.size()) != kFirstLine) return false;
  size_t pos = kFirstLine.size();
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    // A last line without its LF counts as cut short, even if it reads "End".
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // What follows the End line is not looked at.
    if (line == "End") return true;
    // Splits at the first ": ", so a value may contain one: "Subject: Re: lunch" gives "Re:
    // lunch". An empty value still parses, as the writer puts the blank after the colon
    // regardless.
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, colon);
    const std::string value(line.substr(colon + 2));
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
  }
  return false;
}

}  // namespace formats
