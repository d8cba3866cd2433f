/*
 * Parses one received mail message into a ReceivedMessage and writes that out as a set of spool
 * files. ReadMessage builds the header lines, works out which mailbox this copy is for, reads a
 * bounce report and sorts the MIME parts into body text and attachments. The parts are bare
 * pointers into GMime objects that owner and rest keep alive, so the structure must last until
 * WriteSpool is done. WriteSpool puts out the attachments and their list first and the .MSG last,
 * which lets RemoveOrphans take parts without a .MSG as left over.
 */
#include "inet/inbound.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "formats/attachment_list.h"
#include "formats/line_reader.h"
#include "formats/spool_message.h"
#include "formats/recovery.h"
#include "handoff/host_files.h"
#include "inet/auto_mail.h"
#include "inet/charset.h"
#include "inet/host.h"
#include "inet/html_text.h"
#include "inet/outbound.h"
#include "inet/spool_files.h"

namespace inet {
namespace {

// Writes the time in GMT on a twelve-hour clock: hour 0 is 12 AM, 12 is 12 PM and 13 is 1 PM. GLib
// counts weekdays from 1 for Monday and months from 1, so (1 + 6) % 7 and (1 + 11) % 12 both give
// index 0. An empty string means the time could not be converted, and ReadMessage then leaves out
// the Date line.
std::string MciDate(GDateTime* when) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  GDateTime* utc = g_date_time_to_utc(when);
  if (!utc) return std::string();
  int hour = g_date_time_get_hour(utc);
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %d, %d %d:%02d %s GMT",
                kDays[(g_date_time_get_day_of_week(utc) + 6) % 7],
                kMonths[(g_date_time_get_month(utc) + 11) % 12], g_date_time_get_day_of_month(utc),
                g_date_time_get_year(utc), hour % 12 == 0 ? 12 : hour % 12,
                g_date_time_get_minute(utc), hour < 12 ? "AM" : "PM");
  g_date_time_unref(utc);
  return text;
}

// The state of one walk through the MIME tree. Once have_text is set, further text parts become
// attachments.
struct Walker {
  ReceivedMessage& out;
  bool have_text = false;
};

// Stores a borrowed pointer: the message tree keeps the part alive, so nothing is referenced or
// released here.
void TakeText(Walker& w, GMimeObject* object) {
  w.out.text_part = object;
  w.have_text = true;
}

