// The messages of a failure's cause chain, for comparing a whole chain in one expectation.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace test_support {

// The messages of the error thrown by f, outermost first; empty when nothing was thrown.
template <class F>
std::vector<std::string> error_chain(F&& f) {
  try {
    f();
  } catch (...) {
    return platform::messages_of(std::current_exception());
  }
  return {};
}

}  // namespace test_support
