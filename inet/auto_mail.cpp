/*
 * Tells by string comparison alone whether mail is a notice or otherwise automatic. The envelope
 * routines share Mbx, which takes the mailbox out of a From block element, and compare without
 * regard to case. The header routines share AutoKeyword, so the test and the marking line read one
 * value alike.
 */
#include "inet/auto_mail.h"

#include <strings.h>

namespace inet {
namespace {

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The keyword of an Auto-Submitted value: up to a ";" (its parameters) or
// a "(" (a comment), blanks trimmed.
std::string_view AutoKeyword(std::string_view value) {
  return Trim(value.substr(0, value.find_first_of(";(")));
}

// An empty result means another kind of element or an "MBX:" with nothing behind it;
// NoticeElements therefore tests for the bare "MBX:" itself.
std::string_view Mbx(std::string_view element) {
  element = Trim(element);
  if (element.size() < 4 || strncasecmp(element.data(), "MBX:", 4) != 0) return {};
  return Trim(element.substr(4));
}

}  // namespace

bool IsNoticeMailbox(std::string_view mailbox) {
  mailbox = Trim(mailbox);
  return SameNoCase(Trim(mailbox.substr(0, mailbox.find_first_of("@%"))), kMailServerUser);
}

// The first "MBX:" element that has a value decides; later ones are not looked at.
bool IsNoticeSender(const std::vector<std::string>& from_elements) {
  for (const std::string& element : from_elements) {
    const std::string_view mbx = Mbx(element);
    if (!mbx.empty()) return IsNoticeMailbox(mbx);
  }
  return false;
}

std::vector<std::string> NoticeElements(const std::vector<std::string>& from_elements) {
  std::vector<std::string> kept;
  for (const std::string& element : from_elements)
    if (Mbx(element).empty() && !SameNoCase(Trim(element), "MBX:")) kept.push_back(element);
  return kept;
}

bool IsAutomaticMessage(const char* auto_submitted, const char* return_path) {
  // "No; x=1" gives the keyword "No" and falls through to the return path, while a header present
  // with an empty value counts as automatic.
  if (auto_submitted && !SameNoCase(AutoKeyword(auto_submitted), "no")) return true;
  if (!return_path) return false;
  // "<>", perhaps with blanks inside or a comment behind.
  std::string path;
  for (char c : std::string_view(return_path).substr(0, std::string_view(return_path).find('(')))
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') path.push_back(c);
  return path == "<>";
}

std::string AutomaticLine(const char* auto_submitted) {
  std::string keyword = auto_submitted ? std::string(AutoKeyword(auto_submitted)) : std::string();
  // A null sender can come with no keyword or with "no", and the marking line must not say "no".
  if (keyword.empty() || SameNoCase(keyword, "no")) keyword = "auto-generated";
  return "Auto-Submitted: " + keyword.substr(0, 60);
}

}  // namespace inet