// Decodes the text part into a scratch file in folder, then converts it
// from its character set into fd a piece at a time (an HTML part through
// its text: html_text.h).
int WriteText(GMimeObject* part, const std::string& folder, int fd, size_t& replaced, bool html) {
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  // A part without content writes nothing and counts as done.
  if (!content) return 0;
  // O_TMPFILE gives a file without a name that is gone with its last descriptor. Not every file
  // system offers it, hence the named fallback.
  Fd scratch(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  TempFile fallback;
  if (!scratch.valid()) {
    if (int code = fallback.Create(folder)) return code;
    // A descriptor of its own for scratch, so that the code below reads it the same way in both
    // cases and fallback still owns its own.
    scratch.Reset(dup(fallback.fd()));
    if (!scratch.valid()) return FileErrorCode(errno, true);
  }
  // The stream closes the descriptor it is given, so it gets a duplicate; scratch is still needed
  // for reading. The duplicate shares the file position, which the writing moves, so the loop
  // below reads with pread from offset 0.
  GMimeStream* decoded = g_mime_stream_fs_new(dup(scratch.get()));
  // A file stream writes through; its flush would fsync a scratch file.
  bool ok = g_mime_data_wrapper_write_to_stream(content, decoded) >= 0;
  g_object_unref(decoded);
  if (!ok) return kCompletionAccessDenied;
  const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
  const char* iconv_name = charset ? g_mime_charset_iconv_name(charset) : nullptr;
  std::unique_ptr<HtmlText> html_text;
  if (html) html_text = std::make_unique<HtmlText>(iconv_name);
  // HtmlText has already turned its input into UTF-8, so the part's own character set goes to
  // HtmlText and not to the converter. Plain text that names no set, or one without an iconv name,
  // is read as UTF-8.
  Cp437Stream converter(html || !iconv_name ? "UTF-8" : iconv_name);
  std::string in(65536, '\0'), out, text;
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(scratch.get(), in.data(), in.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileErrorCode(errno, false);
    out.clear();
    std::string_view piece(in.data(), size_t(n));
    if (html_text) {
      text.clear();
      // The round that reads 0 bytes still has work to do: Finish may give the last of the HTML's
      // text, which must go through the converter before the converter itself is finished.
      if (n == 0) html_text->Finish(text);
      else html_text->Feed(piece, text);
      piece = text;
    }
    if (!piece.empty()) converter.Feed(piece, out);
    if (n == 0) converter.Finish(out);
    offset += n;
    if (int code = WriteAll(fd, out.data(), out.size())) return code;
    if (n == 0) break;
  }
  replaced += converter.replaced();
  return 0;
}

// Copies the whole file `from` (from its start) to `to`; 0 or a completion code.
int CopyWhole(int from, int to) {
  std::string buffer(65536, '\0');
  // pread neither uses nor moves the position of from, so the copy starts at the first byte
  // wherever earlier readers left it.
  for (off_t offset = 0;;) {
    ssize_t n = pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileErrorCode(errno, false);
    if (n == 0) return 0;
    if (int code = WriteAll(to, buffer.data(), size_t(n))) return code;
    offset += n;
  }
}

// The title is the part's file name in code page 437, with characters that had to be replaced
// counted in replaced. An attached message is no GMimePart and so has no file name here: it gets
// "message.eml". Another part without a name keeps an empty title.
void AddAttachment(Walker& w, GMimeObject* object) {
  std::string title;
  if (GMIME_IS_PART(object)) {
    const char* name = g_mime_part_get_filename(GMIME_PART(object));
    if (name) title = Utf8ToCp437(name, &w.out.replaced);
  }
  if (title.empty() && GMIME_IS_MESSAGE_PART(object)) title = "message.eml";
  w.out.attachments.push_back({object, title});
}

// An HTML body part (not an attachment): the text when there is no plain one.
bool IsHtmlText(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!GMIME_IS_TEXT_PART(object) || !g_mime_content_type_is_type(type, "text", "html")) return false;
  const char* disposition = g_mime_object_get_disposition(object);
  return !disposition || strcasecmp(disposition, "attachment") != 0;
}

// Whether a part can serve as the message's body: text/plain, and not marked as an attachment. No
// disposition at all, or "inline", counts as body.
bool IsPlainText(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!GMIME_IS_TEXT_PART(object) || !g_mime_content_type_is_type(type, "text", "plain")) return false;
  const char* disposition = g_mime_object_get_disposition(object);
  return !disposition || strcasecmp(disposition, "attachment") != 0;
}

// Goes through the tree depth first, in the order of the parts, and gives each leaf one role. A
// multipart/alternative of plain and HTML yields the plain text alone. A mixed one with HTML first
// and plain text after it yields MESSAGE.HTM as an attachment and the plain text as body, since
// WriteSpool prefers text_part to html_part.
void Walk(Walker& w, GMimeObject* object) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multi = GMIME_MULTIPART(object);
    int count = g_mime_multipart_get_count(multi);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (g_mime_content_type_is_type(type, "multipart", "alternative") && !w.have_text) {
      // Only direct children are looked at. If none is plain text, or a body was found before, the
      // alternatives are walked like any other multipart.
      for (int i = 0; i < count; ++i) {
        GMimeObject* child = g_mime_multipart_get_part(multi, i);
        if (IsPlainText(child)) {
          TakeText(w, child);
          return;  // the other alternatives say the same
        }
      }
    }
    for (int i = 0; i < count; ++i) Walk(w, g_mime_multipart_get_part(multi, i));
    return;
  }
  if (!w.have_text && IsPlainText(object)) {
    TakeText(w, object);
    return;
  }
  // Only the first HTML body gets this role; a second one is an ordinary attachment with its own
  // file name.
  if (!w.have_text && !w.out.html_part && IsHtmlText(object)) {
    // Its text becomes the message's text unless a plain one follows; the
    // HTML itself goes on as an attachment.
    w.out.html_part = object;
    w.out.attachments.push_back({object, "MESSAGE.HTM"});
    return;
  }
  AddAttachment(w, object);
}

