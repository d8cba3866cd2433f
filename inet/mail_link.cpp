/*
 * Drives libcurl to send messages by SMTP and to run commands and fetch messages by IMAP, and
 * turns each result into a completion code. Setup supplies servers, credentials and the abort
 * flag. Each request then resets and reconfigures its protocol's handle, adds its own options and
 * goes through Perform. During the transfer DebugHook passes the protocol lines to NoteDialogue,
 * which records what the server offered and refused, so that a failure can be told in the server's
 * own words. That record is shared by both handles and partly cleared by each Perform, so results
 * must be taken before the next request.
 */
#include "inet/mail_link.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <mutex>

#include "inet/outbound.h"
#include "inet/server_replies.h"

namespace inet {
namespace {

constexpr int64_t kMaxMessage = int64_t(1) << 30;  // larger: a fault
// 16 MiB. An answer that would grow past it makes Collect return 0, which libcurl reports as a
// write error and CodeOf maps to kCompletionUnanticipated.
constexpr size_t kMaxAnswer = 16u << 20;

CURL* H(void* p) { return static_cast<CURL*>(p); }

// A return of 1 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which becomes
// kCompletionAborted. A null flag means that the request cannot be aborted.
int XferInfo(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* abort = static_cast<std::atomic<bool>*>(data);
  return abort && abort->load() ? 1 : 0;
}

// Has to claim the full count, since libcurl takes a smaller one as a write error.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* text = static_cast<std::string*>(user);
  if (text->size() + size * count > kMaxAnswer) return 0;
  text->append(data, size * count);
  return size * count;
}

// Tells ImapFetch why ToFile stopped, because libcurl reports a too large message and a failed
// write both as CURLE_WRITE_ERROR.
struct FileSink {
  int fd;
  int64_t written = 0;
  int error = 0;
  bool too_large = false;
};

size_t ToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  size_t n = size * count;
  // Tested before anything of the piece is written, so the file never passes kMaxMessage; a
  // message of exactly 1073741824 bytes still fits.
  if (sink->written + int64_t(n) > kMaxMessage) {
    sink->too_large = true;
    return 0;
  }
  // write may take only part of the piece, so the loop goes on from where it stopped until all n
  // bytes are out.
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(sink->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      sink->error = errno;
      return 0;
    }
    done += size_t(w);
  }
  sink->written += int64_t(n);
  return n;
}

struct FileSource {
  int fd;
  int64_t offset = 0, size = 0;
};

