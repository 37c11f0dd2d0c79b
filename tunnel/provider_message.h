#pragma once
// Composes the provider messages that carry setting changes to the running tunnel extension.
//
// The extension reads them with a fixed layout, so the text is exact: the "cmd" member first,
// one space after the colon that follows "cmd" and after each comma, no other whitespace:
//   {"cmd": "setforce", "state":"on"}
// Every value is a JSON string escaped as JSON requires; non-ASCII text passes through as UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumaveil {

class ProviderMessage {
 public:
  // A member name and its value; an absent value is written as the string "(null)".
  using Member = std::pair<std::string, std::optional<std::string>>;

  static std::string compose(std::string_view command, const std::vector<Member>& members);
};

}  // namespace lumaveil