// At most max decoded bytes of a leaf part: a report of any size is read
// only as far as it is worth reading.
std::string PartText(GMimeObject* object, size_t max) {
  std::string text;
  if (!GMIME_IS_PART(object)) return text;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  GMimeStream* source = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (!source) return text;
  // The content's stream is shared with whoever reads the part later. It is set to its start
  // before the reading, and again after it, so that WriteSpool can still write the whole part.
  g_mime_stream_reset(source);
  GMimeStream* decoded = g_mime_stream_filter_new(source);
  GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  if (encoding != GMIME_CONTENT_ENCODING_DEFAULT) {
    GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded), decoder);
    // The filter stream holds its own reference to the decoder, so ours is given up at once.
    g_object_unref(decoder);
  }
  char buffer[4096];
  // idle counts empty reads in a row and starts again with any data; 64 of them end the loop, so a
  // filter that gives nothing more cannot hold it for good.
  for (int idle = 0; text.size() < max && idle < 64;) {
    // Asking for no more than what is left of max keeps the text from growing beyond it.
    ssize_t n = g_mime_stream_read(decoded, buffer, std::min(sizeof buffer, max - text.size()));
    if (n < 0) break;
    if (n == 0) {
      // A filter may take input and give nothing yet; the end is the end.
      if (g_mime_stream_eos(decoded)) break;
      ++idle;
      continue;
    }
    idle = 0;
    text.append(buffer, size_t(n));
  }
  g_object_unref(decoded);
  g_mime_stream_reset(source);
  return text;
}

// The view need not end in a null byte, so the lengths are compared first and strncasecmp stays
// within both.
bool SameName(std::string_view name, const char* wanted) {
  size_t n = std::strlen(wanted);
  return name.size() == n && strncasecmp(name.data(), wanted, n) == 0;
}

// Appends to a field of a report, never beyond kMaxReason bytes.
void AppendField(std::string& field, std::string_view more) {
  if (field.size() < kMaxReason) field.append(more.substr(0, kMaxReason - field.size()));
}

// The failed addressees of a delivery-status report: one reason each.
// Fields are "Name: value" lines; a line that begins with a blank or a tab
// goes on with the field above it (one of blanks only adds nothing); an
// empty line ends the fields of one addressee.
std::vector<std::string> FailedRecipients(std::string_view report) {
  std::vector<std::string> reasons;
  std::string recipient, action, status, diagnostic, *last = nullptr;
  // Closes one addressee's group of fields. The report's opening group, which describes the report
  // as a whole, has no Final-Recipient and so gives no reason; nor does an action other than
  // "failed", such as "delayed". With recipient a@b, status 5.1.1 and diagnostic "550 unknown" the
  // reason is "Undeliverable to a@b, status 5.1.1: 550 unknown".
  auto flush = [&] {
    if (!recipient.empty() && strcasecmp(action.c_str(), "failed") == 0 && reasons.size() < kMaxReasons)
      reasons.push_back("Undeliverable to " + recipient + (status.empty() ? "" : ", status " + status) +
                        (diagnostic.empty() ? "" : ": " + diagnostic));
    recipient.clear();
    action.clear();
    status.clear();
    diagnostic.clear();
    last = nullptr;
  };
  // "rfc822; user@host" names the address type first.
  auto typed = [](std::string_view v) {
    size_t semi = v.find(';');
    if (semi == std::string_view::npos) return v;
    size_t s = v.find_first_not_of(' ', semi + 1);
    return s == std::string_view::npos ? std::string_view() : v.substr(s);
  };
  formats::LineCursor lines(report);
  std::string_view line;
  while (lines.Next(line)) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      size_t first = line.find_first_not_of(" \t");
      if (last && first != std::string_view::npos) {
        AppendField(*last, " ");
        AppendField(*last, line.substr(first));
      }
      continue;
    }
    // Forgets the field above, so that the continuation of a field not wanted here is not added to
    // an earlier one. Only Final-Recipient and Diagnostic-Code set last again; continuations of
    // Action and Status are dropped.
    last = nullptr;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    value = start == std::string_view::npos ? std::string_view() : value.substr(start);
    std::string* field = nullptr;
    if (SameName(name, "Final-Recipient")) {
      field = &recipient;
      value = typed(value);
      last = field;
    } else if (SameName(name, "Action")) {
      field = &action;
    } else if (SameName(name, "Status")) {
      field = &status;
    } else if (SameName(name, "Diagnostic-Code")) {
      field = &diagnostic;
      value = typed(value);
      last = field;
    }
    if (field) {
      // A field that comes twice in one group keeps its later value.
      field->clear();
      AppendField(*field, value);
    }
  }
  // The last group may end with the report instead of an empty line.
  flush();
  return reasons;
}

