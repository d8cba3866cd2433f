#include "inet/outbound.h"

#include <gmime/gmime.h>
#include <idn2.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "formats/envelope.h"
#include "inet/charset.h"
#include "inet/media_types.h"
#include "txe/txe_abi.h"

namespace inet {
namespace {

// Strips blanks and tabs only, so a CR or LF stays. A text of nothing but blanks and tabs gives an
// empty string.
std::string Trim(std::string_view text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string_view::npos) return std::string();
  size_t b = text.find_last_not_of(" \t");
  return std::string(text.substr(a, b - a + 1));
}

// The characters of an unquoted local part (RFC 5322 atext and the dot).
bool LocalChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
}

// An international address (RFC 6531) may also hold letters outside ASCII
// (UTF-8) in its local part and its domain; the server must then offer
// SMTPUTF8 for its local part, while its domain goes as an A-label.
bool ValidLocal(std::string_view local, bool international = false) {
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') return false;
  for (char c : local)
    if (!LocalChar(c) && !(international && static_cast<unsigned char>(c) >= 0x80)) return false;
  return local.find("..") == std::string_view::npos;
}

bool ValidDomain(std::string_view domain, bool international = false) {
  if (domain.empty() || domain.size() > 253 || domain.find('.') == std::string_view::npos ||
      domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
    return false;
  for (char c : domain)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' &&
        !(international && static_cast<unsigned char>(c) >= 0x80))
      return false;
  return true;
}

bool Ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// "user @ domain" and "<user@domain>" read as user@domain.
std::string Compact(std::string text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
  // The split is at the first "@", so a second one stays in the text and the checks in
  // MapRecipient and MapSender refuse it.
  size_t at = text.find('@');
  if (at != std::string::npos) text = Trim(text.substr(0, at)) + "@" + Trim(text.substr(at + 1));
  return text;
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    // High half first and in capitals: EnvelopeIdOf reads the digits in this order and accepts no
    // small letters.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// How a text goes on the wire.  7bit: printable ASCII and tabs in CR LF
// lines of at most 998 bytes, the last one ended too (it then arrives byte
// for byte).  Quoted-printable: mostly ASCII (at most one byte in six
// outside printable ASCII, tabs and line ends) and no line end but CR LF,
// so that it stays readable in a plain client and still arrives exact (the
// encoding gives every CR LF back, and a CR alone as "=0D"; an LF alone
// would come back as CR LF).  Base64 for the rest.
enum class TextForm { kSevenBit, kQuotedPrintable, kBase64 };

TextForm FormOfText(int fd) {
  char buffer[65536];
  off_t offset = 0;
  size_t column = 0;
  uint64_t total = 0, encoded = 0;
  bool after_cr = false, seven_bit = true, bare_lf = false;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) return TextForm::kBase64;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(buffer[i]);
      ++total;
      if (after_cr) {
        after_cr = false;
        if (c == '\n') {
          column = 0;
          continue;
        }
        seven_bit = false;  // a CR alone
        ++encoded;
      }
      if (c == '\r') {
        after_cr = true;
      } else if (c == '\n') {
        bare_lf = true;
        seven_bit = false;
      } else if ((c < 32 && c != '\t') || c >= 127) {
        seven_bit = false;
        ++encoded;
      } else if (++column > 998) {
        seven_bit = false;
      }
    }
    offset += n;
  }
  if (after_cr || column != 0) seven_bit = false;  // the last line unended
  if (seven_bit) return TextForm::kSevenBit;
  if (!bare_lf && encoded * 6 <= total) return TextForm::kQuotedPrintable;
  return TextForm::kBase64;
}

// A GMime file stream closes its descriptor when it is freed, so it gets a duplicate and the
// caller's fd stays open. The bounds 0 and -1 cover the file from its first byte to its end,
// wherever the file position stands.
GMimeStream* FileStream(int fd) {
  int copy = dup(fd);
  if (copy < 0) return nullptr;
  return g_mime_stream_fs_new_with_bounds(copy, 0, -1);
}

// Uses up the caller's reference to stream: wrapper and part hold references of their own, so the
// local ones are released here. DEFAULT on the wrapper means the stream holds unencoded bytes; the
// part's encoding is applied when the message is written.
GMimePart* ContentPart(GMimePart* part, GMimeStream* stream, GMimeContentEncoding encoding) {
  GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_object_unref(stream);
  g_mime_part_set_content(part, wrapper);
  g_object_unref(wrapper);
  g_mime_part_set_content_encoding(part, encoding);
  return part;
}

}  // namespace

