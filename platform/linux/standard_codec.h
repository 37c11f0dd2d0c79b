#pragma once
// Flutter's standard message and method codec, strict: every length is checked against the bytes
// that remain before anything is allocated, unknown type bytes and trailing bytes are rejected,
// and nesting is limited. Alignment is measured from the start of the message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/flutter_types.h"

namespace lumaveil::codec {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr size_t kMaxNesting = 64;

// Encoders append to `out`; the message starts at out.size() on entry, which is where alignment
// is measured from.
void encodeMessage(Bytes& out, const FlutterValue& value);
void encodeMethodCall(Bytes& out, const FlutterMethodCall& call);
void encodeSuccessEnvelope(Bytes& out, const FlutterValue& result);
void encodeErrorEnvelope(Bytes& out, const FlutterError& error);
// Success, error, or nothing at all for "not implemented".
void encodeReply(Bytes& out, const FlutterReply& reply);

// Decoders read exactly one whole message; on failure they return nothing and, when `error` is
// given, say what was wrong.
std::optional<FlutterValue> decodeMessage(ByteView bytes, std::string* error = nullptr);
std::optional<FlutterMethodCall> decodeMethodCall(ByteView bytes, std::string* error = nullptr);
// Zero bytes decode as "not implemented". An error envelope may carry a fourth value, a stack
// trace (string or null), which is accepted and dropped.
std::optional<FlutterReply> decodeReply(ByteView bytes, std::string* error = nullptr);

}  // namespace lumaveil::codec
