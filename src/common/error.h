// Error values that keep their cause, and the result types built on them.
//
// An operation that can fail returns `Status` (nothing on success) or `Result<T>`. A caller
// that passes a failure on wraps it in a short context text: Error::Wrap("could not
// authenticate: %w", cause) yields the text "could not authenticate: " followed by the cause's
// text, and keeps the cause reachable so that callers further up can still ask what went
// wrong underneath (for example whether a request timed out).
//
// Errors are immutable values; copies share their cause chain. Safe to pass between threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zf {

enum class ErrorKind {
  kGeneric,
  kTimeout,  // a time limit ran out (connect limit, per-attempt limit, read timeout)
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
  // True when this error or any error it wraps is a timeout.
  bool IsTimeout() const noexcept;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kGeneric;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> FailWrap(std::string_view format, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(format, cause));
}

}  // namespace zf
