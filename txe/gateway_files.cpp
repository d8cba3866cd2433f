#include "txe/gateway_files.h"

#include <cstdio>
#include <iterator>

#include "txe/host_files.h"
#include "txe/paths.h"

namespace txe {
namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

size_t FindNoCase(std::string_view text, std::string_view pattern) {
  if (pattern.empty() || pattern.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() && Fold(text[i + k]) == Fold(pattern[k])) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

// The keywords that the gateway's reader of a received message takes from
// the first header line that contains them anywhere (letter case ignored);
// "MBX:" only from continuation lines (those that begin with a blank).
constexpr std::string_view kReaderKeywords[] = {"Source-Msg-Id:", "Date:", "From:", "Subject:"};
constexpr std::string_view kMailboxKeyword = "MBX:";

// A keyword inside a header line, other than the one the line begins with
// (after its blanks), gets a blank before its colon ("Subject :"): otherwise
// a sender's name or an addressee's text holding "Subject:" or "From:" would
// be taken by the reader for that line of the header.
void DefuseKeywords(std::string& line) {
  const size_t own = line.find_first_not_of(' ');
  std::vector<std::string_view> keywords(std::begin(kReaderKeywords), std::end(kReaderKeywords));
  if (!line.empty() && line[0] == ' ') keywords.push_back(kMailboxKeyword);
  for (std::string_view keyword : keywords) {
    size_t from = 0;
    for (;;) {
      size_t at = FindNoCase(std::string_view(line).substr(from), keyword);
      if (at == std::string_view::npos) break;
      at += from;
      if (at == own) {
        from = at + keyword.size();
        continue;
      }
      line.insert(at + keyword.size() - 1, 1, ' ');
      from = at + keyword.size() + 1;
    }
  }
  if (line.size() > kMaxHeaderLine) line.resize(kMaxHeaderLine);
}

}  // namespace

std::string CleanText(std::string_view text, size_t max) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) continue;
    if (out.size() >= max) break;
    out += c;
  }
  return out;
}

std::string HeaderLine(std::string_view text) {
  std::string line = CleanText(text, kMaxHeaderLine);
  DefuseKeywords(line);
  return line;
}

std::vector<std::string> HeaderLines(std::string_view header) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = header.size();
    std::string line = HeaderLine(header.substr(pos, end - pos));
    // An empty (or blank) line would end the header block early.
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

std::string HeaderValue(const std::vector<std::string>& lines, std::string_view keyword) {
  for (const std::string& line : lines) {
    size_t at = FindNoCase(line, keyword);
    if (at == std::string_view::npos) continue;
    size_t start = at + keyword.size();
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  return std::string();
}

std::string AttachmentListLine(const std::string& dos_path, std::string_view title) {
  std::string clean = CleanText(title, kMaxTitle);
  size_t first = clean.find_first_not_of(' ');
  clean = first == std::string::npos ? std::string() : clean.substr(first);
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  if (clean.empty()) clean = "Unknown";
  std::string line = dos_path;
  size_t room = kMaxListLine > line.size() + 1 ? kMaxListLine - line.size() - 1 : 0;
  if (clean.size() > room) clean.resize(room);
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  if (!clean.empty()) {
    line += ' ';
    line += clean;
  }
  return line;
}

std::string RejectText(const std::string& message_id, const std::string& envelope_dos_path,
                       const std::string& refused_by, const std::vector<std::string>& reasons) {
  // "Filename:" comes first: the gateway takes the first line holding that
  // word, and the message id is the sender's text, which may hold it too.
  std::string text = "Filename: " + envelope_dos_path + "\r\n";
  text += "Source-Msg-Id: " + CleanText(message_id, 99) + "\r\n";
  text += "Envelope rejected by " + CleanText(refused_by, 200) + ".\r\n";
  for (const std::string& r : reasons) text += "Reason: " + CleanText(r, 400) + "\r\n";
  if (reasons.empty()) text += "Reason: (none given)\r\n";
  return text;
}

int WriteRejectFile(const std::string& folder, const std::string& message_id,
                    const std::string& envelope_dos_path, const std::vector<std::string>& reasons,
                    std::string& name) {
  handoff::Handoff temp(EngineFiles());
  if (int code = HandoffCode(temp.Stage(folder))) return code;
  temp.Write(RejectText(message_id, envelope_dos_path, "MCI Mail", reasons));
  if (int code = HandoffCode(temp.Commit())) return code;
  for (int n = 0; n < 1000; ++n) {
    char file[16];
    std::snprintf(file, sizeof file, "REJECT.%03d", n);
    std::string target = (folder == "/" ? "" : folder) + "/" + file;
    int code = temp.Publish(target, false);
    if (code == temp.fs().taken) continue;
    if (code == 0) {
      temp.Keep();
      name = file;
    }
    return HandoffCode(code);
  }
  return kCompletionAccessDenied;
}

int WriteAnswerFile(const std::string& host_path, const std::vector<std::string>& lines) {
  handoff::Handoff temp(EngineFiles());
  if (int code = HandoffCode(temp.Stage(HostDirectory(host_path)))) return code;
  std::string text;
  for (const std::string& l : lines) text += CleanText(l, kMaxHeaderLine) + "\r\n";
  temp.Write(text);
  if (int code = HandoffCode(temp.Publish(host_path, true))) return code;
  temp.Keep();
  return 0;
}

}  // namespace txe
