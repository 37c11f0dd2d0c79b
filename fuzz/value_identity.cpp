/*
 * Compares decoded values and replies by structure. Doubles and float or double arrays compare by
 * their bytes rather than with ==. sameValue first requires both values to hold the same
 * alternative and then dispatches on it. sameList and sameMap recurse back into sameValue, and
 * sameReply applies it to reply values and to error details.
 */
#include "fuzz/value_identity.h"

#include <cstring>
#include <type_traits>

namespace lumaveil::test {

namespace {

template <class T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
bool sameNumbers(const std::vector<T>& a, const std::vector<T>& b) {
  // The empty check keeps memcmp away from the data pointers of empty vectors, which may be null.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool sameList(const FlutterList& a, const FlutterList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameValue(a[i], b[i])) return false;
  }
  return true;
}

// Maps compare as ordered entry lists, so the same pairs in another order do not match.
bool sameMap(const FlutterMap& a, const FlutterMap& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameValue(a[i].first, b[i].first) || !sameValue(a[i].second, b[i].second)) return false;
  }
  return true;
}

}  // namespace

bool sameValue(const FlutterValue& a, const FlutterValue& b) {
  if (a.variant().index() != b.variant().index()) return false;
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        // The index check above guarantees that b holds T, so this get cannot throw.
        const T& right = std::get<T>(b.variant());
        if constexpr (std::is_same_v<T, double>) {
          return sameBits(left, right);
        } else if constexpr (std::is_same_v<T, std::vector<float>> ||
                             std::is_same_v<T, std::vector<double>>) {
          return sameNumbers(left, right);
        } else if constexpr (std::is_same_v<T, FlutterList>) {
          return sameList(left, right);
        } else if constexpr (std::is_same_v<T, FlutterMap>) {
          return sameMap(left, right);
        } else {
          return left == right;
        }
      },
      a.variant());
}

bool sameReply(const FlutterReply& a, const FlutterReply& b) {
  if (a.index() != b.index()) return false;
  if (const auto* value = std::get_if<FlutterValue>(&a)) {
    return sameValue(*value, std::get<FlutterValue>(b));
  }
  if (const auto* error = std::get_if<FlutterError>(&a)) {
    const auto& other = std::get<FlutterError>(b);
    return error->code == other.code && error->message == other.message &&
           sameValue(error->details, other.details);
  }
  // Any other alternative compares equal once the indices match.
  return true;
}

}  // namespace lumaveil::test
