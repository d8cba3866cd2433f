// The OAuth2 access token: the reader of a token endpoint's JSON answer, the
// credentials file's guard, and the refresh against a local HTTPS token
// endpoint (tests/inet/token_server.py) that refuses, answers hostile
// texts, rotates the refresh token and gives short-lived tokens.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "inet/oauth_token.h"
#include "token_fixture.h"

namespace {

TEST(TokenAnswer, ReadsTheFieldsOfOneObjectAndRefusesWhatIsNoJsonObject) {
  const struct {
    const char* json;
    bool ok;
    const char* access;
    // -1 stands for a missing field, 0 for one that is there but negative or not a plain whole
    // number (1.5e3 is not read as 1500). The upper limit is 366 * 86400 = 31622400 seconds, and
    // digits too many for 64 bits end there as well instead of wrapping round.
    int64_t expires;
    const char* refresh;
  } cases[] = {
      {R"({"access_token":"ya29.a0-_~+/=","expires_in":3599,"token_type":"Bearer"})", true, "ya29.a0-_~+/=", 3599, ""},
      {R"( { "expires_in" : "3600", "access_token" : "a\/b", "refresh_token":"r1" } )", true, "a/b", 3600, "r1"},
      // Nested values and unknown fields are passed over; the last of two
      // fields of one name counts.
      {R"({"x":{"access_token":"inner","y":[1,2,{"z":null}]},"access_token":"outer","access_token":"last"})", true,
       "last", -1, ""},
      {R"({"access_token":"t\u00fc\ud83d\ude00","expires_in":1.5e3})", true, "t\xc3\xbc\xf0\x9f\x98\x80", 0, ""},
      // A life that is no whole number is this call's only; more than a
      // year is a year.
      {R"({"access_token":"t","expires_in":-5})", true, "t", 0, ""},
      {R"({"access_token":"t","expires_in":null})", true, "t", 0, ""},
      {R"({"access_token":"t","expires_in":99999999999})", true, "t", 366 * 86400, ""},
      {R"({"access_token":"t","expires_in":"1111111111111111111111111"})", true, "t", 366 * 86400, ""},
      {R"({})", true, "", -1, ""},
      // Not one well-formed object.
      {R"({"access_token": "at-cut", "expires_in": 36)", false, "", -1, ""},
      {R"({"access_token":"t"} trailing)", false, "", -1, ""},
      {R"(["access_token","t"])", false, "", -1, ""},
      {R"({"access_token":"t\q"})", false, "", -1, ""},
      {"{\"access_token\":\"a\nb\"}", false, "", -1, ""},
      {R"({"access_token":"\ud83d"})", false, "", -1, ""},
      {R"({"access_token":"t",})", false, "", -1, ""},
      {R"({"n":01})", false, "", -1, ""},
      {R"({"n":tru})", false, "", -1, ""},
      {"", false, "", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // New for each case, so the -1 and the empty strings expected for absent fields are the
    // reader's defaults and not leftovers.
    inet::TokenAnswer answer;
    ASSERT_EQ(inet::ReadTokenAnswer(c.json, answer), c.ok);
    // After a refusal only the false result counts; the fields are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(answer.access_token, c.access);
    EXPECT_EQ(answer.expires_in, c.expires);
    EXPECT_EQ(answer.refresh_token, c.refresh);
  }
  // Deep nesting ends the reading, not the stack.
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets of the deep text balance, so the refusal comes from its depth and not from a
  // fault in its syntax.
  inet::TokenAnswer answer;
  EXPECT_FALSE(inet::ReadTokenAnswer(deep, answer));
}

TEST(OAuthFile, IsRefusedWhenOthersMayReadIt) {
  harness::TempDir dir;
  const std::string path = dir / "oauth.conf";
  // Covers a comment line, and a setting written both with and without blanks round the "=".
  ASSERT_TRUE(harness::WriteFile(path, "# the gateway's account\ntoken-endpoint = https://example.org/token\n"
                                       "client-id=id-1\nclient-secret=s3cret\nrefresh-token=rt-gwa-1\n"));
  // A single permission bit for the group or for others is enough to refuse, write alone (0620)
  // included. The owner's own bits may be fewer than 0600, as 0400 shows.
  const struct {
    mode_t mode;
    bool taken;
  } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0620, false}};
  for (const auto& c : cases) {
    // The trace prints the mode in decimal: 0640 appears as 416.
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    inet::OAuthCredentials creds;
    const std::string problem = inet::ReadOAuthFile(path, creds);
    EXPECT_EQ(problem.empty(), c.taken) << problem;
    if (c.taken) {
      EXPECT_EQ(creds.endpoint, "https://example.org/token");
      EXPECT_EQ(creds.client_secret, "s3cret");
      EXPECT_EQ(creds.refresh_token, "rt-gwa-1");
    } else {
      // A refusal says what the mode must be, leaves the credentials empty and does not quote the
      // secret in its text.
      EXPECT_NE(problem.find("must be 0600"), std::string::npos) << problem;
      EXPECT_EQ(creds.client_secret, "");
      EXPECT_EQ(problem.find("s3cret"), std::string::npos);
    }
  }
  ASSERT_TRUE(harness::WriteFile(path, "client-id=x\nrefresh_token=typo\n"));
  // Mode 0600 again, so that the refusal comes from the misspelt line and not from the guard on
  // the mode.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  inet::OAuthCredentials creds;
  EXPECT_NE(inet::ReadOAuthFile(path, creds).find("unknown line \"refresh_token\""), std::string::npos);
  EXPECT_NE(inet::ReadOAuthFile(dir / "none", creds).find("cannot be read"), std::string::npos);
  // A FIFO in its place is refused at once, not waited on.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A plain open of a FIFO for reading blocks until a writer comes, and here none does, so such an
  // open would hang the test. Its mode is 0600, which rules out the mode as the reason.
  EXPECT_NE(inet::ReadOAuthFile(dir / "fifo", creds).find("cannot be read"), std::string::npos);
}

