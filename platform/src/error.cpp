/*
 * Turns a chain of exceptions into text, outermost first. next_of() finds one link, collect()
 * follows the links by rethrowing each, and report() lays the messages out for a reader.
 */
#include "platform/error.hpp"

#include <fmt/format.h>

namespace platform {
namespace {

// The next link of the chain: the cause of a platform::Error, or what std::throw_with_nested kept.
std::exception_ptr next_of(const std::exception& error) {
  // A platform::Error without a cause falls through to the nested_exception check.
  if (const auto* own = dynamic_cast<const Error*>(&error); own != nullptr && own->cause()) {
    return own->cause();
  }
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) {
    return nested->nested_ptr();
  }
  return nullptr;
}

void collect(std::exception_ptr next, std::vector<std::string>& out) {
  // A chain is short; the bound only guards against a cycle built by mistake.
  for (int depth = 0; next && depth < 64; ++depth) {
    try {
      std::rethrow_exception(next);
    } catch (const std::exception& e) {
      out.emplace_back(e.what());
      // The handler keeps e alive while next is overwritten. An exception not derived from
      // std::exception has no link to follow, so it ends the chain.
      next = next_of(e);
    } catch (...) {
      out.emplace_back("unknown error");
      next = nullptr;
    }
  }
}

// Each line of text ends in a newline, and lines after the first start with continuation instead
// of prefix. "a\nb" with prefix "    0: " gives "    0: a" and then "b" indented by seven spaces.
void append_indented(std::string& out, const std::string& prefix, std::string_view text,
                     std::string_view continuation) {
  out += prefix;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out.append(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    out += '\n';
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
    out += continuation;
  }
}

}  // namespace

std::vector<std::string> causes_of(const std::exception& error) {
  std::vector<std::string> out;
  // Starts at the link after error, so its own message is left out; messages_of() includes it.
  collect(next_of(error), out);
  return out;
}

std::vector<std::string> messages_of(const std::exception_ptr& error) {
  std::vector<std::string> out;
  collect(error, out);
  return out;
}

std::string report(const std::exception& error) {
  std::string out = "Error: ";
  out += error.what();
  out += '\n';
  const std::vector<std::string> causes = causes_of(error);
  if (causes.empty()) {
    return out;
  }
  out += "\nCaused by:\n";
  // A single cause goes without a number.
  if (causes.size() == 1) {
    append_indented(out, "    ", causes.front(), "    ");
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    // The number is padded to five columns and ": " adds two, which the seven spaces of the
    // continuation match.
    append_indented(out, fmt::format("{:>5}: ", i), causes[i], "       ");
  }
  return out;
}

}  // namespace platform
