#pragma once
// Keeps the account token out of the journal.

#include <string>
#include <string_view>

namespace lumaveil::linux_platform {

inline constexpr const char* kRedacted = "<redacted>";

// The JSON text with the value of every member named "token" (at any depth, whatever the value)
// replaced by the string "<redacted>"; every other byte stays as it was, spacing included. A text
// that is not JSON, or nests too deeply to search, cannot be searched for a token and becomes
// "<redacted>" as a whole; an empty text stays empty.
std::string redactTokenMembers(std::string_view json);

}  // namespace lumaveil::linux_platform
