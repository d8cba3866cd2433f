#include "inet/spool_files.h"

#include <strings.h>

#include <cstdio>

#include "inet/host.h"

namespace inet {
namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

size_t FindNoCase(std::string_view text, std::string_view pattern, size_t from) {
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() && Fold(text[i + k]) == Fold(pattern[k])) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

constexpr std::string_view kReaderKeywords[] = {"Source-Msg-Id:", "Date:", "From:", "Subject:",
                                                "MBX:"};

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
  const size_t own = line.find_first_not_of(' ');
  for (std::string_view keyword : kReaderKeywords) {
    if (keyword == "MBX:" && (line.empty() || line[0] != ' ')) continue;
    size_t from = 0;
    for (;;) {
      size_t at = FindNoCase(line, keyword, from);
      if (at == std::string_view::npos) break;
      if (at == own) {
        from = at + keyword.size();
        continue;
      }
      line.insert(at + keyword.size() - 1, 1, ' ');
      from = at + keyword.size() + 1;
    }
  }
  if (line.size() > kMaxHeaderLine) line.resize(kMaxHeaderLine);
  return line;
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
  if (!clean.empty()) line += ' ' + clean;
  return line;
}

int WriteRejectFile(const std::string& folder, const std::string& source_id,
                    const std::string& filename, const std::string& refused_by,
                    const std::vector<std::string>& reasons,
                    const std::function<int(const std::string& path)>& announce,
                    const std::function<int(const std::string& temp_path)>& on_temp,
                    const std::function<void()>& on_abandon, std::string& name) {
  TempFile temp;
  if (int code = temp.Create(folder, announce)) return code;
  // "Filename:" comes first: the gateway takes the first line holding that
  // word, and the message id is the sender's text, which may hold it too.
  std::string text = "Filename: " + filename + "\r\n";
  text += "Source-Msg-Id: " + CleanText(source_id, 99) + "\r\n";
  text += "Envelope rejected by " + CleanText(refused_by, 200) + ".\r\n";
  for (const std::string& r : reasons) text += "Reason: " + CleanText(r, 400) + "\r\n";
  if (reasons.empty()) text += "Reason: (none given)\r\n";
  if (int code = WriteAll(temp.fd(), text.data(), text.size())) return code;
  if (on_temp)
    if (int code = on_temp(temp.path())) return code;
  int code = 305;
  for (int n = 0; n < 1000; ++n) {
    char file[16];
    std::snprintf(file, sizeof file, "REJECT.%03d", n);
    code = temp.Publish((folder == "/" ? "" : folder) + "/" + file, false);
    if (code == TempFile::kTargetExists) continue;
    if (code == 0) name = file;
    break;
  }
  if (code == TempFile::kTargetExists) code = 305;
  if (code != 0 && on_temp && on_abandon) on_abandon();
  return code;
}

int WriteAnswerFile(const std::string& host_path, const std::vector<std::string>& lines) {
  TempFile temp;
  if (int code = temp.Create(HostDirectory(host_path))) return code;
  std::string text;
  for (const std::string& l : lines) text += CleanText(l, kMaxHeaderLine) + "\r\n";
  if (int code = WriteAll(temp.fd(), text.data(), text.size())) return code;
  return temp.Publish(host_path, true);
}

}  // namespace inet
