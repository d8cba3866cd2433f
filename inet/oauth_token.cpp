/*
 * Supplies the access token for a mail log-in, from a file when the held one still has life, else
 * from the token endpoint through libcurl. CallAccessToken gathers the credentials and time limits
 * into a TokenRequest and hands it to FreshAccessToken. That loads the held token, drops it when
 * its fingerprint is not that of the present credentials, and otherwise uses it or its refresh
 * token. A new answer is parsed by ReadTokenAnswer, checked, and saved before the token is
 * returned. The saved file is the state that passes from one call to the next.
 */
#include "inet/oauth_token.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "inet/host.h"
#include "inet/token_answer.h"
#include "protocol/sha256.h"
#include "txe/txe_abi.h"

namespace inet {
namespace {

constexpr size_t kMaxFile = 65536;
constexpr size_t kMaxAnswer = 65536;

// Carriage returns go too, so a file with CRLF line ends reads the same; line feeds need no care
// here because EachLine splits on them.
std::string Trim(std::string_view text) {
  size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return std::string();
  size_t b = text.find_last_not_of(" \t\r");
  return std::string(text.substr(a, b - a + 1));
}

// A token travels in a SASL message and a file line: printable ASCII, no
// blank (RFC 6750's b64token and what providers give beside it).
bool TokenText(std::string_view text) {
  if (text.empty() || text.size() > 8192) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
  return true;
}

// ---- files

int ReadSmallFile(const std::string& host_path, std::string& text, struct stat* st) {
  // Not blocking: a FIFO named in its place must not hold the call.
  Fd fd(open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return errno;
  // Asked of the open descriptor, not the path, so the type, owner and mode describe the very file
  // that is read, even if the name is replaced meanwhile.
  if (fstat(fd.get(), st) != 0) return errno;
  if (!S_ISREG(st->st_mode)) return EINVAL;
  if (ReadStart(fd.get(), kMaxFile, text) != 0) return EIO;
  return 0;
}

// Calls line(name, value) for each "name=value" line of text.
template <typename F>
void EachLine(const std::string& text, F line) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line feed still counts.
    if (end == std::string::npos) end = text.size();
    std::string_view raw(text.data() + pos, end - pos);
    pos = end + 1;
    std::string trimmed = Trim(raw);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // Split at the first '=', so a value may hold more of them: "refresh-token=ab==" gives "ab==".
    size_t eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(std::string_view(trimmed).substr(0, eq));
    std::string value = Trim(std::string_view(trimmed).substr(eq + 1));
    line(name, value);
    // The value may be a secret, so both copies are wiped once the callback returns; the callback
    // must copy what it wants to keep.
    WipeText(trimmed);
    WipeText(value);
  }
}

// High half of the byte first: 0x3f gives "3f", and n bytes give 2n characters.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// ---- the request

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* text = static_cast<std::string*>(user);
  // Returning less than was handed over makes libcurl end the transfer with a write error, so an
  // endless answer cannot fill memory. FreshAccessToken reports that as kCompletionTokenRefused.
  if (text->size() + size * count > kMaxAnswer) return 0;
  text->append(data, size * count);
  return size * count;
}

// libcurl calls this during the transfer, and a result other than 0 ends it with
// CURLE_ABORTED_BY_CALLBACK. With a null flag the request cannot be aborted.
int Abort(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* abort = static_cast<std::atomic<bool>*>(data);
  return abort && abort->load() ? 1 : 0;
}

// Percent-encodes a value for the form body; without it a '+' or '&' in a token would be read as a
// blank or as the start of the next field. libcurl's copy is overwritten before it is freed, and a
// failed escape gives an empty text.
std::string Escaped(CURL* h, const std::string& value) {
  char* e = curl_easy_escape(h, value.data(), int(value.size()));
  std::string out = e ? e : "";
  if (e) {
    std::memset(e, 0, out.size());
    curl_free(e);
  }
  return out;
}

// The endpoint as the call log names it: its scheme, host and path, never
// a user and password or a query it may carry.
std::string EndpointShown(const std::string& url) {
  std::string shown = url.substr(0, url.find_first_of("?#"));
  const size_t host = shown.find("://");
  if (host != std::string::npos) {
    const size_t at = shown.find('@', host + 3), slash = shown.find('/', host + 3);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) shown.erase(host + 3, at + 1 - host - 3);
  }
  return shown.substr(0, 200);
}