// The header of the message a report returns (message/rfc822 or
// text/rfc822-headers), parsed; null when there is none.
GMimeMessage* ReturnedMessage(GMimeObject* object) {
  // The caller must release the result in either case. The attached message belongs to its part,
  // so it gets an extra reference here; the one parsed below is new and already the caller's.
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner) g_object_ref(inner);
    return inner;
  }
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!g_mime_content_type_is_type(type, "text", "rfc822-headers")) return nullptr;
  // The empty line added marks the end of the header for the parser, even where the part was cut
  // at kMaxReportBytes.
  std::string headers = PartText(object, kMaxReportBytes) + "\r\n\r\n";
  GMimeStream* memory = g_mime_stream_mem_new_with_buffer(headers.data(), headers.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(memory);
  GMimeMessage* inner = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(memory);
  return inner;
}

// Takes in a multipart/report of type delivery-status and leaves out untouched for any other
// message. The report part gives the reasons; the returned message gives the id, subject and
// sender by which the original can be found. Their order does not matter, and a later part of the
// same kind replaces what an earlier one gave.
void ReadBounce(GMimeMessage* message, const std::string& domain, ReceivedMessage& out) {
  GMimeObject* body = g_mime_message_get_mime_part(message);
  if (!body || !GMIME_IS_MULTIPART(body)) return;
  GMimeContentType* type = g_mime_object_get_content_type(body);
  const char* report = g_mime_content_type_get_parameter(type, "report-type");
  if (!g_mime_content_type_is_type(type, "multipart", "report") || !report ||
      strcasecmp(report, "delivery-status") != 0)
    return;
  GMimeMultipart* multi = GMIME_MULTIPART(body);
  for (int i = 0; i < g_mime_multipart_get_count(multi); ++i) {
    GMimeObject* part = g_mime_multipart_get_part(multi, i);
    GMimeContentType* t = g_mime_object_get_content_type(part);
    if (g_mime_content_type_is_type(t, "message", "delivery-status")) {
      out.bounce_reasons = FailedRecipients(PartText(part, kMaxReportBytes));
    } else if (GMimeMessage* returned = ReturnedMessage(part)) {
      if (const char* id = g_mime_message_get_message_id(returned)) out.bounced_id = id;
      if (const char* s = g_mime_message_get_subject(returned))
        out.bounced_subject = Utf8ToCp437(s, nullptr);
      InternetAddressList* from = g_mime_message_get_from(returned);
      if (from && internet_address_list_length(from) > 0) {
        InternetAddress* a = internet_address_list_get_address(from, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
          out.bounced_sender =
              MailboxOfLocal(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)), domain);
          if (const char* n = internet_address_get_name(a)) out.bounced_name = Utf8ToCp437(n, nullptr);
        }
      }
      g_object_unref(returned);
    }
  }
  // A report without a failed addressee, such as one of a delay, is no bounce, though the bounced_
  // fields may be filled.
  out.bounce = !out.bounce_reasons.empty();
}

