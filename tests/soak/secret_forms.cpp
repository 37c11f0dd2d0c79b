/*
 * Builds the encodings under which a secret could appear in captured text, and searches text for
 * any of them. The constructor fills forms_ once. Raw comes first, and secret() relies on that.
 * Then come lower- and upper-case hex. Then, for each of three byte offsets, come the base64
 * characters fixed by the secret alone, plus a URL-safe copy where it differs. findIn reports the
 * first form found, in that order.
 */
#include "tests/soak/secret_forms.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>

namespace lumaveil::test {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = 0;
    const size_t count = std::min<size_t>(3, bytes.size() - i);
    for (size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < count ? static_cast<uint8_t>(bytes[i + j]) : 0u);
    }
    // The output has no '=' padding: a final group of one byte emits two characters, and one of
    // two bytes emits three.
    for (size_t j = 0; j < count + 1; ++j) out += kStandard[(group >> (18 - 6 * j)) & 0x3f];
  }
  return out;
}

// The characters of the secret's base64 that do not depend on its neighbours when it starts
// `shift` bytes into a three-byte group: those whose six bits all come from the secret.
std::string stableBase64(const std::string& secret, size_t shift) {
  const std::string encoded = base64(std::string(shift, '\0') + secret);
  // This rounds up to the first character whose six bits start at or after the secret. For shift 1
  // the secret starts at bit 8, so first is (8+5)/6 = 2.
  const size_t first = (8 * shift + 5) / 6;
  // This rounds down so the last character ends within the secret. A 27-byte secret at shift 1
  // ends at bit 224, so end is 224/6 = 37.
  const size_t end = 8 * (shift + secret.size()) / 6;
  return encoded.substr(first, end - first);
}

std::string hex(const std::string& bytes, bool upper) {
  std::string out;
  char pair[3];
  for (unsigned char byte : bytes) {
    // The three-byte buffer holds two digits plus the terminating NUL.
    std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", byte);
    out += pair;
  }
  return out;
}

std::string urlSafe(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace

SecretForms::SecretForms(std::string secret) {
  forms_.push_back({"raw", secret});
  forms_.push_back({"hex", hex(secret, false)});
  forms_.push_back({"HEX", hex(secret, true)});
  for (size_t shift = 0; shift < 3; ++shift) {
    const std::string encoded = stableBase64(secret, shift);
    const std::string suffix = "+" + std::to_string(shift);
    forms_.push_back({"base64" + suffix, encoded});
    // A URL-safe copy is added only when the encoding held '+' or '/', so no duplicate form is
    // searched.
    if (urlSafe(encoded) != encoded) forms_.push_back({"base64url" + suffix, urlSafe(encoded)});
  }
}

std::string SecretForms::randomToken() {
  std::random_device device;
  std::string token = "lmv-secret-";
  char word[9];
  for (int i = 0; i < 4; ++i) {
    // Four 32-bit draws, each padded to eight hex digits, give 32 digits after the prefix.
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(device()));
    token += word;
  }
  return token;
}

std::optional<std::string> SecretForms::findIn(std::string_view text) const {
  for (const Form& form : forms_) {
    if (text.find(form.text) != std::string_view::npos) return form.name;
  }
  return std::nullopt;
}

}  // namespace lumaveil::test
