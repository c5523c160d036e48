// Client creation, the token request and the 10-minute token renewal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_fixture.h"

namespace zf::testing {
namespace {

using crowdstrike::Client;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Creates real clients against a scripted HTTP server and checks what they send and which token
// they end up holding. Creation sends the token request itself, so the server's answer is scripted
// before the client is made. Later tokens come from a background renewal that waits on the fake
// clock: a test first waits until the renewal is parked on that clock, then advances ten minutes,
// then polls for the result, because the new token arrives on another thread. Clients that outlive
// a check are kept in the fixture's client_, whose teardown stops the renewal before the clocks
// and the log are destroyed.
TEST_F(ClientTest, TokenRequestSendsEncodedFormAndStoresToken) {
  auto config = Config();
  config.client_id = "id/1";
  config.client_secret = "a&b+c d=e%";
  server_.Script("POST", "/oauth2/token", {{200, TokenAnswer("tok-1")}});

  auto client = Client::NewClient(config, Deps());
  ASSERT_TRUE(client.has_value()) << client.error().message();
  client_ = *client;

  EXPECT_EQ(client_->Token(), "tok-1");
  EXPECT_EQ(client_->config().token, "tok-1");
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/oauth2/token");
  EXPECT_EQ(r.body,
            "client_id=id%2F1&client_secret=a%26b%2Bc+d%3De%25&grant_type=client_credentials");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("User-Agent"), "zorvik-curatedfeed/1.0");
  EXPECT_FALSE(r.HasHeader("Authorization"));
}

TEST_F(ClientTest, CloudIsUsedExactlyAsConfigured) {
  auto config = Config();
  // The path is appended to the configured cloud without tidying slashes, so a trailing "/" yields
  // "//oauth2/token". The server is scripted for that doubled slash, and a client that normalised
  // the URL would miss the script.
  config.cloud += "/";
  server_.Script("POST", "//oauth2/token", {{200, TokenAnswer("tok-1")}});
  auto client = Client::NewClient(config, Deps());
  ASSERT_TRUE(client.has_value()) << client.error().message();
  client_ = *client;
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].target, "//oauth2/token");
}

// One token answer and its outcome. An empty token selects the failure branch of the test, so a
// success case must name a non-empty token and may leave error empty.
struct TokenAnswerCase {
  const char* name;
  int status;
  std::string body;
  std::string token;  // expected token, or empty when the creation fails
  std::string error;  // expected error text, or its beginning when it ends with "..."
};

class TokenAnswerTest : public ClientTest, public ::testing::WithParamInterface<TokenAnswerCase> {};

// Runs creation once per table row. The request count is checked before the branches, so it holds
// for accepted and rejected answers alike.
TEST_P(TokenAnswerTest, EvaluatesTheAnswer) {
  const auto& c = GetParam();
  server_.Script("POST", "/oauth2/token", {{c.status, c.body}});
  auto client = Client::NewClient(Config(), Deps());
  // One request: the client itself never repeats a token request.
  EXPECT_EQ(server_.Requests().size(), 1u);
  if (!c.token.empty()) {
    ASSERT_TRUE(client.has_value()) << client.error().message();
    // Handing the client to the fixture lets its teardown end the renewal in the required order.
    client_ = *client;
    EXPECT_EQ(client_->Token(), c.token);
    return;
  }
  ASSERT_FALSE(client.has_value());
  if (c.error.ends_with("...")) {
    // Dropping the three dots leaves the fixed prefix. The size check then demands at least one
    // more character, so the parser's own detail must follow the prefix without the test pinning
    // its wording.
    EXPECT_THAT(client.error().message(), StartsWith(c.error.substr(0, c.error.size() - 3)));
    EXPECT_GT(client.error().message().size(), c.error.size() - 3);
  } else {
    EXPECT_EQ(client.error().message(), c.error);
  }
  // Even the failures with a fixed text must carry the underlying error as their cause.
  ASSERT_NE(client.error().cause(), nullptr);
}