// The envelope recipient Postfix and Dovecot write into a delivered copy:
// the topmost Delivered-To, else X-Original-To; empty without either.
std::string EnvelopeRecipient(GMimeHeaderList* headers) {
  for (const char* wanted : {"Delivered-To", "X-Original-To"}) {
    for (int i = 0, n = headers ? g_mime_header_list_get_count(headers) : 0; i < n; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
      const char* name = g_mime_header_get_name(header);
      if (!name || strcasecmp(name, wanted) != 0) continue;
      const char* raw = g_mime_header_get_value(header);
      std::string value = raw ? raw : "";
      std::erase_if(value, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
      if (value.size() >= 2 && value.front() == '<' && value.back() == '>') value = value.substr(1, value.size() - 2);
      if (!value.empty()) return value;
    }
  }
  return std::string();
}

// Writes up to three lines for an address: the keyword with the shown name, the EMS line and,
// where there is a mailbox, the MBX line. The sender keeps its full address as MBX; for To and Cc
// it is what MailboxOfLocal gives, and an empty result means no MBX line.
void AddressBlock(ReceivedMessage& out, const char* keyword, InternetAddressList* list,
                  const std::string& domain, bool first_only) {
  if (!list) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    // The members of a group are written as if they stood in the list themselves.
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      AddressBlock(out, keyword, internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)),
                   domain, first_only);
      continue;
    }
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    const char* name = internet_address_get_name(a);
    std::string address = Utf8ToCp437(addr ? addr : "", &out.replaced);
    std::string shown = name && *name ? Utf8ToCp437(name, &out.replaced) : address;
    out.header.push_back(HeaderLine(std::string(keyword) + " " + shown));
    out.header.push_back(HeaderLine(" EMS: INTERNET"));
    std::string mailbox = keyword == std::string("From:") ? address : MailboxOfLocal(address, domain);
    // A copy for one envelope recipient is delivered to that addressee
    // only: the other addressees have copies of their own.
    if (keyword != std::string("From:") && !out.envelope_mbx.empty()) {
      // With the envelope naming ann, To holding ann and bob and Cc holding ann again, only the
      // first ann gets an MBX line. envelope_named carries this from the To call over to the Cc
      // call.
      if (out.envelope_named || strcasecmp(mailbox.c_str(), out.envelope_mbx.c_str()) != 0) mailbox.clear();
      else out.envelope_named = true;
    }
    if (!mailbox.empty()) out.header.push_back(HeaderLine(" MBX: " + mailbox));
    // Without an envelope recipient the mailboxes named in To and Cc are collected instead, each
    // once whatever its case.
    if (!mailbox.empty() && keyword != std::string("From:") && out.envelope_mbx.empty() &&
        std::none_of(out.domain_mbx.begin(), out.domain_mbx.end(),
                     [&](const std::string& m) { return strcasecmp(m.c_str(), mailbox.c_str()) == 0; }))
      out.domain_mbx.push_back(mailbox);
    if (keyword == std::string("From:")) out.sender = shown;
    if (first_only) return;
  }
}

