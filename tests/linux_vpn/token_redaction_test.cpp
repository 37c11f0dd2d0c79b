// Redaction of the token in a provider message's JSON text: every byte but the token's value kept.

#include "bundle/packet_tunnel/token_redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaveil::test {
namespace {

using linux_platform::redactTokenMembers;

TEST(TokenRedactionTest, ReplacesTheValueOfEveryTokenMemberAndKeepsTheRest) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {R"({"cmd": "settoken", "token": "abc", "uid": "u"})",
       R"({"cmd": "settoken", "token": "<redacted>", "uid": "u"})"},
      // Spacing as sent, odd or not.
      {"{ \"token\" :\t\"abc\" }", "{ \"token\" :\t\"<redacted>\" }"},
      // Any value, quotes and escapes inside it included.
      {R"({"token": "a\"b\\c"})", R"({"token": "<redacted>"})"},
      {R"({"token": 12, "x": null})", R"({"token": "<redacted>", "x": null})"},
      {R"({"token": {"token": "inner", "a": [1]}})", R"({"token": "<redacted>"})"},
      // At any depth, and with the key written with an escape.
      {R"({"a": [{"token": "x"}, {"b": {"token": "y"}}]})",
       R"({"a": [{"token": "<redacted>"}, {"b": {"token": "<redacted>"}}]})"},
      {R"({"tok\u0065n": "x"})", R"({"tok\u0065n": "<redacted>"})"},
      // Not a token member: left alone.
      {R"({"cmd": "token", "tokens": "x", "note": "\"token\": \"y\""})",
       R"({"cmd": "token", "tokens": "x", "note": "\"token\": \"y\""})"},
      {R"(["token", "x"])", R"(["token", "x"])"},
      // Not JSON: nothing can be told apart, so nothing is kept.
      {R"({"token": "abc")", "<redacted>"},
      {"token=abc", "<redacted>"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redactTokenMembers(c.text), c.redacted) << c.text;
  }
}

TEST(TokenRedactionTest, TooDeepToSearchIsRedactedWhole) {
  const std::string deep = std::string(300, '[') + R"({"token": "x"})" + std::string(300, ']');
  EXPECT_EQ(redactTokenMembers(deep), "<redacted>");
  const std::string shallow = std::string(100, '[') + R"({"token": "x"})" + std::string(100, ']');
  EXPECT_EQ(redactTokenMembers(shallow),
            std::string(100, '[') + R"({"token": "<redacted>"})" + std::string(100, ']'));
}

}  // namespace
}  // namespace lumaveil::test
