// Error values with a chain of causes.
//
// Failures travel as exceptions derived from platform::Error. A step adds context with
// with_context("create issue", ...), which rethrows the failure nested under a new message;
// report() prints the chain the way the command line shows it:
//
//   Error: create issue
//
//   Caused by:
//       HTTP 401 from https://yt.example/api/issues: {...}
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The one base of the system's typed errors. Catch the derived type you react to, not this.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), m_cause(std::move(cause)) {}

  // The error this one was caused by, or null.
  const std::exception_ptr& cause() const noexcept { return m_cause; }

 protected:
  void set_cause(std::exception_ptr cause) noexcept { m_cause = std::move(cause); }

 private:
  std::exception_ptr m_cause;
};

// A plain message with no type of its own: a context line, or a library's description of a failure.
class MessageError : public Error {
 public:
  using Error::Error;
};

// The messages of an error's causes, outermost first (the error's own message is not included).
std::vector<std::string> causes_of(const std::exception& error);

// The same for an exception_ptr; an exception of unknown type contributes "unknown error".
std::vector<std::string> messages_of(const std::exception_ptr& error);

// "Error: <message>", then, when there are causes, an empty line, "Caused by:" and the causes
// (four blanks before a single cause, "    0: " style numbering before several). Ends with "\n".
std::string report(const std::exception& error);

// Runs f; a failure is rethrown nested under a MessageError holding `context`.
template <class F>
decltype(auto) with_context(std::string_view context, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    std::throw_with_nested(MessageError(std::string(context)));
  }
}

}  // namespace platform