// The parts beyond the first kMaxAttachments - 1 files, together as one
// attached message (a multipart/mixed of those parts, in their order).
void GatherRest(GMimeMessage* message, ReceivedMessage& out) {
  // The last place is kept for the gathered message. If the limit were 10 and there were 12 parts,
  // the first 9 would stay and rest.eml would hold parts 10 to 12, making 10 in all.
  const size_t first = size_t(kMaxAttachments) - 1;
  GMimeMessage* rest = g_mime_message_new(TRUE);
  // The attachment entry below holds only a bare pointer, so rest owns the new message for as long
  // as the structure lives.
  out.rest = std::shared_ptr<void>(rest, [](void* m) { g_object_unref(m); });
  char subject[96];
  std::snprintf(subject, sizeof subject, "Parts %zu to %zu of the message", first + 1,
                out.attachments.size());
  g_mime_message_set_subject(rest, subject, nullptr);
  for (GMimeAddressType type : {GMIME_ADDRESS_TYPE_FROM, GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC})
    if (InternetAddressList* list = g_mime_message_get_addresses(message, type);
        list && internet_address_list_length(list) > 0)
      internet_address_list_append(g_mime_message_get_addresses(rest, type), list);
  if (GDateTime* date = g_mime_message_get_date(message)) g_mime_message_set_date(rest, date);
  // Adding a part to the new multipart takes a reference and leaves it in the original tree, so
  // both messages can be released independently.
  GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
  for (size_t i = first; i < out.attachments.size(); ++i)
    g_mime_multipart_add(mixed, static_cast<GMimeObject*>(out.attachments[i].part));
  g_mime_message_set_mime_part(rest, GMIME_OBJECT(mixed));
  g_object_unref(mixed);
  // Must follow both the subject and the loop above, which still need the full list.
  out.attachments.resize(first);
  out.attachments.push_back({rest, "rest.eml"});
}

}  // namespace

// Returns 0, or a code when the file cannot be read as a message or has passed through too many
// servers. out is reset first, so nothing of an earlier message remains in it.
int ReadMessage(int fd, const std::string& domain, ReceivedMessage& out) {
  out = ReceivedMessage();
  // The stream closes its descriptor, so it gets a duplicate and the caller's fd stays open.
  // GMime's parser by default leaves part bodies in the file and reads them when they are wanted,
  // so the file must not change before WriteSpool has run.
  int copy = dup(fd);
  if (copy < 0) return FileErrorCode(errno, false);
  GMimeStream* stream = g_mime_stream_fs_new_with_bounds(copy, 0, -1);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (!message) return kCompletionProtocolViolation;
  // From here on an early return releases the message through owner. The pointers Walk stores are
  // borrowed from it.
  out.owner = std::shared_ptr<void>(message, [](void* m) { g_object_unref(m); });
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  int received = 0;
  for (int i = 0, n = headers ? g_mime_header_list_get_count(headers) : 0; i < n; ++i) {
    // The count is raised before it is compared, so exactly kMaxReceived such headers still pass
    // and one more is a loop.
    const char* name = g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i));
    if (name && strcasecmp(name, "Received") == 0 && ++received > kMaxReceived) return kMailLoop;
  }

  if (GDateTime* date = g_mime_message_get_date(message)) {
    std::string text = MciDate(date);
    if (!text.empty()) out.header.push_back(HeaderLine("Date: " + text));
  }
  if (const char* id = g_mime_message_get_message_id(message)) {
    out.message_id = id;
    out.header.push_back(HeaderLine(std::string("Source-Msg-Id: ") + id));
  }
  // The topmost of each: a server adds its own above what came.
  auto topmost = [&](const char* name) -> const char* {
    GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
    const char* value = header ? g_mime_header_get_value(header) : nullptr;
    return value ? value : (header ? "" : nullptr);
  };
  const char* auto_submitted = topmost("Auto-Submitted");
  if (IsAutomaticMessage(auto_submitted, topmost("Return-Path"))) {
    out.automatic = true;
    out.header.push_back(HeaderLine(AutomaticLine(auto_submitted)));
  }
  const std::string envelope = EnvelopeRecipient(headers);
  // Must be set before the To and Cc blocks, which use it to decide who gets an MBX line.
  out.envelope_mbx = Utf8ToCp437(MailboxOfLocal(envelope, domain), nullptr);
  AddressBlock(out, "From:", g_mime_message_get_from(message), domain, true);
  AddressBlock(out, "To:", g_mime_message_get_to(message), domain, false);
  AddressBlock(out, "Cc:", g_mime_message_get_cc(message), domain, false);
  if (!out.envelope_mbx.empty() && !out.envelope_named) {
    // A blind copy: its addressee is named by the envelope alone.
    out.header.push_back(HeaderLine("To: " + Utf8ToCp437(envelope, nullptr)));
    out.header.push_back(HeaderLine(" EMS: INTERNET"));
    out.header.push_back(HeaderLine(" MBX: " + out.envelope_mbx));
    out.envelope_named = true;
  }
  if (const char* subject = g_mime_message_get_subject(message)) {
    out.subject = Utf8ToCp437(subject, &out.replaced);
    out.header.push_back(HeaderLine("Subject: " + out.subject));
  }
  // find_first_not_of finds nothing in an empty string either, so both empty lines and lines of
  // blanks are dropped.
  std::erase_if(out.header, [](const std::string& l) { return l.find_first_not_of(' ') == std::string::npos; });

  ReadBounce(message, domain, out);
  if (GMimeObject* body = g_mime_message_get_mime_part(message)) {
    Walker walker{out};
    Walk(walker, body);
  }
  // Comes after the walk, when the number of attachments is known. A message with exactly
  // kMaxAttachments keeps them as they are.
  if (out.attachments.size() > size_t(kMaxAttachments)) GatherRest(message, out);
  return 0;
}

