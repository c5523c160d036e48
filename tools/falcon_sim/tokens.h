// OAuth2 bearer tokens handed out by the token endpoint: random, each with an expiry on the
// simulator clock and an ordinal (1 for the first issued) that the request log shows in place
// of the secret token. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace falcon_sim {

enum class TokenState { kValid, kMissing, kUnknown, kExpired };

struct TokenCheck {
  TokenState state = TokenState::kMissing;
  int64_t ordinal = 0;     // the token's ordinal when known
  std::string client_id;   // who obtained it, when valid
  std::string member_cid;  // the member tenant it works in, when valid ("" the client's own)
};

std::string_view TokenStateName(TokenState state);

class TokenStore {
 public:
  // A new token for `client_id`, valid for `lifetime_seconds` from `now`, bound to the member
  // tenant `member_cid` ("" the client's own tenant).
  std::string Issue(const std::string& client_id, const std::string& member_cid, int64_t now,
                    int64_t lifetime_seconds);
  // Checks an Authorization header value ("Bearer <token>").
  TokenCheck Check(std::string_view authorization, int64_t now) const;
  // Makes every token issued so far unknown.
  void RevokeAll();
  int64_t IssuedCount() const;

 private:
  struct Entry {
    int64_t ordinal;
    int64_t expires_at;
    std::string client_id;
    std::string member_cid;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> tokens_;
  int64_t issued_ = 0;
};

}  // namespace falcon_sim
