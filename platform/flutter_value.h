#pragma once
// The values Flutter's standard codec carries between the interface and the host.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumaveil {

class FlutterValue;
using FlutterList = std::vector<FlutterValue>;
// Maps keep the order of their entries as sent; keys may be any value.
using FlutterMap = std::vector<std::pair<FlutterValue, FlutterValue>>;

class FlutterValue {
 public:
  using Variant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                               std::vector<uint8_t>, std::vector<int32_t>, std::vector<int64_t>,
                               std::vector<float>, std::vector<double>, FlutterList, FlutterMap>;

  FlutterValue() = default;
  FlutterValue(std::nullptr_t) {}
  FlutterValue(bool v) : v_(v) {}
  FlutterValue(int32_t v) : v_(v) {}
  FlutterValue(int64_t v) : v_(v) {}
  FlutterValue(double v) : v_(v) {}
  FlutterValue(const char* v) : v_(std::string(v)) {}
  FlutterValue(std::string v) : v_(std::move(v)) {}
  FlutterValue(std::vector<uint8_t> v) : v_(std::move(v)) {}
  FlutterValue(std::vector<int32_t> v) : v_(std::move(v)) {}
  FlutterValue(std::vector<int64_t> v) : v_(std::move(v)) {}
  FlutterValue(std::vector<float> v) : v_(std::move(v)) {}
  FlutterValue(std::vector<double> v) : v_(std::move(v)) {}
  FlutterValue(FlutterList v) : v_(std::move(v)) {}
  FlutterValue(FlutterMap v) : v_(std::move(v)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(v_); }
  template <class T>
  const T& get() const { return std::get<T>(v_); }
  template <class T>
  T& get() { return std::get<T>(v_); }
  template <class T>
  const T* getIf() const { return std::get_if<T>(&v_); }

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  // Shorthand for the common case of a string map built by a test or a tool.
  static FlutterValue stringMap(
      std::initializer_list<std::pair<std::string, std::string>> entries);

  friend bool operator==(const FlutterValue& a, const FlutterValue& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

// A readable rendering for diagnostics and test failures.
std::string toDebugString(const FlutterValue& value);
void PrintTo(const FlutterValue& value, std::ostream* os);

}  // namespace lumaveil
