/*
 * Builds the header as one string from values the caller has already settled; nothing is checked,
 * escaped or folded here. FormatInboundHeader fixes the line order and leaves lists to AppendList
 * and addressees to FormatAddresseeLines, which can also be called alone.
 */
#include "gateway/inbound/inbound_smf.h"

#include <cstdio>

namespace gateway::inbound {

namespace {

// "keyword first,\n second,\n last\n"
void AppendList(std::string& out, const char* keyword, const std::vector<InboundAttachment>& items,
                bool titles) {
  // An empty list would leave the keyword without its line feed, so the caller tests for that
  // first.
  out.append(keyword);
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.push_back(' ');
    out.append(titles ? items[i].title : items[i].name);
    out.append(i + 1 < items.size() ? ",\n" : "\n");
  }
}

}  // namespace

std::string FormatAddresseeLines(const std::vector<std::string>& addressees) {
  // With no addressees the result is a bare "To:" line.
  std::string out = "To:";
  for (std::size_t i = 0; i < addressees.size(); ++i) {
    out.append(i == 0 ? " " : ",\n  ");
    out.append(addressees[i]);
  }
  out.push_back('\n');
  return out;
}

std::string FormatInboundHeader(const InboundHeader& header) {
  std::string out = header.smf_version + "\n";
  if (!header.attachments.empty()) {
    // Both lists run over the same vector, so the nth title belongs to the nth name.
    AppendList(out, "Attachment:", header.attachments, false);
    AppendList(out, "Attachment-name:", header.attachments, true);
  }
  out.append(FormatAddresseeLines(header.addressees));
  out.append("From: " + header.user + " @ " + header.host + " " + header.comment + "\n");
  out.append(header.subject_line + "\n");
  if (header.date.recognised) {
    char line[96];
    // %02d pads but does not cut: year 5 gives "05", while 1995 would appear in full.
    std::snprintf(line, sizeof line, "%s %d-%s-%02d %d:%02d:00\n", "Date:", header.date.day,
                  MonthAbbreviation(header.date.month), header.date.year, header.date.hour,
                  header.date.minute);
    out.append(line);
  }
  // The flag decides, not the text: an empty id with the flag set still gets its line.
  if (header.has_message_id) out.append("Message-ID: " + header.message_id + "\n");
  if (header.no_notification) out.append("MCB-options: NNN\n");
  out.push_back('\n');
  return out;
}

}  // namespace gateway::inbound