void ParseEnvelope(std::string_view text, Envelope& envelope) {
  envelope = Envelope();
  const formats::EnvelopeRecord record = formats::ParseEnvelope(text);
  auto party = [](const formats::EnvelopeParty& p) { return Party{p.name, p.Ems(), p.Mbx()}; };
  for (const formats::EnvelopeParty& p : record.addressees)
    (p.kind == formats::PartyKind::kCc ? envelope.cc : envelope.to).push_back(party(p));
  envelope.has_from = record.has_from;
  if (record.has_from) envelope.from = party(record.from);
  envelope.subject = record.subject;
  envelope.message_id = record.message_id;
}

std::string MapRecipient(const Party& party, const std::string& domain, std::string& address) {
  address.clear();
  std::string text = Compact(party.mbx.empty() ? party.name : party.mbx);
  size_t at = text.rfind('@');
  if (at == std::string::npos) {
    if (!ValidLocal(text)) return "Not an Internet address: " + text + " (To: " + party.name + ")";
    address = text + "@" + domain;
    return std::string();
  }
  // Letters outside ASCII (code page 437, checked there: its control
  // characters have glyphs in UTF-8; 255 is a blank) make an international
  // address, in UTF-8.
  const bool international = !Ascii(text);
  if (!ValidLocal(text.substr(0, at), international) || !ValidDomain(text.substr(at + 1), international) ||
      text.find('\xff') != std::string::npos)
    return "Not an Internet address: " + text + " (To: " + party.name + ")";
  if (!international) {
    address = text;
    return std::string();
  }
  // The domain goes as its A-label ("xn--..."), which every server knows;
  // the local part stays in UTF-8.
  const std::string utf8_local = Cp437ToUtf8(text.substr(0, at)), utf8_domain = Cp437ToUtf8(text.substr(at + 1));
  std::string label = utf8_domain;
  if (!Ascii(utf8_domain)) {
    char* ace = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8_domain.c_str()),
                                  reinterpret_cast<uint8_t**>(&ace), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || !ace) {
      idn2_free(ace);
      return "Not an Internet address: " + text + " (To: " + party.name + "): its domain is no international domain name";
    }
    label = ace;
    idn2_free(ace);
  }
  address = utf8_local + "@" + label;
  return std::string();
}

bool NeedsSmtpUtf8(std::string_view address) {
  const size_t at = address.rfind('@');
  return !Ascii(address.substr(0, at == std::string_view::npos ? address.size() : at));
}

std::string MapSender(const Party& party, const std::string& domain, std::string& address) {
  address.clear();
  std::string text = Compact(party.mbx.empty() ? party.name : party.mbx);
  size_t at = text.find('@');
  // Only the first "@" is replaced, and the check comes afterwards: JOHN@ACME passes as JOHN%ACME,
  // while A@B@C becomes A%B@C and is refused. The 64 byte limit therefore covers user and
  // workgroup together.
  if (at != std::string::npos) text[at] = '%';
  if (!ValidLocal(text)) return "The sender has no Internet address: " + text;
  address = text + "@" + domain;
  return std::string();
}

std::string MailboxOfLocal(const std::string& address, const std::string& domain) {
  size_t at = address.rfind('@');
  // Domains compare without regard to case; the local part is returned with its case unchanged. An
  // address without "@" gives an empty result too.
  if (at == std::string::npos || strcasecmp(address.c_str() + at + 1, domain.c_str()) != 0)
    return std::string();
  std::string local = address.substr(0, at);
  size_t percent = local.find('%');
  if (percent != std::string::npos) local[percent] = '@';
  return local;
}

std::string MakeMessageId(const std::string& envelope_id, const std::string& domain) {
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
    unsigned long t = (unsigned long)clock();
    for (unsigned char& r : random) r = static_cast<unsigned char>(t >>= 3);
  }
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%llX", (unsigned long long)time(nullptr));
  // The envelope's id may hold any byte: in hexadecimal it cannot break
  // the header, and it stays within the gateway's 16 characters.
  // An empty id is written "0" (a dot-atom has no empty part; an odd
  // number of digits reads back as no id).
  std::string carried = envelope_id.empty() ? "0" : Hex(envelope_id.substr(0, 16));
  // The id "AB" gives pn.4142. followed by the time and twelve random digits. Hexadecimal holds no
  // dot, so the next dot marks the end of the id for EnvelopeIdOf. There are no angle brackets,
  // because GMime adds them when the header is set.
  return "pn." + carried + "." + stamp +
         Hex(std::string_view(reinterpret_cast<const char*>(random), sizeof random)) + "@" + domain;
}

