// The provider-message text: fixed layout, JSON string escaping, values opaque.

#include "tunnel/provider_message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumaveil::test {
namespace {

using namespace std::string_literals;

TEST(ProviderMessage, EscapesOnlyWhatJsonRequires) {
  const auto text =
      ProviderMessage::compose("setforce", {{"state", "q\"b\\s/\x01\x1f\b\f\n\r\t\x7f\xc3\xa9"s}});
  EXPECT_EQ(text,
            "{\"cmd\": \"setforce\", "
            "\"state\":\"q\\\"b\\\\s/\\u0001\\u001f\\b\\f\\n\\r\\t\x7f\xc3\xa9\"}");
}

// An absent value is written as the text (null), and no members leave just the command.
TEST(ProviderMessage, AbsentValuesAndNoMembers) {
  EXPECT_EQ(ProviderMessage::compose("setrule", {{"rules", std::nullopt}}),
            R"j({"cmd": "setrule", "rules":"(null)"})j");
  EXPECT_EQ(ProviderMessage::compose("setrule", {}), R"({"cmd": "setrule"})");
}

TEST(ProviderMessage, AwkwardValuesReadBackMemberForMember) {
  const std::vector<std::string> awkward = {
      "",
      "\"quoted\"",
      "back\\slash\\",
      "\\u0041 stays text",
      "line\nbreak\r\ttab",
      "nul\0inside"s,
      "\x01\x02\x1b\x1f",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x92",
      "{\"cmd\": \"stop\"}",
      " padded ",
      "(null)",
  };
  for (const auto& value : awkward) {
    SCOPED_TRACE(testing::PrintToString(value));
    const std::vector<ProviderMessage::Member> members = {
        {"app", value}, {"uid", "u"}, {"token", value}, {"device", std::nullopt}, {"version", ""}};
    const auto text = ProviderMessage::compose("settoken", members);
    EXPECT_EQ(text.find('\n'), std::string::npos);

    // Ordered parsing checks that the members come back in the order given, each value intact.
    const auto json = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(json.is_object());
    ASSERT_EQ(json.size(), members.size() + 1);
    auto it = json.begin();
    EXPECT_EQ(it.key(), "cmd");
    EXPECT_EQ(it.value(), "settoken");
    for (const auto& [name, expected] : members) {
      ++it;
      EXPECT_EQ(it.key(), name);
      // An absent value reads back as the text (null), the same as the literal (null) in the list.
      EXPECT_EQ(it.value(), expected.value_or("(null)"));
    }
  }
}

}  // namespace
}  // namespace lumaveil::test
