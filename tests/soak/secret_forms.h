#pragma once
// A secret and the forms in which it could leak: as it is, in hexadecimal (either case) and in
// base64 (standard and URL-safe alphabets, at each of the three alignments it could have inside a
// longer encoded text).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaveil::test {

class SecretForms {
 public:
  explicit SecretForms(std::string secret);

  // A fresh value for one run: a fixed prefix and 128 random bits in hexadecimal.
  static std::string randomToken();

  const std::string& secret() const { return forms_.front().text; }
  // The name of a form that occurs in `text` ("raw", "hex", "base64+1", ...), if any does.
  std::optional<std::string> findIn(std::string_view text) const;

 private:
  struct Form {
    std::string name;
    std::string text;
  };
  std::vector<Form> forms_;
};

}  // namespace lumaveil::test