// The rows separate three stages. The status is judged first: 400 fails although its body holds a
// usable token, while 200 and 201 both pass. Then the body must parse as one JSON object or null,
// so an array or a trailing "x" is an unmarshalling error. Last, access_token must be a string
// under exactly that key; a number, null or "Access_Token" counts as not found. The name field
// becomes the test suffix, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Answers, TokenAnswerTest,
    ::testing::Values(
        TokenAnswerCase{"Status200", 200, TokenAnswer("abc"), "abc", ""},
        TokenAnswerCase{"Status201", 201, TokenAnswer("def"), "def", ""},
        TokenAnswerCase{"OtherMembersIgnored", 200, R"({"x":[1,{"y":null}],"access_token":"t"})",
                        "t", ""},
        TokenAnswerCase{
            "Status400", 400, TokenAnswer("abc"), "",
            "could not authenticate: unexpected response code while request Token: 400"},
        TokenAnswerCase{
            "Status500NotRetried", 500, "", "",
            "could not authenticate: unexpected response code while request Token: 500"},
        TokenAnswerCase{"TokenIsNumber", 200, R"({"access_token":12345})", "",
                        "could not authenticate: token not found in Token response"},
        TokenAnswerCase{"TokenIsNull", 200, R"({"access_token":null})", "",
                        "could not authenticate: token not found in Token response"},
        TokenAnswerCase{"TokenMissing", 200, R"({"token":"abc"})", "",
                        "could not authenticate: token not found in Token response"},
        TokenAnswerCase{"TokenKeyCaseDiffers", 200, R"({"Access_Token":"abc"})", "",
                        "could not authenticate: token not found in Token response"},
        TokenAnswerCase{"DocumentNull", 200, "null", "",
                        "could not authenticate: token not found in Token response"},
        TokenAnswerCase{"NotJson", 200, "<html>", "",
                        "could not authenticate: error while unmarshalling Token: ..."},
        TokenAnswerCase{"EmptyBody", 200, "", "",
                        "could not authenticate: error while unmarshalling Token: ..."},
        TokenAnswerCase{"TrailingGarbage", 200, TokenAnswer("abc") + "x", "",
                        "could not authenticate: error while unmarshalling Token: ..."},
        TokenAnswerCase{"NotAnObject", 200, R"(["access_token"])", "",
                        "could not authenticate: error while unmarshalling Token: ..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, TransportFailureIsWrappedTwice) {
  // Stopping the server before creation makes the request fail without any HTTP status, a path the
  // table above cannot reach.
  server_.Stop();
  auto client = Client::NewClient(Config(), Deps());
  ASSERT_FALSE(client.has_value());
  EXPECT_THAT(client.error().message(),
              StartsWith("could not authenticate: error while requesting Token: "));
  // Error texts may be logged, so the configured secret must not appear in them.
  EXPECT_THAT(client.error().message(), Not(HasSubstr("client-secret")));
  // The client itself does not pause; only the request layer waited between its attempts.
  EXPECT_TRUE(Pauses().empty());
}

// Follows two renewals in a row, the second answered with 201, to show that the wait is started
// again after a success.
TEST_F(ClientTest, RenewalEveryTenMinutesReplacesToken) {
  MakeClient();
  // Scripted after MakeClient, which sets its own answer for the same path, and before the clock
  // moves, so the renewals find these two answers in order.
  server_.Script("POST", "/oauth2/token",
                 {{200, TokenAnswer("tok-2")}, {201, TokenAnswer("tok-3")}});

  // The renewal thread must already be waiting before time advances, since its wait is a duration
  // counted from when it starts. The recording clock notes the duration before it blocks, so the
  // 600s entry is certain to be there afterwards.
  clock_.fake.AwaitWaiters(1);
  EXPECT_EQ(clock_.Waits(), std::vector<std::chrono::nanoseconds>{600s});
  EXPECT_EQ(server_.Requests().size(), 1u);
  clock_.fake.AdvanceBackground(10min);
  ASSERT_TRUE(Eventually([&] { return client_->Token() == "tok-2"; }));

  clock_.fake.AwaitWaiters(1);
  clock_.fake.AdvanceBackground(10min);
  ASSERT_TRUE(Eventually([&] { return client_->Token() == "tok-3"; }));

  auto requests = server_.Requests("POST", "/oauth2/token");
  // One request from creation and two from the renewals. Comparing the last body with the first
  // shows that a renewal sends the same credentials form.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].body, requests[0].body);
  // A successful renewal is not logged; the renewal never sleeps in the caller's flow.
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(Pauses().empty());
  // The creation-time settings are not touched by the renewal.
  EXPECT_EQ(client_->config().token, "tok-1");
}

// A 503 uses up the first scripted answer and is not repeated within the same renewal; otherwise
// the second answer would deliver tok-2 without another ten minutes passing.
TEST_F(ClientTest, FailedRenewalIsLoggedAndKeepsPreviousToken) {
  MakeClient();
  server_.Script("POST", "/oauth2/token", {{503, "down"}, {200, TokenAnswer("tok-2")}});

  clock_.fake.AwaitWaiters(1);
  clock_.fake.AdvanceBackground(10min);
  // The token does not change on failure, so the log entry is the signal that the renewal has
  // finished its attempt.
  ASSERT_TRUE(Eventually([&] { return !EntriesAt("error").empty(); }));
  EXPECT_EQ(EntriesAt("error"),
            std::vector<std::string>{"Failed to refresh auth token\t{\"error\": \"unexpected "
                                     "response code while request Token: 503\"}"});
  EXPECT_EQ(client_->Token(), "tok-1");

  // The next step, 10 minutes later, succeeds again.
  clock_.fake.AwaitWaiters(1);
  clock_.fake.AdvanceBackground(10min);
  ASSERT_TRUE(Eventually([&] { return client_->Token() == "tok-2"; }));
  EXPECT_EQ(clock_.Waits(), Seconds({600, 600, 600}));
}

TEST_F(ClientTest, DestroyingClientStopsWaitingRenewal) {
  MakeClient();
  // Makes sure the renewal is really blocked, so that the reset has to interrupt a wait in
  // progress.
  clock_.fake.AwaitWaiters(1);
  client_.reset();  // must return although the timer never fires
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// Both clients share the server, the logger and the clock, so a token leaking from one to the
// other would show here.
TEST_F(ClientTest, ClientsRenewIndependently) {
  MakeClient();
  server_.Script("POST", "/oauth2/token", {{200, TokenAnswer("other")}});
  auto second = Client::NewClient(Config(), Deps());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->Token(), "other");
  EXPECT_EQ(client_->Token(), "tok-1");
  // Both renewals must be parked before one client is destroyed; the advance then reaches the
  // survivor alone.
  clock_.fake.AwaitWaiters(2);
  second->reset();
  server_.Script("POST", "/oauth2/token", {{200, TokenAnswer("tok-2")}});
  clock_.fake.AdvanceBackground(10min);
  ASSERT_TRUE(Eventually([&] { return client_->Token() == "tok-2"; }));
  // Two creations plus one renewal. A fourth request would mean that the destroyed client had
  // still renewed.
  EXPECT_EQ(server_.Requests().size(), 3u);
}

}  // namespace
}  // namespace zf::testing
