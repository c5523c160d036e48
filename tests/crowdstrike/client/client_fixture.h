// The common setup of the Falcon client tests: a scripted server, the real request layer with
// its own fake clock (so the client's pauses are seen alone), the client's fake clock, a
// captured log and helpers to make a client and read its traces.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crowdstrike/client.h"
#include "crowdstrike/metric.h"
#include "rest_client/rest_client.h"
#include "scripted_server.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace zf::testing {

using namespace std::chrono_literals;

// One ordered list of what the client did: its pauses ("pause 10s") and its log entries
// ("warn\t<message>[\t<fields>]"), so tests see whether a warning came before or after a pause.
class Trace {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class TraceOutput final : public logging::Output {
 public:
  explicit TraceOutput(Trace& trace) : trace_(trace) {}
  Status Write(std::string_view line) override {
    std::string entry(line.substr(line.find('\t') + 1));
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    trace_.Add(std::move(entry));
    return {};
  }
  Status Sync() override { return {}; }

 private:
  Trace& trace_;
};

// A FakeClock that also traces its pauses and records the durations asked of WaitFor (the
// renewal timer).
class RecordingClock final : public Clock {
 public:
  explicit RecordingClock(Trace& trace) : trace_(trace) {}
  TimePoint Now() const override { return fake.Now(); }
  void Sleep(std::chrono::nanoseconds duration) override {
    if (duration % std::chrono::seconds(1) == std::chrono::nanoseconds::zero()) {
      trace_.Add("pause " + std::to_string(duration / std::chrono::seconds(1)) + "s");
    } else {
      trace_.Add("pause " + std::to_string(duration.count()) + "ns");
    }
    fake.Sleep(duration);
    if (on_sleep) on_sleep();
  }
  bool WaitFor(std::chrono::nanoseconds duration, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(duration);
    }
    return fake.WaitFor(duration, stop);
  }
  std::vector<std::chrono::nanoseconds> Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  FakeClock fake;
  // Runs after each pause, on the pausing thread (set before the client is used).
  std::function<void()> on_sleep;

 private:
  Trace& trace_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> waits_;
};

inline std::string TokenAnswer(const std::string& token) {
  return R"({"access_token":")" + token + R"(","token_type":"bearer","expires_in":1799})";
}

// Waits (up to 10 s of real time) until `done` holds; for results of the renewal thread.
inline bool Eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

inline std::vector<std::chrono::nanoseconds> Seconds(std::initializer_list<long> values) {
  std::vector<std::chrono::nanoseconds> out;
  for (long v : values) out.push_back(std::chrono::seconds(v));
  return out;
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : null_output_(std::fopen("/dev/null", "w")), rest_(rest_clock_, null_output_) {}
  ~ClientTest() override {
    client_.reset();  // stops the renewal before the clocks and the log go
    if (null_output_ != nullptr) std::fclose(null_output_);
  }

  crowdstrike::ClientConfig Config() const {
    crowdstrike::ClientConfig config;
    config.client_id = "client-id";
    config.client_secret = "client-secret";
    config.cloud = server_.Url();
    config.connect_timeout = 60;
    return config;
  }
  crowdstrike::ClientDeps Deps() { return {rest_, logger_, clock_}; }

  // A client authenticated with the token "tok-1".
  std::shared_ptr<crowdstrike::Client>& MakeClient() {
    server_.Script("POST", "/oauth2/token", {{200, TokenAnswer("tok-1")}});
    auto client = crowdstrike::Client::NewClient(Config(), Deps());
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message());
    if (client) client_ = *client;
    return client_;
  }

  // The client's own pauses (Sleep), in order.
  std::vector<std::chrono::nanoseconds> Pauses() const { return clock_.fake.Sleeps(); }
  std::vector<std::string> Entries() const { return captured_->Entries(); }
  std::vector<std::string> Events() const { return trace_.Events(); }
  // The integer counters in the metric map, by name.
  std::map<std::string, std::int64_t> Counters() const {
    std::map<std::string, std::int64_t> out;
    for (const auto& [name, value] : metric_.Entries()) out[name] = std::get<std::int64_t>(value);
    return out;
  }
  // Lets the renewal task replace the token with `token` and waits until it has.
  void RenewTokenTo(const std::string& token) {
    server_.Script("POST", "/oauth2/token", {{200, TokenAnswer(token)}});
    clock_.fake.AwaitWaiters(1);
    clock_.fake.AdvanceBackground(std::chrono::minutes(10));
    EXPECT_TRUE(Eventually([&] { return client_->Token() == token; }));
  }
  // Log entries at `level` ("debug", "info", "warn", "error"), without the level.
  std::vector<std::string> EntriesAt(const std::string& level) const {
    std::vector<std::string> out;
    for (auto& e : Entries()) {
      if (e.starts_with(level + "\t")) out.push_back(e.substr(level.size() + 1));
    }
    return out;
  }

  ScriptedServer server_;
  Trace trace_;
  RecordingClock clock_{trace_};
  FakeClock rest_clock_;
  FakeClock log_clock_;
  std::shared_ptr<CapturedLog> captured_ = std::make_shared<CapturedLog>();
  logging::Logger logger_{
      {captured_, std::make_shared<TraceOutput>(trace_)}, logging::Level::kDebug, log_clock_};
  std::FILE* null_output_;
  rest::RestClient rest_;
  crowdstrike::Metric metric_;
  std::shared_ptr<crowdstrike::Client> client_;
};

}  // namespace zf::testing
