/*
 * Runs calls from several threads at once, some through one shared RestClient, and checks that
 * none is mixed up with another. A call's token, X-Call header, limits, scheme and method all
 * follow from its id. The server echoes what it received, and the calling thread compares the
 * answer with what it sent. Threads only collect mismatches; the main thread asserts once all have
 * been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_fixture.h"

namespace zf::rest {
namespace {

using namespace std::chrono_literals;
using testing::TlsCerts;

// The server echoes what identifies a call, so each caller can check that its answer was
// made from its own request and settings.
void AddEcho(testing::HttpTestServer& server) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    std::string id = req.get_header_value("X-Call");
    res.set_header("X-Echo", id);
    res.set_content(req.method + "|" + id + "|" + req.get_header_value("Authorization") + "|" +
                        req.get_header_value("Content-Type") + "|" + req.body,
                    "application/octet-stream");
  };
  server.server().Get("/echo", echo);
  server.server().Post("/echo", echo);
  server.server().Patch("/echo", echo);
  server.server().Delete("/echo", echo);
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Four times the 100ms limit that the slow calls set, so those calls time out before the
    // answer comes.
    std::this_thread::sleep_for(400ms);
    res.set_content("late", "text/plain");
  });
}

class ConcurrencyTest : public ClientFixture {};

TEST_F(ConcurrencyTest, ManyCallsWithDifferentSettingsStayApart) {
  TlsCerts certs;
  auto& plain = Server();
  auto& tls = Server(&certs);
  // Handlers are registered before Start, because the server's threads read the handler tables
  // without a lock.
  AddEcho(plain);
  AddEcho(tls);
  plain.Start();
  tls.Start();

  // cpp-httplib listens with a backlog of 5, so a burst of connects may see a SYN retried
  // after a second; the connect limits above leave room for that.
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 40;
  std::atomic<int> checked{0};
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  // Several threads may report at once, so the list is guarded. Collecting also lets a thread go
  // on with its remaining calls after a mismatch.
  auto fail = [&](int id, const std::string& what) {
    std::lock_guard lock(failures_mutex);
    failures.push_back("call " + std::to_string(id) + ": " + what);
  };

  auto run_thread = [&](int t) {
    // Half of the threads share the fixture's client, the others have their own.
    RestClient own(clock_, retry_file_);
    // `own` uses the same clock and retry file as client_, so the checks on both at the end cover
    // all clients.
    RestClient& client = t % 2 == 0 ? client_ : own;
    for (int i = 0; i < kCallsPerThread; ++i) {
      // Unique because i stays below 1000. Thread 1, call 9 has id 1009: over TLS since 1009 % 4
      // is 1, and a POST since 1009 % 6 is 1.
      const int id = t * 1000 + i;
      const std::string call = std::to_string(id);
      const std::string token = "tok-" + call;
      std::vector<APIOptions> opts = {SetBearerToken(token), SetHeaderFields({{"X-Call", call}}),
                                      SetTimeout(20 + id % 5), SetConnectTimeout(10 + id % 3)};
      if (id % 3 == 0) opts.push_back(SetKeepAlive(std::chrono::seconds(10 + id % 2)));
      if (id % 7 == 0) opts.push_back(SetDisableKeepAlive(true));
      // Such ids are odd, so TLS calls fall into cases 1, 3 and 5 below: POST, stream and slow
      // call. The other cases run over plain HTTP only.
      const bool secure = id % 4 == 1;
      if (secure) opts.push_back(SetTlsConfig({.ca_file = certs.ca_file(), .ca_path = ""}));
      const std::string url = (secure ? tls : plain).Url("/echo");

      switch (id % 6) {
        case 0: {
          auto r = client.RequestApi(url, opts);
          // The two trailing bars stand for an empty content type and an empty body.
          if (r.status != 200 || r.body != "GET|" + call + "|Bearer " + token + "||") {
            fail(id, "GET answered " + std::to_string(r.status) + " " + r.body);
          }
          break;
        }
        case 1: {
          // The padding varies the body from a few bytes to about 4 KB (id 4039). No content type
          // is set, so application/json has to come from the JSON payload itself.
          std::string json =
              "{\"id\":" + call + ",\"pad\":\"" + std::string(id % 5000, 'p') + "\"}";
          opts.push_back(SetMethod("post"));
          opts.push_back(SetJsonPayload(json));
          auto r = client.RequestApi(url, opts);
          if (r.body != "POST|" + call + "|Bearer " + token + "|application/json|" + json) {
            fail(id, "POST answered " + r.body.substr(0, 80));
          }
          break;
        }
        case 2: {
          std::string form = "id=" + call;
          opts.push_back(SetMethod("PATCH"));
          opts.push_back(SetPostPayload(BytesPayload(form)));
          opts.push_back(SetContentType("application/x-www-form-urlencoded"));
          auto r = client.RequestApi(url, opts);
          if (r.body !=
              "PATCH|" + call + "|Bearer " + token + "|application/x-www-form-urlencoded|" + form) {
            fail(id, "PATCH answered " + r.body);
          }
          break;
        }
        case 3: {
          auto r = client.GetBody(url, opts);
          if (!r.body) {
            fail(id, "no stream");
            break;
          }
          // A 7-byte buffer spreads the body over many reads, which leaves room for other calls to
          // interfere in between.
          std::string body = ReadAll(*r.body, 7);
          if (body != "GET|" + call + "|Bearer " + token + "||") fail(id, "stream gave " + body);
          break;
        }
        case 4: {
          auto r = client.RequestHeader(url, opts);
          // The body is not available from this call, so the id is checked through the echoed
          // header.
          if (r.status != 200 || r.headers["X-Echo"] != call) {
            fail(id, "header call gave " + std::to_string(r.status) + " " + r.headers["X-Echo"] +
                         (r.err ? r.err->message() : ""));
          }
          break;
        }
        case 5: {
          // A short limit on a slow endpoint must not disturb the calls beside it.
          opts.push_back(TimeLimit(100ms));
          auto r = client.RequestApi((secure ? tls : plain).Url("/slow"), opts);
          // This limit was pushed after SetTimeout and therefore wins. A timeout is reported as
          // status 408 with no error set.
          if (r.status != 408 || r.err) fail(id, "slow call gave " + std::to_string(r.status));
          break;
        }
      }
      // Each case leaves by `break`, also after a failure, so the counter reaches 8 * 40 = 320
      // unless a thread skipped calls.
      ++checked;
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(run_thread, t);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(checked, kThreads * kCallsPerThread);
  // GoogleTest evaluates the streamed text only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
  // A retry would wait on the fake clock and write to the retry file. Both must be untouched, so
  // even the timed-out calls ran just once.
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_EQ(RetryOutput(), "");
}

}  // namespace
}  // namespace zf::rest