// Each test gets a folder, an endpoint and a token file of its own, so no token is held at its
// start and the count of requests begins at zero.
class TokenRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    bool missing = false;
    std::string reason;
    if (!server_.Start(dir_ / "endpoint", &missing, &reason)) {
      // Missing programs skip the test, while an endpoint that should have started and did not
      // fails it. Both macros return from SetUp.
      if (missing) GTEST_SKIP() << reason;
      FAIL() << reason;
    }
    token_path_ = dir_ / "PNINET.TOK";
  }

  // The kind becomes part of the endpoint's URL and picks how the server answers. The tests change
  // single fields of the result afterwards.
  inet::TokenRequest Request(const std::string& kind, const std::string& refresh = "rt-gwa-1") {
    inet::TokenRequest r;
    r.creds = {server_.Url(kind), "client-7", "secret-8", refresh, ""};
    r.token_path = token_path_;
    r.trust_file = server_.trust_file();
    r.dial_timeout_ms = 10000;
    r.response_timeout_s = 10;
    // The time is part of the request, so a test can move the clock without waiting.
    r.now = int64_t(time(nullptr));
    return r;
  }

  // The token the engine gets, its completion and what it says.
  int Fresh(const inet::TokenRequest& r, std::string* token, std::string* detail, bool* refreshed) {
    return inet::FreshAccessToken(r, *token, detail, refreshed);
  }

  // The server records one line for each request, so the newlines are the number of requests.
  int Asked() const {
    const std::string text = server_.Requests();
    return int(std::count(text.begin(), text.end(), '\n'));
  }

  // Declared before server_ and so destroyed after it: the folder outlives the endpoint that works
  // in it.
  harness::TempDir dir_;
  inetmail::TokenServer server_;
  std::string token_path_;
};

