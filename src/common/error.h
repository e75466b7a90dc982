// Error values and Result<T>.
//
// Failures travel as values: Result<T> is a std::expected<T, Error> that
// must not be ignored. An Error
// has a message and an optional cause. Wrapping keeps the cause reachable, so
// a caller can recognise a sentinel deep inside a chain:
//
//   Result<Job> r = repo.GetByID(id);
//   if (!r && r.error().is(db::kNoRows)) ...        // not found
//   return std::unexpected(Error::wrap("fetching sync pair", r.error()));
//
// Sentinels are named constants compared by identity, never by text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tidewell {

// A named error condition. Define one per condition as a namespace-scope
// constant; Error::is compares addresses, so two sentinels with the same text
// stay distinct.
struct Sentinel {
  std::string_view text;
};

class Error {
 public:
  // A fresh error with its own message and no cause.
  explicit Error(std::string message);
  // The sentinel itself, with the sentinel's text as message.
  Error(const Sentinel& sentinel);  // NOLINT(google-explicit-constructor)

  // "<context>: <cause's message>", keeping `cause` reachable.
  static Error wrap(std::string_view context, Error cause);
  // An error with a complete message of the caller's making that still
  // carries `cause`, for formats where the cause is not at the end
  // ("%w: job %d is already running").
  static Error withCause(std::string message, Error cause);

  const std::string& message() const { return message_; }
  // The wrapped error, or null.
  const Error* cause() const { return cause_.get(); }
  // True when this error or any error in its cause chain is `sentinel`.
  bool is(const Sentinel& sentinel) const;

 private:
  std::string message_;
  const Sentinel* sentinel_ = nullptr;
  std::shared_ptr<const Error> cause_;
};

// std::expected<T, Error> that must not be ignored: dropping a Result on the
// floor is a compiler warning (an error with TIDEWELL_WERROR). A caller that
// means to ignore a failure says so with a cast to void.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

// Shorthand for returning a failure: `return Fail("bad input")`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace tidewell
