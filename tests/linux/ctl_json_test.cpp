// lumaveil-ctl's JSON mapping, channel short forms, argument words and default socket path.

#include "tools/ctl_json.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/ctl_options.h"

namespace lumaveil::test {
namespace {

// Each case renders a value to compact single-line JSON through toJson and dumpLine.
TEST(CtlJson, ValuesAsJson) {
  struct Case {
    FlutterValue value;
    const char* json;
  };
  const Case cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {int32_t{-5}, "-5"},
      {int64_t{1} << 53, "9007199254740992"},
      {int64_t{INT64_MIN}, "-9223372036854775808"},
      {2.5, "2.5"},
      {"h\xc3\xa9", "\"h\xc3\xa9\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {std::vector<uint8_t>{0, 255}, "[0,255]"},
      {std::vector<int32_t>{-1, 2}, "[-1,2]"},
      {std::vector<int64_t>{int64_t{1} << 40}, "[1099511627776]"},
      {std::vector<float>{0.5f}, "[0.5]"},
      {std::vector<double>{0.25, -1}, "[0.25,-1.0]"},
      {FlutterList{nullptr, FlutterList{}}, "[null,[]]"},
      {FlutterValue::stringMap({{"b", "1"}, {"a", "2"}}), "{\"b\":\"1\",\"a\":\"2\"}"},
      {FlutterMap{{int32_t{1}, true}, {nullptr, false}}, "{\"i32:1\":true,\"null\":false}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dumpLine(toJson(c.value)), c.json) << toDebugString(c.value);
  }
}

TEST(CtlJson, RepliesAsJson) {
  EXPECT_EQ(dumpLine(replyToJson(FlutterValue("on"))), R"({"result":"on"})");
  EXPECT_EQ(dumpLine(replyToJson(FlutterError{"E", std::nullopt, int32_t{1}})),
            R"({"error":{"code":"E","message":null,"details":1}})");
  EXPECT_EQ(dumpLine(replyToJson(FlutterError{"E", "why", nullptr})),
            R"({"error":{"code":"E","message":"why","details":null}})");
  EXPECT_EQ(dumpLine(replyToJson(FlutterMethodNotImplemented)), R"({"notImplemented":true})");
}

// Integers that fit in 32 bits become int32, larger ones int64 (2147483647 against 2147483648),
// and numbers written with a decimal point become double.
TEST(CtlJson, ArgumentsFromJson) {
  struct Case {
    const char* json;
    FlutterValue value;
  };
  const Case cases[] = {
      {"null", nullptr},
      {"false", false},
      {"2147483647", int32_t{2147483647}},
      {"-2147483648", int32_t{-2147483647 - 1}},
      {"2147483648", int64_t{2147483648}},
      {"-2147483649", int64_t{-2147483649}},
      {"9223372036854775807", int64_t{INT64_MAX}},
      {"1.0", 1.0},
      {"-0.5", -0.5},
      {"\"x\"", "x"},
      {"[1, \"a\", [true]]", FlutterList{int32_t{1}, "a", FlutterList{true}}},
      {R"({"z": 1, "a": {"k": null}})",
       FlutterMap{{"z", int32_t{1}}, {"a", FlutterMap{{"k", nullptr}}}}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto value = fromJson(Json::parse(c.json), &error);
    ASSERT_TRUE(value) << c.json << ": " << error;
    EXPECT_EQ(*value, c.value) << c.json;
  }
}

TEST(CtlJson, ArgumentsTheCodecCannotCarryAreRefused) {
  std::string error;
  // 2^64 − 1 parses as JSON but fits no 64-bit signed integer, so it is refused.
  EXPECT_FALSE(fromJson(Json::parse("18446744073709551615"), &error));
  EXPECT_NE(error.find("64 bits"), std::string::npos);
  // One hundred nested arrays are valid JSON but exceed fromJson's nesting limit.
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_FALSE(fromJson(Json::parse(deep), &error));
  EXPECT_NE(error.find("nested"), std::string::npos);
}

TEST(CtlOptions, ChannelShortForms) {
  EXPECT_EQ(resolveChannel("vpn"), "com.lumaveil.app/vpn");
  EXPECT_EQ(resolveChannel("update"), "com.lumaveil.app/inAppUpdate");
  EXPECT_EQ(resolveChannel("app"), "lumaveil.platform/application");
  EXPECT_EQ(resolveChannel("lumaveil.platform/deep_link"), "lumaveil.platform/deep_link");
}

TEST(CtlOptions, KeyValueWordsMakeAStringMap) {
  std::string error;
  // Each word splits at its first '=' (token keeps "a=b"), an empty value is allowed, and a
  // repeated key takes its later value.
  auto map = pairsToMap({"ip=1.2.3.4", "token=a=b", "empty=", "ip=5.6.7.8"}, &error);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, FlutterValue::stringMap({{"ip", "5.6.7.8"}, {"token", "a=b"}, {"empty", ""}}));
  // A word with no '=' fails, and the error shows the expected form.
  EXPECT_FALSE(pairsToMap({"novalue"}, &error));
  EXPECT_NE(error.find("KEY=VALUE"), std::string::npos);
}

TEST(CtlOptions, DefaultSocketFollowsTheStateFolder) {
  // XDG_STATE_HOME is saved for restoring at the end; HOME is set to a fallback only when missing.
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const std::string saved = savedState ? savedState : "";
  setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/home/u", 1);
  const std::string home = std::getenv("HOME");

  setenv("XDG_STATE_HOME", "/state", 1);
  EXPECT_EQ(defaultSocketPath(), "/state/lumaveil/system/var/run/lumaveil-host.sock");
  // A relative XDG_STATE_HOME is ignored like an unset one, falling back to HOME/.local/state.
  setenv("XDG_STATE_HOME", "relative", 1);
  EXPECT_EQ(defaultSocketPath(), home + "/.local/state/lumaveil/system/var/run/lumaveil-host.sock");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(defaultSocketPath(), home + "/.local/state/lumaveil/system/var/run/lumaveil-host.sock");

  // If the variable was unset before the test, it stays unset after it.
  if (savedState) setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace lumaveil::test