// A text of the endpoint fit for the call log: printable ASCII, short.
std::string Shown(std::string_view text) {
  std::string out;
  // A line break in the endpoint's text becomes '?', so it cannot start a new line in the log.
  for (char c : text.substr(0, 200)) out += (c >= 32 && c < 127) ? c : '?';
  return out;
}

}  // namespace


std::string ReadOAuthFile(const std::string& host_path, OAuthCredentials& creds) {
  std::string text;
  struct stat st {};
  if (int error = ReadSmallFile(host_path, text, &st))
    return "the OAuth2 file " + host_path + " cannot be read (" + std::strerror(error) + ")";
  // Any permission bit for group or others refuses the file: 0640 & 077 is 040, while 0600 gives
  // 0. The contents are already in memory by now, hence the wipe before returning.
  if ((st.st_mode & 077) != 0 || (st.st_uid != geteuid() && st.st_uid != 0)) {
    WipeText(text);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return "the OAuth2 file " + host_path + " is refused: others may read it or it is another user's (mode " +
           mode + "); it must be 0600 and the gateway's own";
  }
  // Only the first unknown name is reported. Known fields are stored as they come, so a repeated
  // name keeps its last value, and creds may be partly changed when the file is refused.
  std::string unknown;
  EachLine(text, [&](const std::string& name, const std::string& value) {
    if (name == "token-endpoint") creds.endpoint = value;
    else if (name == "client-id") creds.client_id = value;
    else if (name == "client-secret") creds.client_secret = value;
    else if (name == "refresh-token") creds.refresh_token = value;
    else if (name == "scope") creds.scope = value;
    else if (unknown.empty()) unknown = name.substr(0, 40);
  });
  WipeText(text);
  if (!unknown.empty()) return "the OAuth2 file " + host_path + " holds an unknown line \"" + Shown(unknown) + "\"";
  return std::string();
}

std::string CredentialSource(const OAuthCredentials& creds) {
  // The line feeds keep the fields apart, so "ab" and "c" do not hash like "a" and "bc". The
  // client secret and scope are left out: changing them alone keeps the held token in use. The
  // refresh token is the configured one, so the fingerprint stays the same when the endpoint hands
  // out a new one.
  std::string all = creds.endpoint + "\n" + creds.client_id + "\n" + creds.refresh_token;
  uint8_t digest[mci::kSha256Size];
  mci::Sha256Digest(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(all.data()), all.size()),
                         digest);
  WipeText(all);
  return Hex(digest, sizeof digest);
}

int LoadHeldToken(const std::string& host_path, HeldToken& held) {
  // Starts from empty fields, so a value skipped below leaves its default: without a usable
  // "expires" it stays 0 and the token counts as run out.
  held = HeldToken();
  std::string text;
  struct stat st {};
  if (int error = ReadSmallFile(host_path, text, &st)) return error == ENOENT ? 0 : FileErrorCode(error, false);
  EachLine(text, [&](const std::string& name, const std::string& value) {
    if (name == "access-token" && TokenText(value)) held.access_token = value;
    else if (name == "refresh-token" && TokenText(value)) held.refresh_token = value;
    else if (name == "source") held.source = value;
    else if (name == "expires" && !value.empty() && value.size() <= 12 &&
             value.find_first_not_of("0123456789") == std::string::npos)
      held.expires = std::strtoll(value.c_str(), nullptr, 10);
  });
  WipeText(text);
  return 0;
}

int SaveHeldToken(const std::string& host_path, const HeldToken& held) {
  std::string text = "access-token=" + held.access_token + "\nexpires=" + std::to_string(held.expires) + "\n";
  if (!held.refresh_token.empty()) text += "refresh-token=" + held.refresh_token + "\n";
  text += "source=" + held.source + "\n";
  TempFile file;
  int code = file.Create(HostDirectory(host_path));
  // Each step runs only when the one before it succeeded, so a partly written file is not
  // published over the old one.
  if (code == 0) code = WriteAll(file.fd(), text.data(), text.size());
  WipeText(text);
  if (code == 0) code = file.Publish(host_path, true);
  return code;
}