// Feeds the upload with at most the bytes left of the announced size. With size 100000 and a
// buffer of 65536, the calls ask for 65536, then 34464, then nothing, and the 0 ends the body.
// Bytes added to the file after the size was taken are not sent.
size_t FromFile(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<FileSource*>(user);
  size_t want = size * count;
  if (int64_t(want) > source->size - source->offset) want = size_t(source->size - source->offset);
  if (want == 0) return 0;
  for (;;) {
    // pread takes its position from source->offset, so the descriptor's own position neither
    // matters nor changes.
    ssize_t n = pread(source->fd, buffer, want, off_t(source->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CURL_READFUNC_ABORT;  // the file shrank or failed under us
    source->offset += n;
    return size_t(n);
  }
}

// Codes that need the request's context are sorted out by the callers first: ImapFetch handles
// write errors and a missing message, SmtpSend the server's 4xx and 5xx replies.
int CodeOf(CURLcode code) {
  switch (code) {
    case CURLE_OK: return kCompletionOk;
    case CURLE_COULDNT_RESOLVE_HOST: case CURLE_COULDNT_CONNECT: return kCompletionNoCarrier;
    case CURLE_OPERATION_TIMEDOUT: return kCompletionTimeout;
    case CURLE_LOGIN_DENIED: case CURLE_PEER_FAILED_VERIFICATION: case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR: case CURLE_USE_SSL_FAILED: case CURLE_SSL_CERTPROBLEM:
    case CURLE_AUTH_ERROR:
      return kCompletionLoginFailed;
    case CURLE_ABORTED_BY_CALLBACK: return kCompletionAborted;
    case CURLE_WEIRD_SERVER_REPLY: case CURLE_UNSUPPORTED_PROTOCOL: case CURLE_QUOTE_ERROR:
      return kCompletionProtocolViolation;
    case CURLE_SEND_ERROR: case CURLE_RECV_ERROR: case CURLE_GOT_NOTHING: case CURLE_PARTIAL_FILE:
      return kCompletionConnectionLost;
    case CURLE_FILESIZE_EXCEEDED: return kCompletionOverrun;
    default: return kCompletionUnanticipated;
  }
}

// Brackets an IPv6 address so that its colons are not read as the start of the port: "::1" becomes
// "[::1]". The host must come bare, without a port or brackets.
std::string HostPart(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Shared by all MailLink objects: curl_global_init has to be done before any handle is made, and
// once for the process is enough.
std::once_flag g_curl_once;

// Lets through only protocol lines, not message data or TLS records. The data has no terminating
// zero, hence the explicit size.
int DebugHook(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
  std::string text(data, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  static_cast<MailLink*>(user)->NoteDialogue(type == CURLINFO_HEADER_OUT, text);
  return 0;
}

}  // namespace

// Pairs each reply with the command before it: a sent line sets or clears last_command_, and the
// replies that follow are judged by it. As message data does not come through here, a refusal
// after the body still counts as one of DATA.
void MailLink::NoteDialogue(bool sent, const std::string& line) {
  // What the submission server offers is said anew after each EHLO.
  if (sent && strncasecmp(line.c_str(), "EHLO ", 5) == 0) smtputf8_offered_ = false;
  // "250-SMTPUTF8" is exactly 12 characters: code, separator and the 8 letters of the keyword. A
  // longer line must go on with a space, so a longer keyword with the same beginning does not
  // match.
  if (!sent && line.size() >= 12 && line.compare(0, 3, "250") == 0 && (line[3] == '-' || line[3] == ' ') &&
      strncasecmp(line.c_str() + 4, "SMTPUTF8", 8) == 0 && (line.size() == 12 || line[12] == ' '))
    smtputf8_offered_ = true;
  if (sent) {
    // Only commands that carry addresses are kept: never AUTH (credentials).
    if (strncasecmp(line.c_str(), "MAIL FROM", 9) == 0 || strncasecmp(line.c_str(), "RCPT TO", 7) == 0 ||
        strncasecmp(line.c_str(), "DATA", 4) == 0)
      last_command_ = line.substr(0, 300);
    else
      last_command_.clear();
  } else if (!line.empty()) {
    NoteOffered(line);
    last_reply_ = line.substr(0, 400);
    // The final line of a reply (not "250-..." of a longer one).
    const SmtpReplyLine reply = ReadSmtpReplyLine(line);
    // The server's answer to the sender shows how far the transfer came: 2xx means that it has
    // begun, 4xx that the sender was put off for now.
    if (reply.final && strncasecmp(last_command_.c_str(), "MAIL FROM", 9) == 0) {
      if (reply.kind == '2') outcome_.started = true;
      if (reply.kind == '4') outcome_.sender_deferred = true;
    }
    if (reply.final && strncasecmp(last_command_.c_str(), "RCPT TO", 7) == 0 &&
        (reply.kind == '4' || reply.kind == '5')) {
      outcome_.refused.push_back({CommandAddress(last_command_), last_command_ + ": " + last_reply_,
                                  reply.kind == '5'});
      return;  // one addressee's refusal is no refusal of the message
    }
    // The first refusal of a transfer is its reason; what follows it (the
    // goodbye of a connection that closes) is not.
    if (first_refusal_.empty() && (reply.kind == '4' || reply.kind == '5')) {
      first_refusal_ = (last_command_.empty() ? "" : last_command_ + ": ") + last_reply_;
      // False when the refused command was not kept, for instance AUTH. SmtpSend then does not
      // take the refusal as one of the envelope.
      refusal_of_message_ = !last_command_.empty();
    }
  }
}

// The mechanisms a server names: SMTP's "250-AUTH PLAIN LOGIN", IMAP's
// "AUTH=PLAIN" words of its capabilities.  The last line that names any
// counts (after STARTTLS a server says them anew).
void MailLink::NoteOffered(const std::string& line) {
  const std::string found = OfferedMechanisms(line);
  if (!found.empty()) offered_ = found.substr(0, 200);
}

MailLink::MailLink() { std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); }); }

