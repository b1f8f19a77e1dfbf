// The JSON records exchanged with YouTrack (see platform/json_record.hpp for the rules).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_record.hpp"

namespace vexil_client::models {

using Json = platform::json::Json;

// The short reference to a user embedded in comments, work items, attachments, activities, articles.
struct Author {
  std::string login;
  std::string full_name;  // "fullName"
};

// One entry of an issue's customFields; `value` is kept exactly as YouTrack sent it.
struct CustomField {
  std::string name;
  Json value;
};

}  // namespace vexil_client::models

template <>
struct platform::json::Descriptor<vexil_client::models::Author> {
  using R = vexil_client::models::Author;
  static constexpr std::string_view name = "Author";
  static constexpr auto fields = std::tuple{
      field("login", &R::login, Mode::null_tolerant),
      field("fullName", &R::full_name, Mode::null_tolerant),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::CustomField> {
  using R = vexil_client::models::CustomField;
  static constexpr std::string_view name = "CustomField";
  static constexpr auto fields = std::tuple{
      field("name", &R::name, Mode::required),
      field("value", &R::value, Mode::any),
  };
};
