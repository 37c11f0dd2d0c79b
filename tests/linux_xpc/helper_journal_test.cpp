/*
 * Checks HelperJournal::line, which turns a method name, its arguments and the protocol's
 * parameter names into one JSON line for the journal. Each JournalCase feeds one call and gives
 * the exact line expected, and the parameterized suite runs each case under its name. The cases
 * cover a null argument list, a token found by parameter name, mixed value types, a token key
 * inside a map of an unknown message, and text that is not valid UTF-8.
 */
#include "bundle/helper/helper_journal.h"

#include <gtest/gtest.h>

namespace lumaveil::test {
namespace {

struct JournalCase {
  const char* name;
  std::string method;
  FlutterValue arguments;
  std::vector<std::string> parameters;
  std::string line;
};

class HelperJournalLine : public testing::TestWithParam<JournalCase> {};

TEST_P(HelperJournalLine, WritesTheMessageWithTheTokenRedacted) {
  const JournalCase& c = GetParam();
  EXPECT_EQ(HelperJournal::line(c.method, c.arguments, c.parameters), c.line);
}

// Parameter names for setToken. The fourth name, token, is how the TokenArgumentByName case finds
// the value to redact.
const std::vector<std::string> kSetToken{"core", "app", "uid", "token", "device", "version"};

// In the case with the unknown method, the parameter list is empty, so redaction comes from the
// map's "token" key alone. In the last case, each of the two bytes becomes the same three-byte
// sequence.
INSTANTIATE_TEST_SUITE_P(
    Messages, HelperJournalLine,
    testing::Values(
        JournalCase{"NoArguments",
                    "getVersion",
                    FlutterValue(),
                    {},
                    R"({"method":"getVersion","args":null})"},
        JournalCase{
            "TokenArgumentByName", "setToken",
            FlutterList{"/c.dylib", "app", "u1", "s3cret", "dev", "9"}, kSetToken,
            R"({"method":"setToken","args":["/c.dylib","app","u1","<redacted>","dev","9"]})"},
        JournalCase{"MixedTypes",
                    "inAppUpdate",
                    FlutterList{"/tmp/a.pkg", int32_t{42}},
                    {"path", "processID"},
                    R"({"method":"inAppUpdate","args":["/tmp/a.pkg",42]})"},
        JournalCase{"TokenKeyInsideAnUnknownMessage",
                    "future",
                    FlutterList{FlutterValue::stringMap({{"token", "s3cret"}, {"a", "b"}}), true},
                    {},
                    R"({"method":"future","args":[{"token":"<redacted>","a":"b"},true]})"},
        JournalCase{"TextThatIsNotUtf8",
                    "setRule",
                    FlutterList{"/c", std::string("\xff\xfe")},
                    {"core", "rules"},
                    "{\"method\":\"setRule\",\"args\":[\"/c\",\"\xEF\xBF\xBD\xEF\xBF\xBD\"]}"}),
    [](const testing::TestParamInfo<JournalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaveil::test