// Reads only up to the dot after the digits, so a closing angle bracket needs no removal and the
// domain is not compared.
std::string EnvelopeIdOf(std::string_view message_id) {
  std::string id = Trim(message_id);
  if (!id.empty() && id.front() == '<') id.erase(0, 1);
  if (id.rfind("pn.", 0) != 0) return std::string();
  // The search starts at 3 to pass over the dot that belongs to "pn." itself.
  size_t dot = id.find('.', 3);
  if (dot == std::string::npos) return std::string();
  std::string hex = id.substr(3, dot - 3), out;
  if (hex.size() % 2) return std::string();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto value = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::string();
    // "41" gives 4 * 16 + 1 = 65, the letter A.
    out += char(hi * 16 + lo);
  }
  return out;
}

int ComposeMessage(const Envelope& envelope, const std::string& sender_address,
                   const std::vector<std::pair<std::string, std::string>>& recipients_to,
                   const std::vector<std::pair<std::string, std::string>>& recipients_cc,
                   const std::string& message_id, const OutboundParts& parts, int out_fd) {
  GMimeMessage* message = g_mime_message_new(TRUE);
  g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM,
                             Cp437ToUtf8(envelope.from.name).c_str(), sender_address.c_str());
  // A name that only repeats the address is left out.
  auto shown = [](const std::string& name, const std::string& address) {
    return name == address ? std::string() : Cp437ToUtf8(name);
  };
  for (const auto& [name, address] : recipients_to)
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, shown(name, address).c_str(),
                               address.c_str());
  for (const auto& [name, address] : recipients_cc)
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_CC, shown(name, address).c_str(),
                               address.c_str());
  g_mime_message_set_subject(message, Cp437ToUtf8(envelope.subject).c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message, now);
  g_date_time_unref(now);
  g_mime_message_set_message_id(message, message_id.c_str());
  if (envelope.auto_generated)
    g_mime_object_set_header(GMIME_OBJECT(message), "Auto-Submitted", "auto-generated", nullptr);

  int code = 0;
  GMimeObject* body = nullptr;
  GMimeTextPart* text = g_mime_text_part_new_with_subtype("plain");
  GMimeStream* text_stream = nullptr;
  TextForm form = TextForm::kSevenBit;
  if (parts.text_fd >= 0) {
    form = FormOfText(parts.text_fd);
    const bool seven_bit = form == TextForm::kSevenBit;
    text_stream = FileStream(parts.text_fd);
    if (text_stream && !seven_bit) {
      GMimeStream* filtered = g_mime_stream_filter_new(text_stream);
      g_object_unref(text_stream);
      GMimeFilter* charset = g_mime_filter_charset_new("CP437", "UTF-8");
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), charset);
      g_object_unref(charset);
      text_stream = filtered;
    }
  } else {
    text_stream = g_mime_stream_mem_new();
  }
  if (!text_stream) code = kCompletionAccessDenied;
  if (code == 0) {
    g_mime_text_part_set_charset(text, form == TextForm::kSevenBit ? "us-ascii" : "utf-8");
    ContentPart(GMIME_PART(text), text_stream,
                form == TextForm::kSevenBit          ? GMIME_CONTENT_ENCODING_7BIT
                : form == TextForm::kQuotedPrintable ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
                                                     : GMIME_CONTENT_ENCODING_BASE64);
  }
  if (code == 0 && !parts.files.empty()) {
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(mixed, GMIME_OBJECT(text));
    for (const OutboundParts::File& file : parts.files) {
      GMimeStream* stream = FileStream(file.fd);
      if (!stream) {
        code = kCompletionAccessDenied;
        break;
      }
      GMimePart* part = NewAttachmentPart(file.name, file.fd);
      g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
      g_mime_part_set_filename(part, Cp437ToUtf8(file.name).c_str());
      ContentPart(part, stream, GMIME_CONTENT_ENCODING_BASE64);
      g_mime_multipart_add(mixed, GMIME_OBJECT(part));
      g_object_unref(part);
    }
    body = GMIME_OBJECT(mixed);
  } else {
    body = GMIME_OBJECT(text);
    g_object_ref(body);
  }
  g_object_unref(text);
  if (code == 0) {
    g_mime_message_set_mime_part(message, body);
    int copy = dup(out_fd);
    GMimeStream* out = copy < 0 ? nullptr : g_mime_stream_fs_new(copy);
    if (!out) {
      code = kCompletionAccessDenied;
    } else {
      GMimeFormatOptions* options = g_mime_format_options_new();
      g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
      // A file stream writes through (its flush is an fsync, of a scratch
      // file that vanishes with a crash; the queue keeps a copy of its own).
      if (g_mime_object_write_to_stream(GMIME_OBJECT(message), options, out) < 0) code = kCompletionAccessDenied;
      g_mime_format_options_free(options);
      g_object_unref(out);
    }
  }
  g_object_unref(body);
  g_object_unref(message);
  return code;
}

}  // namespace inet