int FreshAccessToken(const TokenRequest& request, std::string& access_token, std::string* detail,
                     bool* refreshed) {
  // Emptied first, so that a failure leaves the caller no older token to log in with.
  WipeText(access_token);
  if (refreshed) *refreshed = false;
  std::string ignored;
  // Lets the code below write its reason without testing whether the caller passed detail.
  std::string& why = detail ? *detail : ignored;
  why.clear();
  const OAuthCredentials& creds = request.creds;
  if (strncasecmp(creds.endpoint.c_str(), "https://", 8) != 0 || creds.endpoint.size() > 2000) {
    why = "no token endpoint (an https:// address) is given";
    return kCompletionTokenRefused;
  }
  if (creds.client_id.empty() || creds.refresh_token.empty()) {
    why = creds.client_id.empty() ? "no client id is given" : "no refresh token is given";
    return kCompletionTokenRefused;
  }
  const std::string source = CredentialSource(creds);
  HeldToken held;
  if (int code = LoadHeldToken(request.token_path, held)) {
    why = "the held token " + request.token_path + " cannot be read";
    return code;
  }
  // An emptied access token forces a request below, and an emptied refresh token makes that
  // request use the configured one.
  if (held.source != source) {
    WipeText(held.access_token);
    WipeText(held.refresh_token);
  }
  // With expires at 10000, a call at 9300 has 700 seconds left and uses the held token; at 9400
  // exactly 600 are left, which is not more than the margin, so it is renewed.
  if (!request.renew && !held.access_token.empty() && held.expires - request.now > kTokenMarginSeconds) {
    access_token = held.access_token;
    WipeText(held.access_token);
    WipeText(held.refresh_token);
    return 0;
  }

  CURL* h = curl_easy_init();
  if (!h) {
    why = "libcurl cannot start a request";
    return kCompletionUnanticipated;
  }
  // Set before the transfer, so it is true even when the request then fails.
  if (refreshed) *refreshed = true;
  // A refresh token the endpoint gave earlier goes before the configured one, which it replaced.
  // This is a reference, so held.refresh_token must not be wiped until the body is built.
  const std::string& refresh = held.refresh_token.empty() ? creds.refresh_token : held.refresh_token;
  std::string body = "grant_type=refresh_token&refresh_token=" + Escaped(h, refresh) +
                     "&client_id=" + Escaped(h, creds.client_id);
  if (!creds.client_secret.empty()) body += "&client_secret=" + Escaped(h, creds.client_secret);
  if (!creds.scope.empty()) body += "&scope=" + Escaped(h, creds.scope);
  std::string answer;
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(h, CURLOPT_URL, creds.endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // No redirect is followed, so the secrets in the body go to no other address; a 3xx answer ends
  // as a refusal below.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.trust_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.trust_file.c_str());
  // libcurl does not copy the body; it must stay unchanged until curl_easy_perform returns.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.dial_timeout_ms);
  // Less than 1 byte a second for response_timeout_s ends the transfer, and CURLOPT_TIMEOUT bounds
  // the whole request at twice that: 120 seconds for the default of 60.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.response_timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.response_timeout_s * 2);
  // Keeps libcurl from using signals for its time-outs, which would disturb other threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl calls the progress function, and with it Abort, only when this is 0.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Abort);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.abort);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  CURLcode code = curl_easy_perform(h);
  long status = 0;
  // Must come before the cleanup, which frees the handle the status is read from.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  WipeText(body);
  // The held refresh token is kept for now: it is saved again if the answer brings no new one.
  WipeText(held.access_token);

  if (code != CURLE_OK) {
    why = "the token endpoint " + EndpointShown(creds.endpoint) + " cannot be asked: " + (*error ? error : curl_easy_strerror(code));
    WipeText(answer);
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST: case CURLE_COULDNT_CONNECT: return kCompletionNoCarrier;
      case CURLE_OPERATION_TIMEDOUT: return kCompletionTimeout;
      case CURLE_PEER_FAILED_VERIFICATION: case CURLE_SSL_CACERT_BADFILE: case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
        return kCompletionLoginFailed;
      case CURLE_ABORTED_BY_CALLBACK: return kCompletionAborted;
      default: return kCompletionTokenRefused;
    }
  }
  TokenAnswer parsed;
  // The checks below run in order and the first that fails names the reason. An HTTP 400 whose
  // parsed error is invalid_grant gives "HTTP 400 invalid_grant"; an answer that is not JSON gives
  // its status alone.
  const bool well_formed = ReadTokenAnswer(answer, parsed);
  WipeText(answer);
  int result = 0;
  if (!well_formed) {
    why = "the token endpoint answered HTTP " + std::to_string(status) + " with no JSON object";
    result = kCompletionTokenRefused;
  } else if (status != 200 || !parsed.error.empty()) {
    why = "the token endpoint refused the refresh: HTTP " + std::to_string(status) +
          (parsed.error.empty() ? std::string() : " " + Shown(parsed.error)) +
          (parsed.error_description.empty() ? std::string() : " (" + Shown(parsed.error_description) + ")");
    result = kCompletionTokenRefused;
  } else if (!TokenText(parsed.access_token)) {
    why = "the token endpoint's answer holds no usable access_token";
    result = kCompletionTokenRefused;
  } else if (!parsed.token_type.empty() && strcasecmp(parsed.token_type.c_str(), "bearer") != 0) {
    // A missing token_type is accepted, and letter case does not matter.
    why = "the token endpoint gave a token of type " + Shown(parsed.token_type) + ", not Bearer";
    result = kCompletionTokenRefused;
  } else if (!parsed.refresh_token.empty() && !TokenText(parsed.refresh_token)) {
    // LoadHeldToken would pass over such a value on the next call, so the whole answer is refused
    // here.
    why = "the token endpoint's answer holds a refresh_token that cannot be kept";
    result = kCompletionTokenRefused;
  }
  if (result != 0) {
    WipeText(parsed.access_token);
    WipeText(parsed.refresh_token);
    WipeText(held.refresh_token);
    return result;
  }
  // Without expires_in the token is taken for an hour.
  const int64_t life = parsed.expires_in < 0 ? 3600 : parsed.expires_in;
  HeldToken fresh;
  fresh.access_token = parsed.access_token;
  // With now at 1000 and a life of 3599 the token expires at 4599 and is used from the file until
  // 3999. A life of 600 seconds or less means a request at every call.
  fresh.expires = request.now + life;
  // Carries the held refresh token over, since the new file replaces the old one whole. If both
  // are empty, the next call falls back to the configured one.
  fresh.refresh_token = !parsed.refresh_token.empty() ? parsed.refresh_token : held.refresh_token;
  fresh.source = source;
  // Noted before parsed.refresh_token is wiped, for the message below.
  const bool rotated = !parsed.refresh_token.empty();
  int saved = SaveHeldToken(request.token_path, fresh);
  access_token = parsed.access_token;
  WipeText(parsed.access_token);
  WipeText(parsed.refresh_token);
  WipeText(held.refresh_token);
  WipeText(fresh.access_token);
  WipeText(fresh.refresh_token);
  // A failed save does not fail the call: the result is still 0, but with a text in *detail, so a
  // text there is no sign of failure by itself.
  if (saved != 0)
    why = "the new token cannot be kept in " + request.token_path + " (completion " + std::to_string(saved) +
          "); it is used for this call only" +
          (rotated ? ", and the new refresh token the endpoint gave is lost" : "");
  return 0;
}

