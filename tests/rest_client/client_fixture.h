// The shared fixture of the request-layer tests: a RestClient on a FakeClock whose retry
// lines go to a temporary file, loopback servers that are stopped cleanly at the end, and a
// gate that holds slow handlers until the test is over.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "rest_client/connection_pool.h"
#include "rest_client/rest_client.h"
#include "support/fake_clock.h"
#include "test_servers.h"

namespace zf::rest {

using Sleeps = std::vector<std::chrono::nanoseconds>;

// A per-attempt limit below one second, which SetTimeout's whole seconds cannot express.
inline APIOptions TimeLimit(Duration limit) {
  return [limit](APIParams& p) { p.timeout = limit; };
}

inline std::string ReadAll(BodyStream& stream, std::size_t chunk = 4096) {
  std::string out;
  std::string buffer(chunk, '\0');
  while (true) {
    auto n = stream.Read(buffer.data(), buffer.size());
    EXPECT_TRUE(n.has_value()) << n.error().message();
    if (!n || *n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() : retry_file_(std::tmpfile()), client_(clock_, retry_file_) {}
  ~ClientFixture() override {
    // Slow handlers may finish and idle keep-alive connections go away, so the servers stop
    // at once.
    gate_.Open();
    client_.CloseIdleConnections();
    servers_.clear();
    std::fclose(retry_file_);
  }

  testing::HttpTestServer& Server(const testing::TlsCerts* certs = nullptr) {
    return *servers_.emplace_back(std::make_unique<testing::HttpTestServer>(certs));
  }

  std::string RetryOutput() {
    std::fflush(retry_file_);
    std::rewind(retry_file_);
    std::string text;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, retry_file_))
      text.append(buffer, n);
    std::fseek(retry_file_, 0, SEEK_END);
    return text;
  }

  FakeClock clock_;
  std::FILE* retry_file_;
  RestClient client_;
  testing::Gate gate_;
  std::vector<std::unique_ptr<testing::HttpTestServer>> servers_;
};

}  // namespace zf::rest
