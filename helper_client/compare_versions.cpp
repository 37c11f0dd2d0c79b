// The ordering of helper builds: pad the shorter build with "0" pieces, then compare the two
// strings the way Foundation's numeric search does.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "helper_client/lmv_xpc.h"

namespace lumaveil {
namespace {

NSComparisonResult orderOf(int difference) {
  if (difference < 0) return NSComparisonResult::orderedAscending;
  if (difference > 0) return NSComparisonResult::orderedDescending;
  return NSComparisonResult::orderedSame;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::vector<std::string> splitAtDots(const std::string& text) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == '.') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

std::string joinWithDots(const std::vector<std::string>& pieces, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '.';
    joined += i < pieces.size() ? pieces[i] : "0";
  }
  return joined;
}

// The digit run starting at `pos`; `pos` moves past it.
std::string_view takeDigitRun(std::string_view text, size_t& pos) {
  const size_t start = pos;
  while (pos < text.size() && isDigit(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

// Digit runs compare by value, of any length: without their leading zeros, the longer run is
// the larger number, and runs of the same length order like their digits.
int compareDigitRuns(std::string_view a, std::string_view b) {
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// Numeric string order: digit runs by value, every other character by its code (bytes of UTF-8,
// which keeps code point order), case-sensitively; a proper prefix orders first. Runs of equal
// value with different leading zeros ("01" and "1") count as the same and the comparison goes on,
// so "1.01" and "1.1" are the same build.
int compareNumerically(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const int order = compareDigitRuns(takeDigitRun(a, i), takeDigitRun(b, j));
      if (order != 0) return order;
      continue;
    }
    const auto ca = static_cast<unsigned char>(a[i++]);
    const auto cb = static_cast<unsigned char>(b[j++]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  const bool aLeft = i < a.size();
  const bool bLeft = j < b.size();
  return static_cast<int>(aLeft) - static_cast<int>(bLeft);
}

}  // namespace

NSComparisonResult compareVersions(const std::string& running, const std::string& carried) {
  const std::vector<std::string> runningPieces = splitAtDots(running);
  const std::vector<std::string> carriedPieces = splitAtDots(carried);
  const size_t count = std::max(runningPieces.size(), carriedPieces.size());
  return orderOf(
      compareNumerically(joinWithDots(runningPieces, count), joinWithDots(carriedPieces, count)));
}

}  // namespace lumaveil