TEST_F(TokenRefresh, ATokenIsAskedForWhenNoneIsHeldAndKeptPrivately) {
  std::string token, detail;
  bool refreshed = false;
  ASSERT_EQ(Fresh(Request("ok"), &token, &detail, &refreshed), 0) << detail;
  EXPECT_TRUE(refreshed);
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(token.rfind("at-gwa-", 0), 0u) << token;
  EXPECT_EQ(detail, "");
  // Comparing the whole record also proves that there was just one request.
  EXPECT_EQ(server_.Requests(), "ok client_id=client-7 client_secret=secret-8 grant_type=refresh_token "
                                "refresh_token=rt-gwa-1\n");
  struct stat st {};
  ASSERT_EQ(stat(token_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string held = harness::ReadFile(token_path_);
  EXPECT_NE(held.find("access-token=" + token + "\n"), std::string::npos) << held;
  // Only a refresh token that the endpoint hands out itself is written to this file, as the
  // rotation test shows.
  EXPECT_EQ(held.find("rt-gwa-1"), std::string::npos) << "the refresh token configured is not copied";
  EXPECT_EQ(harness::ListDir(dir_.path()).size(), 2u) << "nothing but the endpoint's folder and PNINET.TOK";

  // Held and good: the endpoint is not asked again.
  std::string again;
  ASSERT_EQ(Fresh(Request("ok"), &again, &detail, &refreshed), 0) << detail;
  EXPECT_FALSE(refreshed);
  EXPECT_EQ(again, token);
  EXPECT_EQ(Asked(), 1);

  // Near its end, expired, or from other credentials: asked anew.
  const struct {
    const char* name;
    // The endpoint's "ok" tokens live 3600 seconds. Moving on by 3600 - margin + 1 leaves at most
    // margin - 1 seconds, just inside the margin. The third case leaves the clock alone: the held
    // token is still good but came from rt-gwa-1, so it must not serve rt-gwa-2.
    int64_t shift;  // the clock moved on by this
    const char* refresh;
  } cases[] = {
      {"within the margin of its end", 3600 - inet::kTokenMarginSeconds + 1, "rt-gwa-1"},
      {"expired", 7200, "rt-gwa-1"},
      {"another refresh token configured", 0, "rt-gwa-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inet::TokenRequest first = Request("ok");
    // renew forces a request even while a good token is held. Each case thus starts from a full
    // hour, whatever the one before it left in the file.
    first.renew = true;
    ASSERT_EQ(Fresh(first, &token, &detail, &refreshed), 0) << detail;  // a fresh hour from rt-gwa-1
    const int asked = Asked();
    inet::TokenRequest r = Request("ok", c.refresh);
    r.now += c.shift;
    std::string next;
    ASSERT_EQ(Fresh(r, &next, &detail, &refreshed), 0) << detail;
    EXPECT_TRUE(refreshed);
    EXPECT_NE(next, token);
    // Exactly one more request, so the refresh is neither skipped nor repeated.
    EXPECT_EQ(Asked(), asked + 1);
  }
  // The last case left a good token from these same credentials, so only the renew flag can
  // explain a refresh here.
  inet::TokenRequest renew = Request("ok", "rt-gwa-2");
  renew.renew = true;
  std::string renewed;
  ASSERT_EQ(Fresh(renew, &renewed, &detail, &refreshed), 0);
  EXPECT_TRUE(refreshed);
}

TEST_F(TokenRefresh, ARefusalOrAHostileAnswerGivesNoTokenAndKeepsWhatIsHeld) {
  std::string token, detail;
  bool refreshed = false;
  // A token this short is inside the margin at once, so the calls below have to ask the endpoint
  // and cannot be served from the file.
  ASSERT_EQ(Fresh(Request("short"), &token, &detail, &refreshed), 0) << detail;  // 10 seconds: renewed next
  const std::string held = harness::ReadFile(token_path_);
  const struct {
    const char* kind;
    const char* says;
  } cases[] = {
      {"refused", "refused the refresh: HTTP 400 invalid_grant (Token has been expired or revoked.)"},
      {"malformed", "answered HTTP 200 with no JSON object"},
      {"notoken", "holds no usable access_token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Filled beforehand to show that a failure clears the caller's token instead of leaving an old
    // one to be used.
    std::string got = "stale";
    EXPECT_EQ(Fresh(Request(c.kind), &got, &detail, &refreshed), kCompletionTokenRefused);
    EXPECT_EQ(got, "");
    EXPECT_NE(detail.find(c.says), std::string::npos) << detail;
    // The detail quotes the endpoint's own words, but must hold neither the refresh token nor the
    // client's secret.
    EXPECT_EQ(detail.find("rt-gwa-1"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("secret-8"), std::string::npos) << detail;
    // The token file is compared byte for byte with its state before the loop, so a failed refresh
    // may not touch it.
    EXPECT_EQ(harness::ReadFile(token_path_), held);
  }
  // A token already at its end is used for this call, and renewed at the next.
  ASSERT_EQ(Fresh(Request("expired"), &token, &detail, &refreshed), 0) << detail;
  const int asked = Asked();
  std::string next;
  ASSERT_EQ(Fresh(Request("expired"), &next, &detail, &refreshed), 0) << detail;
  EXPECT_TRUE(refreshed);
  EXPECT_NE(next, token);
  EXPECT_EQ(Asked(), asked + 1);
  // The endpoint's certificate not trusted; nobody listening.
  inet::TokenRequest untrusted = Request("ok");
  // The token held is at its end, so this call does go to the endpoint and fails at the
  // certificate. The completion differs from that for a port where nobody listens.
  untrusted.trust_file = "";  // the system's authorities, which never signed it
  EXPECT_EQ(Fresh(untrusted, &token, &detail, &refreshed), kCompletionLoginFailed) << detail;
  inet::TokenRequest nobody = Request("ok");
  nobody.creds.endpoint = "https://127.0.0.1:" + std::to_string(harness::UnusedPort()) + "/ok";
  nobody.creds.endpoint.insert(8, "client-7:secret-8@");
  nobody.creds.endpoint += "?key=secret-8";
  EXPECT_EQ(Fresh(nobody, &token, &detail, &refreshed), kCompletionNoCarrier) << detail;
  EXPECT_EQ(detail.find("secret-8"), std::string::npos) << "the endpoint's user, password and query are not shown";
  EXPECT_NE(detail.find("https://127.0.0.1:"), std::string::npos) << detail;
  inet::TokenRequest plain = Request("ok");
  plain.creds.endpoint = "http://127.0.0.1/ok";
  // An endpoint that is not https counts as a refusal, not as a failed connection, and the detail
  // names the scheme wanted.
  EXPECT_EQ(Fresh(plain, &token, &detail, &refreshed), kCompletionTokenRefused);
  EXPECT_NE(detail.find("https://"), std::string::npos) << detail;
}

TEST_F(TokenRefresh, ARotatedRefreshTokenIsKeptAndSentNextTime) {
  std::string token, detail;
  bool refreshed = false;
  ASSERT_EQ(Fresh(Request("rotate"), &token, &detail, &refreshed), 0) << detail;
  std::string held = harness::ReadFile(token_path_);
  // The endpoint's new refresh token is stored beside the access token; the search covers the
  // start of its value too, so the configured rt-gwa-1 would not match.
  const size_t at = held.find("refresh-token=rt-gwa-r");
  ASSERT_NE(at, std::string::npos) << held;
  // 14 is the length of "refresh-token=". If the line stood at offset 0 and read
  // refresh-token=rt-gwa-r2, its newline would be at 23 and the value 23 - 0 - 14 = 9 characters
  // long.
  const std::string rotated = held.substr(at + 14, held.find('\n', at) - at - 14);
  // This request still carries the configured rt-gwa-1, so the rotated token can only come from
  // the file.
  inet::TokenRequest r = Request("rotate");
  // Without renew the token just held could serve the call, and no refresh token would be sent at
  // all.
  r.renew = true;
  ASSERT_EQ(Fresh(r, &token, &detail, &refreshed), 0) << detail;
  const std::string requests = server_.Requests();
  // The newline in the search ends the value, so a longer token that merely begins the same does
  // not match.
  EXPECT_NE(requests.find("refresh_token=" + rotated + "\n"), std::string::npos) << requests;
  // The endpoint takes only the newest one now; the engine keeps sending it.
  ASSERT_EQ(Fresh(r, &token, &detail, &refreshed), 0) << detail;
}

}  // namespace
