/*
 * Builds errors as a chain: a wrapper holds its cause through a shared pointer to a const Error,
 * and the sentinel test walks from the outermost error inwards.
 */
#include "common/error.h"

#include <utility>

namespace tidewell {

Error::Error(std::string message) : message_(std::move(message)) {}

// Keeps the sentinel's address, so the sentinel must outlive the error and its copies.
Error::Error(const Sentinel& sentinel) : message_(sentinel.text), sentinel_(&sentinel) {}

Error Error::wrap(std::string_view context, Error cause) {
  std::string message;
  message.reserve(context.size() + 2 + cause.message().size());
  message.append(context).append(": ").append(cause.message());
  return withCause(std::move(message), std::move(cause));
}

Error Error::withCause(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Error::is(const Sentinel& sentinel) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->sentinel_ == &sentinel) return true;
  }
  return false;
}

}  // namespace tidewell
