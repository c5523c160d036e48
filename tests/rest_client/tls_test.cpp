/*
 * Checks over real loopback TLS when the REST client accepts a server certificate and when it
 * refuses one. Each test generates certificates, starts a one-route HTTPS server through the
 * fixture and requests /x, with trust coming from environment variables or from the call's own TLS
 * settings. The fixture clears the CA-bundle variables first and restores them after the test.
 */
#include <gtest/gtest.h>

#include "client_fixture.h"

namespace zf::rest {
namespace {

using testing::ScopedEnv;
using testing::TlsCertOptions;
using testing::TlsCerts;

class TlsTest : public ClientFixture {
 protected:
  // The CA-bundle variables of the test environment must not decide the outcome.
  ScopedEnv no_bundle_{"CURL_CA_BUNDLE", std::nullopt};
  ScopedEnv no_file_{"SSL_CERT_FILE", std::nullopt};
  ScopedEnv no_dir_{"SSL_CERT_DIR", std::nullopt};

  testing::HttpTestServer& TlsServer(const TlsCerts& certs) {
    auto& server = Server(&certs);
    server.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure", "text/plain");
    });
    // The route is registered before Start(), which returns once the server is running, so callers
    // can send requests at once.
    server.Start();
    return server;
  }
};

TEST_F(TlsTest, UntrustedServerIsRefusedUntilItsCaIsTrusted) {
  TlsCerts certs;
  auto& server = TlsServer(certs);

  auto refused = client_.RequestApi(server.Url("/x"), {SetRetryCount(1)});
  EXPECT_EQ(refused.status, -1);
  // Stops the test here when there is no error, because the next lines dereference it.
  ASSERT_TRUE(refused.err.has_value());
  EXPECT_FALSE(refused.err->IsTimeout());
  EXPECT_NE(refused.err->message().find("certificate"), std::string::npos)
      << refused.err->message();

  // Each variable is set alone, as `trust` is undone at the end of its pass. The same client_ was
  // refused just before, so a trust decision kept from that call would fail here.
  for (const char* variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    SCOPED_TRACE(variable);
    ScopedEnv trust(variable, certs.ca_file());
    auto by_ip = client_.RequestApi(server.Url("/x"), {});
    EXPECT_EQ(by_ip.status, 200);
    EXPECT_EQ(by_ip.body, "secure");
    EXPECT_EQ(client_.RequestApi(server.Url("/x", "localhost"), {}).status, 200);
  }
  // Trust granted by a variable ends with it.
  EXPECT_EQ(client_.RequestApi(server.Url("/x"), {SetRetryCount(1)}).status, -1);
}

TEST_F(TlsTest, CallTlsSettingsReplaceTheTrustStore) {
  TlsCerts certs;
  TlsCerts other;
  auto& server = TlsServer(certs);

  auto own_ca = client_.RequestApi(server.Url("/x"),
                                   {SetTlsConfig({.ca_file = certs.ca_file(), .ca_path = ""})});
  EXPECT_EQ(own_ca.status, 200);
  // The later SetTlsConfig has to take effect for this request to succeed.
  auto own_dir = client_.GetBody(
      server.Url("/x"), {SetTlsConfig({.ca_file = "", .ca_path = ""}),
                         SetTlsConfig({.ca_file = certs.ca_file(), .ca_path = certs.dir()})});
  EXPECT_EQ(own_dir.status, 200);

  // The variable trusts the server, but the call's own CA list does not.
  ScopedEnv trust("SSL_CERT_FILE", certs.ca_file());
  auto wrong_ca = client_.RequestApi(
      server.Url("/x"),
      {SetRetryCount(1), SetTlsConfig({.ca_file = other.ca_file(), .ca_path = ""})});
  EXPECT_EQ(wrong_ca.status, -1);
}

TEST_F(TlsTest, CertificateForAnotherNameIsRefused) {
  TlsCerts certs(TlsCertOptions{.dns_names = {"other.example"}, .ip_addresses = {}});
  auto& server = TlsServer(certs);
  ScopedEnv trust("SSL_CERT_FILE", certs.ca_file());
  auto r = client_.RequestHeader(server.Url("/x"), {SetRetryCount(1)});
  EXPECT_EQ(r.status, -1);
  ASSERT_TRUE(r.err.has_value());
  // The expected prefix stops before the port, which the system picks on each run.
  EXPECT_TRUE(r.err->message().starts_with(
      "error while fetching data from endpoint : Get \"https://127.0.0.1:"))
      << r.err->message();
}

}  // namespace
}  // namespace zf::rest
