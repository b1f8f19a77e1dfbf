/*
 * Keeps a string whose buffer is zeroed before it is replaced, destroyed or left behind by a move;
 * every such path ends in wipe_string.
 */
#include "platform/secret.hpp"

#include <cstring>
#include <utility>

namespace platform {

// Resizing to the full capacity needs no reallocation and brings leftover bytes beyond the current
// length into the range that gets zeroed.
void wipe_string(std::string& value) noexcept {
  value.resize(value.capacity());
  explicit_bzero(value.data(), value.size());
  value.clear();
}

SecretString::SecretString(std::string value) : m_value(std::move(value)) { wipe_string(value); }

SecretString::SecretString(SecretString&& other) noexcept : m_value(std::move(other.m_value)) { other.wipe(); }

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    wipe();
    m_value = other.m_value;
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe();
    m_value = std::move(other.m_value);
    other.wipe();
  }
  return *this;
}

SecretString::~SecretString() { wipe(); }

void SecretString::assign(std::string value) {
  wipe();
  m_value = std::move(value);
  wipe_string(value);
}

void SecretString::wipe() noexcept { wipe_string(m_value); }

}  // namespace platform
