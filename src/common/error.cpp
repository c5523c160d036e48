/*
 * Builds error values whose chain of causes can still be searched by kind after wrapping.
 */
#include "common/error.h"

namespace zf {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::Wrap(std::string_view format, const Error& cause) {
  std::string text;
  if (auto pos = format.find("%w"); pos != std::string_view::npos) {
    text.reserve(format.size() + cause.message().size());
    text.append(format.substr(0, pos)).append(cause.message()).append(format.substr(pos + 2));
  } else {
    text = format;
  }
  // The wrapper itself is kGeneric; a wrapped timeout is still found because Is walks the causes.
  Error wrapped(std::move(text));
  wrapped.cause_ = std::make_shared<const Error>(cause);
  return wrapped;
}

bool Error::Is(ErrorKind kind) const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

}  // namespace zf