MailLink::~MailLink() { Close(); }

// Close comes first because it wipes options_; after the assignment it would erase the new
// credentials. The abort flag is kept as a pointer and must outlive the requests.
void MailLink::Setup(const MailServers& servers, const LinkOptions& options, std::atomic<bool>* abort) {
  Close();
  servers_ = servers;
  options_ = options;
  abort_ = abort;
  requests_ = 0;
}

// Ends the connections and overwrites the credentials in memory, so Setup is needed again before a
// request that logs in. May be called repeatedly.
void MailLink::Close() {
  if (smtp_) curl_easy_cleanup(H(smtp_));
  if (imap_) curl_easy_cleanup(H(imap_));
  smtp_ = imap_ = nullptr;
  for (std::string* secret : {&options_.password, &options_.bearer}) {
    // Through volatile the zeros are really written; plain stores just before clear() could be
    // optimized away.
    volatile char* p = secret->data();
    for (size_t i = 0; i < secret->size(); ++i) p[i] = 0;
    secret->clear();
  }
}

void MailLink::Common(void* handle) {
  CURL* h = H(handle);
  // Resets the options but keeps live connections, so the next request can reuse one, while
  // nothing set for the last request carries over.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_USERNAME, servers_.user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, options_.password.c_str());
  // Demands TLS: a server on a plain scheme that does not offer STARTTLS fails the request before
  // the login.
  curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.trust_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.trust_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options_.dial_timeout_ms);
  // Together with the next option: less than 1 byte a second for response_timeout_s seconds ends
  // the transfer as a timeout.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options_.response_timeout_s);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Without this libcurl does not call XferInfo, and the abort flag would have no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, XferInfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, abort_);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, DebugHook);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
  // libcurl calls DebugHook only in verbose mode; without it NoteDialogue would see nothing, and
  // refusals and offers would go unnoticed.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  // The mechanism asked for; none: libcurl takes the strongest offered,
  // of the two that take a bearer token when there is one.
  if (!options_.bearer.empty()) {
    curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, options_.bearer.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, "");
  }
  if (!servers_.auth.empty())
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, ("AUTH=" + servers_.auth).c_str());
  else if (!options_.bearer.empty())
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=OAUTHBEARER;AUTH=XOAUTH2");
}

std::string MailLink::ImapUrl(bool select) const {
  return std::string(servers_.imap_starttls ? "imap://" : "imaps://") + HostPart(servers_.imap_host) + ":" +
         servers_.imap_port + "/" + (select ? servers_.mailbox : std::string());
}

