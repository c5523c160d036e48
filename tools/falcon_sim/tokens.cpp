/*
 * Issues random bearer tokens into a mutex-guarded map and checks header values against it,
 * keeping expired entries until RevokeAll so that Check can tell expired from unknown.
 */
#include "tokens.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace falcon_sim {

std::string_view TokenStateName(TokenState state) {
  switch (state) {
    case TokenState::kValid:
      return "valid";
    case TokenState::kMissing:
      return "missing";
    case TokenState::kUnknown:
      return "unknown";
    case TokenState::kExpired:
      return "expired";
  }
  return "unknown";
}

std::string TokenStore::Issue(const std::string& client_id, const std::string& member_cid,
                              int64_t now, int64_t lifetime_seconds) {
  unsigned char bytes[32];
  // Runs before the lock and the count, so a failure throws without using up an ordinal.
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) throw std::runtime_error("no random bytes");
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string token = "fsim.";
  // The remainder by 62 keeps the index on the 62 characters and off the closing zero byte.
  for (unsigned char b : bytes) token.push_back(kAlphabet[b % 62]);
  std::lock_guard lock(mutex_);
  // The clock is in microseconds: a lifetime of 60 seconds adds 60,000,000.
  tokens_[token] = Entry{++issued_, now + lifetime_seconds * 1'000'000, client_id, member_cid};
  return token;
}

TokenCheck TokenStore::Check(std::string_view authorization, int64_t now) const {
  constexpr std::string_view kScheme = "bearer ";
  TokenCheck result;
  if (authorization.empty()) return result;
  // A header is present from here on, so the early returns below report unknown, not missing.
  result.state = TokenState::kUnknown;
  if (authorization.size() <= kScheme.size()) return result;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return result;
  }
  std::string token(authorization.substr(kScheme.size()));
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return result;
  result.ordinal = it->second.ordinal;
  // The moment of expiry already counts as expired. Such a result carries the ordinal but no
  // client.
  if (now >= it->second.expires_at) {
    result.state = TokenState::kExpired;
    return result;
  }
  result.state = TokenState::kValid;
  result.client_id = it->second.client_id;
  result.member_cid = it->second.member_cid;
  return result;
}

void TokenStore::RevokeAll() {
  std::lock_guard lock(mutex_);
  // issued_ is kept, so later tokens do not repeat an ordinal.
  tokens_.clear();
}

int64_t TokenStore::IssuedCount() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

}  // namespace falcon_sim
