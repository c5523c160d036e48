// Error values that keep their cause, and the result types built on them.
//
// An operation that can fail returns `Status` (nothing on success) or `Result<T>`. A caller
// that passes a failure on wraps it in a short context text: Error::Wrap("could not
// authenticate: %w", cause) yields the text "could not authenticate: " followed by the cause's
// text, and keeps the cause reachable so that callers further up can still ask what went
// wrong underneath (for example whether a request timed out).
//
// Callers decide what happened by an error's kind, never by its text: the code that creates an
// error names its kind (ErrorKind below), and the predicates ask whether the error or any error
// it wraps is of that kind. The texts are for people and logs only.
//
// Errors are immutable values; copies share their cause chain. Safe to pass between threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zf {

enum class ErrorKind {
  kGeneric,         // nothing any caller acts on beyond reporting it
  kTimeout,         // a time limit ran out (connect limit, per-attempt limit, read timeout)
  kTenantFull,      // Falcon takes no more indicators: the tenant's total limit is reached
  kNotFound,        // Falcon answered that the thing asked about does not exist
  kAuthentication,  // Falcon refused the credentials or the token (status 401)
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kGeneric);

  // Wraps `cause`: the text is `format` with its first "%w" replaced by the cause's text
  // (or `format` followed by nothing when it has no "%w").
  static Error Wrap(std::string_view format, const Error& cause);

  const std::string& message() const noexcept { return message_; }
  ErrorKind kind() const noexcept { return kind_; }
  // The wrapped error, or nullptr.
  const Error* cause() const noexcept { return cause_.get(); }
  // True when this error or any error it wraps is of `kind`.
  bool Is(ErrorKind kind) const noexcept;
  bool IsTimeout() const noexcept { return Is(ErrorKind::kTimeout); }
  bool IsTenantFull() const noexcept { return Is(ErrorKind::kTenantFull); }
  bool IsNotFound() const noexcept { return Is(ErrorKind::kNotFound); }
  bool IsAuthentication() const noexcept { return Is(ErrorKind::kAuthentication); }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kGeneric;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kGeneric) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> FailWrap(std::string_view format, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(format, cause));
}

}  // namespace zf