// Gives the handle freshly configured, or null when libcurl cannot make one. It stays owned by
// this object; request options must be set after this call, since the reset in Common drops them.
void* MailLink::Smtp() {
  if (!smtp_) smtp_ = curl_easy_init();
  if (!smtp_) return nullptr;
  Common(smtp_);
  std::string url = std::string(servers_.smtp_implicit_tls ? "smtps://" : "smtp://") +
                    HostPart(servers_.smtp_host) + ":" + servers_.smtp_port;
  curl_easy_setopt(H(smtp_), CURLOPT_URL, url.c_str());
  curl_easy_setopt(H(smtp_), CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  return smtp_;
}

void* MailLink::Imap() {
  if (!imap_) imap_ = curl_easy_init();
  if (!imap_) return nullptr;
  Common(imap_);
  // imap:// goes on only after STARTTLS (CURLUSESSL_ALL in Common).
  curl_easy_setopt(H(imap_), CURLOPT_PROTOCOLS_STR, servers_.imap_starttls ? "imap" : "imaps");
  return imap_;
}

// Runs the request and returns the CURLcode as an int. It clears the dialogue record but not
// outcome_, which SmtpSend resets itself.
int MailLink::Perform(void* handle, std::string* detail) {
  last_command_.clear();
  last_reply_.clear();
  first_refusal_.clear();
  refusal_of_message_ = false;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(H(handle), CURLOPT_ERRORBUFFER, error);
  ++requests_;
  offered_.clear();
  CURLcode code = curl_easy_perform(H(handle));
  // The buffer is on this stack frame while the handle lives on, so libcurl must forget it before
  // the return.
  curl_easy_setopt(H(handle), CURLOPT_ERRORBUFFER, nullptr);
  if (detail) *detail = code == CURLE_OK ? std::string() : (*error ? error : curl_easy_strerror(code));
  // A mechanism asked for and refused: say whether the server offers it.
  if (detail && code == CURLE_LOGIN_DENIED && !servers_.auth.empty()) {
    // The added spaces make the search match whole words: in " PLAIN LOGIN " the word LOGIN is
    // found, but LOG is not.
    const std::string words = " " + offered_ + " ";
    if (offered_.empty() || words.find(" " + servers_.auth + " ") == std::string::npos)
      *detail += ": the server does not offer AUTH=" + servers_.auth + " (it offers " +
                 (offered_.empty() ? std::string("none it names") : offered_) + ")";
    else
      *detail += " (AUTH=" + servers_.auth + ")";
  }
  return code;
}

int MailLink::SmtpCheck(std::string* detail) {
  void* h = Smtp();
  if (!h) return kCompletionUnanticipated;
  // With no upload and no addressee set, libcurl connects, logs in and sends just this command, so
  // the check delivers nothing.
  curl_easy_setopt(H(h), CURLOPT_CUSTOMREQUEST, "NOOP");
  return CodeOf(CURLcode(Perform(h, detail)));
}

// Sends size bytes of fd to the recipients. kCompletionOk can still come with refused addressees,
// so the caller has to look at outcome too. Whether SMTPUTF8 is offered is read before the
// transfer and so comes from an EHLO of an earlier request, such as SmtpCheck.
int MailLink::SmtpSend(const std::string& from, const std::vector<std::string>& recipients, int fd,
                       int64_t size, std::string* reply, SmtpOutcome* outcome) {
  void* h = Smtp();
  if (!h) return kCompletionUnanticipated;
  std::string mail_from = "<" + from + ">";
  curl_slist* list = nullptr;
  // An address whose local part is outside ASCII goes only with SMTPUTF8
  // (libcurl asks for it in MAIL FROM when the server offers it); to a
  // server that does not, it is refused here, for good, with the reason.
  outcome_ = SmtpOutcome();
  std::vector<SmtpOutcome::Refusal> no_utf8;
  for (const std::string& r : recipients) {
    if (NeedsSmtpUtf8(r) && !smtputf8_offered_) {
      no_utf8.push_back({r,
                         "RCPT TO:<" + r + ">: not sent: the server " + servers_.smtp_host +
                             " does not offer SMTPUTF8, which an address with letters outside ASCII needs",
                         true});
      continue;
    }
    // On failure curl_slist_append returns null and leaves the old list alone, so the result is
    // held apart and the old list can still be freed.
    curl_slist* longer = curl_slist_append(list, ("<" + r + ">").c_str());
    if (!longer) {
      curl_slist_free_all(list);
      return kCompletionUnanticipated;
    }
    list = longer;
  }
  if (!list) {
    // No addressee left: the envelope is refused with the reason.
    if (reply) *reply = no_utf8.empty() ? std::string("no addressee") : no_utf8.front().answer;
    if (outcome) *outcome = outcome_;
    return kCompletionEnvelopeRejected;
  }
  FileSource source{fd, 0, size};
  curl_easy_setopt(H(h), CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(H(h), CURLOPT_MAIL_RCPT, list);
  // Each refused addressee is refused alone (the option's first name, as
  // libcurl before 8.2 spells it, stays valid in later ones).
  curl_easy_setopt(H(h), CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
  curl_easy_setopt(H(h), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(H(h), CURLOPT_READFUNCTION, FromFile);
  curl_easy_setopt(H(h), CURLOPT_READDATA, &source);
  // Lets libcurl announce the size in MAIL FROM to a server that supports it, which can then
  // refuse a too large message before the body is sent.
  curl_easy_setopt(H(h), CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
  std::string detail;
  CURLcode code = CURLcode(Perform(h, &detail));
  long response = 0;
  curl_easy_getinfo(H(h), CURLINFO_RESPONSE_CODE, &response);
  // libcurl keeps only a pointer to the list, so the handle must let go of it before it is freed.
  curl_easy_setopt(H(h), CURLOPT_MAIL_RCPT, nullptr);
  curl_slist_free_all(list);
  for (SmtpOutcome::Refusal& refusal : no_utf8) outcome_.refused.push_back(std::move(refusal));
  if (outcome) *outcome = outcome_;
  // The best reason first: the refusal that stopped the message, else the server's last line, else
  // libcurl's own text.
  if (reply) *reply = !first_refusal_.empty() ? first_refusal_ : !last_reply_.empty() ? last_reply_ : detail;
  if (code == CURLE_OK) return kCompletionOk;
  if (code == CURLE_LOGIN_DENIED || code == CURLE_ABORTED_BY_CALLBACK ||
      code == CURLE_OPERATION_TIMEDOUT)
    return CodeOf(code);
  // For instance MAIL FROM answered with 552 is final and rejects the envelope, while a 451 falls
  // to the next line and gives kCompletionUnanticipated.
  if (refusal_of_message_ && response >= 500 && response <= 599) return kCompletionEnvelopeRejected;
  if (response >= 400 && response <= 499) return kCompletionUnanticipated;
  return CodeOf(code);
}

// Runs one IMAP command and gathers its answer in memory. output is filled on failure too, with
// whatever had arrived.
int MailLink::ImapCommand(const std::string& command, bool select, std::string* output,
                          std::string* detail) {
  void* h = Imap();
  if (!h) return kCompletionUnanticipated;
  std::string url = ImapUrl(select);
  std::string answer;
  curl_easy_setopt(H(h), CURLOPT_URL, url.c_str());
  curl_easy_setopt(H(h), CURLOPT_CUSTOMREQUEST, command.c_str());
  curl_easy_setopt(H(h), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(H(h), CURLOPT_WRITEDATA, &answer);
  int code = CodeOf(CURLcode(Perform(h, detail)));
  if (code != kCompletionOk && detail && !last_reply_.empty()) *detail += " (" + last_reply_ + ")";
  if (output) *output = std::move(answer);
  return code;
}

// Writes the message to fd from its current position. After a failure part of it may already be
// there, so the file counts only when kCompletionOk is returned.
int MailLink::ImapFetch(uint64_t uidvalidity, uint64_t uid, int fd, std::string* detail) {
  void* h = Imap();
  if (!h) return kCompletionUnanticipated;
  // Gives for example "INBOX;UIDVALIDITY=7/;UID=42" after the host. A UID holds only within its
  // UIDVALIDITY, so naming both keeps a renumbered mailbox from yielding a different message.
  std::string url = ImapUrl(true) + ";UIDVALIDITY=" + std::to_string(uidvalidity) +
                    "/;UID=" + std::to_string(uid);
  FileSink sink{fd};
  curl_easy_setopt(H(h), CURLOPT_URL, url.c_str());
  curl_easy_setopt(H(h), CURLOPT_WRITEFUNCTION, ToFile);
  curl_easy_setopt(H(h), CURLOPT_WRITEDATA, &sink);
  CURLcode code = CURLcode(Perform(h, detail));
  // Asked before the write error, since the size limit also ends the transfer with
  // CURLE_WRITE_ERROR and would otherwise pass for denied access.
  if (sink.too_large) return kCompletionOverrun;
  if (code == CURLE_WRITE_ERROR) return sink.error == ENOSPC ? kCompletionDiskFull : kCompletionAccessDenied;
  if (code == CURLE_REMOTE_FILE_NOT_FOUND) return kCompletionFileNotFound;  // gone, or UIDVALIDITY changed
  return CodeOf(code);
}

}  // namespace inet