int CallAccessToken(const MailServers& servers, const LinkOptions& link, std::atomic<bool>* abort, bool renew,
                    std::string& access_token, std::string* detail, bool* refreshed) {
  TokenRequest request;
  if (!servers.oauth_file.empty()) {
    std::string host = servers.oauth_file;
    if (host[0] != '/') {
      if (ResolveDosPath(servers.oauth_file, host) != 0) {
        if (detail) *detail = "the OAuth2 file " + servers.oauth_file + " names no file";
        return kCompletionTokenRefused;
      }
    }
    std::string problem = ReadOAuthFile(host, request.creds);
    if (!problem.empty()) {
      if (detail) *detail = problem;
      return kCompletionTokenRefused;
    }
  }
  OAuthCredentials& c = request.creds;
  // Runs after the file was read, so a word that is set wins over the file's field and an empty
  // one leaves it alone.
  if (!servers.oauth_endpoint.empty()) c.endpoint = servers.oauth_endpoint;
  if (!servers.oauth_client.empty()) c.client_id = servers.oauth_client;
  if (!servers.oauth_secret.empty()) c.client_secret = servers.oauth_secret;
  if (!servers.oauth_refresh.empty()) c.refresh_token = servers.oauth_refresh;
  if (int dos = ResolveDosPath("PNINET.TOK", request.token_path)) {
    if (detail) *detail = "no place for the held token PNINET.TOK";
    return DosErrorCode(dos);
  }
  request.trust_file = link.trust_file;
  request.dial_timeout_ms = link.dial_timeout_ms;
  request.response_timeout_s = link.response_timeout_s;
  request.abort = abort;
  // Taken once, before the request, so the margin test and the new expiry use the same time and
  // the expiry errs on the early side.
  request.now = int64_t(time(nullptr));
  request.renew = renew;
  int code = FreshAccessToken(request, access_token, detail, refreshed);
  // Wipes the request's own copies; those in servers are not touched.
  WipeText(c.client_secret);
  WipeText(c.refresh_token);
  return code;
}

}  // namespace inet