// Removes an addressee's MBX line but leaves the name and EMS lines above it. The line is built
// just as AddressBlock builds it, through HeaderLine, so that the two compare equal; case is
// ignored.
void DropMailbox(ReceivedMessage& message, const std::string& addressee) {
  const std::string line = HeaderLine(" MBX: " + addressee);
  std::erase_if(message.header, [&](const std::string& l) { return strcasecmp(l.c_str(), line.c_str()) == 0; });
}

// Makes a message whose body is the given text and whose one attachment is the raw file. The
// descriptor is only borrowed: it must stay open until WriteSpool has copied it. The null part is
// not looked at, because WriteSpool tests raw_fd first.
ReceivedMessage UnconvertedNotice(int raw_fd, const std::string& subject, const std::string& text) {
  ReceivedMessage notice;
  notice.subject = subject;
  notice.header.push_back(HeaderLine("Subject: " + subject));
  notice.note = text;
  notice.attachments.push_back({nullptr, "message.eml", raw_fd});
  return notice;
}

// Writes the attachments as .A01, .A02 and so on, then the .ATT list, then the .MSG. commit is
// called when the .MSG's text is complete in its temporary file but not yet under its final name;
// abandon is called only if that last step fails after commit. On a failure the files made so far
// are removed and a code is returned.
int WriteSpool(ReceivedMessage& message, const SpoolTarget& target,
               const std::function<int(const std::string& path)>& announce,
               const std::function<int(const std::string& temp_path)>& commit,
               const std::function<void()>& abandon) {
  std::vector<std::string> written, list;
  auto fail = [&](int code) {
    for (const std::string& path : written) unlink(path.c_str());
    return code;
  };
  if (message.attachments.size() > size_t(kMaxAttachments)) return kCompletionAccessDenied;
  const std::string folder = HostDirectory(target.base_host);
  for (size_t i = 0; i < message.attachments.size(); ++i) {
    char extension[8];
    std::snprintf(extension, sizeof extension, ".A%02d", int(i + 1));
    std::string path = target.base_host + extension;
    if (int error = handoff::HostFault(handoff::HostOp::kCreate, path)) return fail(FileErrorCode(error, true));
    // O_EXCL refuses a file that already exists. Its path is noted in written only after the open,
    // so fail removes files made by this call and not one that was there before.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(FileErrorCode(errno, true));
    written.push_back(path);
    // The stream owns fd from here on, so the code down to the unref records errors in ok instead
    // of returning.
    GMimeStream* out = g_mime_stream_fs_new(fd);
    GMimeObject* part = static_cast<GMimeObject*>(message.attachments[i].part);
    bool ok = true;
    // The order matters: a raw copy has no part to ask. A GMimeMessage is the one GatherRest made,
    // and is written whole; a leaf part is written decoded; an attached message is written without
    // the headers of the part around it.
    if (message.attachments[i].raw_fd >= 0) {
      ok = CopyWhole(message.attachments[i].raw_fd, fd) == 0;
    } else if (GMIME_IS_MESSAGE(part)) {
      ok = g_mime_object_write_to_stream(part, nullptr, out) >= 0;
    } else if (GMIME_IS_PART(part)) {
      GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
      ok = !content || g_mime_data_wrapper_write_to_stream(content, out) >= 0;
    } else if (GMIME_IS_MESSAGE_PART(part)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      ok = !inner || g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out) >= 0;
    }
    // A file stream writes through (its flush is an fsync: the one below).
    int error = errno;
    // The error number is held in error before the stream is released, since closing the file
    // could change errno. A HostFault result other than 0 is taken as such a number and skips the
    // fsync.
    if (ok) {
      error = handoff::HostFault(handoff::HostOp::kCommit, path);
      ok = error == 0 && fsync(fd) == 0;
      if (error == 0) error = errno;
    }
    g_object_unref(out);  // closes fd
    if (!ok) return fail(FileErrorCode(error, true));
    list.push_back(AttachmentListLine(target.base_dos + extension, message.attachments[i].title));
  }
  if (!list.empty()) {
    TempFile att;
    if (int code = att.Create(folder, announce)) return fail(code);
    const std::string text = formats::AttachmentListText(list);
    if (int code = WriteAll(att.fd(), text.data(), text.size())) return fail(code);
    int code = att.Publish(target.base_host + ".ATT", false);
    // kTargetExists is an answer of TempFile, not a completion code, so it is translated for the
    // caller. The .ATT enters written only once it is published, so one that was there before is
    // left alone.
    if (code) return fail(code == TempFile::kTargetExists ? kCompletionAccessDenied : code);
    written.push_back(target.base_host + ".ATT");
  }
  TempFile msg;
  if (int code = msg.Create(folder, announce)) return fail(code);
  const std::string head = formats::SpoolHeaderText(message.header);
  if (int code = WriteAll(msg.fd(), head.data(), head.size())) return fail(code);
  if (!message.note.empty())
    if (int code = WriteAll(msg.fd(), message.note.data(), message.note.size())) return fail(code);
  // The note comes before any body. The HTML is converted only when there is no plain text, and
  // WriteText adds the characters it replaced to the message's count.
  if (message.text_part || message.html_part)
    if (int code = WriteText(static_cast<GMimeObject*>(message.text_part ? message.text_part : message.html_part),
                             folder, msg.fd(), message.replaced, !message.text_part))
      return fail(code);
  // If commit refuses, nothing has been published as .MSG and abandon is not called; the
  // attachments and the list are removed.
  if (int code = commit(msg.path())) return fail(code);
  int code = msg.Publish(target.base_host + ".MSG", false);
  if (code != 0) {
    abandon();
    return fail(code == TempFile::kTargetExists ? kCompletionAccessDenied : code);
  }
  return 0;
}

void RemoveOrphans(const std::string& base_host) {
  // Parts beside their B.MSG are that message's; without it they are I's.
  const formats::InboundSeen seen{.parts = true,
                                  .spool_message = access((base_host + ".MSG").c_str(), F_OK) == 0};
  // parts is set without looking in the folder, so the decision rests on whether the .MSG is
  // there.
  if (formats::ClassifyInbound(seen, formats::Looker::kCall).action != formats::RecoveryAction::kRemove)
    return;
  unlink((base_host + ".ATT").c_str());
  // Every name WriteSpool could have used is tried. The results of unlink are ignored, as most of
  // these files need not exist.
  for (int i = 1; i <= kMaxAttachments; ++i) {
    char extension[8];
    std::snprintf(extension, sizeof extension, ".A%02d", i);
    unlink((base_host + extension).c_str());
  }
}

}  // namespace inet
