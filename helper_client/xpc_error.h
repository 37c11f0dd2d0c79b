#pragma once
// XPCError: the helper client's error, shown through its description.

#include <string>

namespace lumaveil {

class XPCError {
 public:
  enum class Case { helperInstallation, helperConnection, unknown };

  static XPCError helperInstallation(std::string message) {
    return XPCError(Case::helperInstallation, std::move(message));
  }
  static XPCError helperConnection(std::string message) {
    return XPCError(Case::helperConnection, std::move(message));
  }
  static XPCError unknown() { return XPCError(Case::unknown, {}); }

  Case kind() const { return case_; }
  const std::string& message() const { return message_; }
  // "Helper installation error. <message>", "Helper connection error. <message>", "Unknown error".
  std::string errorDescription() const;
  // Where the error is shown (channel replies, log lines) this is the text used.
  std::string localizedDescription() const { return errorDescription(); }

  friend bool operator==(const XPCError&, const XPCError&) = default;

 private:
  XPCError(Case c, std::string message) : case_(c), message_(std::move(message)) {}
  Case case_;
  std::string message_;
};

}  // namespace lumaveil
