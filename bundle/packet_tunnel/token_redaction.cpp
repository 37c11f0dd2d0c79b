#include "bundle/packet_tunnel/token_redaction.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace lumaveil::linux_platform {

namespace {

// Far deeper than any provider message; the scan recurses, so it stops here.
constexpr int kMaxDepth = 256;

// Finds where the values of "token" members lie in a text already known to be valid JSON.
class TokenValueScanner {
 public:
  using Span = std::pair<size_t, size_t>;  // begin, end

  explicit TokenValueScanner(std::string_view text) : text_(text) {}

  // False when the text nests too deeply (or, defensively, is not JSON after all).
  bool scan() {
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    return pos_ == text_.size();
  }
  // In text order, none inside another.
  const std::vector<Span>& spans() const { return spans_; }

 private:
  bool value(int depth) {
    if (depth > kMaxDepth || pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return string();
      default:
        return scalar();
    }
  }

  bool object(int depth) {
    ++pos_;
    skipSpace();
    if (peek('}')) {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      const size_t keyBegin = pos_;
      if (!peek('"') || !string()) return false;
      const bool isToken = isTokenKey(text_.substr(keyBegin, pos_ - keyBegin));
      skipSpace();
      if (!peek(':')) return false;
      ++pos_;
      skipSpace();
      const size_t valueBegin = pos_;
      const size_t spansBefore = spans_.size();
      if (!value(depth + 1)) return false;
      if (isToken) {
        spans_.resize(spansBefore);  // the whole value goes, tokens inside it too
        spans_.emplace_back(valueBegin, pos_);
      }
      skipSpace();
      if (peek('}')) {
        ++pos_;
        return true;
      }
      if (!peek(',')) return false;
      ++pos_;
    }
  }

  bool array(int depth) {
    ++pos_;
    skipSpace();
    if (peek(']')) {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (!value(depth + 1)) return false;
      skipSpace();
      if (peek(']')) {
        ++pos_;
        return true;
      }
      if (!peek(',')) return false;
      ++pos_;
    }
  }

  bool string() {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\\') {
        pos_ += 2;
      } else if (c == '"') {
        ++pos_;
        return true;
      } else {
        ++pos_;
      }
    }
    return false;
  }

  bool scalar() {
    const size_t begin = pos_;
    while (pos_ < text_.size() &&
           std::string_view(",]} \t\r\n").find(text_[pos_]) == std::string_view::npos) {
      ++pos_;
    }
    return pos_ > begin;
  }

  // The key as written may escape some of its letters.
  static bool isTokenKey(std::string_view literal) {
    if (literal == "\"token\"") return true;
    if (literal.find('\\') == std::string_view::npos) return false;
    auto key = nlohmann::json::parse(literal, nullptr, false);
    return key.is_string() && key.get<std::string>() == "token";
  }

  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void skipSpace() {
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<Span> spans_;
};

}  // namespace

std::string redactTokenMembers(std::string_view json) {
  if (json.empty()) return std::string();
  TokenValueScanner scanner(json);
  if (!nlohmann::json::accept(json) || !scanner.scan()) return kRedacted;
  const std::string replacement = std::string("\"") + kRedacted + "\"";
  std::string redacted;
  size_t copied = 0;
  for (const auto& [begin, end] : scanner.spans()) {
    redacted.append(json.substr(copied, begin - copied));
    redacted.append(replacement);
    copied = end;
  }
  redacted.append(json.substr(copied));
  return redacted;
}

}  // namespace lumaveil::linux_platform
